// Graphic images as a graphic clip reads them from outside: the format told by
// the leading bytes (a known raster format or nothing, and only when its
// signature is there), then the picture rendered into a small raster whatever
// size it claims, without writing past the frame.
#include <Magick++.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnGraphicClip.h"

namespace {

constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kHeight = 36;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(7);
    Magick::InitializeMagick(nullptr);
    // Pictures that claim a huge size are refused in memory, never paged to disk.
    Magick::ResourceLimits::area(16 << 20);
    Magick::ResourceLimits::memory(64 << 20);
    Magick::ResourceLimits::map(64 << 20);
    Magick::ResourceLimits::disk(0);
    Magick::ResourceLimits::width(8192);
    Magick::ResourceLimits::height(8192);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const std::vector<std::uint8_t> bytes(input.data, input.data + input.size);
    const std::string format = tnGraphicClip::rasterFormat(bytes.data(), bytes.size());
    FUZZ_CHECK(format.empty() || format == "PNG" || format == "JPEG" || format == "GIF" || format == "TIFF" ||
               format == "WEBP" || format == "BMP");
    FUZZ_CHECK(format != "PNG" || (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0));
    // Odd selectors add text, so that drawing is fuzzed too.
    tnGraphicText text;
    if (input.selector & 1) text = {{L"Line one", L"Line \u00e9"}, L"", L"BottomCenter", input.selector >> 4};
    // A frame with a guard after it: the render may fill the frame, no more.
    constexpr std::uint32_t kFrame = kWidth * kHeight * 2;
    std::vector<std::uint8_t> buffer(kFrame + 64, 0xA5);
    std::uint32_t length = 7;
    const tnResult result =
        tnGraphicClip::renderBytes(bytes, "fuzz", kWidth, kHeight, text, buffer.data(), kFrame, &length);
    FUZZ_CHECK(result != TN_S_OK || length == kFrame);
    FUZZ_CHECK(result == TN_S_OK || length == 0);
    FUZZ_CHECK(!format.empty() || result == tnGraphicClip::kReadFailed);
    for (std::uint32_t i = kFrame; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == 0xA5);
    return 0;
}
