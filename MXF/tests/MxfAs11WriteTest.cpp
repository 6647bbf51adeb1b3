// AS-11 files of the XDCAM-style writer (UK DPP mode): the core and DPP sets
// filled from metadata attributes, the segmentation track from the BOP and
// EOP markers of locator items, and the refusals when any is missing. Files
// are judged by mediainfo, ffprobe and GStreamer's demuxer (every frame), by
// the KLV walker (the sets' values under the primer's labels) and by our own
// parser reading the sets back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "FakeReaderClip.h"
#include "MxfWriteSupport.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "dmsAS11.h"
#include "tnComposition.h"
#include "tnMxfComposition.h"
#include "tnMxfParser.h"
#include "tnMxfWriters.h"
#include "tnVideoSampling2DV.h"

namespace {

namespace test = halvex::test;
namespace fs = std::filesystem;
using halvex::test::mxfwrite::essenceOn;
using halvex::test::mxfwrite::packetsOf;
using Attributes = std::list<std::pair<std::wstring, std::wstring>>;

// Part 3 ends at frame 34, so 40 frames leave five (35 to 39) for a closing filler.
constexpr std::uint32_t kAs11Frames = 40;

// No attribute says outright that captions are present; the set has to derive that from the
// caption type.
const Attributes kCoreAttributes = {
    {L"AS_11_Series_Title", L"Coastal Walks"},     {L"AS_11_Programme_Title", L"The North Cliffs"},
    {L"AS_11_Episode_Title_Number", L"Episode 3"}, {L"AS_11_Audio_Track_Layout", L"3"},
    {L"AS_11_Primary_Audio_Language", L"eng"},     {L"AS_11_Closed_Captions_Type", L"1"},
    {L"AS_11_Caption_Language", L"eng"},
};

// SourceSOM is the origin for the timing items: the line-up at 10:00:00:10 is stored as frame 10.
// The programme duration is given as a plain frame count here and as a timecode in the set tests
// below.
const Attributes kDppAttributes = {
    {L"UKDPP_Production_Number", L"PN-0042"},
    {L"UKDPP_Synopsis", L"Cliffs and birds."},
    {L"UKDPP_Originator", L"Halvex Tests"},
    {L"UKDPP_Copyright_Year", L"2026"},
    {L"UKDPP_Picture_Ratio", L"16:9"},
    {L"UKDPP_Total_Number_Of_Parts", L"3"},
    {L"UKDPP_Product_Placement", L"True"},
    {L"UKDPP_Completion_Date", L"2026-12-17"},
    {L"UKDPP_Contact_Email", L"a@example.org"},
    {L"UKDPP_Contact_Telephone_Number", L"0100"},
    {L"SourceSOM", L"10:00:00:00"},
    {L"UKDPP_Line_Up_Start", L"10:00:00:10"},
    {L"UKDPP_Total_Programme_Duration", L"30"},
};

// Parts 1 and 2 back to back, part 3 five frames after part 2; markers at the
// top level and nested, by timecode and by frame number.
const std::wstring kLocatorXml =
    L"<TVELocatorItems><Marker><Comment>BOP1</Comment><Position>10:00:00:02</Position></Marker>"
    L"<Marker><Comment>EOP1</Comment><Position>9</Position></Marker>"
    L"<Group><Marker><Comment>BOP2</Comment><Position>10</Position></Marker>"
    L"<Inner><Marker><Comment>EOP2</Comment><Position>19</Position></Marker></Inner></Group>"
    L"<Marker><Comment>BOP3</Comment><Position>25</Position></Marker>"
    L"<Marker><Comment>EOP3</Comment><Position>34</Position></Marker></TVELocatorItems>";

compositionInfo as11Description(const Attributes& metadata, const Attributes& locators) {
    compositionInfo info;
    info.name = L"as11";
    info.firstLabel = std::wstring(L"AS-11 clip");
    info.videoSamplings.push_back(tnVideoSampling2::makeDV25_625(L"interlace", false));
    info.videoFrameRate = TN_FR_25;
    info.timecodeRate = TN_FR_25;
    info.videoTrackCount = 1;
    info.duration = kAs11Frames;
    // One decimal digit in each four bits. Markers given as timecodes are counted from here, so
    // 10:00:00:02 becomes frame 2, while markers given as plain numbers are already frames.
    info.startTimecode = 0x10000000;  // 10:00:00:00
    // The lists sit behind a shared pointer so that copies of the enumerator go on using the same
    // queues. Each entry is handed out once, which makes a description good for one pass;
    // writeAs11 therefore builds a new one for each file.
    auto lists = std::make_shared<std::vector<Attributes>>(std::vector<Attributes>{metadata, locators});
    info.sourceEnumerator = [lists](int kind, compositionInfo::LinkedSource& entry) {
        // The kind is used directly as an index: 0 is the metadata and 1 the locators, and no
        // other value is valid.
        Attributes& list = (*lists)[kind];
        // An empty list ends the enumeration and leaves the entry untouched. A list that was empty
        // from the start looks the same as one used up, which is how the refusal tests present
        // missing metadata.
        if (list.empty()) return false;
        entry.first = list.front().first;
        entry.second = list.front().second;
        list.pop_front();
        return true;
    };
    return info;
}

Attributes joined(const Attributes& a, const Attributes& b) {
    Attributes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Writes one file from start to end and returns the first failure, or else the result of closing.
// The refusal tests depend on this: the error raised for missing metadata has to come back
// unchanged, whatever closing the unfinished file returns.
tnResult writeAs11(const fs::path& file, const Attributes& metadata, const Attributes& locators,
                   FakeReaderClip& source) {
    tnMxfComposition composition(as11Description(metadata, locators), &source);
    // An EXPECT, because the ASSERT macros return without a value and so can't be used in a
    // function that returns a result.
    EXPECT_EQ(composition.makePackageIds(nullptr), TN_S_OK);
    auto writer = tnMxfOp1aFileExXDCamStyle::create(essenceOn(file));
    // The options are set before init, and each later step runs only while the result is still
    // TN_S_OK.
    writer->dppMode = 2;
    writer->closedHeader = true;
    tnResult result = writer->setKag(-1);
    if (result == TN_S_OK) result = writer->init(composition, tnMxf::kMonoTracks);
    if (result == TN_S_OK) result = writer->writeEssence(composition, &source);
    // Closing happens on every path, and the flag tells the writer whether the steps before it
    // failed.
    const tnResult closed = writer->closeFile(tnFailed(result));
    return tnFailed(result) ? result : closed;
}

// The walker's set lines: key, then each item's label and value in hex.
struct WalkedSet {
    // Both the key and the labels are lower-case hex without separators, 32 digits for 16 bytes,
    // so they can be compared directly with the constants below.
    std::string key;
    std::map<std::string, std::string> items;
};

// Runs the walker on the file and turns each line of its output into one set, in the order
// printed. That order matters to the caller, which reads the fillers, segments and part numbers as
// sequences.
std::vector<WalkedSet> walkedSets(const fs::path& file) {
    const auto walked = test::run({"python3", (test::buildBin() / "klv_walk.py").string(), "--sets", file.string()});
    EXPECT_EQ(walked.exitCode, 0) << walked.err;
    std::vector<WalkedSet> sets;
    std::istringstream lines(walked.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        WalkedSet set;
        // The first word only names the kind of line and is dropped; the second is the set's key.
        words >> word >> set.key;
        while (words >> word) {
            const auto equals = word.find('=');
            // Splits at the first equals sign. A label that occurs twice in one set keeps its last
            // value.
            set.items[word.substr(0, equals)] = word.substr(equals + 1);
        }
        sets.push_back(std::move(set));
    }
    return sets;
}

// UTF-16BE text from hex, without the terminating zero the writer adds.
std::string textOf(const std::string& hex) {
    std::string text;
    // Four hex digits make one UTF-16 unit, and a remainder of fewer than four is ignored. For
    // example 0065006e00670000 gives eng, the last unit being the terminating zero.
    for (std::size_t at = 0; at + 4 <= hex.size(); at += 4) {
        // Only the low byte survives the cast, which is enough for the plain ASCII texts used
        // here.
        const auto unit = static_cast<char>(std::stoi(hex.substr(at, 4), nullptr, 16));
        if (unit != 0) text += unit;
    }
    return text;
}

// Big-endian hex reads as an ordinary number, up to 16 digits. Empty text is caught first because
// std::stoull throws on it.
std::uint64_t numberOf(const std::string& hex) { return hex.empty() ? 0 : std::stoull(hex, nullptr, 16); }

// Keys and labels as the walker prints them. The comparison is by exact text, so they must stay in
// lower case and at full length.
const std::string kCoreKey = "060e2b34025301010d0107010b010100";
const std::string kDppKey = "060e2b34025301010d0c010101010000";
const std::string kSegmentKey = "060e2b34025301010d0107010b020100";
const std::string kFillerKey = "060e2b34025301010d01010101010900";
const std::string kDmSegmentKey = "060e2b34025301010d01010101014100";
const std::string kDurationLabel = "060e2b34010101020702020101030000";

// The item's id is the last byte of the label, so 0x0A gives a label ending in 010a. The 32 digits
// and the terminating zero fit the 40 characters.
std::string coreItem(int id) {
    char label[40];
    std::snprintf(label, sizeof label, "060e2b34010101010d0107010b0101%02x", id);
    return label;
}

// Here the id is the last byte but one and a zero byte follows: 0x15 gives a label ending in 1500.
std::string dppItem(int id) {
    char label[40];
    std::snprintf(label, sizeof label, "060e2b34010101010d0c01010101%02x00", id);
    return label;
}

// The DV source is encoded once for the suite and its packets are kept in static members, while
// each test gets a reader clip of its own with a copy of them.
class MxfAs11Write : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the tools nothing is made and s_frames stays empty. The skip itself has to wait
        // for SetUp, which runs for each test.
        if (!test::missingTool({"ffmpeg", "ffprobe", "mediainfo", "python3"}).empty()) return;
        s_folder = test::freshDir("as11");
        const fs::path source = s_folder / "source.dv";
        std::vector<std::string> arguments = test::ffmpegPattern("720x576", "25", "30");
        arguments.insert(arguments.end(), {"-frames:v", std::to_string(kAs11Frames), "-c:v", "dvvideo", "-pix_fmt",
                                           "yuv420p", "-f", "dv"});
        test::ffmpegMake(arguments, source);
        s_frames = packetsOf(source);
    }

