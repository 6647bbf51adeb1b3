/*
 * Reads H.264 syntax: NalScanner cuts a byte stream into units at their start codes, Reader turns
 * a unit's payload into bits and Exp-Golomb numbers, and the parse functions fill Sps, Pps and
 * SliceHeader from it. Fields carry no markers, so each must be read in the order of the standard
 * even when its value is not used. In a parameter set a value out of range ends the parse with
 * false; reading past the end throws. A slice header needs the sequence and picture set it refers
 * to, as they fix the width and presence of its fields.
 */
#include "tnH264rbsp.h"

#include <algorithm>

#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"

namespace tnH264rbsp {

namespace {

// As a default argument, site is evaluated where the function is called, not here.
[[noreturn]] void fallenOffEnd(const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnException, L"Fallen off end reading SPS/PPS", TN_E_FAIL);
}

// Limits of the standard that guard what is derived from a parameter set:
// shifts, array sizes and the picture size in 32 bits.
constexpr std::uint32_t kMaxSpsId = 31;
constexpr std::uint32_t kMaxPpsId = 255;
// Keeps the shifts that parseNalUnits derives from these fields at 1 << 16 or less.
constexpr std::uint32_t kMaxLog2Minus4 = 12;
constexpr std::uint32_t kMaxBitDepthMinus8 = 6;
constexpr std::uint32_t kMaxOrderCountCycle = 255;
// This limit and those for slice groups, reference indices and frame macroblocks are counts,
// tested with >= against fields that store the count minus one. The others are the largest values
// allowed.
constexpr std::uint32_t kMaxCpbCount = 32;
constexpr std::uint32_t kMaxSliceGroups = 8;
constexpr std::uint32_t kMaxRefIdx = 32;
// The largest frame of any level (MaxFS of level 6.2) and its widest or
// tallest side, Sqrt(8 * MaxFS), in macroblocks.
constexpr std::uint32_t kMaxFrameMacroblocks = 139264;
constexpr std::uint32_t kMaxSideMacroblocks = 1055;

bool hasChromaFields(std::uint32_t profile) {
    return profile == 44 || profile == 100 || profile == 110 || profile == 122 || profile == 244;
}

// An unlisted profile is refused at once, since it may bring fields that readSps does not know and
// that would shift the ones after them.
bool isReadProfile(std::uint32_t profile) {
    return profile == 66 || profile == 77 || profile == 88 || hasChromaFields(profile);
}

// Scales of one list in zig-zag order, stored in raster order. False for a
// delta outside the standard's range.
template <std::size_t N>
bool readScalingList(Reader& reader, std::array<std::uint8_t, N>& list, const std::array<std::uint8_t, N>& zigZag,
                     bool& useDefault) {
    std::int32_t last = 8;
    std::int32_t next = 8;
    for (std::size_t j = 0; j < N; ++j) {
        if (next != 0) {
            const std::int32_t delta = reader.se();
            if (delta < -128 || delta > 127) return false;
            next = (last + delta + 256) % 256;
            // Only a zero at the very first entry asks for the default matrix. No delta is read
            // after a zero, so the flag then keeps its value.
            useDefault = j == 0 && next == 0;
        }
        // Once next is 0 the last scale repeats to the end: deltas 8 and -16 give 16 in the first
        // place and in all the others.
        list[zigZag[j]] = static_cast<std::uint8_t>(next == 0 ? last : next);
        last = list[zigZag[j]];
    }
    return true;
}

bool readHrd(Reader& reader, Hrd& hrd) {
    hrd.cpb_cnt_minus1 = reader.ue();
    // Checked before the loop, which stores three values per schedule. The loop runs at least
    // once, and hrdBitRate relies on that.
    if (hrd.cpb_cnt_minus1 >= kMaxCpbCount) return false;
    hrd.bit_rate_scale = reader.u(4);
    hrd.cpb_size_scale = reader.u(4);
    for (std::uint32_t i = 0; i <= hrd.cpb_cnt_minus1; ++i) {
        hrd.bit_rate_value_minus1.push_back(reader.ue());
        hrd.cpb_size_value_minus1.push_back(reader.ue());
        hrd.cbr_flag.push_back(reader.flag());
    }
    hrd.initial_cpb_removal_delay_length_minus1 = reader.u(5);
    hrd.cpb_removal_delay_length_minus1 = reader.u(5);
    hrd.dpb_output_delay_length_minus1 = reader.u(5);
    hrd.time_offset_length = reader.u(5);
    return true;
}

bool readVui(Reader& reader, Vui& vui) {
    constexpr std::uint32_t kExtendedSar = 255;
    vui.aspect_ratio_info_present_flag = reader.flag();
    if (vui.aspect_ratio_info_present_flag) {
        vui.aspect_ratio_idc = reader.u(8);
        if (vui.aspect_ratio_idc == kExtendedSar) {
            vui.sar_width = reader.u(16);
            vui.sar_height = reader.u(16);
        }
    }
    vui.overscan_info_present_flag = reader.flag();
    if (vui.overscan_info_present_flag) vui.overscan_appropriate_flag = reader.flag();
    vui.video_signal_type_present_flag = reader.flag();
    if (vui.video_signal_type_present_flag) {
        vui.video_format = reader.u(3);
        vui.video_full_range_flag = reader.flag();
        vui.colour_description_present_flag = reader.flag();
        if (vui.colour_description_present_flag) {
            vui.colour_primaries = reader.u(8);
            vui.transfer_characteristics = reader.u(8);
            vui.matrix_coefficients = reader.u(8);
        }
    }
    vui.chroma_loc_info_present_flag = reader.flag();
    if (vui.chroma_loc_info_present_flag) {
        vui.chroma_sample_loc_type_top_field = reader.ue();
        vui.chroma_sample_loc_type_bottom_field = reader.ue();
    }
    vui.timing_info_present_flag = reader.flag();
    if (vui.timing_info_present_flag) {
        vui.num_units_in_tick = reader.u(32);
        vui.time_scale = reader.u(32);
        vui.fixed_frame_rate_flag = reader.flag();
    }
    vui.nal_hrd_parameters_present_flag = reader.flag();
    if (vui.nal_hrd_parameters_present_flag && !readHrd(reader, vui.nal_hrd)) return false;
    vui.vcl_hrd_parameters_present_flag = reader.flag();
    if (vui.vcl_hrd_parameters_present_flag && !readHrd(reader, vui.vcl_hrd)) return false;
    if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag) {
        vui.low_delay_hrd_flag = reader.flag();
    }
    vui.pic_struct_present_flag = reader.flag();
    vui.bitstream_restriction_flag = reader.flag();
    if (vui.bitstream_restriction_flag) {
        vui.motion_vectors_over_pic_boundaries_flag = reader.flag();
        vui.max_bytes_per_pic_denom = reader.ue();
        vui.max_bits_per_mb_denom = reader.ue();
        vui.log2_max_mv_length_horizontal = reader.ue();
        vui.log2_max_mv_length_vertical = reader.ue();
        vui.max_num_reorder_frames = reader.ue();
        vui.max_dec_frame_buffering = reader.ue();
    }
    return true;
}

