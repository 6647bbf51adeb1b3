// Rewraps a GXF file through our reader and writer (a small host joins them,
// as the engine does) beside `cp FILE DST` on the same file in the same run,
// and prints the throughput of both and their ratio. See README.md.
//   gxfRewrapBench FILE [OUTPUT_DIR] [RUNS]   (RUNS 0: one rewrap alone, for a profiler)

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "IReaderClip.h"
#include "ProfileWritePlugin.h"
#include "StringUtilities.h"
#include "tnAudioTimeline.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnFrameInfo.h"
#include "tnFrameSourceRange.h"
#include "tnGXF.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The engine's part: frames and interleaved audio from a parsed composition.
// The engine's reader reads ahead of its writer on a thread of its own,
// through its frame caches; so does this host: one thread reads the frames in
// order, each with its audio when a cadence starts there, into a short queue
// the writer takes from. The reader is used by that thread alone.
class ReaderHost : public IReaderClip {
public:
    ReaderHost(tnComposition& composition, std::uint32_t frames) : m_composition(composition), m_frames(frames) {}
    ~ReaderHost() override {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_room.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    std::uint32_t getMarkerCount() const override { return 0; }
    tnResult getMarker(std::uint32_t, tnMarker&) const override { return kNoMoreMarkers; }
    std::uint32_t getSpannedMarkerCount() const override { return 0; }
    tnResult getSpannedMarker(std::uint32_t, tnMarker&) const override { return kNoMoreMarkers; }
    std::uint32_t getDRMEventCount() const override { return 0; }
    tnResult getDRMEvent(std::uint32_t, tnMarker&) const override { return kNoMoreDRMEvents; }
    tnResult progressMessage(std::int32_t, const std::wstring&, std::uint32_t, bool) override { return 0; }
    bool isSubClipReader() const override { return false; }
    void configureOutput(std::int32_t, std::uint32_t frames, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t) override {
        m_framesPerRead = std::max<std::uint32_t>(frames, 1);
    }
    void configureDefaultOutput() override {}
    // As the engine's reader does: the frames the writer copies by their
    // source ranges come as their heads and those ranges.
    void acceptFrameRanges(std::uint32_t headBytes) override {
        m_rangeHeadBytes = headBytes;
        m_rangesAccepted = true;
    }
    tnResult copyVideoFrame(std::uint32_t, std::uint8_t*, std::uint32_t, std::uint32_t&, std::uint32_t&) override {
        return TN_E_NOTIMPL;
    }
    tnResult readVideoFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer, std::uint32_t&) override {
        if (!m_thread.joinable()) m_thread = std::thread([this] { readAhead(); });
        std::unique_lock lock(m_lock);
        if (m_ready.empty()) {
            // Woken once half a queue is there, not for each frame: each wake
            // costs the reader, which sets the pace, a system call.
            m_wanted = frame < m_frames ? std::min<std::size_t>(kAhead / 2, m_frames - frame) : 1;
            m_filled.wait(lock, [this] { return m_ready.size() >= m_wanted; });
            m_wanted = 0;
        }
        if (m_current.planar.capacity() != 0) m_spareAudio.push_back(std::move(m_current.planar));
        m_current = std::move(m_ready.front());
        m_ready.pop_front();
        const bool roomAgain = m_ready.size() == kAhead / 2;
        lock.unlock();
        if (roomAgain) m_room.notify_one();
        if (m_current.frame != frame) {
            std::fprintf(stderr, "video %u asked, %u read ahead\n", frame, m_current.frame);
            return TN_E_FAIL;
        }
        buffer = std::move(m_current.video);
        return m_current.videoResult;
    }
    std::shared_ptr<TransferBuffer> getVideoFrame(std::uint32_t frame, std::uint32_t& count) override {
        std::shared_ptr<TransferBuffer> buffer;
        if (tnResult r = readVideoFrame(frame, buffer, count); r != 0) TN_THROW(tnException, L"", r);
        return buffer;
    }
    tnResult copyAudio(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t& length) override {
        if (m_current.frame != frame || !m_current.hasAudio) {
            std::fprintf(stderr, "audio %u asked, not read ahead\n", frame);
            length = 0;
            return TN_E_FAIL;
        }
        // The reader thread leaves the tracks apart: they are interleaved
        // here, straight into the writer's buffer, which saves a copy.
        const Entry& entry = m_current;
        const std::uint32_t unit = std::max<std::uint32_t>(entry.tracks * entry.sample, 1);
        const std::uint32_t samples = std::min<std::uint32_t>(length / unit, entry.samples);
        length = samples * unit;
        interleave(buffer, entry, samples);
        return entry.audioResult;
    }
    std::shared_ptr<TransferBuffer> getAuxData(std::uint32_t) override { return nullptr; }
    tnResult getCopyData(std::shared_ptr<TransferBuffer>&) override { return TN_E_NOTIMPL; }

private:
    struct Entry {
        std::uint32_t frame = 0;
        tnResult videoResult = TN_S_OK;
        std::shared_ptr<TransferBuffer> video;
        bool hasAudio = false;
        tnResult audioResult = TN_S_OK;
        std::uint32_t tracks = 0;
        std::uint32_t sample = 0;    // bytes per sample
        std::uint32_t samples = 0;   // per track
        std::uint32_t perTrack = 0;  // bytes from one track's start to the next
        std::vector<std::uint8_t> planar;
    };
    static constexpr std::size_t kAhead = 16;

