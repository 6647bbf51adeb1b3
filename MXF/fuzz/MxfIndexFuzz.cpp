// The index tables of whole MXF files: after the header pass, the edit units
// are asked for as a reader and the transcode planner ask for them, which
// reads the partitions lazily. Parse gives only result codes; the index
// queries may throw tnException (a parse failure of a lazily read partition,
// an edit unit beyond the frame table) and nothing else. No single
// allocation passes 512 MiB, whatever a count or duration in the file claims.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "MemoryEssence.h"
#include "TolvernLog.h"
#include "tnComposition.h"
#include "tnException.h"
#include "tnMxf.h"
#include "tnMxfParser.h"

namespace {

// Bounds the work of one input.
constexpr std::uint32_t kMaxEditUnits = 64;
constexpr std::size_t kAllocationLimit = std::size_t{512} << 20;

void walk(tnMxfParser& parser, std::uint32_t units) {
    for (std::uint32_t unit = 0; unit < units; ++unit) {
        try {
            std::uint64_t offset = 0;
            std::uint32_t size = 0;
            const tnResult result = parser.frameOffset(unit, offset, &size);
            FUZZ_CHECK(result == TN_S_OK || result == tnMxfParser::kNotIndexed);
            parser.keyFrameOffset(unit, false);
        } catch (const tnException&) {}
        try {
            parser.nextIntraFrame(unit);
            parser.previousIntraFrame(unit);
            parser.isOpenGopFrame(unit);
        } catch (const tnException&) {}
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(0);
    halvex::fuzz::AllocationWatch::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const halvex::fuzz::AllocationWatch watch(kAllocationLimit);
    auto essence = std::make_shared<MemoryEssence>(std::vector<std::uint8_t>(input.data, input.data + input.size));
    auto wrapper = tnMxf::create(essence);
    tnMxfParser& parser = *wrapper->parser();
    tnComposition composition(false);
    const tnResult parsed = parser.parseModel(composition);
    FUZZ_CHECK(parsed == TN_S_OK || tnFailed(parsed));
    if (parsed != TN_S_OK) return 0;
    try {
        parser.commonEditUnitByteCount();
        parser.index().isConstantSpacing();
        parser.computeDuration();
    } catch (const tnException&) {}
    walk(parser, kMaxEditUnits);
    return 0;
}
