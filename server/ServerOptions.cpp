/*
 * Turns the command line into settings through a table of options, each row pairing an option's
 * name with the text for a missing value and a function that applies it. Some functions only store
 * into ServerOptions, for runServer to use later; the others change the log or the instance at
 * once. Each returns the line that echoes what was set. readServerCommandLine drops the program's
 * path and hands the rest to the shared option reader together with the table.
 */
#include "ServerOptions.h"

#include <array>

#include "Instancing.h"
#include "OptionTable.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

namespace {

using Row = tnUtils::CommandLine::OptionRow<ServerOptions>;
using tnUtils::Strings::LeadingInt;
using tnUtils::Strings::ToNarrow;

// The table is built on the first call and kept, so the returned reference stays valid. The 8 here
// and in the declaration below must change together with the number of rows.
const std::array<Row, 8>& serverOptionTable() {
    static const std::array<Row, 8> table{{
        {L"-nobonjour", "",
         [](ServerOptions& options, const std::wstring&) {
             options.discovery = false;
             return std::string("Bonjour will be disabled");
         }},
        {L"-logfile", "Expected file path after -logfile",
         [](ServerOptions&, const std::wstring& path) {
             TL_SetLogToFile(true, path.c_str());
             return "Log file at \"" + ToNarrow(path) + "\"";
         }},
        {L"-nologconsole", "",
         [](ServerOptions&, const std::wstring&) {
             TL_SetLogToConsole(false);
             return std::string("Not loggin to console");
         }},
        {L"-nologservice", "",
         [](ServerOptions&, const std::wstring&) {
             TL_SetLogToService(false);
             return std::string("Not logging to service");
         }},
        {L"-loglevel", "Expected number after -loglevel",
         [](ServerOptions&, const std::wstring& value) {
             // The echo asks the log for its level instead of repeating the argument, so it shows
             // what actually took effect.
             TL_ConfigChanged(static_cast<char>(LeadingInt(value)));
             return "Logging level " + std::to_string(TL_GetLogLevel());
         }},
        {L"-quiteventname", "Expected event name after -quiteventname",
         [](ServerOptions& options, const std::wstring& name) {
             options.quitEventName = name;
             return "Quit-event's name " + ToNarrow(name);
         }},
        {L"-instance", "Expected number after -instance",
         [](ServerOptions&, const std::wstring& value) {
             tnUtils::Instancing::setInstance(static_cast<unsigned>(LeadingInt(value)));
             return "Instance " + std::to_string(tnUtils::Instancing::currentInstance());
         }},
        {L"-waitsynctimeout", "Expected number after -waitsynctimeout",
         [](ServerOptions& options, const std::wstring& value) {
             // Stored as given, even when negative; runServer raises it to at least 0, so -5
             // becomes a wait of 0.
             options.waitSyncTimeout = LeadingInt(value);
             return "Wait for Sync timeout " + std::to_string(options.waitSyncTimeout);
         }},
    }};
    return table;
}

}  // namespace

std::optional<int> readServerCommandLine(const std::vector<std::wstring>& arguments, ServerOptions& options,
                                         std::ostream& out, std::ostream& err) {
    // The first argument is the program's own path, no option it does not know.
    const std::vector<std::wstring> given(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    return tnUtils::CommandLine::readOptions(given, serverOptionTable(), options, out, err);
}
