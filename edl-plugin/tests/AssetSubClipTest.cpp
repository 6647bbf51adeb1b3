#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "Delays.h"
#include "FakeSubClipReader.h"
#include "IReaderClip.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "compositionInfo.h"
#include "tnAssetItem.h"
#include "tnComposition.h"
#include "tnEPIBase.h"
#include "tnEPIReader.h"
#include "tnErrorStringTable.h"
#include "tnException.h"
#include "tnGraphicAssetItem.h"
#include "tnPluginLibraryCache.h"

// The stand-in source plug-ins tnpEdlTestSource.so and
// tnpEdlTestNoCapabilities.so (tests/plugins) are built beside the test
// program; their reader answers the restore and parses what the source
// record's attributes say.

using halvex::test::CapturedLog;

namespace {

// Also the text under which the cache lists the library, as the thread test at the end expects.
const std::wstring kSource = L"tnpEdlTestSource.so";

std::string narrow(const std::wstring& text) { return tnUtils::Strings::ToUtf8(text); }

// One sub-clip job of a transfer: its description, its source record and the
// engine's reader.
struct Job {
    compositionInfo info;
    SrvrParam source;
    FakeSubClipReader reader;
    // Works on the info and source of this Job, not on copies: the tests change source after
    // construction and read the results from info. A Job must therefore stay where it was made,
    // and parse is declared last because members are initialised in order of declaration.
    tnEDLSubClipParse parse{info, source, &reader};

    explicit Job(const std::wstring& attributes = {}) {
        source.serverAttributes = attributes;
        source.file = L"clip.mxf";
        source.eExpectedFrameRate = TN_FR_25;
    }
};

// An item of 50 frames from frame 260, in a record with 5 frames of handles.
struct Asset {
    // The item keeps a plain pointer to this record, so an Asset must neither move nor end while
    // its item is in use.
    tnCompositionData record;
    std::shared_ptr<tnAssetItem> item;

    explicit Asset(std::shared_ptr<tnAssetItem> made = std::make_shared<tnAssetItem>()) : item(std::move(made)) {
        record.handles = 5;
        item->owner = &record;
        item->uid = L"uid-1";
        item->title = L"Clip one";
        item->start = 260;
        item->durationFrames.set(50);
        // The same place as start, in BCD: 260 frames at 25 a second are 10 seconds and 10 frames,
        // 00:00:10:10.
        item->startTimecode = 0x00001010;
        item->addMediaFile(tn::Path(L"news\\clip.mxf", tn::Path::eFile), 0, 0);
        item->addMarker(tnMarker{3, L"kept", L"from the EDL"});
    }
};

// The test framework makes a new fixture for each test, so a cache begins empty and what it has
// loaded comes from that test alone.
class AssetSubClip : public ::testing::Test {
protected:
    void SetUp() override {
        // The restore's poll stays in the delay table; here it need not wait.
        tnUtils::Delays::set(L"TolvernDll.RestorePoll", std::chrono::milliseconds(1));
    }
    // The delay table outlives the fixture, so the short poll has to be taken back for the tests
    // that follow.
    void TearDown() override { tnUtils::Delays::reset(L"TolvernDll.RestorePoll"); }

    tnPluginLibraryCache cache;
    tnAssetItem::Buffers buffers;
};

}  // namespace

TEST_F(AssetSubClip, RestoresParsesCutsAndPreparesInThatOrder) {
    Asset asset;
    asset.item->parentId = L"parent";
    Job job(L"TEST_RESTORE=1,1,0;");
    // Its content does not matter here: passing a pointer at all is what asks for the restore, and
    // the next test passes none.
    const SrvrParam restore;
    EXPECT_EQ(asset.item->openSubClip(cache, kSource, 1, job.parse, buffers, &restore), TN_S_OK);
    EXPECT_EQ(job.reader.calls, (std::vector<std::string>{"install", "restore 260+50 1", "restore 260+50 1",
                                                          "restore 260+50 0", "parse 100", "prepare 50"}));
    // The source record is tied to the item being opened.
    EXPECT_EQ(job.source.m_assetItem, asset.item.get());
    // The description is the cut one's, named after the item.
    EXPECT_EQ(job.info.duration, 50u);
    EXPECT_EQ(job.info.startTimecode, tnTimecode(260, TN_FR_25).toSmpteBcd());
    EXPECT_EQ(job.info.title, L"Clip one");
    // The parent's id is used when the item has one; the next test, without a parent, gets the
    // item's uid.
    EXPECT_EQ(job.info.fileName, L"parent");
    EXPECT_EQ(job.info.uid, L"uid-1");
    EXPECT_EQ(job.info.audioTrackCount, 1u);
    // The item's markers replace the source's.
    const auto composition = job.reader.reader->getComposition();
    // An assertion that ends the test, since marker 0 is read next.
    ASSERT_EQ(composition->getMarkerCount(), 1u);
    tnMarker marker;
    composition->getMarker(0, marker);
    EXPECT_EQ(marker.name, L"kept");
}

