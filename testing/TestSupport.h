#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace halvex::test {

// The temporary folder of this test process (removed at exit).
const std::filesystem::path& processTempRoot();

// A fresh, empty folder for one test, under the process's temporary folder.
std::filesystem::path freshDir(const std::string& hint = "t");

// The folder holding the built programs and libraries.
std::filesystem::path buildBin();

// Test programs run side by side (ctest -j), each starting services and peers
// on instances of its choosing: an instance is reserved for the rest of the
// process by a lock file (flock) in one folder of the machine, so two
// processes never choose one instance between checking its ports and a
// child's listening on them. Reserving one the process holds already
// succeeds; false when another process holds it.
bool reserveInstance(unsigned instance);

struct RunResult {
    int exitCode = -1;  // -1 when the program could not run or was killed
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs a program with an argument vector (no shell); argv[0] is looked up in PATH.
RunResult run(const std::vector<std::string>& argv);

// The hashes of ffmpeg's framemd5 output, one a line, its comments left out.
std::string framemd5Hashes(const std::string& framemd5);

// Runs ffmpeg (errors only, one thread, overwriting) with the arguments,
// writing file; a refusal fails the test. Answers file. A file made from
// generators alone (no argument names an existing file) is made once per
// machine and ffmpeg version, kept outside the clone, and copied to every
// test that asks for it again (see HALVEX_FIXTURE_CACHE in the README).
std::filesystem::path ffmpegMake(const std::vector<std::string>& arguments, const std::filesystem::path& file);

// Runs a GStreamer pipeline given as gst-launch-1.0's words, ending in a
// filesink on file; a pipeline that fails fails the test. Answers file.
std::filesystem::path gstMake(const std::vector<std::string>& pipeline, const std::filesystem::path& file);

// Runs the tests the filter names (a --gtest_filter value) in a copy of
// this program, made in a fresh folder beside copies of every shared library
// of its own folder but the one named: there, a module the program loads
// from its own folder is missing.
RunResult runWithoutLibrary(const std::string& library, const std::string& filter);

// Size and MD5 of each video packet ffmpeg copies out of a file
// (`ffmpeg -c copy -f framemd5`), in order; the caller judges a short list.
struct FfmpegPacket {
    std::uint32_t size = 0;
    std::string md5;
};
std::vector<FfmpegPacket> ffmpegVideoPackets(const std::filesystem::path& file);

// The test pattern at a size and rate for a length, as ffmpeg input arguments.
std::vector<std::string> ffmpegPattern(const std::string& size, const std::string& rate, const std::string& seconds);

// Polls the condition every 100 ms until it holds, up to the time-out;
// false when it never did.
template <typename Condition>
bool within(std::chrono::seconds timeout, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// True when a program of that name is on PATH.
bool haveTool(const std::string& name);

// The first of the programs that is not on PATH; empty when all are there.
std::string missingTool(std::initializer_list<std::string> names);

// True when HALVEX_REQUIRE_TOOLS=1 (CI): every outside tool a test judges with
// must be installed, so a missing one fails the test instead of skipping it.
bool toolsRequired();

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

// SQL that makes an empty file a catalogue as the services run on it: the
// schema the configurator creates (catalogue.sql beside the tests, the
// sqlite3 shell's ".schema" of such a file), its version row 3.31, and WAL
// mode as the sync service keeps it. For the sqlite3 shell's one argument.
std::string catalogueSql();

// Bytes as lower-case hexadecimal text, as digest tools print them.
std::string hexText(std::span<const std::uint8_t> bytes);

// What a GStreamer demuxer made of a file (testing/gst_demux.py, beside the
// test programs): the demuxer's pads in the order they appeared, with the
// buffers and bytes that came out of each, and the pipeline's first error.
// A file the system writes is judged by readers written apart from ours;
// the tests that call it name "gst-inspect-1.0" in HALVEX_NEED_TOOLS.
struct GstDemuxPad {
    std::string name;
    std::uint64_t buffers = 0;
    std::uint64_t bytes = 0;
    std::string caps;
};
struct GstDemuxResult {
    std::vector<GstDemuxPad> pads;
    std::string error;  // empty when none
    bool done = false;  // read to its end
    // The length the demuxer says the file states, in nanoseconds; -1 when it says none.
    std::int64_t durationNs = -1;
    std::string output;
    // The first pad whose caps begin with the media type ("video/", "audio/x-raw"...).
    const GstDemuxPad* pad(const std::string& capsPrefix) const;
    // Read to the end without an error.
    bool ok() const { return done && error.empty(); }
};
GstDemuxResult gstDemux(const std::filesystem::path& file, const std::string& demuxer);

}  // namespace halvex::test

// Skips the test when one of the outside tools is missing, or fails it where
// tools are required (HALVEX_REQUIRE_TOOLS=1). Use in a test body or SetUp.
#define HALVEX_NEED_TOOLS(...)                                                                 \
    for (const std::string halvexMissingTool_ = ::halvex::test::missingTool({__VA_ARGS__});    \
         !halvexMissingTool_.empty();)                                                         \
        if (::halvex::test::toolsRequired())                                                   \
            GTEST_FAIL() << halvexMissingTool_ << " missing, and HALVEX_REQUIRE_TOOLS is set"; \
        else                                                                                   \
            GTEST_SKIP() << halvexMissingTool_ << " missing"

namespace halvex::test {

// A program running beside the test, its standard output readable line by line.
// Killed (SIGKILL) and reaped when destroyed unless waited for.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
    // With withInput, the child's standard input is a pipe that writeLine fills.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, bool withInput);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return m_pid > 0; }
    int pid() const { return m_pid; }
    // The next line of standard output, without its line end; empty at the end
    // of the output or after the time-out.
    std::string readLine(int timeoutMs = 30000);
    // One line (a line end is added) to the child's standard input; false
    // when the child has no input pipe or it is closed.
    bool writeLine(const std::string& line);
    // Reads lines until one says exactly this, passing over others (a child's
    // log lines, written by its threads at any moment); false at the end of
    // the output or after the time-out.
    bool waitForLine(const std::string& text, int timeoutMs = 30000);
    // Sends a signal; returns false when the child is gone.
    bool signal(int sig);
    // Waits for the exit: the exit code, 128 + signal, or -1 after the time-out.
    int wait(int timeoutMs = 30000);

private:
    int m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    std::string m_buffer;
    bool m_reaped = false;
};

}  // namespace halvex::test

namespace halvex::test {

// While it lives, SIGUSR2 has a handler that does nothing but count, installed
// without SA_RESTART: a thread sent the signal sees its blocking call end with
// EINTR, as it does in programs that handle signals.
class InterruptingSignal {
public:
    InterruptingSignal();
    ~InterruptingSignal();
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

    // Waits until the thread (a gettid) sleeps in poll, then sends it the
    // signal and waits until the handler ran. False when either did not happen
    // within 10 s.
    bool interruptPoll(pid_t thread);

private:
    struct sigaction m_previous {};
};

}  // namespace halvex::test
