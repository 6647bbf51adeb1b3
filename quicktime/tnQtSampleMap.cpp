/*
 * Converts the sample-to-chunk, chunk offset and sample size tables of a QuickTime track into runs
 * of samples that lie together in the file, and finds a sample's file offset from them. Entries
 * are appended first, then given sizes by applySampleSizes or setConstantSize, then given file
 * offsets by buildRuns, and only then can lookup answer. Table sizes make one run per chunk before
 * the offsets are known, while a constant size leaves the runs to buildRuns, which can merge
 * chunks. lookup moves cursors kept in the map, its entries and its runs, so even a search changes
 * shared state.
 */
#include "tnQtSampleMap.h"

#include <limits>
#include <string>

#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"

namespace {

// Back-to-back chunks of constant size join one run while the run is below
// this many bytes, which keeps the run tables of long PCM and uncompressed
// files small.
constexpr std::uint64_t kRunMergeLimit = 0x480000;

// Offset table errors are logged and the entry keeps the runs it has so far; only applySampleSizes
// throws.
void logTableError(const std::string& what) {
    TL_WriteLog(4, tnLogModule().c_str(), L"Error while processing QT index tables [%S]", what);
}

}  // namespace

// ---------------------------------------------------------------- runs

std::uint64_t tnQtChunkRun::byteLength() const {
    // A nonzero sampleSize means all samples share it; zero means the sizes are in sampleSizes.
    // The product is taken in 64 bits because two 32-bit factors can exceed 32.
    if (sampleSize != 0) return std::uint64_t{sampleSize} * sampleCount;
    std::uint64_t sum = 0;
    for (const std::uint32_t size : sampleSizes) sum += size;
    return sum;
}

// For varying sizes, sumOffset holds the sum of the first sumIndex sizes, so reading forward adds
// only the sizes passed since the last call. With sizes 10, 20, 30, asking for 2 gives fileOffset
// + 30; asking for 1 afterwards restarts the sum from zero. The index must not exceed the number
// of sizes, which lookup checks first.
std::uint64_t tnQtChunkRun::offsetOf(std::uint32_t i) {
    if (sampleSize != 0) return fileOffset + std::uint64_t{sampleSize} * i;
    if (i < sumIndex) {
        sumIndex = 0;
        sumOffset = 0;
    }
    for (; sumIndex < i; ++sumIndex) sumOffset += sampleSizes[sumIndex];
    return fileOffset + sumOffset;
}

// Takes the first sampleCount sizes, so sampleCount must be set beforehand and the span must hold
// at least that many; both callers check this. The running sum is reset because it belongs to the
// old sizes.
void tnQtChunkRun::setSampleSizes(std::span<const std::uint32_t> sizes) {
    sampleSizes.assign(sizes.begin(), sizes.begin() + sampleCount);
    sampleSize = 0;
    sumIndex = 0;
    sumOffset = 0;
}

// A size of 0 leaves the run with neither a constant nor a table, and lookup then answers 0 for
// its samples.
void tnQtChunkRun::setConstantSize(std::uint32_t size) {
    sampleSize = size;
    sampleSizes.clear();
    sumIndex = 0;
    sumOffset = 0;
}

// ---------------------------------------------------------------- entries

std::uint64_t tnQtStscEntry::sampleCountOf() const {
    // Once runs exist they are counted instead of the chunk range, since placeRuns may have added
    // runs beyond lastChunk.
    if (!runs.empty()) {
        std::uint64_t sum = 0;
        for (const auto& run : runs) sum += run.sampleCount;
        return sum;
    }
    if (lastChunk < firstChunk) return 0;
    return (std::uint64_t{lastChunk} - firstChunk + 1) * samplesPerChunk;
}

// firstSampleNumber matters only to an entry without runs; existing runs keep the numbers
// applySampleSizes gave them, and newSizes serves only those.
void tnQtStscEntry::buildRuns(const std::vector<std::uint64_t>& chunkOffsets, bool extendToEnd,
                              std::span<const std::uint32_t> newSizes, std::uint64_t firstSampleNumber) {
    if (runs.empty()) {
        buildFresh(chunkOffsets, extendToEnd, firstSampleNumber);
    } else {
        placeRuns(chunkOffsets, extendToEnd, newSizes);
    }
}

