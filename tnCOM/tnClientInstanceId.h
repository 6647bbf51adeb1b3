#pragma once

#include <string>

namespace tnCom {

// This client process's identity towards the control server: a time-based
// UUID made on the first call and kept for the life of the process, as
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower-case hexadecimal. The
// observer request client registers it; the callback server answers the
// control server's question for it with the same text.
const std::wstring& clientInstanceId();

}  // namespace tnCom
