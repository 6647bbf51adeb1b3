/*
 * Checks how addMobFromString turns a text of hex digits into a record's 32-byte identifier in a
 * MobList. A table of text lengths drives the first test, which looks at the stored record or, on
 * refusal, at the empty list and the logged error. The other tests cover letter case, characters
 * that are not hex digits, and a second record for a place already taken.
 */
#include <gtest/gtest.h>

#include <string>

#include "CapturedLog.h"
#include "MobIdentifiers.h"

namespace {

// The pattern repeats every 16 characters, so both 32 and 64 digits end in "ef" and the last
// identifier byte is 0xEF in either case.
std::wstring digits(std::size_t count) {
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    std::wstring text;
    for (std::size_t n = 0; n < count; ++n) text += kHex[n % 16];
    return text;
}

}  // namespace

TEST(MobFromString, TheTextsLengthDecidesWhatIsFilled) {
    const struct {
        std::wstring text;
        bool added;
        std::size_t zeroBytes;  // leading identifier bytes left zero
    } cases[] = {
        {digits(64), true, 0},
        {digits(32), true, 16},
        // An odd last character is dropped: still 32 pairs.
        {digits(65), true, 0},
        {digits(48), false, 32},
        {L"", false, 32},
    };
    for (const auto& c : cases) {
        halvex::test::CapturedLog log;
        MobList list;
        EXPECT_EQ(addMobFromString(list, 4, 2, 90000, 250, c.text), c.added) << c.text.size();
        const MyMobID* record = list.first();
        if (!c.added) {
            EXPECT_EQ(record, nullptr);
            EXPECT_NE(log.text().find("Error converting Mob String to MobID (wrong length)"), std::string::npos);
            continue;
        }
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->kind, 4);
        EXPECT_EQ(record->index, 2);
        EXPECT_EQ(record->subIndex, 0);
        EXPECT_EQ(record->duration, 250);
        EXPECT_EQ(record->baseTimecode, 90000);
        EXPECT_TRUE(record->name.empty());
        EXPECT_EQ(record->flag, 0);
        // A 32-digit text fills only bytes 16 to 31, so its first digit pair lands at umid[16].
        for (std::size_t n = 0; n < c.zeroBytes; ++n) EXPECT_EQ(record->umid[n], 0) << n;
        // The digits 0123... pair up as 0x01, 0x23, 0x45 ...
        EXPECT_EQ(record->umid[c.zeroBytes], 0x01);
        EXPECT_EQ(record->umid[c.zeroBytes + 1], 0x23);
        EXPECT_EQ(record->umid[31], 0xEF);
    }
}

TEST(MobFromString, EitherCaseAndAnyCharacterGiveAValue) {
    MobList list;
    std::wstring text = L"0a0B" + std::wstring(60, L'0');
    ASSERT_TRUE(addMobFromString(list, 1, 0, 0, 25, text));
    EXPECT_EQ(list.first()->umid[0], 0x0A);
    EXPECT_EQ(list.first()->umid[1], 0x0B);
    // Not a digit: its code minus 55, low four bits ('G' gives 0x10 -> 0).
    MobList other;
    ASSERT_TRUE(addMobFromString(other, 1, 0, 0, 25, L"Gz" + std::wstring(62, L'0')));
    // 'Z' is 90, and 90 - 55 = 35 = 0x23 leaves 3, so the byte is 0x03. The text's lower-case 'z'
    // is 32 higher, which does not touch the low four bits.
    EXPECT_EQ(other.first()->umid[0], ((L'G' - 55) & 0xF) << 4 | ((L'Z' - 55) & 0xF));
}

TEST(MobFromString, ADuplicateIsTheCallersToHandle) {
    MobList list;
    ASSERT_TRUE(addMobFromString(list, 4, 1, 0, 25, digits(64)));
    // Same object type, track, start and length; another identifier.
    EXPECT_THROW(addMobFromString(list, 4, 1, 0, 25, std::wstring(64, L'f')), tnMobExists);
    // The identifier just refused is accepted on track 2, so the place decides what is a
    // duplicate, not the identifier.
    EXPECT_TRUE(addMobFromString(list, 4, 2, 0, 25, std::wstring(64, L'f')));
}
