#include <gtest/gtest.h>

#include <string>

#include "CMD5.h"

namespace {

struct DigestCase {
    const char* source;
    const char* hex;
};

// RFC 1321's suite, in the upper-case form the configuration password is
// compared in.
const DigestCase kRfcSuite[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

}  // namespace

TEST(CMD5, DigestsAsUpperCaseHexadecimal) {
    for (const auto& c : kRfcSuite) {
        const CMD5 md5(c.source);
        ASSERT_NE(md5.GetHex(), nullptr) << c.source;
        EXPECT_STREQ(md5.GetHex(), c.hex) << c.source;
    }
}

TEST(CMD5, HasNoTextBeforeADigestAndStopsAtTheTerminator) {
    CMD5 md5;
    EXPECT_EQ(md5.GetHex(), nullptr);
    const char withNul[] = "abc\0def";
    EXPECT_TRUE(md5.SetText(withNul));
    EXPECT_STREQ(md5.GetHex(), "900150983CD24FB0D6963F7D28E17F72");
}

// What the client sends and the control server compares: the 8-bit form of
// the password, so an accented letter is digested as its two UTF-8 bytes, and
// a password beyond 2047 bytes as its first whole characters.
TEST(CMD5, ConfigurationPasswordDigest) {
    EXPECT_EQ(configPasswordDigest(L""), L"D41D8CD98F00B204E9800998ECF8427E");
    const CMD5 utf8("\xc3\xa9");
    EXPECT_EQ(configPasswordDigest(L"\u00e9"), std::wstring(utf8.GetHex(), utf8.GetHex() + 32));

    const std::string kept(2046, 'x');
    const CMD5 cut(kept.c_str());
    // 2046 letters and a two-byte character: the character does not fit whole.
    EXPECT_EQ(configPasswordDigest(std::wstring(2046, L'x') + L"\u00e9"),
              std::wstring(cut.GetHex(), cut.GetHex() + 32));
    const CMD5 full(std::string(2047, 'x').c_str());
    EXPECT_EQ(configPasswordDigest(std::wstring(3000, L'x')), std::wstring(full.GetHex(), full.GetHex() + 32));
}
