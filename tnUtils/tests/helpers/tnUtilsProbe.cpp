// A small program the utilities tests run as a second process.
//   tnutils-probe instance-check TITLE   prints "another" or "first", then exits
//   tnutils-probe instance-hold TITLE    the same, then keeps the lock until killed
//   tnutils-probe crash PRIMED PLACE     primes PRIMED, passes PLACE, prints "survived"
//   tnutils-probe elapsed                logs the time a scope took (console, level 7)
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ElapsedTimeLogger.h"
#include "PlannedCrash.h"
#include "SingleInstance.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

namespace {
std::wstring wide(const char* text) { return tnUtils::Strings::ToWide(text); }

int instance(const char* title, bool hold) {
    tnUtils::SingleAppInstance::SingleInstance single;
    const bool another = single.isAnotherRunning(wide(title));
    std::printf("%s\n", another ? "another" : "first");
    std::fflush(stdout);
    if (hold) {
        for (;;) ::pause();
    }
    return 0;
}

int crash(const char* primed, const char* place) {
    tnUtils::Crashing::primeCrash(wide(primed));
    tnUtils::Crashing::crashIfRequired(wide(place));
    std::printf("survived\n");
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    TL_ConfigChanged(7);
    TL_SetLogToConsole(true);
    const std::string command = argc > 1 ? argv[1] : "";
    if ((command == "instance-check" || command == "instance-hold") && argc == 3) {
        return instance(argv[2], command == "instance-hold");
    }
    if (command == "crash" && argc == 4) return crash(argv[2], argv[3]);
    if (command == "elapsed") {
        tnUtils::Performance::ElapsedTimeLogger logger(L"probe");
        return 0;
    }
    std::fprintf(stderr, "usage: tnutils-probe instance-check|instance-hold TITLE | crash PRIMED PLACE | elapsed\n");
    return 2;
}
