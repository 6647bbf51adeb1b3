/*
 * Moves framed messages, a fixed header and then a body, over one TCP connection that this end
 * either made or accepted, and opens the listening sockets such connections come from. Connecting,
 * accepting, sending and receiving run inside report, which turns a thrown tnException into a
 * result code or lets it go on, as the owner chose. Changes to the socket, peer name and slot are
 * made under m_lock, while blocking calls run without it, so another thread can wake a waiting
 * one. A message is received in two stages: the header is read and checked, then its length drives
 * a body store that grows within a budget shared by the program.
 */
#include "tnSocketBase.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <regex>
#include <system_error>
#include <thread>
#include <vector>

#include "Delays.h"
#include "Instancing.h"
#include "StringUtilities.h"
#include "TcpCommsHost.h"
#include "TolvernLog.h"
#include "tnComResults.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMessageHeader.h"

using halvex::platform::Endpoint;
using halvex::platform::Ipv4Address;
using halvex::platform::Socket;
namespace Instancing = tnUtils::Instancing;
namespace TcpComms = tnUtils::TcpComms;

namespace {

// How long a send may wait for room, on connections this end made and on
// those it accepted; the pause before a send or header read is tried again
// after the system ran out of buffers.
const tnUtils::Delays::Delay kConnectedSendTimeout{L"tnCOM.ConnectedSendTimeout", std::chrono::milliseconds(5000)};
const tnUtils::Delays::Delay kAcceptedSendTimeout{L"tnCOM.AcceptedSendTimeout", std::chrono::milliseconds(3000)};
const tnUtils::Delays::Delay kNoBuffersRetry{L"tnCOM.NoBuffersRetry", std::chrono::milliseconds(10)};
// The longest a message may go without a byte once its first byte came: a
// peer that stops inside a message (its host gone without closing) would
// otherwise hold the conversation for good. Counted from the last byte, so a
// slow but steady peer is never cut off.
const tnUtils::Delays::Delay kMessageIdleLimit{L"tnCOM.MessageIdleLimit", std::chrono::milliseconds(60000)};

// A body's store starts at this and doubles as its bytes arrive, up to the
// length announced: a length a peer claims but never sends costs nothing.
constexpr std::uint32_t kFirstBodyStore = 64 * 1024;

// Failures for want of buffers a message (or a header) may meet; the last
// one ends it.
constexpr int kNoBuffersBudget = 10;
// The most offered to the socket in one call. The send time-out applies to each such call, not to
// the whole message, so a large message may take longer than the time-out as long as some bytes
// keep going out.
constexpr std::size_t kSendPiece = 16384;

// The text goes in as an argument to a fixed format, so a percent sign in a host name or a system
// message is printed as it stands.
void logLine(char level, const std::wstring& text) { TL_WriteLog(level, tnLogModule().c_str(), L"%s", text); }

std::wstring errorText(int error) { return L"error " + std::to_wstring(error); }

// A system error's number, as the texts give it, with the system's words.
std::wstring errorText(const std::system_error& e) {
    return errorText(e.code().value()) + L" (" + tnUtils::Strings::ToWide(e.code().message()) + L")";
}

std::wstring quotedText(const std::wstring& text) { return L"\"" + text + L"\""; }

int errorOf(const std::system_error& e) { return e.code().value(); }

// The last look-up failure of this thread, for the failure text of connect.
thread_local int t_resolveError = 0;

}  // namespace

tnSocketBase::tnSocketBase(std::uint16_t interfaceId, std::uint16_t port, bool throwOnError)
    : m_interfaceId(interfaceId), m_port(port), m_throwOnError(throwOnError) {}

tnSocketBase::~tnSocketBase() { disconnect(); }

