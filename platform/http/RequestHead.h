#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// What the HTTP servers read of a request's head before a worker takes it:
// where the head ends and how long a body it announces, so that a request is
// whole before a worker thread ever waits on its peer.
namespace halvex::platform::http {

struct RequestHead {
    enum class State {
        Incomplete,  // no blank line yet
        Complete,
        TooLong,  // no blank line within the longest head
    };
    State state = State::Incomplete;
    // The head's bytes, its blank line included (Complete only).
    std::size_t length = 0;
    // The one Content-Length, when it is a plain decimal number.
    std::optional<std::uint64_t> contentLength;
    // The body cannot be told from the head alone (Transfer-Encoding, an
    // Expect, several or malformed lengths): the library reads it, or refuses.
    bool bodyUnknown = false;
};

// Reads the bytes received so far of one request (lines end with CR LF; the
// head ends with an empty line). searchedTo: how many of the bytes an earlier
// scan found no end in (the end is looked for from a little before there, so
// a head that comes a byte at a time is not searched again from its start).
// Never reads outside the bytes.
RequestHead scanRequestHead(std::span<const std::uint8_t> bytes, std::size_t longestHead, std::size_t searchedTo = 0);

}  // namespace halvex::platform::http
