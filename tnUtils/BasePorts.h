#pragma once

#include <cstdint>

// The base port of each conversation and HTTP interface of the system,
// written once: instance n uses the base plus 16 n (Instancing.h). The names
// follow the port descriptions of Instancing's table.
namespace tnUtils::Instancing {

inline constexpr std::uint16_t kObserverBasePort = 60772;    // tnObserver
inline constexpr std::uint16_t kObserverCBBasePort = 60773;  // tnObserverCB
inline constexpr std::uint16_t kTransferBasePort = 60774;    // tnTransfer
inline constexpr std::uint16_t kTransferCBBasePort = 60775;  // tnTransferCB
// The one base port no conversation has: tests use it for a port nobody listens on.
inline constexpr std::uint16_t kUnusedBasePort = 60776;
inline constexpr std::uint16_t kDatabaseBasePort = 60777;         // tnDBServer
inline constexpr std::uint16_t kSyncPeersBasePort = 60778;        // tnMarshalSync
inline constexpr std::uint16_t kClientSyncBasePort = 60779;       // tnCliSyncServer
inline constexpr std::uint16_t kArchiveDriverBasePort = 60780;    // tnArchiveDriver
inline constexpr std::uint16_t kArchiveDriverCBBasePort = 60781;  // tnArchiveDriverCB
inline constexpr std::uint16_t kMamHttpBasePort = 60782;          // EricssonMAM HTTP server
inline constexpr std::uint16_t kSyncHttpBasePort = 60783;         // HalvexSync HTTP server
inline constexpr std::uint16_t kControlHttpBasePort = 60784;      // HalvexControl HTTP server
inline constexpr std::uint16_t kEngineHttpBasePort = 60785;       // HalvexEngine HTTP server
// KXR Indexer; also the engine service's monitoring interface, the same for every instance.
inline constexpr std::uint16_t kIndexerBasePort = 60786;

// Every base port lies in the 16 ports of instance 0.
inline constexpr unsigned kPortsPerInstance = 16;
inline constexpr unsigned kFirstBasePort = kObserverBasePort;
inline constexpr unsigned kLastBasePort = kFirstBasePort + kPortsPerInstance - 1;

}  // namespace tnUtils::Instancing
