/*
 * Runs the real server on a loopback port and judges it from outside, with curl, a raw socket and
 * a script of slow or silent peers. The server's constructor blocks until its stop event, so a
 * wrapper runs it on a thread of its own, records its failure and notices, and stops and joins it
 * on destruction. A handler that answers by path signals through events, which put its worker
 * thread and the test in a fixed order. In each test the handler is declared before the server
 * thread, so it outlives the workers that call it. Settings are written before the server starts,
 * because its constructor reads them.
 */
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Event.h"
#include "RegistryStore.h"
#include "Socket.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "VerySimpleHTTPServer.h"
#include "tnException.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;
using namespace std::chrono_literals;

namespace {

using Connection = VerySimpleHTTPServer::Connection;
using Request = VerySimpleHTTPServer::Request;

// Answers by path, as the services' handlers do, and remembers what it saw.
class TableHandler : public VerySimpleHTTPServer::GetHandler, public VerySimpleHTTPServer::PostHandler {
public:
    // Runs on a worker thread. A path either replies, throws to get an error reply, or, for
    // "/silent", returns without a reply, which the server must turn into a 500.
    void handleGet(Connection connection, const Request& request) override {
        if (request.path == "/sorted") {
            Json::Value value;
            value["b"] = 1;
            value["a"] = "\xc3\xa9t\xc3\xa9";
            VerySimpleHTTPServer::sendHttpJson(connection, value);
        } else if (request.path == "/ordered") {
            // Neither name order nor plain text: "zeta" must stay before "alpha", the number is
            // above the largest signed 32-bit value (2147483647), and the quotes within a name
            // must be escaped.
            VerySimpleHTTPServer::sendHttpJson(connection, VerySimpleHTTPServer::OrderedJsonObject{
                                                               {"zeta", 1},
                                                               {"alpha", Json::UInt(4000000000u)},
                                                               {"mid \"q\"", "x"},
                                                           });
        } else if (request.path == "/bad") {
            // 400 lies within 400 to 599, so it becomes the status itself; the TN_E_FAIL of
            // "/fails" does not and gives a 500 that still carries the message.
            TN_THROW(tnException, L"Bad Request", 400);
        } else if (request.path == "/fails") {
            TN_THROW(tnException, L"Nothing here", TN_E_FAIL);
        } else if (request.path == "/held") {
            // Tells the test that the request has arrived, then holds the reply back until the
            // client has gone, so that the 1 MiB body is written to a connection already reset.
            // The action must run even though that write fails.
            heldEntered.set();
            clientGone.wait(30s);
            VerySimpleHTTPServer::sendHttpJson(connection, Json::Value(std::string(1 << 20, 'x')));
            VerySimpleHTTPServer::afterReply(connection, [this] { heldWritten.set(); });
        } else if (request.path == "/silent") {
        } else {
            TN_THROW(tnException, L"Forbidden", 403);
        }
    }

    void handlePost(Connection connection, const Request& request) override {
        // Counted before the path is looked at, so a count of 0 proves that no POST reached the
        // handler, whatever its path.
        ++posts;
        if (request.path == "/echo") {
            Json::Value value;
            // Keeps an absent body apart from an empty one: the first is echoed as null, the
            // second as "".
            value["body"] = request.body ? Json::Value(*request.body) : Json::Value();
            VerySimpleHTTPServer::sendHttpJson(connection, value);
        } else if (request.path == "/after") {
            // Both calls need the exchange that the server drops when the handler returns, so they
            // are made here and not from the action.
            VerySimpleHTTPServer::sendHttpJson(connection, Json::Value("OK"));
            VerySimpleHTTPServer::afterReply(connection, [this] {
                // Waits for the client to hold the reply: were the action run
                // before the reply went out, the client would never get it.
                clientHadReply = clientGotReply.wait(20s);
                // Set after clientHadReply, so a test that has waited for this event reads the
                // final result. The 20 s above end before curl's 30 s limit: an action run too
                // early would leave false there instead of hanging the test.
                afterReplyDone.set();
            });
        } else {
            TN_THROW(tnException, L"Forbidden", 403);
        }
    }

