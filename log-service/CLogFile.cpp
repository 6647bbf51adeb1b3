#include "CLogFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnFormat.h"

namespace {

constexpr const wchar_t* kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                      L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
// Syslog's user-level facility; a line's priority is it plus the severity.
constexpr int kUserFacility = 8;
constexpr std::size_t kOwnLineBytes = 8192;

}  // namespace

CLogFile::CLogFile(std::filesystem::path folder, Clock clock)
    : m_folder(std::move(folder)), m_clock(std::move(clock)) {}

CLogFile::~CLogFile() { close(); }

std::tm CLogFile::localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::filesystem::path CLogFile::fileFor(const std::tm& date) const {
    const std::filesystem::path named(
        tnUtils::Strings::ToNarrow(tolvernlog::dailyLogFileName(date.tm_mday, date.tm_mon + 1, date.tm_year + 1900)));
    return m_folder.empty() ? named : m_folder / named.filename();
}

void CLogFile::close() {
    if (m_stream) std::fclose(m_stream);
    m_stream = nullptr;
    m_file.clear();
}

bool CLogFile::ensureOpen() {
    const std::tm today = m_clock();
    if (today.tm_mday == m_day && today.tm_mon + 1 == m_month && today.tm_year + 1900 == m_year) return m_stream;
    close();
    const std::filesystem::path file = fileFor(today);
    // One level only, as a missing Logs folder beside the programs is expected;
    // anything deeper is a set-up fault the failed open makes visible.
    ::mkdir(file.parent_path().c_str(), 0755);
    // Appending, bytes untranslated, not inherited by other programs.
    m_stream = std::fopen(file.c_str(), "abe");
    if (!m_stream) return false;  // the date stays old, so the next line tries again
    m_file = file;
    m_day = today.tm_mday;
    m_month = today.tm_mon + 1;
    m_year = today.tm_year + 1900;
    return true;
}

void CLogFile::writeLine(std::string_view text) {
    if (!ensureOpen()) return;
    // The line and its end go out in one write of the stream's buffer.
    std::fwrite(text.data(), 1, text.size(), m_stream);
    std::fputc('\n', m_stream);
    std::fflush(m_stream);
}

void CLogFile::logMessage(int severity, std::string_view text) {
    const std::tm now = m_clock();
    std::string line = tnUtils::Strings::ToNarrow(tn::wformat(L"<%d>%s %2d %02d:%02d:%02d TolvernSysLog: %s",
                                                              severity + kUserFacility, kMonths[now.tm_mon],
                                                              now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, text));
    if (line.size() > kOwnLineBytes - 1) line.resize(kOwnLineBytes - 1);
    writeLine(line);
}
