// The index tables of ffmpeg's files against ffprobe's packets: every edit
// unit's position and size, with the random index pack and without it (the
// partitions then found by walking back from the footer, or by searching the
// file's end for the last partition pack).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnMxf.h"
#include "tnMxfParser.h"

namespace {

namespace test = halvex::test;

// Packets are kept in the order ffprobe lists them, and the test pairs the one at index n with
// edit unit n, so that order has to stay the stored order.
struct Packet {
    std::uint64_t position = 0;  // of the KLV's key; of the bytes in a clip
    std::uint32_t size = 0;
    bool key = false;
};

// Runs ffprobe on the first video stream and turns each output line into a packet. The exit code
// is not looked at: a run that prints nothing gives an empty list, and the caller's count of 30
// then fails.
std::vector<Packet> probePackets(const std::string& file) {
    const auto result = test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "packet=pos,size,flags", "-of", "compact=p=0", file});
    std::vector<Packet> packets;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> fields;
        std::istringstream cells(line);
        // Cells are split at '|' and filed by name, so the order in which ffprobe prints position,
        // size and flags does not matter. A cell without '=' is passed over.
        for (std::string cell; std::getline(cells, cell, '|');) {
            const auto equals = cell.find('=');
            if (equals != std::string::npos) fields[cell.substr(0, equals)] = cell.substr(equals + 1);
        }
        // A packet without a position cannot be compared. Dropping it makes the list shorter than
        // 30, so the test stops rather than pairing packets with the wrong edit units.
        if (fields.count("pos") == 0 || fields["pos"] == "N/A") continue;
        packets.push_back({std::stoull(fields["pos"]), static_cast<std::uint32_t>(std::stoul(fields["size"])),
                           fields["flags"].find('K') != std::string::npos});
    }
    return packets;
}

// Reads count bytes, the highest first: 01 02 gives 1 * 256 + 2 = 258. The count may be at most 8
// to fit the result, and at() throws when the range runs past the end of the bytes.
std::uint64_t bigEndian(const std::string& bytes, std::uint64_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
    return value;
}

// keyStart is an offset in the whole file, and length is that of the value alone, without the key
// and the length field.
struct Klv {
    std::uint64_t keyStart = 0;
    std::uint64_t length = 0;
    bool essence = false;  // an essence element, not fill or a system item
};

// The KLVs tiling [from, to): false when they do not end exactly at to.
bool klvsBetween(const std::string& bytes, std::uint64_t from, std::uint64_t to, std::vector<Klv>& out) {
    std::uint64_t at = from;
    while (at < to) {
        // A KLV needs at least its 16-byte key and the first length byte. Past that point the read
        // below would leave the buffer.
        if (at + 17 > bytes.size()) return false;
        // Six key bytes are enough here: the sixth tells essence elements from fill and from
        // system items, whose keys differ there.
        const bool essence = bigEndian(bytes, at, 6) == 0x060E2B340102ull;
        std::uint64_t length = static_cast<std::uint8_t>(bytes[at + 16]);
        std::uint64_t lengthSize = 1;
        // Long form of the length: the low seven bits say how many length bytes follow. For 83 00
        // 01 00 the field takes 4 bytes and the value 256, so the next key is 16 + 4 + 256 = 276
        // bytes on.
        if (length & 0x80) {
            lengthSize += length & 0x7F;
            length = bigEndian(bytes, at + 17, static_cast<int>(lengthSize - 1));
        }
        out.push_back({at, length, essence});
        at += 16 + lengthSize + length;
    }
    // The last KLV may reach beyond the end of the range, which also counts as a failure: a size
    // that is one byte short must not pass.
    return at == to;
}

// One ffmpeg flavour and what the parser should find in it. openGop matters just for files of
// varying edit unit size, because the test returns before the key-frame checks for the others.
struct Case {
    const char* name;
    const char* format;
    const char* size;
    std::vector<std::string> options;
    bool clipWrapped;
    bool constantSize;
    bool openGop;
};

