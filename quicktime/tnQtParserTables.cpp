// The sample tables ('stsc', 'stco'/'co64', 'stsz', 'stss'/'stps', 'ctts')
// and the system's own ancillary and VBI data tracks.
#include <algorithm>
#include <cmath>
#include <limits>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnAuxDataSampling.h"
#include "tnComposition.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnQtFourCC.h"
#include "tnQtParser.h"
#include "tnQtTrack.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// These are the track type numbers: the first two are compared with getType(), and kData is given
// to the tracks made by readAuxTrack.
constexpr std::uint32_t kVideo = 3;
constexpr std::uint32_t kAudio = 4;
constexpr std::uint32_t kData = 5;

// Video frame sizes that tell a format by themselves: IMX frames of the D-10
// sizes (with their rate and bit rate), uncompressed 4:2:2 frames of the
// common rasters, and DV frames (which say nothing more).
enum class SizeKind { kImx30, kImx25, kYuv8, kYuv10, kNothing };

// A bit rate of 0 means the row gives none: for the uncompressed kinds it is worked out from the
// sampling instead. The sizes follow from the raster, for example 1920 x 1080 x 2 bytes = 4147200
// for 8 bits.
constexpr struct {
    std::uint32_t size;
    SizeKind kind;
    std::int32_t bitRate;
} kKnownSizes[] = {
    {125120, SizeKind::kImx30, 30000000}, {125126, SizeKind::kImx30, 30000000}, {125128, SizeKind::kImx30, 30000000},
    {125140, SizeKind::kImx30, 30000000}, {125148, SizeKind::kImx30, 30000000}, {125440, SizeKind::kImx30, 30000000},
    {126976, SizeKind::kImx30, 30000000}, {150000, SizeKind::kImx25, 30000000}, {150016, SizeKind::kImx25, 30000000},
    {150020, SizeKind::kImx25, 30000000}, {150528, SizeKind::kImx25, 30000000}, {151552, SizeKind::kImx25, 30000000},
    {166832, SizeKind::kImx30, 40000000}, {166834, SizeKind::kImx30, 40000000}, {166840, SizeKind::kImx30, 40000000},
    {166860, SizeKind::kImx30, 40000000}, {166912, SizeKind::kImx30, 40000000}, {167936, SizeKind::kImx30, 40000000},
    {200000, SizeKind::kImx25, 40000000}, {200020, SizeKind::kImx25, 40000000}, {200192, SizeKind::kImx25, 40000000},
    {200704, SizeKind::kImx25, 40000000}, {208536, SizeKind::kImx30, 50000000}, {208542, SizeKind::kImx30, 50000000},
    {208544, SizeKind::kImx30, 50000000}, {208564, SizeKind::kImx30, 50000000}, {208896, SizeKind::kImx30, 50000000},
    {250000, SizeKind::kImx25, 50000000}, {250020, SizeKind::kImx25, 50000000}, {250041, SizeKind::kImx25, 50000000},
    {250368, SizeKind::kImx25, 50000000}, {253952, SizeKind::kImx25, 50000000}, {699840, SizeKind::kYuv8, 0},
    {829440, SizeKind::kYuv8, 0},         {1843200, SizeKind::kYuv8, 0},        {4147200, SizeKind::kYuv8, 0},
    {933120, SizeKind::kYuv10, 0},        {1105920, SizeKind::kYuv10, 0},       {2465280, SizeKind::kYuv10, 0},
    {5529600, SizeKind::kYuv10, 0},       {120000, SizeKind::kNothing, 0},      {144000, SizeKind::kNothing, 0},
    {240000, SizeKind::kNothing, 0},      {288000, SizeKind::kNothing, 0},
};

// A count of entries of the given bytes each must fit what is left of its atom.
void requireEntries(const tn::ByteCursor& body, std::uint64_t count, std::uint64_t entryBytes, const wchar_t* table) {
    // Dividing what remains avoids the overflow that multiplying the count could bring. With 50
    // bytes left and 12 per entry, 4 entries pass and 5 throw. Callers check before they size a
    // vector, so a false count cannot ask for a huge allocation.
    if (count > body.remaining() / entryBytes) {
        TN_THROW(tnException,
                 std::wstring(L"QuickTime ") + table + L" table of " + std::to_wstring(count) +
                     L" entries runs past its atom",
                 tnQtParser::kMalformed);
    }
}

