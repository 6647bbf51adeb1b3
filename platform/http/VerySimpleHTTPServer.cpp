#include "VerySimpleHTTPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <json/writer.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "Event.h"
#include "HttpConnections.h"
#include "PeerLimits.h"
#include "RegistryStore.h"
#include "StringUtilities.h"
#include "tnException.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\Tolvern\\Halvex";
constexpr const wchar_t* kAddressValue = L"HTTP Server Address";
constexpr const char* kDefaultAddress = "127.0.0.1";
// Requests are small; a body beyond this is refused rather than held.
constexpr std::size_t kLongestBody = 1 << 20;
// Monitoring requests are few and whole before a worker takes them: four
// workers answer them without queueing.
constexpr std::size_t kWorkers = 4;
// How often a stop asks again while the library has not yet begun to listen
// (its stop does nothing before then).
constexpr std::chrono::milliseconds kStopRetry{10};

// One request whose handler is running: where its reply goes.
struct Exchange {
    httplib::Response* response = nullptr;
    bool replied = false;
    std::vector<std::function<void()>> afterReply;
};

struct Exchanges {
    std::mutex lock;
    std::map<VerySimpleHTTPServer::Connection, Exchange*> running;
    std::atomic<VerySimpleHTTPServer::Connection> next{1};
};

Exchanges& exchanges() {
    static Exchanges all;
    return all;
}

// What is to run on this worker thread once the reply being written is out.
thread_local std::vector<std::function<void()>> t_afterReply;

