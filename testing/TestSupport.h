#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvex::test {

// The temporary folder of this test process (removed at exit).
const std::filesystem::path& processTempRoot();

// A fresh, empty folder for one test, under the process's temporary folder.
std::filesystem::path freshDir(const std::string& hint = "t");

// The folder holding the built programs and libraries.
std::filesystem::path buildBin();

struct RunResult {
    int exitCode = -1;  // -1 when the program could not run or was killed
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs a program with an argument vector (no shell); argv[0] is looked up in PATH.
RunResult run(const std::vector<std::string>& argv);

// True when a program of that name is on PATH.
bool haveTool(const std::string& name);

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace halvex::test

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
