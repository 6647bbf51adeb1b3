// The first bytes of MPEG files as the codec senses them, at any rate a
// request may carry, and the frame routines on the same bytes: every input
// gives one of the codec's result codes, and nothing is read or written
// outside the bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnMpeg.h"
#include "tnMpegStream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(7);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const std::span<const std::uint8_t> bytes(input.data, input.size);
    tnMpeg codec;
    codec.setKeepBitRate((input.selector & 0x10) != 0);
    const tnResult result = codec.sense(static_cast<EFrameRate>(input.selector % 12), bytes);
    FUZZ_CHECK(result == TN_S_OK || result == tnCodec::kNotSensed || result == tnMpeg::kBadProgramStream ||
               result == TN_E_FAIL);
    FUZZ_CHECK(codec.validated() == (result == TN_S_OK));
    if (result == TN_S_OK && codec.streamKind() == tnMpeg::kProgramStream) FUZZ_CHECK(codec.audioFrameBytes() != 0);
    tnEssenceAttr attr;
    codec.getEssenceAttr(attr);

    std::vector<std::uint8_t> frame(bytes.begin(), bytes.end());
    tnMpegStream::pictureType(bytes);
    tnMpegStream::temporalReference(bytes);
    const tnMpegStream::PictureHeaders headers = tnMpegStream::pictureHeaders(bytes);
    FUZZ_CHECK(headers.temporalReference < 1024);
    tnMpegStream::setGopTimecode(frame.data(), static_cast<std::uint32_t>(frame.size()),
                                 tnTimecode(1, 2, 3, 4, TN_FR_29_97));
    std::uint32_t length = static_cast<std::uint32_t>(frame.size());
    codec.patchBitRate(frame.data(), length, 30000000);
    const std::uint8_t pattern[] = {0x00, 0x00, 0x01, 0xC0};
    const std::uint8_t mask[] = {0xFF, 0xFF, 0xFF, 0xE0};
    const std::uint32_t found = tnMpegStream::findPattern(frame.data(), static_cast<std::uint32_t>(frame.size()),
                                                          pattern, mask, 4, input.selector);
    FUZZ_CHECK(found == 0 || found + 4 <= frame.size());
    return 0;
}
