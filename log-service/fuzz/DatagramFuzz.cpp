// Datagrams of the log port: whatever bytes one holds, it becomes exactly one
// line of the log file without control characters, and plain text stays as
// it came.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DatagramLine.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view datagram = halvex::fuzz::bytesOf(data, size);
    const std::string line = lineOfDatagram(datagram);
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK((byte >= 0x20 && byte != 0x7F) || c == '\t');
    }
    const std::string_view text = datagram.substr(0, datagram.find('\0'));
    bool plain = true;
    for (const char c : text) plain = plain && ((static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) || c == '\t');
    if (plain) FUZZ_CHECK(line == text);
    FUZZ_CHECK(line.size() <= 4 * datagram.size());
    return 0;
}
