/*
 * Checks how connectEngine repeats failed attempts and how EngineQuarantine holds a host until its
 * engine answers, using real local ports. Results are read from elapsed time and from captured log
 * lines, so the first two tests shorten the named delays to milliseconds. The retry deadline and
 * the delays belong to the whole process, and the fixture therefore resets them around each test.
 * EngineEnds supplies the client and callback ends that both connectEngine and the quarantine
 * take.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CTransferCBEndpoint.h"
#include "CapturedLog.h"
#include "Delays.h"
#include "EngineConnection.h"
#include "EngineQuarantine.h"
#include "Instancing.h"
#include "ProtocolTestSupport.h"
#include "TransferEngineSupport.h"
#include "tnComResults.h"
#include "tnMessageHeader.h"
#include "tnTransferClient.h"

// The engine connection's retries and the quarantine's test threads, against
// ports where nothing listens and the python3 peer's fake engine.

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using transferTest::FakeEngine;

namespace {

// An instance from the process's first on whose engine ports nothing
// listens.
unsigned freeEngineInstance() { return tnComTest::freeEngineInstance(tnComTest::firstInstance()); }

// A transfer's two ends for an engine at the instance.
struct EngineEnds {
    explicit EngineEnds(unsigned instance)
        : port(static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(tnCom::kTransferPort, instance))),
          host(L"127.0.0.1:" + std::to_wstring(port)),
          client(std::make_shared<tnTransferClient>(port)),
          callbacks(std::make_shared<CTransferCBEndpoint>(static_cast<std::uint16_t>(port + 1), host,
                                                          CTransferServer::Environment{})) {}

    // Members are initialised in this order, not in that of the initialiser list: host is built
    // from port, and callbacks from port and host, so port has to stay first and host before
    // callbacks.
    std::uint16_t port;
    std::wstring host;
    std::shared_ptr<tnTransferClient> client;
    std::shared_ptr<CTransferCBEndpoint> callbacks;
};

class EngineConnection : public ::testing::Test {
protected:
    // The deadline outlives a single connection, so one left by an earlier test would change the
    // number of attempts counted here.
    void SetUp() override { _forgetEngineConnectionDeadline(); }
    void TearDown() override {
        // All four delays are reset whichever of them the test set. A test that sets another delay
        // must add its name here, or the short value carries over into later tests.
        for (const wchar_t* name : {L"TransferServer.EngineConnectRetry", L"TransferServer.EngineConnectWindow",
                                    L"TransferServer.QuarantineTestWait", L"TransferServer.QuarantineReleaseWait"})
            tnUtils::Delays::reset(name);
        _forgetEngineConnectionDeadline();
    }
};

}  // namespace

TEST_F(EngineConnection, RetriesRenewOneDeadlineForAllConnections) {
    tnUtils::Delays::set(L"TransferServer.EngineConnectRetry", 100ms);
    tnUtils::Delays::set(L"TransferServer.EngineConnectWindow", 700ms);
    EngineEnds ends(freeEngineInstance());
    halvex::test::CapturedLog log;
    // The text stops right after the request port, so it matches whatever follows in the line but
    // not a connection to the callback port, whose number is one higher.
    const std::string attempt = "(tnCOM) Connecting to \"127.0.0.1:" + std::to_string(ends.port);
    const auto connect = [&](const wchar_t* host) {
        const auto start = Clock::now();
        EXPECT_EQ(connectEngine(host, *ends.client, *ends.callbacks), tnCom::kConnectFailed);
        return Clock::now() - start;
    };

    // The first connection of the process: two attempts, one pause; a
    // "localhost" engine is reached as 127.0.0.1.
    auto took = connect(L"localhost");
    EXPECT_EQ(log.linesWith(attempt).size(), 2u);
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 600ms);

    // Straight after: retried until the window after the first one's end.
    took = connect(L"");
    // The window is 700 ms and counts from the end of the first call, so this call keeps trying
    // for nearly all of it; 600 ms leaves slack. With pauses of 100 ms that is about seven
    // attempts, of which five are demanded to allow for a slow machine.
    EXPECT_GE(took, 600ms);
    EXPECT_GE(log.linesWith(attempt).size(), 2u + 5u);

    // After a quiet spell longer than the window: two attempts again.
    std::this_thread::sleep_for(800ms);
    // Counted afresh because the number of attempts in the second call depends on timing. The 800
    // ms sleep has outlasted the 700 ms window, so this call should add exactly two.
    const std::size_t before = log.linesWith(attempt).size();
    took = connect(L"127.0.0.1");
    EXPECT_EQ(log.linesWith(attempt).size(), before + 2);
    EXPECT_LT(took, 600ms);
}

TEST_F(EngineConnection, AQuarantinedHostIsReleasedUnderItsFullTextSoonAfterItAnswers) {
    HALVEX_NEED_TOOLS("python3");
    tnUtils::Delays::set(L"TransferServer.EngineConnectRetry", 20ms);
    tnUtils::Delays::set(L"TransferServer.EngineConnectWindow", 50ms);
    tnUtils::Delays::set(L"TransferServer.QuarantineTestWait", 100ms);
    tnUtils::Delays::set(L"TransferServer.QuarantineReleaseWait", 400ms);
    const unsigned instance = freeEngineInstance();
    EngineEnds ends(instance);
    const std::string host = "127.0.0.1:" + std::to_string(ends.port);
    halvex::test::CapturedLog log;
    // Declared after the ends and the log, so it is destroyed before them and its test thread
    // cannot outlive the log that it writes to.
    EngineQuarantine quarantine;

    EXPECT_TRUE(quarantine.quarantineHost(ends.host, ends.client, ends.callbacks));
    EXPECT_FALSE(quarantine.quarantineHost(ends.host, ends.client, ends.callbacks)) << "one test thread";
    EXPECT_TRUE(quarantine.isQuarantined(ends.host));
    EXPECT_FALSE(quarantine.isQuarantined(L"127.0.0.1")) << "by the full text";
    // One failed test must be seen before the engine comes up; otherwise the release below would
    // not show that the quarantine noticed a change.
    ASSERT_TRUE(log.waitForLines("Transfer Engine Quarantine (" + host + ") : Still not available", 1));

    // The engine comes up on the host's ports.
    FakeEngine engine(instance);
    ASSERT_EQ(engine.requestPort(), ends.port);
    ASSERT_TRUE(engine.waitFor("ACCEPTED"));
    const auto answered = Clock::now();
    while (quarantine.isQuarantined(ends.host) && Clock::now() - answered < 10s) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(quarantine.isQuarantined(ends.host));
    // The release wait is set to 400 ms. The clock starts only once this test has read ACCEPTED, a
    // little after the event itself, so the bound is 300 ms.
    EXPECT_GE(Clock::now() - answered, 300ms) << "released a while after the engine answered";
    EXPECT_TRUE(engine.waitFor("CLOSED")) << "the test connection is closed again";
    // The exit line is awaited first, so the log checks that follow do not race with the test
    // thread.
    ASSERT_TRUE(log.waitForLines("Transfer Engine Quarantine (" + host + ") : Exiting Test Thread", 1));
    EXPECT_EQ(log.linesWith("Putting Transfer Engine Host " + host + " into Quarantine").size(), 1u);
    EXPECT_TRUE(log.contains("Transfer Engine Quarantine (" + host + ") : Available again"));
    EXPECT_TRUE(log.contains("Releasing Transfer Engine Host " + host + " from Quarantine"));
    EXPECT_FALSE(quarantine.releaseHost(ends.host));
}

TEST_F(EngineConnection, TheQuarantineStopsItsTestThreadsBeforeItGoes) {
    const unsigned instance = freeEngineInstance();
    halvex::test::CapturedLog log;
    std::weak_ptr<tnTransferClient> client;
    const auto start = Clock::now();
    {
        // The ends are declared before the quarantine, so the quarantine goes first and the ends'
        // own references after it. The delays keep their defaults here, so the test thread is in
        // its long wait when the block ends.
        EngineEnds ends(instance);
        client = ends.client;
        EngineQuarantine quarantine;
        ASSERT_TRUE(quarantine.quarantineHost(ends.host, ends.client, ends.callbacks));
    }
    EXPECT_LT(Clock::now() - start, 2s) << "the 30 s wait ends with the quarantine";
    // The weak pointer can expire only if the test thread's reference is gone as well, which shows
    // that the thread has ended and was not left behind.
    EXPECT_TRUE(client.expired()) << "the test thread let go of what it shared";
    EXPECT_EQ(log.linesWith("Exiting Test Thread").size(), 1u);
}
