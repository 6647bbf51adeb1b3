#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "SPS_PPS_set.h"
#include "tnEssenceAttr.h"
#include "tnH264Presets.h"
#include "tnResult.h"
#include "tnVS.h"

namespace tnH264rbsp {
struct Sps;
struct Pps;
}  // namespace tnH264rbsp

// What the media core knows of one H.264 stream: its essence attributes, its
// parameter sets, the sizes of its access units and the state of frame
// sensing. From the first frame it tells AVC-Intra 50 and 100, XAVC, the
// preset Long-GOP formats and generic H.264 apart; AVC-Intra frames it rewrites
// into the fixed layout AVC-Intra files carry. Also the tables of encoder
// presets, proxy formats and canned AVC-Intra headers. One reader or writer
// uses it, from one thread at a time.
class tnH264Attr {
public:
    static constexpr tnResult kNotRecognised = TN_E_SOURCE_VALIDATE;
    static constexpr tnResult kBufferTooSmall = TN_E_AVCI_FRAME_SIZE;
    static constexpr tnResult kUnknownProfile = TN_E_VIDEO_TYPE_UNSUPPORTED;

    tnH264Attr() = default;
    // For a stream of the description at the rate; an AVC-Intra description
    // records the frame size it expects (its "FirstFrameSize" when set).
    tnH264Attr(const tnVS& description, EFrameRate rate);
    // A copy shares the parameter sets and the sensed sets in force.
    tnH264Attr(const tnH264Attr&) = default;
    tnH264Attr& operator=(const tnH264Attr&) = default;
    virtual ~tnH264Attr() = default;

    // Reads the first frame (or frames) of a stream: its parameter sets and
    // access-unit sizes, then classifies it. The stream's frame rate when it
    // was recognised, else 0. A rate of 0 keeps the attributes' rate.
    EFrameRate senseFirstFrame(std::span<const std::uint8_t> data, EFrameRate rate);
    // The fixed frame size of the stream, sensing the frame when no parameter
    // sets are known yet (and the canned header when the frame has none).
    // Data of several delimited frames gives the size of a frame, not of the
    // data. 0, or kNotRecognised when the stream could not be recognised.
    tnResult frameBufferSize(std::span<const std::uint8_t> data, std::uint32_t& size);
    // Readies one frame for writing: an AVC-Intra frame is padded to the
    // fixed frame size and given the fixed header layout; any other frame
    // gets the parameter sets in front of its first slice. Capacity is the
    // room of the frame's buffer. An AVC-Intra buffer smaller than the frame
    // size throws tnException kBufferTooSmall; a frame without a slice, or
    // too little room for the parameter sets, answers kBufferTooSmall.
    tnResult prepareFrame(std::uint8_t* frame, std::uint32_t dataLength, std::uint32_t capacity,
                          std::uint32_t& outLength);
    // The picture type of the first slice of an access unit ('I', 'P', 'B',
    // 'i' for an I slice outside an IDR unit, 'X' for an unsupported order
    // count) and its display position: relative to the last I picture for
    // order-count type 0, counted from the last IDR picture for type 2.
    // 0 without a slice or without parameter sets before it. A picture set
    // or slice header that runs off its end throws tnException TN_E_FAIL.
    char parseNalUnits(std::span<const std::uint8_t> accessUnit, std::int32_t& position);
    // The sampling a sequence parameter set describes (given with or without
    // its start code and header byte); empty when the set is not valid.
    static tnVS samplingFromSps(std::string_view sps);

    // One of the eight AVC-Intra frame sizes.
    static bool isAvcIntraFrameSize(std::uint32_t bytes);