    void readAhead() {
        for (std::uint32_t frame = 0; frame < m_frames; ++frame) {
            Entry entry;
            entry.frame = frame;
            {
                // The audio memory of a frame the writer is done with.
                std::lock_guard lock(m_lock);
                if (!m_spareAudio.empty()) {
                    entry.planar = std::move(m_spareAudio.back());
                    m_spareAudio.pop_back();
                }
            }
            entry.videoResult = readVideo(frame, entry.video);
            if (frame % m_framesPerRead == 0 && m_composition.getAudioTrackCount() != 0) {
                entry.hasAudio = true;
                entry.audioResult = readAudio(frame, entry);
            }
            std::unique_lock lock(m_lock);
            // A full queue is refilled from half, not a frame at a time: each
            // wait is a switch of threads, and a frame would pay two.
            if (m_ready.size() >= kAhead) m_room.wait(lock, [this] { return m_stop || m_ready.size() <= kAhead / 2; });
            if (m_stop) return;
            m_ready.push_back(std::move(entry));
            const bool wanted = m_wanted != 0 && m_ready.size() >= m_wanted;
            lock.unlock();
            if (wanted) m_filled.notify_one();
        }
    }

    tnResult readVideo(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer) {
        buffer = std::make_shared<TransferBuffer>(m_composition.getVideoFrameBytes(), 0);
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        // Frame information only for a range: the writer takes none from its
        // host, and the sampling it carries is a map of texts.
        tnFrameInfo information;
        information.rangeWanted = m_rangesAccepted;
        information.rangeHeadBytes = m_rangeHeadBytes;
        const tnResult result = m_composition.readVideoFrame(frame, buffer->data(), &length, &clipLength,
                                                             m_rangesAccepted ? &information : nullptr);
        buffer->setLength(length);
        if (information.rangeDescriptor >= 0) {
            buffer->setLength(length - information.rangeLength);
            buffer->setSourceRange(m_frameSources.range(information.rangeDescriptor, information.rangeFile,
                                                        information.rangeOffset, information.rangeLength));
        }
        if (tnFailed(result)) std::fprintf(stderr, "video %u: 0x%08x\n", frame, static_cast<unsigned>(result));
        return tnFailed(result) ? result : TN_S_OK;
    }

