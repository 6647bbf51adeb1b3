// Rewraps a GXF file through our reader and writer (a small host joins them,
// as the engine does) beside `cp FILE DST` on the same file in the same run,
// and prints the throughput of both and their ratio. See README.md.
//   gxfRewrapBench FILE [OUTPUT_DIR] [RUNS]   (RUNS 0: one rewrap alone, for a profiler)

#include <algorithm>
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
        m_changed.notify_all();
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
    tnResult copyVideoFrame(std::uint32_t, std::uint8_t*, std::uint32_t, std::uint32_t&, std::uint32_t&) override {
        return TN_E_NOTIMPL;
    }
    tnResult readVideoFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer, std::uint32_t&) override {
        if (!m_thread.joinable()) m_thread = std::thread([this] { readAhead(); });
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return !m_ready.empty(); });
        m_current = std::move(m_ready.front());
        m_ready.pop_front();
        lock.unlock();
        m_changed.notify_all();
        if (m_current.frame != frame) {
            std::fprintf(stderr, "video %u asked, %u read ahead\n", frame, m_current.frame);
            return TN_E_FAIL;
        }
        buffer = std::move(m_current.video);
        return m_current.videoResult;
    }
    std::shared_ptr<TransferBuffer> getVideoFrame(std::uint32_t frame, std::uint32_t& count) override {
        std::shared_ptr<TransferBuffer> buffer;
        if (tnResult r = readVideoFrame(frame, buffer, count); r != 0) throw tnException(__FILE__, __LINE__, L"", r);
        return buffer;
    }
    tnResult copyAudio(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t& length) override {
        if (m_current.frame != frame || !m_current.hasAudio) {
            std::fprintf(stderr, "audio %u asked, not read ahead\n", frame);
            length = 0;
            return TN_E_FAIL;
        }
        const std::uint32_t unit = std::max<std::uint32_t>(m_current.sampleFrameBytes, 1);
        length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(m_current.audio.size())) / unit * unit;
        std::memcpy(buffer, m_current.audio.data(), length);
        return m_current.audioResult;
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
        std::uint32_t sampleFrameBytes = 0;
        std::vector<std::uint8_t> audio;
    };
    static constexpr std::size_t kAhead = 16;

    void readAhead() {
        for (std::uint32_t frame = 0; frame < m_frames; ++frame) {
            Entry entry;
            entry.frame = frame;
            entry.videoResult = readVideo(frame, entry.video);
            if (frame % m_framesPerRead == 0 && m_composition.getAudioTrackCount() != 0) {
                entry.hasAudio = true;
                entry.audioResult = readAudio(frame, entry);
            }
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [this] { return m_stop || m_ready.size() < kAhead; });
            if (m_stop) return;
            m_ready.push_back(std::move(entry));
            lock.unlock();
            m_changed.notify_all();
        }
    }

    tnResult readVideo(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer) {
        buffer = std::make_shared<TransferBuffer>(m_composition.getVideoFrameBytes(), 0);
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        tnFrameInfo info;
        const tnResult result = m_composition.readVideoFrame(frame, buffer->data(), &length, &clipLength, &info);
        buffer->setLength(length);
        if (tnFailed(result)) std::fprintf(stderr, "video %u: 0x%08x\n", frame, static_cast<unsigned>(result));
        return tnFailed(result) ? result : TN_S_OK;
    }

    tnResult readAudio(std::uint32_t frame, Entry& entry) {
        const std::uint32_t tracks = m_composition.getAudioTrackCount();
        const std::uint32_t sample = m_composition.getBytesPerSample();
        m_tracks.resize(m_composition.getAudioBytes(m_framesPerRead));
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        const tnResult result = m_composition.readAudio(frame, m_framesPerRead, m_tracks.data(), &bytes, timelines);
        const std::uint32_t perTrack = tracks ? bytes / tracks : 0;
        const std::uint32_t samples = sample ? perTrack / sample : 0;
        entry.sampleFrameBytes = tracks * sample;
        entry.audio.resize(std::size_t(samples) * tracks * sample);
        std::uint8_t* out = entry.audio.data();
        switch (sample) {
            case 2:
                interleave<2>(out, tracks, perTrack, samples);
                break;
            case 3:
                interleave<3>(out, tracks, perTrack, samples);
                break;
            case 4:
                interleave<4>(out, tracks, perTrack, samples);
                break;
            default:
                for (std::uint32_t s = 0; s < samples; ++s)
                    for (std::uint32_t t = 0; t < tracks; ++t)
                        std::memcpy(out + (std::size_t(s) * tracks + t) * sample,
                                    m_tracks.data() + std::size_t(t) * perTrack + std::size_t(s) * sample, sample);
        }
        if (tnFailed(result)) std::fprintf(stderr, "audio %u: 0x%08x\n", frame, static_cast<unsigned>(result));
        return tnFailed(result) ? result : TN_S_OK;
    }

    // A sample size known when compiling makes each sample's copy a move of
    // a register, not a call.
    template <std::size_t Sample>
    void interleave(std::uint8_t* out, std::uint32_t tracks, std::uint32_t perTrack, std::uint32_t samples) const {
        for (std::uint32_t t = 0; t < tracks; ++t) {
            const std::uint8_t* in = m_tracks.data() + std::size_t(t) * perTrack;
            std::uint8_t* to = out + std::size_t(t) * Sample;
            for (std::uint32_t s = 0; s < samples; ++s)
                std::memcpy(to + std::size_t(s) * tracks * Sample, in + std::size_t(s) * Sample, Sample);
        }
    }

    tnComposition& m_composition;
    const std::uint32_t m_frames;
    std::uint32_t m_framesPerRead = 1;
    std::vector<std::uint8_t> m_tracks;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Entry> m_ready;
    bool m_stop = false;
    Entry m_current;  // the writer's frame, taken from the queue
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
