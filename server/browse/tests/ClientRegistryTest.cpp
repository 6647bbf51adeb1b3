#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CBrowseCfg.h"
#include "CHalvexDBMovieCache.h"
#include "CTNMovie.h"
#include "CapturedLog.h"
#include "Delays.h"
#include "ProtocolTestSupport.h"
#include "RegistryStore.h"
#include "tnComResults.h"
#include "tnMessageHeader.h"
#include "tnObserverCBClient.h"

// The client callback registry against real callback channels, each served
// by a client's callback end in the python3 peer (mode callback-client), which
// reads every callback to its last byte and prints it.

using namespace tnComTest;

namespace {

struct Seen {
    int id = 0;
    std::string items;
};

Seen parse(const std::string& line) {
    std::istringstream in(line);
    std::string word, body;
    Seen seen;
    in >> word >> seen.id >> body;
    std::getline(in >> std::ws, seen.items);
    EXPECT_EQ(word, "CB") << line;
    return seen;
}

// One client: its callback end in the peer and the server's channel to it.
struct Client {
    std::optional<halvex::test::Child> peer;
    std::shared_ptr<tnObserverCBClient> channel = std::make_shared<tnObserverCBClient>();

    Seen next() { return parse(peer->readLine()); }
    void command(const std::string& line, const std::string& answer = "OK") {
        ASSERT_TRUE(peer->writeLine(line));
        ASSERT_EQ(peer->readLine(), answer) << line;
    }
};

class ClientRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        TNCOM_NEED_PYTHON();
        const auto port = listenOnInstance(m_listening, tnCom::kObserverCBPort);
        ASSERT_TRUE(port);
        for (auto& client : m_clients) {
            client.peer.emplace(
                std::vector<std::string>{"python3", peerScript(), "callback-client", std::to_string(*port)},
                std::vector<std::string>{}, true);
            ASSERT_EQ(client.channel->accept(m_listening, 30, false), 0);
            ASSERT_EQ(client.peer->readLine(), "CONNECTED");
        }
        m_registry.AddObserverCallback(L"uuid-a", m_clients[0].channel);
        m_registry.AddObserverCallback(L"uuid-b", m_clients[1].channel);
    }
    void TearDown() override {
        for (auto& client : m_clients) {
            if (client.peer) client.peer->writeLine("quit");
        }
    }

    std::list<std::wstring> dead() {
        std::list<std::wstring> out;
        m_registry.GetDeadConnectionUUIDs(out);
        return out;
    }

    halvex::platform::Socket m_listening;
    Client m_clients[2];
    CBrowseCfg m_registry;
};

std::unique_ptr<CTNMovie> movie(std::int32_t id, const std::wstring& name) {
    auto m = std::make_unique<CTNMovie>();
    m->SetId(id);
    m->m_volumeID = 1;
    m->m_name = name;
    return m;
}

}  // namespace

