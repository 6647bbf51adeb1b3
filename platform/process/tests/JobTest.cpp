/*
 * Checks that processes started through a Job end with it: on close, on destruction and when the
 * owning process is killed, but not when the thread that made the job ends. The tests open a
 * ProcessHandle on members while they still run, then trigger the end and wait on the handle,
 * which also works for grandchildren that this process cannot reap.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <system_error>
#include <thread>

#include "Job.h"
#include "ProcessTestSupport.h"
#include "TestSupport.h"

using namespace halvex::platform;
using namespace std::chrono_literals;

namespace {

// A shell in the job that starts a background sleep and reports its pid.
std::pair<ChildProcess, pid_t> shellWithGrandchild(Job& job) {
    SpawnOptions options;
    // The final wait keeps the shell alive beside its background sleep, so both are members when
    // the job ends.
    options.argv = {"sh", "-c", "sleep 1000 & echo $!; wait"};
    options.stdoutMode = Stdio::pipe();
    auto shell = job.spawn(options);
    char line[32] = {};
    // Blocks until the shell has printed the pid, so the grandchild exists on return. One byte of
    // the zeroed buffer stays unread to end the text for atoi.
    EXPECT_GT(::read(shell.stdoutFd(), line, sizeof line - 1), 0);
    return {std::move(shell), static_cast<pid_t>(std::atoi(line))};
}

}  // namespace

TEST(Job, ClosingEndsChildrenAndGrandchildren) {
    Job job;
    auto [shell, grandchildPid] = shellWithGrandchild(job);
    auto grandchild = ProcessHandle::open(grandchildPid);
    ASSERT_TRUE(grandchild);
    EXPECT_TRUE(grandchild->running());

    job.close();
    EXPECT_TRUE(grandchild->waitForExit(10s));
    const auto status = shell.wait(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_TRUE(job.closed());
    EXPECT_THROW(job.spawn(SpawnOptions({"true"})), std::system_error);
}

TEST(Job, DestroyingTheJobEndsItsProcesses) {
    // Declared outside the block so that it outlives the job. Inside, child is destroyed before
    // job, so the sleep is still running when the job's destructor ends it.
    std::optional<ProcessHandle> member;
    {
        Job job;
        auto child = job.spawn(SpawnOptions({"sleep", "1000"}));
        member = ProcessHandle::open(child.identity());
        ASSERT_TRUE(member);
    }
    EXPECT_TRUE(member->waitForExit(10s));
}

TEST(Job, ProcessesOutliveTheThreadThatStartedThem) {
    std::optional<Job> job;
    std::optional<ChildProcess> child;
    std::thread([&] {
        job.emplace();
        child = job->spawn(SpawnOptions({"sleep", "1000"}));
    }).join();
    ASSERT_TRUE(child);
    // A parent-death signal tied to the ended thread would arrive within this time.
    EXPECT_FALSE(child->wait(300ms)) << "the job's processes died with the thread that started them";
    job->close();
    EXPECT_TRUE(child->wait(10s));
}

TEST(Job, EndsWhenItsOwnerProcessDies) {
    halvex::test::Child owner({(halvex::test::buildBin() / "platform_process_helper").string(), "job-owner"});
    ASSERT_TRUE(owner.started());
    std::istringstream pids(owner.readLine());
    pid_t childPid = 0;
    // Starting from 0 makes a missing or unreadable number fail the checks below rather than open
    // a handle on some other pid.
    pid_t grandchildPid = 0;
    pids >> childPid >> grandchildPid;
    ASSERT_GT(childPid, 0);
    ASSERT_GT(grandchildPid, 0);
    auto child = ProcessHandle::open(childPid);
    auto grandchild = ProcessHandle::open(grandchildPid);
    ASSERT_TRUE(child && grandchild);
    EXPECT_TRUE(child->running());

    // SIGKILL leaves the owner no chance to run destructors, so the job's guard alone has to end
    // the group.
    ASSERT_TRUE(owner.signal(SIGKILL));
    EXPECT_TRUE(child->waitForExit(10s));
    EXPECT_TRUE(grandchild->waitForExit(10s));
}