bool readChromaFields(Reader& reader, Sps& sps) {
    sps.chroma_format_idc = reader.ue();
    if (sps.chroma_format_idc > 3) return false;
    if (sps.chroma_format_idc == 3) sps.separate_colour_plane_flag = reader.flag();
    sps.bit_depth_luma_minus8 = reader.ue();
    sps.bit_depth_chroma_minus8 = reader.ue();
    if (sps.bit_depth_luma_minus8 > kMaxBitDepthMinus8 || sps.bit_depth_chroma_minus8 > kMaxBitDepthMinus8) {
        return false;
    }
    sps.qpprime_y_zero_transform_bypass_flag = reader.flag();
    sps.seq_scaling_matrix_present_flag = reader.flag();
    if (!sps.seq_scaling_matrix_present_flag) return true;
    // Twelve lists exist only for 4:4:4. The first six have 4x4 entries and the rest 8x8, which is
    // why the index drops by 6 for those.
    const std::size_t lists = sps.chroma_format_idc != 3 ? 8 : 12;
    for (std::size_t i = 0; i < lists; ++i) {
        sps.seq_scaling_list_present_flag[i] = reader.flag();
        if (!sps.seq_scaling_list_present_flag[i]) continue;
        const bool read =
            i < 6 ? readScalingList(reader, sps.scaling_list_4x4[i], kZigZag4x4, sps.use_default_scaling_matrix_flag[i])
                  : readScalingList(reader, sps.scaling_list_8x8[i - 6], kZigZag8x8,
                                    sps.use_default_scaling_matrix_flag[i]);
        if (!read) return false;
    }
    return true;
}

