// Streams made by libx264 read as ffmpeg reads them: every field of the
// sequence and picture sets as its trace_headers filter prints it, and the
// type and display order of every picture as ffprobe decodes them.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "H264Fixtures.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnH264Attr.h"
#include "tnH264rbsp.h"

namespace fs = std::filesystem;
namespace keys = tnAttributeKeys;
namespace test = halvex::test;
using namespace tnH264rbsp;
using h264_test::bytesOf;

namespace {

using Fields = std::vector<std::pair<std::string, std::int64_t>>;

// The fields of the first section of each title ffmpeg's trace_headers
// filter prints, in the order printed.
std::map<std::string, Fields> traceSections(const fs::path& file) {
    // The filter logs its trace at info level, so a quieter -v would leave nothing to parse. The
    // stream is copied, not decoded, and the null muxer discards the result; what matters is the
    // error text in r.err.
    const auto r = test::run(
        {"ffmpeg", "-v", "info", "-i", file.string(), "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
    // The log context carries an address that changes from run to run, hence the hexadecimal
    // pattern. What follows the prefix is either a field or a section title.
    static const std::regex prefix(R"(^.*\[trace_headers @ [0-9a-fx]+\] )");
    // A field line holds the bit position, the name, the bits and the value: "8 profile_idc
    // 01100100 = 100" yields profile_idc and 100. The value may be negative, as for delta_scale.
    static const std::regex field(R"(^\d+\s+(\S+)\s+[01]+ = (-?\d+)$)");
    std::map<std::string, Fields> sections;
    // The section being filled; null before the first title and while a repeated section goes by.
    // Pointers to std::map values stay valid when other sections are inserted.
    Fields* current = nullptr;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // Lines from other parts of ffmpeg lack the prefix and must not be taken for titles.
        if (!std::regex_search(line, m, prefix)) continue;
        // The suffix is copied into a string of its own because the next match overwrites m, and
        // its results then point into text.
        const std::string text = m.suffix();
        if (std::regex_match(text, m, field)) {
            if (current) current->emplace_back(m[1], std::stoll(m[2]));
        } else {
            // Whatever is not a field counts as a title. A title seen before sets current to null,
            // so the fields of later sets and slices are dropped and only the first section of
            // each title stays. This matches parseFirst, which reads the first unit of a type.
            current = sections.count(text) ? nullptr : &sections[text];
        }
    }
    return sections;
}

// One row of a comparison table: the name as the trace prints it, and a getter for the same value
// in the parsed set. std::function lets a getter capture a list index, as the scaling list rows
// do.
template <class Set>
struct Field {
    std::string name;
    std::function<std::int64_t(const Set&)> value;
};

// Builds a row from a member whose name equals the traced name. The path may be empty or lead into
// a nested struct: SET_FIELD(vui., sar_width) reads s.vui.sar_width but is named just "sar_width".
// The calling function must define the alias Set.
#define SET_FIELD(path, name)                                           \
    Field<Set> {                                                        \
#name, [](const Set& s) -> std::int64_t { return s.path name; } \
    }

template <class Set>
using FieldTable = std::vector<Field<Set>>;

FieldTable<Sps> spsFields() {
    using Set = Sps;
    // Rows whose traced name differs from the member's, or carries an index, are written out by
    // hand. A getter runs only when the trace holds its name, so rows for optional syntax, such as
    // the first HRD entry, are not evaluated for streams without it.
    FieldTable<Sps> table{
        SET_FIELD(, profile_idc),
        SET_FIELD(, constraint_set0_flag),
        SET_FIELD(, constraint_set1_flag),
        SET_FIELD(, constraint_set2_flag),
        SET_FIELD(, constraint_set3_flag),
        SET_FIELD(, level_idc),
        SET_FIELD(, seq_parameter_set_id),
        SET_FIELD(, chroma_format_idc),
        SET_FIELD(, separate_colour_plane_flag),
        SET_FIELD(, bit_depth_luma_minus8),
        SET_FIELD(, bit_depth_chroma_minus8),
        SET_FIELD(, qpprime_y_zero_transform_bypass_flag),
        SET_FIELD(, seq_scaling_matrix_present_flag),
        SET_FIELD(, log2_max_frame_num_minus4),
        SET_FIELD(, pic_order_cnt_type),
        SET_FIELD(, log2_max_pic_order_cnt_lsb_minus4),
        SET_FIELD(, max_num_ref_frames),
        {"gaps_in_frame_num_allowed_flag",
         [](const Sps& s) -> std::int64_t { return s.gaps_in_frame_num_value_allowed_flag; }},
        SET_FIELD(, pic_width_in_mbs_minus1),
        SET_FIELD(, pic_height_in_map_units_minus1),
        SET_FIELD(, frame_mbs_only_flag),
        SET_FIELD(, mb_adaptive_frame_field_flag),
        SET_FIELD(, direct_8x8_inference_flag),
        SET_FIELD(, frame_cropping_flag),
        SET_FIELD(, frame_crop_left_offset),
        SET_FIELD(, frame_crop_right_offset),
        SET_FIELD(, frame_crop_top_offset),
        SET_FIELD(, frame_crop_bottom_offset),
        SET_FIELD(, vui_parameters_present_flag),
        SET_FIELD(vui., aspect_ratio_info_present_flag),
        SET_FIELD(vui., aspect_ratio_idc),
        SET_FIELD(vui., sar_width),
        SET_FIELD(vui., sar_height),
        SET_FIELD(vui., overscan_info_present_flag),
        SET_FIELD(vui., overscan_appropriate_flag),
        SET_FIELD(vui., video_signal_type_present_flag),
        SET_FIELD(vui., video_format),
        SET_FIELD(vui., video_full_range_flag),
        SET_FIELD(vui., colour_description_present_flag),
        SET_FIELD(vui., colour_primaries),
        SET_FIELD(vui., transfer_characteristics),
        SET_FIELD(vui., matrix_coefficients),
        SET_FIELD(vui., chroma_loc_info_present_flag),
        SET_FIELD(vui., chroma_sample_loc_type_top_field),
        SET_FIELD(vui., chroma_sample_loc_type_bottom_field),
        SET_FIELD(vui., timing_info_present_flag),
        SET_FIELD(vui., num_units_in_tick),
        SET_FIELD(vui., time_scale),
        SET_FIELD(vui., fixed_frame_rate_flag),
        SET_FIELD(vui., nal_hrd_parameters_present_flag),
        SET_FIELD(vui., vcl_hrd_parameters_present_flag),
        SET_FIELD(vui., low_delay_hrd_flag),
        SET_FIELD(vui., pic_struct_present_flag),
        SET_FIELD(vui., bitstream_restriction_flag),
        SET_FIELD(vui., motion_vectors_over_pic_boundaries_flag),
        SET_FIELD(vui., max_bytes_per_pic_denom),
        SET_FIELD(vui., max_bits_per_mb_denom),
        SET_FIELD(vui., log2_max_mv_length_horizontal),
        SET_FIELD(vui., log2_max_mv_length_vertical),
        SET_FIELD(vui., max_num_reorder_frames),
        SET_FIELD(vui., max_dec_frame_buffering),
        SET_FIELD(vui.nal_hrd., cpb_cnt_minus1),
        SET_FIELD(vui.nal_hrd., bit_rate_scale),
        SET_FIELD(vui.nal_hrd., cpb_size_scale),
        SET_FIELD(vui.nal_hrd., initial_cpb_removal_delay_length_minus1),
        SET_FIELD(vui.nal_hrd., cpb_removal_delay_length_minus1),
        SET_FIELD(vui.nal_hrd., dpb_output_delay_length_minus1),
        SET_FIELD(vui.nal_hrd., time_offset_length),
        {"bit_rate_value_minus1[0]",
         [](const Sps& s) -> std::int64_t { return s.vui.nal_hrd.bit_rate_value_minus1.at(0); }},
        {"cpb_size_value_minus1[0]",
         [](const Sps& s) -> std::int64_t { return s.vui.nal_hrd.cpb_size_value_minus1.at(0); }},
        {"cbr_flag[0]", [](const Sps& s) -> std::int64_t { return s.vui.nal_hrd.cbr_flag.at(0); }},
    };
    // Lists 0 to 5 are 4x4 and 6 to 11 are 8x8. Streams other than 4:4:4 code just the first eight
    // flags; the remaining rows then find no traced name and are skipped. The index is captured by
    // value since the getters outlive the loop.
    for (std::size_t i = 0; i < 12; ++i) {
        table.push_back({"seq_scaling_list_present_flag[" + std::to_string(i) + "]",
                         [i](const Sps& s) -> std::int64_t { return s.seq_scaling_list_present_flag[i]; }});
    }
    return table;
}

FieldTable<Pps> ppsFields() {
    using Set = Pps;
    // The aliases and rows work as in spsFields. A row added here for a name that notCompared
    // lists would be compared, as the table is consulted first.
    return {
        SET_FIELD(, pic_parameter_set_id),
        SET_FIELD(, seq_parameter_set_id),
        SET_FIELD(, entropy_coding_mode_flag),
        SET_FIELD(, bottom_field_pic_order_in_frame_present_flag),
        SET_FIELD(, num_slice_groups_minus1),
        SET_FIELD(, num_ref_idx_l0_default_active_minus1),
        SET_FIELD(, num_ref_idx_l1_default_active_minus1),
        SET_FIELD(, weighted_pred_flag),
        SET_FIELD(, weighted_bipred_idc),
        SET_FIELD(, pic_init_qp_minus26),
        SET_FIELD(, pic_init_qs_minus26),
        SET_FIELD(, chroma_qp_index_offset),
        SET_FIELD(, deblocking_filter_control_present_flag),
        SET_FIELD(, constrained_intra_pred_flag),
        SET_FIELD(, redundant_pic_cnt_present_flag),
    };
}

// Fields of the unit header, the trailing bits and what the media core does
// not keep (the constraint flags after the fourth, and the picture set's
// High-profile extension).
bool notCompared(const std::string& name) {
    static const std::set<std::string> names{"forbidden_zero_bit",
                                             "nal_ref_idc",
                                             "nal_unit_type",
                                             "constraint_set4_flag",
                                             "constraint_set5_flag",
                                             "reserved_zero_2bits",
                                             "rbsp_stop_one_bit",
                                             "rbsp_alignment_zero_bit",
                                             "transform_8x8_mode_flag",
                                             "pic_scaling_matrix_present_flag",
                                             "second_chroma_qp_index_offset"};
    // rfind with position 0 is a prefix test, needed because these names end in an index. The
    // delta_scale values of the sequence set are not ignored altogether:
    // expectScalingListsAsTraced rebuilds the scales from them.
    return names.count(name) || name.rfind("delta_scale[", 0) == 0 ||
           name.rfind("pic_scaling_list_present_flag", 0) == 0;
}

// Compares in both directions: each row found in the trace must have the parsed value, and each
// traced name must have had a row or be exempt in notCompared.
template <class Set>
void expectFieldsAsTraced(const Fields& traced, const Set& parsed, const FieldTable<Set>& table, const char* what) {
    // emplace keeps the first value of a repeated name. The NAL and VCL HRD parameters share field
    // names, and the NAL ones come first in the syntax, which is what the nal_hrd rows read.
    std::map<std::string, std::int64_t> first;
    for (const auto& [name, value] : traced) first.emplace(name, value);
    std::set<std::string> compared;
    for (const auto& field : table) {
        const auto it = first.find(field.name);
        // A field the stream does not code is absent from the trace, so there is nothing to hold
        // the parsed value against.
        if (it == first.end()) continue;
        EXPECT_EQ(field.value(parsed), it->second) << what << " " << field.name;
        compared.insert(field.name);
    }
    // Without this pass, a syntax element missing from the table would go unnoticed. A new element
    // in a stream fails here until it gets a row or an exemption.
    for (const auto& [name, value] : first) {
        if (!notCompared(name)) {
            EXPECT_TRUE(compared.count(name)) << what << " field not compared: " << name;
        }
    }
}

// The scales of each list the trace shows, from its delta_scale values,
// against the lists as read.
void expectScalingListsAsTraced(const Fields& traced, const Sps& sps) {
    // The inner loop moves this same index over the delta_scale entries that follow a flag, so the
    // outer loop resumes at the next flag. The order of the trace therefore matters, and a map of
    // names would not do.
    for (std::size_t at = 0; at < traced.size(); ++at) {
        const auto& [name, present] = traced[at];
        if (name.rfind("seq_scaling_list_present_flag[", 0) != 0 || present == 0) continue;
        // The index in the brackets picks the list: "seq_scaling_list_present_flag[7]" gives 7,
        // which is scaling_list_8x8[1] with 64 scales.
        const std::size_t list = std::stoul(name.substr(name.find('[') + 1));
        const std::size_t size = list < 6 ? 16 : 64;
        // Both start at 8, the value the standard sets before the first delta of a list.
        std::int64_t last = 8;
        std::int64_t next = 8;
        for (std::size_t j = 0; j < size; ++j) {
            // Once next is 0 the list codes no more deltas, so the index must stand still while
            // the remaining scales are filled in. Advancing it would consume the flag of the next
            // list.
            if (next != 0) {
                ++at;
                ASSERT_LT(at, traced.size());
                // Deltas wrap modulo 256, and adding 256 keeps the sum from going negative: last 8
                // and delta -2 give 6, last 250 and delta 10 give 4. With last 16, delta -16 gives
                // 0, and the rest of the list repeats 16.
                next = (last + traced[at].second + 256) % 256;
            }
            const std::int64_t scale = next == 0 ? last : next;
            // The trace runs in coded order, while the parsed lists are indexed by matrix
            // position, so scale j is looked up where the zig-zag table puts it.
            const std::int64_t read =
                list < 6 ? sps.scaling_list_4x4[list][kZigZag4x4[j]] : sps.scaling_list_8x8[list - 6][kZigZag8x8[j]];
            EXPECT_EQ(read, scale) << "list " << list << " scale " << j;
            last = scale;
        }
    }
}

// Parses the first unit of the given type. The type must suit Set: kNalSps with Sps, kNalPps with
// Pps. When the stream has no such unit a default Set is returned, and callers assert its valid
// member before using the rest.
template <class Set>
Set parseFirst(const std::string& stream, int type) {
    NalScanner units(bytesOf(stream));
    for (auto* unit = &units.next(); unit->type != kNalNone; unit = &units.next()) {
        if (unit->type != type) continue;
        Reader reader(unit->payload(bytesOf(stream)));
        Set set;
        // The branch not taken is discarded at compile time; with a plain if, parseSps would also
        // have to accept a Pps.
        if constexpr (std::is_same_v<Set, Sps>) {
            parseSps(reader, set);
        } else {
            parsePps(reader, set);
        }
        return set;
    }
    return {};
}

// Returns the unit's bytes as they stand in the stream, between the scanner's offsets, where
// parseFirst reads the payload. Empty when there is no unit of the type.
std::string firstUnit(const std::string& stream, int type) {
    NalScanner units(bytesOf(stream));
    for (auto* unit = &units.next(); unit->type != kNalNone; unit = &units.next()) {
        if (unit->type == type) return stream.substr(unit->start, unit->end - unit->start);
    }
    return {};
}

// A picture's type letter and its index in decode order. Its display order is not stored: it is
// the element's place in the vector framesOf returns.
struct DecodedFrame {
    char type;
    std::size_t coded;
};

// The frames in display order with their decode order, as ffprobe gives them.
std::vector<DecodedFrame> framesOf(const fs::path& file) {
    // The compact writer with p=0 prints one line per frame without the section name, the fields
    // joined by a bar. The pattern below relies on that: "pict_type=B|coded_picture_number=2"
    // becomes {'B', 2}.
    const auto r = test::run({"ffprobe", "-v", "error", "-show_entries", "frame=pict_type,coded_picture_number", "-of",
                              "compact=p=0", file.string()});
    std::vector<DecodedFrame> frames;
    static const std::regex entry(R"(pict_type=(\w)\|coded_picture_number=(\d+))");
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, entry)) frames.push_back({m[1].str()[0], std::stoul(m[2])});
    }
    return frames;
}