TEST_F(ClientRegistry, EveryNoticeReachesEveryClientInUuidOrder) {
    auto deleted = movie(61, L"News");
    struct Case {
        std::function<void()> notice;
        int id;
        std::string items;
    };
    const Case cases[] = {
        {[&] { m_registry.ServerUpdate(5, 1); }, 208, "5|1"},
        {[&] { m_registry.ServerUpdate(5, 0); }, 208, "5|0"},
        {[&] { m_registry.Del_MovieStoreDelta(6, {deleted.get()}); }, 204, "6|[movie:61:News:clips=0]"},
        {[&] { m_registry.ClipRelocatable(7, 8); }, 221, "7|8"},
        {[&] { m_registry.ClipRelocated(7, 8, 9); }, 219, "7|8|9"},
        {[&] {
             m_registry.UpdatePendingTransferPriorities({{5, 1, 0}});
         },
         216, "[5:1:0]"},
        {[&] { m_registry.SendHeartbeat(1); }, 214, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        c.notice();
        for (auto& client : m_clients) {
            const Seen seen = client.next();
            EXPECT_EQ(seen.id, c.id);
            EXPECT_EQ(seen.items, c.items);
        }
    }
}

TEST_F(ClientRegistry, AClientWhoseCallbackFailsIsDroppedAndReturnedOnce) {
    m_clients[1].command("close", "CLOSED");
    halvex::test::CapturedLog log;
    m_registry.ServerUpdate(3, 1);
    EXPECT_EQ(m_clients[0].next().items, "3|1");
    const auto drops = log.linesWith("Problem with client callback interface (");
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_NE(drops[0].find(") trying to \"CBrowseCfg::ServerUpdate\", error 0x81407005 - dropping client"),
              std::string::npos)
        << drops[0];
    EXPECT_FALSE(m_registry.HasObserverCallback(L"uuid-b"));
    EXPECT_TRUE(m_registry.HasObserverCallback(L"uuid-a"));
    EXPECT_EQ(dead(), std::list<std::wstring>{L"uuid-b"});
    EXPECT_EQ(dead(), std::list<std::wstring>{});
    // The others go on getting notices; the dropped one is not tried again.
    m_registry.SendHeartbeat(0);
    EXPECT_EQ(m_clients[0].next().id, 214);
    EXPECT_EQ(log.linesWith("Problem with client callback interface (").size(), 1u);
}

TEST_F(ClientRegistry, AClientFailingAHeartbeatIsDroppedWithTheHeartbeatsName) {
    m_clients[0].command("close", "CLOSED");
    halvex::test::CapturedLog log;
    m_registry.SendHeartbeat(0);
    EXPECT_EQ(m_clients[1].next().id, 214);
    EXPECT_EQ(log.linesWith("Sending heartbeat 0 of 2 (with status 0), to 127.0.0.1:").size(), 1u);
    EXPECT_EQ(log.linesWith("Sending heartbeat 1 of 2 (with status 0), to 127.0.0.1:").size(), 1u);
    EXPECT_EQ(log.linesWith("trying to \"CBrowseCfg::SendHeartbeat\", error 0x81407005 - dropping client").size(), 1u);
    EXPECT_EQ(dead(), std::list<std::wstring>{L"uuid-a"});
}

TEST_F(ClientRegistry, ASecondChannelUnderARegisteredUuidLeavesTheFirst) {
    m_registry.RemoveObserverCallback(L"uuid-b");
    m_registry.AddObserverCallback(L"uuid-a", m_clients[1].channel);
    m_registry.ClipRelocatable(1, 2);
    EXPECT_EQ(m_clients[0].next().items, "1|2");
    // The second client got nothing: its next message is this one.
    ASSERT_EQ(m_clients[1].channel->movieComplete(4), 0);
    EXPECT_EQ(m_clients[1].next().id, 228);
    EXPECT_EQ(dead(), std::list<std::wstring>{});
}

TEST_F(ClientRegistry, CustomEventsGoOnlyToTheirRegisteredClients) {
    std::int32_t out = -1;
    EXPECT_EQ(m_registry.RegisterClientForCustomEvents(L"uuid-b", L"Ingest"), 0);
    EXPECT_EQ(m_registry.RegisterClientForCustomEvents(L"uuid-b", L"Ingest"), 0);
    EXPECT_EQ(m_registry.RegisterClientForCustomEvents(L"uuid-gone", L"Ingest"), 0);
    m_registry.CustomEvent(L"Nobody", L"<x/>", out);
    EXPECT_EQ(out, 0);
    out = -1;
    m_registry.CustomEvent(L"Ingest", L"<done/>", out);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(m_clients[1].next().items, "Ingest|<done/>");
    // Once, and nothing reached the other client before this.
    m_registry.ServerUpdate(1, 0);
    for (auto& client : m_clients) EXPECT_EQ(client.next().id, 208);
}

TEST_F(ClientRegistry, AddedMoviesAreSentAsTheCacheHoldsThemAndWithAnEmptyListWhenItHoldsNone) {
    auto& cache = CHalvexDBMovieCache::Instance();
    auto cached = movie(901, L"Cached");
    cached->m_internalName = L"cached.mxf";
    ASSERT_EQ(cache.addMovie(*cached, false), 0);
    const auto stale = movie(901, L"Stale name");
    const auto unknown = movie(902, L"Unknown");
    m_registry.Add_MovieStoreDelta(4, {stale.get(), unknown.get()});
    for (auto& client : m_clients) EXPECT_EQ(client.next().items, "4|[movie:901:Cached:clips=0]");
    m_registry.Add_MovieStoreDelta(4, {unknown.get()});
    for (auto& client : m_clients) EXPECT_EQ(client.next().items, "4|[]");
}

TEST_F(ClientRegistry, AClientThatStopsReadingHoldsNeitherTheRegistryNorTheOthersBeyondOneSendTimeOut) {
    // A client that reads nothing: a callback larger than the connection
    // holds, sent on its channel from another thread, waits on the full
    // connection until the send time-out. A notice meanwhile reaches the
    // other clients once that one send has given up, and the registry stays
    // open to every other caller all along.
    using namespace std::chrono;
    constexpr auto kSendTimeOut = milliseconds(1500);
    tnUtils::Delays::set(L"tnCOM.AcceptedSendTimeout", kSendTimeOut);
    struct Restore {
        ~Restore() { tnUtils::Delays::reset(L"tnCOM.AcceptedSendTimeout"); }
    } restore;
    auto stalledEnd = halvex::platform::Socket::tcp();
    stalledEnd.connect({halvex::platform::Ipv4Address::loopback(), m_listening.localEndpoint().port}, seconds(10));
    auto stalled = std::make_shared<tnObserverCBClient>();
    ASSERT_EQ(stalled->accept(m_listening, 30, false), 0);
    m_registry.AddObserverCallback(L"uuid-0-stalled", stalled);

    tnObserverCB::MovieList big;
    for (int i = 0; i < 30000; ++i) {
        big.push_back(
            movie(i, L"A movie with a long name to fill the connection " + std::to_wstring(i))->toMovieInfo());
    }
    std::atomic<tnResult> filled{0};
    std::atomic<bool> fillEnded{false};
    steady_clock::time_point fillEnd;
    std::jthread filling([&] {
        filled = stalled->deletedMovies(1, big);
        fillEnd = steady_clock::now();
        fillEnded = true;
    });
    std::this_thread::sleep_for(milliseconds(300));

    halvex::test::CapturedLog log;
    std::atomic<bool> noticed{false};
    std::jthread noticing([&] {
        m_registry.ServerUpdate(9, 1);
        noticed = true;
    });
    // Other callers of the registry are not held by the stalled send.
    std::this_thread::sleep_for(milliseconds(100));
    const auto asked = steady_clock::now();
    EXPECT_TRUE(m_registry.HasObserverCallback(L"uuid-a"));
    m_registry.RegisterClientForCustomEvents(L"uuid-a", L"Ingest");
    EXPECT_LT(steady_clock::now() - asked, milliseconds(500));
    if (!fillEnded) {
        EXPECT_FALSE(noticed) << "the notice went before the stalled send gave up";
    }

    for (auto& client : m_clients) EXPECT_EQ(client.next().items, "9|1");
    const auto received = steady_clock::now();
    noticing.join();
    filling.join();
    // No later than the one stalled send's giving up, give or take.
    EXPECT_LT(received - fillEnd, seconds(1));
    EXPECT_EQ(filled.load(), tnCom::kSendFailed);
    EXPECT_EQ(dead(), std::list<std::wstring>{L"uuid-0-stalled"});
    EXPECT_EQ(log.linesWith("trying to \"CBrowseCfg::ServerUpdate\"").size(), 1u);
    // The two that read go on getting notices.
    m_registry.ClipRelocatable(1, 2);
    for (auto& client : m_clients) EXPECT_EQ(client.next().items, "1|2");
}

TEST(ClientRegistryAlone, WithoutClientsEveryNoticeDoesNothing) {
    CBrowseCfg registry;
    std::int32_t out = -1;
    registry.ServerUpdate(1, 1);
    registry.SendHeartbeat(0);
    registry.Del_MovieStoreDelta(1, {});
    registry.CustomEvent(L"x", L"y", out);
    EXPECT_EQ(out, 0);
    std::list<std::wstring> dead{L"left over"};
    registry.GetDeadConnectionUUIDs(dead);
    EXPECT_TRUE(dead.empty());
}

TEST(ClientRegistryAlone, ItMakesTheMachineKeysOfTheIdGenerators) {
    using halvex::platform::RegKey;
    using halvex::platform::RegRoot;
    if (auto server = RegKey::open(RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex\\Server")) {
        server->deleteSubKeyTree(L"Tarsel");
    }
    ASSERT_FALSE(RegKey::open(RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex\\Server\\Tarsel"));
    CBrowseCfg registry;
    EXPECT_TRUE(RegKey::open(RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex\\Server\\Tarsel\\IDGen"));
}

TEST(ClientChannel, AHeartbeatDuringANoticeNeverInterleavesOnTheWire) {
    // A client that reads nothing at first: the notices fill the connection
    // and wait in the middle of a message, while beats keep coming from
    // another thread outside the registry's lock. Then every message must
    // arrive whole, one after the other.
    halvex::platform::Socket listening;
    const auto port = listenOnInstance(listening, tnCom::kObserverCBPort);
    ASSERT_TRUE(port);
    auto client = halvex::platform::Socket::tcp();
    client.connect({halvex::platform::Ipv4Address::loopback(), *port}, std::chrono::seconds(10));
    auto channel = std::make_shared<tnObserverCBClient>();
    ASSERT_EQ(channel->accept(listening, 30, false), 0);
    CBrowseCfg registry;
    registry.AddObserverCallback(L"raw", channel);

    std::vector<std::unique_ptr<CTNMovie>> movies;
    std::vector<const CTNMovie*> list;
    for (int i = 0; i < 1500; ++i) {
        movies.push_back(movie(i, L"A movie with a long name to fill the callback " + std::to_wstring(i)));
        list.push_back(movies.back().get());
    }
    constexpr int kNotices = 12;
    std::atomic<bool> noticesDone{false};
    std::atomic<int> beats{0};
    std::atomic<bool> beatsDone{false};
    std::jthread noticing([&] {
        for (int i = 0; i < kNotices; ++i) registry.Del_MovieStoreDelta(2, list);
        noticesDone = true;
    });
    // The registry's heartbeat takes its copy of the clients under the
    // registry's lock and sends after leaving it: beats sent on the channel
    // straight away stand for those, without waiting for a gap between
    // notices.
    std::jthread beating([&] {
        while (!noticesDone) {
            EXPECT_EQ(channel->sendHeartbeat(0), 0);
            ++beats;
        }
        beatsDone = true;
    });
    // On a failed check the threads are joined: a send waiting on the full
    // connection ends when the client closes.
    struct CloseFirst {
        halvex::platform::Socket& socket;
        ~CloseFirst() { socket.shutdown(); }
    } closeFirst{client};
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    int notices = 0, heartbeats = 0;
    std::uint32_t noticeLength = 0;
    // Until the beats ended and every message sent was read.
    while (!(beatsDone && notices + heartbeats == kNotices + beats.load())) {
        std::uint8_t first = 0;
        const auto got = client.receive(std::as_writable_bytes(std::span(&first, 1)), std::chrono::milliseconds(50));
        if (!got) continue;
        ASSERT_EQ(*got, 1u) << "the connection ended";
        Bytes header = receiveAll(client, tnCom::kHeaderBytes - 1);
        ASSERT_EQ(header.size(), tnCom::kHeaderBytes - 1);
        header.insert(header.begin(), first);
        const auto h = tnCom::MessageHeader::decode(
            std::span<const std::uint8_t, tnCom::kHeaderBytes>(header.data(), tnCom::kHeaderBytes));
        ASSERT_EQ(h.magic, tnCom::kMagic) << "after " << notices << " notices and " << heartbeats << " beats";
        ASSERT_EQ(h.interfaceId, tnCom::kObserverCBInterface);
        ASSERT_TRUE(h.methodId == 204 || h.methodId == 214) << h.methodId;
        if (h.methodId == 204) {
            if (noticeLength == 0) noticeLength = h.bodyLength;
            ASSERT_EQ(h.bodyLength, noticeLength);
            ++notices;
        } else {
            ++heartbeats;
        }
        ASSERT_EQ(receiveAll(client, h.bodyLength).size(), h.bodyLength);
    }
    noticing.join();
    beating.join();
    EXPECT_EQ(notices, kNotices);
    EXPECT_GT(heartbeats, 0);
    std::list<std::wstring> dead;
    registry.GetDeadConnectionUUIDs(dead);
    EXPECT_TRUE(dead.empty());
}
