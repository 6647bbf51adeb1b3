#pragma once

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Waitable.h"

// The small HTTP servers of the services' monitoring and control interfaces.
//
// A server listens on 127.0.0.1 unless the machine setting "HTTP Server
// Address" (key Software\Tolvern\Halvex) names another address; a POST from
// any address but this host's loopback is refused with 403 "Forbidden" before
// a handler sees it, so no other host can stop or change a service, whatever
// address it listens on. Methods other than GET and POST are refused alike.
//
// Handlers run on the server's worker threads, one request at a time per
// thread, and answer through sendHttpJson with the connection they were given.
// A tnException leaving a handler becomes the error reply: its code as the
// status (500 when the code is no HTTP status), its message as the text.
//
// A handler sees only whole requests: the server reads every request's head
// within 5 s of its first byte and its body within 5 s and a second per
// 64 KiB, closes a connection idle for 5 s, and holds at most "Maximum
// Connections Per Listener" (256) connections at once, so no peer, however
// slow or silent, keeps the others waiting.
class VerySimpleHTTPServer {
public:
    // Names one request while its handler runs; 0 is never a connection.
    using Connection = std::uint64_t;

    struct Request {
        std::string path;  // as the library decoded it, without the query
        // POST only: absent when the request carries no body at all.
        std::optional<std::string> body;
        std::string peer;  // the client's address
    };

    class GetHandler {
    public:
        virtual ~GetHandler() = default;
        virtual void handleGet(Connection connection, const Request& request) = 0;
    };

    class PostHandler {
    public:
        virtual ~PostHandler() = default;
        virtual void handlePost(Connection connection, const Request& request) = 0;
    };

    // An object written with its members in the order given (a Json::Value
    // keeps its members in name order).
    using OrderedJsonObject = std::vector<std::pair<std::string, Json::Value>>;

    // What a server is told beyond its handlers: where its notice of
    // connections beyond its most goes (at most one a minute; the owner logs
    // it), and the peers' time limits (shorter in tests).
    struct Options {
        std::function<void(const std::string& text)> notice;
        // A connection on which no request has begun.
        std::chrono::milliseconds idleLimit{5000};
        // A request's head, from its first byte.
        std::chrono::milliseconds headLimit{5000};
        // A body, beyond a second for every 64 KiB of it.
        std::chrono::milliseconds bodyLimit{5000};
    };

    // Serves on the port until the stop event (an event of this process or a
    // named one) is set, then returns once the requests under way are
    // answered. The name is sent as the Server header. Throws tnException
    // when the address cannot be listened on.
    VerySimpleHTTPServer(unsigned port, const std::string& name, halvex::platform::Waitable& stopEvent,
                         GetHandler* getHandler, PostHandler* postHandler, Options options);
    VerySimpleHTTPServer(unsigned port, const std::string& name, halvex::platform::Waitable& stopEvent,
                         GetHandler* getHandler, PostHandler* postHandler);
    ~VerySimpleHTTPServer();
    VerySimpleHTTPServer(const VerySimpleHTTPServer&) = delete;
    VerySimpleHTTPServer& operator=(const VerySimpleHTTPServer&) = delete;

    // The reply of the request, written compactly in UTF-8 as
    // application/json. Throws tnException for a connection whose handler
    // has returned.
    static void sendHttpJson(Connection connection, const Json::Value& value);
    static void sendHttpJson(Connection connection, const OrderedJsonObject& object);

    // Runs the action on the worker thread once the request's reply has been
    // written to the client (or writing it failed): a handler that ends the
    // process does so after its reply has gone. Dropped when the handler then
    // fails or sends no reply.
    static void afterReply(Connection connection, std::function<void()> action);

    // The address servers listen on: the setting, else 127.0.0.1.
    static std::string listenAddress();
    // This host's loopback addresses (127.0.0.0/8, ::1, and IPv4 ones mapped
    // into IPv6), as the library writes a client's address.
    static bool isLoopbackPeer(const std::string& address);
};
