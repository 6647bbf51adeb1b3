// The composition reader over files written by the tests' python3 writer:
// mob selection, composition and master reading, picture descriptors,
// timecode searches, the browse entry and the essence file list.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "AafFixtures.h"
#include "AxInit.h"
#include "CapturedLog.h"
#include "FakeAAFGraph.h"
#include "StringUtilities.h"
#include "tnAAFBrowser.h"
#include "tnAAFFile.h"

using aaf::ObjectKind;
using aaf::test::fixture;
using halvex::test::CapturedLog;

namespace {

// The fixture's path is widened because the browse and file list entries take wide paths, while
// tnAAFFile::openExistingRead below takes the narrow one.
std::wstring pathOf(const std::string& kind) { return tnUtils::Strings::ToWide(fixture(kind).string()); }

// The outcome of one browse. The sub-clip flag belongs to the browser, so it is copied out here
// before the browser goes out of scope.
struct Browsed {
    tnResult result = TN_S_OK;
    CAAFBrowseData data;
    bool subClip = false;
};

// Each call uses a new browser and new data, so nothing carries over from one fixture to the next.
// The result is returned unchecked, which lets tests of failing files look at what had been filled
// in by then.
Browsed browse(const std::string& kind) {
    Browsed out;
    tnAAFBrowser browser;
    out.result = browser.browse(pathOf(kind), out.data);
    out.subClip = browser.isSubClip();
    return out;
}

// The error lines (level 3) of the log.
std::size_t errorLines(const CapturedLog& log) { return log.linesWith(" ERROR ").size(); }

// A mob of a fixture, by name, with the file held open.
struct OpenFile {
    // Opens the file without the browse entry, so a test can hand single mobs to the reader's own
    // methods.
    explicit OpenFile(const std::string& kind) : file(tnAAFFile::openExistingRead(fixture(kind).string())) {
        header = file->getHeader();
    }
    // Walks the mobs under empty criteria and returns the first whose name matches exactly. A
    // missing name records a test failure without stopping the test, and the caller gets an empty
    // handle.
    tnAAFHandle mob(const std::wstring& name) const {
        tnAAFHandleEnumerator mobs = header.getMobs(aaf::MobCriteria());
        tnAAFHandle next;
        while (mobs.nextOne(next)) {
            if (next.getName() == name) return next;
        }
        ADD_FAILURE() << "no mob " << tnUtils::Strings::ToNarrow(name);
        return {};
    }
    // Declared before the header so that it is destroyed after it: members go in reverse order,
    // and the header handle was obtained from this file.
    std::unique_ptr<tnAAFFile> file;
    tnAAFHeaderHandle header;
};

// Base for the tests that read fixture files. Tests on plain data, locator text or fake objects
// use TEST instead and need neither python3 nor the AAF layer loaded.
class AafBrowse : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because the fixtures are produced by a python3 writer.
        HALVEX_NEED_TOOLS("python3");
        AxInit::processWide().ensureLoaded();
    }
};

}  // namespace