// Merges neighbouring chunks. With two samples of 100 bytes per chunk and offsets 1000, 1200 and
// 5000, the second chunk starts where the first ends and joins it, giving a run of four samples at
// 1000 and another of two at 5000.
void tnQtStscEntry::buildFresh(const std::vector<std::uint64_t>& chunkOffsets, bool extendToEnd,
                               std::uint64_t firstSampleNumber) {
    const std::uint64_t tableChunks = chunkOffsets.size();
    // Chunk numbers start at 1, hence the test for 0 and the index one lower. An entry refused
    // here stays without runs, and lookup steps over it.
    if (firstChunk == 0 || firstChunk > tableChunks) {
        logTableError("chunk " + std::to_string(firstChunk) + " of " + std::to_string(tableChunks));
        return;
    }
    tnQtChunkRun run;
    run.fileOffset = chunkOffsets[firstChunk - 1];
    run.firstSample = firstSampleNumber;
    run.sampleCount = samplesPerChunk;
    run.sampleSize = sampleSize;
    const std::uint64_t last = extendToEnd ? tableChunks : lastChunk;
    for (std::uint64_t chunk = std::uint64_t{firstChunk} + 1; chunk <= last; ++chunk) {
        if (chunk > tableChunks) {
            logTableError("chunk " + std::to_string(chunk) + " of " + std::to_string(tableChunks));
            break;
        }
        const std::uint64_t offset = chunkOffsets[chunk - 1];
        // The length is taken before the chunk joins, so a run may end up to
        // one chunk above the limit.
        const std::uint64_t length = run.byteLength();
        // sampleCount is 32 bits wide, so a merge that would overflow it starts a new run instead.
        const bool fits = std::uint64_t{run.sampleCount} + samplesPerChunk <= std::numeric_limits<std::uint32_t>::max();
        if (fits && run.fileOffset + length == offset && length < kRunMergeLimit) {
            run.sampleCount += samplesPerChunk;
            continue;
        }
        const std::uint64_t next = run.firstSample + run.sampleCount;
        runs.push_back(std::move(run));
        run = tnQtChunkRun{};
        run.fileOffset = offset;
        run.firstSample = next;
        run.sampleCount = samplesPerChunk;
        run.sampleSize = sampleSize;
    }
    runs.push_back(std::move(run));
}

// Relies on one run per chunk, as applySampleSizes makes them: run j takes the offset of chunk
// firstChunk + j.
void tnQtStscEntry::placeRuns(const std::vector<std::uint64_t>& chunkOffsets, bool extendToEnd,
                              std::span<const std::uint32_t> newSizes) {
    const std::uint64_t tableChunks = chunkOffsets.size();
    std::uint64_t chunk = firstChunk;
    for (std::size_t j = 0; j < runs.size() && chunk <= lastChunk; ++j, ++chunk) {
        if (chunk == 0 || chunk > tableChunks) {
            logTableError("chunk " + std::to_string(chunk) + " of " + std::to_string(tableChunks));
            return;
        }
        runs[j].fileOffset = chunkOffsets[chunk - 1];
    }
    if (!extendToEnd || tableChunks <= lastChunk) return;
    // Chunks added after the entry was made (a growing file): copies of the
    // last run, taking their sizes from the sizes not yet given to any clip.
    tnQtChunkRun copy = runs.back();
    std::size_t used = 0;
    for (std::uint64_t next = std::uint64_t{lastChunk} + 1; next <= tableChunks; ++next) {
        // If the last run starts at sample 12 and holds 6, the copies start at 18, 24 and so on.
        copy.firstSample += copy.sampleCount;
        copy.fileOffset = chunkOffsets[next - 1];
        // Without new sizes each copy keeps those of the last run.
        if (!newSizes.empty()) {
            if (newSizes.size() - used < copy.sampleCount) {
                logTableError("sizes of chunk " + std::to_string(next) + " beyond the size table");
                return;
            }
            copy.setSampleSizes(newSizes.subspan(used));
            used += copy.sampleCount;
        }
        runs.push_back(copy);
    }
}

// ---------------------------------------------------------------- map

void tnQtSampleMap::appendEntry(std::uint32_t firstChunk, std::uint32_t samplesPerChunk) {
    tnQtStscEntry entry;
    entry.firstChunk = firstChunk;
    entry.lastChunk = firstChunk;
    entry.samplesPerChunk = samplesPerChunk;
    entries.push_back(std::move(entry));
    totalSamples += samplesPerChunk;
}

// n counts the chunks after the first, which appendEntry has already added to the total. An entry
// starting at chunk 1 and extended by 3 ends at chunk 4 and holds four chunks of samples. Call it
// once per entry, or the total counts them twice.
void tnQtSampleMap::extendLastEntry(std::uint32_t n) {
    if (entries.empty()) return;
    tnQtStscEntry& last = entries.back();
    last.lastChunk = last.firstChunk + n;
    totalSamples += std::uint64_t{n} * last.samplesPerChunk;
}

