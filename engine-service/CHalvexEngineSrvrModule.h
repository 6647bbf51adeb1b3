#pragma once

#include <filesystem>
#include <string_view>

#include "ServiceTable.h"

// The engine service program: its command-line verbs, its entry in the host's
// service table, and the run that keeps one idle engine ready and serves the
// monitoring interface.
//
// "RegServer" and "Service" replace any installed engine service (stopped
// first) with a fresh entry, and a systemd unit where units are wanted:
// "Service" for automatic start, "RegServer" for start on demand.
// "UnregServer" stops the service and removes both. The per-user verbs act
// alike. Without a verb the program runs in the foreground: as the service
// (keeping the pid file that start, stop and query go by) when the table's
// entry names this program, else as a plain program. SIGTERM and SIGINT stop
// it. The texts a service writes to its event log go to the log and stderr.
class CHalvexEngineSrvrModule {
public:
    enum class Verb { None, UnregServerPerUser, RegServerPerUser, UnregServer, RegServer, Service };

    static constexpr const wchar_t* kServiceName = L"Halvex Engine Server";

    // The verb of a command line: the text after a minus or a slash that is
    // one of the verbs, compared without regard to case.
    static Verb parseVerb(std::string_view commandLine);
    // The service's entry in the table, for the program at that path.
    static halvex::platform::ServiceEntry serviceEntry(const std::filesystem::path& program,
                                                       halvex::platform::ServiceStartType startType);

    int main(int argc, char** argv);

    // 0 when done, 1 when the table or the unit folder refused.
    int registerServer(halvex::platform::ServiceStartType startType);
    int unregisterServer();
    // Until SIGTERM or SIGINT: 0 after a clean stop, 1 when the service could
    // not start (its stop signals cannot be caught, or it runs already).
    int run();

private:
    static void eventLog(int level, const char* text);
};