bool readOrderCount(Reader& reader, Sps& sps) {
    sps.pic_order_cnt_type = reader.ue();
    if (sps.pic_order_cnt_type == 0) {
        sps.log2_max_pic_order_cnt_lsb_minus4 = reader.ue();
        return sps.log2_max_pic_order_cnt_lsb_minus4 <= kMaxLog2Minus4;
    }
    // Type 2 has no fields of its own, and a type above 2 is refused.
    if (sps.pic_order_cnt_type != 1) return sps.pic_order_cnt_type == 2;
    sps.delta_pic_order_always_zero_flag = reader.flag();
    sps.offset_for_non_ref_pic = reader.se();
    sps.offset_for_top_to_bottom_field = reader.se();
    sps.num_ref_frames_in_pic_order_cnt_cycle = reader.ue();
    if (sps.num_ref_frames_in_pic_order_cnt_cycle > kMaxOrderCountCycle) return false;
    for (std::uint32_t i = 0; i < sps.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
        sps.offset_for_ref_frame.push_back(reader.se());
    }
    return true;
}

bool readSize(Reader& reader, Sps& sps) {
    sps.pic_width_in_mbs_minus1 = reader.ue();
    sps.pic_height_in_map_units_minus1 = reader.ue();
    sps.frame_mbs_only_flag = reader.flag();
    if (!sps.frame_mbs_only_flag) sps.mb_adaptive_frame_field_flag = reader.flag();
    sps.direct_8x8_inference_flag = reader.flag();
    const std::uint64_t widthMbs = std::uint64_t{sps.pic_width_in_mbs_minus1} + 1;
    const std::uint64_t heightMbs =
        (std::uint64_t{sps.pic_height_in_map_units_minus1} + 1) * (sps.frame_mbs_only_flag ? 1 : 2);
    // Limits each side to 1055 * 16 = 16880 samples, so that sizes derived from it fit in 32 bits.
    // The counts above are 64 bits wide, so a huge value fails here instead of wrapping below the
    // limit.
    if (widthMbs > kMaxSideMacroblocks || heightMbs > kMaxSideMacroblocks) return false;
    sps.frame_cropping_flag = reader.flag();
    if (sps.frame_cropping_flag) {
        sps.frame_crop_left_offset = reader.ue();
        sps.frame_crop_right_offset = reader.ue();
        sps.frame_crop_top_offset = reader.ue();
        sps.frame_crop_bottom_offset = reader.ue();
        // Whatever the crop unit, the crop lies inside the picture.
        if (std::uint64_t{sps.frame_crop_left_offset} + sps.frame_crop_right_offset >= widthMbs * 16 ||
            std::uint64_t{sps.frame_crop_top_offset} + sps.frame_crop_bottom_offset >= heightMbs * 16) {
            return false;
        }
    }
    return true;
}

