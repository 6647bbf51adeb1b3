/*
 * Checks the helpers in tnUtils::Strings for trimming, splitting, joining, URL coding, case
 * mapping and conversion between encodings. ToWide turns bytes that are not UTF-8 into escape
 * characters, which ToNarrow turns back into the same bytes. The UTF-16 conversions carry these
 * escapes along, so a file name survives that detour too. ToUtf8 instead writes U+FFFD for them,
 * so the choice between ToNarrow and ToUtf8 depends on who reads the result.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "StringUtilities.h"
#include "tnException.h"

using namespace tnUtils::Strings;

TEST(Strings, TrimRemovesOnlyTheOuterBlankSet) {
    EXPECT_EQ(Trim(L"  \t"), L"");
    EXPECT_EQ(Trim(L""), L"");
    EXPECT_EQ(Trim(L"abc"), L"abc");
    EXPECT_EQ(Trim(L"\r\n a b \t"), L"a b");
    EXPECT_EQ(TrimSlashes(L"/\\a/b\\/"), L"a/b");
    EXPECT_EQ(TrimChars(L"xxaxx", L"x"), L"a");
}

// Leading, doubled and trailing separators add nothing, so an index into the result is not a field
// number when fields may be empty.
TEST(Strings, SplitSkipsEmptyPieces) {
    EXPECT_EQ(Split(L"\\a\\\\b\\", L'\\'), (std::list<std::wstring>{L"a", L"b"}));
    EXPECT_TRUE(Split(L"", L';').empty());
    EXPECT_EQ(Split(L"one", L';'), (std::list<std::wstring>{L"one"}));
}

// The separator also follows the last element, so text for display ends with it unless the caller
// removes it.
TEST(Strings, JoinEndsEveryElementWithTheSeparator) {
    EXPECT_EQ(Join({}, L";"), L"");
    EXPECT_EQ(Join({L"x"}, L";"), L"x;");
    EXPECT_EQ(Join({L"a", L"b"}, L", "), L"a, b, ");
}

TEST(Strings, FourCCIsMostSignificantByteFirst) {
    EXPECT_EQ(FourCCToString(0x61766331), L"avc1");
    // Each byte becomes one character, zero bytes included. The explicit length is needed because
    // the literal would otherwise end at its first NUL.
    EXPECT_EQ(FourCCToString(0xFF000041), std::wstring(L"\u00FF\0\0A", 4));
}

TEST(Strings, BreakMultiLineStringDropsEmptyLines) {
    EXPECT_TRUE(BreakMultiLineString(L"").empty());
    EXPECT_TRUE(BreakMultiLineString(L"\r\n\n\r").empty());
    EXPECT_EQ(BreakMultiLineString(L"a\r\n\r\nb\n"), (std::list<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(BreakMultiLineString(L"\nfirst\rsecond"), (std::list<std::wstring>{L"first", L"second"}));
}

TEST(Strings, DecodeURL) {
    EXPECT_EQ(DecodeURL("a%20b+c"), "a b+c");
    EXPECT_EQ(DecodeURL("%41%4a%4A"), "AJJ");
    // Conversion stops at the first character that is no hex digit: `%zz` gives the byte 0 and
    // `%4z` gives 4, not 0x40. What throws is a "%" with fewer than two characters behind it.
    EXPECT_EQ(DecodeURL("%zz"), std::string(1, '\0'));
    EXPECT_EQ(DecodeURL("%4z"), "\x04");
    for (const char* bad : {"abc%", "abc%4", "%"}) {
        try {
            DecodeURL(bad);
            // Reached only when DecodeURL returns instead of throwing.
            ADD_FAILURE() << bad;
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_INVALID_URL);
            EXPECT_EQ(e.message(), L"Invalid URL sequence");
            EXPECT_NE(e.file().find(L"StringUtilities.cpp"), std::wstring::npos) << e.file();
        }
    }
}

// The second argument lists the characters to keep besides letters and digits. With `_-` the blank
// and the dot are encoded, as %20 and %2E.
TEST(Strings, PercentEncodeKeepsLettersDigitsAndTheChosenCharacters) {
    EXPECT_EQ(PercentEncode("aZ09 ._-", "_-"), "aZ09%20%2E_-");
    EXPECT_EQ(PercentEncode("a/b%c", ""), "a%2Fb%25c");
    EXPECT_EQ(PercentEncode(std::string_view("\0\xC3\xA9", 3), " "), "%00%C3%A9")
        << "every byte, NUL and high ones too";
    EXPECT_EQ(DecodeURL(PercentEncode("x y/\xFF", "")), "x y/\xFF");
}

TEST(Strings, CaseMappingsCoverNonLatinLetters) {
    EXPECT_EQ(ToLower(L"ABC\u00C9\u0394"), L"abc\u00E9\u03B4");
    EXPECT_EQ(ToUpper(L"abc\u00E9\u03B4"), L"ABC\u00C9\u0394");
    // A null pointer is accepted and reads as empty text.
    EXPECT_EQ(ToLower(static_cast<const wchar_t*>(nullptr)), L"");
}

TEST(Strings, ConversionsRoundTripOutsideTheBasicPlane) {
    const std::wstring text = L"Caf\u00E9 \u65E5\u672C \U0001F3AC \U00010348 end";
    EXPECT_EQ(ToWide(ToUtf8(text)), text);
    EXPECT_EQ(ToWide(ToNarrow(text)), text);
    EXPECT_EQ(FromUtf16(ToUtf16(text)), text);
    const std::string le = ToUtf16LE(text);
    EXPECT_EQ(FromUtf16LE(le.data(), le.size()), text);

    // The clapper board is one surrogate pair, little-endian.
    const std::string clapper = ToUtf16LE(L"\U0001F3AC");
    // U+1F3AC less 0x10000 is 0xF3AC. Its upper ten bits, 0x3C, give D83C, and its lower ten,
    // 0x3AC, give DFAC; each unit is then stored low byte first.
    EXPECT_EQ(clapper, std::string("\x3C\xD8\xAC\xDF", 4));
    EXPECT_EQ(ToUtf8(L"\U0001F3AC"), "\xF0\x9F\x8E\xAC");
}

TEST(Strings, MalformedWideTextIsReplacedNotPassedOn) {
    const std::wstring lone(1, static_cast<wchar_t>(0xD800));
    // ToNarrow puts "_" where the UTF conversions put U+FFFD.
    EXPECT_EQ(ToNarrow(L"a" + lone + L"b"), "a_b");
    EXPECT_EQ(ToUtf8(lone), "\xEF\xBF\xBD");
    EXPECT_EQ(ToUtf16(lone + std::wstring(1, static_cast<wchar_t>(0x110000))), u"\uFFFD\uFFFD");
    // One low surrogate without a high one before it, and one high surrogate at the end of the
    // text.
    const char16_t unpaired[] = {u'x', 0xDC00, u'y', 0xD800};
    EXPECT_EQ(FromUtf16(std::u16string_view(unpaired, 4)), L"x\uFFFDy\uFFFD");
    const char odd[] = {'A', 0, 'B'};
    // The third byte is half a unit and is dropped.
    EXPECT_EQ(FromUtf16LE(odd, 3), L"A");
}

// Names on a share may be Latin-1 or any bytes: each byte that is not UTF-8
// becomes U+DC00 + byte and goes back to the same byte, whatever surrounds it.
TEST(Strings, BytesThatAreNotUtf8RoundTripThroughWideText) {
    // Each byte of a malformed sequence is escaped separately. ED B2 80 would decode to U+DC80,
    // the escape for the byte 80, and ToNarrow would then return one byte instead of three.
    const struct {
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {"caf\xE9.wav", L"caf\xDCE9.wav"},                            // Latin-1
        {"a\xC3(b", L"a\xDCC3(b"},                                    // a lead byte without its follower
        {"\xE2\x82", L"\xDCE2\xDC82"},                                // cut short
        {"\xC0\xAF", L"\xDCC0\xDCAF"},                                // overlong '/': never a separator
        {"\xED\xB2\x80", L"\xDCED\xDCB2\xDC80"},                      // an encoded surrogate, itself an escape
        {"\xF5\x80\x80\x80\xFF", L"\xDCF5\xDC80\xDC80\xDC80\xDCFF"},  // beyond Unicode
        {"\xC3\xA9\xE9\xE6\x97\xA5", L"\u00E9\xDCE9\u65E5"},          // mixed with well-formed text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::wstring wide = ToWide(c.bytes);
        EXPECT_EQ(wide, c.wide);
        EXPECT_EQ(ToNarrow(wide), c.bytes);
        EXPECT_EQ(FromUtf16(ToUtf16(wide)), wide) << "a name sent as UTF-16 comes back the same";
        const std::string le = ToUtf16LE(wide);
        EXPECT_EQ(ToNarrow(FromUtf16LE(le.data(), le.size())), c.bytes);
        // Text for outside readers stays well-formed: the escape is U+FFFD there.
        const std::wstring outside = ToWide(ToUtf8(wide));
        // The range starts at DC80 because bytes below 80 are plain ASCII and need no escape.
        EXPECT_TRUE(
            std::none_of(outside.begin(), outside.end(), [](wchar_t ch) { return ch >= 0xDC80 && ch <= 0xDCFF; }));
    }
    EXPECT_EQ(ToUtf8(L"caf\xDCE9"), "caf\xEF\xBF\xBD");
    EXPECT_EQ(ToUtf16LE(L"\xDCE9"), std::string("\xE9\xDC", 2));
}
