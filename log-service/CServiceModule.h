#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ServiceTable.h"

// The log service program: its command-line verbs, its entry in the host's
// service table, and the run loop that drains the port into the log file.
//
// On this platform a service manager starts the program in the foreground
// with "-Service"; a plain start runs the same loop from a console and also
// stops at a key press. SIGTERM and SIGINT stop either cleanly: they set the
// process's quit event, which the run loop waits on beside the port.
class CServiceModule {
public:
    enum class Verb { None, UnregServer, RegServer, Service, Help };

    static constexpr const wchar_t* kServiceName = L"Tolvern Log Service";
    static constexpr const wchar_t* kDescription = L"Provides Logging for Tolvern Applications";

    // The verb of a command line: the text after a minus or a slash that is
    // one of the verbs, compared without regard to case.
    static Verb parseVerb(std::string_view commandLine);
    // The service's entry in the table, for the program at that path.
    static halvex::platform::ServiceEntry serviceEntry(const std::filesystem::path& program);

    int main(int argc, char** argv);

    // RegServer: adds the entry (and a systemd unit where units are wanted);
    // nothing when the service is registered already.
    int registerServer();
    // UnregServer: removes the entry and the unit.
    int unregisterServer();
    // The run step until the quit event (or a key press in a console); 0 after
    // a clean stop, 1 when the port cannot be opened.
    int run(bool serviceMode);

private:
    static void report(const char* message);
};
