/*
 * Checks the life of a tnSocketServer's receiver thread: start, dispatch, replies, stop and the
 * handing over of its last error. Served joins a TestServer to a plain socket over loopback, so
 * that a test writes raw messages with send() while its Handler runs as the dispatch on the
 * receiver's thread. ended() is for receivers that end by themselves, and stopReceiver() is called
 * where the owner ends them. FixedDelay changes a named wait for the length of one test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "CapturedLog.h"
#include "Delays.h"
#include "Event.h"
#include "ProtocolTestSupport.h"
#include "tnComResults.h"
#include "tnMessageHeader.h"
#include "tnSocketServer.h"

using namespace tnComTest;
using namespace std::chrono_literals;
using halvex::platform::Event;
using halvex::platform::ResetMode;
using halvex::platform::Socket;

namespace {

constexpr std::uint16_t kInterface = tnCom::kTransferInterface;

using Handler = std::function<void(std::uint16_t, tnMarshalBuffer&, tnSocketBase&)>;

class TestServer : public tnSocketServer {
public:
    TestServer(std::uint16_t port, Handler handler) : tnSocketServer(kInterface, port), m_handler(std::move(handler)) {}
    // Stops the thread before m_handler is destroyed, since dispatch() calls it.
    ~TestServer() override { stopReceiver(); }
    using tnSocketServer::endReceiver;

protected:
    void dispatch(std::uint16_t methodId, tnMarshalBuffer& body) override { m_handler(methodId, body, *this); }

private:
    Handler m_handler;
};

// A serving end on an accepted connection, its receiver running, and the
// plain socket of the peer that connected.
struct Served {
    // One thread can connect and then accept, because the listening socket queues the connection
    // in between. Failures are thrown, as the fatal gtest assertions cannot be used in a
    // constructor.
    explicit Served(Handler handler = [](std::uint16_t, tnMarshalBuffer&, tnSocketBase&) {}) {
        const auto found = listenOnInstance(listening, tnCom::kTransferPort);
        if (!found) throw std::runtime_error("no free instance port");
        peer = Socket::tcp();
        peer.connect({halvex::platform::Ipv4Address::loopback(), *found}, 30s);
        server = std::make_unique<TestServer>(*found, std::move(handler));
        if (server->accept(listening, 30, false) != 0) throw std::runtime_error("accept failed");
        if (server->startReceiver() != 0) throw std::runtime_error("no receiver");
    }

    void send(std::uint16_t methodId, const Bytes& body = {}) {
        // The header announces the length of the body that follows, so the receiver knows where
        // the next message starts. Without a body the length is 0.
        const auto header =
            tnCom::MessageHeader{tnCom::kMagic, kInterface, methodId, static_cast<std::uint32_t>(body.size())}.encode();
        peer.sendAll(std::as_bytes(std::span(header)));
        peer.sendAll(std::as_bytes(std::span(body)));
    }

    // The receiver's end as its owner sees it, once it has ended by itself.
    tnException ended() {
        while (server->isReceiverRunning()) std::this_thread::yield();
        tnException error;
        EXPECT_FALSE(server->isReceiverRunning(&error));
        return error;
    }

    Socket listening;
    Socket peer;
    // Declared last and so destroyed first: the receiver is stopped while both sockets still
    // exist.
    std::unique_ptr<TestServer> server;
};

// Sets a delay for the life of the object.
struct FixedDelay {
    FixedDelay(const wchar_t* name, std::chrono::milliseconds length) : m_name(name) {
        EXPECT_TRUE(tnUtils::Delays::set(name, length));
    }
    // Runs also when a failed assertion leaves the test early, so the delay does not leak into
    // later tests.
    ~FixedDelay() { tnUtils::Delays::reset(m_name); }
    // Only the pointer is kept, so the name has to outlive the object. The literals used here do.
    const wchar_t* m_name;
};

}  // namespace

TEST(Receiver, AnIdleStopEndsAtOnceWithoutALastError) {
    // Were the stop to wait for the next poll, this test would not end.
    Served served;
    FixedDelay poll(L"tnCOM.ReceiverPoll", 10min);
    // Filled beforehand to show that the stop clears the caller's error and does not just leave it
    // alone.
    tnException error = TN_EXCEPTION(tnException, L"stale", 1);
    EXPECT_EQ(served.server->stopReceiver(&error), 0);
    EXPECT_EQ(error.code(), 0);
    EXPECT_TRUE(error.message().empty());
    EXPECT_FALSE(served.server->isOpen());
    // The peer sees the connection end.
    std::byte byte{};
    // Zero bytes is how a stream socket reports that the other end has closed in an orderly way.
    EXPECT_EQ(served.peer.receive(std::span(&byte, 1), 30s), std::optional<std::size_t>(0));
}

TEST(Receiver, APeerCloseEndsItWithTheReset) {
    Served served;
    served.peer.close();
    const tnException error = served.ended();
    EXPECT_EQ(error.code(), tnCom::kConnectionReset);
    EXPECT_FALSE(served.server->isOpen());
    // Handed over once.
    tnException again;
    EXPECT_FALSE(served.server->isReceiverRunning(&again));
    EXPECT_EQ(again.code(), 0);
}

TEST(Receiver, DispatchRepliesInOrderFromItsThread) {
    // Written on the receiver's thread and read on the test's, hence atomic. It is declared before
    // served so that it outlives the thread that writes it.
    std::atomic<std::thread::id> dispatcher{};
    Served served([&](std::uint16_t methodId, tnMarshalBuffer& body, tnSocketBase& end) {
        dispatcher = std::this_thread::get_id();
        tnMarshalBuffer reply(body.capacity(), body.data());
        end.sendPacket(static_cast<std::uint16_t>(methodId + 1), reply);
    });
    // The five requests go out before a reply is read, so replies in the wrong order would show.
    // Request 10 has ten bytes of value 10, request 12 twelve bytes of value 12, and so on.
    for (std::uint16_t id = 10; id < 20; id += 2) served.send(id, Bytes(id, static_cast<std::uint8_t>(id)));
    for (std::uint16_t id = 10; id < 20; id += 2) {
        const Bytes reply = receiveAll(served.peer, tnCom::kHeaderBytes + id);
        ASSERT_EQ(reply.size(), tnCom::kHeaderBytes + id);
        // Byte 4 of the header shows the reply's id, 11 for request 10. These ids are small enough
        // to fit in one byte.
        EXPECT_EQ(reply[4], id + 1);
        EXPECT_EQ(reply.back(), id);
    }
    EXPECT_NE(dispatcher.load(), std::this_thread::get_id());
    EXPECT_TRUE(served.server->isReceiverRunning());
}

TEST(Receiver, WhatADispatchThrowsBecomesTheLastError) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        tnResult code;
        std::wstring text;
    };
    // A bare code is written into a standard text, and a tnException keeps its own code and text.
    // Other thrown values are reported as TN_E_FAIL with one common text, whatever their type.
    const Case cases[] = {
        {"a bare code", [] { TestServer::endReceiver(tnCom::kWrongMethod); }, tnCom::kWrongMethod,
         L"HRESULT 0x81407009 in socket receiver"},
        {"a tnException", [] { TN_THROW(tnException, L"own text", TN_E_UNKNOWN); }, TN_E_UNKNOWN, L"own text"},
        {"anything else", [] { throw std::runtime_error("x"); }, TN_E_FAIL, L"Unhandled exception in socket receiver"},
        {"a thrown integer", [] { throw 5L; }, TN_E_FAIL, L"Unhandled exception in socket receiver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each case, so that the count of one line below does not include earlier
        // cases. It is declared before served and so outlives the receiver that logs.
        halvex::test::CapturedLog log;
        Served served([&](std::uint16_t, tnMarshalBuffer&, tnSocketBase&) { c.fail(); });
        served.send(3);
        const tnException error = served.ended();
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.text);
        EXPECT_FALSE(served.server->isOpen());
        EXPECT_EQ(log.linesWith("Deferred exception in socket receiver: " + tnUtils::Strings::ToUtf8(c.text)).size(),
                  1u);
    }
}

TEST(Receiver, StartingAgainStopsTheRunningOneAndClearsTheError) {
    Served served;
    served.send(1);  // a body-less message
    // The message just sent may be dispatched before or after the restart. The default handler
    // does nothing, so the outcome is the same.
    EXPECT_EQ(served.server->startReceiver(), 0);
    EXPECT_TRUE(served.server->isReceiverRunning());
    tnException error;
    EXPECT_EQ(served.server->stopReceiver(&error), 0);
    EXPECT_EQ(error.code(), 0);
}

TEST(Receiver, StoppingOneNeverStartedDoesNothing) {
    halvex::test::CapturedLog log;
    TestServer server(tnCom::kTransferPort, [](std::uint16_t, tnMarshalBuffer&, tnSocketBase&) {});
    tnException error = TN_EXCEPTION(tnException, L"stale", 1);
    EXPECT_EQ(server.stopReceiver(&error), 0);
    EXPECT_EQ(error.code(), 0);
    EXPECT_FALSE(server.isReceiverRunning());
    EXPECT_TRUE(log.linesWith("[tnCOM]").empty());
}

TEST(Receiver, OneStuckInDispatchIsLeftAndNeverTouchesItsObjectAgain) {
    // Keeps the wait for the stuck thread short. The same 20 ms appears in the log text checked
    // below.
    FixedDelay stopWait(L"tnCOM.ReceiverStopWait", 20ms);
    halvex::test::CapturedLog log;
    // Outlive the server: the stuck dispatch takes its own hold of them as it
    // starts, since the handler that names them goes with the server.
    struct Events {
        // Manual events stay set, so a wait that begins after set() still returns.
        Event entered{ResetMode::Manual};
        Event release{ResetMode::Manual};
        Event returned{ResetMode::Manual};
    };
    const auto events = std::make_shared<Events>();
    auto served = std::make_unique<Served>([events](std::uint16_t, tnMarshalBuffer&, tnSocketBase&) {
        const auto held = events;
        held->entered.set();
        held->release.wait();
        held->returned.set();
    });
    served->send(1);
    // The stop must find the receiver inside the dispatch. Without this wait it could meet an idle
    // one, which ends at once.
    ASSERT_TRUE(events->entered.wait());
    tnException error;
    EXPECT_EQ(served->server->stopReceiver(&error), 0);
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(log.linesWith("did not stop within 20 ms; left to end by itself").size(), 1u);
    EXPECT_FALSE(served->server->isReceiverRunning());
    // The object goes while its old receiver still waits; under the address
    // sanitizer a touch of it after the dispatch returns would fail the test.
    served.reset();
    // Released only after the server is destroyed, so the rest of the dispatch runs without its
    // object. The last wait proves that it got that far.
    events->release.set();
    ASSERT_TRUE(events->returned.wait());
}
