/*
 * Gives each kind of body item its own number, grouped by range: primitives from 0x0001,
 * enumeration values from 0x8001, records and lists from 0x9001. These are wire values, so
 * changing one breaks the exchange with a peer built with the old number. Equal values would still
 * compile, so a new tag has to be checked against the list.
 */
#pragma once

#include <cstdint>

// The 16-bit type tags that open every item of a message body.
namespace tnCom::Tag {

// Primitive items.
constexpr std::uint16_t kBool = 0x0001;
constexpr std::uint16_t kUChar = 0x0011;
constexpr std::uint16_t kUShort = 0x0012;
constexpr std::uint16_t kULong = 0x0013;
constexpr std::uint16_t kULongLong = 0x0014;
constexpr std::uint16_t kShort = 0x0015;
constexpr std::uint16_t kInt = 0x0016;
constexpr std::uint16_t kLongLong = 0x0017;
constexpr std::uint16_t kBytes = 0x0018;
constexpr std::uint16_t kString = 0x0020;

// Enumeration values (a 32-bit value after the tag).
constexpr std::uint16_t kMovieType = 0x8001;
constexpr std::uint16_t kTransferStatus = 0x8002;
constexpr std::uint16_t kTimecodeStandard = 0x8003;
constexpr std::uint16_t kServerType = 0x8004;
constexpr std::uint16_t kServerStatus = 0x8005;
constexpr std::uint16_t kOutputType = 0x8006;
constexpr std::uint16_t kAutoTransfer = 0x8007;
// The numbers are not consecutive (0x8008 has no name here), so each one is written out.
constexpr std::uint16_t kTransportType = 0x8009;
constexpr std::uint16_t kUrnType = 0x800A;
constexpr std::uint16_t kClientType = 0x800B;
constexpr std::uint16_t kValidationStatus = 0x800D;
constexpr std::uint16_t kReportOptions = 0x800E;
constexpr std::uint16_t kArchiveSource = 0x800F;
constexpr std::uint16_t kArchiveType = 0x8010;

// Records and lists.
constexpr std::uint16_t kSrvrParam = 0x9001;
constexpr std::uint16_t kServerHandles = 0x9002;
constexpr std::uint16_t kStringList = 0x9003;
constexpr std::uint16_t kClipInfo = 0x9004;
constexpr std::uint16_t kClipList = 0x9005;
constexpr std::uint16_t kMovieInfo = 0x9006;
constexpr std::uint16_t kMovieList = 0x9007;
constexpr std::uint16_t kVolumeV1 = 0x9008;
constexpr std::uint16_t kVolumeList = 0x9009;
constexpr std::uint16_t kServerV1 = 0x900A;
constexpr std::uint16_t kServerListV1 = 0x900B;
constexpr std::uint16_t kPendingTransferPriority = 0x900C;
constexpr std::uint16_t kPriorityList = 0x900D;
constexpr std::uint16_t kUrnEntry = 0x900E;
constexpr std::uint16_t kUrnList = 0x900F;
constexpr std::uint16_t kMediaObjectEntry = 0x9010;
constexpr std::uint16_t kMediaObjectList = 0x9011;
constexpr std::uint16_t kVSList = 0x9012;
constexpr std::uint16_t kServerLogin = 0x9014;
constexpr std::uint16_t kExternalPlugin = 0x9015;
constexpr std::uint16_t kPluginMap = 0x9016;
constexpr std::uint16_t kAttributes = 0x9017;
constexpr std::uint16_t kServerList = 0x9018;
// Covers both the second and the third server form; the method id, not the tag, tells a reader
// which one follows.
constexpr std::uint16_t kServer = 0x9019;
// The step from 0x9019 is hexadecimal and passes over six values, 0x901A to 0x901F.
constexpr std::uint16_t kVolume = 0x9020;
constexpr std::uint16_t kServerListEx = 0x9022;

}  // namespace tnCom::Tag
