/*
 * Makes one pass over the start codes of a buffer, storing header values as they come, then
 * settles what needs the whole pass: bit rate, IMX, frame size, profile and level. A short-lived
 * object does the work through references into the caller's attributes, so results appear there
 * directly while counters stay private. Handlers build on earlier ones: the slice test needs the
 * height, and the GOP time code needs the frame rate. The closing steps are ordered too, because
 * the IMX preset may replace the whole sampling from which frame size, profile and level are then
 * decided.
 */
#include "tnMpegSense.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnByteCursor.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMpegStream.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSamplingHelper.h"

namespace {

namespace keys = tnAttributeKeys;
namespace stream = tnMpegStream;

// frame_rate_code to the system's rate, whole frames per second and the
// divisor of the 1000-based rate.
struct RateCode {
    EFrameRate rate;
    std::uint32_t framesPerSecond;
    std::uint32_t divisor;
};

// The index is the 4-bit code itself. Entry 0 also serves codes 9 to 15, which lie past the table,
// and its 0 frames per second tells later steps not to divide by it.
constexpr std::array<RateCode, 9> kRateCodes{{
    {TN_FR_UNDEF, 0, 1000},
    {TN_FR_23_976, 24, 1001},
    {TN_FR_24, 24, 1000},
    {TN_FR_25, 25, 1000},
    {TN_FR_29_97, 30, 1001},
    {TN_FR_30, 30, 1000},
    {TN_FR_50, 50, 1000},
    {TN_FR_59_94, 60, 1001},
    {TN_FR_60, 60, 1000},
}};

// The IMX bit rates a measured rate is snapped to: [low, high] gives rate.
struct ImxRate {
    std::int32_t low;
    std::int32_t high;
    std::int32_t rate;
};

// A rate that falls in no row keeps its value: 49999600 becomes 50000000, while 60000000 stays as
// it is.
constexpr std::array<ImxRate, 3> kImxRates{{
    {std::numeric_limits<std::int32_t>::min(), 34999999, 30000000},
    {35000001, 44999999, 40000000},
    {45000001, 54999999, 50000000},
}};

constexpr std::uint8_t kProfileMain = 4;
constexpr std::uint8_t kLevelMain = 8;
constexpr std::uint8_t kLevelHigh = 4;
constexpr std::int32_t kDefaultLongGop = 12;
constexpr std::int32_t kSystemStreamGop = 20;
constexpr std::uint32_t kMegabit = 1000000;
// bit_rate_value counts 400 bit/s; all its 18 bits set, with no extension,
// states no rate: MPEG-1's mark of a variable rate, which encoders also write
// into MPEG-2 streams that have no maximum rate.
constexpr std::uint32_t kBitRateUnit = 400;
constexpr std::uint32_t kNoStatedRate = 0x3FFFF;

// One object serves one run(): reset() does not clear the private counters, which start at zero
// only on construction.
class MpegSensing {
public:
    MpegSensing(tnMpegAttr& attributes, std::span<const std::uint8_t> buffer)
        : m_attr(attributes),
          m_essence(attributes.m_EssenceAttr),
          m_vs(attributes.m_EssenceAttr.m_Sampling),
          m_buffer(buffer) {}