    // Shared between the worker threads and the test's thread, hence atomics and events. The
    // events are manual-reset: once set they stay set, so a wait that starts after the signal
    // still returns at once.
    std::atomic<int> posts{0};
    Event heldEntered{ResetMode::Manual};
    Event clientGone{ResetMode::Manual};
    Event heldWritten{ResetMode::Manual};
    Event clientGotReply{ResetMode::Manual};
    Event afterReplyDone{ResetMode::Manual};
    std::atomic<bool> clientHadReply{false};
};

// Binding to port 0 lets the kernel choose an unused port, which is read back while the socket is
// still bound. The socket ends with this function, leaving the number for the server to bind.
std::uint16_t freePort() {
    auto socket = halvex::platform::Socket::tcp();
    socket.bind({halvex::platform::Ipv4Address::loopback(), 0});
    return socket.localEndpoint().port;
}

// The server on a thread of its own until the stop event.
class ServerThread {
public:
    // The options are taken by value and their notice is replaced before the thread copies them,
    // so whatever notice a caller sets is not used. The handler is held by reference and must
    // outlive this object.
    ServerThread(TableHandler& handler, std::uint16_t port, VerySimpleHTTPServer::Options options = {}) : m_port(port) {
        options.notice = [this](const std::string& text) {
            std::lock_guard hold(m_lock);
            m_notices.push_back(text);
        };
        m_thread = std::thread([this, &handler, options] {
            try {
                VerySimpleHTTPServer server(m_port, "TestServer", stop, &handler, &handler, options);
            } catch (const tnException& e) {
                // An exception cannot leave the thread without ending the process, so it is kept
                // for the test. It is stored before "ended" is set: read it once that event is
                // signalled.
                failure = e;
            }
            ended.set();
        });
    }
    // The stop comes first, since the join waits for the server's constructor to return. Setting
    // an event that a test has already set changes nothing.
    ~ServerThread() {
        stop.set();
        m_thread.join();
    }

    // True once a connection is taken on 127.0.0.1; false when the server
    // ended first.
    bool listening() {
        // Tries for at least 10 s (2000 times 5 ms), as connections are refused until the server
        // has bound its port. "ended" is looked at first, so a failed start is reported at once.
        // The connection made here sends nothing and is dropped right away.
        for (int attempt = 0; attempt < 2000; ++attempt) {
            if (ended.isSignalled()) return false;
            try {
                halvex::platform::Socket::tcp().connect({halvex::platform::Ipv4Address::loopback(), m_port}, 1s);
                return true;
            } catch (const std::system_error&) {
                std::this_thread::sleep_for(5ms);
            }
        }
        return false;
    }

    std::vector<std::string> notices() {
        // Notices come from the server's side while a test may be reading, so the list is copied
        // under the lock.
        std::lock_guard hold(m_lock);
        return m_notices;
    }