// The two MPEG-2 flavours differ in the closed-GOP flag and in the scene-change threshold, set so
// high that scene changes do not add key frames of their own.
const Case kCases[] = {
    {"dv", "mxf", "720x576", {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"}, false, true, false},
    {"mpeg2_long_gop",
     "mxf",
     "720x576",
     {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "5M", "-flags", "+cgop", "-sc_threshold", "1000000000"},
     false,
     false,
     false},
    {"mpeg2_open_gop",
     "mxf",
     "720x576",
     {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "5M"},
     false,
     false,
     true},
    {"op_atom_dnxhd",
     "mxf_opatom",
     "1280x720",
     {"-c:v", "dnxhd", "-b:v", "90M", "-pix_fmt", "yuv422p"},
     true,
     true,
     false},
};

// The values index the name table in caseName, so a new one needs a name at the same place there.
enum class Damage { None, NoRip, NoRipNoFooterOffset };

struct Opened {
    std::shared_ptr<tnEssenceFile> essence;
    std::shared_ptr<tnMxf> wrapper;
    tnResult parsed = 0;
};

// Checks with EXPECT because the ASSERT macros cannot be used in a function that returns a value.
// The composition is dropped on return: the test looks at the parser, which it reaches through the
// wrapper kept in the result.
Opened open(const std::string& file) {
    Opened opened;
    opened.essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    EXPECT_EQ(opened.essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file))), TN_S_OK);
    EXPECT_EQ(opened.essence->open(0), TN_S_OK);
    opened.wrapper = tnMxf::create(opened.essence);
    tnComposition composition(false);
    opened.parsed = opened.wrapper->parser()->parseModel(composition);
    return opened;
}

class MxfIndexFfmpeg : public testing::TestWithParam<std::tuple<Case, Damage>> {};

