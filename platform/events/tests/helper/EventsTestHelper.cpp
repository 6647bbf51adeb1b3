// Another process for the named-event tests.
//   set <name>               open the event and set it (exit 2 when it is missing)
//   wait <name> <ms>         open the event and wait (0 signalled, 1 timed out, 2 missing)
//   hold <name> <manual|auto> create the event, print "created" or "opened", then wait to be killed
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NamedEvent.h"
#include "StringUtilities.h"

using namespace halvex::platform;

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const std::string command = argv[1];
    const std::wstring name = tnUtils::Strings::ToWide(argv[2]);
    if (command == "set" || command == "wait") {
        auto event = NamedEvent::open(name);
        if (!event) return 2;
        if (command == "set") {
            event->set();
            return 0;
        }
        return event->wait(std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 0)) ? 0 : 1;
    }
    if (command == "hold" && argc == 4) {
        auto event = NamedEvent::create(name, std::string(argv[3]) == "manual" ? ResetMode::Manual : ResetMode::Auto);
        std::printf("%s\n", event.created() ? "created" : "opened");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    return 64;
}
