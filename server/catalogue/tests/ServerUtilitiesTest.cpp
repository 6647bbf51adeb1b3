/*
 * Runs the file-name rule over a table of names, and reads the timer's lines back from a captured
 * log.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "CapturedLog.h"
#include "LegalFileName.h"
#include "PrecisionTimer.h"

// The control server's small helpers: the file-name rule and the timer's two
// log lines.

namespace {

TEST(LegalFileName, ReplacesWhatNoFileNameMayHoldAndKeepsTheLength) {
    // A tilde is replaced just at the start: ~a:b~c becomes -a-b~c. Each bad character gives one
    // dash, so the length stays the same.
    const struct {
        std::wstring text;
        std::wstring expected;
    } cases[] = {
        {L"~a:b~c", L"-a-b~c"},
        {L"a\tb", L"a-b"},
        {L"x\\y/z*?<>|\"", L"x-y-z------"},
        {std::wstring(L"a\x1f\x01", 3), L"a--"},
        {L"Take 1 (final) \u00e9~.mxf", L"Take 1 (final) \u00e9~.mxf"},
        {L"", L""},
        {L"~", L"-"},
    };
    for (const auto& c : cases) {
        const std::wstring out = legalFileName(c.text);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(out.size(), c.text.size());
    }
}

TEST(PrecisionTimer, LogsItsStartAndItsWholeMilliseconds) {
    halvex::test::CapturedLog log;
    {
        // The inner block ends the timer's life, and its last line has to be logged before the log
        // is read.
        PrecisionTimer timer(L"DeleteMovie");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::vector<std::string> mine;
    // Other code may log as well, so the timer's lines are picked out first.
    for (const auto& text : log.texts())
        if (text.find("Precision Timer") != std::string::npos) mine.push_back(text);
    ASSERT_EQ(mine.size(), 2u) << log.text();
    EXPECT_EQ(mine[0], "Precision Timer DeleteMovie Initialised (0)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(mine[1], match, std::regex(R"(Precision Timer DeleteMovie terminating \((\d+)\))")))
        << mine[1];
    const int ms = std::stoi(match[1]);
    // The sleep lasts at least 30 ms. The upper limit is wide to allow for a busy machine.
    EXPECT_GE(ms, 30);
    EXPECT_LT(ms, 5000);
    EXPECT_NE(log.text().find("HalvexServer"), std::string::npos);
}

}  // namespace
