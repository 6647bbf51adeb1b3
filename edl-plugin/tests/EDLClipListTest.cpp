// A version 2 EDL's process parameters and clip list: assets, tracks, mob
// identifiers and the document length.
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "EDLTestSupport.h"
#include "tnEDLFormat.h"
#include "tnErrorStringTable.h"
#include "tnGraphicAssetItem.h"

using halvex::test::CapturedLog;
using namespace edltest;

namespace {

// Frames in one day at 25 frames a second, 2160000. It is what a start gains when it is moved to
// the next day.
constexpr std::uint32_t kDay25 = 24 * 3600 * 25;

}  // namespace

// One document sets every parameter, and each is looked up where it ends up: handles and bridges
// both in the values handed back to the caller and in the asset record, the folder in the
// composition, and the server attributes in the reader's two lists.
TEST(EDLProcessParameters, SetTheAssetRecordTheTransferAndTheServerAttributes) {
    const Parsed parsed = parse(
        document("<ProcessParameters><Handles>12</Handles><Bridges>70000</Bridges><ForceTransfers set=\"TRUE\"/>"
                 "<InterplayFolder>Projects/News</InterplayFolder><ISIS_WS_Path>\\\\isis\\ws1\\media</ISIS_WS_Path>"
                 "<ServerAttribute side=\"Source\" name=\"A\">1</ServerAttribute>"
                 "<ServerAttribute side=\"Destination\" name=\"B\">2</ServerAttribute>"
                 "<ServerAttribute side=\"source\" name=\"C\">3</ServerAttribute></ProcessParameters><ClipList>" +
                 clip("c", "00:00:00:00", "00:00:00:09") + "</ClipList>"));
    ASSERT_EQ(parsed.result, TN_S_OK);
    EXPECT_EQ(parsed.handles, 12);
    // The same number must arrive in both places, since the caller's copy and the asset record are
    // separate values.
    EXPECT_EQ(parsed.assets().handles, 12);
    // 70000 narrowed to 16 bits.
    EXPECT_EQ(parsed.bridges, 70000 & 0xFFFF);
    // 70000 - 65536 leaves 4464 in both copies; the large value is cut, not refused.
    EXPECT_EQ(parsed.assets().bridges, 70000 & 0xFFFF);
    EXPECT_TRUE(parsed.assets().forceTransfers);
    EXPECT_EQ(parsed.composition->getInterplayFolder(), L"Projects/News");
    EXPECT_EQ(parsed.assets().isisPath(), L"\\\\isis\\ws1\\media");
    std::wstring value;
    EXPECT_TRUE(parsed.reader->sourceAttributes.GetValue(L"A", value));
    EXPECT_EQ(value, L"1");
    EXPECT_TRUE(parsed.reader->destinationAttributes.GetValue(L"B", value));
    EXPECT_EQ(value, L"2");
    // The side is compared exactly.
    EXPECT_EQ(parsed.reader->sourceAttributes.GetCount(), 1u);
    // Attribute C, whose side is written in lower case, lands in neither list. That is why both
    // counts stay at 1 although the document holds three attributes.
    EXPECT_EQ(parsed.reader->destinationAttributes.GetCount(), 1u);
}

TEST(EDLProcessParameters, AbsentOnesLeaveTheTransfersValuesAndForceTransfersIsReadLowerCased) {
    const Parsed absent = parse(document(clip("c", "00:00:00:00", "00:00:00:09")));
    // Neither number occurs in the document, so an absent element must leave the caller's variable
    // as it was instead of writing zero to it.
    EXPECT_EQ(absent.handles, 0xAAAA);
    EXPECT_EQ(absent.bridges, 0xBBBB);
    // "1" is true elsewhere, not here.
    const Parsed one =
        parse(document("<ProcessParameters><ForceTransfers set=\"1\"/></ProcessParameters>" + clip("c", "0", "9")));
    // Only the text decides here: TRUE in capitals was accepted in the test above, while 1 is not.
    EXPECT_FALSE(one.assets().forceTransfers);
}

