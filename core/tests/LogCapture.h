/*
 * Redirects the logger to a fresh file for the lifetime of an object and reads the messages back
 * from it. The TL_ settings are global, so two captures alive at once would take over each other's
 * output. The file is read again on each query, so later lines show up in later calls.
 */
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "StringUtilities.h"
#include "TestSupport.h"
#include "TolvernLog.h"

// Catches the log lines written while it lives, at every level, in a file of
// its own; the texts of the lines are what follows the line prefix.
class LogCapture {
public:
    LogCapture() : m_file(halvex::test::freshDir("log") / "capture.log") {
        TL_SetLogToService(false);
        TL_SetLogToConsole(false);
        TL_SetLogToFile(false, nullptr);
        TL_ConfigChanged(7);
        TL_SetLogToFile(true, tnUtils::Strings::ToWide(m_file.string()).c_str());
    }
    // Switches file output off; service and console output stay off, as the constructor left them.
    ~LogCapture() { TL_SetLogToFile(false, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        const std::string all = halvex::test::readFile(m_file);
        std::size_t pos = 0;
        while (pos < all.size()) {
            const auto end = all.find('\n', pos);
            const std::string line = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            // The first "] : " ends the prefix and its four characters are skipped; a line without
            // it is dropped.
            const auto text = line.find("] : ");
            if (text != std::string::npos) out.push_back(line.substr(text + 4));
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        return out;
    }

    bool contains(const std::string& text) const {
        for (const auto& line : texts()) {
            if (line == text) return true;
        }
        return false;
    }

private:
    std::filesystem::path m_file;
};
