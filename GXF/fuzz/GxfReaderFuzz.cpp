// A GXF file as the reader takes it: parsed into a composition (from the start
// or from an in-point), then read frame by frame, video and every audio track,
// until the reads fail. Failures are result codes or tnException; nothing is
// read outside the file. Selector bits 0-5: the in-point (0: from the start);
// bit 6: read from a file through the essence file and its read block, which
// the reader shrinks while it passes frames to find audio lying behind them,
// instead of from memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "MemoryEssence.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAudioTimeline.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnFrameInfo.h"
#include "tnGXF.h"

namespace {

// Bounds the work of one input.
constexpr std::uint32_t kMaxFrames = 64;
constexpr std::uint32_t kMaxBuffer = 4 << 20;
constexpr std::uint8_t kFromFile = 0x40;

std::shared_ptr<tnEssence> essenceOf(const halvex::fuzz::Selected& input) {
    if ((input.selector & kFromFile) == 0)
        return std::make_shared<MemoryEssence>(std::vector<std::uint8_t>(input.data, input.data + input.size));
    const std::filesystem::path file = halvex::fuzz::scratchFolder() / "input.gxf";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(input.data), static_cast<std::streamsize>(input.size));
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    return essence;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(7);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    auto gxf = tnGxf::create(essenceOf(input));
    tnComposition composition(false);
    try {
        const std::int64_t inPoint = input.selector & 0x3F;
        if (tnFailed(gxf->parse(inPoint == 0 ? -1 : inPoint, composition))) return 0;
        const std::uint32_t frames = std::min(composition.getDuration(), kMaxFrames);
        const std::uint32_t group = std::max<std::uint32_t>(composition.getAudioFrameGroup(), 1);
        const std::uint32_t videoBytes = composition.getVideoFrameBytes();
        const std::uint32_t audioBytes = composition.getAudioBytes(group);
        if (videoBytes > kMaxBuffer || audioBytes > kMaxBuffer) return 0;
        std::vector<std::uint8_t> video(videoBytes);
        std::vector<std::uint8_t> audio(audioBytes);
        for (std::uint32_t n = 0; n < frames; ++n) {
            std::uint32_t length = 0;
            std::uint32_t clipLength = 0;
            tnFrameInfo info;
            if (composition.getVideoTrackCount() != 0) {
                if (tnFailed(composition.readVideoFrame(n, video.data(), &length, &clipLength, &info))) break;
                FUZZ_CHECK(length <= video.size());
            }
            if (n % group != 0 || composition.getAudioTrackCount() == 0) continue;
            std::uint32_t bytes = 0;
            std::vector<tnAudioTimeline> timelines;
            if (tnFailed(composition.readAudio(n, group, audio.data(), &bytes, timelines))) break;
            FUZZ_CHECK(bytes <= audio.size());
        }
    } catch (const tnException&) {
        // Malformed maps and auxiliary texts are thrown, as the reader's callers expect.
    }
    return 0;
}
