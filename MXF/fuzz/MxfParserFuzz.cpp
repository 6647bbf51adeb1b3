// Whole MXF files as the parser reads them: the header pass (partitions,
// primer, header metadata, the footer through the random index pack), or a
// growing file read one KLV at a time. Only a result code may come out of
// parse; readRecordingKlv may throw tnParseException and nothing else. No
// single allocation passes 512 MiB, whatever a count or length in the file
// claims.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Delays.h"
#include "FuzzSupport.h"
#include "MemoryEssence.h"
#include "TolvernLog.h"
#include "tnComposition.h"
#include "tnException.h"
#include "tnMxf.h"
#include "tnMxfParser.h"
#include "tnSimpleSourceClip.h"

namespace {

// Bounds the work of one input.
constexpr int kMaxRecordingKlvs = 256;
constexpr std::uint32_t kMaxFrames = 8;
constexpr std::size_t kAllocationLimit = std::size_t{512} << 20;

void parse(const std::vector<std::uint8_t>& bytes) {
    auto essence = std::make_shared<MemoryEssence>(bytes);
    auto wrapper = tnMxf::create(essence);
    tnComposition composition(false);
    const tnResult result = wrapper->parser()->parse(composition, L"", 0);
    FUZZ_CHECK(result == TN_S_OK || tnFailed(result));
    if (result != TN_S_OK) return;
    // The frames of the composition's first few frames, through each track's
    // wrapper, into a buffer that must never be overrun.
    std::vector<std::uint8_t> buffer(4096);
    for (std::uint32_t type = 3; type <= 5; ++type) {
        const auto* tracks = composition.trackList(static_cast<int>(type - 3));
        if (!tracks) continue;
        for (const auto& track : *tracks) {
            auto clip = std::dynamic_pointer_cast<tnSimpleSourceClip<tnMxf>>(track->firstClip());
            if (!clip || !clip->getWrapper()) continue;
            for (std::uint32_t n = 0; n < std::min<std::uint32_t>(clip->getLength(), kMaxFrames); ++n) {
                std::uint32_t counter = 0;
                std::uint32_t got = 0;
                clip->getWrapper()->readFrame(type, n, n, 0, 4096, 4096, 0, buffer.data(), &counter, &got);
                FUZZ_CHECK(got <= 4096);
            }
        }
    }
}

void readRecording(const std::vector<std::uint8_t>& bytes) {
    auto essence = std::make_shared<MemoryEssence>(bytes);
    auto wrapper = tnMxf::create(essence);
    auto parser = wrapper->parser();
    try {
        for (int n = 0; n < kMaxRecordingKlvs; ++n) {
            const tnUL* key = nullptr;
            tnUL scratch;
            std::uint32_t length = 0;
            std::uint32_t lengthSize = 0;
            std::unique_ptr<std::uint8_t[]> value;
            const std::uint64_t start = essence->position();
            if (parser->readRecordingKlv(key, scratch, length, lengthSize, value) != TN_S_OK) return;
            FUZZ_CHECK(essence->position() == start + 16 + lengthSize + length);
        }
    } catch (const tnParseException&) {}
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(0);
    // A file that stops growing ends after its attempts without waiting.
    tnUtils::Delays::set(L"MxfParser.RecordPoll", std::chrono::milliseconds(0));
    halvex::fuzz::AllocationWatch::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const std::vector<std::uint8_t> bytes(input.data, input.data + input.size);
    const halvex::fuzz::AllocationWatch watch(kAllocationLimit);
    if (input.selector % 4 == 3)
        readRecording(bytes);
    else
        parse(bytes);
    return 0;
}