template <typename Work>
void withExchange(VerySimpleHTTPServer::Connection connection, Work work) {
    auto& all = exchanges();
    std::lock_guard guard(all.lock);
    const auto found = all.running.find(connection);
    if (found == all.running.end()) {
        TN_THROW(tnException, L"No request is waiting for a reply on this connection", TN_E_FAIL);
    }
    work(*found->second);
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

void reply(VerySimpleHTTPServer::Connection connection, std::string body) {
    withExchange(connection, [&](Exchange& exchange) {
        exchange.response->status = 200;
        exchange.response->set_content(std::move(body), "application/json");
        exchange.replied = true;
    });
}

void refuse(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

// A result code that is an HTTP error status is sent as it is; any other
// failure is the server's.
int statusOf(tnResult code) {
    const auto value = static_cast<std::uint32_t>(code);
    return value >= 400 && value <= 599 ? static_cast<int>(value) : 500;
}

bool hasBody(const httplib::Request& request) {
    return request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
}

VerySimpleHTTPServer::Request requestOf(const httplib::Request& request) {
    VerySimpleHTTPServer::Request made;
    made.path = request.path;
    made.peer = request.remote_addr;
    if (request.method == "POST" && hasBody(request)) made.body = request.body;
    return made;
}

template <typename Call>
void serve(const httplib::Request& request, httplib::Response& response, Call call) {
    Exchange exchange;
    exchange.response = &response;
    auto& all = exchanges();
    const VerySimpleHTTPServer::Connection connection = all.next++;
    {
        std::lock_guard guard(all.lock);
        all.running.emplace(connection, &exchange);
    }
    bool failed = true;
    try {
        call(connection, requestOf(request));
        failed = false;
    } catch (const tnException& e) {
        refuse(response, statusOf(e.code()), tnUtils::Strings::ToUtf8(e.message()));
    } catch (...) {
        refuse(response, 500, "Internal Server Error");
    }
    {
        std::lock_guard guard(all.lock);
        all.running.erase(connection);
    }
    if (failed) return;
    if (!exchange.replied) {
        refuse(response, 500, "Internal Server Error");
        return;
    }
    // Only after the reply the handler meant to give.
    for (auto& action : exchange.afterReply) t_afterReply.push_back(std::move(action));
}

// The library's accept loop hands each connection straight to the server's
// own connections, on its own thread.
class InlineQueue : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// The library, with the connections it accepts handed to our intake, and each
// whole request handled on the stream the intake gives.
class LibraryServer : public httplib::Server {
public:
    void handOver(halvex::platform::http::Connections* connections) { m_connections = connections; }
    // The library listens with a queue of 5: a crowd connecting at once
    // would have the kernel drop the connections of others (a second's wait
    // each) before the intake ever saw them.
    void widenQueue() { ::listen(svr_sock_, SOMAXCONN); }
    bool serveRequest(httplib::Stream& stream, bool closeAfter, bool& closed) {
        return process_request(stream, closeAfter, closed, {});
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        if (m_connections) {
            m_connections->take(sock);
        } else {
            ::close(sock);
        }
        return true;
    }

    halvex::platform::http::Connections* m_connections = nullptr;
};

void setSocketOptions(int socket) {
    // Rebinding after a restart must not wait for old connections to time
    // out; but no second server may share the port (no SO_REUSEPORT, which
    // the library would set), and no program started later inherits it.
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(socket, F_SETFD, FD_CLOEXEC);
}

}  // namespace

VerySimpleHTTPServer::VerySimpleHTTPServer(unsigned port, const std::string& name,
                                           halvex::platform::Waitable& stopEvent, GetHandler* getHandler,
                                           PostHandler* postHandler, Options options) {
    LibraryServer server;
    server.new_task_queue = [] { return new InlineQueue; };
    server.set_socket_options(setSocketOptions);
    server.set_payload_max_length(kLongestBody);
    server.set_default_headers({{"Server", name}});
    const auto serveGet = [getHandler](const httplib::Request& request, httplib::Response& response) {
        serve(request, response, [getHandler](Connection connection, const Request& made) {
            if (!getHandler) TN_THROW(tnException, L"Forbidden", 403);
            getHandler->handleGet(connection, made);
        });
    };
    const auto servePost = [postHandler](const httplib::Request& request, httplib::Response& response) {
        serve(request, response, [postHandler](Connection connection, const Request& made) {
            if (!postHandler) TN_THROW(tnException, L"Forbidden", 403);
            postHandler->handlePost(connection, made);
        });
    };
    server.set_pre_routing_handler([serveGet, servePost](const httplib::Request& request, httplib::Response& response) {
        const bool get = request.method == "GET";
        const bool post = request.method == "POST";
        if (!get && !(post && isLoopbackPeer(request.remote_addr))) {
            refuse(response, 403, "Forbidden");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The library would wait for the body of a POST that announces none
        // (as "curl -X POST" sends it) and then refuse it: a request without
        // a body is served here, one with a body once the library read it.
        if (hasBody(request)) return httplib::Server::HandlerResponse::Unhandled;
        get ? serveGet(request, response) : servePost(request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    // Every path, line breaks a decoded path may hold included.
    const std::string anyPath = "[\\s\\S]*";
    server.Get(anyPath, serveGet);
    server.Post(anyPath, servePost);
    // The library calls its logger once a reply is written.
    server.set_logger([](const httplib::Request&, const httplib::Response&) {
        auto actions = std::move(t_afterReply);
        t_afterReply.clear();
        for (auto& action : actions) action();
    });

    const std::string address = listenAddress();
    errno = 0;
    if (port == 0 || port > 65535 || !server.bind_to_port(address, static_cast<int>(port))) {
        // The system's words for a refused bind (another program holds the port).
        const int error = errno;
        const std::wstring reason =
            error == 0 ? L"" : L" (" + tnUtils::Strings::ToWide(std::generic_category().message(error)) + L")";
        TN_THROW(
            tnException,
            L"Unable to listen on " + tnUtils::Strings::ToWide(address) + L" port " + std::to_wstring(port) + reason,
            TN_E_FAIL);
    }
    server.widenQueue();

    halvex::platform::http::ConnectionRules rules;
    rules.most = halvex::platform::connectionsPerListener();
    rules.workers = kWorkers;
    rules.idle = options.idleLimit;
    rules.head = options.headLimit;
    rules.body = options.bodyLimit;
    rules.longestBody = kLongestBody;
    halvex::platform::http::Connections connections(
        rules,
        [&server](httplib::Stream& stream, bool closeAfter, bool& closed) {
            return server.serveRequest(stream, closeAfter, closed);
        },
        [notice = options.notice](const std::string& text) {
            if (notice) notice(text);
        });
    server.handOver(&connections);

    Event listenEnded(ResetMode::Manual);
    std::atomic<bool> stopAsked{false};
    std::thread stopper([&] {
        const auto woken = halvex::platform::waitForAny({&stopEvent, &listenEnded}, std::nullopt);
        if (!woken.signalled() || woken.index != 0) return;
        stopAsked = true;
        while (!listenEnded.isSignalled()) {
            if (server.is_running()) {
                server.stop();
                return;
            }
            listenEnded.wait(kStopRetry);
        }
    });
    server.listen_after_bind();
    connections.stop();
    listenEnded.set();
    stopper.join();
    if (!stopAsked) TN_THROW(tnException, L"The HTTP server stopped by itself", TN_E_FAIL);
}

VerySimpleHTTPServer::VerySimpleHTTPServer(unsigned port, const std::string& name,
                                           halvex::platform::Waitable& stopEvent, GetHandler* getHandler,
                                           PostHandler* postHandler)
    : VerySimpleHTTPServer(port, name, stopEvent, getHandler, postHandler, Options()) {}

VerySimpleHTTPServer::~VerySimpleHTTPServer() = default;

void VerySimpleHTTPServer::sendHttpJson(Connection connection, const Json::Value& value) {
    reply(connection, compact(value));
}

void VerySimpleHTTPServer::sendHttpJson(Connection connection, const OrderedJsonObject& object) {
    std::string body = "{";
    for (const auto& [name, value] : object) {
        if (body.size() > 1) body += ',';
        body += compact(Json::Value(name)) + ':' + compact(value);
    }
    reply(connection, body + '}');
}

void VerySimpleHTTPServer::afterReply(Connection connection, std::function<void()> action) {
    withExchange(connection, [&](Exchange& exchange) { exchange.afterReply.push_back(std::move(action)); });
}

std::string VerySimpleHTTPServer::listenAddress() {
    using namespace halvex::platform;
    if (const auto key = RegKey::open(RegRoot::LocalMachine, kSettingsKey)) {
        if (const auto value = key->value(kAddressValue)) {
            if (const auto text = value->asString(); text && !text->empty()) return tnUtils::Strings::ToNarrow(*text);
        }
    }
    return kDefaultAddress;
}

bool VerySimpleHTTPServer::isLoopbackPeer(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}
