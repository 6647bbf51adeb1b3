/*
 * Runs each accepted connection through a cycle between one intake thread and a set of workers.
 * take puts it in m_incoming; the intake admits it to m_waiting and collects bytes until the
 * request is whole; m_whole carries it to a worker, where serveOne wraps it in a ConnectionStream
 * for the serve callback and, if it stays open, puts it back in m_incoming. A connection is held
 * by one unique_ptr, so dropping that pointer closes it. m_lock guards the two queues and
 * m_stopping, while m_waiting is the intake's alone.
 */
#include "HttpConnections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>

#include "FdWait.h"
#include "RequestHead.h"
#include "tnException.h"

namespace halvex::platform::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReceivePiece = 16 << 10;

// The time a peer may take over so many bytes, beyond the base allowance.
std::chrono::milliseconds allowanceFor(std::size_t bytes, std::chrono::milliseconds base) {
    // Whole division, so only full 64 KiB pieces add a second: 100,000 bytes add 1 s, and 1 MiB on
    // a base of 5 s gives 21 s.
    return base + std::chrono::seconds(bytes / Connections::kBodyRate);
}

// Waits until the descriptor reports the events, the stop event is set or
// the deadline passes; true for the first.
bool waitFor(int fd, short events, const Event* stop, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{stop ? stop->waitFd() : -1, POLLIN, 0}};
        // The time left was cut to whole milliseconds, so one more is added to keep poll from
        // returning just short of the deadline.
        const int count = pollOnce(std::span(fds).first(stop ? 2 : 1), static_cast<int>(left.count()) + 1);
        if (count < 0) return false;
        if (stop && fds[1].revents != 0) return false;
        // Errors and hang-ups count as well: poll reports them unasked, and the caller's recv or
        // send then tells what happened.
        if (fds[0].revents != 0) return true;
    }
}

std::string numericHost(const sockaddr_storage& address, socklen_t length, int& port) {
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> service{};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host.data(), host.size(), service.data(),
                      service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    port = std::atoi(service.data());
    return host.data();
}

}  // namespace

// Only the thread that holds the unique_ptr works on a connection, so its fields need no lock;
// bodyRefused is atomic because the budget's callback sets it from outside. The object stays at
// one heap address while its pointer moves between queues, which that callback relies on.
struct Connections::Connection {
    enum class Phase {
        Idle,  // no byte of a request yet
        Head,
        Body,
    };

    UniqueFd fd;
    std::optional<ConnectionLimit::Slot> slot;
    // Received and not yet read by the library.
    std::string buffer;
    std::size_t searchedTo = 0;
    Phase phase = Phase::Idle;
    Clock::time_point since = Clock::now();
    // Set anew for each phase, not for each piece received, so sending slowly does not gain a peer
    // time.
    Clock::time_point deadline;
    // The head and body bytes of the request, once its head is read.
    std::size_t need = 0;
    std::size_t served = 0;
    // Set, under the budget's lock, when a larger need refused the body.
    std::atomic<bool> bodyRefused{false};
    // Last member, so destroyed first, while bodyRefused, which its callback writes, still exists.
    std::unique_ptr<BodyBudget::Claim> claim;
};

namespace {

// One whole request as the library reads it: the bytes the intake took first,
// then the socket (for a body it could not tell the length of), until the
// read deadline or the server's stop. Replies go out within a time for their
// size.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(Connections::Connection& connection, const Event& stop, Clock::time_point readDeadline)
        : m_connection(connection), m_stop(stop), m_readDeadline(readDeadline) {}

    bool is_readable() const override {
        return m_taken < m_connection.buffer.size() || waitFor(m_connection.fd.get(), POLLIN, &m_stop, m_readDeadline);
    }
    // Does not heed the stop event, so a reply under way can still go out during a stop.
    bool is_writable() const override {
        return waitFor(m_connection.fd.get(), POLLOUT, nullptr, Clock::now() + kWriteBase);
    }

    // Gives buffered bytes first and never mixes them with the socket in one call: with 100 left
    // and 4096 asked it returns 100. After that, 0 means the peer closed, and -1 an error, the
    // stop or the read deadline, which is fixed for the whole request.
    ssize_t read(char* ptr, size_t size) override {
        std::string& buffer = m_connection.buffer;
        if (m_taken < buffer.size()) {
            const std::size_t count = std::min(size, buffer.size() - m_taken);
            std::copy_n(buffer.data() + m_taken, count, ptr);
            m_taken += count;
            return static_cast<ssize_t>(count);
        }
        for (;;) {
            const ssize_t count = ::recv(m_connection.fd.get(), ptr, size, MSG_DONTWAIT);
            if (count >= 0) return count;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (!waitFor(m_connection.fd.get(), POLLIN, &m_stop, m_readDeadline)) return -1;
        }
    }

