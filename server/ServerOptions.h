#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The control server's command line (HalvexSrvr), as the sync service gives
// it: -nobonjour, -logfile PATH, -nologconsole, -nologservice, -loglevel N,
// -quiteventname NAME, -instance N, -waitsynctimeout SECONDS. The logging and
// instance options take effect as they are read; each option echoes a line.
struct ServerOptions {
    // Announce the server (no discovery library is used here).
    bool discovery = true;
    // The sync service's quit event; empty: a private one.
    std::wstring quitEventName;
    // How long the connection to the sync service is retried.
    int waitSyncTimeout = 15;
};

// Nothing, or the exit code 1 after an option whose value is missing (its
// line on err). The arguments start with the program's path.
std::optional<int> readServerCommandLine(const std::vector<std::wstring>& arguments, ServerOptions& options,
                                         std::ostream& out, std::ostream& err);