TEST_F(AssetSubClip, WithoutSourceParametersNothingIsRestoredAndAMissingFileIsNamed) {
    Asset asset;
    Job job;
    job.source.file.clear();
    // The item's media path is news\clip.mxf. With the folder in dynamicPath, the file is filled
    // in as clip.mxf alone.
    job.source.dynamicPath = L"news";
    EXPECT_EQ(asset.item->openSubClip(cache, kSource, 1, job.parse, buffers, nullptr), TN_S_OK);
    EXPECT_EQ(job.reader.calls, (std::vector<std::string>{"install", "parse 100", "prepare 50"}));
    EXPECT_EQ(job.source.file.str(), L"clip.mxf");
    EXPECT_EQ(job.info.fileName, L"uid-1");
}

// All three failures carry one code, so only the text tells them apart. They come before the
// install: the fake reader has noted no call.
TEST_F(AssetSubClip, WhatIsMissingThrowsWithItsText) {
    const struct {
        const char* what;
        bool withReader;
        const wchar_t* plugin;
        const wchar_t* text;
    } cases[] = {
        {"no sub-clip reader", false, L"tnpEdlTestSource.so", L"Failed to load sub clip reader."},
        {"no reader plug-in", true, L"tnpNoSuchSource.so", L"Failed to load sub clip reader plugin."},
        {"no capabilities", true, L"tnpEdlTestNoCapabilities.so", L"Failed to load sub clip capabilities plugin."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Asset asset;
        Job job;
        // The parse holds a pointer to the engine's reader, so clearing it is enough to stand for
        // an engine without one.
        if (!c.withReader) job.parse.reader = nullptr;
        try {
            asset.item->openSubClip(cache, c.plugin, 1, job.parse, buffers, nullptr);
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "no exception";
        } catch (const tnException& e) {
            EXPECT_EQ(e.message(), c.text);
            EXPECT_EQ(e.code(), TN_E_READ_PLUGIN_LOAD);
            EXPECT_NE(narrow(e.file()).find("tnAssets"), std::string::npos) << narrow(e.file());
        }
        EXPECT_TRUE(job.reader.calls.empty());
    }
}

// A restore that ends badly throws, even when it was cancelled, whereas a cancelled parse is
// returned as a result (see the parse test below).
TEST_F(AssetSubClip, ARestoreThatFailsOrIsCancelledEndsTheOpening) {
    const struct {
        const char* what;
        const wchar_t* answers;
        // 1000 lies far beyond the calls a case makes, so cancelling plays no part there. With 3,
        // the opening ends after three restore calls although the reader would go on answering 1.
        std::size_t cancelAfter;
        tnResult code;
        const wchar_t* text;
        // Restore calls expected, including the one that ends the opening: the answers 1 and then
        // an error make 2.
        std::size_t steps;
    } cases[] = {
        {"the restore fails", L"TEST_RESTORE=1,-2132778956;", 1000, TN_E_READ, L"Sub Clip restore failed", 2},
        {"the reader says cancelled", L"TEST_RESTORE=1,14712837;", 1000, TN_S_CANCELLED,
         L"Sub Clip restore stopped or cancelled by user", 2},
        // A reader that keeps answering "again" does not hold a cancelled
        // transfer.
        {"cancelled while the reader says again", L"TEST_RESTORE=1;", 3, TN_S_CANCELLED,
         L"Sub Clip restore stopped or cancelled by user", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Asset asset;
        Job job(c.answers);
        job.reader.cancelAfter = c.cancelAfter;
        const SrvrParam restore;
        try {
            asset.item->openSubClip(cache, kSource, 1, job.parse, buffers, &restore);
            ADD_FAILURE() << "no exception";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.message(), c.text);
        }
        // The 1 is the install. With a restore as the last call, neither the parse nor the prepare
        // was reached.
        ASSERT_EQ(job.reader.calls.size(), 1 + c.steps);
        EXPECT_EQ(job.reader.calls.back().rfind("restore", 0), 0u);
    }
}

// Each choice removes the other kind of track from the description, and the channels go with the
// audio. Given both, no track is left, yet the opening still succeeds and prepares. The values
// yes, true and 1 all switch a choice on.
TEST_F(AssetSubClip, TheDestinationsOutputChoicesShapeTheDescription) {
    const struct {
        const wchar_t* attributes;
        tnResult result;
        std::uint32_t videoTracks, audioTracks, channels;
        bool prepared;
    } cases[] = {
        {L"", TN_S_OK, 1, 1, 2, true},
        {L"OUTPUT_VIDEO_ONLY=yes;", TN_S_OK, 1, 0, 0, true},
        {L"OUTPUT_AUDIO_ONLY=true;", TN_S_OK, 0, 1, 2, true},
        {L"OUTPUT_AUDIO_ONLY=true;OUTPUT_VIDEO_ONLY=1;", TN_S_OK, 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.attributes));
        Asset asset;
        Job job(c.attributes);
        EXPECT_EQ(asset.item->openSubClip(cache, kSource, 1, job.parse, buffers, nullptr), c.result);
        EXPECT_EQ(job.info.videoTrackCount, c.videoTracks);
        EXPECT_EQ(job.info.audioTrackCount, c.audioTracks);
        EXPECT_EQ(job.info.channelCount, c.channels);
        // rfind from position 0 can only match at the start of the text, so this asks whether the
        // last call was a prepare, whatever its frame count.
        EXPECT_EQ(job.reader.calls.back().rfind("prepare", 0) == 0, c.prepared);
    }
}

