#pragma once

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "ProtocolTestSupport.h"
#include "TestSupport.h"

// The python3 peer's fake transfer engine (testing/protocol/peer.py, mode
// engine) as the transfer tests drive it: every line it prints is kept, so
// a test can look for one whenever it likes, whatever came between.
namespace transferTest {

class FakeEngine {
public:
    explicit FakeEngine(unsigned firstInstance)
        : m_child(std::vector<std::string>{"python3", tnComTest::peerScript(), "engine", std::to_string(firstInstance)},
                  std::vector<std::string>{}, true) {
        std::istringstream ports(m_child.readLine());
        std::string word;
        ports >> word >> m_requestPort >> m_callbackPort;
        EXPECT_EQ(word, "PORTS");
    }
    ~FakeEngine() {
        m_child.writeLine("quit");
        m_child.wait();
    }
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    unsigned requestPort() const { return m_requestPort; }
    // Kills the engine at once, as a crash or a kill of its process would.
    void kill() {
        m_child.signal(SIGKILL);
        m_child.wait();
    }
    // The engine slot's host text that names this engine.
    std::wstring host() const { return L"127.0.0.1:" + std::to_wstring(m_requestPort); }
    std::string hostText() const { return "127.0.0.1:" + std::to_string(m_requestPort); }

    // A command, once the engine acknowledged it.
    void command(const std::string& line) {
        ASSERT_TRUE(m_child.writeLine(line));
        ASSERT_TRUE(waitFor("OK")) << line;
    }
    // Reads until a line not seen before says exactly this; false at the
    // end of the output or after the time-out.
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (; m_checked < m_lines.size(); ++m_checked) {
                if (m_lines[m_checked] == line) {
                    ++m_checked;
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const std::string next = m_child.readLine(static_cast<int>(left.count()));
            if (next.empty()) return false;
            m_lines.push_back(next);
        }
    }
    // Every line so far (the engine quiet for a moment) that starts with
    // the prefix.
    std::vector<std::string> linesStarting(const std::string& prefix) {
        for (std::string next; !(next = m_child.readLine(200)).empty();) m_lines.push_back(next);
        std::vector<std::string> out;
        std::copy_if(m_lines.begin(), m_lines.end(), std::back_inserter(out),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        return out;
    }

private:
    halvex::test::Child m_child;
    unsigned m_requestPort = 0;
    unsigned m_callbackPort = 0;
    std::vector<std::string> m_lines;
    std::size_t m_checked = 0;
};

}  // namespace transferTest
