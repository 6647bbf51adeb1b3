/*
 * Puts EDL texts through the conform reader from parse to release and checks what comes out: the
 * description, the frames, the audio, the result codes and the log. Conform builds the XML and
 * writes it to its folder, and edlSource gives back the record that parse takes and also writes
 * the chosen essence handler into. A parse that works leaves a delegated composition behind the
 * reader, which the reads go through until release drops it. The check that refuses an EDL is also
 * run alone on compositions built by hand, and one test gets its reader from the plug-in library
 * instead of constructing it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "ConformTestSupport.h"
#include "SrvrParam.h"
#include "compositionInfo.h"
#include "tnClip.h"
#include "tnComposition.h"
#include "tnDelegatedComposition.h"
#include "tnEPIReader.h"
#include "tnErrorStringTable.h"
#include "tnPluginLibraryCache.h"
#include "tnTolvernReader.h"
#include "tnTrack.h"

// The EDL plug-in's conform reader (interface 1) on EDL files of a temporary
// folder whose clips the stand-in source tnpConformTest.so reads.

using namespace conformtest;
using halvex::test::CapturedLog;

namespace {

// Goes into a shot as its extra XML. One key frame is enough for the EDL to be refused.
const std::string kLevel = "<AudioLevel><KeyFrame><Offset>0</Offset><LevelDB>-6</LevelDB></KeyFrame></AudioLevel>";

TEST(ConformReader, AnEdlIsReadAsOneMovieOfItsClipsAndGaps) {
    Conform conform;
    // Both tracks have the same shape, 3 + 2 + 2 frames, but the audio takes source track 1 of
    // clip a and source track 2 of clip b, so a mixed-up channel shows in the samples.
    const std::string text = Conform::document(track(shot("a", 2, 3) + black(2) + shot("b", 0, 2)),
                                               track(shot("a", 2, 3, 1) + black(2) + shot("b", 0, 2, 2)),
                                               conform.clip("a", "a.src", "id=1") + conform.clip("b", "b.src", "id=2"));
    SrvrParam source = conform.edlSource(text);
    tnTolvernReader reader;
    compositionInfo info;
    ASSERT_EQ(reader.parse(source, info, {}), TN_S_OK);
    // edlSource leaves this field unset. The parse fills it in the caller's record from the
    // manufacturer of the essence server.
    EXPECT_EQ(source.essenceHandlerNameType.str(), L"ConformTest");
    EXPECT_EQ(info.duration, 7u);
    EXPECT_EQ(info.videoTrackCount, 1u);
    // One audio track counts as one channel, although its two clips play different channels of
    // their sources.
    EXPECT_EQ(info.channelCount, 1u);
    ASSERT_EQ(info.videoSamplings.size(), 1u);
    // Callers get the composition of the EDL itself, not the delegated one that does the reading.
    EXPECT_EQ(reader.getComposition(), reader.delegated()->sourceComposition());

    // Pairs of source id and source frame. Clip a starts at its in point 2, the two gap frames
    // carry the black marker, and clip b starts at 0.
    const std::vector<Video> expected{{1, 2}, {1, 3}, {1, 4}, {0xB1AC, 0xFFFFFFFF}, {0xB1AC, 0xFFFFFFFF},
                                      {2, 0}, {2, 1}};
    std::vector<std::uint16_t> firstSamples;
    for (std::uint32_t n = 0; n < expected.size(); ++n) {
        std::uint8_t frame[8] = {};
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        ASSERT_EQ(reader.readVideoFrame(n, frame, &length, &clipLength, nullptr), TN_S_OK);
        EXPECT_EQ((Video{le32(frame), le32(frame + 4)}), expected[n]) << n;
        // Filled with 0xEE so that the silence of the gap has to be written: a filler that left
        // the buffer alone would give 0xEEEE instead of 0.
        std::vector<std::uint8_t> audio(8192, 0xEE);
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        ASSERT_EQ(reader.readAudio(n, 1, audio.data(), &bytes, timelines), TN_S_OK);
        // 48000 / 25 = 1920 samples of 2 bytes for one mono frame, and the gap delivers as many as
        // a clip.
        ASSERT_EQ(bytes, 3840u);
        firstSamples.push_back(static_cast<std::uint16_t>(audio[0] | audio[1] << 8));
    }
    // A sample holds the source channel above bit 12 and the source frame below it: track 1 is
    // channel 0, giving 2, 3, 4, and track 2 is channel 1, giving 0x1000 and 0x1001.
    EXPECT_EQ(firstSamples, (std::vector<std::uint16_t>{2, 3, 4, 0, 0, 0x1000, 0x1001}));

    EXPECT_EQ(reader.release(false), TN_S_OK);
    EXPECT_FALSE(reader.delegated());
    std::uint8_t frame[8] = {};
    std::uint32_t length = 0;
    // After the release a read reports an error; it does not reach for the composition that is
    // gone.
    EXPECT_EQ(reader.readVideoFrame(0, frame, &length, nullptr, nullptr), TN_E_VIDEO_READ);
}

TEST(ConformReader, WhatAConformCannotRenderIsRefused) {
    Conform conform;
    const std::string clips = conform.clip("a", "a.src", "id=1");
    // A null text marks a case that must parse. An EDL with audio alone is one of them, so a
    // missing video group is no reason to refuse.
    const struct {
        const char* name;
        std::string video;
        std::string audio;
        tnResult result;
        const char* text;
    } cases[] = {
        {"audio only", "", track(shot("a", 0, 3, 1)), TN_S_OK, nullptr},
        {"two video tracks", track(shot("a", 0, 3), 1) + track(shot("a", 0, 3), 2), track(shot("a", 0, 3, 1)),
         TN_E_EDL_VIDEO_TRACK_COUNT, "Multiple video tracks not supported for EDL Conform"},
        {"audio level", track(shot("a", 0, 3)),
         track(edltest::shot("Clip", "a", "0", "2", "<SourceTrack>1</SourceTrack>" + kLevel)),
         TN_E_EDL_CONFORM_AUDIO_LEVEL, "Audio level not supported for EDL Conform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and before its parse, so that the message looked for comes from
        // this parse.
        CapturedLog log;
        SrvrParam source = conform.edlSource(Conform::document(c.video, c.audio, clips));
        tnTolvernReader reader;
        compositionInfo info;
        EXPECT_EQ(reader.parse(source, info, {}), c.result);
        if (c.text) {
            EXPECT_TRUE(log.contains(c.text));
            // A refusal must come without a delegated composition left in the reader.
            EXPECT_FALSE(reader.delegated());
        }
    }
}

TEST(ConformReader, TheConformCheckLooksAtTheKindsOfTheClips) {
    auto clipOf = [](std::int32_t kind, bool level) {
        auto clip = std::make_shared<tnRefClip>();
        clip->setClipKind(kind);
        clip->setLength(3);
        // A single gain point is what makes the clip count as having an audio level.
        if (level) clip->audioTimeline().gain().add(tnGainControlPoint(0, 0, 1, 2));
        return clip;
    };
    // Each clip gets a track of its own, so two clips in a case's video list mean two video
    // tracks, not two shots on one.
    auto trackOf = [](std::uint32_t type, std::shared_ptr<tnClip> clip) {
        auto made = std::make_shared<tnTrack>();
        made->setType(type);
        made->addClip(std::move(clip));
        return made;
    };
    const struct {
        const char* name;
        std::vector<std::shared_ptr<tnClip>> video;
        std::vector<std::shared_ptr<tnClip>> audio;
        tnResult result;
    } cases[] = {
        {"nothing", {}, {}, TN_E_EDL_MISSING_SEQUENCE},
        // The audio level of a video clip is not looked at.
        {"level on video", {clipOf(tnDumbClip::kPlain, true)}, {clipOf(tnDumbClip::kPlain, false)}, TN_S_OK},
        {"transition", {clipOf(tnDumbClip::kTransition, false)}, {}, TN_E_EDL_CONFORM_EFFECT},
        {"graphic",
         {clipOf(tnDumbClip::kPlain, false)},
         {clipOf(tnDumbClip::kGraphic, false)},
         TN_E_EDL_CONFORM_GRAPHICS},
        // Two video tracks are refused before any clip is looked at.
        {"two video tracks",
         {clipOf(tnDumbClip::kTransition, false), clipOf(tnDumbClip::kPlain, false)},
         {},
         TN_E_EDL_VIDEO_TRACK_COUNT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tnComposition composition;
        for (const auto& clip : c.video) composition.addTrack(trackOf(tnTrack::kVideo, clip), tnTrack::kVideo);
        for (const auto& clip : c.audio) composition.addTrack(trackOf(tnTrack::kAudio, clip), tnTrack::kAudio);
        // The check is static and needs neither a file nor a parse, which lets it see clip kinds
        // set directly on the clips.
        EXPECT_EQ(tnTolvernReader::conformCheck(composition), c.result);
    }
}

TEST(ConformReader, WithoutEssenceServersTheClipsReadThroughTheFileServer) {
    Conform conform;
    // The last argument, false, leaves the record without essence servers, so no manufacturer can
    // name the handler.
    SrvrParam source =
        conform.edlSource(Conform::document(track(shot("a", 0, 3)), "", conform.clip("a", "a.src", "id=1")), false);
    tnTolvernReader reader;
    compositionInfo info;
    // The file server finds no movie in the stand-in's text.
    EXPECT_NE(reader.parse(source, info, {}), TN_S_OK);
    // The handler is chosen before the clips are opened, so the record names it even though the
    // parse failed.
    EXPECT_EQ(source.essenceHandlerNameType.str(), L"GENERICFILESERVER");
}

TEST(ConformReader, ThePluginsFactoryGivesTheConformReaderAsItsReader) {
    // Declared before the reader and so destroyed after it, since the reader's code lives in the
    // library that the cache loaded.
    tnPluginLibraryCache cache;
    const std::shared_ptr<tnEPIReader> reader(cache.reader(L"tnpTolvern.so"));
    ASSERT_TRUE(reader);
    Conform conform;
    SrvrParam source =
        conform.edlSource(Conform::document(track(shot("a", 0, 3)), "", conform.clip("a", "a.src", "id=1")));
    compositionInfo info;
    ASSERT_EQ(reader->parse(source, info, {}), TN_S_OK);
    std::uint8_t frame[8] = {};
    std::uint32_t length = 0;
    ASSERT_EQ(reader->readVideoFrame(0, frame, &length, nullptr, nullptr), TN_S_OK);
    // The id 1 from the description of clip a shows that the frame came through the whole chain,
    // from the loaded library to the source plug-in.
    EXPECT_EQ(le32(frame), 1u);
    EXPECT_EQ(reader->release(false), TN_S_OK);
}

}  // namespace