    EFrameRate run() {
        reset();
        scan();
        decideBitRate();
        // picture() tests the slices of the picture before it, so the last picture is still
        // untested here. At height 608 the limit is 152: one slice per 16-line row makes 38 and
        // stays below, five per row make 190 and exceed it.
        if (!m_attr.m_Imx && storedHeight() != 0 && storedHeight() / 4 < static_cast<std::int32_t>(m_attr.m_Slices)) {
            m_attr.m_Imx = true;
        }
        // Logged before describeCoding() can replace the sampling, so the line shows the bit rate
        // before it is snapped.
        logSummary();
        m_vs.set(keys::kFamily, L"mpeg2");
        describeCoding();
        decideFrameBytes();
        fillProfileAndLevel();
        return m_essence.m_FrameRate;
    }

private:
    void reset() {
        m_attr.m_PicturesSinceGop = 0;
        for (const auto* key :
             {&keys::kStoredWidth, &keys::kStoredHeight, &keys::kDisplayWidth, &keys::kDisplayHeight}) {
            m_vs.set(*key, 0);
        }
        m_attr.m_PreviousFrameBytes = 0;
        m_attr.m_LastSequenceHeaderPosition = 0;
        m_attr.m_LastGopPosition = 0;
        m_attr.m_IFrameOnly = true;
        m_attr.m_Imx = false;
        m_attr.m_SequenceHeaderInGop = false;
        m_attr.m_Mpeg1 = true;
        m_vs.set(keys::kBitDepth, 8);
        if (!m_buffer.empty() && m_buffer[0] == 0x47) {
            m_vs.set(keys::kMpegStreamType, L"transport");
            m_vs.set(keys::kMpegMaxGopLength, kSystemStreamGop);
        }
    }

    // nextStartCode() has already moved the cursor past the code when a header throws, so the scan
    // goes on with the next code and cannot loop.
    void scan() {
        std::size_t cursor = 0;
        while (const auto code = stream::nextStartCode(m_buffer, cursor)) {
            const std::size_t position = cursor;
            // Headers cut short by the end of the buffer are simply not read.
            try {
                if (!header(*code, position, cursor)) return;
            } catch (const tnException&) {}
        }
    }

    // One start code; false ends the scan.
    bool header(std::uint8_t code, std::size_t position, std::size_t& cursor) {
        tn::ByteCursor in = tn::ByteCursor(m_buffer, TN_E_FAIL, L"MPEG header cut short").at(position);
        // The picture code is 0x00, below the slice codes, so testing it later would count
        // pictures as slices.
        if (code == stream::kPictureCode) {
            picture(in);
        } else if (code <= stream::kLastSliceCode) {
            ++m_attr.m_Slices;
        } else if (code == stream::kSequenceHeaderCode) {
            // Two headers are enough: the first gives the format, the second the distance between
            // them.
            if (m_sequenceHeadersRead < 2 && in.remaining() > 4) sequenceHeader(in, position);
        } else if (code == stream::kExtensionCode) {
            if (in.remaining() >= 7 && (in.byteAt(position) >> 4) == 1) sequenceExtension(in);
        } else if (code == stream::kGopCode) {
            if (in.remaining() > 4) gopHeader(in);
        } else if (code == stream::kPackCode) {
            m_vs.set(keys::kMpegStreamType, L"program");
            m_vs.set(keys::kMpegMaxGopLength, kSystemStreamGop);
        } else if (code >= stream::kFirstAudioCode && code <= 0xDE) {
            // Audio payload can contain bytes that look like video start codes, so the packet is
            // jumped over by its length field; one that reaches the end of the buffer ends the
            // scan. Video packets are not jumped over, since the headers sought lie inside them.
            m_attr.m_PesSeen = true;
            const std::uint64_t length = in.be16();
            if (in.position() + length >= m_buffer.size()) return false;
            cursor = in.position() + static_cast<std::size_t>(length);
        }
        return true;
    }

    void picture(tn::ByteCursor& in) {
        in.skip(1);
        const std::uint8_t codingType = (in.u8() >> 3) & 0x07;
        if (codingType != 1) m_attr.m_IFrameOnly = false;
        m_attr.m_PictureSeen = true;
        // The slices counted so far belong to the previous picture, so they are tested before the
        // count restarts below.
        if (!m_attr.m_Imx && storedHeight() != 0) {
            m_attr.m_Imx = storedHeight() / 4 < static_cast<std::int32_t>(m_attr.m_Slices);
        }
        ++m_attr.m_PicturesSinceGop;
        ++m_pictures;
        m_attr.m_Slices = 0;
        m_attr.m_LastPictureType = static_cast<std::uint8_t>(codingType - 1);
    }

