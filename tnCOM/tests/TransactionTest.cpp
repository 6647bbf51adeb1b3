/*
 * Puts one request and one reply through a loopback socket and checks which code the caller ends
 * up with. A Peer listens and answers on its own thread while the test thread connects and calls;
 * its future then hands back the request's bytes. Reply bodies are given as bytes, so that damaged
 * ones can be sent too. The two callers, tnCliSyncClient and requestTransaction, report a vanished
 * peer with different codes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "ProtocolTestSupport.h"
#include "tnCliSyncClient.h"
#include "tnComResults.h"
#include "tnMessageHeader.h"
#include "tnRequestTransaction.h"

using namespace tnComTest;
using namespace std::chrono_literals;
using halvex::platform::Socket;

namespace {

// A peer that takes one request and answers with the reply given (header
// and body), or closes the connection when there is none.
struct Peer {
    // The socket is listening before the constructor returns, so a test may connect at once, even
    // before the thread accepts. The thread uses this object through its pointer, so a Peer must
    // stay where it was built.
    explicit Peer(std::optional<Bytes> replyBody, std::uint16_t interfaceId = tnCom::kClientSyncInterface,
                  std::uint16_t basePort = tnCom::kClientSyncPort) {
        port = listenOnInstance(listening, basePort).value();
        // It has to be launch::async: a deferred task would first run in get(), which the tests
        // call only after the client has waited for its reply.
        answered = std::async(std::launch::async, [this, replyBody, interfaceId] {
            Socket peer = std::move(listening.accept(30s).value());
            Bytes request = receiveAll(peer, tnCom::kHeaderBytes);
            // Header bytes 6 and 7 are the low half of the body length, low byte first: 6, 0 means
            // 6. A header cut short counts as having no body.
            const std::size_t length = request.size() < tnCom::kHeaderBytes ? 0 : request[6] | request[7] << 8;
            const Bytes body = receiveAll(peer, length);
            request.insert(request.end(), body.begin(), body.end());
            if (replyBody) {
                // A reply's method is the request's plus one, so 122 is answered as 123.
                const std::uint16_t method = static_cast<std::uint16_t>((request.at(4) | request.at(5) << 8) + 1);
                const auto header = tnCom::MessageHeader{tnCom::kMagic, interfaceId, method,
                                                         static_cast<std::uint32_t>(replyBody->size())}
                                        .encode();
                peer.sendAll(std::as_bytes(std::span(header)));
                peer.sendAll(std::as_bytes(std::span(*replyBody)));
            }
            return request;
        });
    }

    Socket listening;
    std::uint16_t port = 0;
    // Declared last so that it is destroyed first: the future of std::async waits for its thread
    // there, while listening still exists.
    std::future<Bytes> answered;
};

}  // namespace

TEST(ClientSyncTransaction, AVersionReply) {
    // Two integer items: 0x35 is the version, 53, and the second is the call's result, 0.
    Peer peer(Bytes{0x16, 0, 0x35, 0, 0, 0, 0x16, 0, 0, 0, 0, 0});
    tnCliSyncClient client;
    ASSERT_EQ(client.connect(loopback(peer.port)), 0);
    std::int32_t version = 0;
    EXPECT_EQ(client.getSyncVersion(version), 0);
    EXPECT_EQ(version, 53);
    // The request is the header alone.
    EXPECT_EQ(peer.answered.get(), (Bytes{0x74, 0x6E, 0x00, 0x80, 122, 0, 0, 0, 0, 0}));
}

TEST(ClientSyncTransaction, ALocationsReply) {
    Bytes body = encode(std::wstring(L"hostA|hostB"), tnMarshalHalvex::marshalString);
    const Bytes result = encode(std::int32_t(0), tnMarshalHalvex::marshalInt);
    body.insert(body.end(), result.begin(), result.end());
    Peer peer(body);
    tnCliSyncClient client;
    ASSERT_EQ(client.connect(loopback(peer.port)), 0);
    std::wstring locations;
    EXPECT_EQ(client.getSyncServerLocations(locations), 0);
    EXPECT_EQ(locations, L"hostA|hostB");
    EXPECT_EQ(peer.answered.get().at(4), 102);
}

TEST(ClientSyncTransaction, Failures) {
    struct Case {
        const char* name;
        std::optional<Bytes> reply;
        tnResult code;
    };
    // The row that is two bytes short ends halfway through the result's four bytes; the last row
    // is whole and carries 05 40 00 80, which is 0x80004005.
    const Case cases[] = {
        {"peer gone", std::nullopt, tnCom::kReceiveFailed},
        {"empty reply", Bytes{}, tnCom::kReceiveFailed},
        {"wrong first tag", Bytes{0x13, 0, 0x35, 0, 0, 0, 0x16, 0, 0, 0, 0, 0}, tnCom::kWrongTag},
        {"two bytes short", Bytes{0x16, 0, 0x35, 0, 0, 0, 0x16, 0, 0, 0}, tnCom::kReadPastEnd},
        {"the reply's failure", Bytes{0x16, 0, 0x35, 0, 0, 0, 0x16, 0, 0x05, 0x40, 0x00, 0x80}, TN_E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(c.reply);
        tnCliSyncClient client;
        ASSERT_EQ(client.connect(loopback(peer.port)), 0);
        std::int32_t version = 0;
        EXPECT_EQ(client.getSyncVersion(version), c.code);
        peer.answered.get();
    }
}

TEST(ObserverTransaction, ResultsInOrderOfPrecedence) {
    // An observer-like exchange: a request with an attribute set, a reply of an
    // attribute set and a result.
    struct Exchange : tnMarshalHalvex {
        // One method describes both bodies, 200 for the request and 201 for its reply; the same
        // kind of call writes a value into the buffer or reads it out.
        void marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) override {
            if (methodId == 200) {
                marshalInt(m_request, buffer);
            } else if (methodId == 201) {
                marshalAttributes(m_attributes, buffer);
                marshalInt(m_result, buffer);
            }
        }
        std::int32_t m_request = 9;
        tnAttributes m_attributes;
        std::int32_t m_result = 0;
    };
    const auto reply = [](const std::wstring& text, std::int32_t result) {
        Bytes body = {0x17, 0x90};
        const Bytes textItem = encode(text, tnMarshalHalvex::marshalString);
        body.insert(body.end(), textItem.begin(), textItem.end());
        const Bytes resultItem = encode(result, tnMarshalHalvex::marshalInt);
        body.insert(body.end(), resultItem.begin(), resultItem.end());
        return body;
    };
    tnAttributes set;
    set.set(L"k", 3);
    struct Case {
        const char* name;
        std::optional<Bytes> reply;
        tnResult code;
    };
    const Case cases[] = {
        {"the reply's result", reply(set.toXml(), TN_S_CANCELLED), TN_S_CANCELLED},
        // An exception that carries no code: the attribute text reader's own.
        {"a text the archive refuses", reply(L"<x/>", 0), TN_E_FAIL},
        // No reply check here: the receive's own failure, nothing read.
        {"peer gone", std::nullopt, tnCom::kConnectionReset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(c.reply, tnCom::kObserverInterface, tnCom::kObserverPort);
        tnSocketBase end(tnCom::kObserverInterface, peer.port, false);
        ASSERT_EQ(end.connect(loopback(peer.port)), 0);
        Exchange exchange;
        // 77 is none of the expected codes, so the check below proves that the result is
        // overwritten even when no reply came.
        exchange.m_result = 77;
        EXPECT_EQ(tnCom::requestTransaction(exchange, end, 200, exchange.m_result), c.code);
        EXPECT_EQ(exchange.m_result, c.code);
        // Only the first reply holds k, and the fresh Exchange in each round keeps its 3 from
        // showing up in a later one.
        EXPECT_EQ(exchange.m_attributes.getInt(L"k", 0), c.code == TN_S_CANCELLED ? 3 : 0);
        // The integer m_request takes two tag bytes and four value bytes.
        EXPECT_EQ(peer.answered.get().size(), tnCom::kHeaderBytes + 6);
    }
}