// Runs one operation and settles how its failure leaves the class. Without m_throwOnError the
// exception is logged and becomes the returned code; with it the same exception goes on to the
// caller. Only tnException is handled, so steps turn system errors into one first; any other type
// passes through in both modes.
template <typename Step>
tnResult tnSocketBase::report(const wchar_t* throwPrefix, Step step) {
    try {
        step();
        return TN_S_OK;
    } catch (const tnException& e) {
        const std::wstring line = e.message() + L", at " + e.file() + L" (" + std::to_wstring(e.line()) + L")";
        if (!m_throwOnError) {
            logLine(4, L"(tnCOM) " + line);
            return e.code();
        }
        // Connecting and accepting give no prefix and so throw without a log line; sending and
        // receiving give one and are logged even when the exception goes on.
        if (throwPrefix != nullptr) logLine(4, throwPrefix + line);
        throw;
    }
}

// m_connected records the direction, not whether a socket is open: connect sets it and accepting
// leaves it false, so an accepted peer is described as a connection from it. isOpen is the test
// for a usable socket.
std::wstring tnSocketBase::connectionDescription() const {
    const std::wstring peer = getPeerHost();
    return m_connected ? TcpComms::descriptionOfConnectionTo(peer, m_port)
                       : TcpComms::descriptionOfConnectionFrom(peer, m_port);
}

std::wstring tnSocketBase::getPeerHost() const {
    std::lock_guard hold(m_lock);
    return m_peerHost;
}

std::wstring tnSocketBase::peerDescription() const { return getPeerHost() + L":" + std::to_wstring(m_port); }

bool tnSocketBase::isOpen() const {
    std::lock_guard hold(m_lock);
    return static_cast<bool>(m_socket);
}

// May be called again or with no socket, when it only clears the remaining state. The shutdown
// comes before the close because closing a descriptor alone need not end a receive that another
// thread is blocked in.
void tnSocketBase::disconnect() {
    std::lock_guard hold(m_lock);
    if (m_socket) {
        m_socket.shutdown(SHUT_RDWR);
        m_socket.close();
    }
    m_connected = false;
    m_peerHost.clear();
    m_slot.reset();
}

// Ends a connection whose announced body will not be read: the socket is aborted rather than shut
// down and closed, and the rest of the state is cleared as disconnect clears it.
void tnSocketBase::refuseConnection() {
    std::lock_guard hold(m_lock);
    m_socket.abort();
    m_connected = false;
    m_peerHost.clear();
    m_slot.reset();
}

// Ties a place under the connection limit to this connection; disconnect and refuseConnection drop
// it. Accepting begins with a disconnect, so a slot must be handed over after the accept, or it
// would be lost at once.
void tnSocketBase::holdSlot(halvex::platform::ConnectionLimit::Slot slot) {
    std::lock_guard hold(m_lock);
    m_slot = std::move(slot);
}

// Ends a blocked receive from another thread without closing the socket. The descriptor stays
// valid for the thread still using it, which sees the end of the stream and does the cleaning up
// itself.
void tnSocketBase::wakeConnection() {
    std::lock_guard hold(m_lock);
    if (m_socket) m_socket.shutdown(SHUT_RDWR);
}

// Waits without taking m_lock; holding it here would keep wakeConnection out until the wait was
// over.
bool tnSocketBase::waitReadable(std::chrono::milliseconds timeout) const { return m_socket.waitReadable(timeout); }

