#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CBrowseCfg.h"
#include "CapturedLog.h"
#include "Delays.h"
#include "Event.h"
#include "ObserverTestSupport.h"
#include "ProtocolTestSupport.h"
#include "RegistryStore.h"
#include "tnObserverReceiver.h"

// The observer receiver with real clients on loopback: each client is the
// python3 peer's observer-client on the request port and its callback-client
// on the callback port, which answers the server's question for the
// client's instance UUID with the answers it is started with.

namespace {

using namespace std::chrono_literals;
using halvex::test::Child;

// The quiet spell before a sweep, shortened; long enough that a test sets up
// its clients between two connections well within it.
constexpr std::chrono::milliseconds kSpell = 1500ms;

// The registry, recording which clients the receiver removes.
class RecordingRegistry : public CBrowseCfg {
public:
    void RemoveObserverCallback(const std::wstring& uuid) override {
        {
            std::lock_guard hold(m_lock);
            m_removed.push_back(uuid);
        }
        CBrowseCfg::RemoveObserverCallback(uuid);
    }
    std::vector<std::wstring> removed() {
        std::lock_guard hold(m_lock);
        return m_removed;
    }

private:
    std::mutex m_lock;
    std::vector<std::wstring> m_removed;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A client's two ends; either may be missing.
struct Client {
    std::unique_ptr<Child> requests;
    std::unique_ptr<Child> callbacks;
};

class ObserverReceiver : public observerTest::ObserverFixture {
protected:
    void SetUp() override {
        ObserverFixture::SetUp();
        if (IsSkipped()) return;
        TNCOM_NEED_PYTHON();
        ASSERT_TRUE(tnUtils::Delays::set(L"HalvexServer.ObserverReceiverPoll", kSpell));
        m_registry = std::make_shared<RecordingRegistry>();
        // The catalogue's instance may have its observer ports taken by
        // another test program.
        m_ports = tnComTest::instanceWithFreePorts(m_instance, {tnCom::kObserverPort, tnCom::kObserverCBPort});
        m_receiver = startReceiver(m_ports);
        ASSERT_TRUE(m_receiver);
    }
    void TearDown() override {
        m_clients.clear();
        stopReceiver();
        tnUtils::Delays::reset(L"HalvexServer.ObserverReceiverPoll");
        tnUtils::Delays::reset(L"tnCOM.InstanceUuidWait");
        ObserverFixture::TearDown();
    }

    std::unique_ptr<tnObserverReceiver> startReceiver(unsigned instance) {
        auto receiver = std::make_unique<tnObserverReceiver>(m_registry, instance);
        if (!receiver->start(m_stop) || !eventually([&] { return receiver->isListening(); })) return nullptr;
        return receiver;
    }
    void stopReceiver() {
        m_stop->set();
        if (m_receiver) m_receiver->join();
        m_receiver.reset();
    }

    std::unique_ptr<Child> peer(const std::string& mode, std::uint16_t port,
                                const std::vector<std::string>& answers = {}) {
        std::vector<std::string> argv{"python3", tnComTest::peerScript(), mode, std::to_string(port)};
        argv.insert(argv.end(), answers.begin(), answers.end());
        auto child = std::make_unique<Child>(argv, std::vector<std::string>{}, true);
        EXPECT_EQ(child->readLine(), "CONNECTED") << mode;
        return child;
    }
    // Connections that send the first bytes of a message, or none, and hold.
    std::unique_ptr<Child> crowd(std::uint16_t port, std::uint16_t interfaceId, int count, int bytes) {
        auto child = std::make_unique<Child>(
            std::vector<std::string>{"python3", tnComTest::peerScript(), "hold", std::to_string(port),
                                     std::to_string(interfaceId), std::to_string(count), std::to_string(bytes), "0"},
            std::vector<std::string>{}, true);
        EXPECT_EQ(child->readLine(), "HELD " + std::to_string(count) + " 0");
        return child;
    }
    std::unique_ptr<Child> requestEnd() { return peer("observer-client", m_receiver->requestPort()); }
    std::unique_ptr<Child> callbackEnd(const std::vector<std::string>& answers) {
        return peer("callback-client", m_receiver->callbackPort(), answers);
    }
    static std::string ask(Child& end, const std::string& words) {
        EXPECT_TRUE(end.writeLine("request " + words));
        return end.readLine();
    }

