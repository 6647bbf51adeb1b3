#pragma once

#include "tnResult.h"

// Result codes of the message protocol. Their texts are in the system's
// error-code message table (tnErrorStrings).
namespace tnCom {

// Marshalling of message bodies.
constexpr tnResult kWritePastEnd = tnCode(0x81406001);
constexpr tnResult kReadPastEnd = tnCode(0x81406002);
constexpr tnResult kWrongTag = tnCode(0x81406003);
constexpr tnResult kStringTooLong = tnCode(0x81406005);

// Framing and sockets.
constexpr tnResult kNoSocket = tnCode(0x81407001);
constexpr tnResult kUnresolvedHost = tnCode(0x81407002);
constexpr tnResult kAcceptFailed = tnCode(0x81407003);
constexpr tnResult kConnectFailed = tnCode(0x81407004);
constexpr tnResult kNotConnected = tnCode(0x81407005);
constexpr tnResult kReceiveFailed = tnCode(0x81407006);
constexpr tnResult kWrongMagic = tnCode(0x81407007);
constexpr tnResult kWrongInterface = tnCode(0x81407008);
constexpr tnResult kWrongMethod = tnCode(0x81407009);
constexpr tnResult kSendFailed = tnCode(0x8140700A);
constexpr tnResult kConnectionReset = tnCode(0x8140700B);
constexpr tnResult kVersionMismatch = tnCode(0x8140700C);
constexpr tnResult kTimedOut = tnCode(0x8000000B);

}  // namespace tnCom
