#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Event.h"
#include "PeerLimits.h"
#include "UniqueFd.h"

namespace httplib {
class Stream;
}

// The connections of one HTTP server, between the library's accept and its
// request handling. One intake thread watches every connection that has no
// whole request yet: an idle one is closed after a few seconds, a request's
// head must come within 5 s of its first byte and its body (of the length the
// head announces) within 5 s and a second per 64 KiB; a whole request goes
// to one of a few workers, which run the library on it and hand a connection
// kept alive back to the intake. So no peer, however slow or silent, holds a
// worker, and idle connections cost no thread.
//
// At most `most` connections at once: a new one beyond them takes the place
// of the connection idle the longest, or is closed unread when none is idle;
// the notice says so at most once a minute. The bodies being read count
// against the program's BodyBudget.
namespace halvex::platform::http {

struct ConnectionRules {
    std::size_t most = 256;
    std::size_t workers = 4;
    std::chrono::milliseconds idle{5000};
    std::chrono::milliseconds head{5000};
    std::chrono::milliseconds body{5000};  // and a second per kBodyRate bytes
    std::size_t longestHead = 16 << 10;
    // Longer bodies are left to the library, which refuses them unread.
    std::size_t longestBody = 1 << 20;
    std::size_t requestsPerConnection = 100;
};

class Connections {
public:
    // Bytes a second a body (or a reply) may be as slow as.
    static constexpr std::size_t kBodyRate = 64 << 10;

    // One request on the stream (the library's process_request): closeAfter
    // asks it to close the connection after its reply; it sets closed when
    // the request asked for that. False when the connection is of no more use.
    using Serve = std::function<bool(httplib::Stream& stream, bool closeAfter, bool& closed)>;
    using Notice = std::function<void(const std::string& text)>;

    Connections(ConnectionRules rules, Serve serve, Notice notice);
    // Stops first.
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // An accepted connection (any thread); it is owned from here on.
    void take(int fd);
    // Closes every connection not being served, lets the workers finish the
    // requests they hold (their waits on peers end), and joins the threads.
    void stop();

    struct Connection;

private:
    void runIntake();
    void runWorker();
    void admit(std::unique_ptr<Connection> connection);
    // Reads what came; false when the connection is to be closed.
    bool receive(Connection& connection);
    // Moves the connection on when its request is whole; false to close it.
    bool advance(Connection& connection);
    // A connection beyond the most: the notice, when one is due.
    void refused();
    void serveOne(std::unique_ptr<Connection> connection);

    const ConnectionRules m_rules;
    const Serve m_serve;
    const Notice m_notice;
    ConnectionLimit m_limit;
    Event m_stop{ResetMode::Manual};
    Event m_wake{ResetMode::Auto};

    std::mutex m_lock;
    std::condition_variable m_ready;
    // Into the intake: new and kept-alive connections.
    std::vector<std::unique_ptr<Connection>> m_incoming;
    // Whole requests waiting for a worker.
    std::deque<std::unique_ptr<Connection>> m_whole;
    bool m_stopping = false;

    // The intake thread's own.
    std::list<std::unique_ptr<Connection>> m_waiting;

    std::thread m_intake;
    std::vector<std::thread> m_workers;
};

}  // namespace halvex::platform::http