// Follows one complete composition through every group of the browse data: names, time, rate,
// tracks, comments, and both kinds of marker.
TEST_F(AafBrowse, CompositionFillsTheBrowseResult) {
    const Browsed b = browse("composition");
    ASSERT_EQ(b.result, TN_S_OK);
    const CAAFBrowseData& d = b.data;
    EXPECT_EQ(d.fileName(), L"composition.aaf");
    EXPECT_EQ(d.name(), L"composition");
    EXPECT_EQ(d.compositionName(), L"Sequence 1");
    // In units of 100 ns the last seven digits are the fraction of a second. Here they are
    // 5000000, or 500 ms, which is a stamp value of 50 hundredths taken as tens of milliseconds.
    EXPECT_EQ(d.creationTime(), 133544682055000000u);
    EXPECT_EQ(d.frameRate(), TN_FR_25);
    EXPECT_EQ(d.start(), 90000u);
    // 90000 frames at 25 frames per second are 3600 seconds, hence one hour exactly.
    EXPECT_EQ(d.startTimecode().toText(), L"01:00:00:00");
    EXPECT_EQ(d.duration(), 250u);
    EXPECT_EQ(d.videoTrackCount(), 1);
    // A2 holds only fill and comes after the last sound track with clips.
    EXPECT_EQ(d.audioTrackCount(), 1);
    EXPECT_EQ(d.videoType(), 10);
    EXPECT_EQ(d.tapeId(), L"TAPE 1");
    // The TapeID comment is kept in the map as well as being copied to the tape id.
    EXPECT_EQ(d.comments(), (std::map<std::wstring, std::wstring>{{L"TapeID", L"TAPE 1"}, {L"Comment", L"first cut"}}));
    EXPECT_FALSE(b.subClip);

    // Asserted rather than expected, since the reads by index below rely on two markers being
    // there.
    ASSERT_EQ(d.getMarkerCount(), 2u);
    tnMarker marker;
    ASSERT_EQ(d.getMarker(0, marker), TN_S_OK);
    EXPECT_EQ(marker.position, 12u);
    EXPECT_EQ(marker.comment, L"Check colour");
    EXPECT_EQ(marker.name, L"editor");
    // Compared as vectors so that a mismatch prints all three channels at once.
    EXPECT_EQ(std::vector<int>({marker.red, marker.green, marker.blue}), std::vector<int>({0x1000, 0x2000, 0x3000}));
    // Indices start at 0, so 2 is one past the last marker and gives the end code instead of a
    // marker.
    EXPECT_EQ(d.getMarker(2, marker), TN_S_EDL_END_OF_MARKERS);

    ASSERT_EQ(d.getSpannedMarkerCount(), 2u);
    tnMarker spanned;
    d.getSpannedMarker(0, spanned);
    EXPECT_EQ(std::vector<unsigned>({spanned.position, spanned.duration}), std::vector<unsigned>({100, 50}));
    EXPECT_EQ(spanned.comment, L"Scene 1");
    d.getSpannedMarker(1, spanned);
    // The first span ends at 100 + 50 = 150 and this one starts at 160, so the gap of 10 frames
    // between them must advance the position without becoming a marker.
    EXPECT_EQ(std::vector<unsigned>({spanned.position, spanned.duration}), std::vector<unsigned>({160, 5}));
}

// The edit rate alone does not decide the result: the timecode's drop flag separates 29.97 from
// 30.
TEST_F(AafBrowse, CompositionFrameRatesComeFromEditRateAndTimecode) {
    struct Case {
        const char* kind;
        EFrameRate rate;
        std::uint32_t start;
    };
    // Each start is the one hour mark in frames. Non-drop it is 30 * 3600 = 108000 and 24 * 3600 =
    // 86400. Drop-frame skips two numbers in 54 of the 60 minutes, so 108000 - 108 = 107892.
    const Case cases[] = {
        {"rate-2997-df", TN_FR_29_97, 107892},
        {"rate-2997-ndf", TN_FR_30, 108000},
        // A 23.976 edit rate survives a 24 frames-per-second timecode.
        {"rate-23976", TN_FR_23_976, 86400},
    };
    for (const auto& c : cases) {
        const Browsed b = browse(c.kind);
        EXPECT_EQ(b.result, TN_S_OK) << c.kind;
        EXPECT_EQ(b.data.frameRate(), c.rate) << c.kind;
        EXPECT_EQ(b.data.start(), c.start) << c.kind;
    }
}

TEST_F(AafBrowse, TracksAreCounted) {
    // A1 clips, A2 fill, A3 clips, A4 fill: the fill after the last clips is not counted.
    EXPECT_EQ(browse("audio-four").data.audioTrackCount(), 3);
    // The first picture track holds only fill; the second gives the video type.
    const Browsed two = browse("two-pictures");
    EXPECT_EQ(two.result, TN_S_OK);
    // A picture track of fill still counts, unlike the sound tracks of fill after the last clips.
    EXPECT_EQ(two.data.videoTrackCount(), 2);
    EXPECT_EQ(two.data.videoType(), 10);
}

// One damaged marker must not cost the rest of the file: the browse still succeeds and the markers
// that can be read are kept.
TEST_F(AafBrowse, UnreadableMarkerIsSkippedAndSegmentationNameIsExact) {
    // The capture has to exist before the browse, or the lines it logs would be missed.
    CapturedLog log;
    const Browsed b = browse("markers");
    ASSERT_EQ(b.result, TN_S_OK);
    ASSERT_EQ(b.data.getMarkerCount(), 2u);
    tnMarker marker;
    // Index 1 already holds the marker after the skipped one, so skipping leaves no empty entry in
    // the list.
    b.data.getMarker(1, marker);
    EXPECT_EQ(marker.comment, L"three");
    EXPECT_EQ(log.linesWith("Problem reading Comment Marker - skipping").size(), 1u);
    EXPECT_EQ(b.data.getSpannedMarkerCount(), 0u);
    // Comments add to the tape id whatever the case of their TapeID name, whereas the keys of the
    // comment map are compared exactly.
    EXPECT_EQ(b.data.tapeId(), L"TAPE 1+B");
    EXPECT_EQ(b.data.comments().size(), 2u);
}

