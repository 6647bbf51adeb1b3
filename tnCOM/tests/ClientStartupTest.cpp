/*
 * Checks how a client finds its control server, from splitting a location list to an observer
 * session whose callbacks reach a sink. The tests with a peer run against FakeControlServer:
 * startSync returns the address of a sync service with a chosen version and location text, and
 * command sets what the observer side answers. The fake hands out the requests it recorded one at
 * a time through nextRequest, so a test has to take them in the order the client sent them, and
 * that order is part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapturedLog.h"
#include "FakeControlServer.h"
#include "StringUtilities.h"
#include "tnCliSyncClient.h"
#include "tnClientInstanceId.h"
#include "tnClientStartup.h"
#include "tnComResults.h"
#include "tnObserverCBServer.h"
#include "tnObserverClient.h"

// The client's way to its control server: sync services of the python fake
// name it, the candidate loop connects both observer connections to it.

using namespace tnComTest;
using Texts = std::vector<std::wstring>;

// Empty parts are dropped wherever they stand: "a||b" and "a|b|" both give a and b, and an empty
// text gives an empty list, not one empty name. A port stays attached to its host.
TEST(ClientStartup, LocationsSplitIntoServers) {
    const std::pair<std::wstring, Texts> cases[] = {
        {L"a|b", {L"a", L"b"}},  {L"host:60795", {L"host:60795"}}, {L"", {}},
        {L"a|b|", {L"a", L"b"}}, {L"a||b", {L"a", L"b"}},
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
    // Two requests are answered with the fake's own observer address and two with the location
    // text as it was given to startSync, still unsplit.
    const Case cases[] = {
        {&tnCliSyncClient::getPrimaryServer, primary},
        {&tnCliSyncClient::getPrimaryServerAddresses, primary},
        {&tnCliSyncClient::getSyncServerLocations, L"a|b"},
        {&tnCliSyncClient::getSyncServerAddresses, L"a|b"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each request starts from an empty text. Neighbouring
        // cases expect equal answers, and a text left over from the case before would pass for a
        // new one.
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
    // The loop has to get past two candidates that fail in different ways, a refused connection
    // and an answered version of 52, before the third one succeeds. Both failures show up in the
    // log while the result is still 0.
    EXPECT_EQ(tnCom::connectToServer(tnCom::kNoConfiguredServer, servers, observer, callbacks), 0);
    // On success the caller's list is replaced by the locations the accepting service reported,
    // here "a|b" after splitting. A failed search leaves the list alone, as the next test checks.
    EXPECT_EQ(servers, (Texts{L"a", L"b"}));
    EXPECT_FALSE(log.linesWith("Failed connection to Server (127.0.0.1:1), error code 0x80e06007").empty());
    EXPECT_TRUE(log.contains("CliSync interface version mis-match, client version=53, server version=52"));
    // Written in one piece the text would contain the trigraph for a closing square bracket, which
    // language versions before C++17 replace inside literals.
    EXPECT_TRUE(log.linesWith(std::string("(") + "???" + ")").empty());

    // Both connections reach the fake: requests on the one, the identity
    // question answered on the other.
    std::int32_t version = 0;
    ASSERT_EQ(fake.command("version 69"), "OK");
    EXPECT_EQ(observer.getObserverVersion(version), 0);
    EXPECT_EQ(version, 69);
    // The version request has the id 100. It is the first one the fake hands out, so connecting
    // recorded none before it.
    EXPECT_EQ(fake.nextRequest().id, 100);
    ASSERT_EQ(callbacks.startReceiver(), 0);
    EXPECT_EQ(fake.command("uuid").rfind("UUID 233 {", 0), 0u);
}

TEST(ClientStartup, FailedCandidatesLeaveNoConnection) {
    TNCOM_NEED_PYTHON();
    FakeControlServer fake;
    // The version text decides how the sync service behaves, and line is what the log must say
    // about the code that connectToServer returns.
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
        // connectToServer may rewrite the list it is given, so a copy is needed to show that
        // failure left it unchanged.
        const Texts before = servers;
        tnObserverClient observer;
        tnObserverCBServer callbacks;
        EXPECT_EQ(tnCom::connectToServer(tnCom::kNoConfiguredServer, servers, observer, callbacks), c.code);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(servers, before);
        EXPECT_FALSE(observer.isOpen());
        EXPECT_FALSE(callbacks.isOpen());
    }
    // The locations request fails after both conversations opened: they close.
    {
        halvex::test::CapturedLog log;
        // The version 53 is accepted, so the search gets as far as the locations request, which
        // the service closes instead of answering.
        Texts servers = {fake.startSync("53", "close")};
        const Texts before = servers;
        tnObserverClient observer;
        tnObserverCBServer callbacks;
        EXPECT_EQ(tnCom::connectToServer(tnCom::kNoConfiguredServer, servers, observer, callbacks),
                  tnCom::kReceiveFailed);
        EXPECT_TRUE(
            log.contains("Failed to fetch sync server locations, error code 0x81407006 (Error on socket "
                         "receive (tnCom error))"));
        EXPECT_TRUE(log.linesWith("Failed CBObserver connection").empty());
        EXPECT_EQ(servers, before);
        EXPECT_FALSE(observer.isOpen());
        EXPECT_FALSE(callbacks.isOpen());
    }
    // No candidate at all.
    Texts none;
    // An empty list has no candidate whose own code could be returned, so the result is the
    // general TN_E_FAIL.
    tnObserverClient observer;
    tnObserverCBServer callbacks;
    EXPECT_EQ(tnCom::connectToServer(tnCom::kNoConfiguredServer, none, observer, callbacks), TN_E_FAIL);
}

TEST(ClientStartup, TheAboutProbeListsServicesThatAccept) {
    TNCOM_NEED_PYTHON();
    FakeControlServer fake;
    const std::wstring service = fake.startSync("53", "a");
    // A candidate that cannot be reached is left out of the result without failing the probe, and
    // the one that answers is returned as it was written.
    EXPECT_EQ(tnCom::probeSyncServers({L"127.0.0.1:1", service}), Texts{service});
}

TEST(ClientStartup, TheSessionChecksTheVersionThenRegisters) {
    TNCOM_NEED_PYTHON();
    const std::string id = tnUtils::Strings::ToUtf8(tnCom::clientInstanceId());
    // Version 63 is refused and 64 accepted. The result given for request 154 then decides
    // superUser and the flags: the success code 0x00A08001 sets superUser and leaves the flags 0,
    // while a failure leaves both unset and becomes the session's result.
    struct Case {
        int version;
        const char* featureResult;
        tnResult code;
        bool superUser;
        // Only the low seven bits of the answer are kept: 0x3C28 & 0x7F is 0x28, so 15400 becomes
        // 40.
        std::int32_t flags;
        // The default lets a row of five values stand for an accepted registration.
        const char* registerResult = "0";
    };
    // The fake answers 154 with the flags 15400 (0x3C28).
    const Case cases[] = {
        {63, "0", tnCom::kVersionMismatch, false, 0},
        {64, "0", 0, false, 15400 & 0x7F},
        {69, "0x00A08001", 0, true, 0},
        // A refused computer: the user is not registered; the limits are
        // still read, and the refusal is the session's end.
        {66, "0", TN_E_FAIL, false, 15400 & 0x7F, "0x80004005"},
        {66, "0x80004005", TN_E_FAIL, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // A fake of its own: its callbacks go to the one connection it accepted.
        FakeControlServer fake;
        tnObserverClient observer;
        tnObserverCBServer callbacks;
        ASSERT_EQ(observer.connect(loopback(fake.observerPort)), 0);
        ASSERT_EQ(callbacks.connect(loopback(fake.callbackPort)), 0);
        // The version and both results have to be in place before openObserverSession, which sends
        // its requests one after another without returning in between.
        ASSERT_EQ(fake.command("version " + std::to_string(c.version)), "OK");
        ASSERT_EQ(fake.command(std::string("result 154 ") + c.featureResult), "OK");
        ASSERT_EQ(fake.command(std::string("result 196 ") + c.registerResult), "OK");
        RecordingSink recorder;
        tnCom::ObserverSession session;
        EXPECT_EQ(tnCom::openObserverSession(observer, callbacks, recorder.sink(), L"pc", L"me", session), c.code);
        // The version is stored even when it is refused, so a caller can tell which version the
        // server has.
        EXPECT_EQ(session.serverObserverVersion, c.version);
        EXPECT_EQ(fake.nextRequest().id, 100);
        EXPECT_EQ(session.versionAccepted, c.code != tnCom::kVersionMismatch);
        if (c.code == tnCom::kVersionMismatch) {
            // Nothing more is asked and no callback is served.
            EXPECT_FALSE(callbacks.isReceiverRunning());
            continue;
        }
        EXPECT_EQ(fake.nextRequest().args, "pc|" + id);
        // The user's registration follows only an accepted computer. Taking a request here in the
        // refused case would use up the limits request checked next.
        if (std::string(c.registerResult) == "0") {
            EXPECT_EQ(fake.nextRequest().args, "me|" + id);
        }
        const auto limits = fake.nextRequest();
        EXPECT_EQ(limits.id, 154);
        EXPECT_EQ(limits.args, "pc");
        EXPECT_EQ(session.superUser, c.superUser);
        EXPECT_EQ(session.featureFlags, c.flags);
        if (c.code != 0) continue;
        // The receiver runs and hands callbacks to the sink.
        EXPECT_EQ(fake.command("callback 212 8").rfind("SENT ", 0), 0u);
        // SENT tells that the fake wrote the callback, not that the sink has it yet, so the test
        // waits for the event. The size is asserted because events[0] is read after it.
        const auto events = recorder.waitFor(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].message, tnCom::kMovieCreatedMessage);
    }
}
