/*
 * Checks what is read about a process against real children, and the memory counters against the
 * test process itself. Liveness is asked in two ways: by bare pid, and by an identity that pairs
 * the pid with a start time. A child goes from running to ended but unreaped to reaped, and its
 * pid stays taken until wait() collects it, so the order of the calls matters.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "ChildProcess.h"
#include "ProcessInfo.h"
#include "TestSupport.h"

using namespace halvex::platform;
using namespace std::chrono_literals;

TEST(ProcessInfo, ReadsNameExecutableParentAndStart) {
    // A name with blanks and parentheses must not shift the fields after it.
    const auto dir = halvex::test::freshDir("info");
    // Seven characters, within the 15 that Linux keeps of a process name, so the name can be
    // compared whole.
    const auto program = dir / "a) b (c";
    std::filesystem::copy_file("/bin/sleep", program);
    auto child = ChildProcess::spawn(SpawnOptions({program.string(), "1000"}));

    const auto info = readProcessInfo(child.pid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "a) b (c");
    EXPECT_EQ(info->executable, program);
    EXPECT_EQ(info->parentPid, ::getpid());
    EXPECT_EQ(info->identity(), child.identity());
    // Equal times pass too, as both processes may start within one unit of the clock.
    EXPECT_GE(info->startTime, readProcessInfo(::getpid())->startTime);
    EXPECT_TRUE(isProcessAlive(child.pid()));
    EXPECT_TRUE(isProcessAlive(child.identity()));
    child.kill();
    child.wait();
}

TEST(ProcessInfo, AnEndedProcessIsNotAlive) {
    auto child = ChildProcess::spawn(SpawnOptions({"true"}));
    const auto identity = child.identity();
    // Ended but not yet reaped: the pid still exists as a zombie.
    auto handle = ProcessHandle::open(identity.pid);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->waitForExit(10s));
    ASSERT_TRUE(readProcessInfo(identity.pid));
    EXPECT_FALSE(isProcessAlive(identity.pid));
    EXPECT_FALSE(isProcessAlive(identity));
    EXPECT_FALSE(handle->running());
    child.wait();
    EXPECT_FALSE(isProcessAlive(identity));
    EXPECT_FALSE(readProcessInfo(-1));
}

TEST(ProcessInfo, IdentityTellsARecycledPidApart) {
    auto child = ChildProcess::spawn(SpawnOptions({"sleep", "1000"}));
    ProcessIdentity other = child.identity();
    // The same pid with a start time off by one stands for an earlier process whose pid was given
    // out again.
    other.startTime += 1;
    EXPECT_FALSE(isProcessAlive(other));
    EXPECT_FALSE(ProcessHandle::open(other)) << "the pid names another process than the one remembered";

    auto handle = ProcessHandle::open(child.identity());
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->pid(), child.pid());
    EXPECT_TRUE(handle->kill(SIGTERM));
    EXPECT_TRUE(handle->waitForExit(10s));
    // Waiting through the handle did not use up the exit status, so the child object still learns
    // which signal ended it.
    EXPECT_EQ(child.wait(), (ExitStatus{0, SIGTERM}));
    EXPECT_FALSE(handle->kill());
}

TEST(ProcessInfo, MemoryCountersOfThisProcess) {
    const auto counters = readMemoryCounters();
    ASSERT_TRUE(counters);
    EXPECT_GT(counters->pageFaults, 0u);
    EXPECT_GT(counters->residentBytes, 0u);
    EXPECT_GE(counters->peakResidentBytes, counters->residentBytes);
    EXPECT_GE(counters->peakVirtualBytes, counters->virtualBytes);
    EXPECT_GT(counters->virtualBytes, counters->residentBytes);
    EXPECT_FALSE(readMemoryCounters(-5));
}
