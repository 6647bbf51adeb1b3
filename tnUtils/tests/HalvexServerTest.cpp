#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "../../platform/process/tests/ProcessTestSupport.h"
#include "ExternalProcess.h"
#include "HalvexServer.h"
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
    entry.arguments = {L"service", name};
    entry.startType = start;
    return entry;
}

}  // namespace

TEST(ServiceControl, AServiceIsStartedQueriedAndStoppedThroughTheTable) {
    ASSERT_EQ(registerService(probeService(L"HalvexSync")), ServiceTableResult::Done);
    EXPECT_EQ(TestSyncStatus(), STATUS_STOPPED);

    ASSERT_TRUE(StartSyncService());
    EXPECT_TRUE(eventually([] { return TestSyncStatus() == STATUS_RUNNING; }));
    EXPECT_TRUE(eventually([] { return !ServicePidFile(L"HalvexSync").valid(); }))
        << "the running service holds its pid file";
    EXPECT_FALSE(StartSyncService()) << "it runs already";
    EXPECT_EQ(GetSyncServiceUserName(), tnUtils::Process::GetCurrentUserName());

    EXPECT_TRUE(StopSyncService());
    EXPECT_TRUE(eventually([] { return TestSyncStatus() == STATUS_STOPPED; }));
    EXPECT_FALSE(fs::exists(servicePidFile(L"HalvexSync"))) << "the service ended cleanly";
    EXPECT_TRUE(StopSyncService()) << "stopping a stopped service is no failure";

    ASSERT_TRUE(StartSyncService()) << "it starts again";
    EXPECT_TRUE(eventually([] { return TestSyncStatus() == STATUS_RUNNING; }));
    EXPECT_TRUE(StopSyncService());
    EXPECT_TRUE(eventually([] { return TestSyncStatus() == STATUS_STOPPED; }));
}

TEST(ServiceControl, ServicesOutsideTheTableAreUnavailable) {
    EXPECT_EQ(TestIndexStatus(L"TolvernKXRIndex"), STATUS_UNAVAILABLE);
    EXPECT_EQ(TestEngineStatus(), STATUS_UNAVAILABLE);
    EXPECT_FALSE(StartIndexService(L"TolvernKXRIndex"));
    EXPECT_FALSE(StopIndexService(L"TolvernKXRIndex"));
    EXPECT_FALSE(StartEngineService());
    EXPECT_FALSE(StopEngineService());
    EXPECT_EQ(GetSyncServiceUserName(), L"");
}

TEST(ServiceControl, ServicesThatCannotStartAreRefused) {
    ASSERT_EQ(registerService(probeService(L"Halvex Engine Server", ServiceStartType::Disabled)),
              ServiceTableResult::Done);
    EXPECT_FALSE(StartEngineService());
    EXPECT_EQ(TestEngineStatus(), STATUS_STOPPED);

    ServiceEntry missing = probeService(L"TolvernKXRIndex");
    missing.program = (halvex::test::freshDir("services") / "no-such-indexer").wstring();
    ASSERT_EQ(registerService(missing), ServiceTableResult::Done);
    EXPECT_FALSE(StartIndexService(L"TolvernKXRIndex"));
    EXPECT_EQ(TestIndexStatus(L"TolvernKXRIndex"), STATUS_STOPPED);
}

TEST(ServiceControl, AStalePidFileNamesNoService) {
    ASSERT_EQ(registerService(probeService(L"HalvexSync")), ServiceTableResult::Done);
    // The pid of a live process that is not the service: this test.
    fs::create_directories(serviceRunDir());
    halvex::test::writeFile(servicePidFile(L"HalvexSync"), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(TestSyncStatus(), STATUS_STOPPED);
    EXPECT_TRUE(StopSyncService()) << "and this process is not signalled";

    halvex::test::writeFile(servicePidFile(L"HalvexSync"), "not a pid\n");
    EXPECT_EQ(TestSyncStatus(), STATUS_STOPPED);
    ASSERT_TRUE(StartSyncService()) << "a stale file does not keep the service from starting";
    EXPECT_TRUE(eventually([] { return TestSyncStatus() == STATUS_RUNNING; }));
    EXPECT_TRUE(StopSyncService());
    EXPECT_TRUE(eventually([] { return TestSyncStatus() == STATUS_STOPPED; }));
}
