/*
 * Rewrites compressed H.264 frames in place in the caller's buffer. prepareFrame sends AVC-Intra
 * frames to fixAvcIntraFrame, which has avcIntraHeader build a new header and then moves the
 * slices behind it; other streams go to insertParameterSets, which adds the known parameter sets
 * where a frame lacks them. The AVC-Intra path works to one frame size, m_FrameSize: a longer
 * frame is cut to it and a shorter one filled with zeros. Both paths check the caller's capacity
 * before they write.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnH264Attr.h"
#include "tnH264rbsp.h"
#include "tnLogModule.h"

namespace keys = tnAttributeKeys;
using namespace tnH264rbsp;

namespace {

// The fixed layout of an AVC-Intra frame header: the delimiter and the
// sequence set in the first 256 bytes, the picture set in the next 256, the
// SEI messages each ending on a 512-byte boundary, and the slices after the
// header size of the raster.
constexpr std::size_t kDelimiterBytes = 6;
constexpr std::size_t kSequenceRoom = 256;
constexpr std::size_t kParameterBlock = 512;
constexpr std::size_t kHeader1080 = 9728;
constexpr std::size_t kHeaderOther = 5632;
constexpr std::size_t kFillerBytes = 6;
constexpr char kFiller[kFillerBytes] = {0x00, 0x00, 0x00, 0x01, 0x0C, static_cast<char>(0x80)};
constexpr char kPlainDelimiter[kDelimiterBytes] = {0x00, 0x00, 0x00, 0x01, 0x09, 0x00};

void padToBlock(std::string& header) {
    const std::size_t rest = header.size() % kParameterBlock;
    if (rest != 0) header.resize(header.size() + kParameterBlock - rest, '\0');
}

std::string textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Unless frameBufferSize has set the size already, the first AVC-Intra frame sets it for those
// that follow. A buffer below that size throws, while a frame that cannot be laid out comes back
// as kBufferTooSmall.
tnResult tnH264Attr::prepareFrame(std::uint8_t* frame, std::uint32_t dataLength, std::uint32_t capacity,
                                  std::uint32_t& outLength) {
    if (!m_Attr.m_Sampling.isAvcIntra()) return insertParameterSets(frame, dataLength, capacity, outLength);
    if (m_FrameSize == 0) {
        senseCannedHeader();
        m_FrameSize = dataLength;
    }
    if (capacity < m_FrameSize) {
        TL_WriteLog(3, tnLogModule().c_str(), L"AVC-I buffer too small %d < %d", capacity, m_FrameSize);
        TN_THROW(tnException, L"AVC-I buffer too small", kBufferTooSmall);
    }
    // The slices are later taken to reach up to m_FrameSize, so the gap must hold zeros and not
    // what the buffer held before.
    if (dataLength < m_FrameSize) std::memset(frame + dataLength, 0, m_FrameSize - dataLength);
    outLength = m_FrameSize;
    return fixAvcIntraFrame(frame);
}

// The sets go in behind a leading delimiter, since a delimiter has to open its access unit. A
// frame that has a sequence or picture set at that place, or no unit at all, stays as it is and
// outLength equals dataLength.
tnResult tnH264Attr::insertParameterSets(std::uint8_t* frame, std::uint32_t dataLength, std::uint32_t capacity,
                                         std::uint32_t& outLength) {
    outLength = dataLength;
    if (dataLength == 0 || !parameterSetsKnown()) return TN_S_OK;
    const std::span<const std::uint8_t> bytes(frame, dataLength);
    NalScanner units(bytes);
    const NalUnit* unit = &units.next();
    while (unit->type >= kNalDelimiter) unit = &units.next();
    if (unit->type == kNalNone || unit->type == kNalSps || unit->type == kNalPps) return TN_S_OK;

    const std::string& sets = m_ParameterSets->combined();
    const std::uint64_t needed = std::uint64_t{dataLength} + sets.size();
    if (needed > capacity) {
        TL_WriteLog(3, tnLogModule().c_str(), L"H.264 buffer too small for parameter sets %u < %llu", capacity,
                    static_cast<unsigned long long>(needed));
        return kBufferTooSmall;
    }
    const std::size_t at = unit->start;
    // The tail moves before the sets overwrite its place: with at = 6, 40 bytes of sets and 1000
    // bytes of data, bytes 6 to 999 go to 46 to 1039 and outLength is 1040.
    std::memmove(frame + at + sets.size(), frame + at, dataLength - at);
    std::memcpy(frame + at, sets.data(), sets.size());
    outLength = static_cast<std::uint32_t>(needed);
    return TN_S_OK;
}

// Returns an empty string and leaves firstSlice alone when there is no slice, so hasSlice must be
// checked first. The frame needs at least kDelimiterBytes, which fixAvcIntraFrame checks.
std::string tnH264Attr::avcIntraHeader(std::span<const std::uint8_t> frame, std::size_t& firstSlice,
                                       bool& hasSlice) const {
    std::string header = textOf(frame.first(kDelimiterBytes));
    if (frame[2] == 0x01) {
        TL_WriteLog(4, tnLogModule().c_str(), L"NAL Unit Delimiter has two leading zeros, adding an extra one");
        // 00 00 01 09 10 xx becomes 00 00 00 01 09 10, so that the test of header[4] below finds
        // the unit type.
        header = '\0' + header.substr(0, kDelimiterBytes - 1);
    }
    if (header[4] != 0x09) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Missing Access Unit Delimiter on AVC frame");
        header.assign(kPlainDelimiter, kDelimiterBytes);
    }

    std::vector<std::string> seis;
    hasSlice = false;
    NalScanner units(frame);
    for (const NalUnit* unit = &units.next(); unit->type != kNalNone; unit = &units.next()) {
        if (isSliceType(unit->type)) {
            firstSlice = unit->start;
            hasSlice = true;
            break;
        }
        if (unit->type == kNalSei) {
            seis.push_back(textOf(unit->whole(frame)));
            if (unit->startCodeLength == 3) seis.back().insert(0, 1, '\0');
        }
    }
    if (!hasSlice) return {};

    if (m_ParameterSets && !m_ParameterSets->sequenceSets().empty() && !m_ParameterSets->pictureSets().empty()) {
        header += *m_ParameterSets->sequenceSets().begin();
        header.resize(kSequenceRoom, '\0');
        header += *m_ParameterSets->pictureSets().begin();
    } else {
        header += cannedParameterSets(m_Attr.m_Sampling, m_Attr.m_FrameRate);
    }
    header.resize(kParameterBlock, '\0');

    for (std::size_t i = 0; i < seis.size(); ++i) {
        std::string& sei = seis[i];
        bool behindFiller = false;
        // Zeros up to the next start code count as part of a unit, so an SEI from a frame already
        // in this layout brings its padding along. A sole SEI behind a filler at 512 runs from 518
        // to a slice at 9728: 9210 bytes, 506 beyond a multiple of 512. It gets its filler again
        // and the header keeps its shape.
        if (i == 0) {
            const std::size_t rest = sei.size() % kParameterBlock;
            behindFiller = rest == kParameterBlock - kFillerBytes;
            // Six closing zeros can make way for the filler: 512 bytes shrink to 506, and 6 + 506
            // fill one block.
            if (rest == 0 && sei.find_last_not_of('\0') < sei.size() - kFillerBytes) {
                sei.resize(sei.size() - kFillerBytes);
                behindFiller = true;
            }
        }
        if (behindFiller) {
            // The filler unit and the SEI end on the block boundary together.
            header.append(kFiller, kFillerBytes);
            header += sei;
        } else {
            header += sei;
            padToBlock(header);
        }
    }
    const std::int32_t height = m_Attr.m_Sampling.getInt(keys::kDisplayHeight, 1080);
    header.resize(height == 1080 ? kHeader1080 : kHeaderOther, '\0');
    return header;
}

tnResult tnH264Attr::fixAvcIntraFrame(std::uint8_t* frame) {
    const std::size_t size = m_FrameSize;
    if (size < kDelimiterBytes) return kBufferTooSmall;
    std::size_t slice = 0;
    bool hasSlice = false;
    const std::string header = avcIntraHeader(std::span<const std::uint8_t>(frame, size), slice, hasSlice);
    if (!hasSlice) return kBufferTooSmall;
    if (header.size() > size) {
        // The layout alone would not fit the frame size.
        TL_WriteLog(3, tnLogModule().c_str(), L"AVC-I buffer too small %d < %d", static_cast<int>(size),
                    static_cast<int>(header.size()));
        return kBufferTooSmall;
    }
    const std::size_t slices = size - slice;
    if (header.size() > slice) {
        const std::size_t dropped = header.size() - slice;
        // This has to look before the move, which overwrites the tail. With a header of 9728 bytes
        // and the first slice at 9216, the last 512 bytes drop out of the frame; if they are all
        // zero nothing is lost.
        const bool lost = std::any_of(frame + size - dropped, frame + size, [](std::uint8_t b) { return b != 0; });
        if (lost && !m_TruncationLogged) {
            TL_WriteLog(4, tnLogModule().c_str(), L"Truncating AVC-I frame that exceeds EUBC size 0x%x > 0x%x bytes",
                        static_cast<unsigned>(header.size() + slices), static_cast<unsigned>(size));
            m_TruncationLogged = true;
        }
        std::memmove(frame + header.size(), frame + slice, size - header.size());
    } else {
        std::memmove(frame + header.size(), frame + slice, slices);
        // A slice at 10240 moves down 512 bytes to 9728, which leaves 512 stale bytes at the end
        // to clear.
        std::memset(frame + header.size() + slices, 0, slice - header.size());
    }
    // Goes last, because the header may cover the bytes where the slices began.
    std::memcpy(frame, header.data(), header.size());
    return TN_S_OK;
}