// Drops any earlier connection, then works in stages that each have their own failure code: the
// port check, making the socket, looking up the host and connecting.
tnResult tnSocketBase::connect(const std::wstring& hostAndPort) {
    disconnect();
    return report(nullptr, [&] {
        std::wstring host;
        unsigned port = 0;
        TcpComms::getHostAndPort(hostAndPort, m_port, host, port);
        {
            std::lock_guard hold(m_lock);
            m_peerHost = host;
        }
        // Only the system's own ports: anything else fails here, before a socket is made.
        Instancing::descriptionOfPort(port);
        // From here on the port belongs to the address given: the descriptions use it, and a later
        // connect starts from it instead of the port set at construction.
        m_port = static_cast<std::uint16_t>(port);
        logLine(7, L"(tnCOM) Connecting to " + TcpComms::descriptionOfConnectionTo(host, port) + L"...");

        Socket socket;
        try {
            socket = Socket::tcp();
        } catch (const std::system_error& e) {
            TN_THROW(tnException, L"Unable to create a new socket - " + errorText(e), tnCom::kNoSocket);
        }
        {
            // The lock is held just for the hand-over. The look-up and the connect below may take
            // long, and other threads must still be able to call isOpen, getPeerHost or
            // wakeConnection meanwhile.
            std::lock_guard hold(m_lock);
            m_socket = std::move(socket);
        }
        const std::uint32_t address = resolveHost(host);
        if (address == 0) {
            TN_THROW(tnException, L"Unable to resolve host " + quotedText(host) + L" - " + errorText(t_resolveError),
                     tnCom::kUnresolvedHost);
        }
        try {
            m_sendTimeout = kConnectedSendTimeout.get();
            // Switches off the delay TCP may put on small segments, so a short request leaves at
            // once instead of waiting for earlier data to be acknowledged.
            m_socket.setNoDelay(true);
            m_socket.connect(Endpoint{Ipv4Address(address), static_cast<std::uint16_t>(port)}, m_connectWait);
        } catch (const std::system_error& e) {
            TN_THROW(tnException,
                     L"Failed trying to connect to " +
                         TcpComms::descriptionOfConnectionTo(addressToString(address), port) + L" - " + errorText(e),
                     tnCom::kConnectFailed);
        }
        m_connected = true;
        logLine(7, L"(tnCOM) Successfully connected to " + TcpComms::descriptionOfConnectionTo(host, port));
    });
}

tnResult tnSocketBase::accept(tnSocketListener& listener, unsigned timeoutSeconds, bool startLine) {
    return accept(listener.socket(), timeoutSeconds, startLine);
}

// Zero seconds becomes an empty WaitTimeout, which waits without limit, and not a poll that
// returns at once.
tnResult tnSocketBase::accept(Socket& listening, unsigned timeoutSeconds, bool startLine) {
    return acceptWithin(listening,
                        timeoutSeconds == 0 ? halvex::platform::WaitTimeout() : std::chrono::seconds(timeoutSeconds),
                        startLine);
}

// Takes one connection from the listening socket in place of any this object held. The listening
// socket itself stays with its owner and can serve further accepts.
tnResult tnSocketBase::acceptWithin(Socket& listening, halvex::platform::WaitTimeout timeout, bool startLine) {
    disconnect();
    return report(nullptr, [&] {
        if (startLine)
            logLine(7, L"(tnCOM) Accepting connection on " + Instancing::descriptionOfPort(m_port) + L"....");
        std::optional<Socket> accepted;
        try {
            accepted = listening.accept(timeout);
        } catch (const std::system_error& e) {
            TN_THROW(tnException,
                     L"Failed to accept incoming connection on " + Instancing::descriptionOfPort(m_port) + L" - " +
                         errorText(e),
                     tnCom::kAcceptFailed);
        }
        // An empty result means the time ran out with no connection, which is told apart from a
        // failed accept by its own code, kTimedOut.
        if (!accepted) {
            TN_THROW(tnException,
                     L"Timed out waiting for incoming connection on " + Instancing::descriptionOfPort(m_port) + L" - " +
                         errorText(0),
                     tnCom::kTimedOut);
        }
        // A failure in this block is logged and goes no further: the connection is still taken,
        // with an empty peer name in the descriptions.
        std::wstring peer;
        try {
            accepted->setNoDelay(true);
            peer = tnUtils::Strings::ToWide(accepted->peerEndpoint().address.toString());
        } catch (const std::system_error& e) {
            logLine(5, L"(tnCOM) getpeername() failed - " + errorText(e));
        }
        {
            std::lock_guard hold(m_lock);
            m_socket = std::move(*accepted);
            m_peerHost = peer;
        }
        m_sendTimeout = kAcceptedSendTimeout.get();
        logLine(7, L"(tnCOM) Accepted connection from " + TcpComms::descriptionOfConnectionFrom(peer, m_port));
    });
}

