/*
 * Runs the observer server endpoint against a client and checks what reaches the handlers and what
 * goes back. A request arrives on the accepted connection, the receiver decodes it into the
 * server's values and calls a handler that records the call, and the reply is built from those
 * values and sent under the next id. Some values outlast a request, so earlier requests can show
 * in later replies. One fixture talks through a Python peer that decodes replies; RawClient uses a
 * plain socket, for exact bytes and for messages that must end the connection.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "ProtocolTestSupport.h"
#include "RecordingObserverServer.h"
#include "tnComResults.h"
#include "tnMessageHeader.h"

// The control server's observer endpoint, its handlers a recording stand-in.
// The python3 peer (tnCOM_peer.py, mode observer-client) makes each request
// from the request table it was written with and reads the reply by the same
// table, item by item to the last byte; the peer prints the reply's items in
// brief and its result.

using namespace tnComTest;
using namespace std::chrono_literals;
using halvex::platform::Socket;

namespace {

class ObserverServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TNCOM_NEED_PYTHON();
        // Listening has to start before the child does, since the child connects to this port as
        // soon as it runs.
        const auto port = listenOnInstance(m_listening, tnCom::kObserverPort);
        ASSERT_TRUE(port);
        m_peer.emplace(std::vector<std::string>{"python3", peerScript(), "observer-client", std::to_string(*port)},
                       std::vector<std::string>{}, true);
        ASSERT_EQ(m_server.accept(m_listening, 30, false), 0);
        ASSERT_EQ(m_peer->readLine(), "CONNECTED");
        // Started last: from here on the receiver reads the connection and answers, so the peer's
        // requests must not be expected to work earlier.
        ASSERT_EQ(m_server.startReceiver(), 0);
    }
    void TearDown() override {
        // This runs even when SetUp stopped early, and then there may be no peer yet.
        if (m_peer) m_peer->writeLine("quit");
    }

    // The reply the peer read to the request it made of the words.
    std::string request(const std::string& words) {
        // One line out, one line back. When this returns the peer has read the complete reply, so
        // the handler has finished and lastCall belongs to this request.
        EXPECT_TRUE(m_peer->writeLine("request " + words));
        return m_peer->readLine();
    }
    std::string lastCall() {
        const auto calls = m_server.calls();
        return calls.empty() ? "" : calls.back();
    }

    Socket m_listening;
    std::optional<halvex::test::Child> m_peer;
    RecordingObserverServer m_server;
};

// The servers of the handlers, as the peer reads each reply form.
const std::string kSourceForm1 =
    "[1:Server 1 \u00e9:strDrainName=drain1:volumes=1,2:Server 2 \u00e9:strDrainName=drain2:volumes=1]";
// The comma divides servers, not volumes: "volumes=1" ends server 1 and "2:Server 2" begins the
// next one.
const std::string kSourceForm2 = "[1:Server 1 \u00e9:volumes=1,2:Server 2 \u00e9:volumes=1]";
const std::string kSourceForm3 =
    "[1:Server 1 \u00e9:m_serverAttributes=ALLOW_MOVIE_REPLACE=yes;:volumes=1,"
    "2:Server 2 \u00e9:m_serverAttributes=ALLOW_MOVIE_REPLACE=yes;:volumes=1]";
// The form with the drain name, the attributes and the output mode together; the mode is the
// server's own number here.
const std::string kSourceForm4 =
    "[1:Server 1 \u00e9:strDrainName=drain1:m_serverAttributes=ALLOW_MOVIE_REPLACE=yes;:metadataOutputMode=1:"
    "volumes=1,2:Server 2 \u00e9:strDrainName=drain2:m_serverAttributes=ALLOW_MOVIE_REPLACE=yes;:"
    "metadataOutputMode=2:volumes=1]";

}  // namespace

// Several ids can share a handler: 104, 198, 214 and 232 all reach getSrcServers and differ just
// in the form of the reply. What a handler is given can also be less than was sent, as with 164,
// whose last value -5 does not appear in the call.
TEST_F(ObserverServerTest, EveryRequestReachesItsHandlerAndItsReplyLeavesInItsForm) {
    struct Case {
        std::uint16_t id;
        std::string words;  // the request's values, as the peer takes them
        std::string call;   // what reached the handler
        std::string reply;  // the reply's items and result, as the peer read them
    };
    const Case cases[] = {
        {100, "", "getObserverVersion()", "69|0x00000000"},
        {102, "pc", "registerWorkstation(pc)", "0x8000000d"},
        {104, "", "getSrcServers()", kSourceForm1 + "|0x00000000"},
        {198, "", "getSrcServers()", kSourceForm2 + "|0x00000000"},
        {214, "", "getSrcServers()", kSourceForm3 + "|0x00000000"},
        {232, "", "getSrcServers()", kSourceForm4 + "|0x00000000"},
        {106, "", "getDestServers()", "[3:Server 3 \u00e9:strDrainName=drain3:volumes=1]|0x00000000"},
        {200, "", "getDestServers()", "[3:Server 3 \u00e9:volumes=1]|0x00000000"},
        {216, "", "getDestServers()", "[3:Server 3 \u00e9:volumes=1]|0x00000000"},
        {234, "", "getDestServers()",
         "[3:Server 3 \u00e9:strDrainName=drain3:m_serverAttributes=ALLOW_MOVIE_REPLACE=yes;:metadataOutputMode=3:"
         "volumes=1]|0x00000000"},
        {108, "5", "getDefDestServerName(5)", "dest 5|0x00000000"},
        {116, "7", "getSrcMovieCount(7)", "1007|0x00000000"},
        {118, "8", "getDestMovieCount(8)", "2008|0x00000000"},
        {120, "9", "movieExists(9)", "true|0x00000000"},
        {128, "a,b", "getNewClipId([a,b])", "clip-2|0x00000000"},
        {130, "13", "getMovieTransferRate(13)", "130|0x00000000"},
        {132, "14", "getClipInfo(14)", "name 14|id 14|0x00000000"},
        {134, "15 16", "getClipRelocatedWorkstation(15|16)", "edit-9|0x00000000"},
        {138, "ws1 1 2 3", "relocateEssenceFiles(ws1|1|2|3)", "0x00000000"},
        {140, "ws3 6 7 'in out' 100 250", "startTransfer(ws3|6|7|in out|100|250)", "5007|0x00000000"},
        {142, "20 21", "cancelTransfer(20|21)", "0x00000000"},
        {144, "23 24", "stopClipTransfer(23|24)", "0x00000000"},
        {146, "25 true false", "deleteMovie(25|true|false)", "0x00000000"},
        {148, "", "getMediaFormatTypes()", "[DV,XDCAM HD \u00e9]|0x00000000"},
        {150, "28 1", "prioritiseMovie(28|1)", "0x00000000"},
        {152, "pc1", "checkForSuperuser(pc1)", "0x00000000"},
        {154, "pc22", "getFeatureLimitations(pc22)", "4|0x00000000"},
        {156, "0123ABCD", "validateCsConfigPassword(0123ABCD)", "0x00000000"},
        {158, "29 true 30", "rankMovies(29|true|30)", "0x00000000"},
        {162, "31", "getUrnList(31)", "[2:urn:31,3:urn:inv]|0x00000000"},
        {164, "32 2 urn:x -5", "validateUrn(32|2|urn:x)", "0x00000000"},
        {166, "33 1 v", "validateMxfMovie(33|1|v)", "0x00000000"},
        {168, "ws4 8 9 p 1 2 dest parent 3", "startTransferEx(ws4|8|9|p|1|2|dest|parent|3)", "6009|0x00000000"},
        {172, "34", "getParentServer(34)", "35|0x00000000"},
        {174, "2", "registerClientType(2)", "0x00000000"},
        {176, "srv", "getMdcd(srv)", "010203|0x00000000"},
        {178, "17", "getRefMovieName(17)", "ref 17|0x00000000"},
        {180, "aux", "getAuxMdcd(aux)", "04|0x00000000"},
        {182, "18 19", "getRefClipName(18|19)", "\\\\ref\\clip.mov|0x00000000"},
        {184, "22", "stopMovieTransfer(22)", "0x00000000"},
        {188, "35", "getRefMovie(35)", "23|0x00000000"},
        {190, "pub mov ws 0102 '' 03", "publishMovie(pub|mov|ws|0102||03)", "0x00000000"},
        {192, "events", "registerForCustomEvents(events)", "0x00000000"},
        {194, "defaults unused", "getClientDefaults(defaults|unused)", "07|0x00000000"},
        {196, "pc uuid-1", "register2(pc|uuid-1)", "0x00000000"},
        {202, "3 50", "getFirstSrcMovies(3|50)", "[movie:301:movie:clips=1,movie:302:movie:clips=1]|0x00000000"},
        // The movies of 202 are gone before the next list is made.
        {212, "a,b", "getMoviesByNames([a,b])", "[movie:1:a:clips=1,movie:2:b:clips=1]|0x00000000"},
        {204, "4 1", "getFirstDestMovies(4|1)", "[movie:-399:movie:clips=1]|0x00000000"},
        {206, "0", "getNextMovies(0)", "[]|0x00000000"},
        {208, "10", "getMovie(10)", "movie:10:movie:clips=1|0x00000000"},
        {210, "'News \u00e9'", "getMovieByName(News \u00e9)", "movie:77:News \u00e9:clips=1|0x00000000"},
        {218, "36", "getPreflightCheck(36)", "3c|3e3e|0x00000000"},
        {220, "37 2 me", "getPreflightCheckReport(37|2|me)", "09|0x00000000"},
        {222, "11 12", "getClip(11|12)", "clip:12:11:clip 12|0x00000000"},
        {224, "ws2 4 5", "relocateMovieEssenceFiles(ws2|4|5)", "0x00000000"},
        {226, "pub mov ws a.xml=3c,b.bin=", "publishMovieEx(pub|mov|ws|[a.xml=3c,b.bin=])", "0x00000000"},
        {228, "ws5 1 2 3 t 4 5 a b 6", "startTransferAs02Clip(ws5|1|2|3|t|4|5|a|b|6)", "7003|0x00000000"},
        {230, "26 27 false true", "deleteAs02Clip(26|27|false|true)", "0x00000000"},
        {236, "srv2", "getServerAuxMdcd(srv2)", "0506|0x00000000"},
        {238, "40,41", "getRefMoviePaths([40,41])", "[\\\\ref\\40,\\\\ref\\41]|0x00000000"},
        {240, "42 43", "getTransferItemText(42|43)", "copying \u00e9|0x00000000"},
    };
    std::set<std::uint16_t> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ids.insert(c.id);
        const std::string reply = request(std::to_string(c.id) + " " + c.words);
        // A reply's method id is the request's plus one, so 100 is answered by 101.
        EXPECT_EQ(reply, "REPLY " + std::to_string(c.id + 1) + " " + c.reply);
        EXPECT_EQ(lastCall(), c.call);
    }
    // As many calls as rows: together with the check of the last call, this shows that no request
    // ran a handler twice.
    EXPECT_EQ(m_server.callCount(), std::size(cases));
    // The table above is the whole request table.
    for (unsigned id = 0; id <= 0xFFFF; ++id) {
        // Ids outside the table, replies among them, must be reported as not served. The loop
        // counter is wider than an id because a 16-bit one would wrap from 0xFFFF to 0 and the
        // loop would not end.
        EXPECT_EQ(tnObserverServer::isServed(static_cast<std::uint16_t>(id)),
                  ids.count(static_cast<std::uint16_t>(id)) == 1)
            << id;
    }
    // The client's instance id stays as 196 left it.
    EXPECT_EQ(m_server.clientInstanceUuid(), L"uuid-1");
    EXPECT_TRUE(m_server.isReceiverRunning());
}

// The requests build on one another: the first three leave values behind, and the failing ones
// afterwards show which of these are kept.
TEST_F(ObserverServerTest, WhatARequestDoesNotCarryKeepsItsEarlierValue) {
    // 177 writes the server name of 176's request into the block, 140 its
    // path into the member that 135 answers.
    EXPECT_EQ(request("176 srv9"), "REPLY 177 010203|0x00000000");
    EXPECT_EQ(request("140 ws 1 2 'in out' 0 0"), "REPLY 141 5002|0x00000000");
    EXPECT_EQ(request("196 pc uuid-7"), "REPLY 197 0x00000000");

    // Handlers that fail before they set their outputs: their replies carry
    // what the earlier requests left, but never an earlier message's bytes.
    m_server.answer(TN_E_SERVER_OFFLINE, false);
    // 134 brings no path itself, so "in out" can come only from request 140; in the same way 109
    // below shows the name sent with 176.
    EXPECT_EQ(request("134 3 4"), "REPLY 135 in out|0x80606002");
    EXPECT_EQ(request("108 6"), "REPLY 109 srv9|0x80606002");
    // Bytes are the exception: the item is empty and not the 010203 that 177 carried.
    EXPECT_EQ(request("188 35"), "REPLY 189 |0x80606002");
    // The text "other" of this request must not replace the instance id that 196 set, which is
    // checked next.
    EXPECT_EQ(request("152 other"), "REPLY 153 0x80606002");
    EXPECT_EQ(m_server.clientInstanceUuid(), L"uuid-7");
}

namespace {

// The endpoint on an accepted connection, its receiver running, and the
// plain socket of the client that connected.
struct RawClient {
    // Throws on failure because gtest's fatal assertions return from the function and cannot be
    // used in a constructor. Connecting before accept works on one thread, as the listening socket
    // queues the connection.
    RawClient() {
        const auto found = listenOnInstance(listening, tnCom::kObserverPort);
        if (!found) throw std::runtime_error("no free instance port");
        peer = Socket::tcp();
        peer.connect({halvex::platform::Ipv4Address::loopback(), *found}, 30s);
        if (server.accept(listening, 30, false) != 0) throw std::runtime_error("accept failed");
        if (server.startReceiver() != 0) throw std::runtime_error("no receiver");
    }

    // The header's size is taken from the body given, so a body too short for its method still
    // makes a complete message and the error lies in its items.
    void send(std::uint16_t methodId, const Bytes& body = {}, std::uint16_t interfaceId = tnCom::kObserverInterface) {
        const auto header =
            tnCom::MessageHeader{tnCom::kMagic, interfaceId, methodId, static_cast<std::uint32_t>(body.size())}
                .encode();
        peer.sendAll(std::as_bytes(std::span(header)));
        peer.sendAll(std::as_bytes(std::span(body)));
    }

    // The receiver's end as its owner sees it, once it has ended by itself.
    tnException ended() {
        while (server.isReceiverRunning()) std::this_thread::sleep_for(1ms);
        // Use this only after something that ends the receiver, as the wait above has no time
        // limit.
        tnException error;
        EXPECT_FALSE(server.isReceiverRunning(&error));
        return error;
    }

    Socket listening;
    Socket peer;
    RecordingObserverServer server;
};

}  // namespace

TEST(ObserverServerBytes, TheVersionAndTheDeprecatedRegistrationAnswerInTheseBytes) {
    RawClient client;
    client.send(100);
    // Ten header bytes, low byte first: magic, interface 0x1000, method 0x65 = 101 and size 12.
    // Two integer items of six bytes follow, the version 0x45 = 69 and the result 0, which makes
    // 22.
    EXPECT_EQ(receiveAll(client.peer, 22), (Bytes{0x74, 0x6E, 0x00, 0x10, 0x65, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x16,
                                                  0x00, 0x45, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // Its one text, "pc".
    client.send(102, {0x20, 0x00, 0x03, 0x00, 0x00, 0x00, 0x70, 0x00, 0x63, 0x00, 0x00, 0x00});
    // The same layout with one item: method 0x67 = 103, size 6 and the result 0x8000000D, 16 bytes
    // in all.
    EXPECT_EQ(receiveAll(client.peer, 16),
              (Bytes{0x74, 0x6E, 0x00, 0x10, 0x67, 0x00, 0x06, 0x00, 0x00, 0x00, 0x16, 0x00, 0x0D, 0x00, 0x00, 0x80}));
    // Here the deprecated registration does reach its handler, whereas the client answers it
    // without sending a request.
    EXPECT_EQ(client.server.calls(), (std::vector<std::string>{"getObserverVersion()", "registerWorkstation(pc)"}));
}

// A row gets a fresh connection, does one thing that the receiver must not accept or survive, and
// expects the receiver to end with the given code, without a handler call or a reply.
TEST(ObserverServerEnds, WhatEndsTheConnectionWithoutAReply) {
    const std::string bareCode = "HRESULT 0x81407009 in socket receiver";
    struct Case {
        const char* name;
        std::function<void(RawClient&)> act;
        tnResult code;
        std::string message;      // the start of the last error's text
        std::uint16_t refusedId;  // the id logged as invalid; 0 for none
    };
    // The 110 row sends a body as well, so it is the id that is refused, not a missing body. An
    // empty message in a row accepts any error text.
    const Case cases[] = {
        // A first movie form the protocol still has, an id it never had, a reply.
        {"110", [](RawClient& c) { c.send(110, Bytes(12, 0)); }, tnCom::kWrongMethod, bareCode, 110},
        {"186", [](RawClient& c) { c.send(186); }, tnCom::kWrongMethod, bareCode, 186},
        {"101", [](RawClient& c) { c.send(101); }, tnCom::kWrongMethod, bareCode, 101},
        {"another interface", [](RawClient& c) { c.send(100, {}, tnCom::kObserverCBInterface); },
         tnCom::kWrongInterface, "8192 is the wrong interface id, expected 4096", 0},
        {"a short body",
         [](RawClient& c) {
             // An integer item takes six bytes, two of tag and four of value; this body stops
             // after the first value byte.
             c.send(108, {0x16, 0x00, 0x05});
         },
         tnCom::kReadPastEnd, "", 0},
        {"a wrong tag",
         [](RawClient& c) {
             // The length is right for an integer, but the tag is 0x13 in place of 0x16.
             c.send(108, {0x13, 0x00, 0x05, 0x00, 0x00, 0x00});
         },
         tnCom::kWrongTag, "", 0},
        {"the client's close", [](RawClient& c) { c.peer.close(); }, tnCom::kConnectionReset, "Connection with ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and before the connection, so the refusals counted below belong
        // to this row.
        halvex::test::CapturedLog log;
        RawClient client;
        c.act(client);
        const tnException error = client.ended();
        EXPECT_EQ(error.code(), c.code);
        const std::string message = tnUtils::Strings::ToUtf8(error.message());
        // Searching backwards from position 0 tests for a prefix: the result is 0 if the text
        // starts with the message, and always 0 for an empty message.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_EQ(client.server.callCount(), 0u);
        // Skipped for the row that closed its own socket, where nothing can be read any more.
        if (client.peer) {
            // Nothing came back before the end of the connection.
            EXPECT_TRUE(receiveAll(client.peer, 1).empty());
        }
        const auto refusals = log.linesWith("ObserverServer: Invalid MethodID (" + std::to_string(c.refusedId) + ")");
        // A refused id is logged once; rows with 0 look for an entry about id 0 and expect none.
        EXPECT_EQ(refusals.size(), c.refusedId != 0 ? 1u : 0u);
    }
}