bool readSps(Reader& reader, Sps& sps) {
    sps.profile_idc = reader.u(8);
    if (!isReadProfile(sps.profile_idc)) return false;
    sps.constraint_set0_flag = reader.flag();
    sps.constraint_set1_flag = reader.flag();
    sps.constraint_set2_flag = reader.flag();
    sps.constraint_set3_flag = reader.flag();
    sps.constraint_further_bits = reader.u(4);
    sps.level_idc = reader.u(8);
    sps.seq_parameter_set_id = reader.ue();
    if (sps.seq_parameter_set_id > kMaxSpsId) return false;
    if (hasChromaFields(sps.profile_idc) && !readChromaFields(reader, sps)) return false;
    sps.log2_max_frame_num_minus4 = reader.ue();
    if (sps.log2_max_frame_num_minus4 > kMaxLog2Minus4) return false;
    if (!readOrderCount(reader, sps)) return false;
    sps.max_num_ref_frames = reader.ue();
    sps.gaps_in_frame_num_value_allowed_flag = reader.flag();
    if (!readSize(reader, sps)) return false;
    sps.vui_parameters_present_flag = reader.flag();
    return !sps.vui_parameters_present_flag || readVui(reader, sps.vui);
}

bool readSliceGroups(Reader& reader, Pps& pps) {
    pps.num_slice_groups_minus1 = reader.ue();
    if (pps.num_slice_groups_minus1 >= kMaxSliceGroups) return false;
    if (pps.num_slice_groups_minus1 == 0) return true;
    pps.slice_group_map_type = reader.ue();
    switch (pps.slice_group_map_type) {
        case 0:
            for (std::uint32_t group = 0; group <= pps.num_slice_groups_minus1; ++group) {
                pps.run_length_minus1.push_back(reader.ue());
            }
            return true;
        case 2:
            // One rectangle fewer than there are groups: the last group is the rest of the
            // picture.
            for (std::uint32_t group = 0; group < pps.num_slice_groups_minus1; ++group) {
                pps.top_left.push_back(reader.ue());
                pps.bottom_right.push_back(reader.ue());
            }
            return true;
        case 3:
        case 4:
        case 5:
            pps.slice_group_change_direction_flag = reader.flag();
            pps.slice_group_change_rate_minus1 = reader.ue();
            return true;
        case 6: {
            pps.pic_size_in_map_units_minus1 = reader.ue();
            // Bounds the table below, which takes one entry per map unit.
            if (pps.pic_size_in_map_units_minus1 >= kMaxFrameMacroblocks) return false;
            unsigned bits = 0;  // Ceil(Log2(num_slice_groups_minus1 + 1))
            while ((1u << bits) < pps.num_slice_groups_minus1 + 1) ++bits;
            for (std::uint32_t i = 0; i <= pps.pic_size_in_map_units_minus1; ++i) {
                pps.slice_group_id.push_back(reader.u(bits));
            }
            return true;
        }
        default:
            return pps.slice_group_map_type == 1;
    }
}

// Stops before the optional 8x8 transform and scaling fields that can close a picture set, as
// parseSliceHeader does not need them.
bool readPps(Reader& reader, Pps& pps) {
    pps.pic_parameter_set_id = reader.ue();
    pps.seq_parameter_set_id = reader.ue();
    if (pps.pic_parameter_set_id > kMaxPpsId || pps.seq_parameter_set_id > kMaxSpsId) return false;
    pps.entropy_coding_mode_flag = reader.flag();
    pps.bottom_field_pic_order_in_frame_present_flag = reader.flag();
    if (!readSliceGroups(reader, pps)) return false;
    pps.num_ref_idx_l0_default_active_minus1 = reader.ue();
    pps.num_ref_idx_l1_default_active_minus1 = reader.ue();
    if (pps.num_ref_idx_l0_default_active_minus1 >= kMaxRefIdx ||
        pps.num_ref_idx_l1_default_active_minus1 >= kMaxRefIdx) {
        return false;
    }
    pps.weighted_pred_flag = reader.flag();
    pps.weighted_bipred_idc = reader.u(2);
    pps.pic_init_qp_minus26 = reader.se();
    pps.pic_init_qs_minus26 = reader.se();
    pps.chroma_qp_index_offset = reader.se();
    pps.deblocking_filter_control_present_flag = reader.flag();
    pps.constrained_intra_pred_flag = reader.flag();
    pps.redundant_pic_cnt_present_flag = reader.flag();
    return true;
}