// Sends the header and body as one message. The body's capacity is taken as its exact length, both
// in the header and on the wire, so the buffer must be sized to its content. No lock is held
// across the send; two threads sending at once could mix their pieces, so callers must take turns.
tnResult tnSocketBase::sendPacket(std::uint16_t methodId, const tnMarshalBuffer& body) {
    return report(L"(tnCOM Send) ", [&] {
        if (!isOpen()) TN_THROW(tnException, L"Cannot send - not currently connected", tnCom::kNotConnected);
        tnCom::MessageHeader header;
        header.interfaceId = m_interfaceId;
        header.methodId = methodId;
        header.bodyLength = body.capacity();
        const auto headerBytes = header.encode();
        // One block, so the message goes out in as few pieces as it can.
        std::vector<std::byte> block(tnCom::kHeaderBytes + body.capacity());
        std::copy_n(reinterpret_cast<const std::byte*>(headerBytes.data()), headerBytes.size(), block.begin());
        // An empty body sends the header alone, and the buffer's data pointer is then not touched.
        if (body.capacity() != 0) {
            std::copy_n(reinterpret_cast<const std::byte*>(body.data()), body.capacity(),
                        block.begin() + tnCom::kHeaderBytes);
        }
        sendBlock(block);
    });
}

// Sends the whole block or throws. A call may take fewer bytes than offered, so the next piece
// starts where the last one really ended. If each piece is taken whole, a block of 40000 bytes
// goes as 16384, 16384 and 7232.
void tnSocketBase::sendBlock(std::span<const std::byte> block) {
    std::size_t sent = 0;
    int noBuffers = 0;
    while (sent < block.size()) {
        const std::size_t piece = std::min(kSendPiece, block.size() - sent);
        std::size_t count = 0;
        try {
            count = m_socket.sendSome(block.subspan(sent, piece), m_sendTimeout);
        } catch (const std::system_error& e) {
            // The count runs over the whole block and is not reset by progress: nine failures are
            // each followed by a pause and another try, the tenth ends the send. The same piece is
            // offered again, as sent has not moved.
            if (errorOf(e) == ENOBUFS && ++noBuffers < kNoBuffersBudget) {
                logLine(5, L"(tnCOM) Could not send data - WSAENOBUFS retrying");
                std::this_thread::sleep_for(kNoBuffersRetry.get());
                continue;
            }
            TN_THROW(tnException, L"Could not send data (" + errorText(e) + L")", tnCom::kSendFailed);
        }
        // No room within the send time-out.
        if (count == 0)
            TN_THROW(tnException, L"Could not send data (" + errorText(ETIMEDOUT) + L")", tnCom::kSendFailed);
        sent += count;
    }
}

// Reads one message. A methodId of 0 accepts any id and returns the one that came, as a serving
// end needs; any other value is the id the message must have.
tnResult tnSocketBase::receivePacket(std::uint16_t& methodId, tnMarshalBuffer& body) {
    return report(L"(tnCOM Recv) ", [&] {
        if (!isOpen()) TN_THROW(tnException, L"Cannot send - not currently connected", tnCom::kNotConnected);
        const auto header = receiveHeader();
        // The header is checked in full before its length is used, so nothing is stored or waited
        // for on the word of a header from another protocol or interface.
        if (header.magic != tnCom::kMagic) {
            TN_THROW(tnException,
                     std::to_wstring(header.magic) + L" is not an tnCOM Tolvern id, expected " +
                         std::to_wstring(tnCom::kMagic),
                     tnCom::kWrongMagic);
        }
        if (header.interfaceId != m_interfaceId) {
            TN_THROW(tnException,
                     std::to_wstring(header.interfaceId) + L" is the wrong interface id, expected " +
                         std::to_wstring(m_interfaceId),
                     tnCom::kWrongInterface);
        }
        if (methodId != 0 && header.methodId != methodId) {
            TN_THROW(
                tnException,
                std::to_wstring(header.methodId) + L" is the wrong method id, expected " + std::to_wstring(methodId),
                tnCom::kWrongMethod);
        }
        // Written only once the header has passed, so after a failed check the caller's variable
        // still holds what it asked for.
        methodId = header.methodId;
        receiveBody(header.bodyLength, body);
    });
}

