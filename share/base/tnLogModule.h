#pragma once

#include <string>

// The module name under which the shared code compiled into a deliverable logs
// ("HalvexEngine", "GenericFileServerDll", ...). Each deliverable holds its own
// copy of this code, so each sets its own name once at start-up; until then the
// lines go out under "Halvex".
std::wstring tnLogModule();
void tnSetLogModule(const std::wstring& name);
