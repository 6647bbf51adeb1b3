// Writes one log line through the log client: to the console, to the log
// service, and to a log file when -file names one.
// Usage: halvex-log-line [-level N] [-module NAME] [-file PATH] text...
#include <cstdlib>
#include <iostream>
#include <string>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnException.h"

int main(int argc, char** argv) {
    int level = 5;
    std::wstring module = L"HalvexLog";
    std::wstring file;
    std::wstring text;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-level" && i + 1 < argc) {
            level = std::atoi(argv[++i]);
        } else if (arg == "-module" && i + 1 < argc) {
            module = tnUtils::Strings::ToWide(std::string(argv[++i]));
        } else if (arg == "-file" && i + 1 < argc) {
            file = tnUtils::Strings::ToWide(std::string(argv[++i]));
        } else {
            if (!text.empty()) text += L' ';
            text += tnUtils::Strings::ToWide(arg);
        }
    }
    if (text.empty()) text = L"Halvex log client ready";
    TL_Initialise();
    TL_ConfigChanged(7);
    TL_SetLogToConsole(true);
    if (!file.empty()) {
        try {
            TL_SetLogToFile(true, file.c_str());
        } catch (const tnException& e) {
            std::cerr << tnUtils::Strings::ToNarrow(e.message()) << "\n";
            return 1;
        }
    }
    TL_WriteLog(static_cast<char>(level), module.c_str(), L"%s", text.c_str());
    return 0;
}