std::int32_t clampToInt(double value) {
    // Written as a negated test so that NaN gives 0 along with zero and negative values. The upper
    // limit is tested before the cast, because converting a double outside the range of an int is
    // undefined.
    if (!(value > 0)) return 0;
    return value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(value);
}

}  // namespace

// Shares the chunk runs out among the track's clips by sample description. Consecutive entries
// with the same id go to the same clip; a change of id starts a new section on another clip,
// placed after the length so far. Sample sizes and chunk offsets that came earlier are read at the
// end, once the runs are known.
void tnQtParser::readSampleToChunk(tn::ByteCursor& body) {
    tnQtTrack& current = track(fourCC("stsc"));
    body.skip(4);
    const std::uint32_t count = body.be32();
    requireEntries(body, count, 12, L"sample-to-chunk");
    std::shared_ptr<tnQtClip> previousClip;
    std::shared_ptr<tnQtClip> chosen;
    std::uint32_t previousFirst = 0;
    std::uint32_t previousId = 0;
    std::uint32_t section = 0;
    std::uint64_t runningTotal = 0;
    // Caption and timecode tracks skip the mapping loop but still reach the end of the method,
    // where the deferred tables are handled.
    const bool handlerTrack = m_captionHandler || m_timecodeHandler;
    for (std::uint32_t i = 0; i < count && !handlerTrack; ++i) {
        const std::uint32_t firstChunk = body.be32();
        const std::uint32_t samplesPerChunk = body.be32();
        const std::uint32_t id = body.be32();
        // Chunks are numbered from 1 and the entries follow them in order; an
        // entry of no samples would make chunks without end.
        if (firstChunk == 0 || firstChunk <= previousFirst || samplesPerChunk == 0) {
            TN_THROW(tnException,
                     L"QuickTime sample-to-chunk entry " + std::to_wstring(i + 1) + L" (chunk " +
                         std::to_wstring(firstChunk) + L", " + std::to_wstring(samplesPerChunk) + L" samples)",
                     kMalformed);
        }
        // Sections count the changes of id: ids 1, 1, 2, 1 give sections 0, 0, 1, 2.
        if (i > 0 && id != previousId) ++section;
        if (previousClip && i > 0 && id == previousId) {
            previousClip->addStscEntry(firstChunk, samplesPerChunk);
        } else {
            // How many chunks an entry covers is known only from the next entry's first chunk. If
            // the last one began at chunk 5 and this one begins at 9, it covers 5 to 8 and is
            // extended by 9 - 5 - 1 = 3. The clip's length is then taken from the map again.
            if (previousClip && previousFirst + 1 < firstChunk) {
                previousClip->sampleMap().extendLastEntry(firstChunk - previousFirst - 1);
                previousClip->lengthFromMap();
            }
            // This must follow the extension above, or the new section would start too early by
            // the samples of the added chunks.
            if (previousClip) runningTotal += previousClip->getLength();
            std::shared_ptr<tnQtClip> clip;
            for (const auto& each : current.clips()) {
                auto qt = std::dynamic_pointer_cast<tnQtClip>(each);
                // Only the first clip with this description is looked at. If an earlier section
                // has already filled it, the search ends with no clip and one is cloned for the
                // new section.
                if (qt && qt->sampleDescIndex() == id) {
                    if (qt->sampleMap().awaitingFirstEntry) clip = qt;
                    break;
                }
            }
            if (!clip) clip = current.cloneClipForSection(id, section);
            // An id for which no clip can be had is passed over; the previous values stay those of
            // the last entry that was used.
            if (!clip) continue;
            clip->setPosition(static_cast<std::uint32_t>(std::min<std::uint64_t>(runningTotal, UINT32_MAX)));
            clip->sampleMap().appendEntry(firstChunk, samplesPerChunk);
            clip->sampleMap().awaitingFirstEntry = false;
            clip->lengthFromMap();
            chosen = clip;
        }
        previousClip = chosen;
        previousFirst = firstChunk;
        previousId = id;
    }
    if (!current.clips().empty()) {
        auto last = std::dynamic_pointer_cast<tnQtClip>(current.clips().back());
        if (last && last != chosen) {
            // This is done before sortClips(), while back() still means the last clip added and
            // not the last by position.
            last->sampleMap().extendLastEntry(0);
            last->lengthFromMap();
        }
    }
    current.sortClips();
    if (current.getType() == kVideo && current.clipCount() == 1 && chosen) {
        requireTrackRate();
        std::uint32_t numerator = 0;
        std::uint32_t denominator = 0;
        tnFrameRateHelper::toRational(trackRate(), numerator, denominator);
        // Media units per frame, rounded: a time scale of 600 at 30000/1001 frames per second
        // gives 20.02, so 20. A start offset of 45 units then trims 45 / 20 = 2 whole frames, the
        // remainder being dropped. The zero test below guards that division.
        const auto unitsPerFrame = static_cast<std::uint64_t>(
            std::floor(static_cast<double>(current.mediaTimescale) * denominator / numerator + 0.5));
        if (unitsPerFrame != 0) {
            chosen->setHeadTrim(static_cast<std::uint32_t>(current.mediaStartOffset / unitsPerFrame));
        }
    }
    // The flag has to be set before the deferred tables are read, otherwise both readers would
    // just put them aside again.
    m_stscRead = true;
    if (m_deferredSampleSizes) {
        tn::ByteCursor sizes(m_deferredSampleSizes->payload, kMalformed);
        m_deferredSampleSizes.reset();
        readSampleSizes(sizes);
    }
    if (m_deferredChunkOffsets) {
        // The record is copied out before the member is reset, because its width flag is still
        // needed for the call.
        const Deferred chunks = *m_deferredChunkOffsets;
        m_deferredChunkOffsets.reset();
        tn::ByteCursor offsets(chunks.payload, kMalformed);
        readChunkOffsets(offsets, chunks.wide);
    }
}

