#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "BasePorts.h"

// The 10-byte header before every message body, every field least
// significant byte first: magic "tn", the conversation's interface id, the
// method id (a reply carries its request's id plus one) and the body length.
namespace tnCom {

constexpr std::uint16_t kMagic = 0x6E74;
constexpr std::size_t kHeaderBytes = 10;

// The conversations and their base ports (the port of instance n is the base
// plus 16 n).
enum InterfaceId : std::uint16_t {
    kObserverInterface = 0x1000,
    kObserverCBInterface = 0x2000,
    kTransferInterface = 0x3000,
    kTransferCBInterface = 0x4000,
    kDatabaseInterface = 0x6000,
    kSyncPeersInterface = 0x7000,
    kClientSyncInterface = 0x8000,
};
enum BasePort : std::uint16_t {
    kObserverPort = tnUtils::Instancing::kObserverBasePort,
    kObserverCBPort = tnUtils::Instancing::kObserverCBBasePort,
    kTransferPort = tnUtils::Instancing::kTransferBasePort,
    kTransferCBPort = tnUtils::Instancing::kTransferCBBasePort,
    kDatabasePort = tnUtils::Instancing::kDatabaseBasePort,
    kSyncPeersPort = tnUtils::Instancing::kSyncPeersBasePort,
    kClientSyncPort = tnUtils::Instancing::kClientSyncBasePort,
};

struct MessageHeader {
    std::uint16_t magic = kMagic;
    std::uint16_t interfaceId = 0;
    std::uint16_t methodId = 0;
    std::uint32_t bodyLength = 0;

    std::array<std::uint8_t, kHeaderBytes> encode() const;
    static MessageHeader decode(std::span<const std::uint8_t, kHeaderBytes> bytes);
};

// The largest body a receiver takes: a length above it is refused before
// anything is allocated for it. The registry value "Maximum Message Body MB"
// (a DWORD under HKLM Software\Tolvern\Halvex) sets it, read once per process;
// 256 MiB without it, far above any message of the system.
std::uint32_t maxBodyLength();
// Fixes the limit for this process, whatever the registry says.
void setMaxBodyLength(std::uint32_t bytes);

}  // namespace tnCom