    void sequenceHeader(tn::ByteCursor& in, std::size_t position) {
        const auto bytes = in.bytes(7);
        // The marker bit after the 18-bit rate is 1 in a valid header. Without it the bytes are
        // passed over and not counted as a header.
        if ((bytes[6] & 0x20) == 0) return;
        if (m_sequenceHeadersRead > 0) {
            // The nominal size is saved before the measured one replaces it. Both positions lie
            // just after the code, so their difference runs from header to header, which is one
            // frame only where each frame has its own sequence header.
            m_attr.m_PreviousFrameBytes =
                m_essence.m_FixedFrameBytes != 0 ? m_essence.m_FixedFrameBytes : typicalFrameBytes();
            m_essence.m_FixedFrameBytes = static_cast<std::uint32_t>(position - m_attr.m_LastSequenceHeaderPosition);
        } else {
            firstSequenceHeader(bytes);
        }
        ++m_sequenceHeadersRead;
        m_attr.m_SequenceHeaderInGop = true;
        m_attr.m_LastSequenceHeaderPosition = static_cast<std::uint32_t>(position);
    }

    void firstSequenceHeader(std::span<const std::uint8_t> bytes) {
        const std::int32_t width = bytes[0] << 4 | bytes[1] >> 4;
        const std::int32_t height = (bytes[1] & 0x0F) << 8 | bytes[2];
        m_vs.set(keys::kStoredWidth, width);
        m_vs.set(keys::kStoredHeight, height);
        deriveDisplaySizes();
        const std::uint8_t aspect = bytes[3] >> 4;
        // Aspect codes 2 (4:3) and 3 (16:9) are stored as 1 and 2, others as 0. Above 720 pixels
        // wide, 2 is taken whatever the header says.
        if (width > 720) {
            m_essence.m_Aspect = 2;
        } else {
            m_essence.m_Aspect = aspect == 2 ? 1 : aspect == 3 ? 2 : 0;
        }
        const std::uint8_t rateCode = bytes[3] & 0x0F;
        const RateCode& rate = rateCode < kRateCodes.size() ? kRateCodes[rateCode] : kRateCodes[0];
        m_essence.m_FrameRate = rate.rate;
        m_rateValue = static_cast<std::uint32_t>(bytes[4] << 10 | bytes[5] << 2 | bytes[6] >> 6);
        m_rateCode = rate;
        const auto bitRate = static_cast<std::int32_t>(m_rateValue * kBitRateUnit);
        m_vs.set(keys::kBitRate, bitRate);
        std::uint32_t fixed = 0;
        if (rate.framesPerSecond != 0) {
            // Bytes per frame at the stated rate: 50000000 b/s at 25 frames gives 250000. The loop
            // lifts a remainder of 4 to 7 modulo 8 to the next multiple of 8 and leaves smaller
            // ones alone, so at 29.97 frames 208541 becomes 208544.
            fixed = static_cast<std::uint32_t>(std::uint64_t{rate.divisor} * static_cast<std::uint64_t>(bitRate) /
                                               (std::uint64_t{rate.framesPerSecond} * 8000));
            while ((fixed & 4) != 0) ++fixed;
        }
        m_essence.m_FixedFrameBytes = fixed;
        // Starting at 1 makes a GOP header that follows directly record a length of 1, which
        // describeCoding() replaces with 12 if P or B pictures were seen. The next GOP header
        // records the real count.
        m_attr.m_PicturesSinceGop = 1;
    }