// Without a timecode track, duration and start come from the clip and from the master it refers
// to, not from a timecode segment.
TEST_F(AafBrowse, SubClipFollowsTheChainToTheFileMob) {
    CapturedLog log;
    const Browsed b = browse("subclip");
    ASSERT_EQ(b.result, TN_S_OK);
    EXPECT_TRUE(b.subClip);
    EXPECT_EQ(b.data.compositionName(), L"Sub");
    // The clip's length; its start plus the start of the clip found in the master.
    EXPECT_EQ(b.data.duration(), 40u);
    EXPECT_EQ(b.data.start(), 20u);
    EXPECT_EQ(b.data.videoType(), 10);
    EXPECT_TRUE(log.contains("Sub-clip Composition mob found."));
    // A uint32 mark needs four bytes. An attribute with only two is logged and passed over, and
    // the scan goes on to find _END.
    EXPECT_TRUE(log.contains("AAF Tagged Value expected to be uint32 but had value length of 2"));
    EXPECT_TRUE(log.contains("Found _END value in Mob Attributes list : 77"));
    // "_start" is not the mark.
    EXPECT_TRUE(log.linesWith("Found _START").empty());
}

TEST_F(AafBrowse, PictureClipsAreTriedInTurn) {
    const Browsed skipped = browse("skip-clip");
    EXPECT_EQ(skipped.result, TN_S_OK);
    EXPECT_EQ(skipped.data.videoType(), 10);
    // A timecode track decides duration and start even for a sub-clip.
    const Browsed timed = browse("subclip-tc");
    // The flag stays true even though the timecode track supplied the numbers, so a caller cannot
    // take it to mean that the marks or the clip decided them.
    EXPECT_TRUE(timed.subClip);
    EXPECT_EQ(timed.data.duration(), 250u);
    EXPECT_EQ(timed.data.start(), 90000u);
}

// Timecode tracks settle the choice between compositions. A lone composition without one is taken
// as a sub-clip, two without one still give a result that is no sub-clip, and two that both have
// one are an error. Two master mobs are an error too.
TEST_F(AafBrowse, CompositionSelection) {
    struct Case {
        const char* kind;
        tnResult result;
        const wchar_t* name;
        bool subClip;
        const char* line;  // a line the choice logs, or ""
    };
    const Case cases[] = {
        {"toplevel-subclips", TN_S_OK, L"Top", false, ""},
        {"three-comps", TN_S_OK, L"Third", false, ""},
        {"single-notc", TN_S_OK, L"Single", true,
         "Single Composition mob found but no timecode track - treat as simple sub-clip."},
        {"two-comps-notc", TN_S_OK, L"Clip A", false, "Duplicate Composition mobs found - none have a timecode track."},
        {"two-comps-tc", TN_E_AAF_READ, L"Unknown Composition", false,
         "Error Browsing AAF file : Duplicate Composition mobs found - more than one has a timecode track."},
        {"two-masters", TN_E_AAF_READ, L"Unknown Composition", false,
         "Duplciate Master Mobs found - throwing an exception"},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        const Browsed b = browse(c.kind);
        EXPECT_EQ(b.result, c.result) << c.kind;
        // On failure the name is still the default that reset() sets, because the error comes
        // before a mob has been chosen.
        EXPECT_EQ(b.data.compositionName(), c.name) << c.kind;
        EXPECT_EQ(b.subClip, c.subClip) << c.kind;
        // Rows with an empty line check only the result, the name and the flag.
        if (*c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.kind << "\n" << log.text();
        }
    }
    {
        // The table has room for one log line per fixture. This failure logs a second one, from
        // the browse entry that turns the exception into a result code.
        CapturedLog log;
        browse("two-masters");
        EXPECT_TRUE(log.contains("Error Browsing AAF file : Duplicate master mobs found."));
    }
    {
        // A sub-clip without an attribute list still reads.
        CapturedLog log;
        EXPECT_EQ(browse("single-notc").data.duration(), 50u);
        // The missing list is reported exactly once and does not change the result.
        EXPECT_EQ(log.linesWith("Error reading Mob Attributes List : ").size(), 1u);
    }
}

