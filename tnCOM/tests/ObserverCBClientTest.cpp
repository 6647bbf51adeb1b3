/*
 * Checks that each call on the callback sender reaches the client as one message with the right
 * method id and items, and what the sender does when the client answers, leaves or stays silent.
 * The fixture listens on a free port, starts the peer with that port and accepts its connection. A
 * test then makes a call on the sender and reads the line the peer prints for it. Those lines form
 * a queue, so each has to be read in turn or a later check meets an earlier line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "Delays.h"
#include "ProtocolTestSupport.h"
#include "tnComResults.h"
#include "tnObserverCBClient.h"

// The control server's callback sender against a client's callback end in the
// python3 peer (tnCOM_peer.py, mode callback-client), which reads every
// callback from the byte layouts to its last byte and prints its body and
// its items in brief.

using namespace tnComTest;
using namespace std::chrono_literals;

namespace {

// Listening comes first, because the peer gets the port as an argument and connects to it.
// CONNECTED is read during set-up so that the next line belongs to the test.
class ObserverCBClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        TNCOM_NEED_PYTHON();
        const auto port = listenOnInstance(m_listening, tnCom::kObserverCBPort);
        ASSERT_TRUE(port);
        m_peer.emplace(std::vector<std::string>{"python3", peerScript(), "callback-client", std::to_string(*port)},
                       std::vector<std::string>{}, true);
        ASSERT_EQ(m_sender.accept(m_listening, 30, false), 0);
        ASSERT_EQ(m_peer->readLine(), "CONNECTED");
    }
    void TearDown() override {
        // The peer is absent when set-up ended before starting it.
        if (m_peer) m_peer->writeLine("quit");
    }

    // Waits for the peer's answer, so the peer has taken the command before the test makes its
    // next call.
    void command(const std::string& line, const std::string& answer = "OK") {
        ASSERT_TRUE(m_peer->writeLine(line));
        ASSERT_EQ(m_peer->readLine(), answer) << line;
    }
    std::string nextLine() { return m_peer->readLine(); }

    halvex::platform::Socket m_listening;
    std::optional<halvex::test::Child> m_peer;
    tnObserverCBClient m_sender;
};

MovieInfo newsMovie(std::int32_t id) {
    MovieInfo movie;
    movie.m_movieID = id;
    movie.m_name = L"News \u00e9";
    movie.m_clips.resize(2);
    return movie;
}

// The wait for a client's answer, for the life of the object.
struct InstanceUuidWait {
    explicit InstanceUuidWait(std::chrono::milliseconds length) {
        EXPECT_TRUE(tnUtils::Delays::set(L"tnCOM.InstanceUuidWait", length));
    }
    // Resetting in the destructor restores the wait even when a failed ASSERT leaves the test
    // early.
    ~InstanceUuidWait() { tnUtils::Delays::reset(L"tnCOM.InstanceUuidWait"); }
};

}  // namespace

TEST_F(ObserverCBClientTest, EachCallbackIsOneMessageOfItsItems) {
    auto& s = m_sender;
    struct Case {
        std::function<tnResult()> call;
        int id;
        std::string items;  // as the peer read them
        std::string body;   // in hexadecimal, where given
    };
    // The numbers are picked to show width and sign: 5000000000 needs more than 32 bits,
    // 4000000000 fits 32 bits only unsigned, and -6 needs a signed item. In the first body, 1600
    // 05000000 is the tagged leading value 5 and 0790 0000 is the list's tag with a 16-bit count
    // of 0.
    const Case cases[] = {
        // An empty list: the leading value and a count of 0.
        {[&] { return s.addedMovies(5, {}); }, 202, "5|[]", "16000500000007900000"},
        {[&] { return s.deletedMovies(6, {newsMovie(61)}); }, 204, "6|[movie:61:News \u00e9:clips=2]", ""},
        {[&] { return s.clipUpdate(1, 2, 30, 40, 5000000000LL, -6, 4000000000u, 8); }, 206,
         "1|2|30|40|5000000000|-6|4000000000|8", ""},
        {[&] { return s.clipUpdateTwr(11, 12, 13, 14); }, 210, "11|12|13|14", ""},
        {[&] { return s.movieUpdate(9, 3); }, 207, "9|3", ""},
        {[&] { return s.serverUpdate(10, SVR_OFFLINE); }, 208, "10|1", "16000a000000058001000000"},
        {[&] { return s.movieCreated(15); }, 212, "15", ""},
        {[&] { return s.movieCancelling(16); }, 213, "16", ""},
        {[&] { return s.clipStopping(17, 18); }, 227, "17|18", ""},
        {[&] { return s.movieDeleting(19); }, 226, "19", ""},
        {[&] { return s.movieCancelled(20); }, 225, "20", ""},
        {[&] { return s.clipCreated(21, 22); }, 223, "21|22", ""},
        {[&] { return s.sendHeartbeat(1); }, 214, "1", "110001"},
        {[&] {
             return s.updatePendingTransferPriorities({{5, 1, 0}, {6, 2, 1}});
         },
         216, "[5:1:0,6:2:1]", ""},
        {[&] { return s.movieFailed(23, -5, 1); }, 218, "23|-5|1", ""},
        {[&] { return s.clipFailed(24, 25, -6); }, 222, "24|25|-6", ""},
        {[&] { return s.clipRelocated(26, 27, 28); }, 219, "26|27|28", ""},
        {[&] { return s.clipRelocatable(29, 30); }, 221, "29|30", ""},
        {[&] { return s.clipComplete(31, 32, 33, 9000000000LL, 1); }, 224, "31|32|33|9000000000|1", ""},
        {[&] { return s.movieComplete(34); }, 228, "34", ""},
        {[&] { return s.movieSetNonTransferPhase(35, 1, 4000000000u); }, 229, "35|1|4000000000", ""},
        {[&] { return s.movieSetProgress(36, 50); }, 230, "36|50", ""},
        {[&] { return s.customEvent(L"Ingest \u00e9", L"<done/>"); }, 231, "Ingest \u00e9|<done/>",
         "20000900000049006e00670065007300740020"
         "00e9000000"
         "2000080000003c0064006f006e0065002f003e000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.call(), 0);
        // A line such as "CB 214 110001 1" splits into word, id, body and items. The items are
        // taken as the whole rest of the line, because names in them may contain spaces.
        std::istringstream line(nextLine());
        std::string word, body, items;
        int id = 0;
        line >> word >> id >> body;
        std::getline(line >> std::ws, items);
        EXPECT_EQ(word, "CB");
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(items, c.items);
        // The items are compared in every case, the exact bytes only where the table gives them.
        if (!c.body.empty()) {
            EXPECT_EQ(body, c.body);
        }
    }
}

// Only an answer with text in it is remembered. An empty one still counts as success, but the next
// call asks again.
TEST_F(ObserverCBClientTest, TheClientIsAskedItsIdOnceAndAnEmptyAnswerAgain) {
    // The old text shows that an empty answer overwrites the caller's string.
    std::wstring id = L"stale";
    command("answer ''");
    EXPECT_EQ(m_sender.getClientInstanceUuid(id), 0);
    EXPECT_EQ(id, L"");
    EXPECT_EQ(nextLine(), "ASK 232");

    command("answer 'uuid \u00e9-1'");
    EXPECT_EQ(m_sender.getClientInstanceUuid(id), 0);
    EXPECT_EQ(id, L"uuid \u00e9-1");
    EXPECT_EQ(nextLine(), "ASK 232");
    // Kept: the next message the client sees is the callback, not a question.
    id.clear();
    // The string was cleared first, so the id found in it now must come from what the sender kept.
    EXPECT_EQ(m_sender.getClientInstanceUuid(id), 0);
    EXPECT_EQ(id, L"uuid \u00e9-1");
    EXPECT_EQ(m_sender.movieComplete(4), 0);
    EXPECT_EQ(nextLine(), "CB 228 160004000000 4");
}

TEST_F(ObserverCBClientTest, AfterTheClientClosesTheNextCallbackFails) {
    EXPECT_EQ(m_sender.sendHeartbeat(0), 0);
    EXPECT_EQ(nextLine(), "CB 214 110000 0");
    // CLOSED is awaited so that the client's end is gone before the next heartbeat; otherwise that
    // call might still succeed.
    command("close", "CLOSED");
    halvex::test::CapturedLog log;
    // The sender learns of the closing on its next call, which fails and closes its own end too.
    EXPECT_EQ(m_sender.sendHeartbeat(0), tnCom::kNotConnected);
    EXPECT_FALSE(m_sender.isOpen());
    EXPECT_EQ(log.linesWith("has left; closing the connection").size(), 1u);
    std::wstring id = L"kept";
    EXPECT_EQ(m_sender.getClientInstanceUuid(id), tnCom::kNotConnected);
    // A failed question clears the caller's string as well, so an old id can't pass for an answer.
    EXPECT_EQ(id, L"");
}

TEST_F(ObserverCBClientTest, ASilentClientFailsTheQuestionAfterTheBound) {
    // The shortened wait has to be in place before the question is asked; it also appears in the
    // log line as 100 ms.
    const InstanceUuidWait wait(100ms);
    halvex::test::CapturedLog log;
    command("silent");
    std::wstring id = L"stale";
    EXPECT_EQ(m_sender.getClientInstanceUuid(id), tnCom::kTimedOut);
    EXPECT_EQ(id, L"");
    // The question did reach the client, so the time-out comes from the missing answer.
    EXPECT_EQ(nextLine(), "ASK 232");
    EXPECT_EQ(log.linesWith("No answer to MSHL_METHOD_GET_CLIENT_INSTANCE_UUID from 127.0.0.1 within 100 ms").size(),
              1u);
    // The connection is out of step with its questions: closed.
    EXPECT_FALSE(m_sender.isOpen());
    // Later callbacks fail at once with the code for a missing connection, not with another
    // time-out.
    EXPECT_EQ(m_sender.movieComplete(1), tnCom::kNotConnected);
}

TEST(ObserverCBClientUnconnected, ACallbackWithoutAConnectionReturnsTheSocketsCode) {
    tnObserverCBClient sender;
    // A sender that was never connected already has the port of its instance.
    EXPECT_EQ(sender.getPort(), tnUtils::Instancing::instancePort(tnCom::kObserverCBPort));
    EXPECT_EQ(sender.movieCreated(1), tnCom::kNotConnected);
}
