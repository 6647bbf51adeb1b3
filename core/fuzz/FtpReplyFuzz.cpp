// What an FTP server sends, as the client reads it: replies on the control
// connection (consumed one after another, as the client reads them), PASV
// replies and LIST answers. Every answer stays inside the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnFtpReply.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(7);
    return 0;
}

namespace {

void replies(std::string_view text) {
    // Each reply is taken off the front, as the client keeps what follows a
    // final line for the next read.
    while (const auto final = tn::ftp::findFinalLine(text)) {
        FUZZ_CHECK(final->end > 0 && final->end <= text.size());
        FUZZ_CHECK(text[final->end - 1] == '\n');
        FUZZ_CHECK(final->code >= 0 && final->code <= 999);
        text.remove_prefix(final->end);
    }
}

void passive(std::string_view text) {
    const auto reply = tn::ftp::parsePassiveReply(text);
    if (!reply) return;
    FUZZ_CHECK(reply->port != 0);
    // The numbers read are the numbers written.
    char again[64];
    std::snprintf(again, sizeof again, "227 (%u,%u,%u,%u,%u,%u)", reply->address >> 24, reply->address >> 16 & 0xFF,
                  reply->address >> 8 & 0xFF, reply->address & 0xFF, reply->port >> 8, reply->port & 0xFF);
    const auto reread = tn::ftp::parsePassiveReply(again);
    FUZZ_CHECK(reread && reread->address == reply->address && reread->port == reply->port);
}

void listing(std::string_view text) {
    // The name is the input up to its first NUL, the listing what follows.
    const auto nul = text.find('\0');
    if (nul == std::string_view::npos) return;
    const std::string_view name = text.substr(0, nul);
    const std::string_view lines = text.substr(nul + 1);
    if (tn::ftp::listingNames(lines, name)) FUZZ_CHECK(!name.empty() && lines.find(name) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const std::string_view text = halvex::fuzz::bytesOf(input.data, input.size);
    switch (input.selector % 3) {
        case 0:
            replies(text);
            break;
        case 1:
            passive(text);
            break;
        default:
            listing(text);
            break;
    }
    // Every line alone, as the keep-alive reads it.
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        const int code = tn::ftp::lineCode(line);
        FUZZ_CHECK(code >= 0 && code <= 999);
        if (tn::ftp::isFinalLine(line)) FUZZ_CHECK(line.size() >= 3);
        start = end + 1;
    }
    return 0;
}
