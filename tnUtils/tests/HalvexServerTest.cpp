/*
 * Drives the service control functions against real processes: tests register the program
 * tnutils-probe under a service name in a table of their own, start and stop it, and follow it
 * through its reported status and its pid file. A start or stop can return before the service has
 * got there, so the new status is polled with eventually. The remaining tests cover what must be
 * refused: services outside the table, disabled ones, ones whose program is missing, and pid files
 * that name no service.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ExternalProcess.h"
#include "FileTestSupport.h"
#include "HalvexServer.h"
#include "Job.h"
#include "ProcessKeeper.h"
#include "ProcessTestSupport.h"
#include "ServicePidFile.h"
#include "ServiceTable.h"
#include "TestSupport.h"

using namespace tnUtils::HalvexServer;
using namespace halvex::platform;
using halvex::platform::test::eventually;
namespace fs = std::filesystem;

namespace {

std::wstring probe() { return (halvex::test::buildBin() / "tnutils-probe").wstring(); }

// The test program registered as the service: it holds its pid file until SIGTERM.
ServiceEntry probeService(const std::wstring& name, ServiceStartType start = ServiceStartType::Manual) {
    ServiceEntry entry;
    entry.name = name;
    entry.displayName = name;
    entry.program = probe();
    // The probe is told the name it is registered under, the same name servicePidFile is asked for
    // in the tests.
    entry.arguments = {L"service", name};
    entry.startType = start;
    return entry;
}

// True once the service named in the pid file holds its lock on it, that is,
// once it is set up and waits for its stop signal.
bool serviceHoldsItsPidFile(const std::wstring& name) {
    const std::string pid = halvex::test::readFile(servicePidFile(name));
    // Without its newline the file may be only partly written, and a cut-off pid could match
    // another process.
    if (pid.empty() || pid.back() != '\n') return false;
    // /proc/locks separates its columns by spaces. The spaces around the pid keep 123 from
    // matching 1234.
    const std::string holder = " " + pid.substr(0, pid.size() - 1) + " ";
    const std::string locks = halvex::test::readFile("/proc/locks");
    return locks.find("FLOCK") != std::string::npos && locks.find(holder) != std::string::npos;
}

// Counts the threads of this process with the given name, one folder in /proc/self/task for each
// thread. The comm file ends in a newline and holds at most 15 characters of the name, so a longer
// name would match nothing.
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (halvex::test::readFile(task.path() / "comm") == name + "\n") ++count;
    }
    return count;
}

// A service table and a run-time folder of its own for each test; the
// services started inherit both.
class ServiceControl : public tnUtils::test::FileTest {
protected:
    void SetUp() override {
        // The base class has to go first: it makes dir, from which the run folder is named.
        FileTest::SetUp();
        ::setenv("HALVEX_RUN_DIR", (dir / "run").c_str(), 1);
    }
};

}  // namespace

TEST_F(ServiceControl, AServiceIsStartedQueriedAndStoppedThroughTheTable) {
    ASSERT_EQ(registerService(probeService(L"HalvexSync")), ServiceTableResult::Done);
    // Registered but not started means stopped, which is a different answer from the unavailable
    // of a service outside the table.
    EXPECT_EQ(TestSyncStatus(), STATUS_STOPPED);

    ASSERT_TRUE(StartSyncService());
    EXPECT_TRUE(eventually([] { return TestSyncStatus() == STATUS_RUNNING; }));
    EXPECT_FALSE(StartSyncService()) << "it runs already";
    EXPECT_EQ(GetSyncServiceUserName(), tnUtils::Process::GetCurrentUserName());

    // The running status alone is not enough before this stop. The check below expects the pid
    // file to be removed, so the probe has to be set up to handle its stop signal when that
    // arrives.
    ASSERT_TRUE(eventually([] { return serviceHoldsItsPidFile(L"HalvexSync"); }));
    EXPECT_TRUE(StopSyncService());
    EXPECT_TRUE(eventually([] { return TestSyncStatus() == STATUS_STOPPED; }));
    EXPECT_FALSE(fs::exists(servicePidFile(L"HalvexSync"))) << "the service ended cleanly";
    EXPECT_TRUE(StopSyncService()) << "stopping a stopped service is no failure";

    // A clean end leaves nothing behind that would block a second start. This round does not look
    // at the pid file, so it does not wait for the lock.
    ASSERT_TRUE(StartSyncService()) << "it starts again";
    EXPECT_TRUE(eventually([] { return TestSyncStatus() == STATUS_RUNNING; }));
    EXPECT_TRUE(StopSyncService());
    EXPECT_TRUE(eventually([] { return TestSyncStatus() == STATUS_STOPPED; }));
}

// The library hands a started service to the process keeper, and a job of
// this program starts its guard from the keeper: the two share one keeper.
TEST_F(ServiceControl, TheLibraryAndTheProgramShareOneProcessKeeper) {
    ASSERT_EQ(registerService(probeService(L"HalvexSync")), ServiceTableResult::Done);
    ASSERT_TRUE(StartSyncService());
    Job job;
    // A second keeper would show as another thread of the same name. The count comes after both
    // the service start and the Job, so that each has had its chance to create one.
    EXPECT_EQ(threadsNamed(detail::ProcessKeeper::kThreadName), 1);
    ASSERT_TRUE(eventually([] { return serviceHoldsItsPidFile(L"HalvexSync"); }));
    EXPECT_TRUE(StopSyncService());
    EXPECT_TRUE(eventually([] { return TestSyncStatus() == STATUS_STOPPED; }));
}

TEST_F(ServiceControl, ServicesOutsideTheTableAreUnavailable) {
    EXPECT_EQ(TestIndexStatus(L"TolvernKXRIndex"), STATUS_UNAVAILABLE);
    EXPECT_EQ(TestEngineStatus(), STATUS_UNAVAILABLE);
    EXPECT_FALSE(StartIndexService(L"TolvernKXRIndex"));
    EXPECT_FALSE(StopIndexService(L"TolvernKXRIndex"));
    EXPECT_FALSE(StartEngineService());
    EXPECT_FALSE(StopEngineService());
    // A service outside the table has no user, which is reported as an empty name and not as an
    // error.
    EXPECT_EQ(GetSyncServiceUserName(), L"");
}

TEST_F(ServiceControl, ServicesThatCannotStartAreRefused) {
    ASSERT_EQ(registerService(probeService(L"Halvex Engine Server", ServiceStartType::Disabled)),
              ServiceTableResult::Done);
    // The entry is in the table, so the status is stopped rather than unavailable, yet its start
    // type forbids starting it.
    EXPECT_FALSE(StartEngineService());
    EXPECT_EQ(TestEngineStatus(), STATUS_STOPPED);

    ServiceEntry missing = probeService(L"TolvernKXRIndex");
    missing.program = (dir / "no-such-indexer").wstring();
    // Registration accepts a program that does not exist; the failure shows only at the start.
    ASSERT_EQ(registerService(missing), ServiceTableResult::Done);
    EXPECT_FALSE(StartIndexService(L"TolvernKXRIndex"));
    EXPECT_EQ(TestIndexStatus(L"TolvernKXRIndex"), STATUS_STOPPED);
}

TEST_F(ServiceControl, AStalePidFileNamesNoService) {
    ASSERT_EQ(registerService(probeService(L"HalvexSync")), ServiceTableResult::Done);
    // The pid of a live process that is not the service: this test.
    fs::create_directories(serviceRunDir());
    // The pid is alive, so a check that only asked for a living process would report the service
    // as running, and the stop would then signal this test.
    halvex::test::writeFile(servicePidFile(L"HalvexSync"), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(TestSyncStatus(), STATUS_STOPPED);
    EXPECT_TRUE(StopSyncService()) << "and this process is not signalled";

    // Content that is no number at all must be handled as a stopped service too, and the start
    // that follows has to get past the file.
    halvex::test::writeFile(servicePidFile(L"HalvexSync"), "not a pid\n");
    EXPECT_EQ(TestSyncStatus(), STATUS_STOPPED);
    ASSERT_TRUE(StartSyncService()) << "a stale file does not keep the service from starting";
    EXPECT_TRUE(eventually([] { return TestSyncStatus() == STATUS_RUNNING; }));
    EXPECT_TRUE(StopSyncService());
    EXPECT_TRUE(eventually([] { return TestSyncStatus() == STATUS_STOPPED; }));
}
