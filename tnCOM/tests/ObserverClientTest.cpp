/*
 * Sends the observer client's requests over a connection to a Python peer and checks both ends of
 * the exchange. A call goes out as a message, the fake decodes and records it and replies with
 * values computed from the request's id, and the test compares the call's outputs and result, then
 * the recorded id and values and, in some rows, the bytes. The client picks between forms of a
 * request by the server version it last asked for, so the order of calls within a test matters.
 * Recorded requests are handed out one after another, so a request left untaken would be compared
 * with a later call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CapturedLog.h"
#include "FakeControlServer.h"
#include "StringUtilities.h"
#include "tnClientInstanceId.h"
#include "tnComResults.h"
#include "tnObserverClient.h"
#include "tnRequestTransaction.h"

// The client's observer requests against the python fake control server,
// which reads each request from the byte layouts and answers with values
// made from the request's id (item k of the reply to request n: the int
// n * 100 + k, the text "rn.k é", the bytes "bn.k"; movies, servers and
// clips with ids made the same way).

using namespace tnComTest;
using Bytes = std::vector<std::uint8_t>;

namespace {

// k counts the values of one reply from 0. The fake computes the same formula on its side, so both
// must change together: replyInt(116, 0) is 11600.
std::int32_t replyInt(int id, int k) { return id * 100 + k; }
std::wstring replyText(int id, int k) { return L"r" + std::to_wstring(id) + L"." + std::to_wstring(k) + L" \u00e9"; }
// The characters become raw bytes with no terminator: replyBytes(176, 0) is the six bytes of
// "b176.0".
Bytes replyBytes(int id, int k) {
    const std::string text = "b" + std::to_string(id) + "." + std::to_string(k);
    return Bytes(text.begin(), text.end());
}

// Keeps order and duplicates, so comparing the result with a list of ids also checks the number of
// movies and their sequence.
std::vector<std::int32_t> movieIds(const std::deque<MovieInfo>& movies) {
    std::vector<std::int32_t> ids;
    for (const auto& movie : movies) ids.push_back(movie.m_movieID);
    return ids;
}

// The servers of a reply to request id: ids id * 10 + 1 and + 2.
void expectServers(const std::deque<TNServer>& servers, int id, int form) {
    // Stops before the loop indexes a list that is too short. A fatal assertion returns from this
    // helper alone; the calling lambda still goes on and returns its result.
    ASSERT_EQ(servers.size(), 2u);
    for (int n = 0; n < 2; ++n) {
        const TNServer& server = servers[static_cast<std::size_t>(n)];
        const int number = id * 10 + n + 1;
        EXPECT_EQ(server.serverID, number);
        EXPECT_EQ(server.strName, L"Peer server " + std::to_wstring(number));
        EXPECT_EQ(server.PrimaryCredentials.strUser, L"user" + std::to_wstring(number));
        ASSERT_EQ(server.volumeDeque.size(), 2u);
        // What only some forms carry.
        EXPECT_EQ(server.strDrainName, form == 1 || form == 4 ? L"drain" + std::to_wstring(number) : L"");
        // Form 1 has the drain name, form 2 the workgroup, form 3 workgroup and attributes, form 4
        // these three and the output mode. A field that its form does not carry must come out
        // empty or 0, so the checks name a value for both cases.
        EXPECT_EQ(server.m_serverAttributes, form >= 3 ? L"PREVENT_OVERWRITE=yes;" : L"");
        EXPECT_EQ(server.metadataOutputMode, form == 4 ? static_cast<std::uint32_t>(number) : 0u);
        EXPECT_EQ(server.PrimaryCredentials.strWorkgroup, form == 1 ? L"" : L"WG");
    }
}

// Lets expected bodies be written with gaps between items. The comparison is on text, so the
// literals must use lower-case digits, as textHex does.
std::string hex(const std::string& spaced) {
    std::string out;
    for (const char c : spaced) {
        if (c != ' ') out += c;
    }
    return out;
}

// A text item as it travels, in hexadecimal.
std::string textHex(const std::wstring& text) {
    // The terminating zero unit belongs to the item and to its count: "pc" gives three units, six
    // bytes.
    const std::string units = tnUtils::Strings::ToUtf16LE(text) + std::string(2, '\0');
    const std::uint32_t count = static_cast<std::uint32_t>(units.size() / 2);
    // The tag 0x20 takes two bytes and the unit count four, low byte first. The two high count
    // bytes are fixed at zero, so the helper holds for texts below 65536 units with the
    // terminator. The brace list keeps the zero bytes, at which a string made from a plain literal
    // would end.
    std::string bytes = {'\x20', '\x00', static_cast<char>(count & 0xFF), static_cast<char>(count >> 8), 0, 0};
    bytes += units;
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The cast to an unsigned byte comes before the shift because char may be signed: 0xE9 would
    // otherwise be negative and index before the start of the digits.
    for (const char c : bytes) {
        out += digits[static_cast<std::uint8_t>(c) >> 4];
        out += digits[static_cast<std::uint8_t>(c) & 0xF];
    }
    return out;
}

// One row of the request table. The constructor's defaults let a row stop after args: it then
// expects result 0, and its empty body means that the bytes are not compared.
struct RequestCase {
    RequestCase(std::uint16_t id_, std::function<tnResult(tnObserverClient&)> call_, std::string args_,
                tnResult result_ = 0, std::string body_ = {})
        : id(id_), call(std::move(call_)), args(std::move(args_)), result(result_), body(std::move(body_)) {}

    // The id expected on the wire. It shows which form of a request the client chose, and the
    // reply values checked in the lambda derive from it.
    std::uint16_t id;
    // Makes the request and checks its outputs.
    std::function<tnResult(tnObserverClient&)> call;
    // The values the peer read from the body.
    std::string args;
    // What the call must return. It need not be a failure: 206 expects 1 together with an empty
    // batch.
    tnResult result;
    // The whole body in hexadecimal, where given.
    std::string body;
};

// Gives a test its own fake and one connected client, so versions and recorded requests do not
// carry over from one test to the next.
class ObserverClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        TNCOM_NEED_PYTHON();
        m_fake = std::make_unique<FakeControlServer>();
        ASSERT_EQ(m_client.connect(loopback(m_fake->observerPort)), 0);
    }

    FakeControlServer& fake() { return *m_fake; }
    // Makes a call that must send exactly one request, checks its result and takes that request
    // off the fake's record to return its id. A call that sends nothing must not go through here,
    // as there would be no request of its own to take.
    int requestSent(const std::function<tnResult()>& call, tnResult expected = 0) {
        EXPECT_EQ(call(), expected);
        return fake().nextRequest().id;
    }
    // Tells the fake which version to report, then has the client ask for it. Both steps are
    // needed: the client goes by the version in the reply, not by what the fake is set to. It uses
    // up one recorded request, id 100.
    void useVersion(std::int32_t version) {
        ASSERT_EQ(fake().command("version " + std::to_string(version)), "OK");
        std::int32_t got = 0;
        EXPECT_EQ(requestSent([&] { return m_client.getObserverVersion(got); }), 100);
        EXPECT_EQ(got, version);
    }

    std::unique_ptr<FakeControlServer> m_fake;
    // Declared after the fake and so destroyed before it: the client goes away while its peer is
    // still there.
    tnObserverClient m_client;
};

}  // namespace

// The rows share one connection and depend on their order. Request 142 must stay directly before
// 164: its failure 0x80606004 is what 164 sends as its last item, read by the peer as the signed
// -2141167612 and seen in the body as 04 60 60 80. The lambdas check the outputs, the loop at the
// end checks the result and what was sent.
TEST_F(ObserverClientTest, EveryRequestSendsItsBodyAndReadsItsReply) {
    // In table order: the server lists before any version request take their
    // first forms, after version 69 their fourth; the validation of a URN
    // carries the result of the request before it (142's server failure).
    const std::wstring instanceId = tnCom::clientInstanceId();
    const RequestCase cases[] = {
        {104,
         [](tnObserverClient& c) {
             std::deque<TNServer> servers;
             const tnResult r = c.getSrcServers(servers);
             expectServers(servers, 104, 1);
             return r;
         },
         ""},
        {106,
         [](tnObserverClient& c) {
             std::deque<TNServer> servers;
             const tnResult r = c.getDestServers(servers);
             expectServers(servers, 106, 1);
             return r;
         },
         ""},
        {100,
         [](tnObserverClient& c) {
             std::int32_t version = 0;
             const tnResult r = c.getObserverVersion(version);
             EXPECT_EQ(version, 69);
             return r;
         },
         ""},
        {232,
         [](tnObserverClient& c) {
             std::deque<TNServer> servers;
             const tnResult r = c.getSrcServers(servers);
             expectServers(servers, 232, 4);
             return r;
         },
         ""},
        {234,
         [](tnObserverClient& c) {
             std::deque<TNServer> servers;
             const tnResult r = c.getDestServers(servers);
             expectServers(servers, 234, 4);
             return r;
         },
         ""},
        {108,
         [](tnObserverClient& c) {
             std::wstring name;
             const tnResult r = c.getDefDestServerName(5, name);
             EXPECT_EQ(name, replyText(108, 0));
             return r;
         },
         "5"},
        {202,
         [](tnObserverClient& c) {
             std::deque<MovieInfo> movies;
             const tnResult r = c.getFirstSrcMovies(3, 50, movies);
             EXPECT_EQ(movieIds(movies), (std::vector<std::int32_t>{20201, 20202}));
             return r;
         },
         "3|50"},
        {204,
         [](tnObserverClient& c) {
             // The list starts with three entries, so the expected two ids show that the reply
             // replaces the caller's content and is not appended to it.
             std::deque<MovieInfo> movies(3);
             const tnResult r = c.getFirstDestMovies(4, 10, movies);
             EXPECT_EQ(movieIds(movies), (std::vector<std::int32_t>{20401, 20402}));
             return r;
         },
         "4|10"},
        // No movie left: an empty batch empties the caller's list.
        {206,
         [](tnObserverClient& c) {
             std::deque<MovieInfo> movies(3);
             const tnResult r = c.getNextMovies(10, movies);
             EXPECT_TRUE(movies.empty());
             return r;
         },
         "10", 1},
        {116,
         [](tnObserverClient& c) {
             std::int32_t count = 0;
             const tnResult r = c.getSrcMovieCount(7, count);
             EXPECT_EQ(count, replyInt(116, 0));
             return r;
         },
         "7"},
        {118,
         [](tnObserverClient& c) {
             std::int32_t count = 0;
             const tnResult r = c.getDestMovieCount(8, count);
             EXPECT_EQ(count, replyInt(118, 0));
             return r;
         },
         "8"},
        {120,
         [](tnObserverClient& c) {
             bool exists = false;
             const tnResult r = c.movieExists(9, exists);
             EXPECT_TRUE(exists);
             return r;
         },
         "9"},
        {208,
         [](tnObserverClient& c) {
             MovieInfo movie;
             const tnResult r = c.getMovie(10, movie);
             // A movie returned alone is number 0 of its reply, 208 * 100 = 20800, while the
             // movies of a list count from 1, as in 20201 and 20202.
             EXPECT_EQ(movie.m_movieID, 20800);
             EXPECT_EQ(movie.m_clips.size(), 2u);
             return r;
         },
         "10"},
        {222,
         [](tnObserverClient& c) {
             ClipInfo clip;
             const tnResult r = c.getClip(11, 12, clip);
             EXPECT_EQ(clip.m_clipID, 22200);
             EXPECT_EQ(clip.m_name, L"Clip 1 \u00e9");
             return r;
         },
         "11|12"},
        {210,
         [](tnObserverClient& c) {
             MovieInfo movie;
             // The accented letter shows that a character outside ASCII reaches the peer intact;
             // the peer's values are compared as UTF-8.
             const tnResult r = c.getMovieByName(L"News \u00e9", movie);
             EXPECT_EQ(movie.m_movieID, 21000);
             return r;
         },
         "News \u00e9"},
        {212,
         [](tnObserverClient& c) {
             std::deque<MovieInfo> movies;
             const tnResult r = c.getMoviesByNames({L"a", L"b"}, movies);
             EXPECT_EQ(movieIds(movies), (std::vector<std::int32_t>{21201, 21202}));
             return r;
         },
         "[a,b]"},
        {128,
         [](tnObserverClient& c) {
             std::wstring text;
             const tnResult r = c.getNewClipId({L"x"}, text);
             EXPECT_EQ(text, replyText(128, 0));
             return r;
         },
         "[x]"},
        {130,
         [](tnObserverClient& c) {
             std::int32_t rate = 0;
             const tnResult r = c.getMovieTransferRate(13, rate);
             EXPECT_EQ(rate, replyInt(130, 0));
             return r;
         },
         "13"},
        {132,
         [](tnObserverClient& c) {
             std::wstring first;
             std::wstring second;
             const tnResult r = c.getClipInfo(14, first, second);
             // The two texts differ in their k, so outputs filled in the wrong order would be
             // noticed.
             EXPECT_EQ(first, replyText(132, 0));
             EXPECT_EQ(second, replyText(132, 1));
             return r;
         },
         "14"},
        {134,
         [](tnObserverClient& c) {
             std::wstring workstation;
             const tnResult r = c.getClipRelocatedWorkstation(15, 16, workstation);
             EXPECT_EQ(workstation, replyText(134, 0));
             return r;
         },
         "15|16"},
        {178,
         [](tnObserverClient& c) {
             std::wstring name;
             const tnResult r = c.getRefMovieName(17, name);
             EXPECT_EQ(name, replyText(178, 0));
             return r;
         },
         "17"},
        {182,
         [](tnObserverClient& c) {
             std::wstring name;
             const tnResult r = c.getRefClipName(18, 19, name);
             EXPECT_EQ(name, replyText(182, 0));
             return r;
         },
         "18|19"},
        {138, [](tnObserverClient& c) { return c.relocateEssenceFiles(L"ws1", 1, 2, 3); }, "ws1|1|2|3"},
        {224, [](tnObserverClient& c) { return c.relocateMovieEssenceFiles(L"ws2", 4, 5); }, "ws2|4|5"},
        {140,
         [](tnObserverClient& c) {
             std::int32_t id = 0;
             // The empty text still travels as an item and shows as nothing between two bars in
             // the expected values.
             const tnResult r = c.startTransfer(L"ws3", 6, 7, L"", 100, 250, id);
             EXPECT_EQ(id, replyInt(140, 0));
             return r;
         },
         "ws3|6|7||100|250"},
        {168,
         [](tnObserverClient& c) {
             std::int32_t id = 0;
             const tnResult r = c.startTransferEx(L"ws4", 8, 9, L"", 1, 2, L"dest", L"", 0, id);
             EXPECT_EQ(id, replyInt(168, 0));
             return r;
         },
         "ws4|8|9||1|2|dest||0"},
        {228,
         [](tnObserverClient& c) {
             std::int32_t id = 0;
             // The ten values sent are all different, so two arguments written in the wrong order
             // would change the line the peer reports.
             const tnResult r = c.startTransferAs02Clip(L"ws5", 1, 2, 3, L"t", 4, 5, L"a", L"b", 6, id);
             EXPECT_EQ(id, replyInt(228, 0));
             return r;
         },
         "ws5|1|2|3|t|4|5|a|b|6"},
        {184, [](tnObserverClient& c) { return c.stopMovieTransfer(22); }, "22"},
        {144, [](tnObserverClient& c) { return c.stopClipTransfer(23, 24); }, "23|24"},
        {146, [](tnObserverClient& c) { return c.deleteMovie(25, true, false); }, "25|true|false"},
        {230, [](tnObserverClient& c) { return c.deleteAs02Clip(26, 27, false, true); }, "26|27|false|true"},
        {148,
         [](tnObserverClient& c) {
             std::deque<std::wstring> names;
             const tnResult r = c.getMediaFormatTypes(names);
             EXPECT_EQ(names, (std::deque<std::wstring>{L"l148a", L"l148b"}));
             return r;
         },
         ""},
        {150, [](tnObserverClient& c) { return c.prioritiseMovie(28, 1); }, "28|1"},
        {152, [](tnObserverClient& c) { return c.checkForSuperuser(L"pc1"); }, "pc1"},
        {154,
         [](tnObserverClient& c) {
             std::int32_t flags = 0;
             const tnResult r = c.getFeatureLimitations(L"pc2", flags);
             EXPECT_EQ(flags, replyInt(154, 0));
             return r;
         },
         "pc2"},
        {156, [](tnObserverClient& c) { return c.validateCsConfigPassword(L"0123ABCD"); }, "0123ABCD"},
        {158, [](tnObserverClient& c) { return c.rankMovies(29, true, 30); }, "29|true|30"},
        {162,
         [](tnObserverClient& c) {
             std::deque<TNURNEntry> urns;
             const tnResult r = c.getUrnList(31, urns);
             EXPECT_EQ(urns,
                       (std::deque<TNURNEntry>{{TN_URN_VERSION, L"urn:162:a"}, {TN_URN_INVENTORY, L"urn:162:b"}}));
             return r;
         },
         "31"},
        // The server's own code comes back unchanged.
        {142, [](tnObserverClient& c) { return c.cancelTransfer(20, 21); }, "20|21", TN_E_SERVER_OFFLINE_SOURCE},
        {164, [](tnObserverClient& c) { return c.validateUrn(32, 2, L"urn:x"); }, "32|2|urn:x|-2141167612", 0,
         hex("16 00 20 00 00 00  16 00 02 00 00 00  20 00 06 00 00 00 75 00 72 00 6e 00 3a 00 78 00 00 00"
             "16 00 04 60 60 80")},
        {166, [](tnObserverClient& c) { return c.validateMovie(33, 1, L"v"); }, "33|1|v"},
        {172,
         [](tnObserverClient& c) {
             std::int32_t parent = 0;
             const tnResult r = c.getParentServer(34, parent);
             EXPECT_EQ(parent, replyInt(172, 0));
             return r;
         },
         "34"},
        {174, [](tnObserverClient& c) { return c.registerClientType(2); }, "2"},
        {176,
         [](tnObserverClient& c) {
             Bytes content;
             const tnResult r = c.getMdcd(L"srv", content);
             EXPECT_EQ(content, replyBytes(176, 0));
             return r;
         },
         "srv"},
        {180,
         [](tnObserverClient& c) {
             // Earlier bytes in the caller's buffer must be gone after the call.
             Bytes content{1, 2, 3};
             const tnResult r = c.getAuxMdcd(L"aux", content);
             EXPECT_EQ(content, replyBytes(180, 0));
             return r;
         },
         "aux"},
        {236,
         [](tnObserverClient& c) {
             Bytes content;
             const tnResult r = c.getServerAuxMdcd(L"srv2", content);
             EXPECT_EQ(content, replyBytes(236, 0));
             return r;
         },
         "srv2"},
        {188,
         [](tnObserverClient& c) {
             Bytes content;
             const tnResult r = c.getRefMovie(35, content);
             EXPECT_EQ(content, replyBytes(188, 0));
             return r;
         },
         "35"},
        {190,
         [](tnObserverClient& c) {
             // The empty second block is sent as an item of its own, hence the two bars between
             // 0102 and 03.
             return c.publishMovie(L"pub", L"mov", L"ws", {1, 2}, {}, {3});
         },
         "pub|mov|ws|0102||03"},
        {226,
         [](tnObserverClient& c) {
             // The files travel as a count tagged 13 00, then name and content in turn. A name's
             // count includes the terminator, so "a.xml" has 6, while a content's count is plain
             // bytes: 1 for the first file. The empty second file still sends its content item,
             // with count 0.
             return c.publishMovieEx(L"pub", L"mov", L"ws", {{L"a.xml", {0x3C}}, {L"b.bin", {}}});
         },
         "pub|mov|ws|[a.xml=3c,b.bin=]", 0,
         hex("20 00 04 00 00 00 70 00 75 00 62 00 00 00  20 00 04 00 00 00 6d 00 6f 00 76 00 00 00"
             "20 00 03 00 00 00 77 00 73 00 00 00  13 00 02 00 00 00"
             "20 00 06 00 00 00 61 00 2e 00 78 00 6d 00 6c 00 00 00  18 00 01 00 00 00 3c"
             "20 00 06 00 00 00 62 00 2e 00 62 00 69 00 6e 00 00 00  18 00 00 00 00 00")},
        {192, [](tnObserverClient& c) { return c.registerForCustomEvents(L"events"); }, "events"},
        {194,
         [](tnObserverClient& c) {
             Bytes content;
             const tnResult r = c.getClientDefaults(L"defaults", L"ws", content);
             EXPECT_EQ(content, replyBytes(194, 0));
             return r;
         },
         "defaults|ws"},
        {196, [&](tnObserverClient& c) { return c.register2(L"pc", instanceId); },
         "pc|" + tnUtils::Strings::ToUtf8(instanceId), 0, textHex(L"pc") + textHex(instanceId)},
        {218,
         [](tnObserverClient& c) {
             Bytes first;
             Bytes second;
             const tnResult r = c.getPreflightCheck(36, first, second);
             EXPECT_EQ(first, replyBytes(218, 0));
             EXPECT_EQ(second, replyBytes(218, 1));
             return r;
         },
         "36"},
        {220,
         [](tnObserverClient& c) {
             Bytes report;
             const tnResult r = c.getPreflightCheckReport(37, 2, L"me", report);
             EXPECT_EQ(report, replyBytes(220, 0));
             return r;
         },
         "37|2|me"},
        {238,
         [](tnObserverClient& c) {
             std::vector<std::wstring> paths{L"old"};
             // The ids keep their order, 0x28 and 0x29 being 40 and 41. Their count is an item
             // tagged 16 00 like the ids themselves, unlike the file count of 226.
             const tnResult r = c.getRefMoviePaths({40, 41}, paths);
             EXPECT_EQ(paths, (std::vector<std::wstring>{L"\\\\store\\ref\\40.mov", L"\\\\store\\ref\\41.mov"}));
             return r;
         },
         "[40,41]", 0, hex("16 00 02 00 00 00  16 00 28 00 00 00  16 00 29 00 00 00")},
        {240,
         [](tnObserverClient& c) {
             std::wstring text;
             const tnResult r = c.getTransferItemText(42, 43, text);
             EXPECT_EQ(text, replyText(240, 0));
             return r;
         },
         "42|43"},
    };
    // This sets the fake alone. The client still counts the version as 0 until row 100 asks for
    // it, which is why 104 and 106 can come first.
    ASSERT_EQ(fake().command("version 69"), "OK");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.call(m_client), c.result);
        // Taken once for each row, even if the call failed its check, so that the next row meets
        // its own request.
        const auto request = fake().nextRequest();
        EXPECT_EQ(request.id, c.id);
        EXPECT_EQ(request.args, c.args);
        if (!c.body.empty()) {
            EXPECT_EQ(request.body, c.body);
        }
    }
}

// Pins the versions at which the client changes its behaviour: the fourth server list form from 66
// on, the paths of reference movies from 68 on. Going from 66 down to 65 shows that the last
// version reported counts, not the highest one seen.
TEST_F(ObserverClientTest, RequestFormsFollowTheServersVersion) {
    halvex::test::CapturedLog log;
    std::deque<TNServer> servers;
    const auto sourceServers = [&] { return m_client.getSrcServers(servers); };
    // Before any version request the version is 0.
    EXPECT_EQ(requestSent(sourceServers), 104);
    useVersion(66);
    EXPECT_EQ(requestSent(sourceServers), 232);
    useVersion(65);
    EXPECT_EQ(requestSent(sourceServers), 104);
    EXPECT_TRUE(log.contains("ObserverClient: Sent MSHL_METHOD_GET_SRC_SERVERS4 (returned 0x0)"));
    EXPECT_TRUE(log.contains("ObserverClient: Sent MSHL_METHOD_GET_SRC_SERVERS (returned 0x0)"));

    // Paths of reference movies: not to a server of version 67; nothing is
    // sent, so the next request the fake sees is the version request.
    useVersion(67);
    std::vector<std::wstring> paths{L"kept"};
    // Called directly and not through requestSent, because a refused call leaves no request to
    // take. The caller's list must also stay untouched.
    EXPECT_EQ(m_client.getRefMoviePaths({1}, paths), TN_E_FAIL);
    EXPECT_EQ(paths, std::vector<std::wstring>{L"kept"});
    EXPECT_TRUE(log.contains("server interface version 67 does not support MSHL_METHOD_GET_REF_MOVIE_PATHS"));
    useVersion(68);
    EXPECT_EQ(requestSent([&] { return m_client.getRefMoviePaths({1}, paths); }), 238);
    EXPECT_EQ(paths, std::vector<std::wstring>{L"\\\\store\\ref\\1.mov"});
}

// The fake answers the next version request with no items at all, so the client fails on reading
// the first one. That must not upset the message stream: the version request that follows has to
// work normally and return 64.
TEST_F(ObserverClientTest, AnEmptyReplyIsAShortBody) {
    ASSERT_EQ(fake().command("empty 100"), "OK");
    std::int32_t version = 0;
    EXPECT_EQ(requestSent([&] { return m_client.getObserverVersion(version); }, tnCom::kReadPastEnd), 100);
    // The connection goes on.
    useVersion(64);
}

// The client's own methods do not choose these forms, so the test fills the request's values by
// hand and runs the transaction itself. Block derives from the client to make the inherited value
// members reachable through its using declarations.
TEST_F(ObserverClientTest, FormsThisClientNeverSendsStillHaveTheirBodies) {
    // The first movie forms, and the second and third server list forms, as
    // a peer of another version would send them.
    struct Block : tnObserverClient {
        using tnObserver::m_movieCount;
        using tnObserver::m_movieId;
        using tnObserver::m_movies;
        using tnObserver::m_name;
        using tnObserver::m_result;
        using tnObserver::m_servers;
        using tnObserver::m_textList;
        using tnObserver::m_volumeId;
        using tnObserver::m_workstation;
    };
    Block block;
    ASSERT_EQ(block.connect(loopback(fake().observerPort)), 0);
    // Set once for the whole table; a form sends just the values it has. From the same members 110
    // sends "3|20", 114 "20" and 126 "[t]".
    block.m_volumeId = 3;
    block.m_movieCount = 20;
    block.m_movieId = 4;
    block.m_name = L"n";
    block.m_textList = {L"t"};
    block.m_workstation = L"old";
    struct Case {
        std::uint16_t id;
        std::string args;
        std::size_t movies;
        // The form that expectServers should check, or 0 where the reply has no server list.
        int serverForm;
    };
    // Request 216 is checked as form 2 although 214 is form 3: its servers come without the
    // attributes.
    const Case cases[] = {
        {110, "3|20", 2, 0}, {112, "3|20", 2, 0}, {114, "20", 0, 0}, {122, "4", 0, 0}, {124, "n", 0, 0},
        {126, "[t]", 2, 0},  {198, "", 0, 2},     {200, "", 0, 2},   {214, "", 0, 3},  {216, "", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The block is reused, and without clearing it 114, which expects no movies, would still
        // hold the two of 112.
        block.m_movies.clear();
        block.m_servers.clear();
        // The block is passed twice because it is both the connection and the holder of the values
        // that are sent and received.
        EXPECT_EQ(tnCom::requestTransaction(block, block, c.id, block.m_result), 0);
        const auto request = fake().nextRequest();
        EXPECT_EQ(request.id, c.id);
        EXPECT_EQ(request.args, c.args);
        EXPECT_EQ(block.m_movies.size(), c.movies);
        if (c.serverForm != 0) expectServers(block.m_servers, c.id, c.serverForm);
    }
    // The deprecated registration is answered here, without a request.
    EXPECT_EQ(block.registerWorkstation(L"pc"), tnObserver::kDeprecated);
    bool exists = false;
    // Had the registration sent anything, that request would be next in the fake's record and the
    // id would not be 120.
    EXPECT_EQ(requestSent([&] { return block.movieExists(1, exists); }), 120);
}

// Needs neither fixture nor peer: the request has to fail with its own code before any connection
// exists.
TEST(ObserverClient, ARequestOnAClosedClientFails) {
    tnObserverClient client;
    std::int32_t version = 0;
    EXPECT_EQ(client.getObserverVersion(version), tnCom::kNotConnected);
    // The instance id does not depend on a connection; it equals the one tnCom gives out.
    EXPECT_EQ(client.clientInstanceId(), tnCom::clientInstanceId());
}