// Reads 32-bit or 64-bit chunk offsets and has the track place its samples with them. Before
// 'stsc' has been read, the bytes are kept together with their width, and readSampleToChunk calls
// back with them.
void tnQtParser::readChunkOffsets(tn::ByteCursor& body, bool wide) {
    tnQtTrack& current = track(wide ? fourCC("co64") : fourCC("stco"));
    if (!m_stscRead) {
        m_deferredChunkOffsets = Deferred{body.bytes(body.remaining()), wide};
        return;
    }
    // A timecode track needs its offsets only to find the sample that holds the start frame, and
    // not even that when the data reference has already given the frame.
    if (m_timecodeHandler && !m_startFrameKnown) return readTimecodeSample(body, wide);
    if (m_captionHandler || m_timecodeHandler) return;
    body.skip(4);
    const std::uint32_t count = body.be32();
    requireEntries(body, count, wide ? 8 : 4, L"chunk offset");
    if (count == 0) TN_THROW(tnException, L"QuickTime chunk offset table has no entries", kMalformed);
    std::vector<std::uint64_t> offsets(count);
    // The vector has room for the full count, which requireEntries has checked against the entry
    // width of 4 or 8 bytes.
    for (auto& offset : offsets) offset = wide ? body.be64() : body.be32();
    current.mapSamples(offsets);
    if (current.getType() == kVideo) current.updateLength();
}