// Each pass reads at least one bit, so a unit without the closing code ends
// at the reader's end.
void skipRefPicListModification(Reader& reader) {
    if (!reader.flag()) return;
    // modification_of_pic_nums_idc, then its one value, until the closing 3.
    for (std::uint32_t idc = reader.ue(); idc != 3; idc = reader.ue()) reader.ue();
}

void skipWeights(Reader& reader, std::uint32_t activeMinus1, bool chroma) {
    // activeMinus1 may come straight from the slice without a range check. Each pass reads at
    // least one bit, so a huge count stops when the reader runs out and throws.
    for (std::uint64_t i = 0; i <= activeMinus1; ++i) {
        if (reader.flag()) {
            reader.se();
            reader.se();
        }
        if (chroma && reader.flag()) {
            for (int j = 0; j < 2; ++j) {
                reader.se();
                reader.se();
            }
        }
    }
}

void skipPredWeightTable(Reader& reader, const Sps& sps, const SliceHeader& header, bool bidirectional) {
    // The weights themselves are dropped; they are read so that the reader stands at the reference
    // marking behind them.
    reader.ue();  // luma_log2_weight_denom
    const bool chroma = sps.chromaArrayType() != 0;
    if (chroma) reader.ue();  // chroma_log2_weight_denom
    skipWeights(reader, header.num_ref_idx_l0_active_minus1, chroma);
    if (bidirectional) skipWeights(reader, header.num_ref_idx_l1_active_minus1, chroma);
}

void readDecRefPicMarking(Reader& reader, bool idr, SliceHeader& header) {
    if (idr) {
        reader.flag();  // no_output_of_prior_pics_flag
        reader.flag();  // long_term_reference_flag
        return;
    }
    if (!reader.flag()) return;  // adaptive_ref_pic_marking_mode_flag
    // Operation 5 alone is kept, since it restarts the frame number offset in parseNalUnits; the
    // others are read to get past them. Operation 3 takes two values and operation 5 none.
    for (std::uint32_t operation = reader.ue(); operation != 0; operation = reader.ue()) {
        if (operation == 5) header.memory_management_operation_5 = true;
        if (operation == 1 || operation == 3) reader.ue();  // difference_of_pic_nums_minus1
        if (operation == 2) reader.ue();                    // long_term_pic_num
        if (operation == 3 || operation == 6) reader.ue();  // long_term_frame_idx
        if (operation == 4) reader.ue();                    // max_long_term_frame_idx_plus1
    }
}

}  // namespace

// Returns the first start code found from the given index on, counting a zero ahead of it as its
// fourth byte, or {size, 0} without one. That extra zero may lie at from - 1, which
// NalScanner::next allows for.
StartCode findStartCode(std::span<const std::uint8_t> bytes, std::size_t from) {
    const std::size_t size = bytes.size();
    std::size_t i = from;
    while (i + 3 <= size) {
        // The third byte decides fastest: anything above 1 cannot end a pattern
        // starting at i, i + 1 or i + 2.
        if (bytes[i + 2] > 1) {
            // In 67 42 80 00 00 01 the byte 80 rules out a start at 0, 1 and 2 at once, and the
            // next look, at 3, finds the code.
            i += 3;
        } else if (bytes[i + 2] == 1 && bytes[i + 1] == 0 && bytes[i] == 0) {
            if (i > 0 && bytes[i - 1] == 0) return {i - 1, 4};
            return {i, 3};
        } else {
            ++i;
        }
    }
    return {size, 0};
}

