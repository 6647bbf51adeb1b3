#include "RequestHead.h"

#include <algorithm>
#include <string_view>

#include "tnByteCursor.h"

namespace halvex::platform::http {

namespace {

constexpr std::uint8_t kCR = '\r';
constexpr std::uint8_t kLF = '\n';
// More digits than this could not be a length this server takes anyway.
constexpr std::size_t kMostLengthDigits = 18;

std::uint8_t lower(std::uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c - 'A' + 'a') : c; }

// Whether the bytes [from, to) are the name, whatever the letter case.
bool isName(const tn::ByteCursor& head, std::size_t from, std::size_t to, std::string_view name) {
    if (to - from != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lower(head.byteAt(from + i)) != static_cast<std::uint8_t>(name[i])) return false;
    }
    return true;
}

bool isBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }

// A value of only decimal digits between optional blanks.
std::optional<std::uint64_t> decimal(const tn::ByteCursor& head, std::size_t from, std::size_t to) {
    while (from < to && isBlank(head.byteAt(from))) ++from;
    while (to > from && isBlank(head.byteAt(to - 1))) --to;
    if (from == to || to - from > kMostLengthDigits) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = from; i < to; ++i) {
        const std::uint8_t c = head.byteAt(i);
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Where the first CR LF at or after the position begins, before the end.
std::size_t lineEnd(const tn::ByteCursor& head, std::size_t from, std::size_t end) {
    for (std::size_t at = from; at + 1 < end; ++at) {
        if (head.byteAt(at) == kCR && head.byteAt(at + 1) == kLF) return at;
    }
    return end;
}

void readFields(const tn::ByteCursor& head, std::size_t end, RequestHead& out) {
    int lengths = 0;
    // The request line first, then one field a line up to the empty one.
    std::size_t at = lineEnd(head, 0, end) + 2;
    while (at < end) {
        const std::size_t stop = lineEnd(head, at, end);
        if (stop == at) break;
        std::size_t colon = at;
        while (colon < stop && head.byteAt(colon) != ':') ++colon;
        if (colon < stop) {
            if (isName(head, at, colon, "content-length")) {
                ++lengths;
                out.contentLength = decimal(head, colon + 1, stop);
                if (!out.contentLength) out.bodyUnknown = true;
            } else if (isName(head, at, colon, "transfer-encoding") || isName(head, at, colon, "expect")) {
                out.bodyUnknown = true;
            }
        }
        at = stop + 2;
    }
    if (lengths > 1) {
        out.contentLength.reset();
        out.bodyUnknown = true;
    }
}

}  // namespace

RequestHead scanRequestHead(std::span<const std::uint8_t> bytes, std::size_t longestHead, std::size_t searchedTo) {
    RequestHead out;
    const tn::ByteCursor head(bytes.first(std::min(bytes.size(), longestHead)), TN_E_FAIL, L"An HTTP request head");
    // The blank line may have begun up to three bytes before the last search ended.
    std::size_t at = searchedTo > 3 ? searchedTo - 3 : 0;
    for (; at + 4 <= head.size(); ++at) {
        if (head.byteAt(at) == kCR && head.byteAt(at + 1) == kLF && head.byteAt(at + 2) == kCR &&
            head.byteAt(at + 3) == kLF)
            break;
    }
    if (at + 4 > head.size()) {
        out.state = bytes.size() >= longestHead ? RequestHead::State::TooLong : RequestHead::State::Incomplete;
        return out;
    }
    out.state = RequestHead::State::Complete;
    out.length = at + 4;
    readFields(head, out.length, out);
    return out;
}

}  // namespace halvex::platform::http