    void sequenceExtension(tn::ByteCursor& in) {
        const auto bytes = in.bytes(4);
        if ((bytes[3] & 0x01) == 0) return;
        m_attr.m_Mpeg1 = false;
        m_attr.m_Profile = bytes[0] & 0x07;
        m_attr.m_Level = bytes[1] >> 4;
        m_vs.set(keys::kScan, (bytes[1] & 0x08) != 0 ? keys::kScanProgressive : keys::kScanInterlace);
        // Other values leave the key unset for fillProfileAndLevel(): the indication 0x85, 4:2:2
        // at main level, reads here as profile 0 and level 5.
        if (m_attr.m_Profile == kProfileMain) m_vs.set(keys::kMpeg2Profile, L"main");
        if (m_attr.m_Level == kLevelMain) m_vs.set(keys::kMpeg2Level, L"main");
        if (m_attr.m_Level == kLevelHigh) m_vs.set(keys::kMpeg2Level, L"high");
        const std::int32_t widthExtension = (bytes[1] & 0x01) << 13 | (bytes[2] >> 7) << 12;
        const std::int32_t heightExtension = ((bytes[2] >> 5) & 0x03) << 12;
        m_vs.set(keys::kStoredWidth, storedWidth() + widthExtension);
        m_vs.set(keys::kStoredHeight, storedHeight() + heightExtension);
        deriveDisplaySizes();
        const std::uint8_t chroma = (bytes[1] >> 1) & 0x03;
        if (chroma == 1) {
            m_vs.set(keys::kCodec, L"mpeg2");
            m_vs.set(keys::kChromaSampling, L"420");
        } else if (chroma >= 2) {
            m_vs.set(keys::kCodec, L"mpeg2");
            m_vs.set(keys::kChromaSampling, L"422");
        }
        m_rateExtension = static_cast<std::uint32_t>((bytes[2] & 0x1F) << 7 | bytes[3] >> 1);
    }

    // The rate is the 30 bits of the sequence header's value and the
    // extension's high bits; a stream that states none is measured over the
    // bytes sensed, at its frame rate: everything the file carries in that
    // span, so at least the video's rate.
    void decideBitRate() {
        if (m_sequenceHeadersRead == 0) return;
        if (m_rateValue == kNoStatedRate && m_rateExtension == 0) {
            // Without a picture or a known frame rate nothing can be measured, and the 104857200
            // set by firstSequenceHeader() stays.
            if (m_pictures == 0 || m_rateCode.framesPerSecond == 0) return;
            // For example, 1000000 bytes holding 10 pictures at 25 frames per second give 20000000
            // b/s.
            const std::uint64_t measured = std::uint64_t{m_buffer.size()} * 8 * m_rateCode.framesPerSecond * 1000 /
                                           (std::uint64_t{m_rateCode.divisor} * m_pictures);
            setBitRate(measured);
            TL_WriteLog(7, tnLogModule().c_str(), L"sense : no bit rate stated, %I64u b/s measured over %d pictures",
                        measured, m_pictures);
            return;
        }
        setBitRate((std::uint64_t{m_rateExtension} << 18 | m_rateValue) * kBitRateUnit);
    }

    void setBitRate(std::uint64_t bitRate) {
        const auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
        m_vs.set(keys::kBitRate, static_cast<std::int32_t>(std::min(bitRate, most)));
    }

    void gopHeader(tn::ByteCursor& in) {
        const auto bytes = in.bytes(4);
        m_essence.m_GroupLength = static_cast<std::uint32_t>(m_attr.m_PicturesSinceGop);
        m_attr.m_PicturesSinceGop = 0;
        m_attr.m_SequenceHeaderInGop = false;
        m_attr.m_CurrentGopTimecode = tnMpegStream::gopTimecode(bytes, m_essence.m_FrameRate);
        m_attr.m_ClosedGop = (bytes[3] & 0x40) != 0;
        if (!m_attr.m_FirstGopSeen) {
            m_attr.m_FirstGopSeen = true;
            m_attr.m_FirstGopTimecode = m_attr.m_CurrentGopTimecode;
        }
    }

    void deriveDisplaySizes() {
        const std::int32_t width = storedWidth();
        const std::int32_t height = storedHeight();
        // Pictures 1440 wide are displayed at 1920. Heights of 608 and 512 include 32 and 26 lines
        // beyond the displayed picture.
        m_vs.set(keys::kDisplayWidth, width == 1440 ? 1920 : width);
        m_vs.set(keys::kDisplayHeight, height == 608 ? 576 : height == 512 ? 486 : height);
    }

