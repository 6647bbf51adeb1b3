/*
 * Turns raw server text into reply codes, PASV endpoints and listing matches, keeping no state
 * between calls. The parsers test the cursor for its end before they read, so malformed text ends
 * in nullopt, false or 0. Whole texts are walked line by line with nextLine; findFinalLine passes
 * complete lines to isFinalLine and takes the code from lineCode.
 */
#include "tnFtpReply.h"

#include "tnByteCursor.h"

namespace tn::ftp {

namespace {

// Cursors here never read past the end (each read is checked first), so their
// code is never thrown; it names the input should that ever change.
ByteCursor cursorOver(std::string_view text) { return ByteCursor(text.data(), text.size(), TN_E_FTP_COMMAND); }

bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// The next line (without its LF and a CR before it) and whether it was
// complete; the cursor moves past what it read.
struct Line {
    std::string_view text;
    bool complete = false;
};

// The cursor must have been built on whole itself, since its position serves as an index there.
Line nextLine(ByteCursor& cursor, std::string_view whole) {
    const std::size_t start = cursor.position();
    while (!cursor.atEnd()) {
        if (cursor.u8() == '\n') {
            std::size_t length = cursor.position() - 1 - start;
            // The length test keeps an empty line from looking at the byte before its own start.
            if (length > 0 && whole[start + length - 1] == '\r') --length;
            return {whole.substr(start, length), true};
        }
    }
    return {whole.substr(start), false};
}

// Reads up to three decimal digits of a number no greater than 255.
std::optional<std::uint8_t> byteNumber(ByteCursor& cursor) {
    unsigned value = 0;
    std::size_t digits = 0;
    while (!cursor.atEnd() && isDigit(cursor.byteAt(cursor.position()))) {
        value = value * 10 + (cursor.u8() - '0');
        // Checked per digit, so value never exceeds 2559 and cannot overflow; "256" and "0255" are
        // both refused.
        if (++digits > 3 || value > 255) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

int lineCode(std::string_view line) {
    // The cut to three characters bounds the code at 999; "22x" gives 22.
    ByteCursor cursor = cursorOver(line.substr(0, 3));
    int code = 0;
    while (!cursor.atEnd()) {
        const std::uint8_t byte = cursor.u8();
        if (!isDigit(byte)) break;
        code = code * 10 + (byte - '0');
    }
    return code;
}

bool isFinalLine(std::string_view line) {
    ByteCursor cursor = cursorOver(line);
    std::size_t digits = 0;
    while (!cursor.atEnd() && isDigit(cursor.byteAt(cursor.position()))) {
        cursor.skip(1);
        ++digits;
    }
    if (digits != 3) return false;
    return cursor.atEnd() || cursor.u8() != '-';
}

std::optional<FinalLine> findFinalLine(std::string_view text) {
    ByteCursor cursor = cursorOver(text);
    while (!cursor.atEnd()) {
        const Line line = nextLine(cursor, text);
        // An unfinished "226" may still grow into "226-", so it is not judged until its LF is
        // there.
        if (!line.complete) break;
        if (isFinalLine(line.text)) return FinalLine{lineCode(line.text), cursor.position()};
    }
    return std::nullopt;
}

std::optional<PassiveReply> parsePassiveReply(std::string_view reply) {
    const std::size_t open = reply.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    ByteCursor cursor = cursorOver(reply.substr(open + 1));
    std::uint8_t numbers[6];
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (cursor.atEnd()) return std::nullopt;
            cursor.skip(1);  // the separator
        }
        const auto number = byteNumber(cursor);
        if (!number) return std::nullopt;
        numbers[i] = *number;
    }
    PassiveReply out;
    for (int i = 0; i < 4; ++i) out.address = out.address << 8 | numbers[i];
    // For "(10,0,0,5,19,137)" the address is 0x0A000005 and the port 19 * 256 + 137 = 5001.
    out.port = static_cast<std::uint16_t>(numbers[4] << 8 | numbers[5]);
    if (out.port == 0) return std::nullopt;
    return out;
}

bool listingNames(std::string_view listing, std::string_view name) {
    // An empty name would otherwise match a blank line.
    if (name.empty()) return false;
    ByteCursor cursor = cursorOver(listing);
    while (!cursor.atEnd()) {
        const std::string_view line = nextLine(cursor, listing).text;
        if (line == name) return true;
        // The size test keeps the index from wrapping; the blank test stops "xa.txt" from counting
        // as "a.txt".
        if (line.size() > name.size() && line.ends_with(name) && line[line.size() - name.size() - 1] == ' ') {
            return true;
        }
    }
    return false;
}

}  // namespace tn::ftp
