/*
 * Checks how tnSocketBase frames messages, using real loopback sockets. A message is a ten-byte
 * header of magic, interface id, method id and body length, followed by the body. Connection joins
 * one tnSocketBase to a plain socket, so that a test can feed it wrong headers or half a body;
 * other tests use two tnSocketBase ends. An end made with throwOnError set throws a tnException
 * where another returns its code. The send timeout and the body limit outlast a Connection, so the
 * tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "BasePorts.h"
#include "CapturedLog.h"
#include "Delays.h"
#include "ProtocolTestSupport.h"
#include "StringUtilities.h"
#include "tnComResults.h"
#include "tnMessageHeader.h"
#include "tnSocketBase.h"

using namespace tnComTest;
using namespace std::chrono_literals;
using halvex::platform::Socket;

namespace {

constexpr std::uint16_t kInterface = tnCom::kTransferInterface;

// The result is a view, so the bytes must live until the call that uses it returns. A temporary
// passed within the same expression does.
std::span<const std::byte> asBytes(const Bytes& bytes) { return std::as_bytes(std::span(bytes)); }

// The fields are encoded as given, without a check, so that a test can build headers that have to
// be refused.
Bytes header(std::uint16_t magic, std::uint16_t interfaceId, std::uint16_t methodId, std::uint32_t length) {
    tnCom::MessageHeader h{magic, interfaceId, methodId, length};
    const auto bytes = h.encode();
    return Bytes(bytes.begin(), bytes.end());
}

// One of our ends, connected to a plain socket on a port of the system.
struct Connection {
    explicit Connection(bool throwOnError = false) {
        // One thread can do both ends because the system completes a connection to a listening
        // socket before accept is called. Failures are thrown since a fatal GoogleTest assertion
        // cannot be used in a constructor.
        const auto found = listenOnInstance(listening, tnCom::kTransferPort);
        if (!found) throw std::runtime_error("no free instance port");
        port = *found;
        end = std::make_unique<tnSocketBase>(kInterface, port, throwOnError);
        if (end->connect(L"127.0.0.1") != 0) throw std::runtime_error("connect failed");
        peer = std::move(listening.accept(30s).value());
    }

    // methodId goes both ways: 0 accepts any id and is replaced by the one that came, while
    // another value is the id that must come.
    tnResult receive(std::uint16_t& methodId, tnMarshalBuffer& body) { return end->receivePacket(methodId, body); }

    Socket listening;
    std::uint16_t port = 0;
    std::unique_ptr<tnSocketBase> end;
    Socket peer;
};

// Needs a Connection made with throwOnError set; otherwise the failure comes back as a code, which
// is dropped here, and the text is "no failure". The receive expects the method id 5, so a header
// meant to pass must carry it.
std::wstring failureText(Connection& c) {
    tnMarshalBuffer body;
    std::uint16_t methodId = 5;
    try {
        c.end->receivePacket(methodId, body);
    } catch (const tnException& e) {
        return e.message();
    }
    return L"no failure";
}

}  // namespace

TEST(Framing, AnEmptyBodyIsTheHeaderAlone) {
    Connection c;
    tnMarshalBuffer empty;
    ASSERT_EQ(c.end->sendPacket(123, empty), 0);
    // The numbers go lowest byte first: the magic 28276 is 0x6E74 and travels as 74 6E, the
    // interface 0x3000 as 00 30. The last four bytes are the length 0.
    EXPECT_EQ(receiveAll(c.peer, tnCom::kHeaderBytes), (Bytes{0x74, 0x6E, 0x00, 0x30, 123, 0, 0, 0, 0, 0}));

    c.peer.sendAll(asBytes(header(tnCom::kMagic, kInterface, 124, 0)));
    // The buffer starts with three bytes so that the receive has to bring it down to none.
    tnMarshalBuffer body(3);
    std::uint16_t methodId = 0;  // any
    EXPECT_EQ(c.receive(methodId, body), 0);
    EXPECT_EQ(methodId, 124);
    EXPECT_EQ(body.capacity(), 0u);
}

TEST(Framing, BodiesOfEverySizeArriveWhole) {
    Socket listening;
    const auto port = listenOnInstance(listening, tnCom::kTransferPort);
    ASSERT_TRUE(port);
    tnSocketBase server(kInterface, *port, false);
    tnSocketBase client(kInterface, *port, false);
    ASSERT_EQ(client.connect(loopback(*port)), 0);
    ASSERT_EQ(server.accept(listening, 30, true), 0);
    EXPECT_EQ(server.getPeerHost(), L"127.0.0.1");
    // The description uses the port this object was made with, not the port the system chose for
    // the client's side of the connection.
    EXPECT_EQ(server.peerDescription(), L"127.0.0.1:" + std::to_wstring(*port));
    EXPECT_TRUE(client.isConnected());
    EXPECT_FALSE(server.isConnected());  // only connect sets it

    // 1024 and 1025 lie on either side of the buffer's inline store, and 16374 plus the ten header
    // bytes makes exactly 16384.
    for (const std::uint32_t size : {0u, 1u, 1024u, 1025u, 16374u, 16384u, 4u << 20}) {
        SCOPED_TRACE(size);
        tnMarshalBuffer sent(size);
        // The pattern wraps at 256, so index 36 gives 255 and index 37 gives 6. As 7 is odd it
        // repeats only after 256 bytes, and a lost or shifted piece shows up in the comparison.
        for (std::uint32_t i = 0; i < size; ++i) sent.data()[i] = static_cast<std::uint8_t>(i * 7 + 3);
        // Large bodies fill the socket buffers: the receiver reads meanwhile.
        auto sending = std::async(std::launch::async, [&] { return client.sendPacket(77, sent); });
        tnMarshalBuffer received;
        std::uint16_t methodId = 77;
        EXPECT_EQ(server.receivePacket(methodId, received), 0);
        EXPECT_EQ(sending.get(), 0);
        // Fatal, because the comparison below would otherwise read past the end of a shorter body.
        ASSERT_EQ(received.capacity(), size);
        EXPECT_EQ(received.usesInlineStore(), size <= 1024);
        EXPECT_TRUE(std::equal(sent.data(), sent.data() + size, received.data()));
    }
}

TEST(Framing, HeadersAreCheckedInOrder) {
    struct Case {
        const char* name;
        Bytes header;
        tnResult code;
        std::wstring text;
    };
    // The first two headers are wrong in more than one field, which proves the order: the magic is
    // reported although the interface is 0x4000, and the interface although the method is 9.
    const Case cases[] = {
        {"magic 01 00",
         {0x01, 0x00, 0x00, 0x40, 5, 0, 0, 0, 0, 0},
         tnCom::kWrongMagic,
         L"1 is not an tnCOM Tolvern id, expected 28276"},
        // Another conversation's interface is refused before the method id is looked at.
        {"other interface", header(tnCom::kMagic, tnCom::kObserverInterface, 9, 0), tnCom::kWrongInterface,
         L"4096 is the wrong interface id, expected 12288"},
        {"other method", header(tnCom::kMagic, kInterface, 9, 0), tnCom::kWrongMethod,
         L"9 is the wrong method id, expected 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection quiet;
        quiet.peer.sendAll(asBytes(c.header));
        tnMarshalBuffer body;
        std::uint16_t methodId = 5;
        EXPECT_EQ(quiet.receive(methodId, body), c.code);
        // A refused header leaves the caller's method id as it was.
        EXPECT_EQ(methodId, 5);

        // The failed receive has consumed the header, so the throwing variant gets a connection
        // and a header of its own.
        Connection throwing(true);
        throwing.peer.sendAll(asBytes(c.header));
        EXPECT_EQ(failureText(throwing), c.text);
    }
}

TEST(Framing, APeerThatGoesIsAResetBetweenMessagesAndAShortBodyWithin) {
    {
        Connection c;
        EXPECT_TRUE(c.end->isConnected());
        c.peer.close();
        tnMarshalBuffer body;
        std::uint16_t methodId = 0;
        EXPECT_EQ(c.receive(methodId, body), tnCom::kConnectionReset);
        EXPECT_FALSE(c.end->isConnected());
        // Sending to the gone peer fails once its reset is back.
        tnResult sent = 0;
        tnMarshalBuffer one(1);
        // A send succeeds as soon as the system takes the bytes, so the first ones may return 0
        // after the peer has gone. The bound keeps the test from looping forever if no failure
        // comes.
        for (int i = 0; i < 1000 && sent == 0; ++i) sent = c.end->sendPacket(1, one);
        EXPECT_EQ(sent, tnCom::kSendFailed);
    }
    {
        Connection c(true);
        // The header promises 100 bytes and 40 arrive before the close, which leaves the 60 named
        // in the text.
        c.peer.sendAll(asBytes(header(tnCom::kMagic, kInterface, 5, 100)));
        c.peer.sendAll(asBytes(Bytes(40, 1)));
        c.peer.close();
        EXPECT_EQ(failureText(c), L"Didn't receive all of packet body, need another 60 (out of 100) bytes");
    }
}

TEST(Framing, SendingToAPeerThatDoesNotReadTimesOut) {
    // Shortened before the send, so that the test does not wait for the standard timeout.
    EXPECT_TRUE(tnUtils::Delays::set(L"tnCOM.ConnectedSendTimeout", 50ms));
    halvex::test::CapturedLog log;
    Connection c;
    // More than the socket buffers of both ends hold.
    tnMarshalBuffer body(32u << 20);
    EXPECT_EQ(c.end->sendPacket(1, body), tnCom::kSendFailed);
    // 110 is ETIMEDOUT on Linux.
    EXPECT_EQ(log.linesWith("(tnCOM) Could not send data (error 110), at ").size(), 1u);
    tnUtils::Delays::reset(L"tnCOM.ConnectedSendTimeout");
}

TEST(Framing, BodiesAboveTheLimitAreRefusedUnread) {
    const std::uint32_t standard = tnCom::maxBodyLength();
    EXPECT_EQ(standard, 256u << 20);
    {
        Connection c;
        // The largest length the field can hold, far above the standard limit of 268435456 bytes.
        c.peer.sendAll(asBytes(header(tnCom::kMagic, kInterface, 5, 0xFFFFFFFF)));
        const Bytes before{1, 2, 3};
        tnMarshalBuffer body(3, before.data());
        std::uint16_t methodId = 5;
        EXPECT_EQ(c.receive(methodId, body), tnCom::kReceiveFailed);
        // Nothing was made for it, and the stream that cannot be followed is closed.
        EXPECT_EQ(Bytes(body.data(), body.data() + body.capacity()), before);
        EXPECT_FALSE(c.end->isOpen());
    }
    tnCom::setMaxBodyLength(1024);
    // The limit itself is still allowed: a body of 1024 bytes is received and one of 1025 is
    // refused.
    for (const std::uint32_t length : {1024u, 1025u}) {
        Connection c;
        c.peer.sendAll(asBytes(header(tnCom::kMagic, kInterface, 5, length)));
        c.peer.sendAll(asBytes(Bytes(length, 9)));
        tnMarshalBuffer body;
        std::uint16_t methodId = 5;
        EXPECT_EQ(c.receive(methodId, body), length <= 1024 ? 0 : tnCom::kReceiveFailed) << length;
    }
    // The limit belongs to the whole process, so the tests after this one would otherwise run with
    // 1024.
    tnCom::setMaxBodyLength(standard);
}

TEST(Framing, OnlyTheSystemsPortsAreConnected) {
    halvex::test::CapturedLog log;
    tnSocketBase end(tnCom::kObserverInterface, tnCom::kObserverPort, false);
    const std::wstring unused = std::to_wstring(tnUtils::Instancing::kUnusedBasePort);
    EXPECT_EQ(end.connect(L"127.0.0.1:" + unused), TN_E_INVALID_PARAMETERS);
    EXPECT_EQ(end.connect(L"127.0.0.1:http"), TN_E_INVALID_PARAMETERS);
    EXPECT_FALSE(end.isOpen());
    // Both texts were refused before any attempt to connect. This has to be checked before the
    // next connect, which does make one.
    EXPECT_TRUE(log.linesWith("Connecting to").empty());

    // The port of the text wins over the object's; a text without one takes the object's.
    const tnResult result = end.connect(L"127.0.0.1:60788");
    // Whether something listens on 60788 depends on the machine, so either outcome passes. The
    // checks after it concern the address taken from the text.
    EXPECT_TRUE(result == 0 || result == tnCom::kConnectFailed) << std::hex << result;
    EXPECT_EQ(end.getPort(), 60788);
    EXPECT_EQ(end.getPeerHost(), L"127.0.0.1");
    EXPECT_EQ(end.peerDescription(), L"127.0.0.1:60788");

    // A text of digits and dots that is no address is never looked up.
    EXPECT_EQ(end.connect(L"300.1.1.1"), tnCom::kUnresolvedHost);
    // This text had no port, so the one kept from the connect before stays.
    EXPECT_EQ(end.getPort(), 60788);
}

TEST(Framing, AcceptTimesOut) {
    Socket listening;
    const auto port = listenOnInstance(listening, tnCom::kTransferPort);
    ASSERT_TRUE(port);
    tnSocketBase end(kInterface, *port, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(end.accept(listening, 1, false), tnCom::kTimedOut);
    // Only the lower bound is checked, since a busy machine may return later. The steady clock is
    // not moved by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(end.isOpen());
}

TEST(Framing, FailuresAreLoggedAndReturnedOrThrown) {
    halvex::test::CapturedLog log;
    tnMarshalBuffer body;
    std::uint16_t methodId = 0;

    tnSocketBase quiet(kInterface, tnCom::kTransferPort, false);
    EXPECT_EQ(quiet.receivePacket(methodId, body), tnCom::kNotConnected);
    EXPECT_EQ(quiet.sendPacket(1, body), tnCom::kNotConnected);
    // The receive and the send each logged one line, both with the same words.
    EXPECT_EQ(log.linesWith("(tnCOM) Cannot send - not currently connected, at ").size(), 2u);

    tnSocketBase throwing(kInterface, tnCom::kTransferPort, true);
    EXPECT_THROW(throwing.receivePacket(methodId, body), tnException);
    EXPECT_THROW(throwing.sendPacket(1, body), tnException);
    // An end that throws names the direction in its prefix, so the two failures can be told apart
    // here.
    EXPECT_EQ(log.linesWith("(tnCOM Recv) Cannot send - not currently connected, at ").size(), 1u);
    EXPECT_EQ(log.linesWith("(tnCOM Send) Cannot send - not currently connected, at ").size(), 1u);
    // Connect logs nothing of its own when it throws.
    const unsigned unused = tnUtils::Instancing::kUnusedBasePort;
    EXPECT_THROW(throwing.connect(L"127.0.0.1:" + std::to_wstring(unused)), tnException);
    EXPECT_EQ(log.linesWith(std::to_string(unused)).size(), 0u);
}

TEST(Framing, ListenersListenOnceAndRetryAfterAFailure) {
    Socket first;
    const auto port = listenOnInstance(first, tnCom::kTransferPort);
    ASSERT_TRUE(port);
    EXPECT_EQ(tnSocketListener(first, *port, false).listen(5), 0);  // already listening: as it is

    Socket second;
    // The listener works on the caller's socket, so second itself shows whether listening
    // succeeded.
    tnSocketListener taken(second, *port, false);
    EXPECT_EQ(taken.listen(5), tnCom::kConnectFailed);
    // The failed attempt leaves the socket empty, which lets the same listener try again once
    // first has released the port.
    EXPECT_FALSE(second);
    first.close();
    EXPECT_EQ(taken.listen(5), 0);
    EXPECT_TRUE(second);
}