    Event stop{ResetMode::Manual};
    Event ended{ResetMode::Manual};
    std::optional<tnException> failure;

private:
    std::uint16_t m_port;
    std::mutex m_lock;
    std::vector<std::string> m_notices;
    std::thread m_thread;
};

// Hostile peers of the server (http_crowd.py), driven by its commands.
class Crowd {
public:
    // The script gets the port as its argument. From then on the two talk in lines: one command
    // out, one answer back, so commands must not overlap.
    explicit Crowd(std::uint16_t port)
        : m_child({"python3", (halvex::test::buildBin() / "http_crowd.py").string(), std::to_string(port)}, {}, true) {}
    std::string command(const std::string& line) {
        EXPECT_TRUE(m_child.writeLine(line));
        return m_child.readLine();
    }
    // The milliseconds a GET took when it was answered with the status.
    std::optional<int> get(const std::string& path, const std::string& status) {
        // An answer such as "GOT 200 12" matches the prefix "GOT 200 " and gives 12. Any other
        // answer is recorded as a failure with its text, and the empty result lets the caller
        // decide whether to go on.
        const std::string line = command("get " + path);
        const std::string expected = "GOT " + status + " ";
        if (!line.starts_with(expected)) {
            ADD_FAILURE() << line;
            return std::nullopt;
        }
        return std::stoi(line.substr(expected.size()));
    }
    // Waits (bounded) until the server has ended that many of the crowd's connections.
    bool closedReach(int count) {
        // The whole line must match, so the count is exact and not a minimum; it runs over the
        // crowd's lifetime, not since the last call. The wait is at least 10 s (400 times 25 ms)
        // before it gives up.
        const std::string expected = "CLOSED " + std::to_string(count);
        for (int attempt = 0; attempt < 400; ++attempt) {
            if (command("closed") == expected) return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

private:
    halvex::test::Child m_child;
};

// Call before the server starts: the limit goes into the server's rules while it is constructed.
// An ASSERT that fails here leaves this function alone, and the calling test runs on.
void setConnectionLimit(std::uint32_t most) {
    auto key = halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setValue(L"Maximum Connections Per Listener", halvex::platform::RegValue::fromDword(most)));
}

struct Reply {
    int curlExit = -1;
    std::string status;
    std::string body;
    std::string headers;
};

// curl judges the server: the status, the body and the headers it read.
Reply curl(const std::string& method, const std::string& url, const std::vector<std::string>& extra = {}) {
    // A fresh directory keeps an earlier reply's files from being read as this one's. Body and
    // headers go to files, so that standard output holds just the status code that -w prints.
    const auto dir = halvex::test::freshDir("curl");
    std::vector<std::string> argv{
        "curl", "-sS",          "--max-time", "30",  "-o", (dir / "body").string(), "-D", (dir / "headers").string(),
        "-w",   "%{http_code}", "-X",         method};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    const auto result = halvex::test::run(argv);
    Reply reply;
    reply.curlExit = result.exitCode;
    reply.status = result.out;
    // curl exits with 0 for a 403 or 500 too, as it is not told to fail on them, so error replies
    // are read as well. After a failed transfer the files may not exist.
    if (result.exitCode == 0) {
        reply.body = halvex::test::readFile(dir / "body");
        reply.headers = halvex::test::readFile(dir / "headers");
    }
    return reply;
}

// An IPv4 address of this host that is not a loopback one; empty without.
std::string outsideAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string found;
    // Stops at the first match. An interface may have no address at all, hence the null check
    // before the family is read.
    for (const ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        const halvex::platform::Ipv4Address address(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
        if ((address.value() >> 24) != 127) found = address.toString();
    }
    ::freeifaddrs(list);
    return found;
}

// Call before the server starts, since the setting is read when it binds.
void setListenAddress(const std::wstring& address) {
    auto key = halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setValue(L"HTTP Server Address", halvex::platform::RegValue::fromString(address)));
}

}  // namespace

