// Frame sizes, preset matching and output selection of samplings whose
// numbers came from containers and messages: every answer is a value or a
// refusal with the system's exception, never a wrapped number, a division by
// zero or another fault.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnByteCursor.h"
#include "tnException.h"
#include "tnVideoSampling2Configs.h"
#include "tnVideoSampling2Match.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// Indexed by the input's first byte modulo the size, so adding or reordering entries changes what
// existing inputs mean.
constexpr std::array<const wchar_t*, 10> kFamilies{L"dv",     L"mpeg2", L"dnxhd", L"uncompressed", L"mpeg4",
                                                   L"prores", L"jfif",  L"j2k",   L"ffmpeg",       L"vp9"};

// Keys that take the setting's value as a signed number, unchecked, so zero, negative and huge
// values reach the calculations.
const std::array<const std::wstring*, 13> kNumbers{
    &keys::kBitRate,
    &keys::kDisplayWidth,
    &keys::kDisplayHeight,
    &keys::kStoredWidth,
    &keys::kStoredHeight,
    &keys::kBitDepth,
    &keys::kMpegMaxGopLength,
    &keys::kFirstFrameSize,
    &keys::kUncompressedBytesPerRow,
    &keys::kH264Preset,
    &keys::kJ2kProfile,
    &keys::kDnxhdResolutionId,
    &keys::kJfifCompressionRatio,
};

// A text key with the four values an input can choose from; it points at the shared key string
// rather than copying it.
struct Texts {
    const std::wstring* key;
    std::array<const wchar_t*, 4> values;
};

const std::array<Texts, 8> kTexts{{
    {&keys::kCodec, {L"dv25", L"dvcpro50", L"dvcprohd", L"h264"}},
    {&keys::kBrand, {L"imx", L"MPEG4", L"avc", L"XAVC"}},
    {&keys::kYuvType, {L"v210", L"10_2_8", L"2vuy", L""}},
    {&keys::kScan, {L"interlace", L"progressive", L"*", L""}},
    {&keys::kProResQuality, {L"proxy", L"lt", L"hq", L"4444"}},
    {&keys::kChromaSampling, {L"422", L"420", L"411", L"*"}},
    {&keys::kJfifType, {L"normal", L"s", L"m", L"S"}},
    {&keys::kMpeg2Level, {L"high1440", L"high", L"main", L"resolutiondefault"}},
}};

// A destination's output configurations: defaults of every raster class, the
// scaling ones among them.
tnVSList outputConfigurations() {
    namespace vs2 = tnVideoSampling2;
    tnVSList list;
    // The loop variable is a copy, because the elements of a braced list are const and the default
    // mark below has to be set on each.
    for (tnVS config :
         {vs2::configUncompressedScale(L"interlace", 1080), vs2::configUncompressedScale(L"interlace", 576),
          vs2::configUncompressedScale(L"progressive", 2160), vs2::configDV25(), vs2::configMPEG2(L"progressive", 720),
          vs2::configYUV(10, L"interlace", 1080), vs2::configDNxHR4K(1271)}) {
        config.set(keys::kConfigDefault, 1);
        list.add(config);
    }
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(7);
    return 0;
}

// Builds one sampling from the input, then puts it through the size, preset and output calls. Only
// tnException is caught, so another exception escapes and ends the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tn::ByteCursor input(data, size, TN_E_FAIL);
    if (input.atEnd()) return 0;
    const std::uint8_t selector = input.u8();
    tnVS sampling(kFamilies[selector % kFamilies.size()], L"");
    // The quotient picks the rate independently of the family: selector 137 gives family 7, "j2k",
    // and rate 13 % 10 = 3.
    const auto rate = static_cast<EFrameRate>(selector / kFamilies.size() % 10);
    // Each setting: a byte choosing the key, four bytes of value.
    while (input.has(5)) {
        // Five bytes are known to be there, enough for this read and the next; a tail of one to
        // four bytes is ignored.
        const std::uint8_t choice = input.u8();
        const auto value = static_cast<std::int32_t>(input.be32());
        // The lowest bit chooses the table and the remaining bits the entry, so choice 7 is a text
        // setting with index 3, kScan.
        if (choice % 2 == 0) {
            sampling.set(*kNumbers[choice / 2 % kNumbers.size()], value);
        } else {
            const Texts& texts = kTexts[choice / 2 % kTexts.size()];
            sampling.set(*texts.key, texts.values[static_cast<std::uint32_t>(value) % texts.values.size()]);
        }
    }
    // Each call has a try of its own, so a refusal by one size function does not keep the other,
    // or the steps after it, from running.
    for (const auto size : {tnVideoSamplingHelper::maxFrameBytes, tnVideoSamplingHelper::frameBytes}) {
        try {
            (void)size(sampling, rate);
        } catch (const tnException&) {}
    }
    try {
        (void)sampling.matchPreset(rate);
    } catch (const tnException&) {}
    // Built on the first input that gets here and reused by later ones, which is sound only while
    // the list stays unchanged; hence const.
    static const tnVSList outputs = outputConfigurations();
    try {
        (void)tnVideoSamplingHelper::selectOutputSampling(sampling, rate, outputs);
    } catch (const tnException&) {}
    return 0;
}