// Files without a composition are read from their master mob, with the timecode sought in the mobs
// it leads to.
TEST_F(AafBrowse, MasterMobs) {
    struct Case {
        const char* kind;
        tnResult result;
        EFrameRate rate;
        std::uint32_t start;
        std::uint64_t duration;
        std::int32_t videoType;
    };
    const Case cases[] = {
        {"master", TN_S_OK, TN_FR_25, 90000, 250, 10},
        {"master-sound-first", TN_S_OK, TN_FR_25, 90000, 250, 10},
        // Interlaced: the field rate gives its frame rate.
        {"master-50i", TN_S_OK, TN_FR_25, 90000, 250, 10},
        {"master-5994-df", TN_S_OK, TN_FR_29_97, 90000, 250, 10},
        // No timecode anywhere: non-drop at the slot's rate.
        {"master-no-tc", TN_S_OK, TN_FR_25, 90000, 250, 10},
        // The fill-only picture slot is passed; the file mob's sequence gives its clip.
        {"master-fill-then-picture", TN_S_OK, TN_FR_25, 500, 120, 10},
        {"master-no-framesize", TN_E_AAF_READ_FRAME_SAMPLE_SIZE, TN_FR_UNDEF, 0, 250, 0},
    };
    for (const auto& c : cases) {
        const Browsed b = browse(c.kind);
        EXPECT_EQ(b.result, c.result) << c.kind;
        EXPECT_EQ(b.data.compositionName(), L"Clip A") << c.kind;
        EXPECT_EQ(b.data.frameRate(), c.rate) << c.kind;
        EXPECT_EQ(b.data.start(), c.start) << c.kind;
        // The duration is filled before the picture descriptor is read. The fixture without a
        // frame size therefore fails with 250 frames already set, while rate, start and video type
        // keep their initial values.
        EXPECT_EQ(b.data.duration(), c.duration) << c.kind;
        EXPECT_EQ(b.data.videoType(), c.videoType) << c.kind;
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        EXPECT_EQ(b.data.tapeId(), c.kind == std::string("master") ? L"TAPE 1" : L"") << c.kind;
        // Reading a master mob leaves the video track count at 0, even where a picture slot was
        // used.
        EXPECT_EQ(b.data.videoTrackCount(), 0) << c.kind;
    }
    CapturedLog log;
    browse("master-no-tc");
    EXPECT_TRUE(log.contains("No time code segment found in Tape Mob or Master Mob"));
}

TEST_F(AafBrowse, EntryResults) {
    {
        CapturedLog log;
        // A file that is not AAF must give a result code and a single error line, not one for each
        // layer the failure passes through.
        EXPECT_EQ(browse("plain").result, TN_E_AAF_READ);
        EXPECT_EQ(errorLines(log), 1u) << log.text();
        EXPECT_EQ(log.linesWith("Browsing AAF file").size(), 1u);
    }
    {
        CapturedLog log;
        EXPECT_EQ(browse("empty").result, TN_E_AAF_NO_COMPOSITION);
        EXPECT_TRUE(log.contains("No composition or master mob found"));
    }
    tnAAFBrowser browser;
    CAAFBrowseData data;
    // A path that cannot be opened gives the same code as a file that cannot be parsed.
    EXPECT_EQ(browser.browse(L"/nonexistent/x.aaf", data), TN_E_AAF_READ);
}