TEST(EDLProcessParameters, HandlesAreHandedBackWhenTheParseThenFails) {
    // Two clips share the UID c, so the parse fails in the clip list. The parameters stand before
    // it and have been read by then, and the caller keeps the 12 in spite of the error.
    const Parsed parsed = parse(document("<ProcessParameters><Handles>12</Handles></ProcessParameters><ClipList>" +
                                         clip("c", "00:00:00:00", "00:00:00:09", "", 1, 1) +
                                         clip("c", "00:00:00:00", "00:00:00:09", "", 1, 1) + "</ClipList>"));
    EXPECT_EQ(parsed.result, TN_E_EDL_DUPLICATE_CLIP_UID);
    EXPECT_EQ(parsed.handles, 12);
}

// The clips of a clip list are played end to end on the tracks they feed.
TEST(EDLClipList, ClipsFollowEachOtherOnTheirTracks) {
    // The last two arguments of clip are its video and audio track counts: a feeds one video
    // track, b feeds two, and both feed the one audio track.
    const Parsed parsed = parse(
        document("<ClipList><!-- first -->" + clip("a", "10:00:00:00", "10:00:03:24", "<File>a.mxf</File>", 1, 1) +
                 clip("b", "00:00:01:00", "00:00:01:09", "<File>b.mxf</File>", 2, 1) + "</ClipList>"));
    ASSERT_EQ(parsed.result, TN_S_OK);
    EXPECT_TRUE(parsed.clipList);
    // A clip list has no start of its own, so the composition starts at zero, whatever the clips'
    // source timecodes are.
    EXPECT_EQ(parsed.composition->getStartTimecode().toText(), L"00:00:00:00");
    EXPECT_EQ(parsed.composition->getStartTimecode().rate(), TN_FR_25);
    // The composition gets as many tracks as the most demanding clip asks for, two for video
    // because of b, not the sum over the clips.
    ASSERT_EQ(parsed.composition->getVideoTrackCount(), 2u);
    ASSERT_EQ(parsed.composition->getAudioTrackCount(), 1u);
    const auto first = clipsOf(parsed.video(0));
    ASSERT_EQ(first.size(), 2u);
    // 10:00:00:00 is 36000 seconds at 25 frames, 900000. The end timecode belongs to the clip, so
    // 00:00 to 03:24 is 99 + 1 = 100 frames.
    EXPECT_EQ(first[0]->getInPoint(), 900000u);
    EXPECT_EQ(first[0]->getLength(), 100u);
    EXPECT_EQ(first[0]->getPosition(), 0u);
    EXPECT_EQ(first[1]->getPosition(), 100u);
    EXPECT_EQ(first[1]->getLength(), 10u);
    EXPECT_EQ(itemOf(first[0])->uid, L"a");
    EXPECT_EQ(itemOf(first[1])->uid, L"b");
    // The second clip's second track starts at the first clip's length.
    const auto second = clipsOf(parsed.video(1));
    ASSERT_EQ(second.size(), 1u);
    // Track 1 has nothing for the time of clip a. Its only clip must still begin at 100, or it
    // would run out of step with the same clip on track 0.
    EXPECT_EQ(second[0]->getPosition(), 100u);
    EXPECT_EQ(second[0]->getSourceTrack(), 1);
    EXPECT_EQ(parsed.video(1)->essenceAttr().m_FrameRate, TN_FR_25);
    EXPECT_EQ(parsed.audio(0)->essenceAttr().m_SampleRate, 48000u);
    // One asset for each clip, even though b is placed on several tracks.
    EXPECT_EQ(parsed.assets().items.size(), 2u);
}