    // The first preset with the number, or null; a number held twice is logged.
    static const tnH264Preset* findPreset(std::int32_t number);
    static const tnH264Preset* findPresetById(std::int32_t number) { return findPreset(number); }
    // The first preset of the raster class, profile_idc and level_idc that is
    // an XAVC Long-GOP preset exactly when asked for; null when none is. A
    // second preset that fits as well is logged as an ambiguous search.
    static const tnH264Preset* findPresetByFormat(int rasterClass, std::int32_t profileIdc, std::int32_t levelIdc,
                                                  bool xavcLongGop);
    static bool isXavcLongGopPreset(const tnH264Preset& preset) { return preset.isXAVC(); }
    // The preset closest to what a stream shows. A level of 0 and a bit rate
    // of 0 stand for any. XAVC presets win when they match raster, profile
    // and level exactly. Null when no preset has the raster.
    static const tnH264Preset* matchPreset(int rasterClass, std::int32_t profileIdc, std::int32_t levelIdc,
                                           bool longGop, std::int32_t bitRate);
    // The proxy format of an H.264 proxy sampling at the rate, or null (logged).
    static const tnH264ProxyFormat* GetProxyFormat(const tnVS& sampling, EFrameRate rate);
    // The 512-byte block of parameter sets of an AVC-Intra sampling at the
    // rate: the sequence parameter set padded with zero bytes to 250 bytes,
    // the picture parameter set padded to 256 bytes and a filler unit. Empty
    // (logged) for any other sampling or a raster and rate without a block.
    static std::string cannedParameterSets(const tnVS& sampling, EFrameRate rate);

    tnEssenceAttr& attributes() { return m_Attr; }
    const tnEssenceAttr& attributes() const { return m_Attr; }
    const std::set<std::uint32_t>& accessUnitSizes() const { return m_AccessUnitSizes; }
    const std::shared_ptr<SPS_PPS_set>& parameterSets() const { return m_ParameterSets; }
    void setParameterSets(std::shared_ptr<SPS_PPS_set> sets) { m_ParameterSets = std::move(sets); }
    // The fixed AVC-Intra frame size; 0 until known.
    std::uint32_t frameSize() const { return m_FrameSize; }
    // What the last sensing measured between delimiters: the bytes of the
    // first frame (from the start of the data) and of the second; 0 when the
    // data held fewer frames.
    std::uint32_t measuredFirstFrame() const { return m_MeasuredFirst; }
    std::uint32_t measuredSecondFrame() const { return m_MeasuredSecond; }

private:
    // The order-count state of frame sensing, carried from access unit to
    // access unit.
    struct OrderState {
        std::uint32_t previousFrameNum = 0;
        bool previousOperation5 = false;
        std::int64_t frameNumOffset = 0;
        std::int64_t previousLsb = 0;
        std::int64_t previousMsb = 0;
        std::int64_t lastIPosition = 0;
    };

    EFrameRate classify(const tnH264rbsp::Sps& sps);
    void recordAvcIntraSizes(std::uint32_t size);
    bool parameterSetsKnown() const { return m_ParameterSets && !m_ParameterSets->empty(); }
    EFrameRate senseCannedHeader();
    tnResult insertParameterSets(std::uint8_t* frame, std::uint32_t dataLength, std::uint32_t capacity,
                                 std::uint32_t& outLength);
    tnResult fixAvcIntraFrame(std::uint8_t* frame);
    std::string avcIntraHeader(std::span<const std::uint8_t> frame, std::size_t& firstSlice, bool& hasSlice) const;

    tnEssenceAttr m_Attr;
    std::set<std::uint32_t> m_AccessUnitSizes;
    std::size_t m_LastDelimiter = 0;
    // Delimiters the last sensing met: more than one means several frames.
    std::size_t m_SensedDelimiters = 0;
    std::uint32_t m_MeasuredFirst = 0;
    std::uint32_t m_MeasuredSecond = 0;
    std::shared_ptr<SPS_PPS_set> m_ParameterSets;
    std::uint32_t m_FrameSize = 0;
    std::shared_ptr<const tnH264rbsp::Sps> m_CurrentSps;
    std::shared_ptr<const tnH264rbsp::Pps> m_CurrentPps;
    OrderState m_Order;
    bool m_TruncationLogged = false;
};