TEST_P(MxfIndexFfmpeg, EveryEditUnitIsWhereFfprobeFindsItsPacket) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const auto& [flavour, damage] = GetParam();
    const auto folder = test::freshDir("mxfindex");
    const std::string file = (folder / "made.mxf").string();
    // The encoder options go behind the input, where ffmpeg applies them to the output, and the
    // file name comes last. Sound is left out, so the picture is the one essence element of an
    // edit unit.
    std::vector<std::string> argv = {"ffmpeg", "-v",    "error", "-y",
                                     "-f",     "lavfi", "-i",    std::string("testsrc=s=") + flavour.size + ":r=25",
                                     "-t",     "1.2",   "-an"};
    argv.insert(argv.end(), flavour.options.begin(), flavour.options.end());
    argv.insert(argv.end(), {"-f", flavour.format, file});
    ASSERT_EQ(test::run(argv).exitCode, 0);
    // Probed before any damage is done. The positions stay right afterwards, since the damage cuts
    // bytes off the end and overwrites others in place without moving the essence.
    const std::vector<Packet> packets = probePackets(file);
    // 1.2 seconds at 25 pictures a second make 30.
    ASSERT_EQ(packets.size(), 30u);

    std::string bytes = test::readFile(file);
    if (damage != Damage::None) {
        // The RIP's own length ends the file.
        const std::uint64_t ripLength = bigEndian(bytes, bytes.size() - 4, 4);
        // Keeps the subtraction below from wrapping round or leaving an empty file.
        ASSERT_LT(ripLength, bytes.size());
        bytes.resize(bytes.size() - ripLength);
        // The header pack's FooterPartition (the key, a 4-byte length, then 24 bytes in).
        if (damage == Damage::NoRipNoFooterOffset) {
            // 0x83 announces three more length bytes, so the pack's value starts at 16 + 4 = 20
            // and the field at 20 + 24 = 44. With another length form the zeroes would land
            // elsewhere.
            ASSERT_EQ(static_cast<std::uint8_t>(bytes[16]), 0x83);
            for (int i = 0; i < 8; ++i) bytes[44 + i] = 0;
        }
        test::writeFile(file, bytes);
    }

    Opened opened = open(file);
    ASSERT_EQ(opened.parsed, TN_S_OK);
    tnMxfParser& parser = *opened.wrapper->parser();
    // Even without the pack and the footer offset, a file that does have a footer must not be
    // taken as still being recorded.
    EXPECT_EQ(opened.essence->recordState() == tnEssence::kInRecord, false);
    EXPECT_EQ(parser.commonEditUnitByteCount() != 0, flavour.constantSize);
    EXPECT_EQ(parser.index().isConstantSpacing(), flavour.constantSize);
    for (std::uint32_t unit = 0; unit < packets.size(); ++unit) {
        SCOPED_TRACE("edit unit " + std::to_string(unit));
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
        ASSERT_EQ(parser.frameOffset(unit, offset, &size), TN_S_OK);
        if (flavour.clipWrapped) {
            // The clip's value holds the frames back to back.
            EXPECT_EQ(offset, packets[unit].position);
            EXPECT_EQ(size, packets[unit].size);
            continue;
        }
        // A frame-wrapped edit unit is whole KLVs: ffmpeg's system item, the
        // picture element and fill.
        std::vector<Klv> klvs;
        // Offset and size are checked together: the range has to begin on a key and end exactly
        // where a KLV ends.
        ASSERT_TRUE(klvsBetween(bytes, offset, offset + size, klvs));
        std::vector<Klv> elements;
        for (const Klv& klv : klvs) {
            if (klv.essence) elements.push_back(klv);
        }
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements[0].keyStart, packets[unit].position);
        EXPECT_EQ(elements[0].length, packets[unit].size);
    }
    // Files of constant size have no entry per edit unit to check, so what follows is for the two
    // MPEG-2 flavours.
    if (flavour.constantSize) return;
    std::uint64_t past = 0;
    EXPECT_EQ(parser.frameOffset(static_cast<std::uint32_t>(packets.size()) + 5, past, nullptr),
              tnMxfParser::kNotIndexed);

    // Key frames as ffprobe flags them, in stored order.
    ASSERT_EQ(parser.frameEntries().size(), packets.size());
    std::optional<std::uint32_t> lastKey;
    for (std::uint32_t unit = 0; unit < packets.size(); ++unit) {
        SCOPED_TRACE("edit unit " + std::to_string(unit));
        std::optional<std::uint32_t> previous;
        // Starts just below the unit, so a key frame does not count as its own predecessor, and
        // unit 0 has none.
        for (std::uint32_t before = unit; before > 0 && !previous; --before) {
            if (packets[before - 1].key) previous = before - 1;
        }
        std::optional<std::uint32_t> following;
        // Starts at the unit itself, so a key frame is its own next key frame. Behind the last one
        // the result stays empty.
        for (std::uint32_t after = unit; after < packets.size() && !following; ++after) {
            if (packets[after].key) following = after;
        }
        EXPECT_EQ(parser.isKeyFrame(unit), packets[unit].key);
        EXPECT_EQ(parser.previousKeyFrame(unit), previous);
        EXPECT_EQ(parser.nextKeyFrame(unit), following);
        if (packets[unit].key) lastKey = unit;
        // Fails at unit 0 if the file does not start with a key frame. This also makes sure that a
        // later key frame has a previous one to dereference below.
        ASSERT_TRUE(lastKey);
        const std::uint32_t distance = *parser.keyFrameDistance(unit);
        if (!flavour.openGop) {
            EXPECT_EQ(distance, unit - *lastKey);
            if (packets[unit].key) {
                EXPECT_FALSE(parser.isOpenGop(unit));
            }
        } else if (packets[unit].key && unit > 0) {
            // The pictures after an open GOP's key frame refer back into the
            // GOP before: decoding starts at that GOP's key frame.
            EXPECT_TRUE(parser.isOpenGop(unit));
            // With key frames at 0 and 12, say, the distance at 12 is 12 and not 0.
            EXPECT_EQ(distance, unit - *previous);
        } else {
            // A lower bound, because pictures that refer back over the key frame may need an
            // earlier start. Unit 0 comes here too, with 0 >= 0.
            EXPECT_GE(distance, unit - *lastKey);
        }
    }
    EXPECT_EQ(parser.frameCount(), packets.size());
    EXPECT_TRUE(parser.isLastFrame(static_cast<std::uint32_t>(packets.size()) - 1));
}

// Gives names such as dv_without_rip; test names may hold just letters, digits and underscores.
std::string caseName(const testing::TestParamInfo<std::tuple<Case, Damage>>& info) {
    static const char* const kDamage[] = {"with_rip", "without_rip", "without_rip_or_footer_offset"};
    return std::string(std::get<0>(info.param).name) + "_" + kDamage[static_cast<int>(std::get<1>(info.param))];
}

// Four flavours times three states of the file make 12 tests, each encoding a file of its own.
INSTANTIATE_TEST_SUITE_P(Files, MxfIndexFfmpeg,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(Damage::None, Damage::NoRip, Damage::NoRipNoFooterOffset)),
                         caseName);

}  // namespace