    void logSummary() const {
        const std::uint32_t frameBytes =
            m_essence.m_FixedFrameBytes != 0 ? m_essence.m_FixedFrameBytes : typicalFrameBytes();
        const wchar_t* kind = m_attr.m_Imx ? L" IMX" : m_attr.m_IFrameOnly ? L" I Frame only" : L"";
        TL_WriteLog(7, tnLogModule().c_str(), L"sense : MPEG%d %d Mb/s, sample size %d %s", m_attr.m_Mpeg1 ? 1 : 2,
                    m_vs.getInt(keys::kBitRate, 0) / static_cast<std::int32_t>(kMegabit), frameBytes, kind);
    }

    void describeCoding() {
        const bool imx =
            m_vs.isEqual(keys::kCodec, L"mpeg2") && m_vs.isEqual(keys::kChromaSampling, L"422") && m_attr.m_Imx;
        if (!imx) {
            if (!m_attr.m_IFrameOnly && m_essence.m_GroupLength == 1) m_essence.m_GroupLength = kDefaultLongGop;
            m_vs.set(keys::kMpegMaxGopLength, static_cast<std::int32_t>(m_essence.m_GroupLength));
            return;
        }
        std::int32_t bitRate = m_vs.get(keys::kBitRate).asInt();
        for (const auto& row : kImxRates) {
            if (bitRate >= row.low && bitRate <= row.high) {
                bitRate = row.rate;
                break;
            }
        }
        const bool hasStreamType = m_vs.hasAttribute(keys::kMpegStreamType);
        const std::wstring streamType = m_vs.getString(keys::kMpegStreamType, L"");
        // This replaces the caller's whole sampling, so the stream type is saved first and put
        // back, and the rate and heights are passed in as arguments.
        m_vs = tnVideoSampling2::makeMPEG2_IMX(bitRate, m_vs.get(keys::kDisplayHeight).asInt(),
                                               m_vs.get(keys::kStoredHeight).asInt());
        if (hasStreamType) m_vs.set(keys::kMpegStreamType, streamType);
    }

    void decideFrameBytes() {
        // The distance between sequence headers is a frame size only for IMX. In other streams it
        // may span a whole GOP, so it is dropped for the size the sampling allows.
        if (!m_attr.m_Imx) m_essence.m_FixedFrameBytes = 0;
        m_essence.m_FrameBytes = m_essence.m_FixedFrameBytes != 0 ? m_essence.m_FixedFrameBytes : typicalFrameBytes();
        if (m_vs.isEqual(keys::kBrand, L"imx")) {
            const std::uint32_t cap = tnVideoSamplingHelper::mpegFrameBytes(m_vs, m_essence.m_FrameRate);
            m_essence.m_FrameBytes = std::min(m_essence.m_FrameBytes, cap);
        }
    }

    void fillProfileAndLevel() {
        if (!m_vs.hasAttribute(keys::kMpeg2Profile)) {
            const std::wstring chroma = m_vs.getString(keys::kChromaSampling, L"");
            m_vs.set(keys::kMpeg2Profile, chroma.rfind(L"422", 0) == 0 ? L"422" : L"main");
        }
        if (!m_vs.hasAttribute(keys::kMpeg2Level)) m_vs.set(keys::kMpeg2Level, m_vs.isHD() ? L"high" : L"main");
    }

    // The size a frame of this sampling can take, where it can be told.
    std::uint32_t typicalFrameBytes() const {
        return tnVideoSamplingHelper::maxFrameBytesOrZero(m_vs, m_essence.m_FrameRate);
    }

    std::int32_t storedWidth() const { return m_vs.getInt(keys::kStoredWidth, 0); }
    std::int32_t storedHeight() const { return m_vs.getInt(keys::kStoredHeight, 0); }

    tnMpegAttr& m_attr;
    tnEssenceAttr& m_essence;
    tnVS& m_vs;
    std::span<const std::uint8_t> m_buffer;
    int m_sequenceHeadersRead = 0;
    int m_pictures = 0;
    std::uint32_t m_rateValue = 0;
    std::uint32_t m_rateExtension = 0;
    RateCode m_rateCode = kRateCodes[0];
};

}  // namespace

EFrameRate senseMpegVideo(tnMpegAttr& attributes, std::span<const std::uint8_t> buffer) {
    return MpegSensing(attributes, buffer).run();
}
