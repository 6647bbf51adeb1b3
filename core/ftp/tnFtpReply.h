#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// What an FTP client reads from a server's bytes: replies on the control
// connection, the address of a PASV reply and the lines of a listing. The
// bytes come from outside, so every function here takes any text and answers
// within it.
namespace tn::ftp {

// A reply ends with its final line: the first line whose leading run of
// decimal digits is exactly three long and is not followed by "-" (lines
// before it, such as "211-" continuation lines, belong to the same reply).
// Lines end with LF, a CR before it dropped.
struct FinalLine {
    int code = 0;
    // Offset just past the final line's LF.
    std::size_t end = 0;
};

// The final line of the reply at the start of the text; nullopt while the text
// holds no complete final line yet.
std::optional<FinalLine> findFinalLine(std::string_view text);

// Whether one line, without its line end, closes a reply.
bool isFinalLine(std::string_view line);

// The value of the leading digits among the first three characters; 0 when
// the line does not start with a digit.
int lineCode(std::string_view line);

// The numbers of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" reply: the
// six numbers after the first "(", each the digits after one separator. Every
// number must fit a byte and the port must not be 0; nullopt otherwise.
struct PassiveReply {
    std::uint32_t address = 0;  // host byte order
    std::uint16_t port = 0;
};
std::optional<PassiveReply> parsePassiveReply(std::string_view reply);

// Whether a LIST answer names the file: a line that is the name itself (a
// name-only listing) or ends with a blank and the name (the long forms, where
// the name is the last field and may hold blanks).
bool listingNames(std::string_view listing, std::string_view name);

}  // namespace tn::ftp