// Hands out the sizes in entry order, with base as the number of samples already served. A throw
// leaves the entries before the failing one with their new sizes.
void tnQtSampleMap::applySampleSizes(std::span<const std::uint32_t> sizes) {
    std::uint64_t base = 0;
    for (auto& entry : entries) {
        entry.sampleSize = 0;
        const std::uint64_t samples = entry.sampleCountOf();
        // Sizes must exist for every sample the entry claims before any run
        // is made: the chunk range comes from the file.
        if (samples > sizes.size() || base > sizes.size() - samples) {
            TN_THROW(tnException, L"QuickTime sample-to-chunk table holds more samples than the size table",
                     kMalformed);
        }
        if (entry.runs.empty()) {
            // The 64-bit counter lets the loop end even when lastChunk is the largest 32-bit
            // value.
            for (std::uint64_t chunk = entry.firstChunk; chunk <= entry.lastChunk; ++chunk) {
                tnQtChunkRun run;
                run.sampleCount = entry.samplesPerChunk;
                run.firstSample = base + std::uint64_t{entry.samplesPerChunk} * (chunk - entry.firstChunk);
                entry.runs.push_back(std::move(run));
            }
        }
        std::uint64_t at = base;
        for (auto& run : entry.runs) {
            run.setSampleSizes(sizes.subspan(static_cast<std::size_t>(at)));
            at += run.sampleCount;
        }
        base += samples;
    }
}

void tnQtSampleMap::setConstantSize(std::uint32_t size) {
    for (auto& entry : entries) {
        entry.sampleSize = size;
        // Existing runs are changed too, but their boundaries and offsets stay as they are.
        for (auto& run : entry.runs) run.setConstantSize(size);
    }
}

void tnQtSampleMap::clear() {
    entries.clear();
    totalSamples = 0;
    entryCursor = 0;
    awaitingFirstEntry = true;
}

// Answers the file offset of sample n, or 0 when no run holds it, in which case remaining and size
// are 0 too. Cursors stay where the last search ended, so reading samples in sequence rarely has
// to search.
std::uint64_t tnQtSampleMap::lookup(std::uint64_t n, std::uint32_t* remaining, std::uint32_t* size) {
    if (remaining) *remaining = 0;
    if (size) *size = 0;
    if (entries.empty()) return 0;
    if (entryCursor >= entries.size()) entryCursor = static_cast<std::uint32_t>(entries.size() - 1);
    // The cursor walks one way only: entries whose samples do not follow one
    // another (an entry without runs among them) would otherwise send it
    // back and forth for ever.
    int direction = 0;
    for (;;) {
        tnQtStscEntry& entry = entries[entryCursor];
        if (entry.runs.empty()) {
            // An entry whose chunks the offset table lacks holds no sample.
            if (direction >= 0 && entryCursor + 1 < entries.size()) {
                direction = 1;
                ++entryCursor;
            } else if (direction <= 0 && entryCursor > 0) {
                direction = -1;
                --entryCursor;
            } else {
                return 0;
            }
            continue;
        }
        if (n < entry.runs.front().firstSample) {
            // Having come forward to reach this entry means n lies in a gap between two entries,
            // so the search ends.
            if (entryCursor == 0 || direction > 0) return 0;
            direction = -1;
            --entryCursor;
            continue;
        }
        const tnQtChunkRun& lastRun = entry.runs.back();
        if (n >= lastRun.firstSample + lastRun.sampleCount) {
            if (entryCursor + 1 >= entries.size() || direction < 0) return 0;
            direction = 1;
            ++entryCursor;
            continue;
        }
        // Runs are scanned forward only, so a sample before the current run restarts at the first.
        if (entry.runCursor >= entry.runs.size() || n < entry.runs[entry.runCursor].firstSample) entry.runCursor = 0;
        for (; entry.runCursor < entry.runs.size(); ++entry.runCursor) {
            tnQtChunkRun& run = entry.runs[entry.runCursor];
            if (n < run.firstSample || n - run.firstSample >= run.sampleCount) continue;
            const auto i = static_cast<std::uint32_t>(n - run.firstSample);
            // Must precede offsetOf and the size read below, which index sampleSizes without a
            // check.
            if (run.sampleSize == 0 && i >= run.sampleSizes.size()) return 0;
            const std::uint64_t offset = run.offsetOf(i);
            if (size) *size = run.sampleSize != 0 ? run.sampleSize : run.sampleSizes[i];
            // The count includes the sample itself: in a run of 8 starting at sample 100, n = 103
            // gives i = 3 and 5 remaining.
            if (remaining) *remaining = run.sampleCount - i;
            return offset;
        }
        return 0;
    }
}
