/*
 * Works out what an H.264 stream is from its first bytes: picture size, scan, bit rate, and
 * AVC-Intra class or preset. senseFirstFrame collects the parameter sets and the distances between
 * delimiters, and classify turns both into m_Attr. frameBufferSize starts this and falls back on
 * senseCannedHeader, which feeds canned sets through the same path. m_AccessUnitSizes is shared:
 * the constructor may seed it, senseFirstFrame adds to it and classify prunes it. parseNalUnits
 * keeps its own sets and order counters between access units, and samplingFromSps describes a
 * single sequence set without the object's state.
 */
#include <algorithm>
#include <array>
#include <climits>
#include <numeric>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnH264Attr.h"
#include "tnH264rbsp.h"
#include "tnLogModule.h"
#include "tnVideoSampling2H264.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;
using namespace tnH264rbsp;

namespace {

// The fixed frame sizes of AVC-Intra: a height of 720 lines or any other
// (1080), and the rate of the larger size, else any rate.
struct AvcIntraSize {
    int avcClass;
    bool lines720;
    EFrameRate rate;  // TN_FR_UNDEF: every other rate
    std::uint32_t bytes;
};

// The first fitting row wins, so a row with TN_FR_UNDEF has to follow the rows of its class and
// height that name a rate. Class 50 at 1080 lines with TN_FR_50 has no row of its own and gets
// 232960.
constexpr std::array<AvcIntraSize, 9> kAvcIntraSizes{{
    {50, false, TN_FR_25, 281088},
    {50, false, TN_FR_UNDEF, 232960},
    {50, true, TN_FR_50, 140800},
    {50, true, TN_FR_UNDEF, 116736},
    {100, false, TN_FR_25, 568832},
    {100, false, TN_FR_50, 568832},
    {100, false, TN_FR_UNDEF, 472576},
    {100, true, TN_FR_50, 284672},
    {100, true, TN_FR_UNDEF, 236544},
}};

// Every frame of AVC-Intra may come with or without its 512-byte header.
constexpr std::uint32_t kHeaderBlock = 512;

std::uint32_t avcIntraSize(int avcClass, std::int32_t height, EFrameRate rate) {
    const bool lines720 = height == 720;
    for (const auto& row : kAvcIntraSizes) {
        if (row.avcClass == avcClass && row.lines720 == lines720 && (row.rate == rate || row.rate == TN_FR_UNDEF)) {
            return row.bytes;
        }
    }
    return 0;
}

// Accepts a size with or without the header block, such as 232960 or 232448 for class 50.
bool isClassSize(int avcClass, std::uint32_t bytes) {
    return std::any_of(kAvcIntraSizes.begin(), kAvcIntraSizes.end(), [&](const AvcIntraSize& row) {
        return row.avcClass == avcClass && (row.bytes == bytes || row.bytes - kHeaderBlock == bytes);
    });
}

struct ProfileName {
    std::uint32_t profileIdc;
    const wchar_t* name;
};

// Holds the same eight profiles that isReadProfile lets through, so a valid sequence set finds its
// name here. A profile added there needs a row here too, or classify can throw for it.
constexpr std::array<ProfileName, 8> kProfileNames{{
    {44, L"Cavlc-444"},
    {66, L"Baseline"},
    {77, L"Main"},
    {88, L"Extended"},
    {100, L"High"},
    {110, L"High-10"},
    {122, L"High-422"},
    {244, L"High-444"},
}};

const wchar_t* profileName(std::uint32_t profileIdc) {
    for (const auto& row : kProfileNames) {
        if (row.profileIdc == profileIdc) return row.name;
    }
    return nullptr;
}

std::int32_t clampedInt(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// The rate the sequence's NAL HRD declares, or 0 without one.
std::uint64_t hrdBitRate(const Sps& sps) {
    if (!sps.vui_parameters_present_flag || !sps.vui.nal_hrd_parameters_present_flag) return 0;
    const Hrd& hrd = sps.vui.nal_hrd;
    // Only the first schedule counts, and readHrd stores at least one, so front() has an element
    // in a valid set. With bit_rate_value_minus1 = 781249 and scale 0 this is 781250 << 6 =
    // 50000000. The scale has 4 bits, so the shift is at most 21 and the result fits in 64 bits.
    return (std::uint64_t{hrd.bit_rate_value_minus1.front()} + 1) << (6 + hrd.bit_rate_scale);
}

std::string_view textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint32_t h264FrameBytesOrZero(const tnVS& sampling, EFrameRate rate) {
    try {
        return tnVideoSamplingHelper::h264FrameBytes(sampling, rate);
    } catch (const tnException&) {
        // A stream that was not recognised has no H.264 frame size.
        return 0;
    }
}

}  // namespace

// For a codec other than h264 the frame sizes may be known up front: a given first frame size goes
// before the table. Where neither yields a size, nothing is recorded and senseFirstFrame has to
// measure.
tnH264Attr::tnH264Attr(const tnVS& description, EFrameRate rate) {
    m_Attr.m_Sampling = description;
    m_Attr.m_FrameRate = rate;
    if (description.isEqual(keys::kCodec, L"h264")) return;
    const std::int32_t height = description.getInt(keys::kDisplayHeight, 0);
    const std::int32_t firstFrameSize = description.getInt(keys::kFirstFrameSize, 0);
    std::uint32_t size = 0;
    if (firstFrameSize > 0) {
        size = static_cast<std::uint32_t>(firstFrameSize);
    } else if (description.isAvcIntra50()) {
        size = avcIntraSize(50, height, rate);
    } else if (description.isAvcIntra100()) {
        size = avcIntraSize(100, height, rate);
    }
    if (size != 0) recordAvcIntraSizes(size);
}

bool tnH264Attr::isAvcIntraFrameSize(std::uint32_t bytes) {
    return std::any_of(kAvcIntraSizes.begin(), kAvcIntraSizes.end(),
                       [&](const AvcIntraSize& row) { return row.bytes == bytes; });
}

void tnH264Attr::recordAvcIntraSizes(std::uint32_t size) {
    m_AccessUnitSizes.insert(size);
    // Below 512 the unsigned subtraction would wrap to a huge size.
    if (size >= kHeaderBlock) m_AccessUnitSizes.insert(size - kHeaderBlock);
}

// The first valid sequence set describes the stream and later ones are skipped, while each valid
// picture set is kept. Sizes already in m_AccessUnitSizes stay and join the ones measured here.
// TN_FR_UNDEF as the argument keeps the rate set before; as the result it means not recognised.
EFrameRate tnH264Attr::senseFirstFrame(std::span<const std::uint8_t> data, EFrameRate rate) {
    if (rate != TN_FR_UNDEF) m_Attr.m_FrameRate = rate;
    m_ParameterSets = std::make_shared<SPS_PPS_set>();
    Sps sps;
    bool validPps = false;
    m_SensedDelimiters = 0;
    m_MeasuredFirst = 0;
    m_MeasuredSecond = 0;
    NalScanner units(data);
    for (const NalUnit* unit = &units.next(); unit->type != kNalNone; unit = &units.next()) {
        if (unit->type == kNalSps && !sps.valid) {
            Reader reader(unit->payload(data));
            parseSps(reader, sps);
            if (sps.valid) m_ParameterSets->addSequenceSet(textOf(unit->withHeader(data)));
        } else if (unit->type == kNalPps) {
            Reader reader(unit->payload(data));
            Pps pps;
            parsePps(reader, pps);
            if (pps.valid) {
                m_ParameterSets->addPictureSet(textOf(unit->withHeader(data)));
                validPps = true;
            }
        } else if (unit->type == kNalDelimiter) {
            if (m_SensedDelimiters > 0) {
                // A size is the distance from one delimiter to the next, so the data after the
                // last one is not measured. Delimiters at 0, 232960 and 465920 give 232960 twice.
                const auto size = static_cast<std::uint32_t>(unit->start - m_LastDelimiter);
                m_AccessUnitSizes.insert(size);
                if (m_SensedDelimiters == 1) m_MeasuredFirst = static_cast<std::uint32_t>(unit->start);
                if (m_SensedDelimiters == 2) m_MeasuredSecond = size;
            }
            ++m_SensedDelimiters;
            m_LastDelimiter = unit->start;
        }
    }
    // With fewer than two delimiters and no size from before, the whole buffer counts as one
    // frame.
    if (m_AccessUnitSizes.empty()) {
        const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
        m_AccessUnitSizes.insert(length);
        if (validPps && length >= kHeaderBlock) m_AccessUnitSizes.insert(length - kHeaderBlock);
    }
    if (!sps.valid || !validPps) {
        TL_WriteLog(4, tnLogModule().c_str(), L"AVC-I Has no SPS or PPS on first frame");
        return TN_FR_UNDEF;
    }
    return classify(sps);
}

// Intra-only streams, with max_num_ref_frames at 0, are matched to an AVC-Intra class by frame
// size and level; streams with references go to XAVC or a generic description by profile and
// level. Where this returns TN_FR_UNDEF for lack of usable sizes or a rate, m_Attr is still
// untouched.
EFrameRate tnH264Attr::classify(const Sps& sps) {
    constexpr std::uint32_t kSmallestFrame = 2048;
    // Drops lengths too short for a picture, such as a few parameter sets that were measured as a
    // frame.
    std::erase_if(m_AccessUnitSizes, [](std::uint32_t size) { return size < kSmallestFrame; });
    if (m_AccessUnitSizes.empty()) return TN_FR_UNDEF;
    if (m_AccessUnitSizes.size() >= 3) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Unexpected number of accessUnit sizes %d",
                    static_cast<int>(m_AccessUnitSizes.size()));
        return TN_FR_UNDEF;
    }
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(m_Attr.m_FrameRate, numerator, denominator);
    if (denominator == 0) {
        // The bit rate comes from the frame rate: without one there is nothing to describe.
        TL_WriteLog(4, tnLogModule().c_str(), L"H.264 sensing without a frame rate");
        return TN_FR_UNDEF;
    }
    // Mean frame size times frame rate times 8: one size of 281088 bytes at 25/1 gives 56217600
    // bits per second. This must come before the partner size is added below, which would shift
    // the mean.
    const std::uint64_t sum = std::accumulate(m_AccessUnitSizes.begin(), m_AccessUnitSizes.end(), std::uint64_t{0});
    const std::int32_t sensedRate =
        clampedInt(static_cast<std::int64_t>(sum / m_AccessUnitSizes.size() * numerator * 8 / denominator));
    if (m_AccessUnitSizes.size() == 1) {
        const std::uint32_t size = *m_AccessUnitSizes.begin();
        if (isAvcIntraFrameSize(size + kHeaderBlock)) {
            // A lone 232448 gains 232960 as its partner, so that m_FrameBytes, the largest size,
            // includes the header block.
            m_AccessUnitSizes.insert(size + kHeaderBlock);
        } else if (isAvcIntraFrameSize(size)) {
            m_AccessUnitSizes.insert(size - kHeaderBlock);
        }
    }

    const std::int32_t width = clampedInt((std::int64_t{sps.pic_width_in_mbs_minus1} + 1) * 16);
    // A map unit of an interlaced stream covers two rows of macroblocks: 33 + 1 units give 34 * 16
    // * 2 = 1088 lines. That is read as 1080, since the coded height has to be a multiple of 16.
    std::int32_t height =
        clampedInt((std::int64_t{sps.pic_height_in_map_units_minus1} + 1) * 16 * (sps.frame_mbs_only_flag ? 1 : 2));
    if (height == 1088 && width == 1920) height = 1080;
    const std::wstring scan = sps.frame_mbs_only_flag ? keys::kScanProgressive : keys::kScanInterlace;
    // A reference, so the changes below go straight to m_Attr. The XAVC, generic and AVC-Intra
    // branches replace this base as a whole; the last branch builds on it.
    tnVS& vs = m_Attr.m_Sampling;
    vs = tnVideoSampling2::makeH264Base(sensedRate);
    vs.set(keys::kStoredWidth, width);
    vs.set(keys::kDisplayWidth, width);
    vs.set(keys::kStoredHeight, height);
    vs.set(keys::kDisplayHeight, height);
    vs.set(keys::kScan, scan);

    const std::uint64_t hrdRate = hrdBitRate(sps);
    const std::int32_t rate = hrdRate != 0 ? clampedInt(static_cast<std::int64_t>(hrdRate)) : sensedRate;
    const std::uint32_t profile = sps.profile_idc;
    const std::uint32_t level = sps.level_idc;
    const tnH264Preset* preset = nullptr;
    if (sps.max_num_ref_frames > 0) {
        if (profile == 122 && level > 40) {
            vs = tnVideoSampling2::makeXAVC_HD50(scan, width, height, width, height);
        } else {
            const wchar_t* name = profileName(profile);
            const bool plainHigh = (profile == 100 || profile == 110) && level > 40;
            if (!plainHigh) {
                if (name == nullptr) {
                    TL_WriteLog(3, tnLogModule().c_str(), L"Unsupported generic H.264 profile %d", profile);
                    TN_THROW(tnException, L"Unknown H.264 Profile", kUnknownProfile);
                }
                TL_WriteLog(6, tnLogModule().c_str(), L"Video format generic H.264 %s @%d.%d", name, level / 10,
                            level % 10);
            }
            vs = tnVideoSampling2::makeMPEG4_422(scan, rate, 14, height, width, height, width);
            preset = matchPreset(tnVideoSamplingHelper::videoFormat(vs), static_cast<std::int32_t>(profile),
                                 static_cast<std::int32_t>(level), true, rate);
            // Without a preset, the profile and level themselves are recorded next to a wildcard
            // number. name is not null here, since the check above would have thrown.
            if (!plainHigh && preset == nullptr) {
                vs.set(keys::kH264Preset, tnAttributes::kWildcardInt);
                vs.set(keys::kH264Profile, name);
                vs.set(keys::kH264Level, static_cast<std::int32_t>(level));
            }
        }
    } else {
        const bool all50 = std::all_of(m_AccessUnitSizes.begin(), m_AccessUnitSizes.end(),
                                       [](std::uint32_t size) { return isClassSize(50, size); });
        const bool all100 = std::all_of(m_AccessUnitSizes.begin(), m_AccessUnitSizes.end(),
                                        [](std::uint32_t size) { return isClassSize(100, size); });
        const bool levels50 = profile == 110 && (level == 32 || level == 40);
        const bool levels100 = profile == 122 && (level == 41 || level == 42);
        // Frame sizes and level together decide the class. Where the sizes do not fit,
        // constraint_set3_flag, the mark of intra-only coding in these profiles, lets the sequence
        // set decide alone: profile 110 at level 40 with the flag becomes class 50 whatever the
        // frame size. For class 100 this way is open at level 41 but not at 42.
        if ((all50 && levels50) || (!(all100 && levels100) && levels50 && sps.constraint_set3_flag)) {
            if (!all50) {
                TL_WriteLog(4, tnLogModule().c_str(),
                            L"AVC-I frame sense based on SPS as CDCI identifying wrong essence (Omneon file?)");
            }
            vs = tnVideoSampling2::makeMPEG4_AVCIntra50(scan, height);
        } else if ((all100 && levels100) || (profile == 122 && level == 41 && sps.constraint_set3_flag)) {
            if (!(all100 && levels100)) {
                TL_WriteLog(4, tnLogModule().c_str(),
                            L"AVC-I frame sense based on SPS as CDCI identifying wrong essence (Omneon file?)");
            }
            vs = tnVideoSampling2::makeMPEG4_AVCIntra100(scan, height);
        } else {
            vs.set(keys::kBrand, L"avc");
            vs.set(keys::kMpegMaxGopLength, 1);
            vs.set(keys::kBitRate, rate);
            preset = matchPreset(tnVideoSamplingHelper::videoFormat(vs), static_cast<std::int32_t>(profile),
                                 static_cast<std::int32_t>(level), false, rate);
        }
    }
    if (preset != nullptr) {
        vs.set(keys::kH264Preset, preset->number);
        vs.set(keys::kBitRate, preset->bitRate);
        if (preset->isXAVC()) vs.set(keys::kBrand, L"XAVC");
    }
    m_Attr.m_Valid = true;
    m_Attr.m_FrameBytes = *m_AccessUnitSizes.rbegin();
    m_Attr.m_Aspect = 2;
    return m_Attr.m_FrameRate;
}

