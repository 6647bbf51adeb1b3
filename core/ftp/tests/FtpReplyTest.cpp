/*
 * Checks the reply parsers and the send retry of the FTP client, with literal strings and lambdas
 * in place of a server. findFinalLine, lineCode and parsePassiveReply get complete replies as well
 * as text that is cut short or malformed. listingNames is tried on long listings and on bare
 * names. The last test counts how often retryOnNoBuffers calls a function that fails on purpose,
 * on both sides of the limit.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "tnFtp.h"
#include "tnFtpReply.h"

using namespace std::chrono_literals;

namespace {

// A row with code 0 expects no final line, so its rest value is not compared.
struct ReplyCase {
    const char* text;
    int code;          // 0: no complete reply yet
    std::size_t rest;  // bytes left after the final line
};

TEST(FtpReply, FinalLineEndsTheReply) {
    // Where two replies arrive together, only the first may be consumed: after "150 Opening" the
    // 226 line remains, 21 characters and its CR LF, which makes 23.
    const ReplyCase cases[] = {
        {"220 ready\r\n", 220, 0},
        {"220 ready", 0, 0},  // the line has not ended yet
        {"22", 0, 0},
        {"211-Features:\r\n UTF8\r\n MDTM\r\n211 End\r\n", 211, 0},
        {"211-Features:\r\n UTF8\r\n", 0, 0},
        // A continuation line that starts with four digits is no final line.
        {"211-start\r\n2110 not the end\r\n211 End\r\n", 211, 0},
        {"200\r\n", 200, 0},
        {"200 bare line feed\n", 200, 0},
        {"150 Opening\r\n226 Transfer complete\r\n", 150, 23},
        {"\r\n\r\n250 OK\r\n", 250, 0},
        {"abc\r\n12 x\r\n", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        const std::string_view text(c.text);
        const auto final = tn::ftp::findFinalLine(text);
        EXPECT_EQ(final ? final->code : 0, c.code) << c.text;
        if (final) {
            // The end offset lies just past the final line's line ending, so the difference is
            // what belongs to the next reply.
            EXPECT_EQ(text.size() - final->end, c.rest) << c.text;
        }
    }
}

TEST(FtpReply, LineCodeReadsTheFirstThreeCharacters) {
    EXPECT_EQ(tn::ftp::lineCode("200 OK"), 200);
    // The fourth character has no effect here, so this result alone cannot tell "2110" from "211";
    // the table above covers that difference for findFinalLine.
    EXPECT_EQ(tn::ftp::lineCode("2001 x"), 200);
    EXPECT_EQ(tn::ftp::lineCode("20"), 20);
    EXPECT_EQ(tn::ftp::lineCode(" 200"), 0);
    EXPECT_EQ(tn::ftp::lineCode(""), 0);
}

TEST(FtpReply, PassiveReplyGivesAddressAndPort) {
    const auto reply = tn::ftp::parsePassiveReply("227 Entering Passive Mode (192,168,1,5,4,1)");
    ASSERT_TRUE(reply);
    // The first number goes into the highest byte: 192, 168, 1, 5 are C0, A8, 01, 05.
    EXPECT_EQ(reply->address, 0xC0A80105u);
    // The last two numbers are the high and low byte of the port: 4 * 256 + 1 = 1025.
    EXPECT_EQ(reply->port, 1025);

    const char* refused[] = {
        "227 Entering Passive Mode",  // no "("
        "227 (192,168,1,5,4)",        // five numbers
        "227 (192,168,1,256,4,1)",    // a number beyond a byte
        "227 (192,168,1,5,0,0)",      // port 0
        "227 (192,168,1,5,4,",        // cut short
        "227 (192,,1,5,4,1)",         // an empty number
        "227 (0192,168,1,5,4,1)",     // four digits
        "227 (",
    };
    for (const char* text : refused) EXPECT_FALSE(tn::ftp::parsePassiveReply(text)) << text;
}

TEST(FtpReply, ListingMustNameTheFile) {
    const std::string_view longForm =
        "-rw-r--r--   1 owner group  5242880 Jan 01 12:00 a.mxf\r\n"
        "-rw-r--r--   1 owner group       10 Jan 01 12:00 clip one.mxf\r\n";
    EXPECT_TRUE(tn::ftp::listingNames(longForm, "a.mxf"));
    EXPECT_TRUE(tn::ftp::listingNames(longForm, "clip one.mxf"));
    EXPECT_TRUE(tn::ftp::listingNames(longForm, "one.mxf"));  // the last field alone cannot tell
    EXPECT_FALSE(tn::ftp::listingNames(longForm, "b.mxf"));
    // A match has to reach the end of the line and start at a field: "a.mx" stops too early, and
    // ".mxf" below starts inside a name.
    EXPECT_FALSE(tn::ftp::listingNames(longForm, "a.mx"));
    EXPECT_FALSE(tn::ftp::listingNames(longForm, ".mxf"));
    EXPECT_TRUE(tn::ftp::listingNames("a.mxf\r\n", "a.mxf"));  // names only
    EXPECT_TRUE(tn::ftp::listingNames("x a.mxf", "a.mxf"));    // no line end
    EXPECT_FALSE(tn::ftp::listingNames("", "a.mxf"));
    EXPECT_FALSE(tn::ftp::listingNames("a.mxf\r\n", ""));
}

TEST(FtpSend, NoBuffersIsRetriedUpToTheLimit) {
    // The limit of 10 counts calls, not retries. Nine failures leave the tenth call to succeed;
    // with ten failures the tenth call's error reaches the caller.
    for (const int failures : {9, 10}) {
        int calls = 0;
        int retries = 0;
        const auto call = [&]() -> std::size_t {
            if (++calls <= failures) throw std::system_error(ENOBUFS, std::generic_category());
            return 42;
        };
        if (failures < 10) {
            EXPECT_EQ(tn::ftp::retryOnNoBuffers(call, 10, 0ms, [&] { ++retries; }), 42u);
        } else {
            EXPECT_THROW(tn::ftp::retryOnNoBuffers(call, 10, 0ms, [&] { ++retries; }), std::system_error);
        }
        EXPECT_EQ(calls, std::min(failures + 1, 10));
        // Both rounds expect 9, as the callback runs between calls and not after the last one.
        EXPECT_EQ(retries, 9);
    }
    // Any other failure ends at once.
    int calls = 0;
    EXPECT_THROW(tn::ftp::retryOnNoBuffers(
                     [&]() -> std::size_t {
                         ++calls;
                         throw std::system_error(EPIPE, std::generic_category());
                     },
                     10, 0ms),
                 std::system_error);
    EXPECT_EQ(calls, 1);
}

}  // namespace
