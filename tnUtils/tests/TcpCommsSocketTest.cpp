#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "HostName.h"
#include "StringUtilities.h"
#include "TcpCommsSocket.h"
#include "TestSupport.h"

using tnUtils::TcpComms::Socket;
using tnUtils::TcpComms::tnSocketException;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// Longer than any scheduling delay of a busy machine, shorter than the waits a
// fault would make.
constexpr auto kFarBeyondAnyDelay = 60s;

namespace {

// A server on the loopback interface that takes one connection.
class Listener {
public:
    explicit Listener(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, 1), 0);
    }
    ~Listener() {
        if (m_peer >= 0) ::close(m_peer);
        ::close(m_fd);
    }
    int accept() { return m_peer = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }
    void closePeer() {
        ::close(m_peer);
        m_peer = -1;
    }

private:
    int m_fd;
    int m_peer = -1;
};

std::vector<char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::atomic<int> g_interruptions{0};
void countInterruption(int) { ++g_interruptions; }

// A handler without SA_RESTART, so a blocked call of the signalled thread
// returns EINTR, as it does in programs that handle signals.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = countInterruption;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR2, &action, &m_previous);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR2, &m_previous, nullptr); }

private:
    struct sigaction m_previous {};
};

// True once the thread sleeps in a wait for its descriptors.
bool blockedInPoll(pid_t thread) {
    const auto text = halvex::test::readFile("/proc/self/task/" + std::to_string(thread) + "/syscall");
    const long number = std::atol(text.c_str());
    return !text.empty() && text.rfind("running", 0) != 0 && (number == SYS_poll || number == SYS_ppoll);
}

}  // namespace

TEST(TcpCommsSocket, ASignalDuringTheWaitDoesNotEndItEarly) {
    const auto port = halvex::test::freePort(false);
    Listener listener(port);
    Socket socket(L"127.0.0.1", port);
    socket.Connect();
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    InterruptingSignal handler;

    std::promise<pid_t> threadId;
    auto received = std::async(std::launch::async, [&] {
        threadId.set_value(static_cast<pid_t>(::gettid()));
        std::vector<char> buffer(8);
        return socket.Receive(buffer, 20000);
    });
    const pid_t thread = threadId.get_future().get();
    const auto limit = Clock::now() + 10s;
    while (!blockedInPoll(thread) && Clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(blockedInPoll(thread));
    const int before = g_interruptions;
    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), thread, SIGUSR2), 0);
    while (g_interruptions == before && Clock::now() < limit) std::this_thread::yield();
    ASSERT_GT(g_interruptions, before);

    ASSERT_EQ(::send(peer, "data!", 5, 0), 5);
    ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(received.get(), 5u) << "the wait goes on after the signal and sees the data";
}

TEST(TcpCommsSocket, SendsAndReceivesWithTimeOuts) {
    const auto port = halvex::test::freePort(false);
    Listener listener(port);
    Socket socket(L"127.0.0.1", port);
    socket.Connect();
    socket.Connect();  // connected already: nothing happens
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);

    EXPECT_EQ(socket.Send(bytes("hello, world"), 5), 5u) << "only the count given";
    char got[16] = {};
    ASSERT_EQ(::recv(peer, got, sizeof got, 0), 5);
    EXPECT_EQ(std::string(got, 5), "hello");

    std::vector<char> buffer(4);
    auto start = Clock::now();
    EXPECT_EQ(socket.Receive(buffer, 300), 0u) << "nothing arrived";
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_LT(Clock::now() - start, kFarBeyondAnyDelay) << "milliseconds, not seconds";

    ASSERT_EQ(::send(peer, "reply!", 6, 0), 6);
    EXPECT_EQ(socket.Receive(buffer, 5000), 4u) << "one receive fills the buffer at most";
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "repl");
    EXPECT_EQ(socket.Receive(buffer, 5000), 2u);

    listener.closePeer();
    start = Clock::now();
    EXPECT_EQ(socket.Receive(buffer, 300000), 0u) << "the peer closed";
    EXPECT_LT(Clock::now() - start, kFarBeyondAnyDelay) << "at the close, not at the time-out";

    EXPECT_THROW(socket.Send(bytes("ab"), 3), tnSocketException) << "a count beyond the bytes given";
    socket.Disconnect();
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
            Socket socket(c.server, 60000);
            EXPECT_TRUE(c.resolves) << tnUtils::Strings::ToNarrow(c.server);
        } catch (const tnSocketException& e) {
            EXPECT_FALSE(c.resolves) << tnUtils::Strings::ToNarrow(c.server);
            EXPECT_EQ(e.code(), tnCode(0x80E0605C));
            EXPECT_EQ(e.message(), L"Failed to get inet address for server [" + c.server + L"]");
        }
    }
}

TEST(TcpCommsSocket, ARefusedConnectionCanBeTriedAgain) {
    const auto port = halvex::test::freePort(false);
    Socket socket(L"localhost", port);
    try {
        socket.Connect();
        FAIL() << "nobody listens";
    } catch (const tnSocketException& e) {
        EXPECT_EQ(e.code(), tnCode(0x80E0600B));
        EXPECT_EQ(e.message(), L"Failed to connect to server (127.0.0.1)");
    }
    std::vector<char> buffer(4);
    EXPECT_EQ(socket.Receive(buffer, 10), 0u) << "no socket: no data";
    Listener listener(port);
    socket.Connect();
    EXPECT_GE(listener.accept(), 0);
}

TEST(LocalHostName, IsThisMachinesNameWhole) {
    const auto uname = halvex::test::run({"uname", "-n"});
    ASSERT_EQ(uname.exitCode, 0);
    const std::string node = uname.out.substr(0, uname.out.find_first_of(".\n"));
    EXPECT_EQ(tnUtils::Strings::ToNarrow(tnUtils::Host::GetLocalHostName()), node);
}
