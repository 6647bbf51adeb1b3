/*
 * Turns H.264 frames held in a caller's buffer from length-prefixed units to start-code units,
 * then hands them to the tnH264Attr member according to the mode. The conversion comes first in
 * every mode and keeps the byte count, because prefix and start code are both four bytes. Sensing
 * state and parameter sets stay in that member from frame to frame.
 */
#include "tnFrameProcessor.h"

#include "TolvernLog.h"
#include "tnByteCursor.h"
#include "tnException.h"
#include "tnLogModule.h"

namespace {

constexpr std::uint32_t kPrefixBytes = 4;

bool startsWithStartCode(const std::uint8_t* frame, std::uint32_t length) {
    return length >= kPrefixBytes && frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 1;
}

// Replaces each 32-bit big-endian unit length (the MP4 sample form) by the
// start code 00 00 00 01. Up to four bytes at the end stay as they are.
void toStartCodes(std::uint32_t frameIndex, std::uint8_t* frame, std::uint32_t length) {
    if (startsWithStartCode(frame, length)) return;
    tn::ByteCursor units(frame, length, TN_E_FAIL);
    // For example, 00 00 00 03, three bytes, 00 00 00 01 and one byte make 12 bytes: prefixes are
    // replaced at 0 and 7, and the loop ends at 12.
    while (units.remaining() > kPrefixBytes) {
        const std::size_t at = units.position();
        const std::uint32_t unitLength = units.be32();
        frame[at] = 0;
        frame[at + 1] = 0;
        frame[at + 2] = 0;
        frame[at + 3] = 1;
        // The signed cast refuses zero as well as lengths from 2^31 up; has() refuses a unit that
        // would run past the frame.
        if (static_cast<std::int32_t>(unitLength) <= 0 || !units.has(unitLength)) {
            const std::wstring text = L"H.264 frame NALU start code error [frame=" + std::to_wstring(frameIndex) + L"]";
            TL_WriteLog(3, tnLogModule().c_str(), L"%s", text);
            TN_THROW(tnException, text, tnAvcIntraFrameProcessor::kBadUnitLength);
        }
        units.skip(unitLength);
    }
}

}  // namespace

tnAvcIntraFrameProcessor::tnAvcIntraFrameProcessor(const tnVS& sampling, EFrameRate rate) : m_Attr(sampling, rate) {}

tnAvcIntraFrameProcessor::tnAvcIntraFrameProcessor(const tnVS& sampling, EFrameRate rate,
                                                   const std::shared_ptr<CodecAttrs>& codecAttrs)
    : m_Attr(sampling, rate) {
    // The cast gives null for attributes of another kind, which leaves the parameter sets unknown,
    // to be sensed from a frame.
    m_Attr.setParameterSets(std::dynamic_pointer_cast<SPS_PPS_set>(codecAttrs));
}

tnResult tnAvcIntraFrameProcessor::process(std::uint32_t frameIndex, std::uint8_t* frame, std::uint32_t dataLength,
                                           std::uint32_t capacity, std::uint32_t& outLength) {
    toStartCodes(frameIndex, frame, dataLength);
    switch (m_Mode) {
        case kPassThrough:
            outLength = dataLength;
            return TN_S_OK;
        case kFrameSize:
            // Here outLength is the stream's frame size, which can differ from dataLength.
            return m_Attr.frameBufferSize(std::span<const std::uint8_t>(frame, dataLength), outLength);
        case kPrepare:
            return m_Attr.prepareFrame(frame, dataLength, capacity, outLength);
        // setMode stores whatever number it is given, so an unknown mode first shows here, after
        // the units were converted.
        default:
            TL_WriteLog(3, tnLogModule().c_str(), L"AVC-I Frame Processor - unknown mode (%d)", m_Mode);
            return TN_E_FAIL;
    }
}