TEST(EDLClipList, AssetFieldsComeFromTheClip) {
    const struct {
        const char* name;
        std::string clip;
        // Start in frames at 25 a second. In the next day case 10:00:00:00 is before the first
        // frame 23:00:00:00, so a day is added: 900000 + 2160000 = 3060000.
        std::uint32_t start;
        std::uint32_t duration;
        // Counted from the media's start timecode, not from midnight: start + duration - first
        // frame. Plain gives 25 + 25 - 25 = 25, and next day gives 3060000 + 25 - 2070000 =
        // 990025. A whole clip has 0 here.
        std::int32_t endFrame;
        std::uint32_t sourceFirstFrame;
        // The timecode of the media's first frame: SourceFirstFrame when the clip gives one,
        // otherwise the clip's own Start.
        const wchar_t* startTimecode;
        // Falls back to the clip's UID when there is no Title.
        const wchar_t* title;
    } cases[] = {
        {"plain", clip("c", "00:00:01:00", "00:00:01:24", "<Title>T</Title><ParentID>P</ParentID><File>f</File>"), 25,
         25, 25, 0, L"00:00:01:00", L"T"},
        {"untitled", clip("c", "00:00:01:00", "00:00:01:24", "<File>f</File>"), 25, 25, 25, 0, L"00:00:01:00", L"c"},
        // Whatever End says.
        {"whole clip", clip("c", "00:00:01:00", "not a time", "<File>f</File>", 1, 1, " usewholeclip=\"1\""), 25, 5000,
         0, 0, L"00:00:01:00", L"c"},
        // A start before the source's first frame lies on the next day.
        {"next day",
         clip("c", "10:00:00:00", "10:00:00:24", "<File>f</File><SourceFirstFrame>23:00:00:00</SourceFirstFrame>"),
         900000 + kDay25, 25, static_cast<std::int32_t>(kDay25 - 2070000 + 900000 + 25), 2070000, L"23:00:00:00", L"c"},
        {"graphic", clip("c", "00:00:01:00", "00:00:01:24", "<File>f.png</File>", 1, 1, " type=\"Graphic\""), 25, 1, 1,
         0, L"00:00:01:00", L"c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parse(document("<ClipList>" + c.clip + "</ClipList>"));
        ASSERT_EQ(parsed.result, TN_S_OK);
        ASSERT_EQ(parsed.assets().items.size(), 1u);
        const auto& item = *parsed.assets().items.front();
        EXPECT_EQ(item.start, c.start);
        EXPECT_EQ(item.durationFrames.get(), c.duration);
        EXPECT_EQ(item.endFrame, c.endFrame);
        tnTimecode timecode;
        // The asset holds the timecode in packed SMPTE form, so it is unpacked at the EDL's rate
        // before the texts are compared.
        timecode.fromSmpteBcd(item.startTimecode, TN_FR_25);
        EXPECT_EQ(timecode.toText(), c.startTimecode);
        EXPECT_EQ(item.title, c.title);
        // The clip's length on its tracks is the asset's.
        const auto placed = clipsOf(parsed.video(0));
        ASSERT_EQ(placed.size(), 1u);
        // For the graphic this is 1, although its Start and End span 25 frames.
        EXPECT_EQ(placed[0]->getLength(), c.duration);
    }
    // Picks the graphic case by its position; a row added before it shifts the index. The cast
    // shows that type="Graphic" makes an item of its own class, not merely a shorter one.
    const Parsed graphic = parse(document("<ClipList>" + cases[4].clip + "</ClipList>"));
    EXPECT_NE(std::dynamic_pointer_cast<tnGraphicAssetItem>(graphic.assets().items.front()), nullptr);
    // Unlike ForceTransfers, these attributes take 1 as well as true.
    const Parsed flags = parse(
        document("<ClipList>" +
                 clip("c", "0", "9", "<File>f</File>", 1, 1, " overridestarttc=\"true\" Transferwhilerecord=\"1\"") +
                 "</ClipList>"));
    EXPECT_TRUE(flags.assets().items.front()->overrideStartTc);
    EXPECT_TRUE(flags.assets().items.front()->transferWhileRecord);
    EXPECT_EQ(
        parse(document("<ClipList>" + clip("c", "0", "9", "<File>f</File><ParentID>P</ParentID>") + "</ClipList>"))
            .assets()
            .items.front()
            ->parentId,
        L"P");
}

TEST(EDLClipList, UidsAreComparedExactly) {
    CapturedLog log;
    // Spellings that differ only in case are two clips, so an index over UIDs must not fold case.
    const Parsed cased = parse(document("<ClipList>" + clip("abc", "0", "9") + clip("ABC", "0", "9") + "</ClipList>"));
    EXPECT_EQ(cased.result, TN_S_OK);
    const Parsed same = parse(document("<ClipList>" + clip("abc", "0", "9") + clip("abc", "0", "9") + "</ClipList>"));
    EXPECT_EQ(same.result, TN_E_EDL_DUPLICATE_CLIP_UID);
    // The log names the UID, which the result code alone cannot tell.
    EXPECT_TRUE(log.contains("Duplicate UID(abc) found in EDL"));
}

// One media file per FileList entry, all of one item: they are the essence
// files of one piece of media.
TEST(EDLClipList, AFileListsFilesJoinOneItem) {
    CapturedLog log;
    // The last entry's element name is in lower case and must still count as an audio file, while
    // the comment between the entries must not be taken for one.
    const Parsed parsed = parse(document(
        "<ClipList>" +
        clip("raw", "00:00:00:00", "00:00:00:24",
             "<Title>Ignored</Title><FileList><VideoTrackFile FrameOffset=\"3\">v.mxf</VideoTrackFile><!-- audio -->"
             "<AudioTrackFile ChannelCount=\"2\">a1.mxf</AudioTrackFile>"
             "<audiotrackfile ChannelCount=\"4\">a2.mxf</audiotrackfile></FileList>") +
        "</ClipList>"));
    ASSERT_EQ(parsed.result, TN_S_OK);
    EXPECT_TRUE(log.contains("Adding raw essence file assets for clip raw"));
    ASSERT_EQ(parsed.assets().items.size(), 1u);
    const auto& item = *parsed.assets().items.front();
    // The UID is the title of a raw essence item, even with a Title element present.
    EXPECT_EQ(item.title, L"raw");
    EXPECT_TRUE(item.rawEssence);
    ASSERT_EQ(item.mediaFiles().size(), 3u);
    EXPECT_EQ(item.mediaFiles()[0].frameOffset, 3);
    // Channels are numbered through the audio files in list order: a1 has 0 and 1, a2 starts at 2
    // and has four, and the total is 6. Reordering the files would therefore move the channels.
    EXPECT_EQ(item.mediaFiles()[1].firstChannel, 0);
    EXPECT_EQ(item.mediaFiles()[1].channelCount, 2);
    EXPECT_EQ(item.mediaFiles()[2].firstChannel, 2);
    EXPECT_EQ(item.channelTotal, 6);
    // Cells are counted per file and items per clip, so one item goes with three cells.
    EXPECT_EQ(parsed.assets().cells.size(), 3u);
    // Compares addresses: the clip on the track must refer to the very item filed in the asset
    // record, not to an equal one.
    EXPECT_EQ(itemOf(clipsOf(parsed.video(0))[0]).get(), &item);
}

TEST(EDLClipList, APartFileAndTheMobRecordsTextsComeWithAFile) {
    const Parsed parsed = parse(document(
        "<ProcessParameters><ISIS_WS_Path>\\\\isis\\ws1\\media\\</ISIS_WS_Path></ProcessParameters><ClipList>" +
        clip("c", "0", "9",
             "<File>\\\\srv\\m\\c.mxf</File><CustomMetadata><CustomData name=\"_partfile\">no</CustomData>"
             "<CustomData Name=\"_partFile\">c.part</CustomData></CustomMetadata>") +
        "</ClipList>"));
    ASSERT_EQ(parsed.result, TN_S_OK);
    const auto& item = *parsed.assets().items.front();
    // The value has to come from the entry spelled _partFile, not from _partfile above it. That
    // the attribute is written Name in one and name in the other makes no difference.
    EXPECT_EQ(item.partFile, L"c.part");
    EXPECT_EQ(item.mediaFiles().front().path.str(), L"\\\\srv\\m\\c.mxf");
    // The file's text and the workspace's first folder, without identifiers.
    EXPECT_FALSE(item.mobs.present);
    // Both texts are filled while present is false, so a user of the record has to test present
    // before reading the identifiers.
    EXPECT_EQ(item.mobs.first, L"\\\\srv\\m\\c.mxf");
    EXPECT_EQ(item.mobs.second, L"ws1");

    // CustomData may also stand directly in the clip, without the CustomMetadata element around
    // it, and ahead of the File it applies to.
    const Parsed direct = parse(document(
        "<ClipList>" + clip("c", "0", "9", "<CustomData name=\"_partFile\">direct.part</CustomData><File>f</File>") +
        "</ClipList>"));
    EXPECT_EQ(direct.assets().items.front()->partFile, L"direct.part");
}

// The identifiers come as a master and source pair or not at all. The mobid attribute of the
// master decides how both are read: in the umid case it is set there alone, and the source is
// still read as 64 hex digits.
TEST(EDLClipList, MobIdentifiersAreReadInPairs) {
    const std::wstring guid = L"01234567-89ab-cdef-0123-456789abcdef";
    const std::string umid = "060a2b340101010501010d2313000000000000000000000000000000000000ff";
    const std::string guidText = tnUtils::Strings::ToUtf8(guid);
    // Braces around a GUID are optional but must match. A UMID needs 64 hex digits, so the g that
    // ends the bad one fails it, while the zz after a full one does no harm.
    const struct {
        const char* name;
        std::string ids;
        tnResult result;
        const char* log;
    } cases[] = {
        {"braces", "<MasterMobID>{" + guidText + "}</MasterMobID><SourceMobID>" + guidText + "</SourceMobID>", TN_S_OK,
         nullptr},
        {"one brace", "<MasterMobID>{" + guidText + "</MasterMobID><SourceMobID>" + guidText + "</SourceMobID>",
         TN_E_EDL_MISSING_MOB_ID, "BAD MasterMobID in EDL Error [0x80b06024]"},
        {"short", "<MasterMobID>" + guidText + "</MasterMobID><SourceMobID>{</SourceMobID>", TN_E_EDL_MISSING_MOB_ID,
         "BAD SourceMobID in EDL Error [0x80b06024]"},
        {"master alone", "<MasterMobID>" + guidText + "</MasterMobID>", TN_E_EDL_MISSING_MOB_ID,
         "Missing SourceMobID in EDL File (both Master and Source Mob IDs must be supplied)"},
        {"source alone", "<SourceMobID>" + guidText + "</SourceMobID>", TN_E_EDL_MISSING_MOB_ID,
         "Missing MasterMobID in EDL File (both Master and Source Mob IDs must be supplied)"},
        // Digits past the 64 are not read.
        {"umid", "<MasterMobID mobid=\"true\">" + umid + "zz</MasterMobID><SourceMobID>" + umid + "</SourceMobID>",
         TN_S_OK, nullptr},
        {"bad umid",
         "<MasterMobID mobid=\"true\">" + umid + "</MasterMobID><SourceMobID>" + umid.substr(0, 63) + "g</SourceMobID>",
         TN_E_EDL_MISSING_MOB_ID, "Bad SourceMobID in EDL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        const Parsed parsed =
            parse(document("<ClipList>" + clip("c", "0", "9", "<File>f</File>" + c.ids) + "</ClipList>"));
        EXPECT_EQ(parsed.result, c.result);
        // The failing cases share one result code; only the log text tells which identifier was at
        // fault.
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log));
        }
    }

    tnAssetData asset;
    tnEDLReader reader;
    // The reverse of the umid case: mobid is set on the source only, and both are read as GUIDs
    // because the master lacks it.
    const std::string text = "<TolvernEDL><Clip><MasterMobID>{" + guidText +
                             "}</MasterMobID><SourceMobID mobid=\"true\">" + guidText +
                             "</SourceMobID></Clip></TolvernEDL>";
    ASSERT_EQ(reader.parse(text.data(), text.size()), TN_S_OK);
    // Preset so that the check below shows the text being cleared once real identifiers are read,
    // leaving the record with one or the other.
    asset.mobs.first = L"stale";
    ASSERT_EQ(tnEDLReader::readMobIDs(*reader.root()->findChild(L"Clip"), asset), TN_S_OK);
    EXPECT_TRUE(asset.mobs.present);
    EXPECT_TRUE(asset.mobs.first.empty());
    std::array<std::uint8_t, 16> expected{};
    ASSERT_TRUE(tnEDLFormat::guidFromText(guid, expected));
    // Kind 1 (GUID) and the GUID's bytes, for the master and then the source.
    const auto& ids = asset.mobs.identifiers;
    // The record is two blocks of 36 bytes, master then source. In each the kind stands at byte 0
    // and the identifier starts at byte 4, so the source has its kind at 36 and its bytes from 40.
    EXPECT_EQ(ids[0], 1);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ids.begin() + 4));
    EXPECT_EQ(ids[36], 1);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ids.begin() + 40));

    const std::string umids = "<TolvernEDL><Clip><MasterMobID mobid=\"1\">" + umid + "</MasterMobID><SourceMobID>" +
                              umid + "</SourceMobID></Clip></TolvernEDL>";
    tnEDLReader umidReader;
    ASSERT_EQ(umidReader.parse(umids.data(), umids.size()), TN_S_OK);
    tnAssetData umidAsset;
    ASSERT_EQ(tnEDLReader::readMobIDs(*umidReader.root()->findChild(L"Clip"), umidAsset), TN_S_OK);
    // Kind 0 marks a UMID. Its 32 bytes fill the rest of a block, so the last ones are at 4 + 31 =
    // 35 for the master and 40 + 31 = 71 for the source.
    EXPECT_EQ(umidAsset.mobs.identifiers[0], 0);
    EXPECT_EQ(umidAsset.mobs.identifiers[4], 0x06);
    EXPECT_EQ(umidAsset.mobs.identifiers[35], 0xFF);
    EXPECT_EQ(umidAsset.mobs.identifiers[71], 0xFF);
}

