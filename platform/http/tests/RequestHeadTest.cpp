/*
 * Checks the head scan against whole requests and against one request that grows a byte at a time.
 * A helper hands a string's bytes to scanRequestHead with a default limit of 64 bytes, and the
 * tests compare the state, the length and what the result says of the body.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "RequestHead.h"

using halvex::platform::http::RequestHead;
using halvex::platform::http::scanRequestHead;

namespace {

// The default limit is small so that a short text can pass it: the 85 bytes of the TooLong row
// exceed 64, while the longest complete head in the table takes 60.
RequestHead scan(const std::string& text, std::size_t longest = 64, std::size_t searchedTo = 0) {
    return scanRequestHead(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), longest,
                           searchedTo);
}

}  // namespace

TEST(RequestHead, TheHeadEndsAtTheFirstEmptyLineAndTellsTheBodysLength) {
    using State = RequestHead::State;
    // A length counts from the first byte through the empty line: 17 for the request line, 9 for
    // the Host field and 2 for the empty line make the 28 of the GET. The POST's text goes on to
    // 53 bytes, yet its head is 42.
    const struct {
        const char* what;
        std::string text;
        State state;
        std::size_t length;
        std::optional<std::uint64_t> contentLength;
        bool bodyUnknown;
    } cases[] = {
        {"a GET", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", State::Complete, 28, {}, false},
        {"the body after it", "POST /p HTTP/1.1\r\ncontent-LENGTH:  12 \r\n\r\n{\"a\":1}\r\n\r\n", State::Complete, 42,
         12, false},
        {"no empty line yet", "GET /a HTTP/1.1\r\nHost: x\r\n\r", State::Incomplete, 0, {}, false},
        {"bare line feeds end nothing", "GET /a HTTP/1.1\n\n", State::Incomplete, 0, {}, false},
        {"longer than the longest", "GET /" + std::string(80, 'a'), State::TooLong, 0, {}, false},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::Complete, 47, {}, true},
        {"an expectation", "POST / HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n", State::Complete, 60,
         5, true},
        {"two lengths",
         "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
         State::Complete,
         57,
         {},
         true},
        {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 0x5\r\n\r\n", State::Complete, 40, {}, true},
        {"a name only like the length's",
         "POST / HTTP/1.1\r\nX-Content-Length: 5\r\n\r\n",
         State::Complete,
         40,
         {},
         false},
    };
    for (const auto& c : cases) {
        const RequestHead head = scan(c.text);
        EXPECT_EQ(head.state, c.state) << c.what;
        EXPECT_EQ(head.length, c.length) << c.what;
        EXPECT_EQ(head.contentLength, c.contentLength) << c.what;
        EXPECT_EQ(head.bodyUnknown, c.bodyUnknown) << c.what;
    }
}

// A head that comes a byte at a time is searched on from where the last scan
// stopped, the empty line found even when it began before there.
TEST(RequestHead, AScanGoesOnFromWhereTheLastOneStopped) {
    const std::string text = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
    std::size_t searched = 0;
    for (std::size_t size = 1; size < text.size(); ++size) {
        EXPECT_EQ(scan(text.substr(0, size), 64, searched).state, RequestHead::State::Incomplete) << size;
        searched = size;
    }
    // By now 27 bytes were searched, so the scan resumes at 24, just where the closing CR LF CR LF
    // begins; resuming at 27 would miss it.
    const RequestHead head = scan(text, 64, searched);
    EXPECT_EQ(head.state, RequestHead::State::Complete);
    EXPECT_EQ(head.length, text.size());
}
