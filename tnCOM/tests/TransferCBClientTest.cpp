/*
 * Lets tnTransferCBClient accept a connection from a python3 child, then makes callbacks and
 * checks the returned code, the line the child prints and the arguments that the reply fills in.
 * The client keeps state between calls, a stop answer and a lookup text that later requests carry,
 * so the order of calls in a test matters. A callback leaves one line in the child's output, which
 * has to be read before the next is compared. The last two tests build their own client, one to
 * lose its connection and one that never has any.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "ProcessTerminator.h"
#include "ProtocolTestSupport.h"
#include "tnComResults.h"
#include "tnTransferCBClient.h"

// The engine's callback end against the control server's end of the python3
// peer (tests/peer.py, mode engine-callbacks), which prints each callback's
// values as it decoded them from the bytes.

using namespace tnComTest;
using tnUtils::ProcessWatchdog::ProcessTerminator;

namespace {

// The peer prints codes as signed 32-bit numbers, so a failure is negative there:
// TN_E_INVALID_PARAMETERS appears as -2132779001.
std::string number(tnResult code) { return std::to_string(static_cast<std::int32_t>(code)); }

class TransferCallbacks : public ::testing::Test {
protected:
    // Here the client is the listening side: the port must be open before the child starts, since
    // the child connects to it, and CONNECTED is read only after the accept.
    void SetUp() override {
        TNCOM_NEED_PYTHON();
        const auto port = listenOnInstance(m_listening, tnCom::kTransferCBPort);
        ASSERT_TRUE(port);
        m_peer.emplace(std::vector<std::string>{"python3", peerScript(), "engine-callbacks", std::to_string(*port)},
                       std::vector<std::string>{}, true);
        ASSERT_TRUE(m_peer->started());
        ASSERT_EQ(m_client.accept(m_listening, 30, false), 0);
        ASSERT_EQ(m_peer->readLine(), "CONNECTED");
    }
    void TearDown() override {
        // m_peer is empty when SetUp stopped before it started the child, and TearDown runs even
        // then.
        if (m_peer) m_peer->writeLine("quit");
    }

    // A command to the peer, which it acknowledges.
    void command(const std::string& line) {
        ASSERT_TRUE(m_peer->writeLine(line));
        ASSERT_EQ(m_peer->readLine(), "OK") << line;
    }
    // Takes the oldest unread line, so it gives the last callback only if the earlier ones were
    // read.
    std::string lastCallback() { return m_peer->readLine(); }

    halvex::platform::Socket m_listening;
    std::optional<halvex::test::Child> m_peer;
    tnTransferCBClient m_client{nullptr};
};

}  // namespace

TEST_F(TransferCallbacks, EachCallbackSendsItsBodyAndReadsItsReply) {
    using MediaList = tnTransferCB::MediaObjectList;
    // An output of addMovieClip: the -5 does not appear in the 400 line.
    std::int32_t clipId = -5;
    std::uint32_t handles = 0;
    std::uint32_t start = 90000;
    std::uint32_t duration = 250;
    std::uint32_t status = 0;
    MediaList media;
    std::wstring internal;
    auto& c = m_client;
    // The lambdas hold the variables above by reference and run in table order, so a row sends
    // what the replies before it left there. Some arguments are not sent: the 7 passed to
    // addEssenceFile, and the 99 and 1 passed to clipComplete.
    const struct {
        std::function<tnResult()> call;
        const char* sent;
    } cases[] = {
        {[&] { return c.addMovieClip(7, 11, clipId, L"clip \u00e9", 250, 144000, 90000); },
         "CB 400 7|11|clip \u00e9|250|144000|90000"},
        {[&] { return c.clipProgress(7, 8, 50, -1, 120, -30000000000LL, 2048, 3); },
         "CB 402 7|8|50|-1|120|-30000000000|2048|3"},
        {[&] { return c.movieProgress(7, 4); }, "CB 432 7|4"},
        {[&] { return c.updateClipInternalName(7, 8, L"internal"); }, "CB 404 7|8|internal"},
        {[&] { return c.updateMovieInternalName(7, L"movie name"); }, "CB 406 7|movie name"},
        {[&] { return c.addEssenceFile(7, 8, L"\\\\srv\\a.mxf", L"ws"); }, "CB 408 8|\\\\srv\\a.mxf|ws"},
        {[&] { return c.movieComplete(9); }, "CB 412 9"},
        {[&] { return c.clipComplete(9, 10, 99, 1, true); }, "CB 414 9|10|true"},
        {[&] { return c.clipRelocatable(9, 11); }, "CB 434 9|11"},
        {[&] { return c.movieCancelled(12); }, "CB 430 12"},
        {[&] { return c.getServerHandles(13, handles); }, "CB 416 13"},
        {[&] { return c.revisedClipLength(12, 14, 75, 2); }, "CB 418 12|14|75|2"},
        {[&] { return c.transferError(12, 14, true, TN_E_INVALID_PARAMETERS); }, "CB 422 12|14|true|-2132779001|0"},
        {[&] { return c.isMovieCancelled(15); }, "CB 424 15"},
        {[&] { return c.isClipCancelled(15, 16); }, "CB 438 15|16"},
        {[&] {
             // start and duration go both ways: 90000 and 250 are sent, and the reply puts 4270
             // and 4271 in their place, which the 436 row then sends. The empty field after ex is
             // the lookup text, since no 436 has gone out yet.
             return c.addMovieClipEx(0, 17, L"ex", 1000, L"\\\\src\\f.mov", start, duration, clipId, media, internal);
         },
         "CB 426 0|17|ex||1000|\\\\src\\f.mov|90000|250"},
        {[&] { return c.revisedClipVideoType(17, 18, 5); }, "CB 444 17|18|5"},
        {[&] {
             return c.updateMediaObject(MediaObjectEntry{19, 2, 3, L"v.mxf"});
         },
         "CB 428 19:2:3:v.mxf"},
        {[&] {
             return c.getClipMediaObject(20, L"clip", L"lookup 1", clipId, status, start, duration, media, internal);
         },
         "CB 436 20|clip|lookup 1|4270|4271"},
        {[&] { return c.setNonTransferPhase(21, true, -3); }, "CB 440 21|true|-3"},
        {[&] { return c.sendTransferStatistics(22, L"{\"frames\": 10}"); }, "CB 446 22|{\"frames\": 10}"},
    };
    for (const auto& callback : cases) {
        EXPECT_EQ(callback.call(), 0) << callback.sent;
        EXPECT_EQ(lastCallback(), callback.sent);
    }
    // What the replies carried: the last addMovieClipEx's values went out
    // again with getClipMediaObject, whose reply they now hold.
    EXPECT_EQ(clipId, 4370);
    EXPECT_EQ(status, 4371u);
    EXPECT_EQ(start, 4372u);
    EXPECT_EQ(duration, 4373u);
    // Two entries and not four: the 436 reply replaced the list that the 426 reply had filled. The
    // assertion also guards the index below.
    ASSERT_EQ(media.size(), 2u);
    EXPECT_EQ(media[1], (MediaObjectEntry{4372, 2, 4, L"m437.2 \u00e9.mxf"}));
    EXPECT_EQ(internal, L"r437 \u00e9");
}

TEST_F(TransferCallbacks, RepliesFillTheResultsOfTheCall) {
    std::int32_t clipId = 0;
    EXPECT_EQ(m_client.addMovieClip(1, 2, clipId, L"c", 3, 4, 5), 0);
    EXPECT_EQ(clipId, 4010);
    // Read and dropped, to keep the output in step with the calls.
    lastCallback();

    std::uint32_t start = 100, duration = 200;
    tnTransferCB::MediaObjectList media;
    std::wstring internal;
    EXPECT_EQ(m_client.addMovieClipEx(1, 2, L"c", 4, L"p", start, duration, clipId, media, internal), 0);
    lastCallback();
    EXPECT_EQ(start, 4270u);
    EXPECT_EQ(duration, 4271u);
    EXPECT_EQ(clipId, 4272);
    ASSERT_EQ(media.size(), 2u);
    EXPECT_EQ(media[0], (MediaObjectEntry{4271, 1, 3, L"m427.1 \u00e9.mxf"}));
    EXPECT_EQ(internal, L"r427 \u00e9");

    command("handles 3 7");
    std::uint32_t handles = 0;
    EXPECT_EQ(m_client.getServerHandles(1, handles), 0);
    // The first number goes in the low half and the second in the high half: 7 * 65536 + 3.
    EXPECT_EQ(handles, 0x00070003u);
}

TEST_F(TransferCallbacks, TheServersAnswersAndTheRecordCarryOver) {
    // An answer of "stopped by user" is the call's result ...
    command("result 424 0x00E0800B");
    EXPECT_EQ(m_client.isMovieCancelled(3), tnTransferCB::kTransferStopped);
    lastCallback();
    // ... and goes out again as the fifth item of the next 422.
    EXPECT_EQ(m_client.transferError(3, 4, false, 5), 0);
    // The first four items are the arguments; the fifth is the remembered 0x00E0800B, printed as
    // 14712843.
    EXPECT_EQ(lastCallback(), "CB 422 3|4|false|5|" + number(tnTransferCB::kTransferStopped));

    // 426 carries the lookup text of the last 436, empty before the first.
    std::uint32_t start = 0, duration = 0, status = 0;
    std::int32_t clipId = 0;
    tnTransferCB::MediaObjectList media;
    std::wstring internal;
    EXPECT_EQ(m_client.addMovieClipEx(1, 2, L"a", 0, L"p", start, duration, clipId, media, internal), 0);
    EXPECT_EQ(lastCallback(), "CB 426 1|2|a||0|p|0|0");
    command("result 436 0x80004005");
    EXPECT_EQ(m_client.getClipMediaObject(2, L"a", L"seen \u00e9", clipId, status, start, duration, media, internal),
              TN_E_FAIL);
    lastCallback();
    EXPECT_EQ(clipId, 4370) << "a negative answer's other items are read all the same";
    // Shows two leftovers of the failed call at once: the client kept its lookup text, and start
    // and duration hold 4372 and 4373 from its reply.
    EXPECT_EQ(m_client.addMovieClipEx(1, 2, L"a", 0, L"p", start, duration, clipId, media, internal), 0);
    EXPECT_EQ(lastCallback(), "CB 426 1|2|a|seen \u00e9|0|p|4372|4373");
}

TEST(TransferCallbacksLost, ALostControlServerCancelsTheTransferAndTriggersTheTerminator) {
    TNCOM_NEED_PYTHON();
    // The engine's terminator watches the engine's own process; here it
    // watches a stand-in, which the trigger ends at once.
    auto engine = halvex::platform::ChildProcess::spawn(halvex::platform::SpawnOptions({"sleep", "60"}));
    tnTransferCBClient client(std::make_shared<ProcessTerminator>(engine.pid(), 0));
    halvex::platform::Socket listening;
    const auto port = listenOnInstance(listening, tnCom::kTransferCBPort);
    ASSERT_TRUE(port);
    halvex::test::Child peer({"python3", peerScript(), "engine-callbacks", std::to_string(*port)}, {}, true);
    ASSERT_EQ(client.accept(listening, 30, false), 0);
    ASSERT_EQ(peer.readLine(), "CONNECTED");
    ASSERT_TRUE(peer.writeLine("reset 412"));
    ASSERT_EQ(peer.readLine(), "OK");

    // The reset comes while the engine waits for the reply ...
    EXPECT_EQ(client.movieComplete(1), tnCom::kConnectionReset);
    EXPECT_EQ(peer.readLine(), "CB 412 1");
    EXPECT_FALSE(engine.wait(std::chrono::milliseconds(0)));
    // ... and the next callback cannot be sent.
    EXPECT_EQ(client.isMovieCancelled(1), tnTransferCB::kTransferCancelled);
    const auto ended = engine.wait(std::chrono::seconds(30));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->signal, SIGKILL);
    peer.writeLine("quit");
}

TEST(TransferCallbacksUnconnected, ACallbackWithoutAConnectionReturnsTheSocketsCode) {
    tnTransferCBClient client(nullptr);
    std::int32_t clipId = 3;
    EXPECT_EQ(client.addMovieClip(1, 2, clipId, L"c", 3, 4, 5), tnCom::kNotConnected);
    // The output is left untouched when the request could not be sent.
    EXPECT_EQ(clipId, 3);
}
