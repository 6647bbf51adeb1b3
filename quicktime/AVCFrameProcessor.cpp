/*
 * Turns H.264 frames from length-prefixed NAL units into start-coded ones, in the caller's buffer.
 * A checking pass runs over the whole frame first, then a second pass overwrites the lengths. The
 * parameter sets go in front once per object, and m_firstFrame records that this is still to be
 * done.
 */
#include "AVCFrameProcessor.h"

#include <cstring>

#include "TolvernLog.h"
#include "tnLogModule.h"

namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

}  // namespace

AVCFrameProcessor::AVCFrameProcessor(const SPS_PPS_set& parameterSets) {
    for (const auto& unit : parameterSets.sequenceSets()) m_parameterSets.addSequenceSet(unit);
    for (const auto& unit : parameterSets.pictureSets()) m_parameterSets.addPictureSet(unit);
}

tnResult AVCFrameProcessor::process(std::uint32_t, std::uint8_t* frame, std::uint32_t dataLength,
                                    std::uint32_t capacity, std::uint32_t& outLength) {
    return processFrame(frame, dataLength, capacity, outLength);
}

tnResult AVCFrameProcessor::processFrame(std::uint8_t* frame, std::uint32_t length, std::uint32_t capacity,
                                         std::uint32_t& outLength) {
    outLength = length;
    // Every length is checked against the frame before its bytes change, so a
    // bad frame is left as it was read.
    for (std::uint64_t at = 0; at + 4 <= length;) {
        const std::uint64_t unit =
            std::uint64_t{frame[at]} << 24 | frame[at + 1] << 16 | frame[at + 2] << 8 | frame[at + 3];
        // The loop condition keeps at + 4 within length, so this subtraction cannot wrap. In a
        // 16-byte frame with units of 5 and 3 bytes, at goes 0, 9, 16.
        if (unit > length - at - 4) {
            TL_WriteLog(3, tnLogModule().c_str(), L"H.264 NAL unit of %I64u bytes runs past the frame of %d bytes",
                        unit, length);
            return kBadUnitLength;
        }
        at += 4 + unit;
    }
    for (std::uint64_t at = 0; at + 4 <= length;) {
        const std::uint64_t unit =
            std::uint64_t{frame[at]} << 24 | frame[at + 1] << 16 | frame[at + 2] << 8 | frame[at + 3];
        std::memcpy(frame + at, kStartCode, sizeof kStartCode);
        at += 4 + unit;
    }
    if (!m_firstFrame) return TN_S_OK;
    const std::string& sets = m_parameterSets.combined();
    // The sum is taken in 64 bits so that it cannot wrap below capacity.
    if (std::uint64_t{length} + sets.size() > capacity) {
        TL_WriteLog(3, tnLogModule().c_str(), L"No room for the H.264 parameter sets before a frame of %d bytes",
                    length);
        return kBufferTooSmall;
    }
    // The ranges overlap, hence memmove, and the frame must move before the sets overwrite its
    // start.
    std::memmove(frame + sets.size(), frame, length);
    std::memcpy(frame, sets.data(), sets.size());
    outLength = length + static_cast<std::uint32_t>(sets.size());
    // Cleared only once the sets are in place, so a refused frame leaves them due for the next
    // one.
    m_firstFrame = false;
    return TN_S_OK;
}
