// H.264 byte streams through every reader of the media core: frame sensing,
// first-frame classification and frame sizes, AVC-Intra frame preparation,
// the length-prefix conversions both ways and the sampling of a sequence set.
// Any bytes give a result, a tnException or a refusal, never a read or write
// outside the buffers given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "SPS_PPS_set.h"
#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnFrameProcessor.h"
#include "tnH264Attr.h"
#include "tnH264rbsp.h"
#include "tnVideoSampling2H264.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

// The access units of the input, split where delimiters begin.
void senseFrames(Bytes bytes) {
    tnH264Attr attr;
    tnH264rbsp::NalScanner units(bytes);
    std::size_t start = 0;
    auto senseUnit = [&](std::size_t end) {
        std::int32_t position = 0;
        const char letter = attr.parseNalUnits(bytes.subspan(start, end - start), position);
        FUZZ_CHECK(letter == 0 || std::strchr("IiPBX", letter) != nullptr);
        start = end;
    };
    for (auto* unit = &units.next(); unit->type != tnH264rbsp::kNalNone; unit = &units.next()) {
        if (unit->type == tnH264rbsp::kNalDelimiter && unit->start > start) senseUnit(unit->start);
    }
    senseUnit(bytes.size());
}

void senseFirstFrame(Bytes bytes) {
    tnH264Attr attr(tnVS(), TN_FR_25);
    std::uint32_t size = 0;
    const tnResult result = attr.frameBufferSize(bytes, size);
    FUZZ_CHECK(result == TN_S_OK || result == tnH264Attr::kNotRecognised);
    if (result == TN_S_OK) FUZZ_CHECK(attr.attributes().m_Valid);
}

// A frame prepared in a buffer of exactly the room the attributes ask for.
void prepare(tnH264Attr& attr, Bytes bytes, std::uint32_t capacity) {
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(capacity, bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    std::uint32_t length = 0;
    const auto dataLength = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), capacity));
    attr.prepareFrame(buffer.data(), dataLength, capacity, length);
    FUZZ_CHECK(length <= capacity);
}

void prepareAvcIntra(Bytes bytes, bool avc50) {
    const tnVS description = avc50 ? tnVideoSampling2::makeMPEG4_AVCIntra50(tnAttributeKeys::kScanProgressive, 720)
                                   : tnVideoSampling2::makeMPEG4_AVCIntra100(tnAttributeKeys::kScanInterlace, 1080);
    tnH264Attr attr(description, avc50 ? TN_FR_50 : TN_FR_25);
    std::uint32_t size = 0;
    attr.frameBufferSize(bytes, size);
    prepare(attr, bytes, attr.frameSize() != 0 ? attr.frameSize() : static_cast<std::uint32_t>(bytes.size()));
}

void insertParameterSets(Bytes bytes) {
    tnH264Attr attr;
    attr.senseFirstFrame(bytes.first(bytes.size() / 2), TN_FR_25);
    prepare(attr, bytes.subspan(bytes.size() / 2), static_cast<std::uint32_t>(bytes.size()));
}

void processFrame(Bytes bytes, std::int32_t mode) {
    tnAvcIntraFrameProcessor processor(tnVideoSampling2::makeMPEG4_AVCIntra100(tnAttributeKeys::kScanInterlace, 1080),
                                       TN_FR_25, std::make_shared<SPS_PPS_set>());
    processor.setMode(mode);
    std::vector<std::uint8_t> frame(bytes.begin(), bytes.end());
    std::uint32_t length = 0;
    const tnResult result = processor.process(0, frame.data(), static_cast<std::uint32_t>(frame.size()),
                                              static_cast<std::uint32_t>(frame.size()), length);
    // Sizing answers the frame size, which may exceed the bytes at hand;
    // passing and preparing keep within the buffer.
    if (result == TN_S_OK && mode != tnAvcIntraFrameProcessor::kFrameSize) FUZZ_CHECK(length <= frame.size());
}

void lengthPrefixed(Bytes bytes) {
    TransferBuffer buffer(static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer.data());
    std::shared_ptr<SPS_PPS_set> sets;
    toLengthPrefixedNalUnits(buffer, sets);
    FUZZ_CHECK(buffer.length() <= bytes.size());
    FUZZ_CHECK(sets != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(7);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const Bytes bytes(input.data, input.size);
    try {
        switch (input.selector % 8) {
            case 0:
                senseFrames(bytes);
                break;
            case 1:
                senseFirstFrame(bytes);
                break;
            case 2:
                prepareAvcIntra(bytes, false);
                break;
            case 3:
                prepareAvcIntra(bytes, true);
                break;
            case 4:
                insertParameterSets(bytes);
                break;
            case 5:
                processFrame(bytes, input.selector / 8 % 3);
                break;
            case 6:
                lengthPrefixed(bytes);
                break;
            default:
                tnH264Attr::samplingFromSps(halvex::fuzz::bytesOf(input.data, input.size));
                break;
        }
    } catch (const tnException&) {
        // Sets that run off their end and refused values are reported so.
    }
    return 0;
}
