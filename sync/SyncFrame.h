#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ServiceTable.h"

// The sync service program's frame: its command line, its entry in the
// host's service table, and a run in the foreground until SIGTERM or SIGINT
// (which run the shutdown) or a stop through its own interfaces.
namespace syncService {

constexpr const wchar_t* kServiceName = L"HalvexSync";
constexpr const wchar_t* kServiceDisplayName = L"Halvex Synchronisation Service";

struct SyncOptions {
    bool discovery = true;
    bool serviceMode = true;
    bool startControlServer = true;
    // -service or -unregserver: the verb that ends the program at once.
    enum class Verb { None, Install, Remove } verb = Verb::None;
};

// Reads the arguments (without the program's name) left to right, applying
// the log, instance and crash options as it goes and echoing them on out.
// Options match without regard to case; other arguments are passed over; a
// verb ends the reading. An option whose value is missing writes its usage
// error on err: the exit code 1 then; otherwise nullopt.
std::optional<int> readCommandLine(const std::vector<std::wstring>& arguments, SyncOptions& options, std::ostream& out,
                                   std::ostream& err);

// The number at the start of a text as the C library reads it: blanks, a
// sign, digits; 0 when there is none.
int numberOf(const std::wstring& text);

// The table's entry for the program at that path.
halvex::platform::ServiceEntry serviceEntry(const std::wstring& program);
// 0 when installed, 2 when the entry could not be made (one is there already).
int installService();
// Removes the entry; 0 (a failed removal is not reported).
int removeService();

// The whole program: 0 after a normal stop; 1 for a missing option value or
// a service that cannot run.
int syncMain(int argc, char** argv);

}  // namespace syncService
