/*
 * Pins the format language of wformat: Windows-style conversions, with narrow text taken as UTF-8
 * and arguments checked against the format.
 */
#include <gtest/gtest.h>

#include "tnFormat.h"

using tn::wformat;

TEST(Format, WindowsStyleConversions) {
    struct Case {
        std::wstring expected;
        std::wstring actual;
    };
    const std::string narrow = "n\xC3\xA9";
    // With %s the type of the argument decides, so narrow and wide text both work. %x shows -1 as
    // ffffffff, its 32-bit pattern, and a null text becomes (null).
    const Case cases[] = {
        {L"wide", wformat(L"%s", L"wide")},
        {L"n\u00E9", wformat(L"%S", narrow.c_str())},
        {L"n\u00E9", wformat(L"%hs", narrow)},
        {L"n\u00E9|w", wformat(L"%s|%ls", narrow, std::wstring(L"w"))},
        {L"-9000000000", wformat(L"%I64d", -9000000000LL)},
        {L"18446744073709551615", wformat(L"%I64u", ~0ULL)},
        {L"FFFFFFFFFF", wformat(L"%I64X", 0xFFFFFFFFFFULL)},
        {L"0x80e06007", wformat(L"0x%08x", TN_E_INVALID_PARAMETERS)},
        {L"ffffffff", wformat(L"%x", -1)},
        {L"[00042:00007]", wformat(L"[%05ld:%05ld]", 42L, 7L)},
        {L"   ab|ab   ", wformat(L"%5s|%-5s", L"ab", L"ab")},
        {L"100%", wformat(L"%d%%", 100)},
        {L"(null)", wformat(L"%s", static_cast<const wchar_t*>(nullptr))},
        {L"3.50", wformat(L"%.2f", 3.5)},
        {L"x", wformat(L"%c", L'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// One bad argument gives back the whole format unfilled: in "%s %s" with one argument, even the
// first mark stays.
TEST(Format, MismatchedArgumentsGiveTheRawFormatInsteadOfCrashing) {
    EXPECT_EQ(wformat(L"%d and %s", L"text"), L"%d and %s");
    EXPECT_EQ(wformat(L"%s %s", L"one"), L"%s %s");
    EXPECT_EQ(wformat(L"%d", std::string("x")), L"%d");
    EXPECT_EQ(wformat(static_cast<const wchar_t*>(nullptr)), L"");
}
