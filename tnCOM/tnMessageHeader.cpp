/*
 * Turns the message header to and from its ten wire bytes and keeps the process-wide limit on body
 * length. The limit is worked out on the first call of maxBodyLength, unless setMaxBodyLength has
 * fixed it before, and then stays in one atomic.
 */
#include "tnMessageHeader.h"

#include <atomic>
#include <limits>

#include "Registry.h"
#include "tnByteCursor.h"

namespace tnCom {

std::array<std::uint8_t, kHeaderBytes> MessageHeader::encode() const {
    std::array<std::uint8_t, kHeaderBytes> bytes{};
    const auto put = [&bytes](std::size_t at, std::uint32_t value, std::size_t width) {
        // Low byte first whatever the host's byte order: the magic 0x6E74 is stored as 0x74, 0x6E.
        for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0, magic, 2);
    put(2, interfaceId, 2);
    put(4, methodId, 2);
    put(6, bodyLength, 4);
    return bytes;
}

MessageHeader MessageHeader::decode(std::span<const std::uint8_t, kHeaderBytes> bytes) {
    tn::ByteCursor cursor(bytes, TN_E_FAIL);
    MessageHeader header;
    header.magic = cursor.le16();
    header.interfaceId = cursor.le16();
    header.methodId = cursor.le16();
    header.bodyLength = cursor.le32();
    return header;
}

namespace {

constexpr std::uint32_t kDefaultLimitMB = 256;
constexpr std::int64_t kUnread = -1;

std::atomic<std::int64_t> g_limit{kUnread};

std::uint32_t limitFromRegistry() {
    std::uint32_t megabytes = kDefaultLimitMB;
    try {
        megabytes =
            tnUtils::Registry::ReadLocalMachineDWORDValue(L"Software\\Tolvern\\Halvex", L"Maximum Message Body MB");
    } catch (...) {
        // Absent or unreadable: the built-in limit.
    }
    if (megabytes == 0) megabytes = kDefaultLimitMB;
    constexpr std::uint32_t kMaxMB = std::numeric_limits<std::uint32_t>::max() >> 20;
    // From 4095 MB up the limit becomes 0xFFFFFFFF, as shifting 4096 would overflow 32 bits; 256
    // gives 268435456.
    return megabytes >= kMaxMB ? std::numeric_limits<std::uint32_t>::max() : megabytes << 20;
}

}  // namespace

std::uint32_t maxBodyLength() {
    if (g_limit.load() == kUnread) {
        std::int64_t expected = kUnread;
        // Stores only while the limit is still unread, so a setMaxBodyLength that lands during the
        // registry read wins.
        g_limit.compare_exchange_strong(expected, limitFromRegistry());
    }
    return static_cast<std::uint32_t>(g_limit.load());
}

void setMaxBodyLength(std::uint32_t bytes) { g_limit.store(bytes); }

}  // namespace tnCom
