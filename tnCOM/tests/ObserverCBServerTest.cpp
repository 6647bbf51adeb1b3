/*
 * Checks how the client's callback end turns received messages into events for its sink. The fake
 * server sends a callback on command; the receiver, running beside the test, logs it and posts an
 * event with a message number, a wParam and a typed payload, which the recorder collects. Because
 * of that, a test waits for events or log lines before it checks them. A sink has to be set before
 * the callbacks whose events matter, as earlier ones are not delivered later.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "FakeControlServer.h"
#include "StringUtilities.h"
#include "tnClientInstanceId.h"
#include "tnComResults.h"
#include "tnObserverCBServer.h"

// The client's callback end against the python fake control server, which
// encodes each callback from the byte layouts.

using namespace tnComTest;
using namespace tnCom;

namespace {

// Set-up connects but does not start the receiver, so each test can decide whether a sink is in
// place first.
class ObserverCBServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TNCOM_NEED_PYTHON();
        m_fake = std::make_unique<FakeControlServer>();
        ASSERT_EQ(m_server.connect(loopback(m_fake->callbackPort)), 0);
    }

    // The answer must begin with "SENT ". It says that the callback went out, not that the
    // receiver has handled it.
    void send(const std::string& command) {
        const std::string answer = m_fake->command(command);
        EXPECT_EQ(answer.rfind("SENT ", 0), 0u) << command << ": " << answer;
    }
    std::unique_ptr<FakeControlServer> m_fake;
    tnObserverCBServer m_server;
    RecordingSink m_recorder;
};

// std::get throws if the payload holds another type, so a wrong kind of event fails the test here.
std::vector<std::int32_t> movieIds(const ObserverPayload& payload) {
    std::vector<std::int32_t> ids;
    for (const auto& movie : std::get<std::deque<MovieInfo>>(payload)) ids.push_back(movie.m_movieID);
    return ids;
}

}  // namespace

TEST_F(ObserverCBServerTest, EachCallbackBecomesItsEvent) {
    struct Case {
        std::string command;
        ObserverEvent event;
    };
    // The exact type matters: the payload is a variant, and two variants are equal only if they
    // hold the same alternative.
    const std::int64_t none = 0;
    // One id can lead to two messages: 229 with a second item of 0 becomes kUserMessage + 34, with
    // 2 it becomes + 33, and the third item is the payload. For 216 the triples are turned into
    // columns: 5:1:0,6:2:1,7:3:0 gives the ids 5, 6, 7, then the third items 0, 1, 0, then the
    // second items 1, 2, 3. 218 and 222 share one record, in which 218 leaves the clip at 0 and
    // 222 leaves the flag false.
    const std::vector<Case> cases = {
        {"callback 214 1", {kUserMessage + 16, 1, none}},
        {"callback 214 0", {kUserMessage + 16, 0, none}},
        {"callback 229 7 0 55", {kUserMessage + 34, 7, std::int64_t{55}}},
        {"callback 229 7 2 56", {kUserMessage + 33, 7, std::int64_t{56}}},
        {"callback 202 3 0", {kUserMessage + 6, 3, std::deque<MovieInfo>{}}},
        // The movies are checked by id below.
        {"callback 204 4 2", {kUserMessage + 7, 4, std::deque<MovieInfo>{}}},
        {"callback 216 5:1:0,6:2:1,7:3:0",
         {kUserMessage + 18, 0, PrioritiesRecord{3, {5, 6, 7}, {0, 1, 0}, {1, 2, 3}}}},
        {"callback 216 -", {kUserMessage + 18, 0, PrioritiesRecord{}}},
        {"callback 206 1 2 30 40 5000000000 6 7 8",
         {kUserMessage + 4, 1, ClipUpdateRecord{1, 2, 30, 40, 5000000000, 6, 7, 8}}},
        {"callback 207 9 3", {kUserMessage + 26, 9, std::int64_t{3}}},
        {"callback 208 10 1", {kUserMessage + 5, 10, std::int64_t{1}}},
        {"callback 210 11 12 13 14", {kUserMessage + 12, 0, ClipStateRecord{11, 12, 13, 14}}},
        {"callback 212 15", {kUserMessage + 13, 15, none}},
        {"callback 213 16", {kUserMessage + 27, 16, none}},
        {"callback 218 17 -5 1", {kUserMessage + 19, 17, FailureRecord{17, 0, -5, true}}},
        {"callback 219 18 19 20", {kUserMessage + 21, 0, RelocationRecord{18, 19, 20}}},
        {"callback 221 21 22", {kUserMessage + 22, 21, std::int64_t{22}}},
        // Logged only: no event between its neighbours.
        {"callback 231 type data", {}},
        {"callback 222 23 24 -6", {kUserMessage + 23, 23, FailureRecord{23, 24, -6, false}}},
        {"callback 223 25 26", {kUserMessage + 24, 25, std::int64_t{26}}},
        {"callback 224 27 28 29 9000000000 1", {kUserMessage + 25, 0, CompletionRecord{27, 28, 29, 9000000000, true}}},
        {"callback 225 30", {kUserMessage + 28, 30, none}},
        {"callback 226 31", {kUserMessage + 29, 31, none}},
        {"callback 227 32 33", {kUserMessage + 30, 32, std::int64_t{33}}},
        {"callback 228 34", {kUserMessage + 31, 34, none}},
        {"callback 230 35 60", {kUserMessage + 35, 35, std::int64_t{60}}},
    };
    halvex::test::CapturedLog log;
    // The sink is set before the receiver starts, so that the first callback already finds it.
    m_server.setEventSink(m_recorder.sink());
    ASSERT_EQ(m_server.startReceiver(), 0);
    std::vector<ObserverEvent> expected;
    for (const auto& c : cases) {
        send(c.command);
        // A message of 0 marks a row that is only logged. Events are compared by position, so one
        // posted for such a row would show up as a mismatch at its place.
        if (c.event.message != 0) expected.push_back(c.event);
    }
    const auto events = m_recorder.waitFor(expected.size());
    // This has to stop the test on a mismatch, since the loop uses the same index for both lists.
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].message, expected[i].message);
        EXPECT_EQ(events[i].wParam, expected[i].wParam);
        // The table holds an empty list for this event, so a direct comparison would fail. The ids
        // 9001 and 9002 are those of the two movies the command asked for.
        if (events[i].message == kDeletedMoviesMessage) {
            EXPECT_EQ(movieIds(events[i].lParam), (std::vector<std::int32_t>{9001, 9002}));
        } else {
            EXPECT_TRUE(events[i].lParam == expected[i].lParam);
        }
    }
    // The custom event posts nothing, so this line is the evidence that it arrived.
    EXPECT_TRUE(log.contains("ObserverCBServer: Received MSHL_METHOD_CUSTOM_EVENT type type"));
    EXPECT_TRUE(log.contains("ObserverCBServer: Received MSHL_METHOD_CLIP_UPDATE 1 2 30 40 5000000000 6 7 8"));
    EXPECT_TRUE(log.contains("ObserverCBServer: Received MSHL_METHOD_CLIP_COMPLETE 27 28 29 9000000000 1"));
    EXPECT_TRUE(log.contains("ObserverCBServer: Received MSHL_METHOD_DELETED_MOVIES 4 2"));
    // None of the callbacks, the logged one included, may have ended the receiver.
    EXPECT_TRUE(m_server.isReceiverRunning());
}

// No sink is set here: the receiver answers the question itself on the same connection, with 233,
// the question's id 232 plus one.
TEST_F(ObserverCBServerTest, TheIdentityQuestionIsAnsweredWithTheInstanceId) {
    ASSERT_EQ(m_server.startReceiver(), 0);
    const std::string id = tnUtils::Strings::ToUtf8(clientInstanceId());
    EXPECT_EQ(m_fake->command("uuid"), "UUID 233 " + id);
    // One per process, time-based, in braces.
    EXPECT_TRUE(
        std::regex_match(id, std::regex(R"(\{[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}\})")))
        << id;
    EXPECT_EQ(clientInstanceId(), clientInstanceId());
}

TEST_F(ObserverCBServerTest, NothingIsPostedBeforeASinkIsSet) {
    halvex::test::CapturedLog log;
    ASSERT_EQ(m_server.startReceiver(), 0);
    send("callback 214 1");
    // A callback's line is logged before it is posted, so the heartbeat's own
    // line does not say it is done. The receiver takes callbacks one after
    // another: once the line of a callback that posts nothing is there, the
    // heartbeat has gone by without a sink.
    send("callback 231 type data");
    ASSERT_TRUE(log.waitForLines("ObserverCBServer: Received MSHL_METHOD_CUSTOM_EVENT type type", 1));
    ASSERT_TRUE(log.contains("ObserverCBServer: Received MSHL_METHOD_SEND_HEARTBEAT 1"));
    m_server.setEventSink(m_recorder.sink());
    send("callback 212 8");
    const auto events = m_recorder.waitFor(1);
    // Exactly one event, the one sent after the sink was set: the earlier heartbeat was dropped,
    // not kept for later.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, kMovieCreatedMessage);
    EXPECT_EQ(events[0].wParam, 8);
}

// Either failure ends the receiver and closes the connection, and no event is posted. Each case
// needs its own fake and server, since the connection is gone afterwards.
TEST(ObserverCBServer, AnUnknownCallbackOrABadBodyEndsTheReceiver) {
    TNCOM_NEED_PYTHON();
    struct Case {
        const char* command;
        tnResult code;
    };
    // 203 is no callback; a clip update needs its eight items.
    const Case cases[] = {{"raw 203", kWrongMethod}, {"raw 206", kReadPastEnd}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        halvex::test::CapturedLog log;
        FakeControlServer fake;
        tnObserverCBServer server;
        RecordingSink recorder;
        ASSERT_EQ(server.connect(loopback(fake.callbackPort)), 0);
        server.setEventSink(recorder.sink());
        ASSERT_EQ(server.startReceiver(), 0);
        EXPECT_EQ(fake.command(c.command).rfind("SENT ", 0), 0u);
        while (server.isReceiverRunning()) std::this_thread::yield();
        tnException error;
        // Asked again once the receiver has ended, this time to fetch the error it ended with.
        server.isReceiverRunning(&error);
        EXPECT_EQ(error.code(), c.code);
        // The line about the id must be there for the unknown callback and absent for the known
        // one with a bad body.
        EXPECT_EQ(log.contains("ObserverCBServer: Invalid MethodID (203)"), c.code == kWrongMethod);
        EXPECT_FALSE(server.isOpen());
        // Waiting for 0 events gives whatever has been recorded; as the receiver has ended,
        // nothing more can follow.
        EXPECT_TRUE(recorder.waitFor(0).empty());
    }
}
