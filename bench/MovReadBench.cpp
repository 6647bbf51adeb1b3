// Parses a QuickTime movie and reads every frame of its first video track
// through the movie's clips, timed beside cat of the same file in the same
// run. See README.md.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "StringUtilities.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnMov.h"
#include "tnQtSourceClip.h"
#include "tnTrack.h"

namespace {

namespace fs = std::filesystem;
using namespace halvex::bench;

// The highest median wall-time ratio that still counts as met. It decides only the word printed at
// the end: the exit status stays 0 either way.
constexpr double kTarget = 1.3;

// Doesn't return, so the argument loop can call it in a branch with nothing after it. Its exit
// status 2 is also the one for a file whose size can't be read.
[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: movReadBench [--runs N] FILE.mov\n"
                 "  Parses FILE and reads every frame of its first video track through the movie's clips,\n"
                 "  beside cat FILE > /dev/null in the same run; prints medians and their ratio.\n"
                 "  --runs  runs counted, after one warm-up run (default 21)\n");
    std::exit(2);
}

// The work of one run in a process of its own: the parse and every frame
// read, as a reader of the system reads a movie. Prints the work's wall and
// processor seconds, the frames and the bytes.
int readMovie(const fs::path& file) {
    // Both clocks start before the essence file is set up and are read again after the movie is
    // closed, so the work figures cover the parse, the reads and the close but not the start of
    // the process.
    const double cpuBefore = processorSeconds();
    const auto started = std::chrono::steady_clock::now();
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    auto movie = tnMov::create(essence);
    tnComposition composition(false);
    if (movie->parse(&composition, 1, 0, nullptr, nullptr, nullptr) != TN_S_OK) {
        std::fprintf(stderr, "cannot parse %s\n", file.c_str());
        return 1;
    }
    const auto track = composition.getVideoTrack(0);
    if (!track) return 1;
    tnEssenceAttr attr;
    composition.getVideoEssenceAttr(attr);
    // One buffer serves every frame: the frame size from the attributes, taken as at least 1, plus
    // 1 MiB of room. A frame size of 829440 gives 829440 + 1048576 = 1878016 bytes, and that whole
    // size is what each read is told it may use.
    std::vector<std::uint8_t> buffer(std::max<std::uint32_t>(attr.m_FrameBytes, 1) + (1 << 20));
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    // Frame numbers start again at 0 in each clip; the clip's own start offset goes to the read as
    // a separate argument.
    for (const auto& clip : track->clips()) {
        const std::uint32_t length = clip->getLength();
        for (std::uint32_t n = 0; n < length; ++n) {
            // Set afresh for each frame because the read is handed its address; the loop's bound
            // stays in length, out of the call's reach.
            std::uint32_t clipLength = length;
            std::uint32_t read = 0;
            const tnResult result =
                clip->readFrame(3, n, clip->getStartOffset(), 0, static_cast<std::uint32_t>(buffer.size()), 0, 1,
                                buffer.data(), &clipLength, &read);
            // One failed frame ends the whole run before the figures are printed, so a partial
            // read never passes for a timing.
            if (tnFailed(result)) {
                std::fprintf(stderr, "frame %u: 0x%08X\n", n, static_cast<unsigned>(result));
                return 1;
            }
            ++frames;
            bytes += read;
        }
    }
    movie->close();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
    // The parent reads these four values back by position, so their order must match its
    // extraction from the report.
    std::printf("%.6f %.6f %llu %llu\n", wall.count(), processorSeconds() - cpuBefore,
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(bytes));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The parent starts this same program again with --one for each timed read. This has to come
    // before the option loop, which would reject --one as an unknown option.
    if (argc == 3 && std::strcmp(argv[1], "--one") == 0) return readMovie(argv[2]);
    int runs = 21;
    fs::path file;
    // A --runs with no value after it, a second file name or any other option ends in usage. A
    // value that isn't a number becomes 0 in atoi and is clamped to 1 run.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::clamp(std::atoi(argv[++i]), 1, 1000);
        } else if (!arg.empty() && arg[0] != '-' && file.empty()) {
            file = arg;
        } else {
            usage();
        }
    }
    if (file.empty()) usage();
    // Essence files take paths of the system's form: the path is made absolute.
    file = fs::absolute(file);
    std::error_code error;
    const std::uint64_t size = fs::file_size(file, error);
    if (error) {
        std::fprintf(stderr, "cannot read %s: %s\n", file.c_str(), error.message().c_str());
        return 2;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    std::fprintf(stderr, "warning: built with sanitizers; the figures mean little (see bench/README.md)\n");
#endif
    const std::string self = fs::canonical("/proc/self/exe").string();
    // The process id in the name keeps benches running at the same time out of each other's report
    // and registry.
    const fs::path work = fs::temp_directory_path() / ("movReadBench." + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path report = work / "work.txt";
    setenv("HALVEX_REGISTRY_DIR", (work / "registry").c_str(), 1);

    std::printf("file %s, %.1f MiB; %d runs after one warm-up; %ld cores\n", file.c_str(),
                static_cast<double>(size) / 1048576.0, runs, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("load average before: %s\n", loadText().c_str());
    std::vector<double> movWall, movCpu, movWork, catWall, catCpu, ratios, workRatios;
    unsigned long long frames = 0, bytes = 0;
    // Run 0 is the warm-up, so the default of 21 makes 22 passes. Of the 21 counted, 10 start with
    // the movie and 11 with cat.
    for (int run = 0; run <= runs; ++run) {
        // Each run starts with the other command than the one before.
        Sample mov, cat;
        if (run % 2 == 0) {
            mov = timeProcess({self, "--one", file.string()}, report);
            cat = timeProcess({"cat", file.string()}, "/dev/null");
        } else {
            cat = timeProcess({"cat", file.string()}, "/dev/null");
            mov = timeProcess({self, "--one", file.string()}, report);
        }
        double workWall = 0, workCpu = 0;
        std::ifstream reported(report);
        // frames and bytes are overwritten by each run, so the totals printed below are the last
        // run's, not sums.
        reported >> workWall >> workCpu >> frames >> bytes;
        if (run == 0) continue;
        movWall.push_back(mov.wall);
        movCpu.push_back(mov.cpu);
        movWork.push_back(workWall);
        catWall.push_back(cat.wall);
        catCpu.push_back(cat.cpu);
        // Dividing within a run cancels a slowdown that hits both sides: 1.2 s against 1.0 s and
        // 2.4 s against 2.0 s both give 1.2. A cat time of 0 gives a ratio of 0 instead of a
        // division by zero.
        ratios.push_back(cat.wall > 0 ? mov.wall / cat.wall : 0);
        // The divisor is still cat's whole process, its start included, while the movie's side
        // leaves its own start out.
        workRatios.push_back(cat.wall > 0 ? workWall / cat.wall : 0);
    }
    std::printf("load average after:  %s\n", loadText().c_str());
    std::printf("frames read %llu, %.1f MiB of frames\n\n", frames, static_cast<double>(bytes) / 1048576.0);
    std::printf("%-18s %10s %10s %10s\n", "median of runs", "wall s", "cpu s", "work wall s");
    std::printf("%-18s %10.3f %10.3f %10.3f\n", "mov read", median(movWall), median(movCpu), median(movWork));
    std::printf("%-18s %10.3f %10.3f %10s\n", "cat > /dev/null", median(catWall), median(catCpu), "-");
    const double ratio = median(ratios);
    // The unrounded ratio is compared, so 1.3004 prints as 1.300 and still reads NOT met.
    std::printf("\nmov read / cat > /dev/null (median of the runs' ratios): %.3f (work only %.3f); target %.1f: %s\n",
                ratio, median(workRatios), kTarget, ratio <= kTarget ? "met" : "NOT met");
    fs::remove_all(work);
    return 0;
}
