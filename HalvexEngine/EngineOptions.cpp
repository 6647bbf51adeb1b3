/*
 * Turns the command line into engine settings through a table whose rows hold an option's name,
 * its usage error and a handler. readCommandLine hands the table to the shared option reader; a
 * handler stores into the options it is given or changes the log or instance at once, and returns
 * the text to echo. Nothing here takes a lock, so reading has to finish before other threads look
 * at the options.
 */
#include "EngineOptions.h"

#include <array>
#include <functional>

#include "Instancing.h"
#include "OptionTable.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

namespace {

using tnUtils::Strings::ToNarrow;

std::string quotedOptionValue(const std::wstring& text) { return "\"" + ToNarrow(text) + "\""; }

using OptionRow = tnUtils::CommandLine::OptionRow<EngineOptions>;

// Built on the first call and shared afterwards. The array's size must grow with the rows: one row
// too many does not compile, while too large a size leaves blank rows at the end.
const std::array<OptionRow, 13>& optionTable() {
    static const std::array<OptionRow, 13> table{{
        {L"-nobonjour", "",
         [](EngineOptions&, const std::wstring&) { return std::string("Bonjour will be disabled"); }},
        {L"-logfile", "Expected file path after -logfile",
         [](EngineOptions&, const std::wstring& path) {
             TL_SetLogToFile(true, path.c_str());
             return "Log file at " + quotedOptionValue(path);
         }},
        {L"-nologconsole", "",
         [](EngineOptions&, const std::wstring&) {
             TL_SetLogToConsole(false);
             return std::string("Not logging to console");
         }},
        {L"-nologservice", "",
         [](EngineOptions&, const std::wstring&) {
             TL_SetLogToService(false);
             return std::string("Not logging to service");
         }},
        {L"-endless", "",
         [](EngineOptions& options, const std::wstring&) {
             options.endless = true;
             return std::string("Will be endless");
         }},
        {L"-oneshot", "",
         [](EngineOptions& options, const std::wstring&) {
             // Writes the same flag as -endless, so the later of the two on the command line wins.
             options.endless = false;
             return std::string("Will not be endless");
         }},
        {L"-loglevel", "Expected number after -loglevel",
         [](EngineOptions&, const std::wstring& value) {
             TL_ConfigChanged(static_cast<char>(leadingNumber(value)));
             // Reads the level back from the log, so the echo shows the level in force and not the
             // text typed.
             return "Logging level " + std::to_string(TL_GetLogLevel());
         }},
        {L"-instance", "Expected number after -instance",
         [](EngineOptions&, const std::wstring& value) {
             // Must run before the engine listens, because both listening ports are derived from
             // the instance.
             tnUtils::Instancing::setInstance(leadingNumber(value));
             return "Instance " + std::to_string(tnUtils::Instancing::currentInstance());
         }},
        {L"-job", "Expected file path after -job",
         [](EngineOptions& options, const std::wstring& path) {
             options.jobFile = path;
             return "Job file at " + quotedOptionValue(path);
         }},
        {L"-testing", "",
         [](EngineOptions&, const std::wstring&) {
             return std::string("Testing flag set - will start admin http server");
         }},
        {L"-ready", "Expected event name after -ready",
         [](EngineOptions& options, const std::wstring& name) {
             options.readyEventName = name;
             return "Ready Event: " + quotedOptionValue(name);
         }},
        {L"-accepted", "Expected event name after -accepted",
         [](EngineOptions& options, const std::wstring& name) {
             options.acceptedEventName = name;
             return "Accepted Event: " + quotedOptionValue(name);
         }},
        {L"-parent", "Expected parent process ID after -parent",
         [](EngineOptions& options, const std::wstring& value) {
             // A value without leading digits gives 0, which means no parent is watched. The
             // parent is opened once, at the first look at it, so a later change has no effect.
             options.parentProcessId = leadingNumber(value);
             return "parent: " + std::to_string(options.parentProcessId);
         }},
    }};
    return table;
}

}  // namespace

EngineOptions& engineOptions() {
    static EngineOptions options;
    return options;
}

std::uint32_t leadingNumber(const std::wstring& text) {
    std::uint32_t number = 0;
    for (const wchar_t c : text) {
        // Stops at the first other character, signs and spaces included: "12ab" gives 12, "-5"
        // gives 0. 4294967296 wraps to 0.
        if (c < L'0' || c > L'9') break;
        // Wraps as the C library's conversion into 32 bits does.
        number = number * 10 + static_cast<std::uint32_t>(c - L'0');
    }
    return number;
}

std::optional<int> readCommandLine(const std::vector<std::wstring>& arguments, EngineOptions& options,
                                   std::ostream& out, std::ostream& err) {
    return tnUtils::CommandLine::readOptions(arguments, optionTable(), options, out, err);
}
