// Writes one log line through the log client: to the console, to a log file
// (today's daily log file unless -file names another) and to the log service
// when one listens. Usage: halvex-log-line [-level N] [-module NAME] [-file PATH] text...
#include <cstdlib>
#include <filesystem>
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
    if (file.empty()) {
        wchar_t name[tolvernlog::kPathChars];
        TL_GetCurrentLogFileName(name);
        file = name;
    }
    TL_Initialise();
    TL_ConfigChanged(7);
    TL_SetLogToConsole(true);
    try {
        std::filesystem::create_directories(std::filesystem::path(tnUtils::Strings::ToNarrow(file)).parent_path());
        TL_SetLogToFile(true, file.c_str());
    } catch (const tnException& e) {
        std::cerr << tnUtils::Strings::ToNarrow(e.message()) << "\n";
        return 1;
    }
    TL_WriteLog(static_cast<char>(level), module.c_str(), L"%s", text.c_str());
    std::cout << "Log file: " << tnUtils::Strings::ToNarrow(file) << "\n";
    return 0;
}
