#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "PeerLimits.h"
#include "Socket.h"
#include "tnMarshalBuffer.h"
#include "tnMessageHeader.h"
#include "tnResult.h"

class tnSocketListener;

// One TCP endpoint of the message protocol: one connection of one
// conversation. Every message is a 10-byte header (tnMessageHeader.h) and
// its body; the body is a tnMarshalBuffer the caller filled or will read.
//
// Every failure is a tnException inside; built with the throw-on-error flag
// clear, an operation logs it ("(tnCOM) " text, ", at " file " (" line ")",
// level 4) and returns its code; with the flag set, it is thrown on (send and
// receive log it first, as "(tnCOM Send) " and "(tnCOM Recv) "). Ports must
// be the system's own (a base port plus 16 times an instance): any other
// fails with 0x80E06007 before a socket is made.
//
// Not for use from several threads at once, except wakeConnection.
class tnSocketBase {
public:
    tnSocketBase(std::uint16_t interfaceId, std::uint16_t port, bool throwOnError);
    virtual ~tnSocketBase();
    tnSocketBase(const tnSocketBase&) = delete;
    tnSocketBase& operator=(const tnSocketBase&) = delete;

    // "host" or "host:port", the host a name or a dotted address; without a
    // port, the object's. Closes an open connection first. No retry.
    tnResult connect(const std::wstring& hostAndPort);
    // The next connection waiting on a listening socket; a time-out of 0 waits
    // without limit. startLine: log the line that says it waits.
    tnResult accept(halvex::platform::Socket& listening, unsigned timeoutSeconds, bool startLine);
    tnResult accept(tnSocketListener& listener, unsigned timeoutSeconds, bool startLine);
    // The same with a time-out in milliseconds (nullopt: no limit), for waits
    // that a test setting shortens below a second.
    tnResult acceptWithin(halvex::platform::Socket& listening, halvex::platform::WaitTimeout timeout, bool startLine);
    // Closes the connection if one is open; never fails.
    void disconnect();

    // Limits for an end that must not wait on a silent peer for good (nullopt,
    // the default: no limit). connect fails with 0x81407004 when the
    // connection is not made in time; a receive whose first byte does not
    // come in time closes the connection (a late reply could no longer be
    // told from the next one) and fails with 0x8000000B.
    void setConnectWait(halvex::platform::WaitTimeout limit) { m_connectWait = limit; }
    void setFirstByteWait(halvex::platform::WaitTimeout limit) { m_firstByteWait = limit; }

    // One message with this object's interface id; the body is the buffer's
    // bytes up to its capacity.
    tnResult sendPacket(std::uint16_t methodId, const tnMarshalBuffer& body);
    // One whole message into the body buffer (its mode and byte order stay as
    // the caller set them). methodId: on entry the id expected, 0 for any; on
    // return the id received. A body longer than maxBodyLength() is refused
    // unread (0x81407006) and the connection closed, as its stream can no
    // longer be followed. The first byte may take as long as it likes; after
    // it, a peer that sends nothing for the delay "tnCOM.MessageIdleLimit"
    // (60 s, from the last byte that came) has the connection closed, with
    // 0x8140700B inside the header and 0x81407006 inside the body. The body's
    // store grows as its bytes arrive, each growth claimed from the program's
    // budget for bodies being received (halvex::platform::BodyBudget): a body
    // refused by it, the largest when the budget would be passed, has the
    // connection closed with 0x81407006.
    tnResult receivePacket(std::uint16_t& methodId, tnMarshalBuffer& body);

    // Keeps the listener's slot of an accepted connection until the
    // connection is closed (disconnect, or this object's end).
    void holdSlot(halvex::platform::ConnectionLimit::Slot slot);

    std::wstring getPeerHost() const;
    // The peer host, ":" and this end's port, as log lines about a
    // connection name it.
    std::wstring peerDescription() const;
    std::uint16_t getPort() const { return m_port; }
    std::uint16_t getInterfaceId() const { return m_interfaceId; }
    // A connection is held (made by connect or accept).
    bool isOpen() const;
    // Set by connect; cleared by a close or a reset found by a receive.
    bool isConnected() const { return m_connected; }

    // The IPv4 address (host order) of a dotted address or a host name; 0
    // when the name has none (logged). Of several, the first (all logged).
    static std::uint32_t resolveHost(const std::wstring& host);
    static std::wstring addressToString(std::uint32_t address);

protected:
    // From another thread: ends every wait on the connection (both directions
    // shut down) and leaves the socket to its owner to close.
    void wakeConnection();
    // Waits until a receive would not wait, at most the time given; throws
    // std::system_error for a failed socket.
    bool waitReadable(std::chrono::milliseconds timeout) const;

private:
    template <typename Step>
    tnResult report(const wchar_t* throwPrefix, Step step);
    // Describes the connection for log and failure texts.
    std::wstring connectionDescription() const;
    // Every byte, in pieces of at most 16384.
    void sendBlock(std::span<const std::byte> block);
    tnCom::MessageHeader receiveHeader();
    void receiveBody(std::uint32_t length, tnMarshalBuffer& body);
    // A peer silent within a message for that long: logged, and closed.
    void closeSilentConnection(std::chrono::milliseconds idle);
    // Closes with a reset a connection whose body is refused unread: its peer
    // may still be sending, and must not wait on a window that never opens.
    void refuseConnection();

    const std::uint16_t m_interfaceId;
    std::uint16_t m_port;
    const bool m_throwOnError;
    halvex::platform::Socket m_socket;
    std::atomic<bool> m_connected{false};
    std::wstring m_peerHost;
    std::chrono::milliseconds m_sendTimeout{0};
    halvex::platform::WaitTimeout m_connectWait;
    halvex::platform::WaitTimeout m_firstByteWait;
    std::optional<halvex::platform::ConnectionLimit::Slot> m_slot;
    // Guards the socket and the peer host against wakeConnection and the
    // accessors of another thread.
    mutable std::mutex m_lock;
};

// The queue a serving listener asks the system for. Its connections are
// taken (or refused, beyond the listener's limit) as soon as they come; a
// short queue would only have the system drop the connections of others
// while a crowd connects, each costing its client a second or more.
constexpr int kServingListenQueue = SOMAXCONN;

// Sets up a listening socket for the accepting end: TCP on every local
// interface (or the one address given), the given port and backlog. A socket
// that already listens is left as it is. Failures as for tnSocketBase
// (0x81407001, 0x81407004), and a failed listen leaves no socket, so a later
// one tries again.
class tnSocketListener {
public:
    tnSocketListener(halvex::platform::Socket& socket, std::uint16_t port, bool throwOnError,
                     halvex::platform::Ipv4Address address = halvex::platform::Ipv4Address::any());
    tnResult listen(int backlog);
    halvex::platform::Socket& socket() { return m_socket; }

private:
    halvex::platform::Socket& m_socket;
    std::uint16_t m_port;
    bool m_throwOnError;
    halvex::platform::Ipv4Address m_address;
};

// The slot of the connection waiting on a listening socket, or nothing when
// the listener holds its most connections already: that one is then accepted
// and closed at once, unread, and refusedLine is called with the number of
// refusals when a log line about them is due (at most once a minute).
std::optional<halvex::platform::ConnectionLimit::Slot> takeListenerSlot(
    halvex::platform::ConnectionLimit& limit, halvex::platform::Socket& listening,
    const std::function<void(std::size_t refused)>& refusedLine);
