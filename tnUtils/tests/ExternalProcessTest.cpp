/*
 * Runs real child processes through ExternalProcess and checks what its caller sees: the quoted
 * command line, the result and exit code, the log lines, and the environment and folder the child
 * gets. Long-running children write their pid to a file, so that a test can find them after
 * Execute has returned, see that they are alive and kill them. Where a child's output matters,
 * this process's own standard output points to a file while the child runs, and the file is read
 * afterwards. The last test compares figures and names of the test process itself with what the
 * system says.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "CapturedLog.h"
#include "ExternalProcess.h"
#include "ProcessInfo.h"
#include "StringUtilities.h"
#include "TestSupport.h"

using namespace tnUtils::Process;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvex::test::CapturedLog;
using Clock = std::chrono::steady_clock;

namespace {

std::wstring wide(const std::string& text) { return tnUtils::Strings::ToWide(text); }

// A native path as the system writes paths.
std::wstring sys(const fs::path& native) { return tn::Path(wide(native.string()), tn::Path::eAuto).str(); }

// Standard output of this process goes to a file while the object lives, so
// a child that inherits it writes there.
class StdoutToFile {
public:
    // The duplicate keeps the old standard output open while descriptor 1 points to the file; the
    // destructor puts it back from there.
    explicit StdoutToFile(const fs::path& file) : m_saved(::dup(STDOUT_FILENO)) {
        // Text still in the stdio buffer belongs to the old output. Unflushed, it would end up in
        // the file and spoil the exact comparison of the child's output.
        std::fflush(stdout);
        // O_CLOEXEC holds for this descriptor only: dup2 clears the flag on its copy, so
        // descriptor 1 stays open across an exec and the child can write to the file.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutToFile() {
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
};

// A shell command run as "sh -c COMMAND", the shell named as the system names paths.
void shell(ExternalProcess& process, const std::string& command) {
    process.addArg(L"\\bin\\sh");
    process.addArg(L"-c");
    // The whole command is one argument, so its spaces, quotes and semicolons have to survive the
    // quoting in addArg to reach the shell unsplit.
    process.addArg(wide(command));
}

// A command that writes its pid to the file, then runs 30 s.
std::string longRunner(const fs::path& pidFile) { return "echo $$ > '" + pidFile.string() + "'; exec sleep 30"; }

// Polls for up to 10 s and gives 0 if no pid came. The shell creates the file before echo writes
// to it, so an empty file is not yet an answer; the newline at the end shows that the number is
// complete.
pid_t waitForPid(const fs::path& pidFile) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        const std::string text = halvex::test::readFile(pidFile);
        if (!text.empty() && text.back() == '\n') return std::stoi(text);
        std::this_thread::yield();
    }
    return 0;
}

// Ends a process left running by the code under test, once the test has seen it running.
void endLeftRunning(pid_t pid) {
    // A pid of 0 has to stop here, because kill(0, ...) signals the whole process group, this test
    // included. The pid from longRunner is that of the sleep itself, since exec replaces the shell
    // and keeps its pid.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(halvex::platform::isProcessAlive(pid)) << "the process was left running";
    ::kill(pid, SIGKILL);
}

// Counts the calls of a polled wait and cancels at the ask whose number was given. Asks count from
// 1, so a number of 0 lets the wait go on.
class CountingCallback : public ExternalProcessCallback {
public:
    explicit CountingCallback(int cancelOnAsk) : m_cancelOnAsk(cancelOnAsk) {}
    void StillRunning() override { ++stillRunning; }
    bool ShouldCancel() override { return ++asked == m_cancelOnAsk; }

    int asked = 0;
    int stillRunning = 0;

private:
    int m_cancelOnAsk;
};

}  // namespace

// White space, quotes and characters such as & | ' < > cause the argument to be wrapped in double
// quotes, and a quote inside is doubled. Backslashes alone do not, so a plain Windows path stays
// as it is.
TEST(ExternalProcessArguments, QuotingKeepsPlainTextAndWrapsTheRest) {
    const struct {
        std::wstring argument;
        std::wstring quoted;
    } cases[] = {
        {L"plain.txt", L"plain.txt"},
        {L"a b", L"\"a b\""},
        {L"say\"hi", L"\"say\"\"hi\""},
        {L"a&b", L"\"a&b\""},
        {L"a|b", L"\"a|b\""},
        {L"it's", L"\"it's\""},
        {L"<in>", L"\"<in>\""},
        {L"tab\there", L"\"tab\there\""},
        {L"C:\\media\\clip.mov", L"C:\\media\\clip.mov"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExternalProcess::quoteArg(c.argument), c.quoted);
}

TEST(ExternalProcessArguments, TheCommandLineSplitsBackIntoTheArgumentsGiven) {
    ExternalProcess process(L"args", 0, L"");
    const std::vector<std::wstring> arguments = {
        L"program", L"\\\\host\\share\\a b.mxf", L"say \"hi\"", L"\"", L"x&y;z", L"it's", L"tab\tin", L"-o"};
    for (const auto& argument : arguments) process.addArg(argument);
    // Quoting and splitting have to be each other's inverse: a lone quote, a tab and a share path
    // with a space all come back as the arguments they were.
    EXPECT_EQ(SplitCommandLine(process.commandLine()), arguments);

    ExternalProcess trimmed(L"args", 0, L"");
    trimmed.addArg(L"  first \t");
    trimmed.addArg(L" second");
    trimmed.addRawArg(L"-raw \"x y\"");
    trimmed.args() << L"last";
    // addArg trims white space at both ends and sets one space between arguments, while addRawArg
    // appends its text untouched and without a space. That is why -raw sticks to second and the
    // two split as one argument, second-raw.
    EXPECT_EQ(trimmed.commandLine(), L"first second-raw \"x y\" last");
    EXPECT_EQ(SplitCommandLine(trimmed.commandLine()),
              (std::vector<std::wstring>{L"first", L"second-raw", L"x y", L"last"}));
    // An unclosed quote runs to the end of the line. In the next check an empty pair of quotes
    // still counts as an argument, an empty one.
    EXPECT_EQ(SplitCommandLine(L"  a\t\"unclosed b"), (std::vector<std::wstring>{L"a", L"unclosed b"}));
    EXPECT_EQ(SplitCommandLine(L"a \"\" b"), (std::vector<std::wstring>{L"a", L"", L"b"}));
}

TEST(ExternalProcessRun, ExitCodesGiveTheirResults) {
    const struct {
        std::string command;
        tnResult result;
        int exitCode;
        std::string logged;
    } cases[] = {
        {"exit 0", 0, 0, "Process \"step\" completed successfully"},
        {"exit 3", kProcessFailed, 3, "Process \"step\" failed with error code 3"},
        {"kill -KILL $$", kProcessFailed, 137, "Process \"step\" failed with error code 137"},
    };
    // In the last case the shell kills itself with signal 9, and a death by signal is reported the
    // way shells do it: 128 + 9 = 137.
    for (const auto& c : cases) {
        // Each case has a log of its own, so that a count of one means one line from this run.
        CapturedLog log;
        ExternalProcess process(L"step", 10, L"test");
        shell(process, c.command);
        EXPECT_EQ(process.exitCode(), -1) << "nothing has run";
        EXPECT_EQ(process.Execute(), c.result) << c.command;
        EXPECT_EQ(process.exitCode(), c.exitCode) << c.command;
        EXPECT_EQ(log.linesWith(c.logged).size(), 1u) << c.command << "\n" << log.text();
        EXPECT_EQ(log.linesWith("Calling external process \"step\"").size(), 1u) << log.text();
        EXPECT_EQ(log.linesWith("External process step command line - \\bin\\sh -c").size(), 1u) << log.text();
    }
}

TEST(ExternalProcessRun, AProgramThatCannotStartFails) {
    const fs::path dir = halvex::test::freshDir("missing");
    CapturedLog log;
    ExternalProcess blocking(L"absent", 10, L"test");
    blocking.addArg(sys(dir / "no-such-program"));
    EXPECT_EQ(blocking.Execute(), kProcessFailed);
    EXPECT_EQ(blocking.exitCode(), -1) << "nothing ended";
    ExternalProcess detached(L"absent", L"test");
    detached.addArg(sys(dir / "no-such-program"));
    EXPECT_EQ(detached.Execute(), kProcessFailed);
    // One line comes from the blocking run and one from the detached run. The number 2 means a
    // missing file both in Windows error codes and in errno.
    EXPECT_EQ(log.linesWith("Failed to start process \"absent\". Error 2").size(), 2u) << log.text();

    ExternalProcess silent(L"quiet", 10, L"");
    EXPECT_EQ(silent.Execute(), kProcessFailed) << "an empty command line starts nothing";
    EXPECT_TRUE(log.linesWith("quiet").empty()) << "no log module: nothing logged";
}

TEST(ExternalProcessRun, ATimeOutReturnsAndLeavesTheProcessRunning) {
    const fs::path dir = halvex::test::freshDir("timeout");
    CapturedLog log;
    ExternalProcess process(L"slow", 1, L"");
    shell(process, longRunner(dir / "pid"));
    const auto start = Clock::now();
    EXPECT_EQ(process.Execute(), kProcessTimedOut);
    // Only the lower bound is checked, so a slow machine does not fail here.
    EXPECT_GE(Clock::now() - start, 1s);
    EXPECT_EQ(log.linesWith("Process \"slow\" timed out").size(), 1u) << "logged even without a module";
    // Still running: the wait returned at its time-out, not at the process's end.
    endLeftRunning(waitForPid(dir / "pid"));
}

TEST(ExternalProcessRun, APolledWaitCanBeCancelledAndTimesOut) {
    const fs::path dir = halvex::test::freshDir("polled");
    CountingCallback cancelling(3);
    // A time-out of 0 does not end the wait at once: polling goes on every 20 ms until the
    // callback cancels.
    ExternalProcess cancelled(L"polled", 0, L"test", &cancelling, 20);
    shell(cancelled, longRunner(dir / "pid"));
    EXPECT_EQ(cancelled.Execute(), kProcessCancelled);
    // A poll asks first and reports StillRunning only if it may go on. Asks 1 and 2 say no and ask
    // 3 cancels, which gives three asks and two reports.
    EXPECT_EQ(cancelling.asked, 3);
    EXPECT_EQ(cancelling.stillRunning, 2);
    endLeftRunning(waitForPid(dir / "pid"));

    // Polls at 300, 600, 900 and 1200 ms: the wait ends once more than the time-out was waited.
    CountingCallback patient(0);
    ExternalProcess timedOut(L"polled", 1, L"test", &patient, 300);
    shell(timedOut, longRunner(dir / "pid2"));
    EXPECT_EQ(timedOut.Execute(), kProcessTimedOut);
    EXPECT_EQ(patient.stillRunning, 4);
    endLeftRunning(waitForPid(dir / "pid2"));

    CountingCallback unused(0);
    // The child ends long before the first poll at 5000 ms. Its end wakes the wait, so the
    // callback is not asked at all.
    ExternalProcess quick(L"polled", 10, L"test", &unused, 5000);
    shell(quick, "exit 0");
    EXPECT_EQ(quick.Execute(), 0);
    EXPECT_EQ(unused.asked, 0);
}

TEST(ExternalProcessRun, ANonBlockingRunReturnsAtOnce) {
    const fs::path dir = halvex::test::freshDir("detached");
    ExternalProcess process(L"detached", L"test");
    shell(process, longRunner(dir / "pid"));
    EXPECT_EQ(process.Execute(), 0);
    // Still running: the run did not wait for the process's end.
    endLeftRunning(waitForPid(dir / "pid"));
}

TEST(ExternalProcessRun, TheChildSeesExactlyTheEnvironmentBuiltAndItsFolder) {
    const fs::path dir = halvex::test::freshDir("env");
    fs::create_directories(dir / "work folder");
    ExternalProcess env(L"env", 10, L"test");
    env.addArg(L"env");
    env.SetEnv(L"PATH", L"/usr/bin:/bin");
    env.SetEnv(L"HALVEX_B", L"first");
    env.SetEnv(L"HALVEX_A", L"a b=c \u00e9");
    env.SetEnv(L"HALVEX_B", L"replaced");
    {
        // The inner block matters: its end restores standard output before the checks, so that
        // messages of the test framework do not land in the file.
        StdoutToFile out(dir / "env.txt");
        EXPECT_EQ(env.Execute(), 0);
    }
    EXPECT_EQ(halvex::test::readFile(dir / "env.txt"),
              "HALVEX_A=a b=c \xc3\xa9\nHALVEX_B=replaced\nPATH=/usr/bin:/bin\n");

    ExternalProcess inherited(L"env", 10, L"test");
    inherited.addArg(L"env");
    {
        StdoutToFile out(dir / "inherited.txt");
        EXPECT_EQ(inherited.Execute(), 0);
    }
    // This relies on HALVEX_OBJECT_NAMESPACE being set in the environment the test was started
    // with; the test does not set it itself.
    EXPECT_NE(halvex::test::readFile(dir / "inherited.txt").find("HALVEX_OBJECT_NAMESPACE="), std::string::npos)
        << "without variables of its own the child inherits this process's";

    ExternalProcess pwd(L"pwd", 10, L"test");
    pwd.addArg(L"pwd");
    pwd.SetWorkingDirectory(sys(dir / "work folder"));
    {
        StdoutToFile out(dir / "pwd.txt");
        EXPECT_EQ(pwd.Execute(), 0);
    }
    EXPECT_EQ(halvex::test::readFile(dir / "pwd.txt"), (dir / "work folder").string() + "\n");
}

TEST(ProcessInformation, FiguresAndNamesOfThisProcess) {
    const AboutProcessMem memory = GetCurrentProcessMemoryInfo();
    // The figures differ from run to run, so only their relations are checked: a peak cannot lie
    // below the current value.
    EXPECT_GT(memory.workingSetSize, 0u);
    EXPECT_GE(memory.peakWorkingSetSize, memory.workingSetSize);
    EXPECT_GT(memory.pageFaultCount, 0u);
    EXPECT_GE(memory.peakPagefileUsage, memory.pagefileUsage);

    const auto user = halvex::test::run({"id", "-un"});
    // The id command ends its output with a newline, which is added to the name before comparing.
    EXPECT_EQ(tnUtils::Strings::ToNarrow(GetCurrentUserName()) + "\n", user.out);
    EXPECT_EQ(GetHalvexBinaryPath(),
              tn::Path::folder(wide(fs::read_symlink("/proc/self/exe").parent_path().string())).str());
    EXPECT_EQ(GetTolvernPath().str(), L"\\opt\\halvex\\Tolvern\\");
    EXPECT_EQ(GetHalvexServerPath().str(), L"\\opt\\halvex\\Tolvern\\Halvex Server\\");
}