// Without a parsed composition there is nothing to cut, so the description has to come from the
// item itself: 50 frames, its title and its own startTimecode. The failure is returned, not
// thrown, and no prepare follows.
TEST_F(AssetSubClip, AFailedParseLeavesTheItemsRangeInTheDescription) {
    const struct {
        const char* what;
        const wchar_t* attributes;
        tnResult result;
    } cases[] = {
        {"the parse fails", L"TEST_PARSE=80E0600E;", TN_E_SOURCE_OPEN},
        {"the parse is cancelled", L"TEST_PARSE=00E08005;", TN_S_CANCELLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Asset asset;
        Job job(c.attributes);
        EXPECT_EQ(asset.item->openSubClip(cache, kSource, 1, job.parse, buffers, nullptr), c.result);
        EXPECT_EQ(job.info.duration, 50u);
        EXPECT_EQ(job.info.startTimecode, 0x00001010u);
        EXPECT_EQ(job.info.title, L"Clip one");
        EXPECT_EQ(job.reader.calls, (std::vector<std::string>{"install", "parse 100"}));
    }
}

// The name alone has 604 characters. The opening fails after the install but before the parse,
// leaves the source's file empty instead of cutting the name short, and has by then already put
// the item's 10 frames into the description.
TEST_F(AssetSubClip, AFileNameTooLongForTheSourceRecordFailsTheOpening) {
    tnCompositionData record;
    auto item = std::make_shared<tnAssetItem>();
    item->owner = &record;
    item->uid = L"long";
    item->durationFrames.set(10);
    item->addMediaFile(tn::Path(L"D:\\" + std::wstring(600, L'x') + L".mxf", tn::Path::eFile), 0, 0);
    Job job;
    job.source.file.clear();
    EXPECT_EQ(item->openSubClip(cache, kSource, 1, job.parse, buffers, nullptr), TN_E_INVALID_PARAMETERS);
    EXPECT_TRUE(job.source.file.empty());
    EXPECT_EQ(job.reader.calls, std::vector<std::string>{"install"});
    EXPECT_EQ(job.info.duration, 10u);
}

// Without copyWhole the opening succeeds and leaves the engine's reader untouched, although this
// item has neither an owner nor a media file. With it, a copy reader is required and its absence
// throws.
TEST_F(AssetSubClip, AnItemCopiedWholeOpensTheCopyReaderOnlyWhenAsked) {
    auto item = std::make_shared<tnPrivateAssetItem>(tnPrivateAssetData());
    Job job;
    EXPECT_EQ(item->openSubClip(cache, kSource, 1, job.parse, buffers, nullptr), TN_S_OK);
    EXPECT_TRUE(job.reader.calls.empty());
    item->copyWhole = true;
    // The stand-in has no copy reader.
    EXPECT_THROW(item->openSubClip(cache, kSource, 1, job.parse, buffers, nullptr), tnException);
}

// The cut of the parsed composition to the item's range: frame rates,
// handles at either end, the whole clip, recordings, and the plain offset.
TEST_F(AssetSubClip, TheCutFollowsTheItemsRangeWithinTheHandles) {
    const struct {
        const char* what;
        std::wstring attributes;
        // The rate the sub-clip was described with, against the essence's own. 24 and 23.976 are
        // close enough for a warning; 25 against 24 ends the cut before anything is changed, so
        // the composition keeps 100 frames from 250.
        EFrameRate subClipRate;
        // With 1, start is a timecode position in the essence; with 0 it is an offset from its
        // beginning, so 10 gives 250 + 10 = 260. Past midnight, a start of 10 counts as the next
        // day: at 25 a second a day has 2160000 frames, so it becomes 2160010, 35 frames into an
        // essence that starts at 2159975.
        std::int32_t flag;
        // The essence covers 250 to 350 and the handles allow 5 frames at either end, the fifth
        // included. Start 248 is 2 early: it moves to 250 and 20 frames become 18. Start 244 is 6
        // early and fails. 260 + 95 = 355 is 5 late and shrinks to 90; 260 + 100 = 360 is 10 late
        // and fails, unless the end bound is ignored, which also gives 90.
        std::uint32_t start, duration;
        // The whole clip sets the item to start 0 and the essence's length, whatever range it had.
        // While recording, that length is not final, so the item's duration becomes 0xFFFFFFFF.
        bool wholeClip, record;
        tnResult result;
        // The item after the cut, then the composition. They can differ after a failure: when the
        // end is out of bounds the composition's start has already moved to 260, while its
        // duration is still 100.
        std::uint32_t cutStart, cutDuration, compositionDuration, compositionStart;
        // Text the log must contain; with nullptr the log is not checked.
        const char* logged;
    } cases[] = {
        {"inside the essence", L"", TN_FR_25, 1, 260, 50, false, false, TN_S_OK, 260, 50, 50, 260, nullptr},
        {"24 against 23.976 warns and goes on", L"TEST_RATE=5;", TN_FR_24, 1, 260, 50, false, false, TN_S_OK, 260, 50,
         50, 260, "Mismatch between frame rate of essence (23.976) and frame rate used to sub-clip (24)"},
        {"25 against 24 fails", L"", TN_FR_24, 1, 260, 50, false, false, TN_E_EDL_FRAMERATE_MISMATCH, 260, 50, 100, 250,
         "Mismatch between frame rate of essence (25) and frame rate used to sub-clip (24)"},
        {"2 frames early with handles 5: moved and shortened", L"", TN_FR_25, 1, 248, 20, false, false, TN_S_OK, 250,
         18, 18, 250, "Reduced edit handle at start of clip"},
        {"6 frames early with handles 5 fails", L"", TN_FR_25, 1, 244, 20, false, false, TN_E_SUBCLIP_OUT_OF_BOUNDS,
         244, 20, 100, 250,
         "Failed to create EDL subclip as requested parameters (start TC) out of bounds of parent clip - "
         "subclip(244), source(250)"},
        {"5 frames late with handles 5: shortened", L"", TN_FR_25, 1, 260, 95, false, false, TN_S_OK, 260, 90, 90, 260,
         "EDL asset end point later than essence end point - attempt to compensate by reducing edit handle"},
        {"10 frames late with handles 5 fails", L"", TN_FR_25, 1, 260, 100, false, false, TN_E_SUBCLIP_OUT_OF_BOUNDS,
         260, 100, 100, 260,
         "Failed to create EDL subclip as end timecode out of bounds of parent clip - subclip end timecode "
         "00:00:14:10, parent end timecode 00:00:14:00"},
        {"unless the end bound is ignored", L"IGNORE_SUBCLP_BOUNDS=end;", TN_FR_25, 1, 260, 100, false, false, TN_S_OK,
         260, 90, 90, 260, nullptr},
        {"the whole clip", L"", TN_FR_25, 1, 260, 50, true, false, TN_S_OK, 0, 100, 100, 250, nullptr},
        {"a recording of the whole clip stays open", L"", TN_FR_25, 1, 260, 50, true, true, TN_S_OK, 0, 0xFFFFFFFF, 100,
         250, nullptr},
        {"without the sub-clip flag the start is the offset", L"", TN_FR_25, 0, 10, 20, false, false, TN_S_OK, 10, 20,
         20, 260, nullptr},
        {"an essence past midnight: an early start is on the next day", L"TEST_START=2159975;", TN_FR_25, 1, 10, 20,
         false, false, TN_S_OK, 10, 20, 20, 2160010, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedLog log;
        Asset asset;
        asset.item->start = c.start;
        asset.item->durationFrames.set(c.duration);
        asset.item->useWholeClip = c.wholeClip;
        asset.item->transferWhileRecord = c.record;
        Job job(c.attributes);
        // Set before the parse and the cut, which both work from this source record.
        job.source.eExpectedFrameRate = c.subClipRate;
        std::shared_ptr<tnEPIReader> reader(cache.reader(kSource));
        ASSERT_TRUE(reader);
        // Parsed directly, without openSubClip, so that the item's range is still untouched when
        // subClip is called.
        ASSERT_EQ(reader->parse(job.source, job.info, buffers), TN_S_OK);
        EXPECT_EQ(asset.item->subClip(c.flag, reader, job.parse), c.result);
        EXPECT_EQ(asset.item->start, c.cutStart);
        EXPECT_EQ(asset.item->duration(), c.cutDuration);
        const auto composition = reader->getComposition();
        EXPECT_EQ(composition->getDuration(), c.compositionDuration);
        EXPECT_EQ(composition->getStartTimecode().toFrames(), c.compositionStart);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
}

// These items carry the same 50 frame range as the others, so a cut would show as 50 instead of
// 100.
TEST_F(AssetSubClip, GraphicsAndAlternativesAreNotCut) {
    for (const auto& item : std::vector<std::shared_ptr<tnAssetItem>>{std::make_shared<tnGraphicAssetItem>(),
                                                                      std::make_shared<tnAlternativeAssetItem>()}) {
        Asset asset(item);
        Job job;
        std::shared_ptr<tnEPIReader> reader(cache.reader(kSource));
        ASSERT_EQ(reader->parse(job.source, job.info, buffers), TN_S_OK);
        // Taken before the call, because subClip lets go of the reader for these items and the
        // composition could not be reached through it afterwards.
        const auto composition = reader->getComposition();
        EXPECT_EQ(item->subClip(1, reader, job.parse), TN_S_OK);
        EXPECT_FALSE(reader);
        EXPECT_EQ(composition->getDuration(), 100u);
    }
}

// Each sub-clip of an EDL transfer is prepared on a thread of its own, all
// through the one cache of the EDL reader that owns them.
TEST_F(AssetSubClip, SubClipThreadsOfOneOwnerLoadTheLibraryOnce) {
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<Asset>> assets;
    std::vector<std::unique_ptr<Job>> jobs;
    // Both vectors are filled before the first thread starts, so they do not grow while threads
    // read them. The pointers keep each Asset and Job at a fixed address, which the item's owner
    // and the Job's parse rely on.
    for (int i = 0; i < kThreads; ++i) {
        assets.push_back(std::make_unique<Asset>());
        jobs.push_back(std::make_unique<Job>(L"TEST_RESTORE=1,0;"));
    }
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value, since the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
            // Each thread has its own buffers, asset and job; only the cache is shared.
            tnAssetItem::Buffers own;
            const SrvrParam restore;
            if (assets[i]->item->openSubClip(cache, kSource, 1, jobs[i]->parse, own, &restore) == TN_S_OK) ++opened;
        });
    }
    // The descriptions and the cache are read only after every thread has ended.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(opened.load(), kThreads);
    // One entry for four openings: the threads shared the library instead of each adding it.
    EXPECT_EQ(cache.loaded(), std::vector<std::wstring>{kSource});
    for (const auto& job : jobs) EXPECT_EQ(job->info.duration, 50u);
}
