#pragma once

#include <string>

#include "tnExport.h"

// Host texts of the system's connections ("host" or "host:port"; the host is
// everything before the first colon) and how log lines describe connections.
namespace tnUtils::TcpComms {

// The port reads 4294967295 when the text after the colon is not a number
// or is above 65535.
TN_EXPORT void getHostAndPort(const std::wstring& hostText, unsigned defaultPort, std::wstring& host, unsigned& port);
TN_EXPORT std::wstring justHost(const std::wstring& hostText);
TN_EXPORT unsigned justPort(const std::wstring& hostText, unsigned defaultPort);

// "\"host\" on my port ... (is ...)", or the quoted host for port 0.
TN_EXPORT std::wstring descriptionOfConnectionFrom(const std::wstring& host, unsigned port);
// "\"host:port\" (port ... (is ...))", or the quoted host for port 0.
TN_EXPORT std::wstring descriptionOfConnectionTo(const std::wstring& host, unsigned port);
TN_EXPORT std::wstring descriptionOfConnectionTo(const std::wstring& hostText);

}  // namespace tnUtils::TcpComms
