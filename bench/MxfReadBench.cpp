// Parses an MXF file through tnMxf and reads every video frame and every audio
// byte of it, beside `cat FILE >/dev/null` and `ffprobe -show_packets FILE` on
// the same file in the same run (warm cache). See README.md.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "StringUtilities.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnMxf.h"
#include "tnMxfParser.h"
#include "tnSimpleSourceClip.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system's time during a run cannot bend the
// result.
double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Takes its values by copy, so sorting leaves the caller's list in run order. An even count gives
// the upper of the two middle values: of four, index 2, the third smallest. An empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Goes through the shell, which the redirections in the command strings need, so the time includes
// the shell's own start. A command that fails ends the benchmark, since its time would mean
// nothing.
double timeCommand(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds(start);
}

// Single quotes make the shell take spaces and dollar signs in the path literally.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

struct Ours {
    // Covers making the essence file and its wrapper as well as the parse itself.
    double parse = 0;
    double read = 0;
    double readCpu = 0;  // user + system seconds of the read
    std::uint64_t bytes = 0;
};

// Builds every object anew on each call, so each run pays for a full parse and takes nothing over
// from the run before.
Ours readThroughMxf(const fs::path& file) {
    Ours ours;
    const auto start = Clock::now();
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    auto wrapper = tnMxf::create(essence);
    tnComposition composition(false);
    if (wrapper->parse(composition) != TN_S_OK) {
        std::fprintf(stderr, "parse failed\n");
        std::exit(1);
    }
    ours.parse = seconds(start);

    const auto readStart = Clock::now();
    const double cpuStart = halvex::bench::processorSeconds();
    // One buffer of 16777216 bytes serves video and audio in turn, and each read overwrites the
    // last. Allocating and zeroing it falls inside the measured read time.
    std::vector<std::uint8_t> buffer(16u << 20);
    // Gives null when the track's first clip is not a simple source clip over tnMxf; the loops
    // below then leave that track out. Later clips of a track are not looked at.
    const auto clipWrapper = [](const std::shared_ptr<tnTrack>& track) {
        auto clip = std::dynamic_pointer_cast<tnSimpleSourceClip<tnMxf>>(track->firstClip());
        return clip ? clip->getWrapper() : nullptr;
    };
    auto video = clipWrapper(composition.getVideoTrack(0));
    std::vector<std::shared_ptr<tnMxf>> audio;
    for (std::uint32_t i = 0; i < composition.getAudioTrackCount(); ++i) {
        if (auto w = clipWrapper(composition.audioTrack(i))) audio.push_back(w);
    }
    // A read that does not return TN_S_OK adds nothing and the loop goes on, so a shortfall shows
    // only in the byte count printed at the end.
    for (std::uint32_t n = 0; n < composition.getDuration(); ++n) {
        std::uint32_t counter = 0;
        std::uint32_t got = 0;
        const auto capacity = static_cast<std::uint32_t>(buffer.size());
        if (video && video->readFrame(3, n, 0, 0, capacity, capacity, 0, buffer.data(), &counter, &got) == TN_S_OK) {
            ours.bytes += got;
        }
        // Two channels make 1920 * 2 * 2 = 7680 bytes a frame. A channel count of 0 is taken as 1,
        // so the request is not empty.
        for (auto& track : audio) {
            // One frame's samples at 48 kHz and 25 frames a second, 16 bits a channel.
            const std::uint32_t wanted = 1920 * 2 * std::max<std::uint32_t>(1, composition.getChannelCount());
            if (track->readFrame(4, n, 0, 0, wanted, wanted, 0, buffer.data(), &counter, &got) == TN_S_OK) {
                ours.bytes += got;
            }
        }
    }
    ours.read = seconds(readStart);
    ours.readCpu = halvex::bench::processorSeconds() - cpuStart;
    return ours;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    fs::path file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            file = arg;
    }
    if (file.empty()) {
        std::fprintf(stderr,
                     "usage: mxfReadBench [--runs N] FILE\n"
                     "  Parses FILE through tnMxf and reads every frame and audio byte, beside cat and\n"
                     "  ffprobe -show_packets of the same file in the same run; prints medians.\n");
        return 2;
    }
    const std::string cat = "cat " + quoted(file) + " >/dev/null";
    const std::string probe = "ffprobe -v error -show_packets " + quoted(file) + " >/dev/null";
    timeCommand(cat);  // warm the cache
    std::vector<double> cats, catCpus, probes, parses, reads, readCpus, totals;
    std::uint64_t bytes = 0;
    // The programs take turns within each run, so a change in the machine's load touches them all
    // rather than one.
    for (int run = 0; run < runs; ++run) {
        cats.push_back(timeCommand(cat));
        // A second cat, started without a shell, because timeCommand yields wall time only and the
        // processor comparison needs cat's own.
        catCpus.push_back(halvex::bench::timeProcess({"cat", file.string()}, "/dev/null").cpu);
        probes.push_back(timeCommand(probe));
        const Ours ours = readThroughMxf(file);
        parses.push_back(ours.parse);
        reads.push_back(ours.read);
        readCpus.push_back(ours.readCpu);
        totals.push_back(ours.parse + ours.read);
        // Overwritten each time, so the figure printed is the last run's.
        bytes = ours.bytes;
    }
    const double size = static_cast<double>(fs::file_size(file));
    std::printf("file %s, %.0f MB, %llu essence bytes read, %d runs (medians)\n", file.c_str(), size / 1e6,
                static_cast<unsigned long long>(bytes), runs);
    std::printf("cat >/dev/null          %8.3f s\n", median(cats));
    std::printf("ffprobe -show_packets   %8.3f s\n", median(probes));
    // The ratios divide one median by another; they are not medians of the ratios within each run.
    std::printf("tnMxf parse             %8.3f s   %.2fx ffprobe\n", median(parses), median(parses) / median(probes));
    std::printf("tnMxf read every frame  %8.3f s   %.2fx cat\n", median(reads), median(reads) / median(cats));
    std::printf("user+sys: cat %.3f s, tnMxf read %.3f s   %.2fx cat\n", median(catCpus), median(readCpus),
                median(readCpus) / median(catCpus));
    // The median of each run's own sum, which need not equal the two medians above added together.
    std::printf("tnMxf parse + read      %8.3f s   %.2fx cat\n", median(totals), median(totals) / median(cats));
    return 0;
}