// Describes the stream from canned sets when its own are not known. The rate set before is kept
// and m_FrameSize is not touched.
EFrameRate tnH264Attr::senseCannedHeader() {
    const std::string canned = cannedParameterSets(m_Attr.m_Sampling, m_Attr.m_FrameRate);
    if (canned.empty()) return TN_FR_UNDEF;
    return senseFirstFrame(bytesOf(canned), TN_FR_UNDEF);
}

// While no parameter sets are known the data is sensed; after that the stored size is returned
// whatever data holds. size is written even when the result is kNotRecognised.
tnResult tnH264Attr::frameBufferSize(std::span<const std::uint8_t> data, std::uint32_t& size) {
    if (!parameterSetsKnown()) {
        const bool recognised = senseFirstFrame(data, TN_FR_UNDEF) != TN_FR_UNDEF;
        m_FrameSize = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
        // A probe of a raw file holds several frames: each is one of the sizes
        // sensed, the largest the first.
        if (recognised && m_SensedDelimiters > 1) m_FrameSize = m_Attr.m_FrameBytes;
        std::uint32_t expected = m_Attr.m_FixedFrameBytes;
        if (expected == 0) expected = h264FrameBytesOrZero(m_Attr.m_Sampling, m_Attr.m_FrameRate);
        // The sums run in 64 bits so that a size near the 32-bit limit cannot wrap into a match.
        // With 232960 expected, 232448 grows to 232960, which leaves room for the header, and an
        // AVC-Intra size of 233472 shrinks to 232960.
        if (std::uint64_t{m_FrameSize} + kHeaderBlock == expected) {
            // The frame came without its header block.
            m_FrameSize = expected;
        } else if (m_Attr.m_Sampling.isAvcIntra() && std::uint64_t{expected} + kHeaderBlock == m_FrameSize) {
            m_FrameSize -= kHeaderBlock;
        }
    }
    size = m_FrameSize;
    if (!parameterSetsKnown()) senseCannedHeader();
    return m_Attr.m_Valid ? TN_S_OK : kNotRecognised;
}

