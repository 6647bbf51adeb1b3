#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"
#include "tnObserverEvents.h"

// The python peer's fake control server (tests/peer.py control): the observer
// request and callback ports of one instance, driven by commands.
namespace tnComTest {

class FakeControlServer {
public:
    FakeControlServer()
        : m_peer({"python3", tnComTest::peerScript(), "control", std::to_string(firstInstance())}, {}, true) {
        std::istringstream ports(m_peer.readLine());
        std::string word;
        unsigned observer = 0;
        unsigned callback = 0;
        ports >> word >> observer >> callback;
        EXPECT_EQ(word, "PORTS");
        observerPort = static_cast<std::uint16_t>(observer);
        callbackPort = static_cast<std::uint16_t>(callback);
    }
    ~FakeControlServer() { m_peer.writeLine("quit"); }

    // One command and the line that answers it.
    std::string command(const std::string& line) {
        EXPECT_TRUE(m_peer.writeLine(line)) << line;
        return m_peer.readLine();
    }

    // A sync service answering version (or "close"), naming this server as
    // the primary, with the locations given; its loopback host text.
    std::wstring startSync(const std::string& version, const std::string& locations) {
        const std::string answer = command("sync " + version + " control " + locations);
        EXPECT_EQ(answer.rfind("SYNC ", 0), 0u) << answer;
        return L"127.0.0.1:" + std::to_wstring(std::stoi(answer.substr(5)));
    }

    struct Request {
        int id = 0;
        std::string body;  // hexadecimal
        std::string args;  // the values the peer read, joined by "|"
    };
    // What the fake printed for the next request it answered.
    Request nextRequest() {
        Request request;
        std::istringstream req(m_peer.readLine());
        std::string word;
        req >> word >> request.id >> request.body;
        EXPECT_EQ(word, "REQ");
        const std::string args = m_peer.readLine();
        const std::string prefix = "ARGS " + std::to_string(request.id);
        EXPECT_EQ(args.rfind(prefix, 0), 0u) << args;
        request.args = args.size() > prefix.size() ? args.substr(prefix.size() + 1) : "";
        return request;
    }

    // The next line the fake printed ("" after its time-out).
    std::string nextLine() { return m_peer.readLine(); }

    std::uint16_t observerPort = 0;
    std::uint16_t callbackPort = 0;

private:
    halvex::test::Child m_peer;
};

// The events a callback server hands over, as the client's dialog would queue them.
class RecordingSink {
public:
    tnCom::ObserverEventSink sink() {
        return [this](tnCom::ObserverEvent event) {
            std::lock_guard hold(m_lock);
            m_events.push_back(std::move(event));
            m_arrived.notify_all();
        };
    }
    // The events once there are count of them (fewer after 30 s).
    std::vector<tnCom::ObserverEvent> waitFor(std::size_t count) {
        std::unique_lock hold(m_lock);
        m_arrived.wait_for(hold, std::chrono::seconds(30), [&] { return m_events.size() >= count; });
        return m_events;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<tnCom::ObserverEvent> m_events;
};

}  // namespace tnComTest
