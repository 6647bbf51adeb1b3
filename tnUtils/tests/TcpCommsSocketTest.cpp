/*
 * Runs the client Socket against a real server on the loopback interface: connecting, sending,
 * receiving with time-outs, resolving server names and retrying after a refusal. The server side
 * uses the platform's own socket class, so the client is checked against independent code. Tests
 * call Connect before accept, which works because the kernel completes a connection to a listening
 * port and queues it. The last test compares the local host name with what uname prints.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <span>
#include <string>
#include <vector>

#include "HostName.h"
#include "Socket.h"
#include "StringUtilities.h"
#include "TcpCommsSocket.h"
#include "TestSupport.h"

using halvex::platform::Ipv4Address;
using tnUtils::TcpComms::Socket;
using tnUtils::TcpComms::tnSocketException;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// Longer than any scheduling delay of a busy machine, shorter than the waits a
// fault would make.
constexpr auto kFarBeyondAnyDelay = 60s;

namespace {

// A server on the loopback interface, on a port of its own, that takes one connection.
class Listener {
public:
    // Port 0 lets the kernel pick a free port, so parallel runs do not collide; port() can report
    // it only after the bind.
    Listener() {
        m_socket.bind({Ipv4Address::loopback(), 0});
        m_socket.listen(1);
    }
    std::uint16_t port() const { return m_socket.localEndpoint().port; }
    // Waits at most 10 s, and value() throws if no client came, so a missing connection fails the
    // test instead of hanging it. The reference is to a member: it lives as long as the Listener,
    // and a second accept would replace the connection behind it.
    halvex::platform::Socket& accept() { return m_peer = m_socket.accept(10s).value(); }

private:
    halvex::platform::Socket m_socket = halvex::platform::Socket::tcp();
    halvex::platform::Socket m_peer;
};

std::vector<char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Only a view of the caller's characters, which must outlive its use; the string literals passed
// here do.
std::span<const std::byte> raw(std::string_view text) { return std::as_bytes(std::span(text)); }

}  // namespace

TEST(TcpCommsSocket, ASignalDuringTheWaitDoesNotEndItEarly) {
    Listener listener;
    Socket socket(L"127.0.0.1", listener.port());
    socket.Connect();
    auto& peer = listener.accept();
    halvex::test::InterruptingSignal signal;

    std::promise<pid_t> threadId;
    // The thread publishes its own id before it starts to wait, so the signal can be aimed at it
    // and not at the test's main thread. If the assertion below fails, the future's destructor
    // still joins the thread, which the 20000 ms time-out lets finish.
    auto received = std::async(std::launch::async, [&] {
        threadId.set_value(static_cast<pid_t>(::gettid()));
        std::vector<char> buffer(8);
        return socket.Receive(buffer, 20000);
    });
    ASSERT_TRUE(signal.interruptPoll(threadId.get_future().get()));

    // Data is sent only after the signal, so a wait that the signal had ended would return 0 and
    // not 5.
    peer.sendAll(raw("data!"));
    ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(received.get(), 5u) << "the wait goes on after the signal and sees the data";
}

TEST(TcpCommsSocket, SendsAndReceivesWithTimeOuts) {
    Listener listener;
    Socket socket(L"127.0.0.1", listener.port());
    socket.Connect();
    socket.Connect();  // connected already: nothing happens
    auto& peer = listener.accept();

    EXPECT_EQ(socket.Send(bytes("hello, world"), 5), 5u) << "only the count given";
    std::vector<std::byte> got(16);
    ASSERT_EQ(peer.receive(got, 10s), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), 5), "hello");

    std::vector<char> buffer(4);
    // The two bounds pin down the unit: 300 taken as seconds would run well past the 60 s limit.
    auto start = Clock::now();
    EXPECT_EQ(socket.Receive(buffer, 300), 0u) << "nothing arrived";
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_LT(Clock::now() - start, kFarBeyondAnyDelay) << "milliseconds, not seconds";

    peer.sendAll(raw("reply!"));
    // Six bytes were sent and the buffer holds four, so this call returns "repl" and the next one
    // the remaining two; nothing is dropped.
    EXPECT_EQ(socket.Receive(buffer, 5000), 4u) << "one receive fills the buffer at most";
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "repl");
    EXPECT_EQ(socket.Receive(buffer, 5000), 2u);

    peer.close();
    start = Clock::now();
    // Zero means either a time-out or a close, so only the elapsed time tells them apart: the
    // time-out is five minutes, the limit one.
    EXPECT_EQ(socket.Receive(buffer, 300000), 0u) << "the peer closed";
    EXPECT_LT(Clock::now() - start, kFarBeyondAnyDelay) << "at the close, not at the time-out";

    EXPECT_THROW(socket.Send(bytes("ab"), 3), tnSocketException) << "a count beyond the bytes given";
    socket.Disconnect();
    // A second Disconnect must do nothing; if it threw, the test would fail here.
    socket.Disconnect();
    EXPECT_THROW(socket.Send(bytes("ab"), 2), tnSocketException) << "not connected";
}

TEST(TcpCommsSocket, ServersAreNamesOrDottedAddresses) {
    const struct {
        std::wstring server;
        bool resolves;
    } cases[] = {
        {L"localhost", true},
        {L"127.0.0.1", true},
        // No reverse lookup: an address without a name still counts.
        {L"192.0.2.44", true},
        // Refused by the resolver itself, so the test asks no name server.
        {L"bad host name", false},
        {L"1.2.3", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        try {
            // The name is resolved in the constructor. Connect is never called, so nothing has to
            // listen on the port.
            Socket socket(c.server, 60000);
            EXPECT_TRUE(c.resolves) << tnUtils::Strings::ToNarrow(c.server);
        } catch (const tnSocketException& e) {
            EXPECT_FALSE(c.resolves) << tnUtils::Strings::ToNarrow(c.server);
            EXPECT_EQ(e.code(), TN_E_SOCKET_OPEN);
            EXPECT_EQ(e.message(), L"Failed to get inet address for server [" + c.server + L"]");
        }
    }
}

TEST(TcpCommsSocket, ARefusedConnectionCanBeTriedAgain) {
    // Bound but not yet listening: the port is the test's, and refuses connections.
    auto server = halvex::platform::Socket::tcp();
    server.bind({Ipv4Address::loopback(), 0});
    // The server is given by name, yet the message below shows the address it resolved to.
    Socket socket(L"localhost", server.localEndpoint().port);
    try {
        socket.Connect();
        FAIL() << "nobody listens";
    } catch (const tnSocketException& e) {
        EXPECT_EQ(e.code(), TN_E_SOCKET_CONNECTION);
        EXPECT_EQ(e.message(), L"Failed to connect to server (127.0.0.1)");
    }
    std::vector<char> buffer(4);
    // After the failed Connect, Receive returns 0, whereas Send on an unconnected socket throws.
    EXPECT_EQ(socket.Receive(buffer, 10), 0u) << "no socket: no data";
    server.listen(1);
    // The same object connects now that the port listens, so the failed attempt must have left it
    // reusable.
    socket.Connect();
    EXPECT_TRUE(server.accept(10s));
}

TEST(LocalHostName, IsThisMachinesNameWhole) {
    const auto uname = halvex::test::run({"uname", "-n"});
    ASSERT_EQ(uname.exitCode, 0);
    // Cuts at the first dot or line end, so "edit1.example" gives "edit1": the name is expected
    // without its domain.
    const std::string node = uname.out.substr(0, uname.out.find_first_of(".\n"));
    EXPECT_EQ(tnUtils::Strings::ToNarrow(tnUtils::Host::GetLocalHostName()), node);
}