TEST(VerySimpleHTTPServer, RepliesAndRefusalsAsCurlReadsThem) {
    HALVEX_NEED_TOOLS("curl");
    TableHandler handler;
    const std::uint16_t port = freePort();
    ServerThread server(handler, port);
    ASSERT_TRUE(server.listening()) << (server.failure ? tnUtils::Strings::ToUtf8(server.failure->message()) : "");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    struct Case {
        std::string method;
        std::string path;
        std::vector<std::string> extra;
        std::string status;
        std::string body;
        std::string type;
    };
    const std::string json = "application/json";
    const std::string text = "text/plain; charset=utf-8";
    // The 403s come from two places: PUT and DELETE are refused before routing, while GET "/other"
    // and POST "/sorted" reach the handler, which throws. The three echoes send a body, an empty
    // body (a length of 0) and none.
    const Case cases[] = {
        {"GET", "/sorted", {}, "200", "{\"a\":\"\xc3\xa9t\xc3\xa9\",\"b\":1}", json},
        {"GET", "/ordered", {}, "200", "{\"zeta\":1,\"alpha\":4000000000,\"mid \\\"q\\\"\":\"x\"}", json},
        {"GET", "/bad", {}, "400", "Bad Request", text},
        {"GET", "/fails", {}, "500", "Nothing here", text},
        {"GET", "/silent", {}, "500", "Internal Server Error", text},
        {"GET", "/other", {}, "403", "Forbidden", text},
        {"PUT", "/sorted", {}, "403", "Forbidden", text},
        {"DELETE", "/sorted", {}, "403", "Forbidden", text},
        {"POST", "/echo", {"--data-binary", "a=1&b"}, "200", "{\"body\":\"a=1&b\"}", json},
        {"POST", "/echo", {"--data-binary", ""}, "200", "{\"body\":\"\"}", json},
        {"POST", "/echo", {}, "200", "{\"body\":null}", json},
        {"POST", "/sorted", {}, "403", "Forbidden", text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const Reply reply = curl(c.method, base + c.path, c.extra);
        // Ends the test at once, because without a transfer the body and headers are empty and the
        // checks below would say nothing.
        ASSERT_EQ(reply.curlExit, 0);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_NE(reply.headers.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << reply.headers;
        EXPECT_NE(reply.headers.find("Server: TestServer\r\n"), std::string::npos) << reply.headers;
    }

    server.stop.set();
    EXPECT_TRUE(server.ended.wait(30s)) << "the server returns once the stop event is set";
    // A server that ended without being asked would throw, so no failure here means that the stop
    // event was what ended it.
    EXPECT_FALSE(server.failure);
}

TEST(VerySimpleHTTPServer, AnActionAfterTheReplyRunsOnceTheClientHasIt) {
    HALVEX_NEED_TOOLS("curl");
    TableHandler handler;
    const std::uint16_t port = freePort();
    ServerThread server(handler, port);
    ASSERT_TRUE(server.listening());

    // curl returns once it has read the whole reply, and the event set next is what the action
    // waits for. With the action run before the reply, neither side could go on until the 20 s had
    // passed.
    const Reply reply = curl("POST", "http://127.0.0.1:" + std::to_string(port) + "/after");
    handler.clientGotReply.set();
    EXPECT_EQ(reply.curlExit, 0);
    EXPECT_EQ(reply.body, "\"OK\"");
    ASSERT_TRUE(handler.afterReplyDone.wait(30s));
    EXPECT_TRUE(handler.clientHadReply);
}

TEST(VerySimpleHTTPServer, AClientThatLeavesBeforeItsReplyEndsNothing) {
    HALVEX_NEED_TOOLS("curl");
    TableHandler handler;
    const std::uint16_t port = freePort();
    ServerThread server(handler, port);
    ASSERT_TRUE(server.listening());
    {
        auto client = halvex::platform::Socket::tcp();
        client.connect({halvex::platform::Ipv4Address::loopback(), port}, 10s);
        const std::string request = "GET /held HTTP/1.1\r\nHost: test\r\n\r\n";
        client.sendAll(std::as_bytes(std::span(request)), 10s);
        // The client may leave only when the handler holds the request; leaving earlier could end
        // the connection before the request was read.
        ASSERT_TRUE(handler.heldEntered.wait(30s));
        // Reset, not closed in order: every send to it fails from now on.
        const linger reset{1, 0};
        // Lingering switched on with a time of 0 makes the close at the end of this block send a
        // reset.
        ASSERT_EQ(::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    }
    handler.clientGone.set();
    ASSERT_TRUE(handler.heldWritten.wait(30s));
    EXPECT_EQ(curl("GET", "http://127.0.0.1:" + std::to_string(port) + "/sorted").status, "200")
        << "the process and its server live on";
}

TEST(VerySimpleHTTPServer, OtherHostsReachOnlyANamedAddressAndCannotPost) {
    HALVEX_NEED_TOOLS("curl");
    const std::string outside = outsideAddress();
    if (outside.empty()) GTEST_SKIP() << "this host has no address but loopback";

    {
        // In a block of its own, so this server has stopped before the setting changes for the
        // next one.
        TableHandler handler;
        const std::uint16_t port = freePort();
        ServerThread server(handler, port);
        ASSERT_TRUE(server.listening());
        const Reply reply = curl("GET", "http://" + outside + ":" + std::to_string(port) + "/sorted");
        // 7 is curl's exit code for a failed connection, as opposed to a refusal by an HTTP
        // status.
        EXPECT_EQ(reply.curlExit, 7) << "no setting: loopback only, so the connection is refused";
    }

    setListenAddress(L"0.0.0.0");
    TableHandler handler;
    const std::uint16_t port = freePort();
    ServerThread server(handler, port);
    ASSERT_TRUE(server.listening());
    const std::string remote = "http://" + outside + ":" + std::to_string(port);
    EXPECT_EQ(curl("GET", remote + "/sorted").status, "200");
    const Reply refused = curl("POST", remote + "/echo", {"--data-binary", "x"});
    EXPECT_EQ(refused.status, "403");
    EXPECT_EQ(refused.body, "Forbidden");
    EXPECT_EQ(handler.posts, 0) << "a POST of another host never reaches the handler";
    EXPECT_EQ(curl("POST", "http://127.0.0.1:" + std::to_string(port) + "/echo", {"--data-binary", "x"}).status, "200");
    EXPECT_EQ(handler.posts, 1);
}

TEST(VerySimpleHTTPServer, APortInUseIsAFailureNotASharedPort) {
    TableHandler handler;
    const std::uint16_t port = freePort();
    ServerThread first(handler, port);
    ASSERT_TRUE(first.listening());

    // Set already: a second server that took the port would return at once
    // rather than fail.
    Event stop(ResetMode::Manual, true);
    try {
        // Runs on the test's own thread, as it is expected to throw before it serves anything.
        VerySimpleHTTPServer second(port, "Second", stop, &handler, &handler);
        FAIL() << "a second server on the same port";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_FAIL);
        EXPECT_NE(e.message().find(L"127.0.0.1 port " + std::to_wstring(port)), std::wstring::npos);
    }
    // The failed bind must leave the first server running.
    EXPECT_FALSE(first.ended.isSignalled());
}

// Peers that send a head a byte every 3 s, or nothing at all, even beyond the
// most connections at once, leave no one waiting: the intake watches them
// and a GET of its own is answered at once.
TEST(VerySimpleHTTPServer, AGetIsAnsweredAtOnceBesideSlowAndSilentPeers) {
    TableHandler handler;
    const std::uint16_t port = freePort();
    ServerThread server(handler, port);
    ASSERT_TRUE(server.listening());
    Crowd crowd(port);
    EXPECT_EQ(crowd.command("trickle 8 3000"), "OPEN 8");
    // With the 8 slow peers this makes 508 connections, 252 more than the 256 held at once, before
    // the GET adds its own.
    EXPECT_EQ(crowd.command("idle 500"), "OPEN 500");
    const auto took = crowd.get("/sorted", "200");
    ASSERT_TRUE(took);
    EXPECT_LT(*took, 1000);
    // Idle connections made room for the others: one notice, however many.
    const auto notices = server.notices();
    // An ASSERT, because front() below needs an element.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices.front().find("beyond the most of 256 at once"), std::string::npos) << notices.front();
}

// An idle connection, a head that is not whole in time (though no gap between
// its bytes is that long) and a body too slow for its length are each
// closed; others are served meanwhile.
TEST(VerySimpleHTTPServer, PeersTooSlowForTheirRequestOrIdleTooLongAreClosed) {
    TableHandler handler;
    const std::uint16_t port = freePort();
    VerySimpleHTTPServer::Options options;
    // Far below the defaults of 5 s, to keep the test short. The slow heads send a byte every 100
    // ms, well within 400 ms, so a limit on the gap between bytes would not catch them; one on the
    // head as a whole does.
    options.idleLimit = 300ms;
    options.headLimit = 400ms;
    options.bodyLimit = 400ms;
    ServerThread server(handler, port, options);
    ASSERT_TRUE(server.listening());
    Crowd crowd(port);
    EXPECT_EQ(crowd.command("idle 2"), "OPEN 2");
    EXPECT_EQ(crowd.command("trickle 2 100"), "OPEN 2");
    EXPECT_EQ(crowd.command("body 2 1000 100"), "OPEN 2");
    EXPECT_TRUE(crowd.get("/sorted", "200"));
    // Two idle, two with slow heads and two with slow bodies. Their POSTs were not whole, so the
    // handler's count stays 0, and closing for slowness gives no notice.
    EXPECT_TRUE(crowd.closedReach(6));
    EXPECT_EQ(handler.posts.load(), 0);
    EXPECT_TRUE(server.notices().empty());
}

// At its most, a new connection takes the place of the one idle the longest;
// with none idle it is refused. One notice covers both.
TEST(VerySimpleHTTPServer, BeyondItsMostAConnectionTakesAnIdleOnesPlaceOrIsRefused) {
    setConnectionLimit(3);
    TableHandler handler;
    const std::uint16_t port = freePort();
    VerySimpleHTTPServer::Options options;
    // Longer than the second between bytes, so the slow heads still hold their places when the GET
    // comes, yet short enough that they are soon closed.
    options.headLimit = 1500ms;
    ServerThread server(handler, port, options);
    ASSERT_TRUE(server.listening());
    Crowd crowd(port);
    EXPECT_EQ(crowd.command("trickle 3 1000"), "OPEN 3");
    // The three places are held by requests already begun, none of them idle, so the GET gets no
    // reply.
    EXPECT_TRUE(crowd.get("/sorted", "none"));
    // Waits for the head limit to free the three places, so that the idle connections below can
    // take them.
    EXPECT_TRUE(crowd.closedReach(3));
    EXPECT_EQ(crowd.command("idle 3"), "OPEN 3");
    EXPECT_TRUE(crowd.get("/sorted", "200"));
    // The three closed before and the one idle connection that gave way to the GET. The idle limit
    // is still the default 5 s, so it is not what closes the fourth here.
    EXPECT_TRUE(crowd.closedReach(4));
    EXPECT_EQ(server.notices().size(), 1u);
}