    // Returns the full size or -1, never a short count. One deadline covers the whole call, so for
    // 128 KiB the waits on a full socket end 7 s after the start, however the pieces go out.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
    ssize_t write(const char* ptr, size_t size) override {
        const auto deadline = Clock::now() + allowanceFor(size, kWriteBase);
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t count = ::send(m_connection.fd.get(), ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count >= 0) {
                sent += static_cast<std::size_t>(count);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (!waitFor(m_connection.fd.get(), POLLOUT, nullptr, deadline)) return -1;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(m_connection.fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ip = numericHost(address, length, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_connection.fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ip = numericHost(address, length, port);
    }
    socket_t socket() const override { return m_connection.fd.get(); }

    // What came after the request: the start of the next one.
    void keepOnlyTheRest() { m_connection.buffer.erase(0, m_taken); }

private:
    static constexpr std::chrono::milliseconds kWriteBase{5000};

    Connections::Connection& m_connection;
    const Event& m_stop;
    const Clock::time_point m_readDeadline;
    std::size_t m_taken = 0;
};

}  // namespace

Connections::Connections(ConnectionRules rules, Serve serve, Notice notice)
    : m_rules(rules), m_serve(std::move(serve)), m_notice(std::move(notice)), m_limit(rules.most) {
    m_intake = std::thread([this] { runIntake(); });
    for (std::size_t i = 0; i < m_rules.workers; ++i) m_workers.emplace_back([this] { runWorker(); });
}

Connections::~Connections() { stop(); }

void Connections::take(int fd) {
    auto connection = std::make_unique<Connection>();
    connection->fd.reset(fd);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    {
        std::lock_guard hold(m_lock);
        if (m_stopping) return;
        m_incoming.push_back(std::move(connection));
    }
    m_wake.set();
}

void Connections::stop() {
    {
        std::lock_guard hold(m_lock);
        if (m_stopping && !m_intake.joinable()) return;
        // Set under the lock so that a worker between testing its condition and sleeping cannot
        // miss the notify below.
        m_stopping = true;
        m_incoming.clear();
        m_whole.clear();
    }
    m_stop.set();
    m_wake.set();
    m_ready.notify_all();
    if (m_intake.joinable()) m_intake.join();
    for (auto& worker : m_workers) worker.join();
    m_workers.clear();
}

void Connections::refused() {
    if (const auto count = m_limit.refused()) {
        m_notice(std::to_string(*count) + " connection(s) came beyond the most of " + std::to_string(m_limit.most()) +
                 " at once (\"Maximum Connections Per Listener\"): each was refused, or took the place of the "
                 "connection idle the longest");
    }
}

// Runs on the intake thread. A connection kept alive still has its slot and skips the limit; a new
// one must get a slot, if need be by closing the one idle the longest. Returning without storing
// the pointer closes the connection.
void Connections::admit(std::unique_ptr<Connection> connection) {
    if (!connection->slot) {
        connection->slot = m_limit.take();
        if (!connection->slot) {
            // Bytes not read yet still tell which connections are idle: one
            // whose request has begun is not, and one that has ended frees
            // its place.
            for (auto it = m_waiting.begin(); it != m_waiting.end();) {
                if ((*it)->phase == Connection::Phase::Idle && !(receive(**it) && advance(**it))) {
                    it = m_waiting.erase(it);
                } else {
                    ++it;
                }
            }
            // An idle connection is only a peer's wish to ask later; a new one is about to ask now.
            auto oldest = m_waiting.end();
            for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
                if ((*it)->phase != Connection::Phase::Idle) continue;
                if (oldest == m_waiting.end() || (*it)->since < (*oldest)->since) oldest = it;
            }
            // Destroying it gives its slot back, so this must come before the second take.
            if (oldest != m_waiting.end()) m_waiting.erase(oldest);
            connection->slot = m_limit.take();
            refused();
            if (!connection->slot) return;
        }
        connection->since = Clock::now();
        connection->deadline = connection->since + m_rules.idle;
    }
    // A connection kept alive may hold the next request whole already.
    if (!advance(*connection)) return;
    m_waiting.push_back(std::move(connection));
}

// Takes at most one piece of 16 KiB, so a fast peer cannot hold up the others; poll reports the
// rest again. A peer that ends its side is closed even with a request half received.
bool Connections::receive(Connection& connection) {
    std::array<char, kReceivePiece> piece;
    for (;;) {
        const ssize_t count = ::recv(connection.fd.get(), piece.data(), piece.size(), MSG_DONTWAIT);
        if (count > 0) {
            connection.buffer.append(piece.data(), static_cast<std::size_t>(count));
            return true;
        }
        if (count == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Can pass from Idle to Body in one call when the buffer holds enough. True means only that the
// connection stays; whether the request is whole is decided in runIntake, by comparing the buffer
// with need.
bool Connections::advance(Connection& connection) {
    const auto now = Clock::now();
    if (connection.phase == Connection::Phase::Idle && !connection.buffer.empty()) {
        connection.phase = Connection::Phase::Head;
        connection.deadline = now + m_rules.head;
    }
    if (connection.phase == Connection::Phase::Head) {
        RequestHead head;
        try {
            const std::span bytes(reinterpret_cast<const std::uint8_t*>(connection.buffer.data()),
                                  connection.buffer.size());
            head = scanRequestHead(bytes, m_rules.longestHead, connection.searchedTo);
        } catch (const tnException&) {
            return false;
        }
        connection.searchedTo = connection.buffer.size();
        if (head.state == RequestHead::State::TooLong) return false;
        if (head.state == RequestHead::State::Incomplete) return true;
        std::size_t body = 0;
        // A length that is unknown or above longestBody leaves body at 0, so the request goes to a
        // worker once its head is in, with no claim.
        if (!head.bodyUnknown && head.contentLength && *head.contentLength <= m_rules.longestBody)
            body = static_cast<std::size_t>(*head.contentLength);
        if (body > 0) {
            Connection* owner = &connection;
            // The callback only sets a flag and wakes the intake, because no other thread may
            // change m_waiting.
            connection.claim = std::make_unique<BodyBudget::Claim>(BodyBudget::program(), [this, owner] {
                owner->bodyRefused = true;
                m_wake.set();
            });
            if (!connection.claim->reserve(body)) return false;
        }
        connection.phase = Connection::Phase::Body;
        // With a head of 200 bytes and a body of 65,536, need is 65,736 and the default rules
        // allow 6 s.
        connection.need = head.length + body;
        connection.deadline = now + allowanceFor(body, m_rules.body);
    }
    return true;
}

void Connections::runIntake() {
    std::vector<pollfd> fds;
    for (;;) {
        std::vector<std::unique_ptr<Connection>> incoming;
        {
            std::lock_guard hold(m_lock);
            if (m_stopping) break;
            incoming.swap(m_incoming);
        }
        for (auto& connection : incoming) admit(std::move(connection));

        // Whole requests go to the workers; late or refused ones are closed.
        const auto now = Clock::now();
        auto next = now + std::chrono::hours(1);
        std::vector<std::unique_ptr<Connection>> whole;
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            Connection& connection = **it;
            // Tested before the deadline, so a request already whole is served even if this pass
            // comes late.
            if (connection.phase == Connection::Phase::Body && connection.buffer.size() >= connection.need) {
                whole.push_back(std::move(*it));
                it = m_waiting.erase(it);
            } else if (connection.bodyRefused || now >= connection.deadline) {
                it = m_waiting.erase(it);
            } else {
                next = std::min(next, connection.deadline);
                ++it;
            }
        }
        if (!whole.empty()) {
            {
                std::lock_guard hold(m_lock);
                for (auto& connection : whole) m_whole.push_back(std::move(connection));
            }
            m_ready.notify_all();
        }

        // Entry 0 is the wake event and entry n the nth waiting connection. The list must not
        // change before the loop below, which pairs the two by index and counts on past erased
        // ones too.
        fds.assign(1, pollfd{m_wake.waitFd(), POLLIN, 0});
        for (const auto& connection : m_waiting) fds.push_back(pollfd{connection->fd.get(), POLLIN, 0});
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        if (pollOnce(fds, static_cast<int>(wait)) < 0) continue;
        // Cleared before m_incoming is read again at the top: a connection queued after that swap
        // sets the event anew and ends the next poll.
        m_wake.tryTake();
        std::size_t index = 1;
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++index) {
            if (fds[index].revents == 0) {
                ++it;
                continue;
            }
            if (receive(**it) && advance(**it)) {
                ++it;
            } else {
                it = m_waiting.erase(it);
            }
        }
    }
    m_waiting.clear();
}

void Connections::runWorker() {
    for (;;) {
        std::unique_ptr<Connection> connection;
        {
            std::unique_lock hold(m_lock);
            m_ready.wait(hold, [this] { return m_stopping || !m_whole.empty(); });
            if (m_whole.empty()) return;
            connection = std::move(m_whole.front());
            m_whole.pop_front();
        }
        serveOne(std::move(connection));
    }
}

void Connections::serveOne(std::unique_ptr<Connection> connection) {
    // A body the head could not tell the length of is read here, within the
    // time the longest body would have.
    ConnectionStream stream(*connection, m_stop, Clock::now() + allowanceFor(m_rules.longestBody, m_rules.body));
    const bool closeAfter = ++connection->served >= m_rules.requestsPerConnection || m_stop.isSignalled();
    bool closed = false;
    bool usable = false;
    // An exception leaving a thread's function would end the program; here it costs only the
    // connection.
    try {
        usable = m_serve(stream, closeAfter, closed);
    } catch (...) {
        usable = false;
    }
    // Released now, so the budget is not held through the idle time that may follow.
    connection->claim.reset();
    if (!usable || closed || closeAfter) return;
    stream.keepOnlyTheRest();
    connection->searchedTo = 0;
    connection->need = 0;
    // Idle even if the buffer holds part of the next request; admit calls advance, which moves it
    // to Head at once.
    connection->phase = Connection::Phase::Idle;
    connection->since = Clock::now();
    connection->deadline = connection->since + m_rules.idle;
    {
        std::lock_guard hold(m_lock);
        if (m_stopping) return;
        // Once the lock is released the intake may own and even destroy the connection, so nothing
        // after this may touch it.
        m_incoming.push_back(std::move(connection));
    }
    m_wake.set();
}

}  // namespace halvex::platform::http