// A document cannot make more tracks than a clip may feed; nothing is made
// for the clip that asks.
TEST(EDLClipList, TrackCountsAreBoundedBeforeAnyTrackIsMade) {
    // The limits are 8 video and 64 audio tracks, both inclusive. Zero and negative counts are no
    // error; they simply make no tracks of that kind.
    const struct {
        int video;
        int audio;
        tnResult result;
    } cases[] = {
        {8, 64, TN_S_OK},
        {9, 1, TN_E_EDL_CLIP_VIDEO_TRACK_COUNT},
        {1, 65, TN_E_EDL_CLIP_AUDIO_TRACK_COUNT},
        {0, 0, TN_S_OK},
        {-3, 1, TN_S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.video) + " " + std::to_string(c.audio));
        const Parsed parsed =
            parse(document("<ClipList>" + clip("c", "0", "9", "<File>f</File>", c.video, c.audio) + "</ClipList>"));
        EXPECT_EQ(parsed.result, c.result);
        // What a case should leave behind: nothing after an error, otherwise the count with
        // negatives raised to 0. With 9 and 1 the audio track is missing too, so both counts must
        // be checked before either kind is made.
        const auto made = [&](int count) {
            return static_cast<std::uint32_t>(c.result == TN_S_OK ? std::max(count, 0) : 0);
        };
        EXPECT_EQ(parsed.composition->getVideoTrackCount(), made(c.video));
        EXPECT_EQ(parsed.composition->getAudioTrackCount(), made(c.audio));
    }
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1 and pass the limit, so the error
    // proves the number is judged before it is narrowed.
    const Parsed huge =
        parse(document("<ClipList><Clip><UID>c</UID><Start>0</Start><End>9</End><File>f</File>"
                       "<NumberVideoTracks>4294967297</NumberVideoTracks>"
                       "<NumberAudioTracks>1</NumberAudioTracks></Clip></ClipList>"));
    EXPECT_EQ(huge.result, TN_E_EDL_CLIP_VIDEO_TRACK_COUNT);
}

