// Reads, writes and copies a file through essence files and times each beside
// cp and cat doing the same work on the same file in the same run. See README.md.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "StringUtilities.h"
#include "TransferBuffer.h"
#include "tnEssenceFile.h"

namespace {

namespace fs = std::filesystem;
using namespace halvex::bench;

struct Options {
    fs::path source;
    fs::path folder;
    int runs = 9;
    std::uint32_t callBytes = 4u << 20;
    std::uint32_t writeKB = 8192;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: essenceCopyBench [--runs N] [--call-kib N] [--write-kb KB] [--dir DIR] FILE\n"
                 "  Reads FILE through an essence file, writes as many bytes through another, and copies\n"
                 "  it through both, beside cp and cat of the same file in the same run; prints medians.\n"
                 "  --runs      runs counted, after one warm-up run (default 9)\n"
                 "  --call-kib  bytes per read and write call, in KiB (default 4096)\n"
                 "  --write-kb  the writer's disk write buffer size in KB (default 8192)\n"
                 "  --dir       where the copies go (default: beside FILE); room for one copy\n");
    std::exit(2);
}

// ---------------------------------------------------------------------------
// The work, each kind in a process of its own as cp and cat are. The process
// prints the wall and processor time of the work itself (opening the first
// file to closing the last) for the figures without the start of a process.

tn::Path essencePath(const fs::path& file) { return tn::Path::file(tnUtils::Strings::ToWide(file.string())); }

// Opened for reading as a reader of the system opens a finished file.
bool openSource(tnEssenceFile& in, const fs::path& source) {
    in.setPath(essencePath(source));
    if (in.open(essenceKindFromExtension(tnUtils::Strings::ToWide(source.string()))) != TN_S_OK) return false;
    in.setRecordState(tnEssence::kNotInRecord);
    return true;
}

bool openTarget(tnEssenceFile& out, const fs::path& target) {
    out.setPath(essencePath(target));
    return out.create() == TN_S_OK;
}

// The calls move the bytes through transfer buffers, as the engine does.
bool copyThrough(const fs::path& source, const fs::path& target, bool read, bool write, std::uint32_t callBytes,
                 std::uint32_t writeKB) {
    tnEssenceFile in(0, tnEssence::kNoFileManager);
    tnEssenceFile out(writeKB, tnEssence::kNoFileManager);
    std::uint64_t size = fs::file_size(source);
    if (read && !openSource(in, source)) return false;
    if (read) size = in.lastKnownSize();
    if (write && !openTarget(out, target)) return false;
    const auto buffer = std::make_shared<TransferBuffer>(callBytes, callBytes);
    std::uint8_t* data = buffer->data();
    if (!read) {
        for (std::uint32_t i = 0; i < callBytes; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
    }
    for (std::uint64_t done = 0; done < size;) {
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(callBytes, size - done));
        if (read && in.read(data, count) != TN_S_OK) return false;
        if (write && out.write(data, count) != TN_S_OK) return false;
        done += count;
    }
    return !write || out.close() == TN_S_OK;
}

// The yardstick of any copy through memory: the same calls straight to the
// system, with no essence file between, into the same kind of buffer.
bool plainLoop(const fs::path& source, const fs::path& target, bool write, std::uint32_t callBytes) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = write ? ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    bool ok = in >= 0 && (!write || out >= 0);
    if (ok) ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto buffer = std::make_shared<TransferBuffer>(callBytes, callBytes);
    for (off_t position = 0; ok;) {
        const ssize_t got = ::pread(in, buffer->data(), callBytes, position);
        ok = got >= 0;
        if (got <= 0) break;
        ok = !write || ::pwrite(out, buffer->data(), static_cast<std::size_t>(got), position) == got;
        position += got;
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

int runOne(int argc, char** argv) {
    // --one read|write|copy|loopread|loopcopy SOURCE TARGET CALLBYTES WRITEKB
    if (argc != 7) usage();
    const std::string work = argv[2];
    const auto callBytes = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
    const auto writeKB = static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 10));
    const bool loop = work.starts_with("loop");
    const bool read = work != "write";
    const bool write = work != "read" && work != "loopread";
    const double cpuBefore = processorSeconds();
    const auto started = std::chrono::steady_clock::now();
    const bool ok = loop ? plainLoop(argv[3], argv[4], write, callBytes)
                         : copyThrough(argv[3], argv[4], read, write, callBytes, writeKB);
    if (!ok) return 1;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
    std::printf("%.6f %.6f\n", wall.count(), processorSeconds() - cpuBefore);
    return 0;
}