// Logs first, because disconnect clears the peer name the line needs. It does not throw; its
// callers do that next, each with its own code.
void tnSocketBase::closeSilentConnection(std::chrono::milliseconds idle) {
    logLine(4, L"(tnCOM) Nothing from " + connectionDescription() + L" for " + std::to_wstring(idle.count()) +
                   L" ms within a message; closing the connection");
    disconnect();
}

// Collects the fixed number of header bytes, however the stream splits them. Each receive ends in
// one of four ways: some bytes, zero bytes when the peer has closed, no value when the wait ran
// out, or a system error. Only bytes and a shortage of buffers keep the loop going.
tnCom::MessageHeader tnSocketBase::receiveHeader() {
    std::array<std::uint8_t, tnCom::kHeaderBytes> bytes{};
    std::size_t got = 0;
    int noBuffers = 0;
    const auto idle = kMessageIdleLimit.get();
    while (got < bytes.size()) {
        std::optional<std::size_t> count;
        int error = 0;
        bool silent = false;
        try {
            // The first byte may be as long in coming as the peer likes, unless
            // the owner set a limit.
            count = m_socket.receive(std::as_writable_bytes(std::span(bytes).subspan(got)),
                                     got == 0 ? m_firstByteWait : halvex::platform::WaitTimeout(idle));
            silent = !count;
            if (silent) error = ETIMEDOUT;
        } catch (const std::system_error& e) {
            error = errorOf(e);
        }
        // Silence before the first byte is possible only when a first-byte limit is set, since an
        // empty one waits for good; that is why m_firstByteWait can be dereferenced here.
        if (silent && got == 0) {
            const std::wstring description = connectionDescription();
            disconnect();
            TN_THROW(tnException,
                     L"No reply from " + description + L" within " + std::to_wstring(m_firstByteWait->count()) +
                         L" ms; closed the connection",
                     tnCom::kTimedOut);
        }
        if (count && *count > 0) {
            got += *count;
            continue;
        }
        // As in sendBlock, the tenth shortage within one header is final. A closed or silent
        // connection has another error value and drops straight through to the reset below.
        if (error == ENOBUFS && ++noBuffers < kNoBuffersBudget) {
            logLine(5, L"recv returned error WSAENOBUFS -- retrying");
            std::this_thread::sleep_for(kNoBuffersRetry.get());
            continue;
        }
        // Taken before the state changes, since m_connected picks the wording and disconnect
        // clears the peer name.
        const std::wstring description = connectionDescription();
        m_connected = false;
        if (silent) closeSilentConnection(idle);
        // The text tells the cases apart: an orderly close by the peer reads as recv returning 0
        // with error 0, while a system error or a silence reads as -1 with its number.
        TN_THROW(tnException,
                 L"Connection with " + description + L" was reset (recv returned " +
                     std::to_wstring(error == 0 ? 0 : -1) + L", error " + quotedText(errorText(error)) + L")",
                 tnCom::kConnectionReset);
    }
    return tnCom::MessageHeader::decode(bytes);
}