// Each call overwrites m_unit and returns a reference to it, so a caller must copy what it wants
// to keep. Once the end is reached, further calls return the same closing unit.
const NalUnit& NalScanner::next() {
    if (m_started && m_unit.type == kNalNone) return m_unit;
    // start + 4 lies past the start code in both its lengths, so the scan moves on with each call;
    // after a three-byte code it skips the header byte too.
    const std::size_t from = m_started ? m_unit.start + 4 : 0;
    m_started = true;
    const StartCode code = findStartCode(m_bytes, from);
    m_unit = NalUnit{};
    m_unit.start = code.position;
    m_unit.startCodeLength = code.length;
    m_unit.end = m_bytes.size();
    // A start code with no byte behind it is no unit and ends the scan.
    if (code.length == 0 || m_unit.header() >= m_bytes.size()) {
        m_unit.start = m_bytes.size();
        m_unit.startCodeLength = 0;
        return m_unit;
    }
    const std::uint8_t header = m_bytes[m_unit.header()];
    // Type 0 gets a value of its own so that it is not taken for kNalNone, which would end the
    // callers' loops early.
    m_unit.type = (header & 0x1F) == 0 ? kNalTypeZero : header & 0x1F;
    // True when the reference bits are not zero: 0x41 is a reference slice, 0x01 is not.
    m_unit.reference = header >= 0x20;
    // A unit always holds its header byte, even when a broken one is followed
    // at once by the next start code.
    const StartCode following = findStartCode(m_bytes, m_unit.start + 4);
    // In 00 00 01 00 00 00 01 the second code takes the zero header at 3 as its own first byte, so
    // following.position is 3 and max moves the end to 4.
    m_unit.end = std::max(following.position, m_unit.header() + 1);
    return m_unit;
}

Reader::Reader(std::span<const std::uint8_t> payload)
    : m_cursor(payload, TN_E_FAIL, L"Fallen off end reading SPS/PPS") {
    if (m_cursor.atEnd()) return;
    m_byte = m_cursor.u8();
    m_hasByte = true;
    m_zeros = m_byte == 0 ? 1 : 0;
}

// Loads the next byte and drops the 03 that an encoder puts after two zeros to keep start codes
// out of the payload: 00 00 03 01 is read as 00 00 01. The count of zeros starts anew with the
// byte behind the 03.
void Reader::advance() {
    m_bit = 0;
    m_hasByte = !m_cursor.atEnd();
    if (!m_hasByte) return;
    m_byte = m_cursor.u8();
    if (m_byte == 0x03 && m_zeros >= 2) {
        m_zeros = 0;
        m_hasByte = !m_cursor.atEnd();
        if (!m_hasByte) return;
        m_byte = m_cursor.u8();
    }
    m_zeros = m_byte == 0 ? m_zeros + 1 : 0;
}

// Bits come from the top of the byte down. The next byte is loaded right after the eighth bit, but
// running out does not throw until another bit is asked for.
bool Reader::bit() {
    if (!m_hasByte) fallenOffEnd();
    const bool value = (m_byte >> (7 - m_bit)) & 1;
    if (++m_bit == 8) advance();
    return value;
}

// Highest bit first. n must not pass 32, or the top bits are lost; u(0) reads nothing and gives 0.
std::uint32_t Reader::u(unsigned n) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < n; ++i) value = value << 1 | (bit() ? 1u : 0u);
    return value;
}

// Exp-Golomb code: n zeros, a 1 and then n bits, worth 2^n - 1 plus those bits. 00101 has n = 2
// and the bits 01, which gives 3 + 1 = 4. With 31 zeros the largest result is 4294967294, so it
// fits in 32 bits.
std::uint32_t Reader::ue() {
    unsigned zeros = 0;
    while (!bit()) {
        // 32 or more leading zeros is no 32-bit value: no stream carries one.
        if (++zeros > 31) fallenOffEnd();
    }
    if (zeros == 0) return 0;
    return (1u << zeros) - 1 + u(zeros);
}

