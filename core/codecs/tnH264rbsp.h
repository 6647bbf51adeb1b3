#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tnByteCursor.h"

// H.264 byte streams read without a decoder: NAL units found by their start
// codes, the raw bits of a unit with its emulation-prevention bytes dropped,
// and the sequence, picture and slice headers the media core derives its
// descriptions from. Field names follow the syntax elements of the standard.
namespace tnH264rbsp {

// The zig-zag scans of 4x4 and 8x8 blocks: the raster position of each
// coefficient in scan order.
inline constexpr std::array<std::uint8_t, 16> kZigZag4x4{0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
inline constexpr std::array<std::uint8_t, 64> kZigZag8x8{
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A start code: 00 00 01, or 00 00 00 01 when a zero byte precedes it.
struct StartCode {
    std::size_t position = 0;  // the end of the bytes when there is none
    std::size_t length = 0;    // 3 or 4; 0 when there is none
};

// The next start code at or after from (only patterns wholly inside the bytes).
StartCode findStartCode(std::span<const std::uint8_t> bytes, std::size_t from);

// NAL unit types the media core tells apart.
enum NalType : int {
    kNalNone = 0,  // the bytes are exhausted
    kNalSlice = 1,
    kNalIdrSlice = 5,
    kNalSei = 6,
    kNalSps = 7,
    kNalPps = 8,
    kNalDelimiter = 9,
    kNalFiller = 12,
    kNalTypeZero = 255,  // a unit whose header says type 0
};

inline bool isSliceType(int type) { return type >= kNalSlice && type <= kNalIdrSlice; }

struct NalUnit {
    int type = kNalNone;
    std::size_t start = 0;  // the first byte of the start code
    std::size_t startCodeLength = 0;
    std::size_t end = 0;  // where the next start code begins, or the end of the bytes
    bool reference = false;

    std::size_t header() const { return start + startCodeLength; }
    // The bytes after the header byte up to the end.
    std::span<const std::uint8_t> payload(std::span<const std::uint8_t> bytes) const {
        return bytes.subspan(header() + 1, end - header() - 1);
    }
    // The header byte and the payload.
    std::span<const std::uint8_t> withHeader(std::span<const std::uint8_t> bytes) const {
        return bytes.subspan(header(), end - header());
    }
    // The start code, the header byte and the payload.
    std::span<const std::uint8_t> whole(std::span<const std::uint8_t> bytes) const {
        return bytes.subspan(start, end - start);
    }
};

// Walks the units of an Annex B byte stream, first to last.
class NalScanner {
public:
    explicit NalScanner(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    // The next unit; its type is kNalNone once the bytes are exhausted.
    const NalUnit& next();
    const NalUnit& current() const { return m_unit; }

private:
    std::span<const std::uint8_t> m_bytes;
    NalUnit m_unit;
    bool m_started = false;
};

// Reads the bits of one unit's payload, most significant first, skipping
// each 03 that follows two zero bytes. Reading past the end throws
// tnException 0x80004005 "Fallen off end reading SPS/PPS".
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> payload);

    bool bit();
    // n bits (at most 32) as an unsigned number.
    std::uint32_t u(unsigned n);
    // Exp-Golomb codes; one longer than 32 bits throws as a read past the end.
    std::uint32_t ue();
    std::int32_t se();
    bool flag() { return bit(); }
    bool atEnd() const { return !m_hasByte; }

private:
    void advance();

    tn::ByteCursor m_cursor;
    std::uint8_t m_byte = 0;
    bool m_hasByte = false;
    unsigned m_bit = 0;
    unsigned m_zeros = 0;
};

struct Hrd {
    std::uint32_t cpb_cnt_minus1 = 0;
    std::uint32_t bit_rate_scale = 0;
    std::uint32_t cpb_size_scale = 0;
    std::vector<std::uint32_t> bit_rate_value_minus1;
    std::vector<std::uint32_t> cpb_size_value_minus1;
    std::vector<bool> cbr_flag;
    std::uint32_t initial_cpb_removal_delay_length_minus1 = 0;
    std::uint32_t cpb_removal_delay_length_minus1 = 0;
    std::uint32_t dpb_output_delay_length_minus1 = 0;
    std::uint32_t time_offset_length = 0;
};

struct Vui {
    bool aspect_ratio_info_present_flag = false;
    std::uint32_t aspect_ratio_idc = 0;
    std::uint32_t sar_width = 0;
    std::uint32_t sar_height = 0;
    bool overscan_info_present_flag = false;
    bool overscan_appropriate_flag = false;
    bool video_signal_type_present_flag = false;
    std::uint32_t video_format = 5;
    bool video_full_range_flag = false;
    bool colour_description_present_flag = false;
    std::uint32_t colour_primaries = 2;
    std::uint32_t transfer_characteristics = 2;
    std::uint32_t matrix_coefficients = 2;
    bool chroma_loc_info_present_flag = false;
    std::uint32_t chroma_sample_loc_type_top_field = 0;
    std::uint32_t chroma_sample_loc_type_bottom_field = 0;
    bool timing_info_present_flag = false;
    std::uint32_t num_units_in_tick = 0;
    std::uint32_t time_scale = 0;
    bool fixed_frame_rate_flag = false;
    bool nal_hrd_parameters_present_flag = false;
    Hrd nal_hrd;
    bool vcl_hrd_parameters_present_flag = false;
    Hrd vcl_hrd;
    bool low_delay_hrd_flag = false;
    bool pic_struct_present_flag = false;
    bool bitstream_restriction_flag = false;
    bool motion_vectors_over_pic_boundaries_flag = false;
    std::uint32_t max_bytes_per_pic_denom = 0;
    std::uint32_t max_bits_per_mb_denom = 0;
    std::uint32_t log2_max_mv_length_horizontal = 0;
    std::uint32_t log2_max_mv_length_vertical = 0;
    std::uint32_t max_num_reorder_frames = 0;
    std::uint32_t max_dec_frame_buffering = 0;
};

// A sequence parameter set, kept whole.
struct Sps {
    bool valid = false;
    std::uint32_t profile_idc = 0;
    bool constraint_set0_flag = false;
    bool constraint_set1_flag = false;
    bool constraint_set2_flag = false;
    bool constraint_set3_flag = false;
    std::uint32_t constraint_further_bits = 0;  // constraint_set4/5 and reserved_zero_2bits
    std::uint32_t level_idc = 0;
    std::uint32_t seq_parameter_set_id = 0;
    std::uint32_t chroma_format_idc = 1;
    bool separate_colour_plane_flag = false;
    std::uint32_t bit_depth_luma_minus8 = 0;
    std::uint32_t bit_depth_chroma_minus8 = 0;
    bool qpprime_y_zero_transform_bypass_flag = false;
    bool seq_scaling_matrix_present_flag = false;
    // Per list: present, the default matrix asked for, and the scales in
    // raster order of the block (read in zig-zag order).
    std::array<bool, 12> seq_scaling_list_present_flag{};
    std::array<bool, 12> use_default_scaling_matrix_flag{};
    std::array<std::array<std::uint8_t, 16>, 6> scaling_list_4x4{};
    std::array<std::array<std::uint8_t, 64>, 6> scaling_list_8x8{};
    std::uint32_t log2_max_frame_num_minus4 = 0;
    std::uint32_t pic_order_cnt_type = 0;
    std::uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    bool delta_pic_order_always_zero_flag = false;
    std::int32_t offset_for_non_ref_pic = 0;
    std::int32_t offset_for_top_to_bottom_field = 0;
    std::uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
    std::vector<std::int32_t> offset_for_ref_frame;
    std::uint32_t max_num_ref_frames = 0;
    bool gaps_in_frame_num_value_allowed_flag = false;
    std::uint32_t pic_width_in_mbs_minus1 = 0;
    std::uint32_t pic_height_in_map_units_minus1 = 0;
    bool frame_mbs_only_flag = false;
    bool mb_adaptive_frame_field_flag = false;
    bool direct_8x8_inference_flag = false;
    bool frame_cropping_flag = false;
    std::uint32_t frame_crop_left_offset = 0;
    std::uint32_t frame_crop_right_offset = 0;
    std::uint32_t frame_crop_top_offset = 0;
    std::uint32_t frame_crop_bottom_offset = 0;
    bool vui_parameters_present_flag = false;
    Vui vui;

    // 0 with separate colour planes, else chroma_format_idc.
    std::uint32_t chromaArrayType() const { return separate_colour_plane_flag ? 0 : chroma_format_idc; }
};

// A picture parameter set up to redundant_pic_cnt_present_flag.
struct Pps {
    bool valid = false;
    std::uint32_t pic_parameter_set_id = 0;
    std::uint32_t seq_parameter_set_id = 0;
    bool entropy_coding_mode_flag = false;
    bool bottom_field_pic_order_in_frame_present_flag = false;
    std::uint32_t num_slice_groups_minus1 = 0;
    std::uint32_t slice_group_map_type = 0;
    std::vector<std::uint32_t> run_length_minus1;
    std::vector<std::uint32_t> top_left;
    std::vector<std::uint32_t> bottom_right;
    bool slice_group_change_direction_flag = false;
    std::uint32_t slice_group_change_rate_minus1 = 0;
    std::uint32_t pic_size_in_map_units_minus1 = 0;
    std::vector<std::uint32_t> slice_group_id;
    std::uint32_t num_ref_idx_l0_default_active_minus1 = 0;
    std::uint32_t num_ref_idx_l1_default_active_minus1 = 0;
    bool weighted_pred_flag = false;
    std::uint32_t weighted_bipred_idc = 0;
    std::int32_t pic_init_qp_minus26 = 0;
    std::int32_t pic_init_qs_minus26 = 0;
    std::int32_t chroma_qp_index_offset = 0;
    bool deblocking_filter_control_present_flag = false;
    bool constrained_intra_pred_flag = false;
    bool redundant_pic_cnt_present_flag = false;
};

// The slice header up to dec_ref_pic_marking: what tells a picture's type
// and display order.
struct SliceHeader {
    std::uint32_t first_mb_in_slice = 0;
    std::uint32_t slice_type = 0;
    std::uint32_t pic_parameter_set_id = 0;
    std::uint32_t colour_plane_id = 0;
    std::uint32_t frame_num = 0;
    bool field_pic_flag = false;
    bool bottom_field_flag = false;
    std::uint32_t idr_pic_id = 0;
    std::uint32_t pic_order_cnt_lsb = 0;
    std::int32_t delta_pic_order_cnt_bottom = 0;
    std::array<std::int32_t, 2> delta_pic_order_cnt{};
    std::uint32_t redundant_pic_cnt = 0;
    bool direct_spatial_mv_pred_flag = false;
    bool num_ref_idx_active_override_flag = false;
    std::uint32_t num_ref_idx_l0_active_minus1 = 0;
    std::uint32_t num_ref_idx_l1_active_minus1 = 0;
    // A memory_management_control_operation 5 was among the markings.
    bool memory_management_operation_5 = false;
};

// Fills the set from a unit's payload. An unsupported profile or a value
// beyond the standard's limits leaves it invalid; a set that runs off its end
// is logged ("Failed to read SPS/PPS [...]") and left invalid.
void parseSps(Reader& reader, Sps& sps);
// Fills the set from a unit's payload; a value beyond the standard's limits
// leaves it invalid. Running off the end throws the reader's exception.
void parsePps(Reader& reader, Pps& pps);
// Reads a slice header of a unit of the type and reference flag with the
// sets in force. Running off the end throws the reader's exception.
SliceHeader parseSliceHeader(Reader& reader, const NalUnit& unit, const Sps& sps, const Pps& pps);

}  // namespace tnH264rbsp