// The video type is taken from the resolution identifier, then the compression label, then the
// frame size, each used only when the one before it is lacking.
TEST_F(AafBrowse, PictureDescriptors) {
    OpenFile file("descriptors");
    struct Case {
        const wchar_t* mob;
        EFrameRate rate;
        std::int32_t videoType;
    };
    const Case cases[] = {
        {L"both", TN_FR_25, 10},
        // No identifier: the VC-3 label's byte 0x26 gives 1272.
        {L"label", TN_FR_25, 27},
        {L"neither", TN_FR_25, 0},
        {L"size only", TN_FR_25, 3},
        {L"size only", TN_FR_30, 12},
    };
    for (const auto& c : cases) {
        tnAAFReader reader;
        CAAFBrowseData data;
        // Set only because the warning about a missing frame size quotes the file name.
        data.setFileNames(L"/media/drop.aaf");
        // The rate must be set before the descriptor is read, since a type chosen by frame size
        // depends on it. The mob "size only" gives 3 at 25 and 12 at 30 frames per second.
        data.setFrameRate(c.rate);
        CapturedLog log;
        EXPECT_EQ(reader.readPictureDescriptor(file.mob(c.mob), data), TN_S_OK);
        EXPECT_EQ(data.videoType(), c.videoType) << tnUtils::Strings::ToNarrow(c.mob);
        if (c.mob == std::wstring(L"neither")) {
            EXPECT_EQ(log.linesWith("getting frame size: ").size(), 1u) << log.text();
            EXPECT_TRUE(log.contains("Failed to get frame size, assuming is not AVID generated file [drop.aaf]"));
        }
    }
    tnAAFReader reader;
    CAAFBrowseData data;
    // A descriptor that is not a picture throws, whereas a picture without usable details returns
    // TN_S_OK with type 0.
    EXPECT_THROW(reader.readPictureDescriptor(file.mob(L"sound"), data), AxExHResult);
}

// Covers the search inside a single mob first, then the search that starts from a composition's
// clip and follows its reference to another mob.
TEST_F(AafBrowse, TimecodeSearch) {
    OpenFile file("timecodes");
    tnAAFReader reader;
    {
        CapturedLog log;
        tnAAFHandle timecode;
        ASSERT_TRUE(reader.searchMobForTimecode(file.mob(L"first in sequence"), timecode));
        EXPECT_EQ(timecode.getTimecode().startFrame, 107892);
        EXPECT_TRUE(log.contains("Found timecode. FPS : 30, Drop : yes, Frames : 107892"));
    }
    tnAAFHandle timecode;
    ASSERT_TRUE(reader.searchMobForTimecode(file.mob(L"filler first"), timecode));
    EXPECT_EQ(timecode.getTimecode().startFrame, 222);
    {
        CapturedLog log;
        tnAAFHandle none;
        EXPECT_FALSE(reader.searchMobForTimecode(file.mob(L"event timecode"), none));
        // A search that finds nothing leaves the caller's handle empty.
        EXPECT_FALSE(none);
        EXPECT_TRUE(log.contains("No time code segment found in mob"));
    }
    // Through the composition's clips: tape mobs, a master mob, an unknown mob.
    const tnAAFHandle clips = file.mob(L"Clips");
    struct Case {
        std::uint32_t slot;
        tnResult result;
    };
    const Case cases[] = {{10, TN_S_OK},
                          {11, TN_S_OK},
                          {12, TN_E_AAF_NO_PICTURE_SEGMENT},
                          {13, TN_E_AAF_NO_PICTURE_SEGMENT},
                          {14, TN_E_AAF_NO_PICTURE_SEGMENT}};
    for (const auto& c : cases) {
        CapturedLog log;
        tnAAFHandle found;
        // The header is passed along because the clip names its source mob only by id, which has
        // to be looked up in the file.
        EXPECT_EQ(reader.findSourceMobTimecode(file.header, clips.lookupSlot(c.slot).getSegment(), found), c.result)
            << c.slot;
        // The handle is filled exactly when the result is TN_S_OK.
        EXPECT_EQ(bool(found), c.result == TN_S_OK) << c.slot;
        EXPECT_EQ(log.contains("No time code segment found in Tape Mob"), c.result != TN_S_OK) << c.slot;
    }
}