// Maps 1, 2, 3, 4 to 1, -1, 2, -2.
std::int32_t Reader::se() {
    const std::uint32_t m = ue();
    if (m % 2 == 1) return static_cast<std::int32_t>((std::uint64_t{m} + 1) / 2);
    return -static_cast<std::int32_t>(m / 2);
}

// Clears sps first, so nothing of an earlier set remains, and turns a read past the end into valid
// = false. Fields read before a failure stay filled in, so valid has to be checked before the set
// is used.
void parseSps(Reader& reader, Sps& sps) {
    sps = Sps{};
    try {
        sps.valid = readSps(reader, sps);
    } catch (const tnException& e) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Failed to read SPS/PPS [%s]", e.message());
        sps.valid = false;
    }
}

void parsePps(Reader& reader, Pps& pps) {
    pps = Pps{};
    pps.valid = readPps(reader, pps);
}

// Reads as far as the reference marking and leaves the rest of the slice header unread. Both sets
// must be valid: the limits checked in them keep frame_num and pic_order_cnt_lsb between 4 and 16
// bits wide.
SliceHeader parseSliceHeader(Reader& reader, const NalUnit& unit, const Sps& sps, const Pps& pps) {
    enum Kind : std::uint32_t { kP = 0, kB = 1, kI = 2, kSP = 3, kSI = 4 };
    SliceHeader header;
    header.first_mb_in_slice = reader.ue();
    header.slice_type = reader.ue();
    header.pic_parameter_set_id = reader.ue();
    if (sps.separate_colour_plane_flag) header.colour_plane_id = reader.u(2);
    header.frame_num = reader.u(sps.log2_max_frame_num_minus4 + 4);
    if (!sps.frame_mbs_only_flag) {
        header.field_pic_flag = reader.flag();
        if (header.field_pic_flag) header.bottom_field_flag = reader.flag();
    }
    if (unit.type == kNalIdrSlice) header.idr_pic_id = reader.ue();
    // Only a whole frame has a bottom field count to send along; a field slice has just its own.
    const bool bottomDelta = pps.bottom_field_pic_order_in_frame_present_flag && !header.field_pic_flag;
    if (sps.pic_order_cnt_type == 0) {
        header.pic_order_cnt_lsb = reader.u(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
        if (bottomDelta) header.delta_pic_order_cnt_bottom = reader.se();
    }
    if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        header.delta_pic_order_cnt[0] = reader.se();
        if (bottomDelta) header.delta_pic_order_cnt[1] = reader.se();
    }
    if (pps.redundant_pic_cnt_present_flag) header.redundant_pic_cnt = reader.ue();
    const std::uint32_t kind = header.slice_type % 5;
    if (kind == kB) header.direct_spatial_mv_pred_flag = reader.flag();
    // The picture set's counts hold unless the slice overrides them. The weight table below has
    // one entry per reference, so it needs the final counts.
    header.num_ref_idx_l0_active_minus1 = pps.num_ref_idx_l0_default_active_minus1;
    header.num_ref_idx_l1_active_minus1 = pps.num_ref_idx_l1_default_active_minus1;
    if (kind == kP || kind == kSP || kind == kB) {
        header.num_ref_idx_active_override_flag = reader.flag();
        if (header.num_ref_idx_active_override_flag) {
            header.num_ref_idx_l0_active_minus1 = reader.ue();
            if (kind == kB) header.num_ref_idx_l1_active_minus1 = reader.ue();
        }
    }
    if (kind != kI && kind != kSI) skipRefPicListModification(reader);
    if (kind == kB) skipRefPicListModification(reader);
    // With weighted_bipred_idc 1 the slice carries its weights; with 2 a decoder derives them, so
    // there is no table to skip.
    if ((pps.weighted_pred_flag && (kind == kP || kind == kSP)) || (pps.weighted_bipred_idc == 1 && kind == kB)) {
        skipPredWeightTable(reader, sps, header, kind == kB);
    }
    if (unit.reference) readDecRefPicMarking(reader, unit.type == kNalIdrSlice, header);
    return header;
}

}  // namespace tnH264rbsp
