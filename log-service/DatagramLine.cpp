/*
 * Makes one datagram a single log line by trimming its end and escaping control bytes.
 */
#include "DatagramLine.h"

std::string lineOfDatagram(std::string_view datagram) {
    std::string_view text = datagram.substr(0, datagram.find('\0'));
    if (text.ends_with('\n')) text.remove_suffix(text.ends_with("\r\n") ? 2 : 1);
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays intact.
        if ((byte >= 0x20 && byte != 0x7F) || c == '\t') {
            line.push_back(c);
            continue;
        }
        line.push_back('#');
        // Three octal digits, highest first: byte 0x1B becomes #033.
        line.push_back(static_cast<char>('0' + (byte >> 6)));
        line.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
        line.push_back(static_cast<char>('0' + (byte & 7)));
    }
    return line;
}