TEST(EDLClipList, ASequenceTakesOverFromTheClipList) {
    // With both present, the tracks come from the Sequence alone, and the clipList flag reports
    // that choice to the caller.
    const Parsed parsed =
        parse(document("<ClipList>" + clip("a", "0", "9") + "</ClipList><Sequence><Start>00:00:00:00</Start>" +
                       videoTrack(shotOf("Clip", "a", 10)) + "</Sequence>"));
    ASSERT_EQ(parsed.result, TN_S_OK);
    EXPECT_FALSE(parsed.clipList);
    ASSERT_EQ(parsed.composition->getVideoTrackCount(), 1u);
    // Only the shot files an asset.
    EXPECT_EQ(parsed.assets().cells.size(), 1u);
}

// documentLength works on the parsed elements alone, without building a composition or filing
// assets, and so follows rules of its own for bad input.
TEST(EDLDocumentLength, IsTheLongestTrackOrTheClipsEndToEnd) {
    // In the sequence case the video track adds up to 10 + 5 = 15 and the longer audio track wins
    // with 20; the unknown element and the empty track add nothing. The clip list case is 10 + 5 =
    // 15, with the comment between the clips skipped.
    const struct {
        const char* name;
        std::string document;
        tnResult result;
        // A bad time is treated differently in the two forms: in a sequence the frames summed so
        // far, 10, are returned with success, whereas in a clip list the whole call fails and the
        // length stays 0.
        std::uint32_t length;
    } cases[] = {
        {"sequence",
         sequenceDocument(videoTrack(shotOf("Clip", "a", 10) + shotOf("Black", "", 5)) + "<AUDIO><Track>" +
                          shotOf("Clip", "a", 20) + "<Other/>" + "</Track><Track/></AUDIO>"),
         TN_S_OK, 20},
        // A shot that cannot be measured ends its track's sum.
        {"bad shot",
         sequenceDocument(
             videoTrack(shotOf("Clip", "a", 10) + shot("Clip", "a", "1:2", "9") + shotOf("Clip", "a", 30))),
         TN_S_OK, 10},
        {"clip list",
         document("<ClipList>" + clip("a", "0", "9") + "<!-- x -->" + clip("b", "00:00:01:00", "00:00:01:04") +
                  "</ClipList>"),
         TN_S_OK, 15},
        {"no start", document("<ClipList><Clip><End>1</End></Clip></ClipList>"), TN_E_EDL_CLIP_START_TC, 0},
        {"no end", document("<ClipList><Clip><Start>1</Start></Clip></ClipList>"), TN_E_EDL_CLIP_END_TC, 0},
        {"bad time", document("<ClipList><Clip><Start>1:2</Start><End>1</End></Clip></ClipList>"), TN_E_EDL_INVALID_TC,
         0},
        {"neither", document(""), TN_E_FAIL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tnEDLReader reader;
        // Every document here is well formed, so parse accepts them all, and the errors expected
        // below arise only when the length is measured.
        ASSERT_EQ(reader.parse(c.document.data(), c.document.size()), TN_S_OK);
        std::uint32_t length = 0;
        EXPECT_EQ(reader.documentLength(length), c.result);
        EXPECT_EQ(length, c.length);
    }
}