// Returns a letter for the type of the first slice, or 0 without a slice or before both sets were
// seen; position is then left alone. m_CurrentSps and m_CurrentPps outlive the call, so an access
// unit without sets uses the last ones. Access units must come in stream order, because m_Order
// carries the counters forward.
char tnH264Attr::parseNalUnits(std::span<const std::uint8_t> accessUnit, std::int32_t& position) {
    NalScanner units(accessUnit);
    const NalUnit* unit = &units.next();
    for (; unit->type != kNalNone && !isSliceType(unit->type); unit = &units.next()) {
        if (unit->type == kNalSps) {
            auto sps = std::make_shared<Sps>();
            Reader reader(unit->payload(accessUnit));
            parseSps(reader, *sps);
            if (sps->valid) m_CurrentSps = std::move(sps);
        } else if (unit->type == kNalPps && m_CurrentSps) {
            auto pps = std::make_shared<Pps>();
            Reader reader(unit->payload(accessUnit));
            parsePps(reader, *pps);
            if (pps->valid) m_CurrentPps = std::move(pps);
        }
    }
    if (unit->type == kNalNone || !m_CurrentSps || !m_CurrentPps) return 0;

    const Sps& sps = *m_CurrentSps;
    Reader reader(unit->payload(accessUnit));
    const SliceHeader header = parseSliceHeader(reader, *unit, sps, *m_CurrentPps);
    // Slice types 5 to 9 mean the same as 0 to 4; SP counts as P and SI as I.
    char letter = "PBIPI"[header.slice_type % 5];
    std::int64_t at = 0;
    OrderState& order = m_Order;
    if (sps.pic_order_cnt_type == 0) {
        const std::int64_t maxLsb = std::int64_t{1} << (sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
        const std::int64_t lsb = header.pic_order_cnt_lsb;
        std::int64_t msb = order.previousMsb;
        // The low bits wrap at maxLsb. With maxLsb = 16, a step from 14 to 2 is a drop of 12, at
        // least half the range, so 16 is added to the high part. A jump up by more than half
        // belongs to a picture from before the wrap and takes 16 off.
        if (lsb < order.previousLsb && order.previousLsb - lsb >= maxLsb / 2) {
            msb = order.previousMsb + maxLsb;
        } else if (lsb > order.previousLsb && lsb - order.previousLsb > maxLsb / 2) {
            msb = order.previousMsb - maxLsb;
        }
        order.previousLsb = lsb;
        order.previousMsb = msb;
        at = (lsb + msb) / 2;
    } else if (sps.pic_order_cnt_type == 2) {
        std::int64_t count = 0;
        if (unit->type == kNalIdrSlice) {
            order.frameNumOffset = 0;
        } else {
            std::int64_t offset = order.previousOperation5 ? 0 : order.frameNumOffset;
            // A lower frame_num means that it wrapped: with 4 bits and offset 0, 15 followed by 0
            // adds 16, so a reference picture gets count 32 and position 16.
            if (header.frame_num < order.previousFrameNum)
                offset += std::int64_t{1} << (sps.log2_max_frame_num_minus4 + 4);
            order.frameNumOffset = offset;
            count = 2 * (offset + header.frame_num) - (unit->reference ? 0 : 1);
        }
        order.previousFrameNum = header.frame_num;
        order.previousOperation5 = header.memory_management_operation_5;
        at = count / 2;
    } else {
        // Order count type 1 is not worked out: the letter is X and the position 0.
        letter = 'X';
    }
    if (letter == 'I') {
        order.lastIPosition = at;
        if (unit->type == kNalSlice) letter = 'i';
    }
    if (sps.pic_order_cnt_type == 0) at -= order.lastIPosition;
    position = clampedInt(at);
    return letter;
}

// Takes a sequence set with start code and header byte, with the header byte alone, or as bare
// payload. A set that cannot be read gives a default description.
tnVS tnH264Attr::samplingFromSps(std::string_view text) {
    std::span<const std::uint8_t> bytes = bytesOf(text);
    const StartCode code = findStartCode(bytes, 0);
    if (code.length != 0 && code.position == 0) {
        bytes = bytes.subspan(std::min(bytes.size(), code.length + 1));
    } else if (!bytes.empty() && (bytes[0] & 0x9F) == kNalSps) {
        // The mask ignores the two reference bits, so 0x67 and 0x27 both pass as type 7. No
        // profile that isReadProfile accepts gives 7 under this mask, so a bare payload keeps its
        // first byte.
        bytes = bytes.subspan(1);
    }
    Sps sps;
    Reader reader(bytes);
    parseSps(reader, sps);
    tnVS vs;
    if (!sps.valid) return vs;

    std::int64_t width = (std::int64_t{sps.pic_width_in_mbs_minus1} + 1) * 16;
    std::int64_t height = (std::int64_t{sps.pic_height_in_map_units_minus1} + 1) * 16;
    std::int64_t displayWidth = width;
    std::int64_t displayHeight = height;
    if (sps.frame_cropping_flag) {
        // The offsets count as lines and samples whatever the crop unit: the
        // common case, 1088 coded lines, is read as 1080 below anyway.
        displayWidth = width - sps.frame_crop_left_offset - sps.frame_crop_right_offset;
        displayHeight = height - sps.frame_crop_top_offset - sps.frame_crop_bottom_offset;
    }
    if (sps.vui_parameters_present_flag) {
        if (const std::uint64_t rate = hrdBitRate(sps); rate != 0) {
            // Rounds to the nearest megabit: 49999872 becomes 50000000.
            vs.set(keys::kBitRate, clampedInt(static_cast<std::int64_t>((rate + 500000) / 1000000 * 1000000)));
        }
        if (sps.vui.aspect_ratio_info_present_flag) {
            const std::uint32_t idc = sps.vui.aspect_ratio_idc;
            if (idc == 255) {
                // Widens to square pixels: 1440 samples at 4:3 display as 1920. A sar_height of
                // zero leaves the width alone.
                if (sps.vui.sar_height != 0) displayWidth = displayWidth * sps.vui.sar_width / sps.vui.sar_height;
            } else if (idc > 1) {
                TL_WriteLog(7, tnLogModule().c_str(), L"Aspect ratio indicator %d in H.264 not handled", idc);
            }
        }
    }
    if (sps.frame_mbs_only_flag) {
        vs.set(keys::kScan, keys::kScanProgressive);
    } else {
        vs.set(keys::kScan, keys::kScanInterlace);
        height *= 2;
        displayHeight *= 2;
    }
    vs.set(keys::kStoredWidth, clampedInt(width));
    vs.set(keys::kStoredHeight, height == 1088 ? 1080 : clampedInt(height));
    vs.set(keys::kDisplayWidth, clampedInt(displayWidth));
    vs.set(keys::kDisplayHeight, height == 1088 ? 1080 : clampedInt(displayHeight));
    if (const wchar_t* name = profileName(sps.profile_idc)) vs.set(keys::kH264Profile, name);
    vs.set(keys::kH264Level, static_cast<std::int32_t>(sps.level_idc));
    // Profiles 66, 77 and 88 carry no chroma_format_idc, so for them the default of Sps decides.
    // The default case stands for 3, since readChromaFields refuses anything higher.
    switch (sps.chroma_format_idc) {
        case 0:
            TL_WriteLog(3, tnLogModule().c_str(), L"Unexpected H.264 Chroma sub sampling 4:0:0 -- Monochrome");
            break;
        case 1:
            vs.set(keys::kChromaSampling, L"420");
            break;
        case 2:
            vs.set(keys::kChromaSampling, L"422");
            break;
        default:
            vs.set(keys::kChromaSampling, L"444");
            TL_WriteLog(6, tnLogModule().c_str(), L"Unexpected H.264 Chroma sub sampling 4:4:4");
            break;
    }
    vs.set(keys::kBitDepth, static_cast<std::int32_t>(sps.bit_depth_luma_minus8 + 8));
    return vs;
}
