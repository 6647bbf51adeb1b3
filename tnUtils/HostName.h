#pragma once

#include <string>

#include "tnException.h"
#include "tnExport.h"

namespace tnUtils::Host {

// Failures of the host functions; they carry nothing of their own.
class TN_EXPORT tnHostException : public tnException {
public:
    using tnException::tnException;
    tnHostException() = default;
};

class TN_EXPORT tnFailedToGetHostNameException : public tnHostException {
public:
    using tnHostException::tnHostException;
    tnFailedToGetHostNameException() = default;
};

// This computer's name, whole; throws tnFailedToGetHostNameException when it
// cannot be read.
TN_EXPORT std::wstring GetLocalHostName();

}  // namespace tnUtils::Host