// Fills the body with exactly the announced number of bytes or throws. The store grows only once
// it is full: for 200000 bytes it is 65536, then 131072, then 200000, and each size is claimed
// from the program's budget before it is allocated.
void tnSocketBase::receiveBody(std::uint32_t length, tnMarshalBuffer& body) {
    const std::uint32_t limit = tnCom::maxBodyLength();
    // Compared before anything is claimed or allocated. The body stays unread in the stream, so
    // the connection cannot go on to another message and is ended.
    if (length > limit) {
        refuseConnection();
        TN_THROW(tnException,
                 L"Packet body of " + std::to_wstring(length) + L" bytes is longer than the limit of " +
                     std::to_wstring(limit) + L" bytes",
                 tnCom::kReceiveFailed);
    }
    // The buffer may still hold an earlier message, such as the request just sent; emptying it
    // lets the caller see by its capacity that no body came.
    if (length == 0) {
        body.assign(0);
        return;
    }
    // Another body's growth may refuse this one: the wake ends its receive.
    auto& budget = halvex::platform::BodyBudget::program();
    halvex::platform::BodyBudget::Claim claim(budget, [this] { wakeConnection(); });
    const auto refused = [&] {
        refuseConnection();
        TN_THROW(tnException,
                 L"Packet body of " + std::to_wstring(length) +
                     L" bytes refused: the bodies being received would hold more than the budget of " +
                     std::to_wstring(budget.limit()) + L" bytes",
                 tnCom::kReceiveFailed);
    };
    const std::uint32_t first = std::min(length, kFirstBodyStore);
    if (!claim.reserve(first)) refused();
    body.assign(first);
    const auto idle = kMessageIdleLimit.get();
    std::uint32_t read = 0;
    while (read < length) {
        if (read == body.capacity()) {
            // The product is formed in 64 bits, as doubling a 32-bit count of 2 GiB or more would
            // wrap. Capping it at length keeps the last store exact.
            const auto next = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 2ull * read));
            // The old store and the new one while the bytes are copied.
            if (!claim.reserve(std::size_t{read} + next, next)) refused();
            body.grow(next);
            // Once the bytes are copied the old store is gone, so the claim falls back to the new
            // size. Growing from 65536 to 131072 claims 196608 during the copy and 131072 after
            // it.
            claim.reserve(next);
        }
        std::optional<std::size_t> count;
        bool broken = false;
        try {
            // Only the room left in the store is offered, and the store is at most length bytes,
            // so the start of a following message is left in the socket.
            count =
                m_socket.receive(std::as_writable_bytes(std::span(body.data() + read, body.capacity() - read)), idle);
        } catch (const std::system_error&) {
            broken = true;
        }
        // Must come before the other checks: a refusal wakes this receive by shutting the socket
        // down, which would otherwise look like a peer that closed early.
        if (claim.refused()) refused();
        // count is empty both after a time-out and after a system error; broken separates them, so
        // only real silence is logged and closed as such.
        if (!count && !broken) closeSilentConnection(idle);
        if (!count || *count == 0) {
            TN_THROW(tnException,
                     L"Didn't receive all of packet body, need another " + std::to_wstring(length - read) +
                         L" (out of " + std::to_wstring(length) + L") bytes",
                     tnCom::kReceiveFailed);
        }
        read += static_cast<std::uint32_t>(*count);
    }
}

