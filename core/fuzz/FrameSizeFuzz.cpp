// Frame sizes of samplings whose numbers came from containers and messages:
// every family's size is a 32-bit size or a refusal with the system's
// exception, never a wrapped number, a division by zero or another fault.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnByteCursor.h"
#include "tnException.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

constexpr std::array<const wchar_t*, 10> kFamilies{L"dv",   L"mpeg2",  L"dnxhd", L"uncompressed", L"mpeg4",
                                                   L"prores", L"jfif", L"j2k",   L"ffmpeg",       L"vp9"};

const std::array<const std::wstring*, 13> kNumbers{
    &keys::kBitRate,          &keys::kDisplayWidth, &keys::kDisplayHeight,        &keys::kStoredWidth,
    &keys::kStoredHeight,     &keys::kBitDepth,     &keys::kMpegMaxGopLength,     &keys::kFirstFrameSize,
    &keys::kUncompressedBytesPerRow, &keys::kH264Preset, &keys::kJ2kProfile, &keys::kDnxhdResolutionId,
    &keys::kJfifCompressionRatio,
};

struct Texts {
    const std::wstring* key;
    std::array<const wchar_t*, 4> values;
};

const std::array<Texts, 5> kTexts{{
    {&keys::kCodec, {L"dv25", L"dvcpro50", L"dvcprohd", L"h264"}},
    {&keys::kBrand, {L"imx", L"MPEG4", L"avc", L"XAVC"}},
    {&keys::kYuvType, {L"v210", L"10_2_8", L"2vuy", L""}},
    {&keys::kScan, {L"interlace", L"progressive", L"*", L""}},
    {&keys::kProResQuality, {L"proxy", L"lt", L"hq", L"4444"}},
}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(7);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tn::ByteCursor input(data, size, TN_E_FAIL);
    if (input.atEnd()) return 0;
    const std::uint8_t selector = input.u8();
    tnVS sampling(kFamilies[selector % kFamilies.size()], L"");
    const auto rate = static_cast<EFrameRate>(selector / kFamilies.size() % 10);
    // Each setting: a byte choosing the key, four bytes of value.
    while (input.has(5)) {
        const std::uint8_t choice = input.u8();
        const auto value = static_cast<std::int32_t>(input.be32());
        if (choice % 2 == 0) {
            sampling.set(*kNumbers[choice / 2 % kNumbers.size()], value);
        } else {
            const Texts& texts = kTexts[choice / 2 % kTexts.size()];
            sampling.set(*texts.key, texts.values[static_cast<std::uint32_t>(value) % texts.values.size()]);
        }
    }
    for (const auto size : {tnVideoSamplingHelper::maxFrameBytes, tnVideoSamplingHelper::frameBytes}) {
        try {
            (void)size(sampling, rate);
        } catch (const tnException&) {
        }
    }
    return 0;
}
