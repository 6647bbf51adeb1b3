/*
 * Gives tests their temporary folders, child processes and parsed output of media tools. Two ways
 * of starting a program exist: run() blocks until the program ends and returns all it printed,
 * while Child leaves it running beside the test, which talks to it line by line. The ffmpeg and
 * GStreamer helpers build an argument list, hand it to run() and turn its text into values.
 * Folders come from freshDir() under one root per process, which goes when the process exits
 * normally. The last part interrupts a thread blocked in poll and reserves instance numbers
 * between processes.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "FdWait.h"
#include "ScratchBuffer.h"

extern char** environ;

namespace halvex::test {
namespace fs = std::filesystem;

namespace {
struct TempRoot {
    fs::path path;
    TempRoot() {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp overwrites the X's in place, so the pattern is copied into a writable buffer
        // with a closing null.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/halvex-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path = buf.data();
    }
    ~TempRoot() {
        // The variable's presence alone keeps the files, even with an empty value. The error_code
        // form keeps a failed removal from throwing out of the destructor.
        if (!std::getenv("HALVEX_KEEP_TEST_FILES")) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }
};

// The program a test names, as spawned: "python3" is the system's interpreter
// where there is one. The tests' peers and walkers are written for it (the
// Debian packages they import are installed for it), and a "python3" first
// on PATH may be a version manager's shim that spends a second of processor
// time choosing an interpreter before every start.
const char* spawnedProgram(const std::string& name) {
    static const bool systemPython = ::access("/usr/bin/python3", X_OK) == 0;
    // The result may point into name, so it must not outlive that string. Only the file to execute
    // changes: the child still sees "python3" as its argv[0].
    return name == "python3" && systemPython ? "/usr/bin/python3" : name.c_str();
}
}  // namespace

// Made on the first call and removed with the other static objects at exit; a process killed by a
// signal leaves its folder behind.
const fs::path& processTempRoot() {
    static TempRoot root;
    return root.path;
}

// One counter serves all hints, so freshDir("ftp") and then freshDir("without") give ftp-1 and
// without-2 in a new process. Being atomic, it gives threads different folders too.
fs::path freshDir(const std::string& hint) {
    static std::atomic<int> counter{0};
    fs::path dir = processTempRoot() / (hint + "-" + std::to_string(++counter));
    fs::create_directories(dir);
    return dir;
}

// The setting wins when it is not empty; otherwise it is the folder of the running executable.
// readlink writes no closing null, so the path is cut to the length it returns.
fs::path buildBin() {
    if (const char* bin = std::getenv("HALVEX_BUILD_BIN"); bin && *bin) return bin;
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? fs::path(std::string(self, static_cast<std::size_t>(n))).parent_path() : fs::current_path();
}

// Keeps what follows the last comma of each line that is not a "#" header, dropping timestamps and
// sizes: "0, 0, 0, 1, 3072, abc" becomes " abc", with its leading space, and a newline.
std::string framemd5Hashes(const std::string& framemd5) {
    std::string hashes;
    std::size_t at = 0;
    while (at < framemd5.size()) {
        const std::size_t end = framemd5.find('\n', at);
        // Without a final newline, end is npos and the length becomes huge; substr cuts it to the
        // rest of the text.
        const std::string line = framemd5.substr(at, end - at);
        if (!line.empty() && line[0] != '#') hashes += line.substr(line.rfind(',') + 1) + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return hashes;
}

// Collects both output streams until they end, then the exit code. There is no time-out: a program
// that hangs, or leaves a descendant holding its output open, blocks the caller.
RunResult run(const std::vector<std::string>& argv) {
    RunResult result;
    if (argv.empty()) return result;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these ends out of children started by other threads, which would
    // otherwise delay the end of file. The copies dup2 makes as 1 and 2 lose the flag and stay
    // open in the child.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, spawnedProgram(argv[0]), &actions, nullptr, args.data(), environ);
    // The parent's write ends must be closed before the loop below: while one is open, the read
    // ends never report end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc == 0) {
        // Both pipes are watched together, because a child blocked on a full stderr pipe would
        // never finish the stdout being waited for.
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        int open = 2;
        char buf[65536];
        while (open > 0) {
            if (halvex::platform::pollOnce(fds, -1) < 0) break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
                } else {
                    // poll skips negative descriptors, so a finished pipe is left out while the
                    // other is still read.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        // A program ended by a signal gives -1 here, while Child::wait() gives 128 plus the signal
        // number.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return result;
}

// No shell is involved, so "!" is passed as a plain argument. A failure is recorded by EXPECT_EQ
// without stopping the test, and the path is returned even then.
fs::path gstMake(const std::vector<std::string>& pipeline, const fs::path& file) {
    std::vector<std::string> argv{"gst-launch-1.0", "-q"};
    argv.insert(argv.end(), pipeline.begin(), pipeline.end());
    argv.insert(argv.end(), {"!", "filesink", "location=" + file.string()});
    const auto made = run(argv);
    EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
    return file;
}

// Copies the running test executable and the ".so" files beside it, except the named one, to a
// fresh folder, and runs the filtered tests from there. The name must match the file name exactly,
// such as "libx.so".
RunResult runWithoutLibrary(const std::string& library, const std::string& filter) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path copy = freshDir("without");
    for (const auto& entry : fs::directory_iterator(self.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".so") && name != library) fs::copy_file(entry.path(), copy / name);
    }
    fs::copy_file(self, copy / self.filename());
    return run({(copy / self.filename()).string(), "--gtest_filter=" + filter});
}

bool haveTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Returns the first missing name in the order given; an empty string means that all were found.
std::string missingTool(std::initializer_list<std::string> names) {
    for (const auto& name : names) {
        if (!haveTool(name)) return name;
    }
    return {};
}

bool toolsRequired() {
    const char* required = std::getenv("HALVEX_REQUIRE_TOOLS");
    return required && std::string(required) == "1";
}

std::string hexText(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// The first match in the order the script printed wins. The pointer leads into pads, so it lasts
// only while the result lives and pads is unchanged.
const GstDemuxPad* GstDemuxResult::pad(const std::string& capsPrefix) const {
    for (const GstDemuxPad& entry : pads) {
        if (entry.caps.rfind(capsPrefix, 0) == 0) return &entry;
    }
    return nullptr;
}

// Reads the script's output line by line, the first word choosing the meaning: "pad video_0 30
// 4096 video/x-h264, width=320" gives a pad with 30 buffers, 4096 bytes and the rest as caps.
// Lines with other first words stay only in output.
GstDemuxResult gstDemux(const std::filesystem::path& file, const std::string& demuxer) {
    const RunResult ran = run({"python3", (buildBin() / "gst_demux.py").string(), file.string(), demuxer});
    GstDemuxResult result;
    result.output = ran.out + ran.err;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "pad") {
            GstDemuxPad entry;
            fields >> entry.name >> entry.buffers >> entry.bytes;
            // Caps may contain spaces, so the whole rest of the line is taken once the space
            // before it is skipped.
            std::getline(fields >> std::ws, entry.caps);
            result.pads.push_back(entry);
        } else if (kind == "error") {
            std::getline(fields >> std::ws, result.error);
        } else if (kind == "done") {
            result.done = true;
        } else if (kind == "duration") {
            fields >> result.durationNs;
        }
    }
    // A script that could not run at all (no GStreamer bindings) is an error too.
    if (ran.exitCode != 0 && result.error.empty()) result.error = "gst_demux.py failed: " + ran.err;
    return result;
}

// The buffer only grows. A larger request on the same thread may move it and leave earlier
// pointers dangling, and two calls give the same memory, so one thread cannot hold two buffers.
char* scratchBuffer(std::size_t bytes) {
    thread_local std::vector<char> buffer;
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer.data();
}

std::string catalogueSql() {
    return readFile(buildBin() / "catalogue.sql") + "PRAGMA journal_mode=WAL;\nINSERT INTO tVersion VALUES (3, 31);\n";
}

// A file that cannot be opened reads as empty, with no error; blockedInPoll() relies on this when
// a thread has gone.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace halvex::test

#include <chrono>
#include <csignal>
#include <thread>

namespace halvex::test {

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
    : Child(argv, extraEnv, false) {}

// Only stdout, and stdin on request, are piped; stderr goes where the test's own goes. If a pipe
// cannot be made, nothing is started and m_pid is not set.
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, bool withInput) {
    int outPipe[2];
    int inPipe[2] = {-1, -1};
    if (argv.empty() || ::pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (withInput && ::pipe2(inPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    if (withInput) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    // A setting given for the child replaces the one it would inherit.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(),
                                          [&](const std::string& x) { return nameOf(x) == nameOf(entry); });
        if (!replaced) envStore.push_back(entry);
    }
    for (const auto& e : extraEnv) envStore.push_back(e);
    std::vector<char*> env;
    // The pointers are taken only after envStore is complete, since a later push_back could move
    // the strings they point to.
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    // If the start fails, m_pid stays unset, but m_out is still stored: with no writer left,
    // readLine() meets the end at once.
    if (::posix_spawnp(&pid, spawnedProgram(argv[0]), &actions, nullptr, args.data(), env.data()) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    m_out = outPipe[0];
    // With the parent's copy of the read end closed, a write after the child is gone fails with
    // EPIPE instead of filling a pipe nobody reads.
    if (withInput) {
        ::close(inPipe[0]);
        m_in = inPipe[1];
    }
}

// Sends the line and a newline, continuing after partial writes. It has no time-out, so it blocks
// while the pipe is full and the child does not read.
bool Child::writeLine(const std::string& line) {
    if (m_in < 0) return false;
    // A child gone makes the write fail with EPIPE; the signal it raises is
    // held back and taken here, so that it does not end the test.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const std::string text = line + "\n";
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < text.size()) {
        const ssize_t n = ::write(m_in, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (errno == EPIPE) {
                // The zero time-out takes a pending signal without waiting. This must come before
                // the old mask returns, or SIGPIPE would be delivered then.
                const timespec none{};
                ::sigtimedwait(&pipeSignal, nullptr, &none);
            }
            ok = false;
        } else {
            written += static_cast<std::size_t>(n);
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

Child::~Child() {
    // Once the child is reaped its number may belong to another process, so it is neither killed
    // nor waited for again.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_out >= 0) ::close(m_out);
    if (m_in >= 0) ::close(m_in);
}

// Returns the next line without its "\n" or "\r\n". After "PORT 2121\r\nab" it returns "PORT 2121"
// and keeps "ab" in m_buffer for the next call. An empty result can mean a blank line, a time-out
// or the end of the output.
std::string Child::readLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (m_out < 0 || left.count() <= 0) return {};
        if (!halvex::platform::waitForFd(m_out, POLLIN, left)) continue;
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0) {
            // At the end of the output, an unfinished last line is still handed over. Setting
            // m_out to -1 makes later calls return at once and tells waitForLine() that no more
            // will come.
            std::string rest;
            rest.swap(m_buffer);
            ::close(m_out);
            m_out = -1;
            return rest;
        }
        m_buffer.append(buf, static_cast<std::size_t>(n));
    }
}

// The whole line must equal text; the lines before it are read and dropped. One deadline covers
// all the reads.
bool Child::waitForLine(const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const std::string line = readLine(static_cast<int>(left.count()));
        if (line == text) return true;
        if (line.empty() && m_out < 0) return false;
    }
}

bool Child::signal(int sig) { return m_pid > 0 && !m_reaped && ::kill(m_pid, sig) == 0; }

// Polls for the exit, giving 128 plus the signal number for a killed child: 137 for SIGKILL. It
// returns -1 on a time-out, which leaves the child running, and also when the child was already
// reaped. It does not read the output, so a child blocked on a full pipe does not finish here.
int Child::wait(int timeoutMs) {
    if (m_pid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace halvex::test

namespace halvex::test {
namespace {

std::atomic<int> g_interruptions{0};
void countInterruption(int) { ++g_interruptions; }

// True once the thread sleeps in a wait for its descriptors.
bool blockedInPoll(pid_t thread) {
    // The kernel starts this file with the number of the system call the thread is blocked in, or
    // with "running". atol would turn that word into 0, a valid call number, hence the separate
    // test.
    const auto text = readFile("/proc/self/task/" + std::to_string(thread) + "/syscall");
    const long number = std::atol(text.c_str());
    return !text.empty() && text.rfind("running", 0) != 0 && (number == SYS_poll || number == SYS_ppoll);
}

}  // namespace

// A handler of the test's own: the platform's handlers restart calls, and a
// test needs one that interrupts them.
InterruptingSignal::InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR2, &action, &m_previous);
}

InterruptingSignal::~InterruptingSignal() { ::sigaction(SIGUSR2, &m_previous, nullptr); }

// Waits until the thread sleeps in poll, signals it and returns true once the handler has run.
// Both waits share one limit of ten seconds.
bool InterruptingSignal::interruptPoll(pid_t thread) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!blockedInPoll(thread)) {
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::yield();
    }
    // Read before the signal is sent; afterwards the handler might already have counted, and the
    // loop below would wait in vain.
    const int before = g_interruptions;
    // tgkill aims at this one thread; a signal sent to the process could be handled by another and
    // leave the poll undisturbed.
    if (::syscall(SYS_tgkill, ::getpid(), thread, SIGUSR2) != 0) return false;
    while (g_interruptions == before) {
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// With "-c copy" the packets are hashed as stored, without decoding. The line "0, 0, 0, 1, 3072,
// abc" gives size 3072 and hash "abc". The exit code is not looked at, so a file ffmpeg cannot
// read gives an empty list.
std::vector<FfmpegPacket> ffmpegVideoPackets(const fs::path& file) {
    const auto out =
        run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"});
    std::vector<FfmpegPacket> packets;
    std::istringstream lines(out.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Side data ("S=1, size, md5") may follow the packet's own six fields.
        std::vector<std::string> fields;
        std::istringstream parts(line);
        // Cuts the blanks after each comma. For a field of blanks alone find_first_not_of gives
        // npos, which min turns into the field's size, so the result is empty.
        for (std::string field; std::getline(parts, field, ',');)
            fields.push_back(field.substr(std::min(field.size(), field.find_first_not_of(' '))));
        if (fields.size() >= 6) packets.push_back({static_cast<std::uint32_t>(std::stoul(fields[4])), fields[5]});
    }
    return packets;
}

// Only the input half of a command: "320x240", "25" and "2" give
// "testsrc=size=320x240:rate=25:duration=2", and the caller adds the encoding.
std::vector<std::string> ffmpegPattern(const std::string& size, const std::string& rate, const std::string& seconds) {
    return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate + ":duration=" + seconds};
}

// Claims a number among the test processes sharing this temporary folder, by a file lock held
// until the process ends. Returns false at once when another process has it.
bool reserveInstance(unsigned instance) {
    static std::mutex lock;
    static std::map<unsigned, int> held;
    std::lock_guard hold(lock);
    // Needed because flock treats a second open of the same file as a rival, even within one
    // process: asking again would fail against its own lock.
    if (held.count(instance)) return true;
    const char* base = std::getenv("TMPDIR");
    const fs::path folder = fs::path(base && *base ? base : "/tmp") / "halvex-test-instances";
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path file = folder / std::to_string(instance);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The descriptor is kept open on purpose, as closing it would drop the lock. The file stays
    // behind afterwards; only the lock on it counts.
    held[instance] = fd;
    return true;
}

}  // namespace halvex::test