// ---------------------------------------------------------------------------
// Timing child processes

struct Command {
    std::string name;
    std::vector<std::string> argv;
    fs::path output;  // standard output goes here
    bool reportsWork = false;
    bool writes = false;
};

struct Result {
    Sample process;  // the whole process, from its start to its reaping
    Sample work;     // what the process reported of its work (else the whole process)
};

Result timeCommand(const Command& command) {
    Result result;
    result.process = timeProcess(command.argv, command.output);
    result.work = result.process;
    if (command.reportsWork) {
        std::ifstream reported(command.output);
        reported >> result.work.wall >> result.work.cpu;
    }
    return result;
}

bool sameContent(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount()))) {
            return false;
        }
    }
    return fa.eof() && fb.eof();
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--runs" && hasValue) {
            options.runs = std::clamp(std::atoi(argv[++i]), 1, 1000);
        } else if (arg == "--call-kib" && hasValue) {
            options.callBytes = static_cast<std::uint32_t>(std::clamp(std::atoi(argv[++i]), 1, 1 << 20)) << 10;
        } else if (arg == "--write-kb" && hasValue) {
            options.writeKB = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--dir" && hasValue) {
            options.folder = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && options.source.empty()) {
            options.source = arg;
        } else {
            usage();
        }
    }
    if (options.source.empty()) usage();
    // Essence files take paths of the system's form, where a relative path
    // names no file: both paths are made absolute.
    options.source = fs::absolute(options.source);
    if (options.folder.empty()) options.folder = options.source.parent_path();
    options.folder = fs::absolute(options.folder);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--one") == 0) return runOne(argc, argv);
    const Options options = parse(argc, argv);
    std::error_code error;
    const std::uint64_t size = fs::file_size(options.source, error);
    if (error) {
        std::fprintf(stderr, "cannot read %s: %s\n", options.source.c_str(), error.message().c_str());
        return 2;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    std::fprintf(stderr, "warning: built with sanitizers; the figures mean little (see bench/README.md)\n");
#endif
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string source = options.source.string();
    const fs::path work = options.folder / ("essenceCopyBench." + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path essenceOut = work / "essence.out";
    const fs::path plainOut = work / "plain.out";
    const fs::path report = work / "work.txt";
    const std::string call = std::to_string(options.callBytes);
    const std::string writeKB = std::to_string(options.writeKB);
    // The essence files read their settings from a registry of their own here.
    setenv("HALVEX_REGISTRY_DIR", (work / "registry").c_str(), 1);

    auto essence = [&](const char* name, const char* kind, const fs::path& target) {
        return Command{
            name, {self, "--one", kind, source, target.string(), call, writeKB}, report, true, target != "-"};
    };
    const std::vector<Command> commands = {
        essence("essence read", "read", "-"),
        essence("loop read", "loopread", "-"),
        {"cat > /dev/null", {"cat", source}, "/dev/null", false, false},
        essence("essence write", "write", essenceOut),
        essence("essence copy", "copy", essenceOut),
        essence("loop copy", "loopcopy", plainOut),
        {"cp", {"cp", source, plainOut.string()}, "/dev/null", false, true},
        {"cat > dst", {"cat", source}, plainOut, false, true},
    };
    enum { kRead, kLoopRead, kCatNull, kWrite, kCopy, kLoopCopy, kCp, kCatDst };

    std::printf("file %s, %.1f MiB; calls of %u KiB, disk write buffer %u KB; %d runs after one warm-up; %ld cores\n",
                source.c_str(), static_cast<double>(size) / 1048576.0, options.callBytes / 1024, options.writeKB,
                options.runs, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("load average before: %s\n", loadText().c_str());
    std::vector<std::vector<Result>> results(commands.size());
    // Each run starts one command later than the one before.
    for (int run = 0; run <= options.runs; ++run) {
        std::vector<Result> thisRun(commands.size());
        for (std::size_t k = 0; k < commands.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(run)) % commands.size();
            startClean({essenceOut, plainOut}, work, commands[i].writes ? size : 0);
            thisRun[i] = timeCommand(commands[i]);
        }
        if (run == 0) continue;
        for (std::size_t i = 0; i < commands.size(); ++i) results[i].push_back(thisRun[i]);
    }
    std::printf("load average after:  %s\n\n", loadText().c_str());

    auto medianOf = [&](std::size_t i, auto value) {
        std::vector<double> values;
        for (const Result& r : results[i]) values.push_back(value(r));
        return median(values);
    };
    std::printf("%-18s %10s %10s %16s %10s\n", "median of runs", "work wall s", "cpu s", "process wall s", "cpu s");
    for (std::size_t i = 0; i < commands.size(); ++i) {
        std::printf("%-18s %10.3f %10.3f %16.3f %10.3f\n", commands[i].name.c_str(),
                    medianOf(i, [](const Result& r) { return r.work.wall; }),
                    medianOf(i, [](const Result& r) { return r.work.cpu; }),
                    medianOf(i, [](const Result& r) { return r.process.wall; }),
                    medianOf(i, [](const Result& r) { return r.process.cpu; }));
    }

    // A ratio is taken within each run, where both sides met the same state of
    // the machine, and the median of the runs' ratios is printed: first of the
    // work, then of whole processes (their start included). The tools report
    // no work of their own: both of their figures are the whole process.
    auto ratio = [&](std::size_t a, std::size_t b, bool whole, bool wall) {
        std::vector<double> values;
        for (int run = 0; run < options.runs; ++run) {
            const Sample& x = whole ? results[a][run].process : results[a][run].work;
            const Sample& y = whole ? results[b][run].process : results[b][run].work;
            const double divisor = wall ? y.wall : y.cpu;
            values.push_back(divisor > 0 ? (wall ? x.wall : x.cpu) / divisor : 0);
        }
        return median(values);
    };
    std::printf("\n%-32s %8s %8s %16s %8s\n", "ratio (median of the runs')", "wall", "cpu", "process wall", "cpu");
    const struct {
        std::size_t a, b;
        const char* text;
    } ratios[] = {
        {kRead, kCatNull, "essence read / cat > /dev/null"},
        {kRead, kLoopRead, "essence read / loop read"},
        {kWrite, kCp, "essence write / cp"},
        {kWrite, kCatDst, "essence write / cat > dst"},
        {kCopy, kCp, "essence copy / cp"},
        {kCopy, kCatDst, "essence copy / cat > dst"},
        {kCopy, kLoopCopy, "essence copy / loop copy"},
        {kLoopCopy, kCp, "loop copy / cp"},
        {kLoopCopy, kCatDst, "loop copy / cat > dst"},
    };
    for (const auto& r : ratios) {
        std::printf("%-32s %8.3f %8.3f %16.3f %8.3f\n", r.text, ratio(r.a, r.b, false, true),
                    ratio(r.a, r.b, false, false), ratio(r.a, r.b, true, true), ratio(r.a, r.b, true, false));
    }

    // Check a copy made now, outside the runs.
    startClean({essenceOut, plainOut}, work, 0);
    timeCommand(commands[kCopy]);
    const bool same = sameContent(options.source, essenceOut);
    std::printf("\nthe essence copy is %s the file\n", same ? "byte for byte" : "NOT");
    fs::remove_all(work);
    return same ? 0 : 1;
}