    // A client that registered its workstation and UUID and whose callback
    // channel the registry holds.
    Client& registeredClient(const std::string& uuid, bool withCallbacks = true) {
        Client& client = m_clients.emplace_back();
        client.requests = requestEnd();
        EXPECT_EQ(ask(*client.requests, "196 EDIT01 " + uuid), "REPLY 197 0x00000000");
        if (withCallbacks) {
            client.callbacks = callbackEnd({uuid});
            EXPECT_TRUE(eventually([&] { return m_registry->HasObserverCallback(observerTest::wide(uuid)); })) << uuid;
        }
        return client;
    }

    // What the receiver said after accepting connections.
    std::vector<std::string> receiverLines() const {
        std::vector<std::string> out;
        for (const auto& text : m_log.texts()) {
            if (text.starts_with("tnCOM Receiver: ") && !text.starts_with("tnCOM Receiver: Accepted"))
                out.push_back(text);
        }
        return out;
    }
    std::size_t count(const std::string& line) const {
        const auto lines = receiverLines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    halvex::test::CapturedLog m_log;
    std::shared_ptr<RecordingRegistry> m_registry;
    std::shared_ptr<halvex::platform::Event> m_stop =
        std::make_shared<halvex::platform::Event>(halvex::platform::ResetMode::Manual);
    // The instance the receiver listens at.
    unsigned m_ports = 0;
    std::unique_ptr<tnObserverReceiver> m_receiver;
    // A list: clients are held by reference while more are added.
    std::list<Client> m_clients;
};

const std::string kLostContact = "tnCOM Receiver: Lost contact with client -- clearing connection";
const std::string kStopped = "tnCOM Receiver: Clearing dead connection. Receiver Stopped.";
const std::string kFailed = "tnCOM Receiver: Clearing dead connection. Callback failed.";
const std::string kBoth = "tnCOM Receiver: Clearing dead connection. Receiver Stopped. Callback failed.";
const std::string kUnknownMethod = "tnCOM Receiver: Lost connection (HRESULT 0x81407009 in socket receiver)";

}  // namespace

// Every kind of lost client, gathered for one sweep: registered without a
// callback channel (a), closed its request connection (b), its callback
// failed (c), both (d), and sent a request the dispatch does not know (f);
// a connection that never registered (e) stays.
TEST_F(ObserverReceiver, OneSweepClearsEachKindOfLostClient) {
    Client& a = registeredClient("uuid-a", false);
    Client& b = registeredClient("uuid-b");
    Client& c = registeredClient("uuid-c");
    Client& d = registeredClient("uuid-d");
    Client& e = m_clients.emplace_back();
    e.requests = requestEnd();
    Client& f = m_clients.emplace_back();
    f.requests = requestEnd();

    EXPECT_EQ(ask(*f.requests, "110 10 10"), "CLOSED");
    ASSERT_TRUE(b.requests->writeLine("quit"));
    ASSERT_TRUE(c.callbacks->writeLine("close"));
    ASSERT_TRUE(d.callbacks->writeLine("close"));
    ASSERT_TRUE(d.requests->writeLine("quit"));
    EXPECT_TRUE(c.callbacks->waitForLine("CLOSED"));
    EXPECT_TRUE(d.callbacks->waitForLine("CLOSED"));
    // The next notice finds both clients gone and drops them.
    m_registry->ServerUpdate(1, 0);

    ASSERT_TRUE(m_log.waitForLines("tnCOM Receiver: Clearing dead connection.", 4, 20s)) << m_log.text();
    ASSERT_TRUE(m_log.waitForLines(kLostContact, 1, 10s));
    EXPECT_EQ(count(kLostContact), 1u);
    EXPECT_EQ(count(kStopped), 2u);
    EXPECT_EQ(count(kFailed), 1u);
    EXPECT_EQ(count(kBoth), 1u);
    EXPECT_EQ(count(kUnknownMethod), 1u);
    // The closed connections say how they ended; c's receiver was still running.
    const auto lines = receiverLines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.starts_with("tnCOM Receiver: Lost connection ("); }),
        3);

    // Only the client whose channel was still held is removed by the receiver.
    EXPECT_EQ(m_registry->removed(), std::vector<std::wstring>{L"uuid-b"});
    for (const wchar_t* uuid : {L"uuid-b", L"uuid-c", L"uuid-d"}) EXPECT_FALSE(m_registry->HasObserverCallback(uuid));
    EXPECT_EQ(ask(*a.requests, "100"), "CLOSED");
    EXPECT_EQ(ask(*c.requests, "100"), "CLOSED");

    // Later sweeps leave the unregistered connection alone.
    std::this_thread::sleep_for(2 * kSpell);
    EXPECT_EQ(ask(*e.requests, "100"), "REPLY 101 69|0x00000000");
    EXPECT_EQ(receiverLines().size(), lines.size()) << m_log.text();
}

