// An AVI file as the AVI plug-in takes it: browsed, parsed into a composition
// and read frame by frame, then parsed again and read from a frame ahead (a
// jump through the indexes, or a crawl). Failures are result codes or
// tnException; nothing is read outside the file and no allocation asks for
// more than the file's bytes or one audio cadence justify.
// Selector bits 0-1: how the frames are read (0 video then audio through the
// wrapper, 1 audio first, 2 and 3 through the composition's tracks); bits
// 2-5: the frame a second parse is read from (2, 7, 12 ... 77); bit 6:
// from a file on disk through the essence file and its read block, instead
// of from memory.
#include <algorithm>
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
#include "tnAvi.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnFrameInfo.h"

namespace {

// Bounds the work of one input.
constexpr std::uint32_t kMaxFrames = 48;
constexpr std::uint32_t kVideoBuffer = 4 << 20;
constexpr std::size_t kMostAllocation = 64 << 20;
constexpr std::uint8_t kFromFile = 0x40;

std::shared_ptr<tnEssence> essenceOf(const halvex::fuzz::Selected& input) {
    if ((input.selector & kFromFile) == 0) {
        auto essence = std::make_shared<MemoryEssence>(std::vector<std::uint8_t>(input.data, input.data + input.size));
        // No WAV files beside it.
        essence->setPath(tn::Path::file(L"\\no-such-folder\\input.avi"));
        return essence;
    }
    const std::filesystem::path file = halvex::fuzz::scratchFolder() / "input.avi";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(input.data), static_cast<std::streamsize>(input.size));
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    return essence;
}

struct Reader {
    std::shared_ptr<tnAvi> avi;
    tnComposition composition{false};
    std::vector<std::uint8_t> video = std::vector<std::uint8_t>(kVideoBuffer);
    std::vector<std::uint8_t> audio;

    explicit Reader(std::shared_ptr<tnEssence> essence) : avi(tnAvi::createInstance(std::move(essence))) {}

    bool parse() {
        if (tnFailed(avi->parse(composition, nullptr))) return false;
        audio.resize(std::max<std::uint32_t>(avi->audioCadenceBytes(), 16));
        return true;
    }
    tnResult readVideo(std::uint32_t frame) {
        std::uint32_t length = 0;
        const tnResult result =
            avi->readFrame(tnEssence::kTrackVideo, frame, 0, 0, kVideoBuffer, 0, 1, video.data(), nullptr, &length);
        FUZZ_CHECK(length <= kVideoBuffer);
        return result;
    }
    tnResult readAudio(std::uint32_t frame) {
        const auto unit = static_cast<std::uint32_t>(audio.size());
        const std::uint32_t group = std::max<std::uint32_t>(composition.getAudioFrameGroup(), 1);
        std::uint32_t length = 0;
        const tnResult result = avi->readFrame(tnEssence::kTrackAudio, frame - frame % group, 0, 0, unit, 0, group,
                                               audio.data(), nullptr, &length);
        FUZZ_CHECK(length <= unit);
        return result;
    }
    // Through the tracks, as the engine reads.
    void readTracks(std::uint32_t frames) {
        const std::uint32_t group = std::max<std::uint32_t>(composition.getAudioFrameGroup(), 1);
        const std::uint32_t videoBytes = composition.getVideoFrameBytes();
        const std::uint32_t audioBytes = composition.getAudioBytes(group);
        if (videoBytes > kVideoBuffer || audioBytes > kMostAllocation / 4) return;
        std::vector<std::uint8_t> unit(audioBytes);
        for (std::uint32_t n = 0; n < frames; ++n) {
            if (composition.getVideoTrackCount() != 0) {
                std::uint32_t length = 0;
                std::uint32_t clipLength = 0;
                tnFrameInfo info;
                if (tnFailed(composition.readVideoFrame(n, video.data(), &length, &clipLength, &info))) break;
                FUZZ_CHECK(length <= video.size());
            }
            if (n % group != 0 || composition.getAudioTrackCount() == 0) continue;
            std::uint32_t bytes = 0;
            std::vector<tnAudioTimeline> timelines;
            if (tnFailed(composition.readAudio(n, group, unit.data(), &bytes, timelines))) break;
            FUZZ_CHECK(bytes <= unit.size());
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(7);
    halvex::fuzz::AllocationWatch::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const halvex::fuzz::AllocationWatch watch(kMostAllocation);
    try {
        const auto browsed = tnAvi::createInstance(essenceOf(input));
        AviBrowseInfo info;
        browsed->browse(info);
        browsed->browseClose();
    } catch (const tnException&) {
        // A malformed super index is thrown, as the reader's callers expect.
    }
    const std::uint32_t order = input.selector & 3;
    try {
        Reader reader(essenceOf(input));
        if (!reader.parse()) return 0;
        const std::uint32_t frames = std::min(reader.composition.getDuration(), kMaxFrames);
        if (order >= 2) {
            reader.readTracks(frames);
        } else {
            for (std::uint32_t n = 0; n < frames; ++n) {
                if (order == 1 && tnFailed(reader.readAudio(n))) break;
                if (tnFailed(reader.readVideo(n))) break;
                if (order == 0 && tnFailed(reader.readAudio(n))) break;
            }
        }
    } catch (const tnException&) {}
    try {
        Reader reader(essenceOf(input));
        if (!reader.parse()) return 0;
        const std::uint32_t ahead = (input.selector >> 2 & 0xF) * 5 + 2;
        if (order == 1) {
            reader.readAudio(ahead);
            reader.readVideo(ahead);
        } else {
            reader.readVideo(ahead);
            reader.readAudio(ahead);
        }
        reader.readVideo(ahead + 1);
    } catch (const tnException&) {}
    return 0;
}
