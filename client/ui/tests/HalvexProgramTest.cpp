#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "CHalvexApp.h"
#include "ClientConfigDump.h"
#include "FakeControlServer.h"
#include "NamedLock.h"
#include "TestSupport.h"

// The program Halvex itself, offscreen, with this test's settings: its log
// lines arrive at a log service the test stands in for.

namespace {

using namespace std::chrono_literals;

// A log service on loopback: the datagrams the program sends.
class LogService {
public:
    LogService() : m_socket(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~LogService() { ::close(m_socket); }
    int port() const { return m_port; }
    // True once a line holding the text arrived; false after 30 s without it.
    bool waitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{m_socket, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char datagram[4096];
            const ssize_t got = ::recv(m_socket, datagram, sizeof datagram, 0);
            if (got > 0 && std::string(datagram, static_cast<std::size_t>(got)).find(text) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    int m_socket;
    int m_port = 0;
};

class HalvexProgram : public ::testing::Test {
protected:
    HalvexProgram() : m_runtime(halvex::test::freshDir("run")) {
        ::chmod(m_runtime.c_str(), 0700);
        CClientConfig config;
        config.WriteString(CClientConfig::kServerKey, L"Name", L"");
        config.WriteMultiString(CClientConfig::kServersKey, {});
    }

    halvex::test::Child start() {
        // The program restores its settings from the dump file first: the
        // file says what the settings now say, as after a copy's exit.
        DumpClientConfig();
        return halvex::test::Child({(halvex::test::buildBin() / "Halvex").string()},
                                   {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + m_runtime.string(),
                                    "HALVEX_LOG_SERVICE_PORT=" + std::to_string(m_log.port())});
    }
    // The running copy's channel, once it listens there.
    bool listening() {
        const auto channel =
            m_runtime / "halvex" / (halvex::platform::NamedLock::fileNameFor(CHalvexApp::startupLockName()) + ".raise");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!std::filesystem::exists(channel)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    std::filesystem::path m_runtime;
    LogService m_log;
};

}  // namespace

TEST_F(HalvexProgram, ASecondCopyRaisesTheFirstAndEnds) {
    // Without a server the first copy waits in its chooser.
    auto first = start();
    ASSERT_TRUE(listening());
    auto second = start();
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(m_log.waitFor("Another copy asked this one to come forward"));
}

TEST_F(HalvexProgram, StartsAgainstTheConfiguredSyncService) {
    TNCOM_NEED_PYTHON();
    tnComTest::FakeControlServer fake;
    ASSERT_EQ(fake.command("version 69"), "OK");
    const std::wstring service = fake.startSync("53", "a|b");
    CClientConfig config;
    config.WriteString(CClientConfig::kServerKey, L"Name", service);
    auto program = start();
    EXPECT_TRUE(m_log.waitFor("Main window shown"));
    // Version, the computer's and the user's registrations, the limits, then
    // the source and destination servers in the forms of an observer of
    // version 66 on.
    std::vector<int> requests;
    while (requests.size() < 6) requests.push_back(fake.nextRequest().id);
    EXPECT_EQ(requests, (std::vector<int>{100, 196, 196, 154, 232, 234}));
}