// Works out how large the samples are, in a way that depends on the track type: audio may use a
// block size, a constant or the table, while video goes on to readVideoSampleSizes. Like the chunk
// offsets, the atom is put aside until 'stsc' has been read.
void tnQtParser::readSampleSizes(tn::ByteCursor& body) {
    tnQtTrack& current = track(fourCC("stsz"));
    if (!m_stscRead) {
        m_deferredSampleSizes = Deferred{body.bytes(body.remaining()), false};
        return;
    }
    body.skip(4);
    const std::uint32_t constantSize = body.be32();
    const std::uint32_t count = body.be32();
    if (current.getType() == kAudio) {
        tnEssenceAttr& attr = current.essenceAttr();
        if (!attr.m_Compressed) {
            // PCM: one table sample is one sample frame of all channels. The
            // sound's read unit waits for the frame rate, which a video track
            // after this one may give: the parse's end works it out.
            current.setConstantSampleSize(attr.m_BlockAlign);
        } else if (constantSize != 0) {
            current.setConstantSampleSize(constantSize);
        } else {
            // Audio has no use for the largest size or the sum, so both outputs are left null.
            current.applySampleSizes(readSampleSizeTable(body, count, nullptr, nullptr));
        }
        return;
    }
    if (m_timecodeHandler || current.getType() != kVideo) return;
    readVideoSampleSizes(constantSize, count, body);
}

// Finds the frame size, then uses it to fill in what the codec's preset left open. The size is the
// constant if there is one, else the largest in the table. For some compressed families the bit
// rate comes from the total bytes; for the others the size may match a row of kKnownSizes.
void tnQtParser::readVideoSampleSizes(std::uint32_t constantSize, std::uint32_t count, tn::ByteCursor& body) {
    tnQtTrack& current = *m_track;
    tnEssenceAttr& attr = current.essenceAttr();
    std::uint32_t frameSize = 0;
    std::uint64_t total = 0;
    if (constantSize != 0) {
        current.setConstantSampleSize(constantSize);
        frameSize = constantSize;
        // One factor is widened first because the product can pass 32 bits: 2000 frames of 4147200
        // bytes are 8294400000.
        total = std::uint64_t{constantSize} * count;
    } else if (m_firstVideoFourCC == fourCC("raw ") && body.remaining() > 8) {
        // For a first description of 'raw ' the second entry of the table stands for the size of
        // all frames, and the table itself is not applied to the track.
        body.skip(4);
        frameSize = body.be32();
        total = std::uint64_t{count} * frameSize;
    } else {
        current.applySampleSizes(readSampleSizeTable(body, count, &frameSize, &total));
    }
    attr.m_FrameBytes = frameSize;
    tnVS& sampling = attr.m_Sampling;
    const std::wstring family = sampling.getString(keys::kFamily, L"");
    if (family == L"uncompressed") {
        const std::int32_t storedHeight = sampling.getInt(keys::kStoredHeight, 0);
        // A 1920 x 1080 frame of 4147200 bytes has 4147200 / 1080 = 3840 bytes per row. The test
        // keeps an unset height from dividing by zero.
        if (storedHeight > 0)
            sampling.set(keys::kUncompressedBytesPerRow, static_cast<std::int32_t>(frameSize / storedHeight));
    }
    std::uint32_t sizeForTable = frameSize;
    // Frame sizes vary in these families, so a match with the table would be chance. IMX is left
    // out of the group because its frame sizes are the ones the table lists.
    if (family == L"mpeg4" || family == L"prores" || family == L"ffmpeg" ||
        (family == L"mpeg2" && !sampling.isEqual(keys::kBrand, L"imx"))) {
        // The bit rate from the bytes over the movie's length in seconds, both
        // on the movie's own time scale.
        if (sampling.getInt(keys::kBitRate, 0) == 0 && m_movieTimescale != 0 && m_movieDuration != 0) {
            // A duration of 6000 on a time scale of 600 is 10 seconds, so 75000000 bytes give
            // 75000000 x 8 / 10 = 60000000 bits per second. A bit rate already known is kept, and
            // a zero duration or scale skips the step.
            const double seconds = static_cast<double>(m_movieDuration) / m_movieTimescale;
            sampling.set(keys::kBitRate, clampToInt(static_cast<double>(total) * 8 / seconds));
        }
        // Zero switches off the table lookup below.
        sizeForTable = 0;
    }
    if (!sampling.hasAttribute(keys::kBitRate)) {
        // The message does not end the parse: a match in the table can still supply the bit rate.
        TL_WriteLog(4, tnLogModule().c_str(), L"Parsing QuickTime failed, can't work out sample size from:");
    }
    const auto known =
        std::ranges::find_if(kKnownSizes, [sizeForTable](const auto& row) { return row.size == sizeForTable; });
    if (sizeForTable == 0 || known == std::end(kKnownSizes)) return;
    switch (known->kind) {
        case SizeKind::kImx30:
            attr.m_FrameRate = TN_FR_29_97;
            sampling.set(keys::kBitRate, known->bitRate);
            // The frame size recorded is the one computed for the bit rate, not the one found in
            // the file, which may differ from it.
            attr.m_FrameBytes = tnVideoSamplingHelper::imxFrameBytes(TN_FR_29_97, known->bitRate);
            return;
        case SizeKind::kImx25:
            attr.m_FrameRate = TN_FR_25;
            sampling.set(keys::kBitRate, known->bitRate);
            // 30000000 / 25 / 8 = 150000 bytes, so a file frame of 150528 bytes is recorded as
            // 150000.
            attr.m_FrameBytes = known->bitRate / 25 / 8;
            return;
        case SizeKind::kYuv8:
        case SizeKind::kYuv10:
            requireTrackRate();
            sampling.set(keys::kCodec, L"yuv");
            sampling.set(keys::kChromaSampling, L"422");
            sampling.set(keys::kBitDepth, known->kind == SizeKind::kYuv8 ? 8 : 10);
            // The bit rate comes last because it is computed from the sampling, whose depth and
            // chroma have just been set. It also needs the rate that requireTrackRate() asked for
            // above.
            sampling.set(keys::kBitRate, uncompressedBitRate(sampling, trackRate()));
            return;
        case SizeKind::kNothing:
            requireTrackRate();
            return;
    }
}

