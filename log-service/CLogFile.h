#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string_view>

// The daily log file of the log service. Each line is flushed at once, so the
// file is complete while programs run. Lines end with LF.
class CLogFile {
public:
    // The local date and time; tests move the clock across midnight.
    using Clock = std::function<std::tm()>;

    // folder empty: the Logs folder the log client names for today's file.
    explicit CLogFile(std::filesystem::path folder = {}, Clock clock = localNow);
    virtual ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Opens today's file when none is open for today; true when a file is open.
    bool ensureOpen();
    // Appends the text and a line end; lost when no file can be opened.
    void writeLine(std::string_view text);
    // Appends one of the service's own lines in syslog style.
    void logMessage(int severity, std::string_view text);

    // The file open now (empty when none).
    const std::filesystem::path& currentFile() const { return m_file; }

    static std::tm localNow();

private:
    std::filesystem::path fileFor(const std::tm& date) const;
    void close();

    std::filesystem::path m_folder;
    Clock m_clock;
    std::filesystem::path m_file;
    std::FILE* m_stream = nullptr;
    int m_day = 0;
    int m_month = 0;
    int m_year = 0;
};