std::uint32_t tnSocketBase::resolveHost(const std::wstring& host) {
    const std::string narrow = tnUtils::Strings::ToNarrow(host);
    static const std::regex kDotted(R"(^(25[0-5]|2[0-4]\d|[0-1]?\d?\d)(\.(25[0-5]|2[0-4]\d|[0-1]?\d?\d)){3}$)");
    if (std::regex_match(narrow, kDotted)) {
        std::uint32_t address = 0;
        std::size_t start = 0;
        for (int part = 0; part < 4; ++part) {
            const std::size_t dot = narrow.find('.', start);
            // The pattern has already limited each part to 0 to 255, so stoul cannot fail and the
            // shifted parts cannot overlap. Parts are read as decimal even with a leading zero:
            // 010 is 10. For the last part no dot is found, and the substring simply runs to the
            // end.
            address = address << 8 | static_cast<std::uint32_t>(std::stoul(narrow.substr(start, dot - start)));
            start = dot + 1;
        }
        return address;
    }
    std::vector<Ipv4Address> addresses;
    try {
        addresses = halvex::platform::resolveIpv4(narrow);
    } catch (const std::system_error& e) {
        // Kept per thread so that connect can put the cause in its exception, the return value
        // having room only for the 0.
        t_resolveError = errorOf(e);
        logLine(3, L"(tnCOM) Unable to resolve host " + quotedText(host) + L" - " + errorText(t_resolveError));
        return 0;
    }
    if (addresses.empty()) return 0;
    if (addresses.size() > 1) {
        for (const auto& address : addresses) {
            logLine(4, L"[tnCOM Warning]: Resolved " + quotedText(host) + L" to " + addressToString(address.value()));
        }
        logLine(4, L"[tnCOM Warning]: Resolved host " + quotedText(host) + L" to " + std::to_wstring(addresses.size()) +
                       L" IP addresse(s) - we're only using first one!");
    }
    return addresses.front().value();
}

std::wstring tnSocketBase::addressToString(std::uint32_t address) {
    return tnUtils::Strings::ToWide(Ipv4Address(address).toString());
}

tnSocketListener::tnSocketListener(Socket& socket, std::uint16_t port, bool throwOnError, Ipv4Address address)
    : m_socket(socket), m_port(port), m_throwOnError(throwOnError), m_address(address) {}

// Opens the port once; a call while the socket is already open succeeds without doing anything, so
// the backlog of the first successful call stands.
tnResult tnSocketListener::listen(int backlog) {
    if (m_socket) return TN_S_OK;
    try {
        logLine(7, L"(tnCOM) Listening on port " + std::to_wstring(m_port) + L"....");
        // Built up in a local socket and moved to m_socket only after bind and listen have both
        // succeeded. A failure part-way closes the local one and leaves m_socket empty, so listen
        // can be called again.
        Socket socket;
        try {
            socket = Socket::tcp();
        } catch (const std::system_error& e) {
            TN_THROW(tnException, L"Unable to create a new socket - " + errorText(e), tnCom::kNoSocket);
        }
        try {
            socket.bind(Endpoint{m_address, m_port});
        } catch (const std::system_error& e) {
            TN_THROW(tnException, L"Unable to bind socket - " + errorText(e), tnCom::kConnectFailed);
        }
        try {
            socket.listen(backlog);
        } catch (const std::system_error& e) {
            TN_THROW(tnException, L"Unable to listen on socket - " + errorText(e), tnCom::kConnectFailed);
        }
        m_socket = std::move(socket);
        return TN_S_OK;
    } catch (const tnException& e) {
        if (m_throwOnError) throw;
        // The port is named: another program may hold it.
        logLine(4, L"(tnCOM) " + e.message() + L" (port " + std::to_wstring(m_port) + L"), at " + e.file() + L" (" +
                       std::to_wstring(e.line()) + L")");
        return e.code();
    }
}

// Asks for a place under the limit before a connection is accepted. With a slot returned the
// caller goes on to accept; with none, one waiting connection has been taken off the queue and
// dropped, and there is nothing left for the caller to accept in this round.
std::optional<halvex::platform::ConnectionLimit::Slot> takeListenerSlot(
    halvex::platform::ConnectionLimit& limit, Socket& listening,
    const std::function<void(std::size_t refused)>& refusedLine) {
    if (auto slot = limit.take()) return slot;
    try {
        // Closed as it goes: the peer learns at once that it was not taken.
        (void)listening.accept(std::chrono::milliseconds(0));
    } catch (const std::system_error&) {
        // Gone before it was taken: nothing to refuse.
    }
    // The limit decides when a count is due to be reported, and returns none otherwise; the
    // callback is optional and may be empty.
    if (const auto refused = limit.refused(); refused && refusedLine) refusedLine(*refused);
    return std::nullopt;
}