// Reads the per-sample sizes and, where a pointer is given, reports the largest and the sum. The
// sum has 64 bits, since the sizes of a long track add up past 32. An empty table reports 0 for
// both.
std::vector<std::uint32_t> tnQtParser::readSampleSizeTable(tn::ByteCursor& body, std::uint32_t count,
                                                           std::uint32_t* largest, std::uint64_t* sum) {
    requireEntries(body, count, 4, L"sample size");
    std::vector<std::uint32_t> sizes(count);
    std::uint32_t most = 0;
    std::uint64_t all = 0;
    for (auto& size : sizes) {
        size = body.be32();
        most = std::max(most, size);
        all += size;
    }
    if (largest) *largest = most;
    if (sum) *sum = all;
    return sizes;
}

// Collects sync samples as numbers counted from 0, whichever way the file counts. The first value
// read decides: 0 means the table counts from 0, 1 that it counts from 1, and more is refused.
// With a base of 1, the entries 1, 13, 25 become 0, 12, 24.
void tnQtParser::readSyncSamples(tn::ByteCursor& body) {
    tnQtTrack& current = track(fourCC("stss"));
    if (current.getType() != kVideo) return;
    body.skip(4);
    const std::uint32_t count = body.be32();
    if (count == 0) return;
    requireEntries(body, count, 4, L"sync sample");
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t sample = body.be32();
        if (!m_syncOneBased) {
            if (sample > 1) {
                TN_THROW(tnException, L"Expected first sync sample to be zero or one, not " + std::to_wstring(sample),
                         kMalformed);
            }
            // The decision stays in the member, so a further table is read by the same base and
            // its first entry may then be larger than 1.
            m_syncOneBased = sample == 1;
        }
        if (*m_syncOneBased) {
            // Without this test the unsigned decrement would turn 0 into 4294967295.
            if (sample == 0) TN_THROW(tnException, L"Sync sample 0 in a table counted from 1", kMalformed);
            --sample;
        }
        current.syncSamples.push_back(sample);
    }
    // New entries are added behind those of an earlier table, so the whole list is put in order
    // again.
    std::sort(current.syncSamples.begin(), current.syncSamples.end());
}

