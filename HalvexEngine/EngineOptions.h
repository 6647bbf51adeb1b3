#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// What the engine's command line chose. The program reads its command line
// into the process-wide options once, on the main thread, before any other
// thread exists; everything after only reads them.
struct EngineOptions {
    // One engine run after another; on by default only under a debugger.
    bool endless = false;
    // Job mode when set: run this job file without a control server.
    std::wstring jobFile;
    // Set once the engine listens; empty: none.
    std::wstring readyEventName;
    // Set once the control server's connections are accepted (the engine
    // service waits on it).
    std::wstring acceptedEventName = L"HALVEX_ENGINE_STARTED_TRANSFER";
    // The process whose end ends this engine; 0: none watched.
    std::uint32_t parentProcessId = 0;
};

// The process's options.
EngineOptions& engineOptions();

// Reads the arguments (without the program's name) left to right into the
// options, applying the log and instance options as it goes and echoing each
// recognised option on out. Options match without regard to case; other
// arguments are skipped. An option whose value is missing writes its usage
// error on err and gives the exit code 1; otherwise nullopt.
std::optional<int> readCommandLine(const std::vector<std::wstring>& arguments, EngineOptions& options,
                                   std::ostream& out, std::ostream& err);

// The number of an option's value: its leading decimal digits, 0 without any.
std::uint32_t leadingNumber(const std::wstring& text);
