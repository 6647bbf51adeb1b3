/*
 * Starts small standard programs through ChildProcess and checks what reached them and how their
 * end is reported. Most tests fill a SpawnOptions, let outputOf collect what the program prints,
 * and compare it with the exact expected text. The others hold the child or a ProcessHandle to
 * follow waiting, killing and reaping. The programs report on themselves, through /proc/self for
 * instance, so the checks see the child's side rather than the options passed in.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <sstream>
#include <system_error>

#include "ChildProcess.h"
#include "ProcessTestSupport.h"
#include "TestSupport.h"

using namespace halvex::platform;
using halvex::platform::test::eventually;
using halvex::platform::test::outputOf;
using halvex::platform::test::readAll;
using namespace std::chrono_literals;

namespace {

// A separator at the end adds no empty part: "0\n1\n" gives {"0", "1"}. The comparisons with whole
// lists of lines below rely on this.
std::vector<std::string> splitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// Returns the value with the blanks before it removed: "SigBlk:\t0000" gives "0000". A missing
// field gives an empty string, which makes std::stoull in the signal test throw, so it cannot pass
// for a zero mask.
std::string statusField(const std::string& status, const std::string& key) {
    for (const auto& line : splitOn(status, '\n')) {
        if (line.rfind(key + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
    }
    return {};
}

}  // namespace

TEST(ChildProcess, ArgumentsReachTheProgramUnchanged) {
    const std::vector<std::string> args = {"two words",   "\"quoted\"", "it's",          "$(touch /tmp/x)", "`id`",
                                           "a;b|c&d",     "*",          "<in >out",      "back\\slash",     "",
                                           "line\nbreak", "%s",         "--flag=\"x y\""};
    SpawnOptions options;
    // printf repeats its format for each remaining argument and ends each with a zero byte. No
    // argument can contain that byte, so line breaks and empty arguments can be told apart in the
    // output: an empty one shows as two zero bytes in a row.
    options.argv = {"printf", "%s\\0"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    const std::string out = outputOf(options);
    std::vector<std::string> received;
    for (std::size_t start = 0; start < out.size();) {
        const auto end = out.find('\0', start);
        received.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(received, args);
}

TEST(ChildProcess, EnvironmentIsExactlyTheOneBuilt) {
    SpawnOptions options;
    options.argv = {"env"};
    // PATH=/nowhere also shows that the program is looked up without the child's own PATH, as env
    // must still be found.
    options.environment = std::vector<std::string>{"A=1", "SPACED=two words", "EMPTY=", "PATH=/nowhere"};
    auto lines = splitOn(outputOf(options), '\n');
    // Sorted because the test is about which entries arrive, not their order.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"A=1", "EMPTY=", "PATH=/nowhere", "SPACED=two words"}));

    ::setenv("HALVEX_INHERITED_PROBE", "yes", 1);
    // No environment set, unlike an empty one, means that the child inherits this process's
    // variables.
    options.environment.reset();
    const auto inherited = splitOn(outputOf(options), '\n');
    EXPECT_NE(std::find(inherited.begin(), inherited.end(), "HALVEX_INHERITED_PROBE=yes"), inherited.end());
    ::unsetenv("HALVEX_INHERITED_PROBE");
}

TEST(ChildProcess, ReportsHowTheProcessEnded) {
    struct Case {
        std::string script;
        ExitStatus expected;
        bool success;
    };
    // Expected values are the exit code, then the signal. The last two shells signal themselves
    // through $$, so they end by a signal and the code stays 0.
    const Case cases[] = {
        {"exit 0", {0, 0}, true},
        {"exit 3", {3, 0}, false},
        {"exit 255", {255, 0}, false},
        {"kill -KILL $$", {0, SIGKILL}, false},
        {"kill -TERM $$", {0, SIGTERM}, false},
    };
    for (const auto& c : cases) {
        auto child = ChildProcess::spawn(SpawnOptions({"sh", "-c", c.script}));
        const auto status = child.wait(10s);
        ASSERT_TRUE(status) << c.script;
        EXPECT_EQ(*status, c.expected) << c.script;
        EXPECT_EQ(status->success(), c.success) << c.script;
        EXPECT_EQ(child.exitStatus(), status) << "the status stays known";
    }
}

TEST(ChildProcess, KilledProcessIsNotACleanExit) {
    auto child = ChildProcess::spawn(SpawnOptions({"sleep", "1000"}));
    // A wait that runs out of time returns nothing and leaves the child running, so it can be
    // killed and waited for again.
    EXPECT_FALSE(child.wait(20ms)) << "still running";
    EXPECT_FALSE(child.exitStatus());
    EXPECT_TRUE(child.kill());
    const auto status = child.wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->killed());
    EXPECT_FALSE(status->success());
    // The wait above has collected the status, so the pid may already belong to another process
    // and must not be signalled.
    EXPECT_FALSE(child.kill()) << "nothing left to signal";
}

TEST(ChildProcess, WorkingFolderAndRedirection) {
    const auto dir = halvex::test::freshDir("spawn");
    halvex::test::writeFile(dir / "in.txt", "payload\n");

    SpawnOptions pwd;
    pwd.argv = {"pwd", "-P"};
    pwd.workingDirectory = dir;
    // pwd -P prints the path with links resolved, hence the comparison with the canonical form of
    // the folder.
    EXPECT_EQ(outputOf(pwd), std::filesystem::canonical(dir).string() + "\n");

    SpawnOptions copy;
    copy.argv = {"cat"};
    copy.stdinMode = Stdio::file(dir / "in.txt");
    copy.stdoutMode = Stdio::file(dir / "out.txt");
    ASSERT_EQ(ChildProcess::spawn(copy).wait(10s), (ExitStatus{0, 0}));
    // The flag asks for appending. The first run leaves one "payload" line and this one adds the
    // second; had the file been truncated, only one would remain.
    copy.stdoutMode = Stdio::file(dir / "out.txt", true);
    ASSERT_EQ(ChildProcess::spawn(copy).wait(10s), (ExitStatus{0, 0}));
    EXPECT_EQ(halvex::test::readFile(dir / "out.txt"), "payload\npayload\n");

    SpawnOptions both;
    both.argv = {"sh", "-c", "echo out; echo err >&2"};
    both.stderrMode = Stdio::sameAsStdout();
    EXPECT_EQ(outputOf(both), "out\nerr\n");

    SpawnOptions quiet;
    // With null input, read meets the end of the file at once and leaves the variable empty, so
    // the shell prints "[]" instead of waiting.
    quiet.argv = {"sh", "-c", "read line; echo \"[$line]\"; echo err >&2"};
    quiet.stdinMode = Stdio::null();
    quiet.stderrMode = Stdio::pipe();
    quiet.stdoutMode = Stdio::pipe();
    auto child = ChildProcess::spawn(quiet);
    // Reading one pipe to its end before the other works because the few bytes on stderr fit in
    // its pipe; a child that filled that pipe would block and never close stdout.
    EXPECT_EQ(readAll(child.stdoutFd()), "[]\n");
    EXPECT_EQ(readAll(child.stderrFd()), "err\n");
    EXPECT_TRUE(child.wait(10s));
}

// Each case must make spawn itself throw with the given errno value. A failure that showed up only
// as an exit status of the child would count as a start and be reported by ADD_FAILURE.
TEST(ChildProcess, StartFailuresAreReportedNotRun) {
    const auto dir = halvex::test::freshDir("fail");
    halvex::test::writeFile(dir / "notexec", "#!/bin/sh\nexit 0\n");
    // Builds the options for one row of the table: the arguments, then one change that makes the
    // start fail. asIs is for rows where the arguments alone are at fault.
    auto with = [](std::vector<std::string> argv, auto change) {
        SpawnOptions options(std::move(argv));
        change(options);
        return options;
    };
    auto asIs = [](SpawnOptions&) {};
    struct Case {
        SpawnOptions options;
        int error;
    };
    const Case cases[] = {
        {with({"halvex-no-such-program"}, asIs), ENOENT},
        {with({(dir / "notexec").string()}, asIs), EACCES},
        {with({}, asIs), EINVAL},
        {with({"true"}, [](SpawnOptions& o) { o.environment = std::vector<std::string>{"NOEQUALS"}; }), EINVAL},
        {with({"true"}, [&](SpawnOptions& o) { o.workingDirectory = dir / "missing"; }), ENOENT},
        {with({"true"}, [&](SpawnOptions& o) { o.stdinMode = Stdio::file(dir / "missing.txt"); }), ENOENT},
        {with({"true"}, [](SpawnOptions& o) { o.stdoutMode = Stdio::sameAsStdout(); }), EINVAL},
    };
    for (const auto& c : cases) {
        try {
            ChildProcess::spawn(c.options);
            ADD_FAILURE() << "started " << (c.options.argv.empty() ? "" : c.options.argv[0]);
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error) << e.what();
        }
    }
}

TEST(ChildProcess, StartsWithDefaultSignalsAndNoInheritedDescriptors) {
    // This thread blocks SIGTERM and the process ignores SIGPIPE, as a server may.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    // A blocked signal mask and ignored signals both survive fork and exec, so without a reset in
    // the child they would show up in its status.
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec

    // Both programs must run before the lines below restore this thread's mask, the SIGPIPE
    // setting and the descriptor; later there would be nothing left to inherit.
    const std::string status = outputOf(SpawnOptions({"cat", "/proc/self/status"}));
    const auto fds = splitOn(outputOf(SpawnOptions({"ls", "/proc/self/fd"})), '\n');

    ::close(leaked);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::signal(SIGPIPE, previous);

    // The C library keeps its two private signals (32, 33) to itself; the
    // standard ones must all be unblocked and at their defaults.
    const auto standard = [&](const std::string& key) {
        // Signal n is bit n - 1 of the hexadecimal mask, so 0x7FFFFFFF keeps signals 1 to 31. A
        // SIGTERM (15) still blocked would show as 0x4000, an ignored SIGPIPE (13) as 0x1000.
        return std::stoull(statusField(status, key), nullptr, 16) & 0x7FFFFFFFull;
    };
    EXPECT_EQ(standard("SigBlk"), 0u);
    EXPECT_EQ(standard("SigIgn"), 0u);
    // ls itself holds the folder it lists as descriptor 3.
    EXPECT_EQ(std::set<std::string>(fds.begin(), fds.end()), (std::set<std::string>{"0", "1", "2", "3"}));
}

TEST(ChildProcess, DroppedChildRunsOnAndIsReaped) {
    SpawnOptions options;
    options.argv = {"cat"};
    options.stdinMode = Stdio::pipe();
    options.stdoutMode = Stdio::null();
    std::optional<ChildProcess> child = ChildProcess::spawn(options);
    const auto identity = child->identity();
    // Taking the pipe end out of the child object keeps it open when that object is dropped. cat
    // then goes on waiting for input until input.reset() closes the pipe and gives it the end of
    // the file.
    UniqueFd input = child->takeStdin();
    // Opened while the child is surely there, so that its end can be followed without the
    // ChildProcess.
    auto handle = ProcessHandle::open(identity);
    ASSERT_TRUE(handle);

    child.reset();
    EXPECT_TRUE(handle->running()) << "dropping the object does not end the process";
    input.reset();
    EXPECT_TRUE(handle->waitForExit(10s));
    // Reaping happens on another thread some time after the exit, so this has to retry. A
    // different identity under the same pid also proves it: the kernel can reuse the number only
    // after the old process was reaped.
    EXPECT_TRUE(eventually([&] {
        const auto info = readProcessInfo(identity.pid);
        return !info || info->identity() != identity;
    })) << "the ended process is not left a zombie";
}

TEST(ChildProcess, ANewSessionLeavesThisProcesssGroup) {
    // Fields 5 and 6 of /proc/self/stat are the process group and the session.
    const auto groupAndSession = [](bool newSession) {
        // cut reads its own stat line, so the fields describe the child. Splitting at single
        // blanks works here because the name "cut" holds none.
        SpawnOptions options({"cut", "-d", " ", "-f", "5,6", "/proc/self/stat"});
        options.newSession = newSession;
        return outputOf(options);
    };
    const std::string own = std::to_string(::getpgrp()) + " " + std::to_string(::getsid(0)) + "\n";
    EXPECT_EQ(groupAndSession(false), own);
    // The line break stays on the second part: "812 812\n" splits into "812" and "812\n", which is
    // why the comparisons below add one to led[0] or keep it in own.
    const auto led = splitOn(groupAndSession(true), ' ');
    ASSERT_EQ(led.size(), 2u);
    EXPECT_NE(led[0] + " " + led[1], own);
    EXPECT_EQ(led[0] + "\n", led[1]) << "the process leads its own group and session";
}