void tnQtParser::readCompositionOffsets(tn::ByteCursor& body) {
    tnQtTrack& current = track(fourCC("ctts"));
    if (current.getType() != kVideo) return;
    body.skip(4);
    const std::uint32_t count = body.be32();
    if (count == 0) return;
    requireEntries(body, count, 8, L"composition offset");
    for (std::uint32_t i = 0; i < count; ++i) {
        tnQtTrack::OffsetRun run;
        run.count = body.be32();
        // The offset is taken as signed: the bits FFFFFFFF mean -1, a frame shown before its
        // decode time.
        run.offset = static_cast<std::int32_t>(body.be32());
        current.compositionOffsets.push_back(run);
        // This counts samples, not runs: runs of 3 and 5 samples add 8.
        current.compositionOffsetCount += run.count;
    }
}

// Builds a separate data track for ancillary or VBI packets. Its one clip is a copy of the clip of
// the current last data reference, with a list of packet positions of its own. m_track then points
// at the new track, which is where readAuxSampleInfo looks for the packets to size.
void tnQtParser::readAuxTrack(tn::ByteCursor& body, std::int32_t kind) {
    track(kind == 2 ? fourCC("_anc") : fourCC("_vbi"));
    body.skip(4);
    // The data track's clip copies the track's data reference: without one
    // there is no file to read the packets from.
    if (m_dataRefClips.empty() || !m_dataRefClips.back()) {
        TN_THROW(tnException, L"QuickTime data track without a data reference", kMalformed);
    }
    // Cloned so that the trims, length and packets set below belong to the data track alone.
    auto clip = std::dynamic_pointer_cast<tnQtClip>(m_dataRefClips.back()->clone());
    if (!clip) TN_THROW(tnException, L"QuickTime data track without a data reference", kMalformed);
    m_track = newTrack();
    tnEssenceAttr& attr = m_track->essenceAttr();
    tnAuxDataSampling aux;
    aux.set(keys::kAuxTrackType, kind);
    attr.m_AuxSamplings.push_back(aux);
    clip->setHeadTrim(body.be32());
    clip->setTailTrim(body.be32());
    std::uint64_t position = body.be64();
    const std::uint32_t count = body.be32();
    requireEntries(body, count, 4, L"data packet");
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each entry is the distance from the position before it, and the first is added to the
        // base. A base of 1000 with 0, 200, 300 gives 1000, 1200, 1500. Sizes stay 0 until
        // readAuxSampleInfo fills them in.
        position += body.be32();
        clip->dataSamples().push_back({position, 0});
    }
    // The clip's length is counted in packets.
    clip->setLength(count);
    clip->setTrackAttributes(&attr);
    m_track->addClip(clip);
    m_track->setType(kData);
    composition().addTrack(m_track, kData);
}

// Fills in the sizes of the packets that readAuxTrack listed, so it has to come after it. The
// entries are runs of a 32-bit count and a 16-bit size, 6 bytes together: (2, 100) and (1, 80)
// give sizes 100, 100, 80. Packets beyond the last run keep size 0.
void tnQtParser::readAuxSampleInfo(tn::ByteCursor& body) {
    tnQtTrack& current = track(fourCC("_ans"));
    if (current.clips().empty()) TN_THROW(tnException, L"QuickTime packet sizes without a data track", kMalformed);
    auto clip = std::dynamic_pointer_cast<tnQtClip>(current.clips().front());
    if (!clip) return;
    body.skip(4);
    const std::uint32_t count = body.be32();
    requireEntries(body, count, 6, L"data packet size");
    auto& samples = clip->dataSamples();
    std::size_t packet = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t run = body.be32();
        const std::uint16_t size = body.be16();
        // Comparing with the packets left, and not adding the run to packet, avoids overflow. The
        // subtraction cannot wrap, since packet grows only by runs that passed this test.
        if (run > samples.size() - packet) {
            TN_THROW(tnException, L"QuickTime packet sizes for more packets than the data track holds", kMalformed);
        }
        for (std::uint32_t k = 0; k < run; ++k) samples[packet++].size = size;
    }
}