    tnResult readAudio(std::uint32_t frame, Entry& entry) {
        entry.tracks = m_composition.getAudioTrackCount();
        entry.sample = m_composition.getBytesPerSample();
        entry.planar.resize(m_composition.getAudioBytes(m_framesPerRead));
        std::uint32_t bytes = 0;
        m_timelines.clear();
        const tnResult result =
            m_composition.readAudio(frame, m_framesPerRead, entry.planar.data(), &bytes, m_timelines);
        entry.perTrack = entry.tracks ? bytes / entry.tracks : 0;
        entry.samples = entry.sample ? entry.perTrack / entry.sample : 0;
        if (tnFailed(result)) std::fprintf(stderr, "audio %u: 0x%08x\n", frame, static_cast<unsigned>(result));
        return tnFailed(result) ? result : TN_S_OK;
    }

    static void interleave(std::uint8_t* out, const Entry& entry, std::uint32_t samples) {
        switch (entry.sample) {
            case 2:
                if (entry.tracks == 2) return interleavePair16(out, entry, samples);
                return interleaveFixed<2>(out, entry, samples);
            case 3:
                return interleaveFixed<3>(out, entry, samples);
            case 4:
                return interleaveFixed<4>(out, entry, samples);
            default:
                for (std::uint32_t s = 0; s < samples; ++s)
                    for (std::uint32_t t = 0; t < entry.tracks; ++t)
                        std::memcpy(
                            out + (std::size_t(s) * entry.tracks + t) * entry.sample,
                            entry.planar.data() + std::size_t(t) * entry.perTrack + std::size_t(s) * entry.sample,
                            entry.sample);
        }
    }

    // A sample size known when compiling makes each sample's copy a move of
    // a register, not a call.
    template <std::size_t Sample>
    static void interleaveFixed(std::uint8_t* out, const Entry& entry, std::uint32_t samples) {
        for (std::uint32_t t = 0; t < entry.tracks; ++t) {
            const std::uint8_t* in = entry.planar.data() + std::size_t(t) * entry.perTrack;
            std::uint8_t* to = out + std::size_t(t) * Sample;
            for (std::uint32_t s = 0; s < samples; ++s)
                std::memcpy(to + std::size_t(s) * entry.tracks * Sample, in + std::size_t(s) * Sample, Sample);
        }
    }

    // Two tracks of 16-bit samples, the common case: one 32-bit word per
    // sample pair, which the compiler turns into vector shuffles.
    static_assert(std::endian::native == std::endian::little, "sample pairs are put together little-endian");
    static void interleavePair16(std::uint8_t* __restrict out, const Entry& entry, std::uint32_t samples) {
        const std::uint8_t* __restrict first = entry.planar.data();
        const std::uint8_t* __restrict second = first + entry.perTrack;
        for (std::uint32_t s = 0; s < samples; ++s) {
            std::uint16_t a;
            std::uint16_t b;
            std::memcpy(&a, first + 2 * std::size_t(s), 2);
            std::memcpy(&b, second + 2 * std::size_t(s), 2);
            const std::uint32_t pair = a | (std::uint32_t{b} << 16);
            std::memcpy(out + 4 * std::size_t(s), &pair, 4);
        }
    }

    tnComposition& m_composition;
    const std::uint32_t m_frames;
    std::uint32_t m_framesPerRead = 1;
    std::atomic<bool> m_rangesAccepted{false};
    std::atomic<std::uint32_t> m_rangeHeadBytes{0};
    tnFrameSourceFiles m_frameSources;  // the read-ahead thread's
    std::vector<tnAudioTimeline> m_timelines;
    std::vector<std::vector<std::uint8_t>> m_spareAudio;  // under m_lock
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_room;    // the reader waits here for half the queue free
    std::condition_variable m_filled;  // the writer waits here for a frame
    std::deque<Entry> m_ready;
    bool m_stop = false;
    std::size_t m_wanted = 0;  // frames the waiting writer wants queued (0: not waiting)
    Entry m_current;           // the writer's frame, taken from the queue
};

