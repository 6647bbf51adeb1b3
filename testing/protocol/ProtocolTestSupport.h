#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "Instancing.h"
#include "Socket.h"
#include "TestSupport.h"
#include "tnException.h"
#include "tnMarshalHalvex.h"
#include "tnMessageHeader.h"
#include "tnSocketBase.h"

// What the protocol's tests share: items written and read back, listeners on
// the system's instanced ports, and connected ends.
namespace tnComTest {

using Bytes = std::vector<std::uint8_t>;

#define TNCOM_NEED_PYTHON() HALVEX_NEED_TOOLS("python3")

// A value measured and written by one item or record operation: the body's
// bytes. The write must fill exactly what the measure counted.
template <typename T, typename Op>
Bytes encode(T value, Op op) {
    tnMarshalBuffer buffer;
    tnMarshalBase::marshalBody([&](tnMarshalBuffer& b) { op(value, b); }, buffer);
    EXPECT_EQ(buffer.position(), buffer.capacity());
    return Bytes(buffer.data(), buffer.data() + buffer.capacity());
}

// The bytes read by the operation into a value that starts as given; the
// whole body must be read.
template <typename T, typename Op>
T decode(const Bytes& bytes, Op op, T start) {
    tnMarshalBuffer buffer(static_cast<std::uint32_t>(bytes.size()), bytes.data());
    buffer.setMode(tnMarshalBuffer::kRead);
    op(start, buffer);
    EXPECT_EQ(buffer.position(), buffer.capacity());
    return start;
}
template <typename T>
T decode(const Bytes& bytes, void (*op)(T&, tnMarshalBuffer&)) {
    return decode(bytes, op, T{});
}

// The code of the tnException the call throws; 0 when it throws none.
inline tnResult failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const tnException& e) {
        return e.code();
    }
    return 0;
}

inline tnResult readFailure(const Bytes& bytes, const std::function<void(tnMarshalBuffer&)>& read) {
    return failureOf([&] {
        tnMarshalBuffer buffer(static_cast<std::uint32_t>(bytes.size()), bytes.data());
        buffer.setMode(tnMarshalBuffer::kRead);
        read(buffer);
    });
}

// A marshaller whose one message is whatever the function moves.
class FunctionMarshaller : public tnMarshalHalvex {
public:
    explicit FunctionMarshaller(std::function<void(std::uint16_t, tnMarshalBuffer&)> body) : m_body(std::move(body)) {}
    void marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) override { m_body(methodId, buffer); }

private:
    std::function<void(std::uint16_t, tnMarshalBuffer&)> m_body;
};

// An instance to start from, spread by process so that test programs running
// side by side rarely meet.
inline unsigned firstInstance() { return 20 + static_cast<unsigned>(::getpid()) % 200; }

// Whether a listener could take the port (on any address) now.
inline bool portFree(unsigned port) {
    try {
        halvex::platform::Socket::tcp().bind({halvex::platform::Ipv4Address::any(), static_cast<std::uint16_t>(port)});
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// An instance from the one given on, reserved for this process
// (halvex::test::reserveInstance), on whose ports of these bases nothing
// listens.
inline unsigned instanceWithFreePorts(unsigned from, std::initializer_list<unsigned> bases) {
    for (unsigned instance = from;; ++instance) {
        if (!halvex::test::reserveInstance(instance)) continue;
        bool free = true;
        for (const unsigned base : bases) free = free && portFree(tnUtils::Instancing::instancePort(base, instance));
        if (free) return instance;
    }
}

// An instance from the one given on whose sync service ports nothing listens.
inline unsigned freeSyncInstance(unsigned from) {
    return instanceWithFreePorts(from, {tnCom::kDatabasePort, tnCom::kSyncPeersPort, tnCom::kClientSyncPort});
}

// An instance from the one given on whose engine request and callback ports
// nothing listens.
inline unsigned freeEngineInstance(unsigned from) {
    return instanceWithFreePorts(from, {tnCom::kTransferPort, tnCom::kTransferCBPort});
}

// Listens on the base port of the first instance that is free from
// firstInstance() on (the bind itself decides, so no other process can take
// the port in between); the port, or nullopt when none was.
inline std::optional<std::uint16_t> listenOnInstance(halvex::platform::Socket& socket, unsigned basePort) {
    const unsigned last = (tnUtils::Instancing::kLastPort - basePort) / tnUtils::Instancing::kPortsPerInstance;
    for (unsigned instance = firstInstance(); instance <= last; ++instance) {
        if (!halvex::test::reserveInstance(instance)) continue;
        const auto port = static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(basePort, instance));
        tnSocketListener listener(socket, port, false);
        if (listener.listen(5) == 0) return port;
    }
    return std::nullopt;
}

// What a plain socket receives until count bytes came or the connection
// ended (30 s at the most for each piece).
inline Bytes receiveAll(halvex::platform::Socket& socket, std::size_t count) {
    Bytes bytes(count);
    std::size_t got = 0;
    while (got < count) {
        const auto n = socket.receive(std::as_writable_bytes(std::span(bytes).subspan(got)), std::chrono::seconds(30));
        if (!n || *n == 0) break;
        got += *n;
    }
    bytes.resize(got);
    return bytes;
}

// The python3 peer, copied beside the test programs by the build.
inline std::string peerScript() { return (halvex::test::buildBin() / "tnCOM_peer.py").string(); }

inline std::wstring loopback(std::uint16_t port) { return L"127.0.0.1:" + std::to_wstring(port); }

}  // namespace tnComTest