TEST_F(AafBrowse, EssenceFileList) {
    tnAAFReader reader;
    // The entry already in the list shows that paths are appended and the caller's list is not
    // cleared.
    std::list<std::wstring> files{L"kept"};
    EXPECT_EQ(reader.buildSourceFileList(pathOf("files"), files), TN_S_OK);
    // The mob without a locator adds nothing, the second locator is never read,
    // the tape, master and composition mobs add nothing.
    EXPECT_EQ(files, (std::list<std::wstring>{L"kept", L"D:/one.mxf", L"//server/share/three.mxf", L"D:/four.mxf"}));

    std::list<std::wstring> empty;
    // A file without essence is a success here, although browsing the same fixture gives
    // TN_E_AAF_NO_COMPOSITION.
    EXPECT_EQ(reader.buildSourceFileList(pathOf("empty"), empty), TN_S_OK);
    EXPECT_TRUE(empty.empty());

    {
        CapturedLog log;
        std::list<std::wstring> partial;
        EXPECT_EQ(reader.buildSourceFileList(pathOf("files-text"), partial), TN_E_AAF_READ_ESSENCE_FILE_NAMES);
        // Paths gathered before the failure stay in the list, so an error code does not mean an
        // empty list.
        EXPECT_EQ(partial, std::list<std::wstring>{L"D:/one.mxf"});
        EXPECT_EQ(log.linesWith("Error Building Source File list : Can't find Essence File Path").size(), 1u)
            << log.text();
    }
    {
        CapturedLog log;
        std::list<std::wstring> none;
        EXPECT_EQ(reader.buildSourceFileList(pathOf("plain"), none), TN_E_AAF_READ_ESSENCE_FILE_NAMES);
        EXPECT_EQ(log.linesWith("Building Source File list : ").size(), 1u);
        EXPECT_EQ(log.linesWith("Error (0x").size(), 1u);
    }
}

TEST(AafLocator, UrlsBecomePaths) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"file:///D:/Media%20Files/clip.mxf", L"D:/Media Files/clip.mxf"},
        {L"file://server/share/a%20b.mxf", L"//server/share/a b.mxf"},
        {L"D:/Media/clip.mxf", L"D:/Media/clip.mxf"},
        {L"/server/share/x.mxf", L"//server/share/x.mxf"},
        // Escapes are UTF-8 bytes.
        {L"file:///D:/caf%C3%A9.mxf", L"D:/caf\u00e9.mxf"},
        {L"file:///D:/%E2%82%AC%F0%9F%8E%AC.mxf", L"D:/\u20ac\U0001F3AC.mxf"},
        // Cut off, not hexadecimal, not UTF-8, or a zero byte: copied as they are.
        {L"file:///D:/a%2", L"D:/a%2"},
        {L"file:///D:/a%zz%C3", L"D:/a%zz%C3"},
        {L"file:///D:/caf%C3.mxf", L"D:/caf%C3.mxf"},
        {L"file:///D:/%C0%AF.mxf", L"D:/%C0%AF.mxf"},
        {L"file:///D:/a%00b", L"D:/a%00b"},
        {L"xyzfile:///D:/a.mxf", L"D:/a.mxf"},
        {L"file:///a", L"a"},
        {L"file://", L""},
    };
    for (const auto& [url, path] : cases) {
        // The conversion works in place, so it needs a copy of the constant input.
        std::wstring text = url;
        locatorUrlToPath(text);
        EXPECT_EQ(text, path) << tnUtils::Strings::ToNarrow(url);
    }
}

TEST(AafBrowseData, FrameRateConversions) {
    EFrameRate rate;
    // 30000 / 1001 is about 29.97003, within 0.01 of the known rate.
    EXPECT_TRUE(EFrameRateFromRational(30000, 1001, rate));
    EXPECT_EQ(rate, TN_FR_29_97);
    EXPECT_FALSE(EFrameRateFromRational(1, 0, rate));
    // A zero denominator also clears the 29.97 left by the call before, so no stale rate survives
    // a failure.
    EXPECT_EQ(rate, TN_FR_UNDEF);
    struct Case {
        std::uint32_t fps;
        bool drop;
        EFrameRate rate;
    };
    // The drop flag selects the fractional rate for 24, 30 and 60 and makes no difference to 25
    // and 50. A count of 48 is not a known rate.
    const Case cases[] = {{24, false, TN_FR_24}, {24, true, TN_FR_23_976}, {25, true, TN_FR_25},
                          {30, false, TN_FR_30}, {30, true, TN_FR_29_97},  {50, true, TN_FR_50},
                          {60, false, TN_FR_60}, {60, true, TN_FR_59_94},  {48, false, TN_FR_UNDEF}};
    for (const auto& c : cases) {
        EXPECT_EQ(EFrameRateFromFps(c.fps, c.drop, rate), c.rate != TN_FR_UNDEF) << c.fps;
        EXPECT_EQ(rate, c.rate) << c.fps << c.drop;
    }
}