halvex::bench::Sample rewrap(const fs::path& file, const fs::path& folder) {
    const auto start = Clock::now();
    const double cpuStart = halvex::bench::processorSeconds();
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    auto gxf = tnGxf::create(essence);
    tnComposition composition(false);
    if (const tnResult parsed = gxf->parse(-1, composition); parsed != TN_S_OK) {
        std::fprintf(stderr, "parse failed 0x%08x\n", static_cast<unsigned>(parsed));
        std::exit(1);
    }
    compositionInfo info;
    composition.fillInfo(&info);
    info.outputChannelCount = info.channelCount;
    SrvrParam destination;
    std::wstring native = tnUtils::Strings::ToWide(folder.string());
    std::replace(native.begin(), native.end(), L'/', L'\\');
    destination.path = native;
    destination.file = L"rewrap";
    ReaderHost host(composition, info.duration);
    if (tnResult r = ProfileWritePlugin().transfer(info, destination, &host); r != TN_S_OK) {
        std::fprintf(stderr, "write failed 0x%08x\n", static_cast<unsigned>(r));
        std::exit(1);
    }
    return {std::chrono::duration<double>(Clock::now() - start).count(), halvex::bench::processorSeconds() - cpuStart};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gxfRewrapBench FILE [OUTPUT_DIR] [RUNS]\n");
        return 2;
    }
    const fs::path file = argv[1];
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : file.parent_path();
    const int runs = argc > 3 ? std::max(0, std::atoi(argv[3])) : 3;
    const double megabytes = static_cast<double>(fs::file_size(file)) / 1e6;
    std::vector<double> ours;
    std::vector<double> oursCpu;
    std::vector<double> copies;
    std::vector<double> copiesCpu;
    const std::string loadBefore = halvex::bench::loadText();
    const auto size = static_cast<std::uint64_t>(fs::file_size(file));
    const fs::path rewrapped = folder / "rewrap.gxf";
    const fs::path copy = folder / "copy.gxf";
    if (runs == 0) {
        // One rewrap and nothing else, for a profiler.
        const halvex::bench::Sample once = rewrap(file, folder);
        std::printf("gxf rewrap  %8.3f s  %8.1f MB/s  %8.3f s user+sys\n", once.wall, megabytes / once.wall, once.cpu);
        fs::remove(rewrapped);
        return 0;
    }
    for (int run = 0; run <= runs; ++run) {
        // Both start alike, with as much memory just given back as they fill.
        halvex::bench::startClean({rewrapped, copy}, folder, size);
        const halvex::bench::Sample ourRun = rewrap(file, folder);
        halvex::bench::startClean({rewrapped, copy}, folder, size);
        const halvex::bench::Sample copied =
            halvex::bench::timeProcess({"cp", file.string(), copy.string()}, "/dev/null");
        if (run == 0) continue;  // the warm-up
        ours.push_back(ourRun.wall);
        oursCpu.push_back(ourRun.cpu);
        copies.push_back(copied.wall);
        copiesCpu.push_back(copied.cpu);
    }
    halvex::bench::startClean({rewrapped, copy}, folder, 0);
    const double a = halvex::bench::median(ours);
    const double b = halvex::bench::median(copies);
    const double aCpu = halvex::bench::median(oursCpu);
    const double bCpu = halvex::bench::median(copiesCpu);
    std::printf("file %.1f MB, %d runs (medians), load before %s, after %s\n", megabytes, runs, loadBefore.c_str(),
                halvex::bench::loadText().c_str());
    std::printf("gxf rewrap  %8.3f s  %8.1f MB/s  %8.3f s user+sys\n", a, megabytes / a, aCpu);
    std::printf("cp          %8.3f s  %8.1f MB/s  %8.3f s user+sys\n", b, megabytes / b, bCpu);
    std::printf("ratio rewrap/cp %.2f wall, %.2f user+sys (target 1.2 or less)\n", a / b, aCpu / bCpu);
    return 0;
}
