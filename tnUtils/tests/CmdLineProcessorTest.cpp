/*
 * Tests how a command line is split into parameters, with blanks and tabs between them and double
 * quotes around those that contain blanks. Most cases compare the whole list of parameters, while
 * the others check that calls add up, that a copy keeps its parameters and what an unclosed quote
 * throws.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CmdLineProcessor.h"

using tnUtils::CmdLineProcessor::BadCommandLineException;
using tnUtils::CmdLineProcessor::Processor;

namespace {
// Uses a new processor each time, because Process adds to what earlier calls found and the cases
// would otherwise mix.
std::vector<std::wstring> split(const std::wstring& text) {
    Processor processor;
    processor.Process(text);
    std::vector<std::wstring> out;
    for (std::size_t i = 0; i < processor.GetNumParameters(); ++i) out.push_back(processor.GetParameter(i));
    return out;
}
}  // namespace

// A run of separators counts as one, so a text of nothing else gives no parameter, whereas a pair
// of quotes with nothing inside gives an empty one.
TEST(CmdLineProcessor, SplitsOnBlanksAndTabsWithQuotedParameters) {
    const struct {
        const wchar_t* text;
        std::vector<std::wstring> parameters;
    } cases[] = {
        {L"-a \"b c\" d", {L"-a", L"b c", L"d"}},
        {L"", {}},
        {L" \t ", {}},
        {L"\t-logfile\t\"C:\\Program Files\\log.txt\"  -loglevel 7 ",
         {L"-logfile", L"C:\\Program Files\\log.txt", L"-loglevel", L"7"}},
        {L"\"\" x", {L"", L"x"}},
        {L"a\"b c", {L"a\"b", L"c"}},   // quotes inside an unquoted parameter stay
        {L"\"a b\"c", {L"a b", L"c"}},  // a parameter ends at its closing quote
        {L"-instance 2", {L"-instance", L"2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text), c.parameters) << std::wstring(c.text).size();
}

TEST(CmdLineProcessor, AppendsAcrossCallsAndAnswersEmptyPastTheEnd) {
    Processor processor;
    processor.Process(L"-a b");
    processor.Process(L"c");
    ASSERT_EQ(processor.GetNumParameters(), 3u);
    EXPECT_EQ(processor.GetParameter(2), L"c");
    // A missing parameter and an empty one read the same; only the count tells them apart.
    EXPECT_EQ(processor.GetParameter(5), L"");
    const Processor copy = processor;
    EXPECT_EQ(copy.GetParameter(0), L"-a");
}

TEST(CmdLineProcessor, AnUnclosedQuoteIsRefused) {
    Processor processor;
    // Caught by hand because the exception's content is checked too; FAIL is reached only if
    // Process returns normally.
    try {
        processor.Process(L"-x \"open");
        FAIL() << "no exception";
    } catch (const BadCommandLineException& e) {
        EXPECT_EQ(e.code(), TN_E_ASSERTION);
        EXPECT_EQ(e.message(), L"Mismatched quotes in Command Line");
        EXPECT_TRUE(e.file().empty());
        EXPECT_EQ(e.line(), 0);
    }
}
