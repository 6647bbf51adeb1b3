// Program and transport streams as the wrapper demultiplexes them: sensed
// from their own bytes, then read frame by frame from the start or from a
// seek, positioned for a Long-GOP clip and measured. Every read answers a
// result, never touches memory outside the file's bytes and the caller's
// buffer, and never gives more bytes than the buffer holds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzSupport.h"
#include "ScriptedEssence.h"
#include "TolvernLog.h"
#include "tnClip.h"
#include "tnMpeg.h"
#include "tnMpegWrapper.h"

namespace {

// The input as a file whose size is known, as a file's is.
class MemoryEssence : public ScriptedEssence {
public:
    explicit MemoryEssence(std::vector<std::uint8_t> content) : ScriptedEssence(std::move(content)) {
        m_lastKnownSize = bytes.size();
    }
};

constexpr std::uint32_t kFirstFrames[] = {0, 3, 60, 400};
constexpr std::uint32_t kReads = 24;
constexpr std::uint32_t kCapacity = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(7);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    if (input.size == 0) return 0;
    auto essence = std::make_shared<MemoryEssence>(std::vector<std::uint8_t>(input.data, input.data + input.size));
    auto codec = std::make_unique<tnMpeg>();
    // Also streams the sensing refused: the reading must hold up whatever the
    // codec found.
    codec->sense(TN_FR_UNDEF, std::span(input.data, input.size));
    auto wrapper = tnMpegWrapper::create(essence, std::move(codec));
    wrapper->setupStreams();
    wrapper->open();

    if ((input.selector & 0x04) != 0) {
        tnDumbClip clip;
        clip.setInPoint(input.selector >> 3);
        clip.setLength(10);
        wrapper->prepareLongGopClip(&clip);
    }
    std::vector<std::uint8_t> buffer(kCapacity);
    const std::uint32_t first = kFirstFrames[input.selector & 0x03];
    for (std::uint32_t frame = first; frame < first + kReads; ++frame) {
        for (std::size_t stream = 0; stream < wrapper->streamList().size(); ++stream) {
            std::uint32_t units = 0;
            std::uint32_t length = 0;
            wrapper->readFrame(stream == 0 ? 3 : 4, frame, 0, 0, kCapacity, 0, 1, buffer.data(), &units, &length);
            FUZZ_CHECK(length <= kCapacity);
        }
    }
    std::uint32_t frames = 0;
    wrapper->durationFrames(TN_FR_25, frames);
    return 0;
}
