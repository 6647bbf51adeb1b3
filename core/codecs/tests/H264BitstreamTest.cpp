/*
 * Checks the H.264 bitstream code from single bits up to whole pictures. NalScanner finds a unit,
 * its payload goes to a Reader, and parseSps or parsePps fills a struct whose valid flag tells
 * whether the set could be used. On top of that come the sampling derived from a sequence set, the
 * store for parameter sets, the rewriting of units with length prefixes, and the type and display
 * position of pictures. The position tests feed one tnH264Attr in decoding order, because a result
 * depends on the sets and counters kept from earlier units.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapturedLog.h"
#include "H264Fixtures.h"
#include "SPS_PPS_set.h"
#include "TransferBuffer.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnH264Attr.h"
#include "tnH264rbsp.h"

namespace keys = tnAttributeKeys;
using h264_test::BitWriter;
using h264_test::bytesOf;
using h264_test::SpsFields;
using namespace tnH264rbsp;

namespace {

// Lists the unit types in stream order. kNalNone ends the walk and does not get into the list.
std::vector<int> typesOf(const std::string& stream) {
    std::vector<int> types;
    NalScanner units(bytesOf(stream));
    for (auto* unit = &units.next(); unit->type != kNalNone; unit = &units.next()) types.push_back(unit->type);
    return types;
}

// Parses the first unit found. The scanner and payload() get the same bytes, since a unit
// describes its place by offsets into them. A set that cannot be read comes back with valid false
// and not as an exception.
Sps spsOf(const std::string& unit) {
    const auto bytes = bytesOf(unit);
    NalScanner units(bytes);
    Reader reader(units.next().payload(bytes));
    Sps sps;
    parseSps(reader, sps);
    return sps;
}

}  // namespace

TEST(H264Reader, EmulationPreventionAndTheEnd) {
    // 00 00 03 01 reads as 00 00 01; 00 03 stays as it is.
    const std::string bytes("\x00\x00\x03\x01\x00\x03", 6);
    Reader reader(bytesOf(bytes));
    // The six bytes shrink to 00 00 01 00 03. The first 03 follows two zeros and is dropped, the
    // second follows a single zero and is data. Reading 24 and 16 bits then uses up all five.
    EXPECT_EQ(reader.u(24), 0x000001u);
    EXPECT_EQ(reader.u(16), 0x0003u);
    EXPECT_TRUE(reader.atEnd());
    try {
        reader.bit();
        FAIL() << "read past the end";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_FAIL);
        EXPECT_EQ(e.message(), L"Fallen off end reading SPS/PPS");
        EXPECT_NE(e.file().find(L"tnH264rbsp.cpp"), std::wstring::npos) << e.file();
        EXPECT_GT(e.line(), 0);
    }
    // Two zeros, an 03, two zeros and an 03 again: both are dropped.
    const std::string twice("\x00\x00\x03\x00\x00\x03\x07", 7);
    Reader again(bytesOf(twice));
    // What is left is 00 00 00 00 07. The count of zeros starts again after a dropped 03, so the
    // second 03 is recognised by the two zeros after the first one.
    EXPECT_EQ(again.u(32), 0x00000000u);
    EXPECT_EQ(again.u(8), 0x07u);
    EXPECT_TRUE(again.atEnd());
}

TEST(H264Reader, ExpGolombCodes) {
    struct Case {
        const char* bits;
        std::uint32_t ue;
        std::int32_t se;
    };
    // A code is n zeros, a one and n more bits, and its value is 2^n - 1 plus those bits: 00111
    // has n = 2 and the bits 11, so 4 - 1 + 3 = 6. Read as signed, odd values are positive and
    // even ones negative, so 3 gives 2 and 6 gives -3.
    const Case cases[] = {{"1", 0, 0}, {"010", 1, 1}, {"011", 2, -1}, {"00100", 3, 2}, {"00111", 6, -3}};
    for (const auto& c : cases) {
        BitWriter w;
        for (const char* b = c.bits; *b; ++b) w.flag(*b == '1');
        // Ones behind the code, so that a reader taking too many bits gets a wrong value and not
        // harmless zeros.
        w.u(8, 0xFF);
        const std::string bytes = w.bytes();
        Reader forUe(bytesOf(bytes));
        EXPECT_EQ(forUe.ue(), c.ue) << c.bits;
        // A new reader, since ue() has moved the first one past the code.
        Reader forSe(bytesOf(bytes));
        EXPECT_EQ(forSe.se(), c.se) << c.bits;
    }
    // 31 leading zeros is the longest code, 32 is none.
    const std::string longest = BitWriter().ue(0xFFFFFFFEu).bytes();
    // 31 zeros, a one and 31 ones give 2^31 - 1 + 2^31 - 1 = 0xFFFFFFFE.
    Reader reader(bytesOf(longest));
    EXPECT_EQ(reader.ue(), 0xFFFFFFFEu);
    // Ones follow the 32 zeros, so there is still data left and it is the number of zeros that
    // gets the code refused.
    const std::string tooLong = BitWriter().u(32, 0).u(8, 0xFF).bytes();
    Reader refused(bytesOf(tooLong));
    EXPECT_THROW(refused.ue(), tnException);
}

TEST(H264Scanner, StartCodesOfThreeAndFourBytes) {
    // The units start at offsets 0, 6, 11 and 18, and the bare start code is at 24.
    std::string stream("\x00\x00\x00\x01\x09\x10", 6);
    stream += std::string("\x00\x00\x01\x67\x42", 5);  // three-byte start code
    stream += std::string("\x00\x00\x00\x01\x06\x05\x00\x00", 8);
    stream += std::string("\x00\x00\x01\x00\x11", 5);  // a header of type 0
    stream += std::string("\x00\x00\x01", 3);          // no header byte: the end
    // The header of type 0 is listed as 255 and does not stop the walk, while the start code
    // without a header byte does.
    EXPECT_EQ(typesOf(stream), (std::vector<int>{9, 7, 6, 255}));

    NalScanner units(bytesOf(stream));
    const NalUnit& delimiter = units.next();
    EXPECT_EQ(delimiter.start, 0u);
    EXPECT_EQ(delimiter.startCodeLength, 4u);
    EXPECT_EQ(delimiter.end, 6u);
    // The two bits above the type are 0 in the header 0x09 and 3 in 0x67, which is what makes the
    // second unit a reference and this one not.
    EXPECT_FALSE(delimiter.reference);
    const NalUnit& sps = units.next();
    EXPECT_EQ(sps.start, 6u);
    EXPECT_EQ(sps.startCodeLength, 3u);
    EXPECT_TRUE(sps.reference);
    // The unit runs from 6 to 11; without three bytes of start code and one of header a single
    // byte remains.
    EXPECT_EQ(sps.payload(bytesOf(stream)).size(), 1u);
    const NalUnit& sei = units.next();
    // Four zeros stand before the 01 at offset 21. The start code takes the last three of them and
    // begins at 18, so the SEI runs from 11 to 18 and keeps one zero.
    EXPECT_EQ(sei.end - sei.start, 7u) << "a trailing zero belongs to the unit, the last one to the next start code";

    // A length of 0 is how findStartCode says that it found none.
    EXPECT_EQ(findStartCode(bytesOf(std::string("\x01\x02", 2)), 0).length, 0u);
}

TEST(H264Sps, UnreadProfilesAndTruncatedSetsAreInvalid) {
    halvex::test::CapturedLog log;
    SpsFields profile118;
    profile118.profile = 118;
    EXPECT_FALSE(spsOf(h264_test::makeSps(profile118)).valid);
    // This has to be checked before the next set is parsed, because that one does write to the
    // log.
    EXPECT_TRUE(log.texts().empty()) << "an unread profile is no failure to read";

    SpsFields truncated;
    truncated.vui = true;
    truncated.hrdRateValueMinus1 = 1000;
    truncated.truncateVui = true;
    // The reader's exception does not leave parseSps: its text ends up in brackets in the log line
    // and the set is marked invalid.
    EXPECT_FALSE(spsOf(h264_test::makeSps(truncated)).valid);
    EXPECT_TRUE(log.contains("Failed to read SPS/PPS [Fallen off end reading SPS/PPS]"));

    // The default fields make a readable set, so the two refusals above come from the fields
    // changed there. The width is stored minus one: 119 stands for 120 macroblocks, or 1920
    // samples.
    SpsFields whole;
    const Sps sps = spsOf(h264_test::makeSps(whole));
    EXPECT_TRUE(sps.valid);
    EXPECT_EQ(sps.profile_idc, 100u);
    EXPECT_EQ(sps.pic_width_in_mbs_minus1, 119u);
}

TEST(H264Sps, CountsBeyondTheStandardsLimitsAreInvalid) {
    // 256 order-count offsets.
    BitWriter cycle;
    // Order count type 1 with 256 offsets, where 255 is the limit. All 256 are written out and the
    // fields after them are complete, so the set is refused for the count and not for running out
    // of data.
    cycle.u(8, 66).u(8, 0).u(8, 30).ue(0).ue(0).ue(1).flag(false).se(0).se(0).ue(256);
    for (int i = 0; i < 256; ++i) cycle.se(1);
    cycle.ue(1).flag(false).ue(19).ue(14).flag(true).flag(true).flag(false).flag(false);
    EXPECT_FALSE(spsOf(cycle.trailing().unit(0x67)).valid);

    // Nine slice groups.
    BitWriter groups;
    // The number of slice groups is stored minus one, so ue(8) means nine, one more than the eight
    // allowed. Map type 3 is followed by a flag and a change rate, and the next line completes the
    // set.
    groups.ue(0).ue(0).flag(false).flag(false).ue(8).ue(3).flag(false).ue(0);
    groups.ue(0).ue(0).flag(false).u(2, 0).se(0).se(0).se(0).flag(false).flag(false).flag(false);
    const std::string unit = groups.trailing().unit(0x68);
    const auto bytes = bytesOf(unit);
    NalScanner units(bytes);
    Reader reader(units.next().payload(bytes));
    Pps pps;
    parsePps(reader, pps);
    EXPECT_FALSE(pps.valid);

    // A picture 16 times as wide as the widest any level allows.
    SpsFields wide;
    // The widest picture of the highest levels is 1055 macroblocks, or 16880 samples. Here that
    // sample count is used as the macroblock count, which makes 270080 samples.
    wide.widthMbs = 16880;
    EXPECT_FALSE(spsOf(h264_test::makeSps(wide)).valid);
}

TEST(H264Sps, SamplingFromTheSequenceSet) {
    struct Case {
        const char* what;
        SpsFields fields;
        std::int32_t storedWidth, storedHeight, displayWidth, displayHeight;
        const wchar_t* scan;
        std::int32_t bitRate;  // 0: none
    };
    SpsFields cropped;
    // The crop counts in steps of two lines in 4:2:0, so 4 removes 8 of the 1088 lines.
    cropped.cropBottom = 4;
    SpsFields interlaced;
    interlaced.frameMbsOnly = false;
    // When a stream may contain fields, a map unit covers two macroblock rows: 34 * 2 * 16 = 1088
    // lines, as many as 68 units of a progressive stream.
    interlaced.heightMapUnits = 34;
    SpsFields wideSar;
    wideSar.widthMbs = 90;
    wideSar.vui = true;
    // 255 means that the ratio follows as two numbers. 90 macroblocks are 1440 stored samples, and
    // 1440 * 4 / 3 = 1920 is the display width.
    wideSar.aspectIdc = 255;
    wideSar.sarWidth = 4;
    wideSar.sarHeight = 3;
    SpsFields hrd;
    hrd.widthMbs = 80;
    hrd.heightMapUnits = 45;
    hrd.vui = true;
    hrd.hrdRateValueMinus1 = 781249;  // 781250 << 6 = 50000000
    SpsFields roundedUp;
    roundedUp.widthMbs = 80;
    roundedUp.heightMapUnits = 45;
    roundedUp.vui = true;
    // 32.512 million lies above the half, so cutting to whole millions would give 32 and fail,
    // while rounding gives the expected 33.
    roundedUp.hrdRateValueMinus1 = 507999;  // 508000 << 6 = 32512000
    const Case cases[] = {
        {"1088 coded lines with bottom cropping", cropped, 1920, 1080, 1920, 1080, L"progressive", 0},
        {"34 map units interlaced", interlaced, 1920, 1080, 1920, 1080, L"interlace", 0},
        {"extended sample aspect 4:3", wideSar, 1440, 1080, 1920, 1080, L"progressive", 0},
        {"HRD rate", hrd, 1280, 720, 1280, 720, L"progressive", 50000000},
        {"HRD rate rounded to the nearest million", roundedUp, 1280, 720, 1280, 720, L"progressive", 33000000},
    };
    for (const auto& c : cases) {
        const tnVS vs = tnH264Attr::samplingFromSps(h264_test::makeSps(c.fields));
        EXPECT_EQ(vs.getInt(keys::kStoredWidth, 0), c.storedWidth) << c.what;
        EXPECT_EQ(vs.getInt(keys::kStoredHeight, 0), c.storedHeight) << c.what;
        EXPECT_EQ(vs.getInt(keys::kDisplayWidth, 0), c.displayWidth) << c.what;
        EXPECT_EQ(vs.getInt(keys::kDisplayHeight, 0), c.displayHeight) << c.what;
        EXPECT_EQ(vs.getString(keys::kScan, L""), c.scan) << c.what;
        EXPECT_EQ(vs.getInt(keys::kBitRate, 0), c.bitRate) << c.what;
        // The profile, level, chroma and bit depth expected from here on are the same in all
        // cases, as they come from default fields that no case changes.
        EXPECT_EQ(vs.getString(keys::kH264Profile, L""), L"High") << c.what;
        EXPECT_EQ(vs.getInt(keys::kH264Level, 0), 40) << c.what;
        EXPECT_EQ(vs.getString(keys::kChromaSampling, L""), L"420") << c.what;
        EXPECT_EQ(vs.getInt(keys::kBitDepth, 0), 8) << c.what;
    }

    // Without its start code, or without its header byte as well.
    SpsFields plain;
    const std::string unit = h264_test::makeSps(plain);
    // The first four bytes are the start code and the fifth is the header, so the set has to be
    // recognised from its header byte as well as from its bare content.
    EXPECT_EQ(tnH264Attr::samplingFromSps(unit.substr(4)).getInt(keys::kStoredWidth, 0), 1920);
    EXPECT_EQ(tnH264Attr::samplingFromSps(unit.substr(5)).getInt(keys::kStoredWidth, 0), 1920);
    // Eight bytes hold the start code, the header, the profile, the constraint flags and the
    // level. A set cut off there gives an empty sampling and not a partly filled one.
    EXPECT_TRUE(tnH264Attr::samplingFromSps(unit.substr(0, 8)).empty());
}

TEST(H264Sps, ChromaFormatsProfilesAndAspectIndicators) {
    halvex::test::CapturedLog log;
    SpsFields mono;
    mono.chroma = 0;
    const tnVS monochrome = tnH264Attr::samplingFromSps(h264_test::makeSps(mono));
    // For monochrome the key is left out altogether, and the log line is the one sign of it.
    EXPECT_FALSE(monochrome.hasAttribute(keys::kChromaSampling));
    EXPECT_TRUE(log.contains("Unexpected H.264 Chroma sub sampling 4:0:0 -- Monochrome"));

    SpsFields high444;
    high444.profile = 244;
    high444.chroma = 3;
    high444.bitDepthMinus8 = 2;
    const tnVS vs444 = tnH264Attr::samplingFromSps(h264_test::makeSps(high444));
    EXPECT_EQ(vs444.getString(keys::kChromaSampling, L""), L"444");
    EXPECT_EQ(vs444.getString(keys::kH264Profile, L""), L"High-444");
    EXPECT_EQ(vs444.getInt(keys::kBitDepth, 0), 10);
    // 4:4:4 is logged as unexpected as well, yet unlike monochrome it gets its chroma attribute.
    EXPECT_TRUE(log.contains("Unexpected H.264 Chroma sub sampling 4:4:4"));

    SpsFields square;
    square.profile = 77;
    square.vui = true;
    square.aspectIdc = 14;  // 4:3, a predefined ratio
    const tnVS main = tnH264Attr::samplingFromSps(h264_test::makeSps(square));
    EXPECT_EQ(main.getString(keys::kH264Profile, L""), L"Main");
    // The predefined ratio is logged and not applied: the display width stays 1920, where 4:3
    // samples would make it 2560.
    EXPECT_EQ(main.getInt(keys::kDisplayWidth, 0), 1920);
    EXPECT_TRUE(log.contains("Aspect ratio indicator 14 in H.264 not handled"));
}

TEST(SpsPpsSet, UnitsAreKeptOnceWithTheirStartCode) {
    SPS_PPS_set sets;
    const std::string sps = h264_test::makeSps(SpsFields{});
    // Passes one unit in two other forms, with two zeros behind it and without its start code.
    // Both are brought to the same stored form before duplicates are dropped, so a single entry
    // remains.
    sets.addSequenceSet(sps + std::string("\0\0", 2));
    sets.addSequenceSet(sps.substr(4));
    ASSERT_EQ(sets.sequenceSets().size(), 1u) << "trailing zeros and the missing start code make no second unit";
    EXPECT_EQ(*sets.sequenceSets().begin(), sps);

    const std::string pps = h264_test::makePps();
    sets.addPictureSet(pps);
    // Sequence sets come first, since a picture set refers to a sequence set that has to be known
    // by then.
    EXPECT_EQ(sets.combined(), sps + pps);
    SpsFields other;
    other.level = 41;
    const std::string second = h264_test::makeSps(other);
    sets.addSequenceSet(second);
    // The two sets differ in their level, and the one added later may sort first, so the test
    // works out the expected order by comparing them.
    EXPECT_EQ(sets.combined(), (sps < second ? sps + second : second + sps) + pps) << "rebuilt in byte order";

    // A short unit gets the start code even when it begins with one.
    sets.addPictureSet(std::string("\0\0\0\1", 4));
    // Four bytes leave nothing behind the start code, so they are taken as content and get another
    // four in front, eight in all.
    EXPECT_EQ(sets.pictureSets().count(std::string("\0\0\0\1\0\0\0\1", 8)), 1u);

    // clone() hands out a pointer to another type, so the cast checks what kind of object the copy
    // is and gives access to its sets.
    const auto copy = std::dynamic_pointer_cast<SPS_PPS_set>(sets.clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->combined(), sets.combined());
    EXPECT_EQ(copy->sequenceSets(), sets.sequenceSets());
}

TEST(LengthPrefixedNalUnits, SlicesAndSeiStayParameterSetsMoveToTheSet) {
    const std::string sps = h264_test::makeSps(SpsFields{});
    const std::string pps = h264_test::makePps();
    const std::string sei("\0\0\0\1\x06\x05\x02\xAB\xCD\x80", 10);
    const std::string slice = h264_test::makeSlice(true, true, 7, 0, 0);
    const std::string filler("\0\0\0\1\x0C\xFF\xFF\x80", 8);
    // One stream with each outcome: delimiter and filler are dropped, the two parameter sets move
    // to the SPS_PPS_set, and the SEI and the slice stay in their order.
    const std::string unit = h264_test::delimiter() + sps + pps + sei + slice + filler;

    TransferBuffer buffer(static_cast<std::uint32_t>(unit.size()), static_cast<std::uint32_t>(unit.size()));
    std::copy(unit.begin(), unit.end(), buffer.data());
    std::shared_ptr<SPS_PPS_set> sets;
    // Rewrites the buffer in place and changes its length. A four-byte length takes the room of a
    // four-byte start code, so the units that stay keep their size.
    toLengthPrefixedNalUnits(buffer, sets);
    ASSERT_TRUE(sets) << "a set is made when none is given";
    EXPECT_EQ(sets->combined(), sps + pps);

    auto prefixed = [](const std::string& withStartCode) {
        // The length counts the unit without its start code, highest byte first: the SEI of 10
        // bytes gets 00 00 00 06.
        const std::uint32_t length = static_cast<std::uint32_t>(withStartCode.size() - 4);
        std::string out{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                        static_cast<char>(length >> 8), static_cast<char>(length)};
        return out + withStartCode.substr(4);
    };
    const std::string expected = prefixed(sei) + prefixed(slice);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length()), expected);

    // The set given is the one filled.
    TransferBuffer again(static_cast<std::uint32_t>(unit.size()), static_cast<std::uint32_t>(unit.size()));
    std::copy(unit.begin(), unit.end(), again.data());
    auto given = std::make_shared<SPS_PPS_set>();
    // The function takes the pointer by reference and can set it, as it did above. This second
    // pointer shows that a set passed in is filled and not replaced.
    auto kept = given;
    toLengthPrefixedNalUnits(again, given);
    EXPECT_EQ(given, kept);
    EXPECT_EQ(kept->sequenceSets().size(), 1u);
}

TEST(H264FrameSensing, TypesAndPositionsOfOrderCountType0) {
    const std::string sets = h264_test::makeSps(SpsFields{}) + h264_test::makePps();
    struct Unit {
        std::string bytes;
        char letter;
        std::int32_t position;
    };
    // Order counts step by 2 per frame: I0 P6 B2 B4 | i12 (non-IDR I) B8 B10.
    const std::vector<Unit> units{
        {sets + h264_test::makeSlice(true, true, 7, 0, 0), 'I', 0},
        {h264_test::makeSlice(false, true, 5, 1, 6), 'P', 3},
        {h264_test::makeSlice(false, false, 6, 2, 2), 'B', 1},
        {h264_test::makeSlice(false, false, 6, 2, 4), 'B', 2},
        {h264_test::makeSlice(false, true, 7, 2, 12), 'i', 0},
        {h264_test::makeSlice(false, false, 6, 3, 8), 'B', -2},
        {h264_test::makeSlice(false, false, 1, 3, 10), 'B', -1},
        {h264_test::makeSlice(false, true, 0, 3, 30), 'P', 9},
        {h264_test::makeSlice(false, true, 0, 4, 60), 'P', 24},
        // The order count has 6 bits: 6 after 60 is 70.
        {h264_test::makeSlice(false, true, 0, 5, 6), 'P', 29},
    };
    // One object takes all units in decoding order, since the sets come with the first unit only
    // and the positions build on earlier order counts. After the i picture with count 12, a count
    // of 8 gives (8 - 12) / 2 = -2. The last unit has 6 after 60, a wrap at 64, so it counts as 70
    // and gives (70 - 12) / 2 = 29.
    tnH264Attr attr;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // No unit expects 99, so a position that was not written shows up.
        std::int32_t position = 99;
        EXPECT_EQ(attr.parseNalUnits(bytesOf(units[i].bytes), position), units[i].letter) << i;
        EXPECT_EQ(position, units[i].position) << i;
    }
}

TEST(H264FrameSensing, OrderCountType2CountsFramesAcrossTheFrameNumberWrap) {
    SpsFields fields;
    // With type 2 the position follows from frame_num alone. makeSlice is told the type by its
    // last argument, which has to match the set.
    fields.pocType = 2;
    const std::string sets = h264_test::makeSps(fields) + h264_test::makePps();
    tnH264Attr attr;
    std::int32_t position = 0;
    EXPECT_EQ(attr.parseNalUnits(bytesOf(sets + h264_test::makeSlice(true, true, 7, 0, 0, 2)), position), 'I');
    EXPECT_EQ(position, 0);
    // frame_num has 4 bits: frames 1 to 15, then 0 again after the wrap.
    for (std::uint32_t frame = 1; frame <= 17; ++frame) {
        // Frame 16 is sent as 0 and frame 17 as 1. The step down from 15 to 0 has to be read as a
        // wrap that adds 16.
        const std::string unit = h264_test::makeSlice(false, true, 5, frame % 16, 0, 2);
        EXPECT_EQ(attr.parseNalUnits(bytesOf(unit), position), 'P');
        EXPECT_EQ(position, static_cast<std::int32_t>(frame));
    }
    // A non-reference frame counts one less, halved: the same position as the
    // reference frame before it.
    EXPECT_EQ(attr.parseNalUnits(bytesOf(h264_test::makeSlice(false, false, 5, 2, 0, 2)), position), 'P');
    // Frame number 2 after the wrap is 18, and the order count is 2 * 18 - 1 = 35, which halves to
    // 17.
    EXPECT_EQ(position, 17);
    // A new IDR picture starts again at 0.
    EXPECT_EQ(attr.parseNalUnits(bytesOf(h264_test::makeSlice(true, true, 2, 0, 0, 2)), position), 'I');
    EXPECT_EQ(position, 0);
}

TEST(H264FrameSensing, NoResultWithoutSetsAndXForOrderCountType1) {
    tnH264Attr attr;
    std::int32_t position = 5;
    // The slice header cannot be read without the sets, because they give the widths of its
    // fields.
    EXPECT_EQ(attr.parseNalUnits(bytesOf(h264_test::makeSlice(true, true, 7, 0, 0)), position), 0);
    EXPECT_EQ(attr.parseNalUnits(bytesOf(h264_test::makeSps(SpsFields{})), position), 0) << "no slice";

    // Type 1, delta_pic_order_always_zero_flag set, no offsets.
    BitWriter type1;
    type1.u(8, 77).u(8, 0).u(8, 40).ue(0).ue(0).ue(1).flag(true).se(0).se(0).ue(0);
    type1.ue(1).flag(false).ue(19).ue(14).flag(true).flag(true).flag(false).flag(false);
    const std::string sets = type1.trailing().unit(0x67) + h264_test::makePps();
    BitWriter slice;
    // frame_num has 4 bits, as the ue(0) for its size in the set means 0 + 4. No order count
    // follows it, since the flag in the set says that the deltas are zero.
    slice.ue(0).ue(7).ue(0).u(4, 0).ue(0).flag(false).flag(false).u(8, 0xA5);
    EXPECT_EQ(attr.parseNalUnits(bytesOf(sets + slice.trailing().unit(0x65)), position), 'X');
}
