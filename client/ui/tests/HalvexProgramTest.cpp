#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Brand.h"
#include "CHalvexApp.h"
#include "CHalvexDlg.h"
#include "ClientConfigDump.h"
#include "FakeControlServer.h"
#include "NamedLock.h"
#include "StringUtilities.h"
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

    // Offscreen unless told another platform (and its display).
    halvex::test::Child start(std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen"}) {
        // The program restores its settings from the dump file first: the
        // file says what the settings now say, as after a copy's exit.
        DumpClientConfig();
        environment.push_back("XDG_RUNTIME_DIR=" + m_runtime.string());
        environment.push_back("HALVEX_LOG_SERVICE_PORT=" + std::to_string(m_log.port()));
        return halvex::test::Child({(halvex::test::buildBin() / "Halvex").string()}, environment);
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

// An X display of its own (Xvfb) for the real windows, gone with the object.
class VirtualDisplay {
public:
    VirtualDisplay()
        : m_server({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"}),
          m_name(":" + m_server.readLine(10000)) {}
    ~VirtualDisplay() {
        m_server.signal(SIGTERM);
        m_server.wait();
    }
    bool ready() const { return m_name.size() > 1; }
    const std::string& name() const { return m_name; }

private:
    halvex::test::Child m_server;
    std::string m_name;
};

// Return typed into each shown window of the display named so: a message
// box takes it as its OK.
void pressReturnIn(const VirtualDisplay& display, const std::wstring& title) {
    const std::string script =
        "for w in $(xdotool search --onlyvisible --name \"$1\"); do xdotool windowfocus --sync $w key Return; done";
    halvex::test::Child xdotool({"sh", "-c", script, "sh", "^" + tnUtils::Strings::ToUtf8(title) + "$"},
                                {"DISPLAY=" + display.name()});
    xdotool.wait(10000);
}

// A callback sent while the program asks: the fake's lines of the requests
// it answers come before the one that tells it was sent.
bool sendCallback(tnComTest::FakeControlServer& fake, const std::string& command) {
    std::string line = fake.command(command);
    while (!line.empty() && line.rfind("SENT ", 0) != 0) line = fake.nextLine();
    return !line.empty();
}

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

TEST_F(HalvexProgram, OnARealDisplayALostOrShutDownServerEndsTheClientWith999) {
    TNCOM_NEED_PYTHON();
    HALVEX_NEED_TOOLS("Xvfb", "xdotool");
    VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << "no virtual display could be made";
    const std::wstring product = halvexClient::GetProductTitle();
    struct Case {
        const char* name;
        const char* lastCallback;  // after one heartbeat; none: silence
        const char* logLine;
        bool modal;
        // The watchdog's minute scaled: three seconds of silence, or a
        // minute that the shutdown comes well within.
        const char* delayScale;
    };
    const Case cases[] = {
        {"silence", nullptr, "Lost connection with the Halvex Server.", false, "0.05"},
        {"shutdown", "callback 214 1", "Halvex Server sent shutdown message.", true, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tnComTest::FakeControlServer fake;
        for (const char* command : {"version 69", "online", "movies 0", "result 154 0x00A08001"})
            ASSERT_EQ(fake.command(command), "OK");
        CClientConfig config;
        config.WriteString(CClientConfig::kServerKey, L"Name", fake.startSync("53", "a"));
        auto program = start(
            {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.name(), std::string("HALVEX_DELAY_SCALE=") + c.delayScale});
        ASSERT_TRUE(m_log.waitFor("Main window shown"));
        EXPECT_TRUE(sendCallback(fake, "callback 214 0"));
        if (c.modal) {
            // The About window is open, modal, when the server goes.
            halvex::test::Child about({"sh", "-c",
                                       "xdotool search --sync --onlyvisible --name \"$1\" windowfocus --sync "
                                       "key alt+h a",
                                       "sh", tnUtils::Strings::ToUtf8(halvexClient::GetWindowTitle())},
                                      {"DISPLAY=" + display.name()});
            about.wait(10000);
            halvex::test::Child shown(
                {"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^About "},
                {"DISPLAY=" + display.name()});
            ASSERT_EQ(shown.wait(30000), 0) << "the About window did not open";
        }
        if (c.lastCallback != nullptr) {
            EXPECT_TRUE(sendCallback(fake, c.lastCallback));
        }
        ASSERT_TRUE(m_log.waitFor(c.logLine));
        // The message stays until the user closes it; then the client ends.
        int code = -1;
        for (int attempt = 0; attempt < 50 && code == -1; ++attempt) {
            pressReturnIn(display, product);
            code = program.wait(200);
        }
        // The system keeps the low eight bits of the code.
        EXPECT_EQ(code, CHalvexDlg::kServerLostExitCode & 0xFF);
    }
}
