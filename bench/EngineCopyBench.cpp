// Times the transfer engine copying one large file between two folder servers
// by a job (HalvexEngine -job, a copy transfer through the file-server
// plug-in) beside cp copying the same file, and prints both throughputs and
// their ratio (target: the engine at 0.95 of cp or better).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"

namespace {

namespace fs = std::filesystem;

struct Settings {
    int runs = 5;
    std::uint64_t mebibytes = 4096;
    fs::path folder;
};

// Does not return, so a bad option ends the program with status 2 before any folder or file is
// made.
void usage() {
    std::fprintf(stderr, "usage: engineCopyBench [--runs N] [--size-mib M (1024 or more)] [--dir FOLDER]\n");
    std::exit(2);
}

Settings readSettings(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (option == "--runs") {
            // Text that is not a number becomes 0 here and is refused by the range test below; the
            // size is handled likewise.
            settings.runs = std::atoi(value);
        } else if (option == "--size-mib") {
            settings.mebibytes = std::strtoull(value, nullptr, 10);
        } else if (option == "--dir") {
            settings.folder = value;
        } else {
            usage();
        }
    }
    if (settings.runs < 1 || settings.mebibytes < 1024) usage();
    // Always a folder of its own, removed at the end.
    settings.folder = (settings.folder.empty() ? fs::temp_directory_path() : settings.folder) /
                      ("engine-copy-bench-" + std::to_string(::getpid()));
    return settings;
}

// A file of the size whose bytes differ from block to block, so a copy that
// mixed blocks up would show.
void makeSource(const fs::path& file, std::uint64_t bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("source");
        std::exit(1);
    }
    std::vector<std::uint64_t> block((4 << 20) / sizeof(std::uint64_t));
    for (std::uint64_t done = 0, n = 0; done < bytes; done += block.size() * sizeof(std::uint64_t)) {
        // The counter runs on from block to block and the multiplier is odd, so products modulo
        // 2^64 do not repeat within the file: no two of its words are equal.
        for (auto& word : block) word = 0x9E3779B97F4A7C15ull * ++n;
        if (::write(fd, block.data(), block.size() * sizeof(std::uint64_t)) < 0) {
            std::perror("source");
            std::exit(1);
        }
    }
    ::close(fd);
}

// Builds one side of the job. Both sides name the file bench.bin, which is why main looks for the
// engine's copy under the source's name.
std::string folderServer(const char* element, const fs::path& folder) {
    return std::string("  <") + element + ">\n    <PrimaryCredentials/>\n    <TransferCredentials/>\n" +
           "    <serverNameType>GenericFileServer</serverNameType>\n    <path>" + folder.string() +
           "</path>\n    <file>bench.bin</file>\n    <videoWrapper>0</videoWrapper>\n  </" + element + ">\n";
}

// Compares 1 MiB at a time, the lengths read first and then the bytes. The last read comes up
// short and ends the loop, and both files must end there together. A missing copy leaves its
// stream failed from the start while the source is still good, so the answer is false.
bool sameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> x(1 << 20);
    std::vector<char> y(1 << 20);
    while (first && second) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (first.gcount() != second.gcount() ||
            std::memcmp(x.data(), y.data(), static_cast<std::size_t>(first.gcount())) != 0)
            return false;
    }
    return !first && !second;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = readSettings(argc, argv);
    // The engine is taken from the folder of the benchmark's own program, whatever the working
    // directory is.
    const fs::path engine = fs::canonical("/proc/self/exe").parent_path() / "HalvexEngine";
    const fs::path source = settings.folder / "source";
    const fs::path engineCopies = settings.folder / "engine";
    const fs::path cpCopies = settings.folder / "cp";
    for (const auto& folder : {source, engineCopies, cpCopies}) fs::create_directories(folder);
    const std::uint64_t bytes = settings.mebibytes << 20;
    makeSource(source / "bench.bin", bytes);
    const fs::path job = settings.folder / "job.xml";
    // The stream is a temporary that closes at the end of this statement, so the job is complete
    // before the engine reads it.
    std::ofstream(job) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Transform>\n"
                          "  <eMovieType>MOVIE_TYPE_FLAT</eMovieType>\n  <nOldMovieID>1</nOldMovieID>\n"
                          "  <nNewMovieID>2</nNewMovieID>\n"
                       << folderServer("src", source) << folderServer("dest", engineCopies)
                       << "  <bAllowMixed>false</bAllowMixed>\n</Transform>\n";

    const std::vector<std::string> engineCommand{engine.string(), "-nologservice", "-nologconsole", "-loglevel", "3",
                                                 "-job",          job.string()};
    const std::vector<std::string> cpCommand{"cp", (source / "bench.bin").string(), (cpCopies / "bench.bin").string()};
    const fs::path output = settings.folder / "output.txt";
    const std::string loadBefore = halvex::bench::loadText();
    std::vector<double> engineSeconds;
    std::vector<double> cpSeconds;
    std::vector<double> ratios;
    // One warm-up of each, then the runs, each starting with the other tool.
    for (int run = -1; run < settings.runs; ++run) {
        double engineWall = 0;
        double cpWall = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // Swaps the order from run to run, so neither tool gains from its place. In run 0 turn
            // 0 is the engine's, as 0 % 2 is 0; in run 1 it is cp's; in the warm-up, run -1, the
            // remainder is -1 and cp goes first as well.
            const bool engineTurn = (turn + run) % 2 == 0;
            halvex::bench::startClean({engineCopies / "bench.bin", cpCopies / "bench.bin"}, settings.folder, bytes);
            const auto sample = halvex::bench::timeProcess(engineTurn ? engineCommand : cpCommand, output);
            (engineTurn ? engineWall : cpWall) = sample.wall;
        }
        // The warm-up is timed like the others but left out of the results.
        if (run < 0) continue;
        engineSeconds.push_back(engineWall);
        cpSeconds.push_back(cpWall);
        // Both copy the same bytes, so the throughput ratio is the inverse ratio of the times: 10
        // s for cp and 12.5 s for the engine give 0.8.
        ratios.push_back(cpWall / engineWall);
    }
    const double megabytes = static_cast<double>(bytes) / 1e6;
    const double engineMedian = halvex::bench::median(engineSeconds);
    const double cpMedian = halvex::bench::median(cpSeconds);
    std::printf("file %.1f MB, %d runs (medians), %u cores, load before %s, after %s\n", megabytes, settings.runs,
                std::thread::hardware_concurrency(), loadBefore.c_str(), halvex::bench::loadText().c_str());
    std::printf("engine job  %8.3f s  %8.1f MB/s\n", engineMedian, megabytes / engineMedian);
    std::printf("cp          %8.3f s  %8.1f MB/s\n", cpMedian, megabytes / cpMedian);
    // The median of the ratios of single runs, not the ratio of the two medians: each ratio
    // compares copies made one after the other, under much the same load.
    const double ratio = halvex::bench::median(ratios);
    std::printf("ratio engine/cp throughput %.2f (target 0.95 or more)\n", ratio);

    // A copy made after the runs, judged byte for byte.
    halvex::bench::startClean({engineCopies / "bench.bin", cpCopies / "bench.bin"}, settings.folder, 0);
    // The time of this copy is not used; timeProcess ends the benchmark if the engine fails.
    halvex::bench::timeProcess(engineCommand, output);
    const bool same = sameBytes(source / "bench.bin", engineCopies / "bench.bin");
    if (!same) std::printf("the engine's copy differs from the source\n");
    fs::remove_all(settings.folder);
    // The status tells only whether the copy matches the source. A ratio below the target is
    // printed but does not change it.
    return same ? 0 : 1;
}
