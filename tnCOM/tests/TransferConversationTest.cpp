/*
 * Exercises tnTransferClient, which sends requests, together with RecordingTransferCBServer, which
 * answers callbacks on a second connection, against one python3 child that plays the engine on
 * both. Callbacks are queued by command and go out while a Transform is running; the child prints
 * what it was answered as ANSWER lines. The two ends share one activity time: the callback end
 * stamps it, and the client uses it to decide that the engine has gone silent. The last two tests
 * do without the child.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "Delays.h"
#include "ProtocolTestSupport.h"
#include "RecordingTransferCBServer.h"
#include "Registry.h"
#include "tnComResults.h"
#include "tnMessageHeader.h"
#include "tnTransferClient.h"

// The control server's ends of the engine conversations, the request client
// and the callback endpoint, against the python3 peer's fake engine
// (testing/protocol/peer.py, mode engine), which decodes every request from
// the bytes and sends the callbacks it is told to, printing the answers it
// read.

using namespace tnComTest;
using namespace std::chrono_literals;

namespace {

// Tests write the time-out below this key, and Init is what picks it up, so the value must be
// there before Init is called.
constexpr const wchar_t* kServerKey = L"Software\\Tolvern\\Halvex\\Server";

std::string hex(tnResult code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
    return text;
}

// A fake engine and the two ends connected to it.
class EngineConversation : public ::testing::Test {
protected:
    // Only creates the two ends, on the ports from the child's PORTS line; connecting is left to
    // connect(), so that a test can make its settings first.
    void SetUp() override {
        TNCOM_NEED_PYTHON();
        m_engine.emplace(std::vector<std::string>{"python3", peerScript(), "engine", std::to_string(firstInstance())},
                         std::vector<std::string>{}, true);
        ASSERT_TRUE(m_engine->started());
        std::istringstream ports(m_engine->readLine());
        std::string word;
        ports >> word >> m_requestPort >> m_callbackPort;
        ASSERT_EQ(word, "PORTS");
        m_client.emplace(static_cast<std::uint16_t>(m_requestPort));
        m_callbacks.emplace(static_cast<std::uint16_t>(m_callbackPort), L"engine host");
    }
    void TearDown() override {
        if (m_engine) m_engine->writeLine("quit");
    }

    // Both connections are made before ACCEPTED is awaited, and the receiver starts after that.
    // Without watch the client is given no activity time, and a Transform may then outlast the
    // time-out.
    void connect(bool watch = true) {
        ASSERT_EQ(m_client->connect(L"127.0.0.1"), 0);
        ASSERT_EQ(m_callbacks->connect(L"127.0.0.1"), 0);
        ASSERT_TRUE(m_engine->waitForLine("ACCEPTED"));
        ASSERT_EQ(m_callbacks->startReceiver(), 0);
        if (watch) m_client->linkSilenceWatch(m_callbacks->lastActivity());
    }
    void command(const std::string& line) {
        ASSERT_TRUE(m_engine->writeLine(line));
        ASSERT_TRUE(m_engine->waitForLine("OK")) << line;
    }
    // The distinct numbers show the order on the wire: the call passes 10, -1, 20 and request 302
    // carries 10, 20, -1.
    tnResult transform() {
        SrvrParam source;
        SrvrParam dest;
        source.file = L"news.mov";
        dest.file = L"copy \u00e9";
        return m_client->Transform(MOVIE_TYPE_MXF, 10, -1, 20, source, dest, true);
    }
    // The next line of the engine that starts with the prefix.
    std::string lineStarting(const std::string& prefix) {
        // Lines with another beginning are read and lost. An empty line ends the loop as well and
        // is returned, so that the caller's comparison fails instead of the loop running on.
        for (;;) {
            const std::string line = m_engine->readLine();
            if (line.empty() || line.rfind(prefix, 0) == 0) return line;
        }
    }

    std::optional<halvex::test::Child> m_engine;
    unsigned m_requestPort = 0;
    unsigned m_callbackPort = 0;
    std::optional<tnTransferClient> m_client;
    std::optional<RecordingTransferCBServer> m_callbacks;
};

}  // namespace

TEST_F(EngineConversation, RequestsCarryTheirBodiesAndRepliesTheirValues) {
    connect();
    command("version 61");
    command("result 300 0x80c06002");
    std::int32_t version = 0;
    EXPECT_EQ(m_client->getTransferVersion(version), 0);
    EXPECT_EQ(version, 61);
    EXPECT_EQ(m_engine->readLine(), "REQ 306");
    EXPECT_EQ(m_client->Init(L"GenericFileServer \u00e9", 5), TN_E_WRITE_PLUGIN_LOAD);
    EXPECT_EQ(m_engine->readLine(), "REQ 300 GenericFileServer \u00e9|5");
    EXPECT_EQ(transform(), 0);
    EXPECT_EQ(m_engine->readLine(), "REQ 302 2|10|20|-1|news.mov|copy \u00e9|true");
    std::vector<std::uint8_t> job{'<', 'J', '/', '>'};
    EXPECT_EQ(m_client->Transform_XML(job), 0);
    EXPECT_EQ(m_engine->readLine(), "REQ 304 4");
    // The entry shows that GetResults empties the list it is given instead of adding to it.
    tnTransfer::ResultLines lines{L"left over"};
    EXPECT_EQ(m_client->GetResults(lines), 0);
    EXPECT_TRUE(lines.empty());
}

TEST_F(EngineConversation, EveryCallbackReachesItsOperationAndTheAnswerGoesBack) {
    connect();
    // Each callback as the engine sends it, what reached the operation, and
    // the answer the engine read.
    const struct {
        // @clip stands for the id that the 400 was answered with, here 71. The last value of the
        // 422 command, 9, does not reach the operation, as its row shows.
        const char* command;
        const char* reached;
        // A pair such as 13:14 is one 32-bit number, low half first: 14 * 65536 + 13 = 917517, the
        // value the second 416 starts from. The 426 row answers 90001 and 252 to 90000 and 250, so
        // a mere echo would fail.
        const char* answer;
    } cases[] = {
        {"callback 400 7 11 'clip \u00e9' 250 144000 90000", "400 7|11|clip \u00e9|250|144000|90000",
         "ANSWER 400 71|0x00000000"},
        {"callback 402 7 @clip 40 -1 120 -30000000000 2048 5", "402 7|71|40|-1|120|-30000000000|2048|5",
         "ANSWER 402 0x00000000"},
        {"callback 432 7 4", "432 7|4", "ANSWER 432 0x00000000"},
        {"callback 404 7 71 internal", "404 7|71|internal", "ANSWER 404 0x00000000"},
        {"callback 406 7 'movie name'", "406 7|movie name", "ANSWER 406 0x00000000"},
        {"callback 408 71 '\\\\srv\\a.mxf' ws", "408 71|\\\\srv\\a.mxf|ws", "ANSWER 408 0x00000000"},
        {"callback 412 9", "412 9", "ANSWER 412 0x00000000"},
        // The movie's percentage and count come from the last 402.
        {"callback 414 9 10 true", "414 9|10|40|120|true", "ANSWER 414 0x00000000"},
        {"callback 434 9 11", "434 9|11", "ANSWER 434 0x00000000"},
        {"callback 430 12", "430 12", "ANSWER 430 0x00000000"},
        {"callback 416 13", "416 13|0", "ANSWER 416 13:14|0x00000000"},
        // A second 416 hands the operation what the first answered.
        {"callback 416 3", "416 3|917517", "ANSWER 416 3:4|0x00000000"},
        {"callback 418 12 14 75 5", "418 12|14|75|5", "ANSWER 418 0x00000000"},
        {"callback 422 12 -1 true -2132779001 9", "422 12|-1|true|-2132779001", "ANSWER 422 0x00000000"},
        {"callback 424 15", "424 15", "ANSWER 424 0x00000000"},
        {"callback 438 15 16", "438 15|16", "ANSWER 438 0x00000000"},
        {"callback 436 20 clip 'uid 1' 4 5", "436 20|clip|uid 1|4|5", "ANSWER 436 203|2|4|5|[]|uid 1|0x00000000"},
        {"callback 426 0 17 ex uid2 1000 '\\\\src\\f.mov' 90000 250", "426 0|17|ex|uid2|1000|\\\\src\\f.mov|90000|250",
         "ANSWER 426 90001|252|172|[172:1:2:mob \u00e9]|ex.int|0x00000000"},
        {"callback 444 17 172 5", "444 17|172|5", "ANSWER 444 0x00000000"},
        {"callback 428 19:2:3:v.mxf", "428 19|2|3|v.mxf", "ANSWER 428 0x00000000"},
        // The non-transfer phase leaves the movie's percentage alone.
        {"callback 440 21 true -3", "440 21|true|-3", "ANSWER 440 0x00000000"},
        {"callback 414 9 10 false", "414 9|10|40|120|false", "ANSWER 414 0x00000000"},
        {"callback 446 22 '{\"frames\": 10}'", "446 22|{\"frames\": 10}", "ANSWER 446 0x00000000"},
    };
    // This only queues the callbacks; they are sent during the Transform below, so the time taken
    // next is older than all of them.
    for (const auto& c : cases) command(c.command);
    const auto before = m_callbacks->lastActivity()->load();
    // Gives the clock time to move on, as the check below asks for a strictly later stamp.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(transform(), 0);
    for (const auto& c : cases) EXPECT_EQ(lineStarting("ANSWER"), c.answer) << c.command;
    std::vector<std::string> reached;
    for (const auto& c : cases) reached.push_back(c.reached);
    // Compares the whole record, so a missing, doubled or reordered call fails as well. The
    // answers have been read by now, so the operations have run.
    EXPECT_EQ(m_callbacks->calls(), reached);
    EXPECT_GT(m_callbacks->lastActivity()->load(), before) << "every callback stamps the activity time";

    // The operation's result ends the answer.
    m_callbacks->answer(TN_S_CANCELLED);
    command("callback 424 15");
    EXPECT_EQ(transform(), 0);
    EXPECT_EQ(lineStarting("ANSWER"), "ANSWER 424 0x00e08005");
}

TEST_F(EngineConversation, ASilentEngineEndsTheTransformAfterTheTimeOut) {
    // Polling every 50 ms lets the client notice the silence soon after its limit; the setting is
    // in place before anything connects.
    tnUtils::Delays::set(L"TransferClient.SilencePoll", 50ms);
    tnUtils::Registry::WriteLocalMachineValue(kServerKey, L"Transfer Engine Timeout", 1u);
    connect();
    halvex::test::CapturedLog log;
    ASSERT_EQ(m_client->Init(L"x", 7), 0);
    // The registry value counts seconds, so 1 becomes 1000 ms.
    EXPECT_EQ(m_client->transformTimeout(), 1000ms);
    EXPECT_TRUE(log.contains("Transfer engine timeout configured as 1 seconds."));
    // A callback before the silence keeps the watch alive for its length.
    command("callback 424 1");
    command("silent");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transform(), TN_E_ENGINE_CONNECTION_LOST);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The queued 424 goes out after start was taken, and the second of silence counts from that
    // callback, so the wait cannot be shorter than 1000 ms.
    EXPECT_GE(waited, 1000ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(log.contains("Transfer aborting - nothing heard from the Halvex Engine in 1 seconds."));
    tnUtils::Delays::reset(L"TransferClient.SilencePoll");
}

// The same one-second limit, but with no activity time linked. The abort comes only after 1500 ms,
// so a Transform that came back earlier would have been ended by something else, such as the
// time-out.
TEST_F(EngineConversation, WithoutTheWatchATransformWaitsPastTheTimeOut) {
    tnUtils::Registry::WriteLocalMachineValue(kServerKey, L"Transfer Engine Timeout", 1u);
    connect(false);
    ASSERT_EQ(m_client->Init(L"x", 7), 0);
    command("silent");
    std::thread aborter([&] {
        std::this_thread::sleep_for(1500ms);
        m_client->abort();
    });
    const auto start = std::chrono::steady_clock::now();
    const tnResult result = transform();
    // Joined before the checks, because a std::thread that is still joinable when destroyed ends
    // the program.
    aborter.join();
    EXPECT_NE(result, TN_E_ENGINE_CONNECTION_LOST);
    EXPECT_TRUE(tnFailed(result));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
}

// Two rules in one conversation: a text value is passed over in favour of 600 seconds, and a reply
// whose method isn't the request's plus one is refused. The engine is a thread here, which can
// send such a wrong id.
TEST(TransferClient, TheTimeOutIsADwordSettingElse600Seconds) {
    halvex::platform::Socket listening;
    const auto port = listenOnInstance(listening, tnCom::kTransferPort);
    ASSERT_TRUE(port);
    tnTransferClient client(*port);
    std::thread engine([&] {
        auto accepted = listening.accept(std::chrono::seconds(30));
        if (!accepted) return;
        // Answers two requests: the first with its own id plus one, the
        // second with an id that belongs to no request.
        for (const std::uint16_t answer : {301, 999}) {
            const Bytes header = receiveAll(*accepted, tnCom::kHeaderBytes);
            if (header.size() != tnCom::kHeaderBytes) return;
            const std::uint32_t length = header[6] | header[7] << 8 | header[8] << 16 | header[9] << 24;
            receiveAll(*accepted, length);
            // A header and one integer item of six bytes: 301 is 0x012D and travels as 2d 01, 999
            // as e7 03.
            const Bytes reply{0x74,
                              0x6e,
                              0x00,
                              0x30,
                              static_cast<std::uint8_t>(answer & 0xFF),
                              static_cast<std::uint8_t>(answer >> 8),
                              6,
                              0,
                              0,
                              0,
                              0x16,
                              0,
                              0,
                              0,
                              0,
                              0};
            accepted->sendSome(std::as_bytes(std::span(reply)), std::chrono::seconds(5));
        }
        // Keeps the connection open until the client disconnects; returning at once would close it
        // under the client.
        receiveAll(*accepted, 1);
    });
    ASSERT_EQ(client.connect(L"127.0.0.1"), 0);
    tnUtils::Registry::WriteLocalMachineValue(kServerKey, L"Transfer Engine Timeout", std::wstring(L"5"));
    EXPECT_EQ(client.Init(L"x", 7), 0);
    EXPECT_EQ(client.transformTimeout(), std::chrono::milliseconds(600000)) << "a text is no time-out";
    EXPECT_EQ(client.Init(L"x", 7), tnCom::kWrongMethod);
    // Ends the engine thread's last read, without which the join would go on waiting.
    client.disconnect();
    engine.join();
}

TEST(TransferCBServer, AnIdWithoutOperationEndsTheReceiverWithTheBareCode) {
    halvex::test::CapturedLog log;
    RecordingTransferCBServer server(0, L"");
    for (const std::uint16_t id : {401, 410, 420, 442, 448, 399}) {
        // The body is empty and the code is still kWrongMethod, so the id is judged before
        // anything is read from the body.
        tnMarshalBuffer body;
        try {
            server.handle(id, body);
            ADD_FAILURE() << id;
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), tnCom::kWrongMethod) << id;
            EXPECT_EQ(e.message(), L"HRESULT 0x81407009 in socket receiver");
        }
        // The exception's text has the code alone; the id is found in the log.
        EXPECT_TRUE(log.contains("TransferCBServer: Invalid MethodID (" + std::to_string(id) + ")")) << id;
    }
    EXPECT_EQ(server.callCount(), 0u);
    EXPECT_EQ(hex(tnCom::kWrongMethod), "0x81407009");
}