TEST_F(ObserverReceiver, ACallbackConnectionWithAnEmptyUuidIsClosedWithoutALine) {
    Client& client = m_clients.emplace_back();
    client.callbacks = callbackEnd({""});
    EXPECT_EQ(client.callbacks->readLine(), "ASK 232");
    EXPECT_EQ(client.callbacks->readLine(), "ENDED");
    EXPECT_FALSE(m_registry->HasObserverCallback(L""));
    EXPECT_EQ(receiverLines(), std::vector<std::string>{});
}

// The question waits only so long: the silent client is given up with one
// line (its question's thread writes it once the connection is closed), and
// the next client is served meanwhile.
TEST_F(ObserverReceiver, AClientSilentOnTheUuidQuestionDoesNotStopASecond) {
    ASSERT_TRUE(tnUtils::Delays::set(L"tnCOM.InstanceUuidWait", 500ms));
    Client& silent = m_clients.emplace_back();
    silent.callbacks = callbackEnd({});
    Client& second = registeredClient("uuid-2");
    EXPECT_EQ(silent.callbacks->readLine(), "ASK 232");
    EXPECT_EQ(silent.callbacks->readLine(), "ENDED");
    EXPECT_TRUE(eventually(
        [&] { return !m_log.linesWith("tnCOM Receiver: Failed to get the client instance UUID from").empty(); }));
    EXPECT_EQ(m_log.linesWith("tnCOM Receiver: Failed to get the client instance UUID from").size(), 1u);
    EXPECT_EQ(m_log.linesWith("- error 0x8000000b").size(), 1u);
    EXPECT_EQ(ask(*second.requests, "100"), "REPLY 101 69|0x00000000");
    m_registry->SendHeartbeat(0);
    EXPECT_TRUE(second.callbacks->waitForLine("CB 214 110000 0", 10000));
}

// Callback connections that never answer the question, or stop inside the
// answer's header, are each waited for on a thread of their own: a new client
// that answers at once is registered at once.
TEST_F(ObserverReceiver, ClientsSilentOnTheQuestionOrInsideTheirAnswerHoldNoNewClientBack) {
    const auto silent = crowd(m_receiver->callbackPort(), tnCom::kObserverCBInterface, 5, 0);
    const auto oneByte = crowd(m_receiver->callbackPort(), tnCom::kObserverCBInterface, 5, 1);
    Client& client = registeredClient("uuid-new", false);
    client.callbacks = callbackEnd({"uuid-new"});
    const auto connected = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return m_registry->HasObserverCallback(L"uuid-new"); }));
    EXPECT_LT(std::chrono::steady_clock::now() - connected, 1s);
    EXPECT_EQ(ask(*client.requests, "100"), "REPLY 101 69|0x00000000");
}

