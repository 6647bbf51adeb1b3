/*
 * Opens delegated compositions over small EDLs and checks which source frame or channel each read
 * delivers. Conform::open parses the text, builds the composition with a plug-ins manager of its
 * own and opens it, which fills the description and gives the clips their readers; only then can
 * frames be read. Each track keeps a cursor that its reads move on, so the order of the calls
 * decides what comes back, not the frame number passed in. Clips may share a reader through the
 * manager, and the later tests check how failures reach the caller and that readers and files go
 * away with the composition.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ConformTestSupport.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnDelegatedComposition.h"
#include "tnDelegatedEPIReader.h"
#include "tnErrorStringTable.h"
#include "tnException.h"

// A conformed EDL's delegated composition over the stand-in source
// tnpConformTest.so: its tracks, fillers, shared readers and the read cursor.

using namespace conformtest;

namespace {

using Frames = std::vector<Video>;

std::string trackOf(const std::string& shots) { return track(shots); }

TEST(DelegatedComposition, AnAudioTrackThatStartsLaterReadsSilenceThenItsClip) {
    Conform conform;
    // The video runs 20 frames and the audio 10 of silence plus 10 of the clip, so both tracks end
    // together. Source track 2 is channel 1, as channels count from 0.
    const std::string text = Conform::document(trackOf(shot("a", 5, 20)), trackOf(black(10) + shot("a", 5, 10, 2)),
                                               conform.clip("a", "a.src", "audio=2"));
    compositionInfo info;
    const auto composition = conform.open(text, info);
    const auto audio = composition->audioTrack(0);
    ASSERT_EQ(audio->clips().size(), 2u);
    EXPECT_TRUE(audio->clipAt(0)->isFiller());
    EXPECT_EQ(audio->clipAt(0)->length(), 10u);
    // The filler before the first clip still takes that clip's channel.
    EXPECT_EQ(audio->clipAt(0)->channel(), 1u);

    // The helper asks for frame 0 every time, so only the track's cursor can carry these ten reads
    // across the filler.
    for (int frame = 0; frame < 10; ++frame) {
        const Audio read = readAudio(*composition);
        ASSERT_EQ(read.result, TN_S_OK);
        // 1920 samples for a frame at 25 fps, 2 bytes each. The filler takes its sample size from
        // the source, so silence and clip have the same format.
        ASSERT_EQ(read.bytes.size(), 1920u * 2) << frame;
        // The helper fills its buffer with 0xEE first, so zeros here were really written.
        EXPECT_TRUE(std::all_of(read.bytes.begin(), read.bytes.end(), [](std::uint8_t b) { return b == 0; }));
        ASSERT_EQ(read.timelines.size(), 1u);
        EXPECT_EQ(read.timelines[0].format().channels, 1u);
        EXPECT_EQ(read.timelines[0].format().bitsPerSample, 16u);
    }
    // Then the clip: source frame 5 on source channel 1, mono.
    const Audio clip = readAudio(*composition);
    ASSERT_EQ(clip.bytes.size(), 1920u * 2);
    const auto samples = samples16(clip.bytes);
    // Channel 1 in the top four bits and source frame 5 in the rest give 0x1005, the same for
    // every sample of the frame.
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::uint16_t s) { return s == 0x1005; }));
    EXPECT_EQ(clip.timelines[0].format().channels, 1u);
    // The description is of one mono channel per audio track.
    EXPECT_EQ(info.channelCount, 1u);
    EXPECT_EQ(info.audioTrackCount, 1u);
    // Counted for the mono output, 1920 samples of 2 bytes, although the source itself has two
    // channels.
    EXPECT_EQ(info.audioBytesPerGroup, 1920u * 2);
}

TEST(DelegatedComposition, AGapIsAFillerOfItsLengthAndNoneFollowsTheLastClip) {
    Conform conform;
    const std::string text = Conform::document(trackOf(shot("a", 0, 5) + black(3) + shot("b", 10, 4)), "",
                                               conform.clip("a", "a.src", "id=1") + conform.clip("b", "b.src", "id=2"));
    compositionInfo info;
    const auto composition = conform.open(text, info);
    const auto video = composition->videoTrack(0);
    // Two shots and the gap between them. A filler after clip b would make a fourth clip.
    ASSERT_EQ(video->clips().size(), 3u);
    EXPECT_FALSE(video->clipAt(0)->isFiller());
    EXPECT_TRUE(video->clipAt(1)->isFiller());
    // Clip a takes the timeline frames 0 to 4, so the gap starts at 5 and clip b at 8.
    EXPECT_EQ(video->clipAt(1)->timelinePosition(), 5u);
    EXPECT_EQ(video->clipAt(1)->length(), 3u);
    EXPECT_FALSE(video->clipAt(2)->isFiller());

    // Twelve reads cover 5 + 3 + 4 frames. Clip b starts at its own in point 10, so the gap must
    // not move its source position.
    const Frames expected{
        {1, 0},  {1, 1},  {1, 2},  {1, 3}, {1, 4}, {0xB1AC, 0xFFFFFFFF}, {0xB1AC, 0xFFFFFFFF}, {0xB1AC, 0xFFFFFFFF},
        {2, 10}, {2, 11}, {2, 12}, {2, 13}};
    EXPECT_EQ(readVideo(*composition, 12), expected);
}

TEST(DelegatedComposition, ClipsOfOneRangeShareOneReaderAndAnotherInPointOpensASecond) {
    Conform conform;
    std::string audio;
    // Four audio tracks play channels 1 to 4 over the same source range as the first video shot.
    // The source has them as two stereo chunks.
    for (int channel = 1; channel <= 4; ++channel) audio += track(shot("a", 0, 10, channel), channel);
    const std::string text = Conform::document(trackOf(shot("a", 0, 10) + shot("a", 20, 10)), audio,
                                               conform.clip("a", "a.src", "audio=2,2"));
    compositionInfo info;
    const auto composition = conform.open(text, info);
    // One reader serves the range 0 to 9 for one video and four audio clips, and a second serves
    // 20 to 29 of the same file. A reader for each clip would make six.
    EXPECT_EQ(composition->registry()->liveCount(), 2u);
    const auto first = composition->videoTrack(0)->clipAt(0)->reader();
    ASSERT_TRUE(first);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(composition->audioTrack(i)->clipAt(0)->reader(), first);
    const auto second = composition->videoTrack(0)->clipAt(1)->reader();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);

    // Each audio track plays its own channel of the shared reader's frame.
    const Audio read = readAudio(*composition);
    ASSERT_EQ(read.result, TN_S_OK);
    ASSERT_EQ(read.timelines.size(), 4u);
    const auto samples = samples16(read.bytes);
    // The tracks' frames lie one after the other in the buffer, 1920 samples each, not
    // interleaved.
    ASSERT_EQ(samples.size(), 4u * 1920);
    // The first sample of each track at source frame 0 holds just its channel: 0, 0x1000, 0x2000
    // and 0x3000.
    for (std::uint16_t channel = 0; channel < 4; ++channel) EXPECT_EQ(samples[channel * 1920u], channel << 12);
}

TEST(DelegatedComposition, ClipsOfThreeAndTwoFramesReadInOrderThenTheLastKeepsItsEnd) {
    Conform conform;
    const std::string text = Conform::document(trackOf(shot("a", 0, 3) + shot("b", 0, 2)), "",
                                               conform.clip("a", "a.src", "id=1") + conform.clip("b", "b.src", "id=2"));
    compositionInfo info;
    const auto composition = conform.open(text, info);
    // The reads past the end repeat source frame 2 of clip b, one after its last frame 1. The
    // cursor stops there: it neither runs on nor fails.
    const Frames expected{{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {2, 2}};
    EXPECT_EQ(readVideo(*composition, 7), expected);
}

TEST(DelegatedComposition, TheCursorFollowsTheSourcesReadResults) {
    // The result code, in hex, that the source is told to give for a read.
    const std::string postCharge = "e08017";
    const struct {
        const char* name;
        // The reads line lists the results in the order of the reads. Reads beyond the list
        // succeed, as the pre-charge case shows: it lists two and goes on for three more.
        std::string description;
        // Its size also sets how many reads are made. Each entry compares the result code too,
        // which is TN_S_OK where none is given.
        Frames expected;
    } cases[] = {
        // Seven post-charge results at the end of a long-GOP clip, then the
        // next clip.
        {"long GOP",
         "id=1\ngop=12\nreads=0,0,0," + postCharge + "," + postCharge + "," + postCharge + "," + postCharge + "," +
             postCharge + "," + postCharge + "," + postCharge,
         {{1, 0},
          {1, 1},
          {1, 2},
          {1, 3, TN_S_POSTCHARGE},
          {1, 3, TN_S_POSTCHARGE},
          {1, 3, TN_S_POSTCHARGE},
          {1, 3, TN_S_POSTCHARGE},
          {1, 3, TN_S_POSTCHARGE},
          {1, 3, TN_S_POSTCHARGE},
          {1, 3, TN_S_POSTCHARGE},
          {2, 0}}},
        // A pre-charge frame leaves the position where it was.
        {"pre-charge", "id=1\nreads=e08012,0", {{1, 0, TN_S_PRECHARGE}, {1, 0}, {1, 1}, {1, 2}, {2, 0}}},
        // A failed read moves on as a read that worked.
        {"failure", "id=1\nreads=0,80e06009", {{1, 0}, {1, 1, TN_E_VIDEO_READ}, {1, 2}, {2, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conform conform;
        const std::string text =
            Conform::document(trackOf(shot("a", 0, 3) + shot("b", 0, 2)), "",
                              conform.clip("a", "a.src", c.description) + conform.clip("b", "b.src", "id=2"));
        compositionInfo info;
        const auto composition = conform.open(text, info);
        // A gop line in the description is what makes the clip long GOP, and only the first case
        // has one.
        EXPECT_EQ(composition->videoTrack(0)->clipAt(0)->isLongGop(), std::string(c.name) == "long GOP");
        // In the long GOP case the clip's 3 frames are followed by seven post-charge results, all
        // at source frame 3, before clip b starts. Without the long GOP rule the track would
        // change clips right after frame 2.
        EXPECT_EQ(readVideo(*composition, static_cast<int>(c.expected.size())), c.expected);
    }
}

TEST(DelegatedComposition, ALongGopClipWithoutPostChargeResultsEndsAfterABoundedNumberOfReads) {
    Conform conform;
    const std::string text =
        Conform::document(trackOf(shot("a", 0, 3) + shot("b", 0, 2)), "",
                          conform.clip("a", "a.src", "id=1\ngop=12") + conform.clip("b", "b.src", "id=2"));
    compositionInfo info;
    const auto composition = conform.open(text, info);
    // Enough reads to get past the end of clip a, so the search below can find the first frame of
    // clip b.
    const Frames frames = readVideo(*composition, 40);
    const auto next = std::find(frames.begin(), frames.end(), Video{2, 0});
    ASSERT_NE(next, frames.end());
    // Counts the reads at frame 3, one past the clip's last frame 2, that came back as plain
    // successes. These are the extra reads spent waiting for post-charge results.
    const auto atEnd = std::count(frames.begin(), next, Video{1, 3});
    // The lower limit gives a source time to deliver its post-charge frames, and the upper one
    // keeps a source that never reports any from holding the track on this clip for good.
    EXPECT_GE(atEnd, static_cast<long>(tnDelegatedTrack::kPostChargeResults) - 1);
    EXPECT_LE(atEnd, static_cast<long>(tnDelegatedTrack::kEndReadsBound));
}

TEST(DelegatedComposition, TheBlackFrameNumberIsRefusedAndOtherNumbersAreNotUsed) {
    Conform conform;
    const std::string text = Conform::document(trackOf(shot("a", 0, 3)), "", conform.clip("a", "a.src", "id=1"));
    compositionInfo info;
    const auto composition = conform.open(text, info);
    std::uint8_t buffer[8] = {};
    std::uint32_t length = 0;
    // This number stands for black in the frames of a gap, so it cannot be asked for as a frame.
    EXPECT_EQ(composition->readVideo(0xFFFFFFFF, buffer, &length, nullptr, nullptr), TN_E_VIDEO_READ);
    // The cursor decides the frame, whatever number the caller gives.
    EXPECT_EQ(composition->readVideo(77, buffer, &length, nullptr, nullptr), TN_S_OK);
    // Still source frame 0: the refused call before did not move the cursor.
    EXPECT_EQ(le32(buffer + 4), 0u);
    EXPECT_EQ(composition->readVideo(3, buffer, &length, nullptr, nullptr), TN_S_OK);
    // Asked for 3 and given 1, the next frame in order.
    EXPECT_EQ(le32(buffer + 4), 1u);
    // Data is not served, even with the composition open and in the middle of its frames.
    EXPECT_EQ(composition->readData(0, buffer, &length), TN_E_VIDEO_READ);
}

TEST(DelegatedComposition, OfTwoVideoTracksOnlyTheFirstIsReadAndTheSecondDescribes) {
    Conform conform;
    // The composition itself takes two video tracks; it is the conform reader's check that refuses
    // such an EDL.
    const std::string text =
        Conform::document(track(shot("a", 0, 3), 1) + track(shot("b", 0, 3), 2), "",
                          conform.clip("a", "a.src", "id=1") + conform.clip("b", "b.src", "id=2\nwidth=1920"));
    compositionInfo info;
    const auto composition = conform.open(text, info);
    EXPECT_EQ(composition->videoTrackCount(), 2u);
    const Frames expected{{1, 0}, {1, 1}};
    EXPECT_EQ(readVideo(*composition, 2), expected);
    // Reading the first track leaves the cursor of the second where it was.
    EXPECT_EQ(composition->videoTrack(1)->position(), 0u);
    ASSERT_EQ(info.videoSamplings.size(), 1u);
    // The width is that of clip b on track 2, while the frames read above came from clip a on
    // track 1.
    EXPECT_EQ(info.videoSamplings[0].getInt(tnAttributeKeys::kStoredWidth, 0), 1920);
}

TEST(DelegatedComposition, ClipsOfMixedSamplingsSayItAndATrackStartingWithAGapIsDescribed) {
    Conform conform;
    const std::string text = Conform::document(
        trackOf(black(2) + shot("a", 0, 3) + shot("b", 0, 3)), "",
        conform.clip("a", "a.src", "id=1\naudio=") + conform.clip("b", "b.src", "id=2\nwidth=1920\naudio="));
    compositionInfo info;
    // The composition returned is dropped at once. The description lives in the caller's record
    // and stays valid.
    conform.open(text, info);
    // One sampling for each distinct clip format, in timeline order: 720 wide for clip a, then
    // 1920 for clip b. The leading gap adds none.
    ASSERT_EQ(info.videoSamplings.size(), 2u);
    EXPECT_EQ(info.videoSamplings[0].getInt(tnAttributeKeys::kStoredWidth, 0), 720);
    EXPECT_TRUE(info.mixedSampling);
}

TEST(DelegatedComposition, FailuresOfTheOpenReachTheCaller) {
    Conform conform;
    // A failed parse stops the video track, and the audio tracks stay closed.
    {
        // Clip b could be opened, so a reader on it would show that the open went on after the
        // failure of clip a.
        const std::string text =
            Conform::document(trackOf(shot("a", 0, 3)), trackOf(shot("b", 0, 3, 1)),
                              conform.clip("a", "a.src", "parse=80e0600d") + conform.clip("b", "b.src", "id=2"));
        compositionInfo info;
        const auto composition = conform.open(text, info, TN_E_MOVIE_FILE_OPEN);
        // The video tracks are opened before the audio tracks, and the first failure ends the
        // open.
        EXPECT_FALSE(composition->audioTrack(0)->clipAt(0)->reader());
    }
    // A clip's range outside its media fails the cut, and so the open.
    {
        // Frames 90 to 109 of a source of 100 frames: the in point is inside the media, the end is
        // not.
        const std::string text =
            Conform::document(trackOf(shot("a", 90, 20)), "", conform.clip("a", "a.src", "frames=100"));
        compositionInfo info;
        conform.open(text, info, TN_E_SUBCLIP_OUTSIDE_COMPOSITION);
    }
    // A source that starts after the clip's in point cannot give its frames.
    {
        // The shot wants source frames 5 to 7, but the source's first frame is 10.
        const std::string text =
            Conform::document(trackOf(shot("a", 5, 3)), "", conform.clip("a", "a.src", "start=10"));
        compositionInfo info;
        conform.open(text, info, TN_E_SUBCLIP_OUTSIDE_COMPOSITION);
    }
    // No plug-in for the essence handler.
    {
        const std::string text = Conform::document(trackOf(shot("a", 0, 3)), "", conform.clip("a", "a.src", "id=1"));
        auto made = std::make_shared<tnDelegatedComposition>(std::make_shared<tnDelegatedPluginsManager>(),
                                                             Conform::parsed(text));
        SrvrParam record;
        record.essenceHandlerNameType = L"NoSuchServer";
        compositionInfo info;
        // A missing plug-in is thrown as a tnException, unlike the failures above, which come back
        // as result codes. Callers of open have to handle both.
        try {
            made->open(record, info);
            ADD_FAILURE() << "no exception";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_READ_PLUGIN_LOAD);
            // The library name is made from the handler's name, with tnp in front and .so behind.
            EXPECT_EQ(e.message(), L"Read plugin (tnpNoSuchServer.so) not loaded");
        }
    }
}

TEST(DelegatedComposition, AChannelTheSourceLacksIsRefused) {
    Conform conform;
    // Source track 5 is channel index 4, one past the four channels of two stereo chunks.
    const std::string text =
        Conform::document("", trackOf(shot("a", 0, 3, 5)), conform.clip("a", "a.src", "audio=2,2\nvideo=0"));
    compositionInfo info;
    // The open succeeds, as the channel is not checked against the source until audio is read.
    const auto composition = conform.open(text, info);
    const Audio read = readAudio(*composition);
    EXPECT_EQ(read.result, TN_E_INVALID_TRACK_NUMBER);
    // The helper cuts the buffer to the count written, so empty means the refused read reported no
    // bytes.
    EXPECT_TRUE(read.bytes.empty());
    // Without a video track the call returns its error before it needs any of the pointers, which
    // are null here.
    EXPECT_EQ(composition->readVideo(0, nullptr, nullptr, nullptr, nullptr), TN_E_VIDEO_READ);
}

TEST(DelegatedComposition, ReadsOfTheWrongKindOfTrackThrow) {
    Conform conform;
    const std::string text = Conform::document(trackOf(shot("a", 0, 3)), "", conform.clip("a", "a.src", "id=1"));
    compositionInfo info;
    const auto composition = conform.open(text, info);
    const auto video = composition->videoTrack(0);
    std::uint32_t written = 0;
    tnAudioTimeline timeline;
    std::uint8_t buffer[16] = {};
    const struct {
        std::uint32_t type;
        const wchar_t* text;
    } cases[] = {{0, L"Attempted to read from undefined track type"},
                 {3, L"Attempted to read audio from non-audio track"}};
    for (const auto& c : cases) {
        // Changes the type of a track that is already open, so the check has to sit in the read
        // itself and not only in the open.
        video->setType(c.type);
        try {
            video->readAudio(1, buffer, written, timeline);
            ADD_FAILURE() << "no exception";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_INVALID_TRACK_NUMBER);
            // Type 0 and a wrong but defined type share the result code, and only the message
            // tells them apart.
            EXPECT_EQ(e.message(), c.text);
        }
    }
    // The same rule for video: a track whose type is not video throws instead of returning a code.
    video->setType(4);
    EXPECT_THROW(video->readVideo(buffer, &written, nullptr, nullptr), tnException);
}

// The descriptors of this process open on files of the folder.
int filesOpenIn(const std::filesystem::path& folder) {
    int count = 0;
    // On Linux this folder holds one symbolic link for each open descriptor of the process,
    // pointing to the file it is open on.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code, a descriptor that closes during the walk is skipped and does not
        // throw.
        std::error_code failed;
        const auto target = std::filesystem::read_symlink(entry.path(), failed);
        // Compares whole paths, so the folder must be given in its resolved form, and files in its
        // subfolders do not count.
        if (!failed && target.parent_path() == folder) ++count;
    }
    return count;
}

TEST(DelegatedComposition, LettingTheCompositionGoFreesEveryReaderAndClosesEveryFile) {
    Conform conform;
    const std::string text = Conform::document(
        trackOf(shot("a", 0, 3) + black(2) + shot("b", 0, 3)), trackOf(shot("a", 0, 3, 1) + shot("c", 0, 5, 2)),
        conform.clip("a", "a.src", "id=1") + conform.clip("b", "b.src", "id=2") + conform.clip("c", "c.src", "id=3"));
    compositionInfo info;
    auto composition = conform.open(text, info);
    // The links in /proc show resolved paths, so a temporary folder reached through a symbolic
    // link would otherwise match nothing.
    const auto dir = std::filesystem::canonical(conform.dir());
    // One file each for a, b and c. Clip a is used on both tracks over the same range and shares
    // one reader, and the gap opens no file.
    EXPECT_EQ(filesOpenIn(dir), 3);
    // Eight reads cover 3 + 2 + 3 frames, so both video clips and the gap have been read before
    // the composition goes.
    readVideo(*composition, 8);
    readAudio(*composition);
    // Held weakly, so the test itself does not keep the reader alive.
    const std::weak_ptr<tnDelegatedEPIReader> reader = composition->videoTrack(0)->clipAt(0)->reader();
    // Held strongly, so the manager can still be asked for its count after the composition is
    // gone. It must not own the readers, or they would live on with it.
    const std::shared_ptr<tnDelegatedPluginsManager> registry = composition->registry();
    composition.reset();
    EXPECT_TRUE(reader.expired());
    EXPECT_EQ(registry->liveCount(), 0u);
    // The folder still exists, because conform outlives the composition, so zero means the files
    // were closed.
    EXPECT_EQ(filesOpenIn(dir), 0);
}

}  // namespace
