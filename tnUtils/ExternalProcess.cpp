#include "ExternalProcess.h"

#include "NativePath.h"

namespace tnUtils::Process {

std::wstring GetComputerNameW() { return halvex::platform::localHostName(); }

}  // namespace tnUtils::Process
