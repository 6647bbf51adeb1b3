#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapturedLog.h"
#include "FakeControlServer.h"
#include "tnCliSyncClient.h"
#include "tnClientStartup.h"
#include "tnComResults.h"
#include "tnObserverCBServer.h"
#include "tnObserverClient.h"

// The client's way to its control server: sync services of the python fake
// name it, the candidate loop connects both observer connections to it.

using namespace tnComTest;
using Texts = std::vector<std::wstring>;

TEST(ClientStartup, LocationsSplitIntoServers) {
    const std::pair<std::wstring, Texts> cases[] = {
        {L"a|b", {L"a", L"b"}}, {L"host:60795", {L"host:60795"}}, {L"", {}}, {L"a|b|", {L"a", L"b"}},
        {L"a||b", {L"a", L"b"}},
    };
    for (const auto& [locations, servers] : cases) EXPECT_EQ(tnCom::splitServerLocations(locations), servers);
}

TEST(ClientStartup, TheSyncServiceAnswersEachRequest) {
    TNCOM_NEED_PYTHON();
    FakeControlServer fake;
    const std::wstring sync = fake.startSync("53", "a|b");
    const std::wstring primary = L"127.0.0.1:" + std::to_wstring(fake.observerPort);
    tnCliSyncClient client;
    ASSERT_EQ(client.connect(sync), 0);
    std::int32_t version = 0;
    EXPECT_EQ(client.getSyncVersion(version), 0);
    EXPECT_EQ(version, 53);
    struct Case {
        tnResult (tnCliSyncClient::*request)(std::wstring&);
        std::wstring text;
    };
    const Case cases[] = {
        {&tnCliSyncClient::getPrimaryServer, primary},
        {&tnCliSyncClient::getPrimaryServerAddresses, primary},
        {&tnCliSyncClient::getSyncServerLocations, L"a|b"},
        {&tnCliSyncClient::getSyncServerAddresses, L"a|b"},
    };
    for (const auto& c : cases) {
        std::wstring text;
        EXPECT_EQ((client.*c.request)(text), 0);
        EXPECT_EQ(text, c.text);
    }
    // The service has no answer for 126 but an empty reply.
    EXPECT_EQ(client.sendUnnamedRequest(), tnCom::kReceiveFailed);
}

TEST(ClientStartup, TheCandidateLoopFindsThePrimary) {
    TNCOM_NEED_PYTHON();
    halvex::test::CapturedLog log;
    FakeControlServer fake;
    const std::wstring oldService = fake.startSync("52", "x|y");
    const std::wstring service = fake.startSync("53", "a|b");
    // The first is no port of the system's; the second answers an older version.
    Texts servers = {L"127.0.0.1:1", oldService, service};
    tnObserverClient observer;
    tnObserverCBServer callbacks;
    EXPECT_EQ(tnCom::connectToServer(tnCom::kNoConfiguredServer, servers, observer, callbacks), 0);
    EXPECT_EQ(servers, (Texts{L"a", L"b"}));
    EXPECT_FALSE(log.linesWith("Failed connection to Server (127.0.0.1:1), error code 0x80e06007").empty());
    EXPECT_TRUE(log.contains("CliSync interface version mis-match, client version=53, server version=52"));
    EXPECT_TRUE(log.linesWith(std::string("(") + "???" + ")").empty());

    // Both connections reach the fake: requests on the one, the identity
    // question answered on the other.
    std::int32_t version = 0;
    ASSERT_EQ(fake.command("version 69"), "OK");
    EXPECT_EQ(observer.getObserverVersion(version), 0);
    EXPECT_EQ(version, 69);
    EXPECT_EQ(fake.nextRequest().id, 100);
    ASSERT_EQ(callbacks.startReceiver(), 0);
    EXPECT_EQ(fake.command("uuid").rfind("UUID 233 {", 0), 0u);
}

TEST(ClientStartup, FailedCandidatesLeaveNoConnection) {
    TNCOM_NEED_PYTHON();
    FakeControlServer fake;
    struct Case {
        const char* version;
        tnResult code;
        const char* line;
    };
    const Case cases[] = {
        {"52", tnCom::kVersionMismatch, "CliSync interface version mis-match, client version=53, server version=52"},
        // Closed instead of answered.
        {"close", tnCom::kReceiveFailed,
         "Failed to obtain CliSync interface version, error code 0x81407006 (Error on socket receive (tnCom error))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        halvex::test::CapturedLog log;
        Texts servers = {fake.startSync(c.version, "a")};
        const Texts before = servers;
        tnObserverClient observer;
        tnObserverCBServer callbacks;
        EXPECT_EQ(tnCom::connectToServer(tnCom::kNoConfiguredServer, servers, observer, callbacks), c.code);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(servers, before);
        EXPECT_FALSE(observer.isOpen());
        EXPECT_FALSE(callbacks.isOpen());
    }
    // No candidate at all.
    Texts none;
    tnObserverClient observer;
    tnObserverCBServer callbacks;
    EXPECT_EQ(tnCom::connectToServer(tnCom::kNoConfiguredServer, none, observer, callbacks), TN_E_FAIL);
}

TEST(ClientStartup, TheAboutProbeListsServicesThatAccept) {
    TNCOM_NEED_PYTHON();
    FakeControlServer fake;
    const std::wstring service = fake.startSync("53", "a");
    EXPECT_EQ(tnCom::probeSyncServers({L"127.0.0.1:1", service}), Texts{service});
}