// One encode and what must be read back from it. The cases are filled by position, so a new or
// moved member means changing each of them.
struct StreamCase {
    const char* name;
    std::string size;
    std::string rate;
    int frames;
    std::string pixelFormat;
    std::vector<std::string> options;
    std::uint32_t profile;
    std::uint32_t orderCountType;
    const wchar_t* scan;
    std::int32_t storedWidth, storedHeight, displayWidth, displayHeight;
    std::int32_t bitRate;  // from the HRD; 0 without one
};

// The list is built on first call, which makes it usable while the test suite is being
// instantiated, before main. Except for the AVC-Intra case, the options ask for delimiters with
// aud=1, because accessUnits splits there. Order-count type 2 is expected where a progressive
// stream has no B pictures. A 7:5 sample aspect turns 320 stored columns into 448 displayed ones,
// and vbv-maxrate=3000 is in kilobits, hence 3000000.
const std::vector<StreamCase>& streamCases() {
    static const std::vector<StreamCase> cases{
        {"baseline",
         "320x240",
         "25",
         40,
         "yuv420p",
         {"-profile:v", "baseline", "-x264-params", "keyint=15:aud=1"},
         66,
         2,
         L"progressive",
         320,
         240,
         320,
         240,
         0},
        {"main_open_gop",
         "320x240",
         "25",
         30,
         "yuv420p",
         {"-profile:v", "main", "-x264-params", "keyint=12:min-keyint=12:open-gop=1:bframes=3:aud=1"},
         77,
         0,
         L"progressive",
         320,
         240,
         320,
         240,
         0},
        {"main_interlaced",
         "720x480",
         "30000/1001",
         10,
         "yuv420p",
         {"-profile:v", "main", "-x264-params", "interlaced=1:bff=1:bframes=1:keyint=5:aud=1"},
         77,
         0,
         L"interlace",
         720,
         480,
         720,
         480,
         0},
        {"high_interlaced",
         "720x576",
         "25",
         12,
         "yuv420p",
         {"-profile:v", "high", "-x264-params", "interlaced=1:tff=1:bframes=2:keyint=6:aud=1"},
         100,
         0,
         L"interlace",
         720,
         576,
         720,
         576,
         0},
        {"high_without_b_frames",
         "320x240",
         "30000/1001",
         20,
         "yuv420p",
         {"-profile:v", "high", "-x264-params", "bframes=0:keyint=8:aud=1"},
         100,
         2,
         L"progressive",
         320,
         240,
         320,
         240,
         0},
        {"high422_hrd",
         "320x240",
         "25",
         12,
         "yuv422p",
         {"-profile:v", "high422", "-b:v", "2M", "-x264-params",
          "nal-hrd=vbr:vbv-maxrate=3000:vbv-bufsize=3000:bframes=2:aud=1"},
         122,
         0,
         L"progressive",
         320,
         240,
         320,
         240,
         3000000},
        {"high422_interlaced",
         "720x576",
         "25",
         8,
         "yuv422p",
         {"-profile:v", "high422", "-x264-params", "interlaced=1:bff=1:aud=1"},
         122,
         0,
         L"interlace",
         720,
         576,
         720,
         576,
         0},
        {"avc_intra_100_scaling_lists",
         "1920x1080",
         "25",
         2,
         "yuv422p10le",
         {"-avcintra-class", "100", "-x264-params", "interlaced=1:tff=1"},
         122,
         0,
         L"interlace",
         1920,
         1080,
         1920,
         1080,
         0},
        {"cropped_1088",
         "1920x1080",
         "25",
         3,
         "yuv420p",
         {"-preset", "ultrafast", "-x264-params", "aud=1"},
         66,
         2,
         L"progressive",
         1920,
         1080,
         1920,
         1080,
         0},
        {"extended_sample_aspect",
         "320x240",
         "25",
         3,
         "yuv420p",
         {"-vf", "setsar=7/5", "-x264-params", "aud=1"},
         100,
         0,
         L"progressive",
         320,
         240,
         448,
         240,
         0},
    };
    return cases;
}

