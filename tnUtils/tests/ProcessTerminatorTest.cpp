#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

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

}  // namespace

TEST(ProcessTerminator, AnotherProcessEndsAWatchedProcessThroughItsNamedEvent) {
    halvex::test::Child engine({(halvex::test::buildBin() / "tnutils-probe").string(), "watchdog", "1"});
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.readLine(), "ready");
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

TEST(ProcessTerminator, AWatchdogLeftUntriggeredNeverKills) {
    auto child = sleeper();
    { ProcessTerminator terminator(child.pid(), 0); }
    EXPECT_FALSE(child.wait(0ms));
    child.kill();
}
