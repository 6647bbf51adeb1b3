#pragma once

#include "tnResult.h"

// Result codes of the message protocol. Their texts are in the system's
// error-code message table (tnErrorStrings).
namespace tnCom {

// Marshalling of message bodies.
constexpr tnResult kWritePastEnd = TN_E_COM_WRITE_PAST_END;
constexpr tnResult kReadPastEnd = TN_E_COM_READ_PAST_END;
constexpr tnResult kWrongTag = TN_E_COM_WRONG_TAG;
constexpr tnResult kStringTooLong = TN_E_COM_STRING_TOO_LONG;

// Framing and sockets.
constexpr tnResult kNoSocket = TN_E_COM_NO_SOCKET;
constexpr tnResult kUnresolvedHost = TN_E_COM_UNRESOLVED_HOST;
constexpr tnResult kAcceptFailed = TN_E_COM_ACCEPT;
constexpr tnResult kConnectFailed = TN_E_COM_CONNECT;
constexpr tnResult kNotConnected = TN_E_COM_NOT_CONNECTED;
constexpr tnResult kReceiveFailed = TN_E_COM_RECEIVE;
constexpr tnResult kWrongMagic = TN_E_COM_WRONG_MAGIC;
constexpr tnResult kWrongInterface = TN_E_COM_WRONG_INTERFACE;
constexpr tnResult kWrongMethod = TN_E_COM_WRONG_METHOD;
constexpr tnResult kSendFailed = TN_E_COM_SEND;
constexpr tnResult kConnectionReset = TN_E_COM_CONNECTION_CLOSED;
constexpr tnResult kVersionMismatch = TN_E_COM_VERSION_MISMATCH;
constexpr tnResult kTimedOut = TN_E_TIMEOUT;

}  // namespace tnCom