// Beyond its most at once, a listener closes a connection unread and says so
// once; the connections it holds are served, and a freed place is taken again.
TEST_F(ObserverReceiver, EachListenerHoldsAtMostItsConnectionsAtOnce) {
    stopReceiver();
    auto key = halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setValue(L"Maximum Connections Per Listener", halvex::platform::RegValue::fromDword(3)));
    m_stop = std::make_shared<halvex::platform::Event>(halvex::platform::ResetMode::Manual);
    m_receiver = startReceiver(m_ports);
    ASSERT_TRUE(m_receiver);

    Client& first = registeredClient("uuid-1");
    auto idle = crowd(m_receiver->requestPort(), tnCom::kObserverInterface, 2, 0);
    Client& refused = m_clients.emplace_back();
    refused.requests = requestEnd();
    EXPECT_EQ(ask(*refused.requests, "100"), "CLOSED");
    // Callback channels count too: the registry holds uuid-1's.
    auto silent = crowd(m_receiver->callbackPort(), tnCom::kObserverCBInterface, 2, 0);
    Client& late = m_clients.emplace_back();
    late.callbacks = callbackEnd({"uuid-late"});
    EXPECT_TRUE(late.callbacks->waitForLine("ENDED"));
    EXPECT_FALSE(m_registry->HasObserverCallback(L"uuid-late"));
    // Each line follows its refused connection's close.
    EXPECT_TRUE(
        eventually([&] { return m_log.linesWith("tnCOM Receiver: Refused 1 connection(s) on port").size() >= 2; }));
    EXPECT_EQ(m_log.linesWith("tnCOM Receiver: Refused 1 connection(s) on port").size(), 2u) << m_log.text();

    EXPECT_EQ(ask(*first.requests, "100"), "REPLY 101 69|0x00000000");
    ASSERT_TRUE(idle->writeLine("quit"));
    EXPECT_EQ(idle->wait(), 0);
    EXPECT_TRUE(eventually([&] {
        Client& again = m_clients.emplace_back();
        again.requests = requestEnd();
        return ask(*again.requests, "100") == "REPLY 101 69|0x00000000";
    }));
}

TEST_F(ObserverReceiver, PortsFollowTheInstance) {
    EXPECT_EQ(m_receiver->requestPort(), tnUtils::Instancing::instancePort(tnCom::kObserverPort, m_ports));
    EXPECT_EQ(m_receiver->callbackPort(), tnUtils::Instancing::instancePort(tnCom::kObserverCBPort, m_ports));
    const tnObserverReceiver first(m_registry, 1);
    EXPECT_EQ(first.requestPort(), 60788);
    EXPECT_EQ(first.callbackPort(), 60789);
    if (!tnComTest::portFree(60788) || !tnComTest::portFree(60789)) GTEST_SKIP() << "instance 1 is in use";
    auto receiver = startReceiver(1);
    ASSERT_TRUE(receiver);
    Client& client = m_clients.emplace_back();
    client.requests = peer("observer-client", 60788);
    EXPECT_TRUE(m_log.waitForLines("on my port 60788 (is instance 1 of tnObserver)", 1));
    EXPECT_EQ(ask(*client.requests, "100"), "REPLY 101 69|0x00000000");
    client.callbacks = peer("callback-client", 60789, {"uuid-1"});
    EXPECT_TRUE(eventually([&] { return m_registry->HasObserverCallback(L"uuid-1"); }));
    m_stop->set();
    receiver->join();
}

// The stop event ends the receiver at its next quiet spell, with every
// connection; a second receiver on the same ports gives up at once.
TEST_F(ObserverReceiver, StopsItsConnectionsAndGivesUpOnPortsInUse) {
    Client& client = m_clients.emplace_back();
    client.requests = requestEnd();
    EXPECT_EQ(ask(*client.requests, "100"), "REPLY 101 69|0x00000000");

    tnObserverReceiver second(m_registry, m_ports);
    halvex::platform::Event never(halvex::platform::ResetMode::Manual);
    EXPECT_EQ(second.run(never), 0u);
    EXPECT_EQ(m_log.linesWith("tnCOM Receiver: Unable to listen for tnObserver connections").size(), 2u);
    // The port taken is named with the system's words for the refusal.
    EXPECT_EQ(m_log.linesWith("Unable to bind socket - ").size(), 1u) << m_log.text();
    // The place it was raised is named from the clone's top folder, as the
    // build maps source paths, whichever clone compiled it.
    EXPECT_EQ(m_log.linesWith(", at tnCOM/tnSocketBase.cpp (").size(), 1u) << m_log.text();
    EXPECT_EQ(m_log
                  .linesWith("(port " +
                             std::to_string(tnUtils::Instancing::instancePort(tnCom::kObserverPort, m_ports)) + ")")
                  .size(),
              1u)
        << m_log.text();

    const auto asked = std::chrono::steady_clock::now();
    stopReceiver();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3 * kSpell);
    EXPECT_EQ(ask(*client.requests, "100"), "CLOSED");
    EXPECT_TRUE(m_log.contains("Stopping tnCOM Receiver"));
    EXPECT_TRUE(tnComTest::portFree(tnUtils::Instancing::instancePort(tnCom::kObserverPort, m_ports)));
}
