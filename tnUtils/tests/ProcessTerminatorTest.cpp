#include <gtest/gtest.h>

#include <linux/sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

#include "CapturedLog.h"
#include "ChildProcess.h"
#include "NamedEvent.h"
#include "ProcessTerminator.h"
#include "TestSupport.h"

using namespace halvex::platform;
using namespace std::chrono_literals;
using tnUtils::ProcessWatchdog::ProcessTerminator;
using Clock = std::chrono::steady_clock;

namespace {

ChildProcess sleeper() { return ChildProcess::spawn(SpawnOptions({"sleep", "30"})); }

std::wstring terminateEventOf(pid_t pid) { return L"terminate_" + std::to_wstring(pid); }

// Starts "sleep 30" under the given pid, as the kernel does once a pid is
// handed out again; -1 (errno set) when the pid is taken or the right to
// choose pids is missing.
pid_t sleeperWithPid(pid_t pid) {
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uintptr_t>(&pid);
    args.set_tid_size = 1;
    const long rc = ::syscall(SYS_clone3, &args, sizeof args);
    if (rc == 0) {
        char sleep[] = "sleep";
        char seconds[] = "30";
        char* argv[] = {sleep, seconds, nullptr};
        // Only async-signal-safe calls between the clone and the exec.
        ::execv("/bin/sleep", argv);
        ::_exit(127);
    }
    return static_cast<pid_t>(rc);
}

}  // namespace

TEST(ProcessTerminator, AnotherProcessEndsAWatchedProcessThroughItsNamedEvent) {
    halvex::test::Child engine({(halvex::test::buildBin() / "tnutils-probe").string(), "watchdog", "1"});
    ASSERT_TRUE(engine.started());
    // The watchdog's thread logs to the console too, before or after "ready".
    ASSERT_TRUE(engine.waitForLine("ready"));
    auto terminate = NamedEvent::open(terminateEventOf(engine.pid()));
    ASSERT_TRUE(terminate) << "the watchdog made its event under the process's id";
    const auto start = Clock::now();
    terminate->set();
    EXPECT_EQ(engine.wait(), 128 + SIGKILL) << "killed, never a clean exit";
    EXPECT_GE(Clock::now() - start, 1s) << "after the grace time";
}

TEST(ProcessTerminator, TriggerAndWaitEndsTheProcessAfterTheGrace) {
    halvex::test::CapturedLog log;
    auto child = sleeper();
    ProcessTerminator terminator(child.pid(), 1);
    const auto start = Clock::now();
    EXPECT_TRUE(terminator.TriggerAndWait());
    EXPECT_GE(Clock::now() - start, 1s);
    const auto status = child.wait(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_FALSE(status->success());
    const std::string pid = std::to_string(child.pid());
    EXPECT_EQ(log.linesWith("Terminated process " + pid).size(), 1u) << log.text();
    EXPECT_EQ(log.linesWith("End of process " + pid + " terminator").size(), 1u) << log.text();
}

TEST(ProcessTerminator, DestroyingTheWatchdogWithinTheGraceSparesTheProcess) {
    halvex::test::CapturedLog log;
    auto child = sleeper();
    {
        ProcessTerminator terminator(child.pid(), 10);
        auto other = NamedEvent::open(terminateEventOf(child.pid()));
        ASSERT_TRUE(other);
        other->set();
    }
    // The watchdog's thread has ended: had it killed, the kill would be done.
    EXPECT_FALSE(child.wait(0ms)) << "the process still runs";
    EXPECT_EQ(log.linesWith("Abandoning process " + std::to_string(child.pid()) + " terminator").size(), 1u)
        << log.text();
    EXPECT_TRUE(log.linesWith("Terminated process").empty());
    child.kill();
}

// An engine's watchdog of one run, triggered more than once (each failed
// callback of a control server that went away), leaves the auto-reset event
// set; the next run's watchdog of the same process must not take that for a
// trigger of its own.
TEST(ProcessTerminator, ATriggerLeftByAnEarlierWatchdogIsNoTriggerOfANewOne) {
    halvex::test::CapturedLog log;
    auto child = sleeper();
    auto left = NamedEvent::create(terminateEventOf(child.pid()), ResetMode::Auto);
    left.set();
    {
        ProcessTerminator terminator(child.pid(), 0ms);
        for (int i = 0; i < 1000 && log.linesWith("Waiting to terminate process").empty(); ++i)
            std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(child.wait(500ms)) << "killed on a trigger it never had";
    }
    EXPECT_TRUE(log.linesWith("Terminated process").empty()) << log.text();
    child.kill();
}

TEST(ProcessTerminator, AWatchdogLeftUntriggeredNeverKills) {
    auto child = sleeper();
    { ProcessTerminator terminator(child.pid(), 0); }
    EXPECT_FALSE(child.wait(0ms));
    child.kill();
}

TEST(ProcessTerminator, NeverKillsAProcessThatWasHandedTheWatchedPidLater) {
    auto watched = sleeper();
    const pid_t pid = watched.pid();
    ProcessTerminator terminator(pid, 0);
    watched.kill();
    ASSERT_TRUE(watched.wait(10s));
    const pid_t newcomer = sleeperWithPid(pid);
    if (newcomer < 0) GTEST_SKIP() << "cannot choose the pid of a new process (errno " << errno << ")";
    auto newcomerHandle = ProcessHandle::open(newcomer);
    ASSERT_TRUE(newcomerHandle);

    EXPECT_TRUE(terminator.TriggerAndWait());
    EXPECT_TRUE(newcomerHandle->running()) << "the watched process had ended; its pid names another one now";

    newcomerHandle->kill();
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(newcomer), &info, WEXITED);
}