// Channels are collected first and join the track count only when a track is closed.
TEST(AafBrowseData, AudioTracksCountPendingChannels) {
    CAAFBrowseData data;
    EXPECT_EQ(data.closeAudioTrack(), 1);
    EXPECT_EQ(data.closeAudioTrack(), 2);
    data.countAudioChannel();
    data.countAudioChannel();
    // Two tracks so far, two pending channels and the closing track itself: 2 + 2 + 1 = 5.
    EXPECT_EQ(data.closeAudioTrack(), 5);
    // Closing consumes the pending channels, so they are not counted again with the next track.
    EXPECT_EQ(data.pendingAudioChannels(), 0);
    // Gives reset() a marker to remove; otherwise the count of 0 at the end would prove nothing.
    data.addMarker(tnMarker{});
    data.setCompositionName(L"x");
    data.reset();
    EXPECT_EQ(data.compositionName(), L"Unknown Composition");
    EXPECT_EQ(data.audioTrackCount(), 0);
    EXPECT_EQ(data.getMarkerCount(), 0u);
}

// Checks each source of the video type by itself, then which one wins when several are given.
TEST(AafBrowseData, VideoTypeTable) {
    const aaf::AUID none{};
    const aaf::AUID xdcam{0x04010202, 0x0131, 0x4001, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D}};
    const aaf::AUID xdcam2{0x04010202, 0x0131, 0x6001, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D}};
    const aaf::AUID other{0x04010202, 0x0132, 0x3001, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A}};
    struct Resolutions {
        std::vector<std::int32_t> ids;
        std::int32_t type;
    };
    // The last row holds identifiers that lie next to known ones but are not known themselves, so
    // a range check in place of exact values would fail here.
    const Resolutions resolutions[] = {
        {{75, 76, 77, 78, 79, 80, 82, 110, 111}, 22},
        {{140}, 2},
        {{142}, 3},
        {{160}, 7},
        {{161}, 6},
        {{162}, 5},
        {{550, 557, 564}, 23},
        {{1235, 1237, 1238, 1241, 1242, 1243, 1250, 1251, 1252, 1253}, 10},
        {{1270, 1272, 1274}, 27},
        {{3400, 3403, 3404, 3405, 3406, 3409}, 13},
        {{3410, 3413, 3416, 3419}, 14},
        {{3425}, 26},
        {{3470, 3480, 3492}, 24},
        {{4003, 4004, 4027, 4028, 4029, 4043, 4044, 4045, 4061, 4073, 4080, 4087}, 8},
        {{74, 81, 83, 141, 565, 1236, 1239, 1240, 1244, 1254, 1275, 3401, 3407, 3411, 3426, 3493, 4005, 4088}, 0},
    };
    CAAFBrowseData data;
    data.setFrameRate(TN_FR_25);
    for (const auto& r : resolutions) {
        for (const auto id : r.ids) {
            data.setVideoType(id, 0, none);
            EXPECT_EQ(data.videoType(), r.type) << id;
        }
    }
    // The identifier wins over label and frame size.
    data.setVideoType(140, 480000, other);
    EXPECT_EQ(data.videoType(), 2);
    data.setVideoType(0, 480000, xdcam);
    EXPECT_EQ(data.videoType(), 15);
    // A negative identifier counts as absent, like 0, and the label decides. This label differs
    // from the first only in its third group and gives the same type.
    data.setVideoType(-1, 480000, xdcam2);
    EXPECT_EQ(data.videoType(), 15);
    data.setVideoType(0, 480000, other);
    EXPECT_EQ(data.videoType(), 28);
    struct Size {
        std::int32_t size;
        std::int32_t at25;
        std::int32_t at30;
    };
    // Only 240000 and 288000 depend on the rate, and they swap: 240000 is 12 at 25 and 3 at 29.97,
    // while 288000 is 3 at 25 and 12 at 29.97.
    const Size sizes[] = {{120000, 2, 2},   {144000, 2, 2},   {126976, 5, 5},   {151552, 5, 5},   {167936, 6, 6},
                          {200704, 6, 6},   {208896, 7, 7},   {253952, 7, 7},   {240000, 12, 3},  {288000, 3, 12},
                          {480000, 12, 12}, {576000, 12, 12}, {303104, 10, 10}, {458752, 10, 10}, {606208, 10, 10},
                          {917504, 10, 10}, {100, 0, 0}};
    for (const auto& s : sizes) {
        data.setFrameRate(TN_FR_25);
        data.setVideoType(0, s.size, none);
        // The same object is used for every size, so each call must replace the earlier type. The
        // last size, 100, has to bring it back to 0.
        EXPECT_EQ(data.videoType(), s.at25) << s.size;
        // The rate must be set again before the call, because changing it does not recompute a
        // type already stored.
        data.setFrameRate(TN_FR_29_97);
        data.setVideoType(0, s.size, none);
        EXPECT_EQ(data.videoType(), s.at30) << s.size;
    }
}

