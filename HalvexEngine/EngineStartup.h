#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// The engine program: prepares the process (log client from the machine-wide
// level, image-library coder path, console logging), reads the command line
// into engineOptions() and runs the server-mode loop or the job. Returns the
// exit code: 1 for a usage error, a failed job or a tnException that left the
// run; else 0.
int engineMain(const std::vector<std::wstring>& arguments, std::ostream& out, std::ostream& err);

// Whether a debugger (any tracer) is attached to this process.
bool isDebuggerAttached();

// Points the image library at its coder modules when the folder holds some
// (module descriptions "*.la"); otherwise leaves its own search alone.
void setCoderModulePath(const std::filesystem::path& programFolder);
