/*
 * Drives the marshalling and socket code against a python3 child process, once in each direction.
 * In the first test the child serves: exchange() sends a record, reads the echo back, and the test
 * then matches the lines that the child printed for it. In the second the child is the client, and
 * RecordServer answers it on the receiver's thread while the test thread waits for the child to
 * finish. Values checked by the second test are read after the receiver has ended, so they need no
 * lock there.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ProtocolTestSupport.h"
#include "StringUtilities.h"
#include "tnComResults.h"
#include "tnMessageHeader.h"
#include "tnSocketServer.h"

// Our ends against a second implementation of the protocol in python3
// (tests/peer.py), written from the byte layouts alone.

using namespace tnComTest;
using halvex::platform::Socket;
using M = tnMarshalHalvex;
using Form = M::ServerForm;

namespace {

constexpr std::uint16_t kInterface = tnCom::kTransferInterface;

std::string utf8(const std::wstring& text) { return tnUtils::Strings::ToUtf8(text); }

// A text as the peer prints it: a line end as backslash and n.
std::string escaped(const std::wstring& text) {
    // The peer is read line by line, so a text that holds line ends has to fit on one line to be
    // compared. Going byte by byte is enough, since in UTF-8 the byte of a line end does not occur
    // inside a longer character.
    std::string out;
    for (const char c : utf8(text)) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Every line the peer printed until it printed the last one given.
std::set<std::string> linesUntil(halvex::test::Child& peer, const std::string& last) {
    // A set drops order and repeats, so the checks ask whether a line was printed, not where or
    // how often.
    std::set<std::string> lines;
    for (;;) {
        const std::string line = peer.readLine();
        // An empty line ends the reading as well, so the loop does not wait for a last line after
        // one. The last line itself is taken from the peer but not put in the set, and so cannot
        // be among the expected lines.
        if (line.empty() || line == last) break;
        lines.insert(line);
    }
    return lines;
}

// Lines that were printed but not expected pass, so a list needs to name just the fields of
// interest. A missing line is shown in the failure text.
void expectLines(const std::set<std::string>& printed, std::initializer_list<std::string> expected) {
    for (const auto& line : expected) EXPECT_EQ(printed.count(line), 1u) << line;
}

TNServer server(std::int32_t n) {
    TNServer s;
    // The number goes into the name, the volume's id and the server's id, so that records at
    // different places in a list can be told apart: server(2) is "Server 2" with volume 2.
    s.strName = L"Server " + std::to_wstring(n);
    s.PrimaryCredentials = {L"host", L"wg", L"user", L"p\u00e4ss"};
    s.strManufacturer = L"Maker";
    s.serverType = SRVR_AVID;
    s.status = SVR_OFFLINE;
    TNVolume volume{n, L"vol", L"\\\\store\\vol", {}, true};
    volume.attributes.set(L"quota", 5);
    s.volumeDeque = {volume};
    s.serverID = n;
    s.eOutputType = OUTPUT_TYPE_EXTERNAL_AUDIO;
    s.m_videoWrapper = 1024;
    s.transportType = TRANSPORT_SMB;
    s.bAcceptsInPlace = true;
    // The first test waits for this text as the end of a server's printed lines. If it changes
    // here, the last lines given to linesUntil() have to change with it.
    s.m_serverAttributes = L"WRITE_BUFFER_SIZE=8;";
    return s;
}

// The values a client end moves: one record per message.
struct Records : tnMarshalHalvex {
    // A request and its reply share a case, because the same function writes the record for the
    // one and reads it for the other. An id outside these cases leaves the buffer as it is.
    void marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) override {
        switch (methodId) {
            case 900:
            case 901:
                marshalMovieInfo(m_movie, buffer);
                break;
            case 902:
            case 903:
                marshalServerList(m_servers, Form::kThird, buffer);
                break;
            case 904:
            case 905:
                marshalSrvrParam(m_param, buffer);
                break;
            default:
                break;
        }
    }
    MovieInfo m_movie;
    std::deque<TNServer> m_servers;
    SrvrParam m_param;
};

// Sends one message to the peer and reads its answer into a fresh set of records.
Records exchange(tnSocketBase& end, Records& sent, std::uint16_t methodId) {
    tnMarshalBuffer buffer;
    sent.marshalMessage(methodId, buffer);
    EXPECT_EQ(end.sendPacket(methodId, buffer), 0);
    // A reply has the id after its request, so 900 is answered by 901. Marshal() has to know both.
    std::uint16_t replyId = methodId + 1;
    EXPECT_EQ(end.receivePacket(replyId, buffer), 0);
    // Reading into a fresh object means that a field missing from the reply shows its default and
    // not the value that was sent.
    Records received;
    received.unmarshalMessage(replyId, buffer);
    // Bytes left over would mean that the two sides disagree on the layout, even if the fields
    // read so far look right.
    EXPECT_EQ(buffer.position(), buffer.capacity());
    return received;
}

// Our serving end for the peer's client: echoes sizes and sums, reads records.
class RecordServer : public tnSocketServer {
public:
    explicit RecordServer(std::uint16_t port) : tnSocketServer(kInterface, port) {}
    // The receiver calls dispatch() on this object, so it is stopped while the members and this
    // class's override still exist. The base destructor runs after both are gone.
    ~RecordServer() override { stopReceiver(); }

    std::vector<std::uint32_t> sizes() {
        // The receiver's thread may be adding a size meanwhile, so the caller gets a copy made
        // under the lock.
        std::lock_guard hold(m_lock);
        return m_sizes;
    }
    Records& records() { return m_records; }  // read once the receiver has stopped

protected:
    void dispatch(std::uint16_t methodId, tnMarshalBuffer& body) override {
        tnMarshalBuffer reply;
        if (methodId == 500) {
            std::int32_t length = static_cast<std::int32_t>(body.capacity());
            // The sum fits 32 bits for the sizes the test expects: 4194304 bytes of 255 add up to
            // 1069547520. A body of the bytes 1, 2 and 3 is answered with length 3 and sum 6.
            std::uint32_t sum = 0;
            for (std::uint32_t i = 0; i < body.capacity(); ++i) sum += body.data()[i];
            {
                // The inner block lets go of the lock before the reply is built and sent, so a
                // slow send does not hold up sizes().
                std::lock_guard hold(m_lock);
                m_sizes.push_back(body.capacity());
            }
            FunctionMarshaller([&](std::uint16_t, tnMarshalBuffer& b) {
                marshalValue(length, b);
                M::marshalULong(sum, b);
            }).marshalMessage(501, reply);
        } else {
            // 510, 512 and 514 carry what 900, 902 and 904 carry.
            m_records.unmarshalMessage(static_cast<std::uint16_t>(methodId + 390), body);
            // The throw leaves before sendPacket(), so a body that was not read to its end gets no
            // reply.
            if (body.position() != body.capacity()) throw tnCom::kReadPastEnd;
            std::int32_t result = 0;
            FunctionMarshaller([&](std::uint16_t, tnMarshalBuffer& b) {
                marshalValue(result, b);
            }).marshalMessage(static_cast<std::uint16_t>(methodId + 1), reply);
        }
        sendPacket(static_cast<std::uint16_t>(methodId + 1), reply);
    }

private:
    static void marshalValue(std::int32_t& value, tnMarshalBuffer& b) { M::marshalInt(value, b); }

    std::mutex m_lock;
    std::vector<std::uint32_t> m_sizes;
    Records m_records;
};

}  // namespace

// Each record is checked twice. The echo proves that a value survives the round trip, while the
// printed lines show how the peer understood it. A mistake made alike in our writing and reading
// would pass the first check but not the second.
TEST(PythonPeer, DecodesWhatWeSend) {
    TNCOM_NEED_PYTHON();
    halvex::test::Child peer({"python3", tnComTest::peerScript(), "serve", std::to_string(tnCom::kTransferPort),
                              std::to_string(firstInstance())});
    const std::string portLine = peer.readLine();
    // rfind with position 0 tests the start of the line only. The check has to stop the test here,
    // since the next line cuts off these five characters and converts the rest: "PORT 7000" gives
    // 7000.
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    const auto port = static_cast<std::uint16_t>(std::stoi(portLine.substr(5)));
    tnSocketBase end(kInterface, port, false);
    ASSERT_EQ(end.connect(loopback(port)), 0);

    Records sent;
    sent.m_movie.m_movieID = 42;
    // The first special character takes two bytes in UTF-8. The second lies beyond the 16-bit
    // range and takes four, or a surrogate pair in UTF-16.
    sent.m_movie.m_name = L"Evening news \u00e9 \U0001F3AC";
    sent.m_movie.m_movieType = MOVIE_TYPE_EDL;
    // Negative and far outside the 32-bit range, so both a lost sign and a cut to 32 bits would
    // show.
    sent.m_movie.m_created = -1700000000000LL;
    sent.m_movie.m_offline = true;
    for (int n = 1; n <= 2; ++n) {
        ClipInfo clip;
        clip.m_clipID = 100 + n;
        clip.m_name = L"clip " + std::to_wstring(n);
        clip.m_duration = 250LL * n;
        // Only the second clip is relocatable, so a flag read from the wrong clip shows up.
        clip.m_relocatable = n == 2;
        sent.m_movie.m_clips.push_back(clip);
    }
    sent.m_servers = {server(1), server(2)};
    sent.m_param.serverNameType = L"GenericFileServer";
    sent.m_param.file = std::wstring(511, L'f');
    sent.m_param.possibleOutputVideoTypes.add(tnVS());
    // Marks the first and last byte of the block. The peer prints it in hexadecimal as "ab", 2044
    // zeros and "cd", which is 2048 digits for 1024 bytes, so a shifted or shortened block fails.
    sent.m_param.reserved[0] = 0xAB;
    sent.m_param.reserved[1023] = 0xCD;
    // Stored under 4, yet expected as plugins[0] below: the peer numbers the entries it received
    // by their position.
    sent.m_param.plugins[4] = ExternalPlugin{TYPE_PREPROCESSOR, L"tool", L"-x", 9};
    sent.m_param.m_EssenceSrvrs = {server(3)};

    EXPECT_EQ(exchange(end, sent, 900).m_movie, sent.m_movie);
    // The first argument has to be the last line printed for this record. Lines left unread would
    // turn up in the set for the next one.
    expectLines(
        linesUntil(peer, "movie.archiveType=0"),
        {"movie.kind=2", "movie.movieID=42", "movie.name=" + utf8(sent.m_movie.m_name), "movie.movieType=1",
         "movie.created=-1700000000000", "movie.offline=true", "movie.clips.size=2", "movie.clips[1].clipID=102",
         "movie.clips[1].name=clip 2", "movie.clips[1].duration=500", "movie.clips[1].relocatable=true"});

    EXPECT_EQ(exchange(end, sent, 902).m_servers, sent.m_servers);
    expectLines(
        linesUntil(peer, "servers[1].m_serverAttributes=WRITE_BUFFER_SIZE=8;"),
        {"servers.size=2", "servers[0].strName=Server 1", "servers[0].PrimaryCredentials.strPass=" + utf8(L"p\u00e4ss"),
         "servers[0].status=1", "servers[0].eOutputType=1", "servers[0].m_videoWrapper=1024",
         "servers[0].transportType=4", "servers[0].bAcceptsInPlace=true", "servers[1].volumeDeque[0].volID=2",
         "servers[1].volumeDeque[0].attributes=" + escaped(sent.m_servers[1].volumeDeque[0].attributes.toXml())});

    const Records param = exchange(end, sent, 904);
    // Compares the encoded bytes, so a difference in whatever marshalSrvrParam writes is noticed.
    EXPECT_EQ(encode(param.m_param, M::marshalSrvrParam), encode(sent.m_param, M::marshalSrvrParam));
    expectLines(linesUntil(peer, "srvrparam.m_EssenceSrvrs[0].m_serverAttributes=WRITE_BUFFER_SIZE=8;"),
                {"srvrparam.serverNameType=GenericFileServer", "srvrparam.file=" + std::string(511, 'f'),
                 "srvrparam.srcDuration=-1", "srvrparam.transportType=4",
                 "srvrparam.reserved=ab" + std::string(2044, '0') + "cd", "srvrparam.plugins.size=1",
                 "srvrparam.plugins[0].binary=tool", "srvrparam.plugins[0].timeoutSecs=9",
                 "srvrparam.m_EssenceSrvrs.size=1", "srvrparam.m_EssenceSrvrs[0].strName=Server 3"});

    // The closing exchange has no body. The peer answers 906 with 907, prints DONE with no lines
    // before it and exits with 0.
    tnMarshalBuffer none;
    EXPECT_EQ(end.sendPacket(906, none), 0);
    std::uint16_t bye = 907;
    EXPECT_EQ(end.receivePacket(bye, none), 0);
    EXPECT_EQ(linesUntil(peer, "DONE").size(), 0u);
    EXPECT_EQ(peer.wait(), 0);
}

TEST(PythonPeer, WeReadWhatItSends) {
    TNCOM_NEED_PYTHON();
    Socket listening;
    // The port is listening before the child starts, so its connection attempt finds it open.
    const auto port = listenOnInstance(listening, tnCom::kTransferPort);
    ASSERT_TRUE(port);

    // The archive texts of a sampling list and an attribute set travel as
    // opaque text through the peer.
    tnVSList samplings;
    tnVS sampling;
    sampling.set(L"family", L"dnxhd");
    samplings.add(sampling);
    tnAttributes attributes;
    attributes.set(L"root", L"\\\\store");
    const auto folder = halvex::test::freshDir("peer");
    halvex::test::writeFile(folder / "vslist.xml", utf8(samplings.toXml()));
    halvex::test::writeFile(folder / "attributes.xml", utf8(attributes.toXml()));

    halvex::test::Child peer({"python3", tnComTest::peerScript(), "client", std::to_string(*port),
                              (folder / "vslist.xml").string(), (folder / "attributes.xml").string()});
    RecordServer server(*port);
    ASSERT_EQ(server.accept(listening, 30, true), 0);
    ASSERT_EQ(server.startReceiver(), 0);
    // Waits for the peer's own verdict on the replies it got, which it gives after its last
    // exchange.
    EXPECT_EQ(peer.readLine(), "OK");
    EXPECT_EQ(peer.wait(), 0);
    // The peer closed its end: the receiver ends with the reset, having read
    // every message before it.
    while (server.isReceiverRunning()) std::this_thread::yield();
    tnException error;
    EXPECT_FALSE(server.isReceiverRunning(&error));
    EXPECT_EQ(error.code(), tnCom::kConnectionReset) << tnUtils::Strings::ToUtf8(error.message());

    // The sizes are in order of arrival, from an empty body up to 4194304 bytes.
    EXPECT_EQ(server.sizes(), (std::vector<std::uint32_t>{0, 1024, 1025, 16384, 4u << 20}));
    const Records& got = server.records();
    EXPECT_EQ(got.m_movie.m_movieID, 7001);
    EXPECT_EQ(got.m_movie.m_name, L"Peer movie \U0001F3AC");
    EXPECT_EQ(got.m_movie.m_movieType, MOVIE_TYPE_MXF);
    EXPECT_EQ(got.m_movie.m_created, 1700000000123LL);
    EXPECT_TRUE(got.m_movie.m_offline);
    EXPECT_EQ(got.m_movie.m_archiveSource, ARCHIVE_SOURCE_1);
    ASSERT_EQ(got.m_movie.m_clips.size(), 2u);
    EXPECT_EQ(got.m_movie.m_clips[1].m_name, L"Clip 2 \u00e9");
    EXPECT_EQ(got.m_movie.m_clips[1].m_errorCode, -2);
    EXPECT_TRUE(got.m_movie.m_clips[1].m_relocatable);

    ASSERT_EQ(got.m_servers.size(), 2u);
    const TNServer& first = got.m_servers[0];
    EXPECT_EQ(first.strName, L"Peer server 1");
    EXPECT_EQ(first.TransferCredentials.strUser, L"user11");
    EXPECT_EQ(first.serverType, SRVR_INTERPLAY);
    EXPECT_EQ(first.storageType, SRVR_ISIS);
    EXPECT_EQ(first.eAutoTransfer, AUTO_ON_COMPLETE);
    EXPECT_EQ(first.m_videoWrapper, 0x80000u);
    EXPECT_EQ(first.transportType, static_cast<std::uint32_t>(TRANSPORT_FTP));
    EXPECT_TRUE(first.bArchiveOnCompletion);
    ASSERT_EQ(first.volumeDeque.size(), 2u);
    EXPECT_EQ(first.volumeDeque[0].attributes, attributes);
    // The second volume has no attributes. It has to arrive empty and not with those of the volume
    // read before it.
    EXPECT_TRUE(first.volumeDeque[1].attributes.empty());
    EXPECT_EQ(first.m_serverAttributes, L"PREVENT_OVERWRITE=yes;");

    const SrvrParam& param = got.m_param;
    EXPECT_EQ(param.serverID, 77);
    EXPECT_EQ(param.essenceHandlerNameType, L"EssenceHandler");
    EXPECT_EQ(param.eSrvrType, SRVR_LANSHARE);
    EXPECT_EQ(param.volumeAttributes, attributes);
    EXPECT_EQ(param.file.str(), std::wstring(511, L'x'));
    EXPECT_EQ(param.inPoint, -1);
    EXPECT_EQ(param.delMovie, 1);
    ASSERT_EQ(param.possibleOutputVideoTypes.size(), 1u);
    EXPECT_EQ(param.possibleOutputVideoTypes.at(0)->getString(L"family", L""), L"dnxhd");
    EXPECT_EQ(param.videoWrapper, 0x800u);
    EXPECT_EQ(param.reserved[1], 5);
    // The expected byte at index i is i times 5, cut to eight bits: 5 at index 1, and 5115 modulo
    // 256, which is 251, at index 1023.
    EXPECT_EQ(param.reserved[1023], static_cast<std::uint8_t>(1023 * 5));
    EXPECT_EQ(param.transportType, TRANSPORT_SMB);
    EXPECT_EQ(param.urntype, TN_URN_INVENTORY);
    ASSERT_EQ(param.plugins.size(), 2u);
    EXPECT_EQ(param.plugins.at(1).binary, L"post.exe");
    EXPECT_EQ(param.plugins.at(1).timeoutSecs, 12u);
    ASSERT_EQ(param.m_EssenceSrvrs.size(), 1u);
    EXPECT_EQ(param.m_EssenceSrvrs[0].strName, L"Peer server 1");
}