// The code is the same as for an unreadable file, so only the log line tells the two apart.
TEST_F(AafBrowse, CrawlFailureIsAnUnknownBrowseError) {
    CapturedLog log;
    EXPECT_EQ(browse("deep").result, TN_E_AAF_READ);
    EXPECT_TRUE(log.contains("Unknown Error Browsing AAF file"));
}

namespace {

// A mob whose attribute list holds tagged values of the test's making, one of
// which fails to give its value.
struct FakeTagged : aaf::fake::Object {
    std::wstring name;
    std::vector<std::uint8_t> value;
    // A failure code here makes getValue return before it writes to its outputs.
    tnResult valueFailure = TN_S_OK;
    tnResult getName(std::wstring& out) const override {
        out = name;
        return TN_S_OK;
    }
    // The type given is uint32 whatever the bytes are, so a value needs four of them to be read as
    // a mark.
    tnResult getValue(aaf::AUID& type, std::vector<std::uint8_t>& out) const override {
        if (tnFailed(valueFailure)) return valueFailure;
        type = aaf::kTypeUInt32;
        out = value;
        return TN_S_OK;
    }
};

// Answers every property identifier with the same vector, so the test does not depend on which
// identifier the reader asks for.
struct FakeAttributedMob : aaf::fake::Object {
    std::vector<aaf::GraphObjectSP> attributes;
    tnResult getPropertyValue(const aaf::AUID&, aaf::PropertyValue& out) const override {
        out.type = aaf::kTypeTaggedValueVector;
        out.objects = attributes;
        return TN_S_OK;
    }
};

// Supplies a dictionary and overrides nothing else, so the attribute scan can run without a file.
struct FakeHeader : aaf::fake::Object {
    tnResult getDictionary(aaf::GraphObjectSP& out) const override {
        out = aaf::fake::make(ObjectKind::Dictionary);
        return TN_S_OK;
    }
};

// The kind is set by hand because make_shared only constructs the object, while aaf::fake::make
// takes the kind as its argument.
std::shared_ptr<FakeTagged> taggedValue(const std::wstring& name, std::vector<std::uint8_t> value,
                                        tnResult failure = TN_S_OK) {
    auto tagged = std::make_shared<FakeTagged>();
    tagged->kind = ObjectKind::TaggedValue;
    tagged->name = name;
    tagged->value = std::move(value);
    tagged->valueFailure = failure;
    return tagged;
}

}  // namespace

TEST(AafMobAttributes, AFailedElementEndsTheScanWithAWarning) {
    auto mob = std::make_shared<FakeAttributedMob>();
    mob->kind = ObjectKind::CompositionMob;
    // The bytes are little-endian, so {5, 0, 0, 0} is 5. The failing element stands between two
    // good ones, which shows both that earlier marks are kept and that later ones are not reached.
    mob->attributes = {taggedValue(L"_START", {5, 0, 0, 0}), taggedValue(L"_END", {}, TN_E_AAF_DAMAGED_OBJECT),
                       taggedValue(L"_END", {9, 0, 0, 0})};
    auto header = std::make_shared<FakeHeader>();
    header->kind = ObjectKind::Header;

    CapturedLog log;
    tnAAFReader reader;
    // Returns normally despite the failing element: the error ends up in the log, not with the
    // caller.
    reader.readMobAttributes(tnAAFHeaderHandle(header), tnAAFMobHandle(mob));
    EXPECT_TRUE(log.contains("Found _START value in Mob Attributes list : 5"));
    EXPECT_EQ(reader.subClipStartMark(), 5u);
    // The scan ended at the failing element: the later _END is never read.
    EXPECT_FALSE(reader.subClipEndMark().has_value());
    EXPECT_EQ(log.linesWith("Error reading Mob Attributes List : ").size(), 1u);
}