    void SetUp() override {
        // This check must come before the frame count: with a tool missing, the empty s_frames
        // would otherwise be reported as a failure.
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "python3", "gst-inspect-1.0");
        ASSERT_EQ(s_frames.size(), kAs11Frames);
        m_source.frames = s_frames;
    }

    static inline fs::path s_folder;
    static inline std::vector<std::string> s_frames;
    FakeReaderClip m_source;
};

TEST_F(MxfAs11Write, DppFileCarriesTheCoreAndDppValuesAndThePartsBetweenFillers) {
    const fs::path file = s_folder / "dpp.mxf";
    ASSERT_EQ(writeAs11(file, joined(kCoreAttributes, kDppAttributes), {{L"locators", kLocatorXml}}, m_source),
              TN_S_OK);

    const auto info = test::run({"mediainfo", "--Inform=General;%Format%|%Format_Profile%", file.string()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, "MXF|OP-1a\n");
    // mediainfo reads the three DM tracks as AS-11 metadata.
    const auto described = test::run({"mediainfo", file.string()});
    // The lines are searched with mediainfo's column padding, so the blanks are part of the
    // comparison. The last one is part 2: it starts at frame 10 and lasts 10 frames, which ends it
    // at 10:00:00:20.
    for (const char* line :
         {"Format                                   : AS-11 Core",
          "Series Title                             : Coastal Walks",
          "Format                                   : AS-11 UKDPP", "Picture Ratio                            : 16:9",
          "Line Up Start                            : 10:00:00:10",
          "Format                                   : AS-11 Segmentation",
          "2                                        : 10:00:00:10 + 00:00:00:10 = 10:00:00:20"})
        EXPECT_NE(described.out.find(line), std::string::npos) << line << "\n" << described.out;
    // With -count_frames ffprobe decodes the stream and counts what comes out, so the number
    // doesn't rest on the durations written in the file.
    const auto decoded = test::run({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                                    "-of", "csv=p=0", file.string()});
    EXPECT_EQ(decoded.out, std::to_string(kAs11Frames) + "\n") << decoded.err;
    halvex::test::mxfwrite::expectMxfdemuxReadsFrames(file, kAs11Frames);

    // This map keeps the first set found for each key, since try_emplace leaves an existing entry
    // alone. The vectors below take every occurrence in walking order, so their comparisons also
    // cover how many sets there are.
    std::map<std::string, WalkedSet> first;
    std::vector<std::int64_t> fillers, segments;
    std::vector<std::string> partNumbers;
    for (const WalkedSet& set : walkedSets(file)) {
        first.try_emplace(set.key, set);
        if (set.key == kFillerKey) fillers.push_back(static_cast<std::int64_t>(numberOf(set.items.at(kDurationLabel))));
        // Sets with this key may lack a duration, and at() would throw on those, so they are
        // passed over.
        if (set.key == kDmSegmentKey && set.items.count(kDurationLabel))
            segments.push_back(static_cast<std::int64_t>(numberOf(set.items.at(kDurationLabel))));
        // Part number and total, joined to read as 1/3.
        if (set.key == kSegmentKey)
            partNumbers.push_back(std::to_string(numberOf(set.items.at("060e2b34010101010d0107010b020101"))) + "/" +
                                  std::to_string(numberOf(set.items.at("060e2b34010101010d0107010b020102"))));
    }
    // Asserted because the at() calls below would throw on a missing set's empty map.
    ASSERT_TRUE(first.count(kCoreKey));
    ASSERT_TRUE(first.count(kDppKey));
    const auto& core = first[kCoreKey].items;
    EXPECT_EQ(textOf(core.at(coreItem(0x01))), "Coastal Walks");
    EXPECT_EQ(textOf(core.at(coreItem(0x02))), "The North Cliffs");
    // No attribute supplies this text; the writer fills it in itself.
    EXPECT_EQ(textOf(core.at(coreItem(0x04))), "UK DPP HD");
    EXPECT_EQ(core.at(coreItem(0x0A)), "0101");
    EXPECT_EQ(core.at(coreItem(0x05)), "03");
    EXPECT_EQ(core.at(coreItem(0x07)), "01");
    EXPECT_EQ(core.at(coreItem(0x08)), "01");
    EXPECT_EQ(textOf(core.at(coreItem(0x09))), "eng");
    const auto& dpp = first[kDppKey].items;
    EXPECT_EQ(textOf(dpp.at(dppItem(0x01))), "PN-0042");
    EXPECT_EQ(numberOf(dpp.at(dppItem(0x04))), 2026u);
    // A ratio is two 32-bit numbers, 16 (0x10) and then 9.
    EXPECT_EQ(dpp.at(dppItem(0x09)), "0000001000000009");
    EXPECT_EQ(dpp.at(dppItem(0x0C)), "01");
    // A language that no attribute gives is written as zxx, the code for no linguistic content,
    // rather than left out.
    EXPECT_EQ(textOf(dpp.at(dppItem(0x11))), "zxx");
    EXPECT_EQ(numberOf(dpp.at(dppItem(0x15))), 10u);
    EXPECT_EQ(numberOf(dpp.at(dppItem(0x18))), 30u);
    // The date 2026-12-17 byte by byte: 07ea is 2026, 0c is 12, 11 is 17, and the time of day
    // stays zero.
    EXPECT_EQ(dpp.at(dppItem(0x20)), "07ea0c1100000000");
    EXPECT_EQ(textOf(dpp.at(dppItem(0x24))), "a@example.org");
    EXPECT_FALSE(dpp.count(dppItem(0x05)));

    // Filler to part 1 (frames 2 to 9), part 2 right after it (a filler of
    // 0), five frames to part 3 (25 to 34), and the rest of the 40 frames.
    EXPECT_EQ(fillers, (std::vector<std::int64_t>{2, 0, 5, 5}));
    // Both markers belong to their part, so 2 to 9 is 9 - 2 + 1 = 8 frames. Parts and fillers
    // together fill the track: 28 + 12 = 40.
    EXPECT_EQ(segments, (std::vector<std::int64_t>{8, 10, 10}));
    EXPECT_EQ(partNumbers, (std::vector<std::string>{"1/3", "2/3", "3/3"}));

    // Our own parser reads the file and its AS-11 sets with the same classes.
    test::CapturedLog log;
    auto wrapper = tnMxf::create(essenceOn(file));
    tnComposition composition(false);
    ASSERT_EQ(wrapper->parse(composition), TN_S_OK) << log.text();
    EXPECT_EQ(composition.getDuration(), kAs11Frames);
    const dmsAS_11_Core* readCore = nullptr;
    // The cast gives null for a set of another class, which the assertion below would catch.
    for (KLVset* set : wrapper->parser()->as11CoreSets()) readCore = dynamic_cast<const dmsAS_11_Core*>(set);
    ASSERT_NE(readCore, nullptr);
    EXPECT_EQ(readCore->text(L"AS_11_Programme_Title"), L"The North Cliffs");
    EXPECT_EQ(readCore->number(L"AS_11_Closed_Captions_Type"), 1);
}

// One case of missing metadata. The name becomes part of the test's name, so it may hold only
// letters and digits and must not repeat.
struct Refusal {
    const char* name;
    Attributes metadata;
    bool withLocators;
    const char* message;
};

class MxfAs11Refusal : public testing::TestWithParam<Refusal> {};

TEST_P(MxfAs11Refusal, MissingMetadataRefusesTheFileWithItsMessage) {
    const Refusal& r = GetParam();
    test::CapturedLog log;
    FakeReaderClip source;
    // Zero bytes in the size of a 625-line DV frame at 25 Mbit/s stand in for pictures, so these
    // cases need no outside tool.
    source.frames.assign(kAs11Frames, std::string(144000, '\0'));
    const fs::path file = test::freshDir("as11refused") / "out.mxf";
    Attributes locators;
    // Without the entry the enumerator reports an empty locator list at its first call.
    if (r.withLocators) locators.push_back({L"locators", kLocatorXml});
    EXPECT_EQ(writeAs11(file, r.metadata, locators, source), TN_E_METADATA_OUTPUT);
    EXPECT_TRUE(log.contains(r.message)) << log.text();
}

// Each of the last three cases takes away one thing only, so its message can't be owed to another
// gap. The attribute lists must be defined above this table: objects in one source file are
// initialized in order, and the table copies them.
const Refusal kRefusals[] = {
    {"NoAttributes", {}, true, "Missing AS-11 Metadata"},
    {"NoCore", kDppAttributes, true, "Missing AS-11 Core attributes"},
    {"NoDpp", kCoreAttributes, true, "Missing AS-11 UK DPP attributes"},
    {"NoLocators", joined(kCoreAttributes, kDppAttributes), false, "Missing AS-11 Partitioning information"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MxfAs11Refusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The sets' rules for attribute texts, on a wrapper of their own.
struct Populated {
    // The wrapper has to stay the first member. Members are built in order and destroyed in
    // reverse, so both sets refer to a live wrapper throughout.
    std::shared_ptr<tnMxf> wrapper = tnMxf::create(essenceOn(test::freshDir("as11sets") / "none.mxf"));
    dmsAS_11_Core core{*wrapper};
    dmsAS_11_UKDPP dpp{*wrapper};
};

// A type of -1 means no captions: the presence flag is written as 0, and the type and the language
// are left out even though a language was given.
TEST(MxfAs11Sets, CaptionTypeMinusOneLeavesCaptionsOut) {
    Populated sets;
    EXPECT_TRUE(
        sets.core.populate({{L"AS_11_Closed_Captions_Type", L"-1"}, {L"AS_11_Caption_Language", L"eng"}}, TN_FR_25));
    EXPECT_EQ(sets.core.number(L"AS_11_Closed_Captions_Present"), 0);
    EXPECT_TRUE(sets.core.isPresent(L"AS_11_Closed_Captions_Present"));
    EXPECT_FALSE(sets.core.isPresent(L"AS_11_Closed_Captions_Type"));
    EXPECT_FALSE(sets.core.isPresent(L"AS_11_Caption_Language"));
    // populate reports whether the list held anything for this set; an unrelated name alone gives
    // false.
    EXPECT_FALSE(sets.core.populate({{L"Unrelated", L"1"}}, TN_FR_25));
}

// The expected number packs the numerator above the denominator in 64 bits, and -1 marks texts
// that must be turned down. The match is on the exact text: a slash, a leading blank or a ratio
// outside the list leaves the item out, while populate still returns true.
TEST(MxfAs11Sets, PictureRatioOnlyFromTheSevenTexts) {
    const std::pair<const wchar_t*, std::int64_t> cases[] = {
        {L"4:3", 4ll << 32 | 3}, {L"37:20", 37ll << 32 | 20}, {L"12:5", 12ll << 32 | 5}, {L"16:10", -1}, {L"16/9", -1},
        {L" 16:9", -1},
    };
    for (const auto& [text, expected] : cases) {
        // New sets for each text, so a ratio accepted in one round can't show up in the next.
        Populated sets;
        EXPECT_TRUE(sets.dpp.populate({{L"UKDPP_Picture_Ratio", text}}, TN_FR_25));
        EXPECT_EQ(sets.dpp.isPresent(L"UKDPP_Picture_Ratio"), expected >= 0) << text;
        if (expected >= 0) {
            EXPECT_EQ(sets.dpp.number(L"UKDPP_Picture_Ratio"), expected) << text;
        }
    }
}

TEST(MxfAs11Sets, FlagsTimingAndLanguages) {
    Populated sets;
    ASSERT_TRUE(sets.dpp.populate({{L"UKDPP_Product_Placement", L"False"},
                                   {L"UKDPP_Textless_Elements_Exist", L"2"},
                                   {L"UKDPP_Programme_Has_Text", L""},
                                   {L"UKDPP_Audio_Description_Type", L"4"},
                                   {L"UKDPP_Open_Captions_Type", L"-1"},
                                   {L"UKDPP_Open_Captions_Language", L"eng"},
                                   {L"UKDPP_Signing_Present", L"1"},
                                   {L"UKDPP_Sign_Language", L"2"},
                                   {L"UKDPP_Secondary_Audio_Language", L""},
                                   {L"UKDPP_Line_Up_Start", L"10:00:00:10"},
                                   {L"UKDPP_Total_Programme_Duration", L"00:01:00:00"}},
                                  TN_FR_25));
    // Flag texts: False and an empty text give 0, and the number 2 gives 1, so anything stored is
    // either 0 or 1.
    EXPECT_EQ(sets.dpp.number(L"UKDPP_Product_Placement"), 0);
    EXPECT_EQ(sets.dpp.number(L"UKDPP_Textless_Elements_Exist"), 1);
    EXPECT_EQ(sets.dpp.number(L"UKDPP_Programme_Has_Text"), 0);
    // Presence follows from the type, as with the captions of the core set: 4 sets the flag, and
    // -1 clears it and drops the language.
    EXPECT_EQ(sets.dpp.number(L"UKDPP_Audio_Description_Present"), 1);
    EXPECT_EQ(sets.dpp.number(L"UKDPP_Audio_Description_Type"), 4);
    EXPECT_EQ(sets.dpp.number(L"UKDPP_Open_Captions_Present"), 0);
    EXPECT_FALSE(sets.dpp.isPresent(L"UKDPP_Open_Captions_Language"));
    EXPECT_FALSE(sets.dpp.isPresent(L"UKDPP_Sign_Language"));
    // An empty language and one not given at all both end as zxx.
    EXPECT_EQ(sets.dpp.text(L"UKDPP_Secondary_Audio_Language"), L"zxx");
    EXPECT_EQ(sets.dpp.text(L"UKDPP_Tertiary_Audio_Language"), L"zxx");
    // Without SourceSOM the timing stays 0.
    EXPECT_EQ(sets.dpp.number(L"UKDPP_Line_Up_Start"), 0);
    // The duration depends on SourceSOM too, although it isn't measured from it.
    EXPECT_EQ(sets.dpp.number(L"UKDPP_Total_Programme_Duration"), 0);

    Populated timed;
    ASSERT_TRUE(timed.dpp.populate({{L"SourceSOM", L"10:00:00:00"},
                                    {L"UKDPP_Ident_Clock_Start", L"10:00:01:00"},
                                    {L"UKDPP_Total_Programme_Duration", L"00:01:00:00"}},
                                   TN_FR_25));
    // One second after SourceSOM is 25 frames. The duration below is converted without subtracting
    // the origin: 60 x 25 = 1500.
    EXPECT_EQ(timed.dpp.number(L"UKDPP_Ident_Clock_Start"), 25);
    EXPECT_EQ(timed.dpp.number(L"UKDPP_Line_Up_Start"), 0);
    EXPECT_EQ(timed.dpp.number(L"UKDPP_Total_Programme_Duration"), 1500);
}

TEST(MxfAs11Parts, MarkersAtAnyDepthWithIncompleteAndMalformedItemsLeftOut) {
    test::CapturedLog log;
    // Only the first item gives parts. The second isn't closed and is dropped as a whole. In the
    // third, BOP5 has no end, EOP6 has no beginning and Note is no marker. In the last, BOP8 lies
    // one second before the start of the programme, which leaves EOP8 without a partner.
    const std::list<std::pair<std::wstring, std::wstring>> items = {
        {L"good", kLocatorXml},
        {L"broken", L"<TVELocatorItems><Marker><Comment>BOP7</Comment><Position>1</Position>"},
        {L"half",
         L"<TVELocatorItems><a><b><Marker><Comment>BOP5</Comment><Position>3</Position></Marker></b></a>"
         L"<Marker><Comment>EOP6</Comment><Position>4</Position></Marker>"
         L"<Marker><Comment>Note</Comment><Position>4</Position></Marker></TVELocatorItems>"},
        {L"before",
         L"<TVELocatorItems><Marker><Comment>BOP8</Comment><Position>09:59:59:00</Position></Marker>"
         L"<Marker><Comment>EOP8</Comment><Position>5</Position></Marker></TVELocatorItems>"},
    };
    // The last argument is the programme's start in frames, 10 x 3600 x 25 = 900000, which is
    // subtracted from positions given as timecodes.
    const auto parts = as11PartsOf(items, TN_FR_25, tnTimecode(10, 0, 0, 0, TN_FR_25).toFrames());
    ASSERT_EQ(parts.size(), 3u);
    // The result is looked up by part number, not by position, so at(1) is the part of BOP1 and
    // EOP1.
    EXPECT_EQ(parts.at(1).start, 2);
    EXPECT_EQ(parts.at(1).end, 9);
    EXPECT_EQ(parts.at(2).start, 10);
    EXPECT_EQ(parts.at(2).end, 19);
    EXPECT_EQ(parts.at(3).end, 34);
}

}  // namespace
