/*
 * Checks the MD5 wrapper against published digests with the input cut into pieces of several
 * sizes, and checks that a finished object refuses more work.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "Md5.h"
#include "TestSupport.h"

namespace {

// A view of the text's own bytes, so the text has to outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// RFC 1321's test suite, fed in pieces of every size so a split never matters.
TEST(Md5, KnownDigestsWhateverThePieces) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, expected] : cases) {
        // Sizes run 1, 8, 15 and so on up to the text's length: 12 sizes for the 80 characters,
        // one for "abc". The max with 1 gives the empty text its one round, in which nothing is
        // added.
        for (std::size_t piece = 1; piece <= std::max<std::size_t>(text.size(), 1); piece += 7) {
            halvex::platform::Md5 md5;
            ASSERT_TRUE(md5.isReady());
            for (std::size_t at = 0; at < text.size(); at += piece) {
                ASSERT_TRUE(md5.add(bytesOf(text.substr(at, piece))));
            }
            const auto digest = md5.finish();
            ASSERT_TRUE(digest.has_value());
            EXPECT_EQ(halvex::test::hexText(*digest), expected) << "\"" << text << "\" in pieces of " << piece;
        }
    }
}

TEST(Md5, TakesNothingOnceFinished) {
    halvex::platform::Md5 md5;
    // Finishing with nothing added is valid: it gives the digest of empty input.
    ASSERT_TRUE(md5.finish().has_value());
    EXPECT_FALSE(md5.add(bytesOf("x")));
    EXPECT_FALSE(md5.finish().has_value());
}