// Each test encodes its stream afresh. The parameter is an index into streamCases(), which the
// tests and streamName look up again.
class X264Stream : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
        const StreamCase& c = streamCases()[GetParam()];
        std::string error;
        m_file = h264_test::x264(c.size, c.rate, c.frames, c.pixelFormat, c.options, error);
        // An empty path means ffmpeg refused, and error then holds its message. A fatal failure in
        // SetUp keeps the test body from running on a missing file.
        ASSERT_FALSE(m_file.empty()) << error;
        m_stream = test::readFile(m_file);
    }

    // The same stream twice: the path for ffmpeg and ffprobe, the bytes for the parsers under
    // test. The spans made by bytesOf point into m_stream, so it must stay unchanged while they
    // are in use.
    fs::path m_file;
    std::string m_stream;
};

}  // namespace

TEST_P(X264Stream, ParameterSetsReadAsTheTraceShows) {
    const StreamCase& c = streamCases()[GetParam()];
    const auto sections = traceSections(m_file);
    // Checked first because at() below throws on a missing title, which would hide that the trace
    // was not understood.
    ASSERT_TRUE(sections.count("Sequence Parameter Set"));
    ASSERT_TRUE(sections.count("Picture Parameter Set"));
    const Sps sps = parseFirst<Sps>(m_stream, kNalSps);
    ASSERT_TRUE(sps.valid);
    // These two check the encode as much as the parser: they show that the options produced the
    // kind of stream the case is meant to cover.
    EXPECT_EQ(sps.profile_idc, c.profile);
    EXPECT_EQ(sps.pic_order_cnt_type, c.orderCountType);
    expectFieldsAsTraced(sections.at("Sequence Parameter Set"), sps, spsFields(), "SPS");
    // Does nothing for a stream whose trace shows no scaling list flag set.
    expectScalingListsAsTraced(sections.at("Sequence Parameter Set"), sps);
    const Pps pps = parseFirst<Pps>(m_stream, kNalPps);
    ASSERT_TRUE(pps.valid);
    expectFieldsAsTraced(sections.at("Picture Parameter Set"), pps, ppsFields(), "PPS");

    // The attributes are derived from the whole unit, independently of the sps parsed above.
    const tnVS vs = tnH264Attr::samplingFromSps(firstUnit(m_stream, kNalSps));
    EXPECT_EQ(vs.getString(keys::kScan, L""), c.scan);
    EXPECT_EQ(vs.getInt(keys::kStoredWidth, 0), c.storedWidth);
    EXPECT_EQ(vs.getInt(keys::kStoredHeight, 0), c.storedHeight);
    EXPECT_EQ(vs.getInt(keys::kDisplayWidth, 0), c.displayWidth);
    EXPECT_EQ(vs.getInt(keys::kDisplayHeight, 0), c.displayHeight);
    // The default of 0 doubles as the expected value of the cases without an HRD, so an absent key
    // passes there.
    EXPECT_EQ(vs.getInt(keys::kBitRate, 0), c.bitRate);
    // The cases name no level, as x264 picks it; the parsed value, already held against the trace,
    // serves as the reference.
    EXPECT_EQ(vs.getInt(keys::kH264Level, 0), static_cast<std::int32_t>(sps.level_idc));
}

