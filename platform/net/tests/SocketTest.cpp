/*
 * Runs real TCP and UDP sockets over loopback to check sending, receiving, timeouts and error
 * codes. Connection gives a test both ends of a stream, and errorOf turns a thrown
 * std::system_error into a code that can be compared. In these tests an empty optional or false
 * means the time ran out, a received size of 0 on a stream means the peer closed, and other
 * failures are exceptions. Where one side must send or wait while the main thread goes on, it runs
 * in std::async.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "Socket.h"
#include "TestSupport.h"

using halvex::platform::Endpoint;
using halvex::platform::Ipv4Address;
using halvex::platform::Socket;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A view, not a copy: the text must outlive the returned span.
std::span<const std::byte> bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

std::string text(std::span<const std::byte> data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

Socket listener() {
    auto socket = Socket::tcp();
    // Port 0 lets the kernel pick a free one, so test runs do not collide; localEndpoint() tells
    // which.
    socket.bind({Ipv4Address::loopback(), 0});
    socket.listen();
    return socket;
}

// A connected pair: the client's end and the server's.
struct Connection {
    Socket server = listener();
    Socket client = Socket::tcp();
    Socket peer;

    Connection() {
        // One thread can do both steps, because the kernel finishes the handshake for a listening
        // socket before accept is called. Members are built in order, so server is listening by
        // now.
        client.connect(server.localEndpoint(), 10s);
        peer = std::move(server.accept(10s).value());
    }
};

std::errc errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::system_error& e) {
        return static_cast<std::errc>(e.code().value());
    }
    // Reached when nothing was thrown: the zero code stands for success, so a call that should
    // have failed does not match the expected error.
    return std::errc();
}

}  // namespace

TEST(Socket, PortZeroIsReadBackAndAConnectionCarriesBytesBothWays) {
    Connection c;
    const Endpoint bound = c.server.localEndpoint();
    EXPECT_EQ(bound.address, Ipv4Address::loopback());
    EXPECT_NE(bound.port, 0);
    EXPECT_EQ(c.client.peerEndpoint(), bound);
    EXPECT_EQ(c.peer.peerEndpoint(), c.client.localEndpoint());

    const std::string big(1 << 21, 'x');  // more than the socket buffers hold: sendAll waits for room
    // Sent from another thread, because sendAll can finish only while the loop below drains the
    // other end; on one thread it would wait for room that nobody makes.
    auto sent = std::async(std::launch::async, [&] { c.client.sendAll(bytes(big), 30s); });
    std::string got;
    std::vector<std::byte> buffer(65536);
    while (got.size() < big.size()) {
        const auto n = c.peer.receive(buffer, 30s);
        ASSERT_TRUE(n && *n > 0);
        got += text(std::span(buffer).first(*n));
    }
    sent.get();
    EXPECT_EQ(got, big);

    EXPECT_EQ(c.peer.sendSome(bytes("reply")), 5u);
    ASSERT_TRUE(c.client.waitReadable(10s));
    EXPECT_EQ(c.client.receive(std::span(buffer).first(3), 10s), 3u) << "one receive fills the buffer at most";
    EXPECT_EQ(c.client.receive(buffer, 10s), 2u);

    c.peer.close();
    EXPECT_EQ(c.client.receive(buffer, 10s), 0u) << "the peer closed";
    EXPECT_EQ(errorOf([&] {
                  // The first send after the close may still succeed, as the kernel just queues
                  // the bytes; a later one fails once the peer's reset has arrived. The loop ends
                  // only by the exception.
                  for (;;) c.client.sendAll(bytes("to nobody"), 10s);
              }),
              std::errc::broken_pipe)
        << "no SIGPIPE: the process lives on to see the error";
}

TEST(Socket, WaitsEndWhenTheirTimeRunsOut) {
    Connection c;
    std::vector<std::byte> buffer(16);
    const struct {
        const char* what;
        std::function<bool()> timedOut;
    } waits[] = {
        {"receive", [&] { return !c.client.receive(buffer, 200ms); }},
        {"wait for data", [&] { return !c.client.waitReadable(200ms); }},
        {"accept", [&] { return !c.server.accept(200ms); }},
        {"datagram",
         [&] {
             auto udp = Socket::udp();
             udp.bind({Ipv4Address::loopback(), 0});
             return !udp.receiveFrom(buffer, 200ms);
         }},
    };
    for (const auto& wait : waits) {
        const auto start = Clock::now();
        EXPECT_TRUE(wait.timedOut()) << wait.what;
        EXPECT_GE(Clock::now() - start, 200ms) << wait.what;
    }
    EXPECT_FALSE(c.client.receive(buffer, 0ms)) << "no time: one try";
}

TEST(Socket, AHandledSignalDoesNotEndAWaitEarly) {
    Connection c;
    halvex::test::InterruptingSignal signal;
    std::vector<std::byte> buffer(16);

    // Nothing comes: the wait still lasts its whole time.
    std::promise<pid_t> threadId;
    auto quiet = std::async(std::launch::async, [&] {
        // The kernel's id of the waiting thread lets the signal be aimed at it; one sent to the
        // whole process could land on another thread.
        threadId.set_value(static_cast<pid_t>(::gettid()));
        const auto start = Clock::now();
        const bool timedOut = !c.client.receive(buffer, 1500ms);
        return timedOut && Clock::now() - start >= 1500ms;
    });
    ASSERT_TRUE(signal.interruptPoll(threadId.get_future().get()));
    EXPECT_TRUE(quiet.get()) << "timed out after the whole time, not at the signal";

    // Data comes after the signal: the wait sees it.
    std::promise<pid_t> secondId;
    auto waiting = std::async(std::launch::async, [&] {
        secondId.set_value(static_cast<pid_t>(::gettid()));
        return c.client.receive(buffer, 60s);
    });
    ASSERT_TRUE(signal.interruptPoll(secondId.get_future().get()));
    // Sent only after the interruption, so the 5 bytes prove that the same wait went on.
    c.peer.sendAll(bytes("data!"));
    EXPECT_EQ(waiting.get(), 5u);
}

TEST(Socket, ConnectFailsWhenRefusedOrOutOfTime) {
    // Bound but not listening: the port is ours, and nobody answers on it.
    auto bound = Socket::tcp();
    bound.bind({Ipv4Address::loopback(), 0});
    auto refused = Socket::tcp();
    EXPECT_EQ(errorOf([&] { refused.connect(bound.localEndpoint(), 10s); }), std::errc::connection_refused);

    // A listener whose queue is full lets a further connection hang.
    auto full = Socket::tcp();
    full.bind({Ipv4Address::loopback(), 0});
    full.listen(0);
    std::vector<Socket> queued;
    std::errc error{};
    const auto start = Clock::now();
    // How many connections a backlog of 0 holds is up to the kernel, so up to 8 are tried until
    // one gets no answer and runs out of its 300 ms.
    for (int i = 0; i < 8 && error == std::errc(); ++i) {
        queued.push_back(Socket::tcp());
        error = errorOf([&] { queued.back().connect(full.localEndpoint(), 300ms); });
    }
    EXPECT_EQ(error, std::errc::timed_out);
    EXPECT_GE(Clock::now() - start, 300ms);
}

TEST(Socket, DatagramsGoWholeAndACutOneIsKnown) {
    auto receiver = Socket::udp();
    receiver.bind({Ipv4Address::loopback(), 0});
    const Endpoint at = receiver.localEndpoint();
    EXPECT_NE(at.port, 0);
    auto sender = Socket::udp();
    sender.bind({Ipv4Address::any(), 0});

    const std::string long_(5000, 'y');
    sender.sendTo(bytes("first"), at);
    // An empty datagram is still a message: it arrives as a result of size 0, unlike a timeout,
    // which gives no result.
    sender.sendTo(bytes(""), at);
    sender.sendTo(bytes(long_), at);
    std::vector<std::byte> buffer(4096);
    const struct {
        std::size_t size;
        std::string start;
    } expected[] = {{5, "first"}, {0, ""}, {5000, std::string(4096, 'y')}};
    for (const auto& e : expected) {
        const auto got = receiver.receiveFrom(buffer, 10s);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->size, e.size);
        EXPECT_EQ(got->from.port, sender.localEndpoint().port);
        EXPECT_EQ(got->from.address, Ipv4Address::loopback());
        // size is the datagram's whole length, which shows the cut: 5000 against a buffer of 4096.
        // min keeps the span within the buffer.
        EXPECT_EQ(text(std::span(buffer).first(std::min(got->size, buffer.size()))), e.start);
    }
    EXPECT_FALSE(receiver.receiveFrom(buffer, 0ms)) << "nothing left";

    // A connected datagram socket sends to its peer alone.
    auto connected = Socket::udp();
    connected.connect(at);
    EXPECT_EQ(connected.sendSome(bytes("again")), 5u);
    EXPECT_EQ(receiver.receiveFrom(buffer, 10s)->size, 5u);
}

TEST(Socket, FailuresCarryTheirErrno) {
    auto first = Socket::udp();
    first.bind({Ipv4Address::loopback(), 0});
    auto second = Socket::udp();
    EXPECT_EQ(errorOf([&] { second.bind(first.localEndpoint()); }), std::errc::address_in_use)
        << "a datagram port is never shared";

    Socket none;
    std::vector<std::byte> buffer(4);
    EXPECT_FALSE(none);
    EXPECT_EQ(errorOf([&] { none.receive(buffer, 10ms); }), std::errc::bad_file_descriptor);
    EXPECT_EQ(errorOf([&] { none.sendSome(bytes("x")); }), std::errc::bad_file_descriptor);
    // poll ignores a negative descriptor and would simply time out, so a Socket without one must
    // be told apart from a quiet one.
    EXPECT_EQ(errorOf([&] { none.waitReadable(10ms); }), std::errc::bad_file_descriptor);
    EXPECT_EQ(errorOf([&] { none.localEndpoint(); }), std::errc::bad_file_descriptor);
}

TEST(Socket, NoDelayIsSetAndCleared) {
    Connection c;
    const auto noDelay = [&] {
        int value = -1;
        socklen_t length = sizeof value;
        EXPECT_EQ(::getsockopt(c.client.fd(), IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
        return value != 0;
    };
    // A new TCP socket has Nagle's algorithm on, and Socket leaves it so until asked.
    EXPECT_FALSE(noDelay());
    c.client.setNoDelay(true);
    EXPECT_TRUE(noDelay());
    c.client.setNoDelay(false);
    EXPECT_FALSE(noDelay());
    EXPECT_EQ(errorOf([] { Socket().setNoDelay(true); }), std::errc::bad_file_descriptor);
}
