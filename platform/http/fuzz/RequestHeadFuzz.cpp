// Bytes of a request as they come: the scan never reads outside them, a head
// it finds ends at the first empty line, and scanning the bytes in two pieces
// (the first byte says where they split) finds what one scan finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "RequestHead.h"

using halvex::platform::http::RequestHead;
using halvex::platform::http::scanRequestHead;

namespace {

constexpr std::size_t kLongest = 4096;

bool same(const RequestHead& a, const RequestHead& b) {
    return a.state == b.state && a.length == b.length && a.contentLength == b.contentLength &&
           a.bodyUnknown == b.bodyUnknown;
}

bool endsHeadAt(std::span<const std::uint8_t> bytes, std::size_t end) {
    if (end < 4 || end > bytes.size()) return false;
    const std::uint8_t* p = bytes.data() + end - 4;
    return p[0] == '\r' && p[1] == '\n' && p[2] == '\r' && p[3] == '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const RequestHead whole = scanRequestHead(bytes, kLongest);
    if (whole.state == RequestHead::State::Complete) {
        if (!endsHeadAt(bytes, whole.length)) std::abort();
        for (std::size_t end = 4; end < whole.length; ++end) {
            if (endsHeadAt(bytes, end)) std::abort();
        }
    } else if (whole.length != 0 || whole.contentLength || whole.bodyUnknown) {
        std::abort();
    }
    const std::size_t split = std::min<std::size_t>(data[0], bytes.size());
    const RequestHead first = scanRequestHead(bytes.first(split), kLongest);
    const RequestHead second = first.state == RequestHead::State::Incomplete ? scanRequestHead(bytes, kLongest, split)
                                                                             : scanRequestHead(bytes, kLongest);
    if (!same(second, whole)) std::abort();
    return 0;
}