TEST_P(X264Stream, PictureTypesAndOrderAsDecoded) {
    const StreamCase& c = streamCases()[GetParam()];
    const std::vector<std::string> units = h264_test::accessUnits(m_stream);
    const std::vector<DecodedFrame> decoded = framesOf(m_file);
    // Interlaced cases too must give one access unit per frame. The equal counts let the index of
    // a unit stand for the decode order ffprobe reports.
    ASSERT_EQ(units.size(), static_cast<std::size_t>(c.frames));
    ASSERT_EQ(decoded.size(), units.size());
    // Turns display order to decode order into its inverse. Frames shown as I B B P with decode
    // indices 0, 2, 3, 1 give displayed = {0, 3, 1, 2}: the P decoded second is shown last.
    std::vector<std::size_t> displayed(units.size());
    for (std::size_t d = 0; d < decoded.size(); ++d) {
        ASSERT_LT(decoded[d].coded, units.size());
        displayed[decoded[d].coded] = d;
    }

    tnH264Attr attr;
    std::size_t lastI = 0;
    std::size_t lastIdr = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::int32_t position = 0;
        const char letter = attr.parseNalUnits(bytesOf(units[i]), position);
        char typeDecoded = 0;
        for (const auto& frame : decoded) {
            if (frame.coded == i) typeDecoded = frame.type;
        }
        EXPECT_EQ(std::toupper(letter), typeDecoded) << "picture " << i;
        if (letter == 'I') lastIdr = i;
        if (letter == 'I' || letter == 'i') lastI = i;
        // Type 0 counts from the last I picture, type 2 from the last IDR picture.
        const std::size_t origin = c.orderCountType == 0 ? lastI : lastIdr;
        EXPECT_EQ(position, static_cast<std::int64_t>(displayed[i]) - static_cast<std::int64_t>(displayed[origin]))
            << "picture " << i << " " << letter;
    }
}

// The case name becomes the test's suffix, so names must be unique and use just letters, digits
// and underscores, as GoogleTest requires.
std::string streamName(const ::testing::TestParamInfo<std::size_t>& info) { return streamCases()[info.param].name; }

// The range excludes its end, so a case added to streamCases() is run by both tests without a
// change here.
INSTANTIATE_TEST_SUITE_P(Libx264, X264Stream, ::testing::Range(std::size_t{0}, streamCases().size()), streamName);
