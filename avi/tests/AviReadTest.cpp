/*
 * Checks reading video and audio units back from a parsed AVI, through readFrame and, at the end,
 * through the composition. Both streams share one pass over the movie data: a read walks forward
 * through the chunks and keeps what it passes, so the order of the reads in a test matters. A far
 * frame is reached by a jump through the super indexes or, failing that, by crawling. Frames and
 * audio carry their own number, so a wrong unit shows as a mismatch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AviTestSupport.h"
#include "CapturedLog.h"
#include "tnAudioTimeline.h"
#include "tnAviLayout.h"

using namespace avi_test;
using halvex::test::CapturedLog;
using tnAviLayout::kParseProblem;

namespace {

constexpr std::uint32_t kVideo = tnEssence::kTrackVideo;
constexpr std::uint32_t kAudio = tnEssence::kTrackAudio;
// One frame at 25 Hz: 48000 / 25 = 1920 samples of 4 bytes.
constexpr std::uint32_t kCadence = 7680;

// The audio stream of the frames, as one run of bytes.
std::string audioOf(std::uint32_t first, std::uint32_t count) {
    std::string out;
    for (std::uint32_t n = first; n < first + count; ++n) out += audioBytes(n);
    return out;
}

}  // namespace

TEST(AviRead, FFV1PrivateDataPrefixesTheFirstFrameOnly) {
    Movie movie = numberedMovie(3, false);
    movie.ffv1Private = "private!";
    const Parsed parsed = parseMovie(movie);
    ASSERT_EQ(parsed.result, 0);
    const Read first = readVideo(*parsed.avi, 0);
    ASSERT_EQ(first.result, 0);
    EXPECT_EQ(first.bytes, le32(8) + "private!" + frameBytes(0));
    const Read second = readVideo(*parsed.avi, 1);
    EXPECT_EQ(second.bytes, frameBytes(1));
    // The header and the frame must fit the buffer together.
    const Parsed again = parseMovie(movie);
    // The prefix takes 4 + 8 bytes and the frame 7, so 18 is one byte short. A new parse is used
    // because the first has already handed out frame 0.
    EXPECT_EQ(readVideo(*again.avi, 0, 12 + 6).result, kParseProblem);
}

TEST(AviRead, AudioReadFirstCachesTheVideoItPasses) {
    const Parsed parsed = parseMovie(numberedMovie(4, true));
    ASSERT_EQ(parsed.result, 0);
    const Read audio = readUnit(*parsed.avi, kAudio, 0, kCadence);
    ASSERT_EQ(audio.result, 0);
    EXPECT_TRUE(sameBytes(audio.bytes, audioBytes(0)));
    // Video 0 lies ahead of audio 0 in the file, so the search for the audio passed over it.
    // Keeping it lets the next read return it without going back.
    EXPECT_TRUE(parsed.essence->hasCachedFrame(kVideo, 0));
    EXPECT_EQ(readVideo(*parsed.avi, 0).bytes, frameBytes(0));
    EXPECT_EQ(readVideo(*parsed.avi, 1).bytes, frameBytes(1));
    EXPECT_FALSE(parsed.essence->hasCachedFrame(kAudio, 1));  // its chunk follows video 1
    EXPECT_TRUE(sameBytes(readUnit(*parsed.avi, kAudio, 1, kCadence).bytes, audioBytes(1)));
    // Part of a unit from an offset, and across two units.
    EXPECT_TRUE(sameBytes(readUnit(*parsed.avi, kAudio, 2, 100, 1, 40).bytes, audioBytes(2).substr(40, 100)));
    EXPECT_TRUE(sameBytes(readUnit(*parsed.avi, kAudio, 2, 2 * kCadence).bytes, audioOf(2, 2)));
}

TEST(AviRead, AudioInChunksOfAnySizeIsCutIntoCadences) {
    // 29.97: five frames of 8008 samples; chunks of 4096 bytes as ffmpeg writes them.
    Movie movie = numberedMovie(20, false);
    movie.microSecPerFrame = 33366;
    const std::uint32_t unit = 8008 * 4;
    std::string stream;
    for (std::uint32_t i = 0; stream.size() < 2 * unit; ++i) stream += le32(i);
    stream.resize(2 * unit);
    // The 64064 bytes make 16 chunks. 32032 is not a multiple of 4096: the first unit ends 3360
    // bytes into the eighth chunk, and the second must begin with the rest of that chunk.
    for (std::size_t at = 0; at < stream.size(); at += 4096) movie.audio.push_back(stream.substr(at, 4096));
    movie.audio.resize(movie.frames.size());
    const Parsed parsed = parseMovie(movie);
    ASSERT_EQ(parsed.result, 0);
    ASSERT_EQ(parsed.avi->audioCadenceBytes(), unit);
    EXPECT_TRUE(sameBytes(readUnit(*parsed.avi, kAudio, 0, unit, 5).bytes, stream.substr(0, unit)));
    EXPECT_EQ(readVideo(*parsed.avi, 7).bytes, frameBytes(7));
    EXPECT_TRUE(sameBytes(readUnit(*parsed.avi, kAudio, 5, unit, 5).bytes, stream.substr(unit)));
    // Past the end of the audio: silence, not a failure.
    const Read after = readUnit(*parsed.avi, kAudio, 15, unit, 5);
    EXPECT_EQ(after.result, 0);
    EXPECT_TRUE(sameBytes(after.bytes, std::string(unit, '\0')));
}

TEST(AviRead, AnEmptyVideoChunkRepeatsTheLastFrameOfTheFirstFramesLength) {
    Movie movie;
    movie.frames = {"AAAAAAAAAA", "BBBBBBBBBB", "", "CCCCCCC", ""};
    const Parsed parsed = parseMovie(movie);
    ASSERT_EQ(parsed.result, 0);
    const std::vector<std::string> expected = {"AAAAAAAAAA", "BBBBBBBBBB", "BBBBBBBBBB", "CCCCCCC", "BBBBBBBBBB"};
    // The frames are read in order, since a repeat draws on what was read before. C has 7 bytes
    // where the first frame has 10, so it does not become the frame to repeat, and frame 4 falls
    // back to B.
    for (std::uint32_t n = 0; n < expected.size(); ++n) EXPECT_EQ(readVideo(*parsed.avi, n).bytes, expected[n]) << n;
}

TEST(AviRead, AFrameLargerThanTheBufferIsRefused) {
    const Parsed parsed = parseMovie(numberedMovie(3, false));
    // The frame has 7 bytes and the buffer takes 4. It is refused whole: the length comes back as
    // 0, not 4.
    const Read read = readVideo(*parsed.avi, 0, 4);
    EXPECT_EQ(read.result, kParseProblem);
    EXPECT_TRUE(read.bytes.empty());
}

TEST(AviRead, WithoutASuperIndexAJumpCrawlsFromWhereReadingStands) {
    const Parsed parsed = parseMovie(numberedMovie(520, true));
    ASSERT_EQ(parsed.result, 0);
    CapturedLog log;
    EXPECT_EQ(readVideo(*parsed.avi, 500).bytes, frameBytes(500));
    EXPECT_TRUE(sameBytes(readUnit(*parsed.avi, kAudio, 500, kCadence).bytes, audioBytes(500)));
    EXPECT_EQ(log.linesWith("No super Index found in AVI - crawl from start of file").size(), 1u);
    EXPECT_EQ(readVideo(*parsed.avi, 510).bytes, frameBytes(510));
    // Frame 510 is far enough past 500 to try the indexes again, hence a second message. The audio
    // of frame 500 above added none.
    EXPECT_EQ(log.linesWith("No super Index found in AVI - crawl from start of file").size(), 2u);
}

// Frame 1002 jumps to 1000 through the indexes and crawls two frames; the
// audio of each frame comes with it, whether it is written after its video
// or before it, in one segment or across RIFF segments.
TEST(AviRead, AJumpLandsOnTheMultipleOfFiveBeforeTheFrameAndCrawlsOn) {
    const struct {
        const char* name;
        bool audioFirst;
        std::uint32_t chunksPerSegment;
    } layouts[] = {{"audio after video", false, 0}, {"audio before video", true, 0}, {"segments", false, 2}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Movie movie = numberedMovie(1010, true);
        // The index chunks hold 415, 415 and 180 frames. With two chunks to a segment the third
        // lies in the second RIFF segment, so there frames 841 and 1002 are both reached across
        // the boundary.
        movie.indexFrames = 415;
        movie.audioFirst = layout.audioFirst;
        movie.chunksPerSegment = layout.chunksPerSegment;
        const Parsed parsed = parseMovie(movie);
        ASSERT_EQ(parsed.result, 0);
        CapturedLog log;
        EXPECT_EQ(readVideo(*parsed.avi, 1002).bytes, frameBytes(1002));
        EXPECT_TRUE(log.contains("AVI jump to frame 1000 for frame 1002"));
        EXPECT_TRUE(log.linesWith("No super Index").empty());
        EXPECT_TRUE(sameBytes(readUnit(*parsed.avi, kAudio, 1002, kCadence).bytes, audioBytes(1002)));
        for (std::uint32_t n = 1003; n < 1010; ++n) {
            EXPECT_EQ(readVideo(*parsed.avi, n).bytes, frameBytes(n)) << n;
            EXPECT_TRUE(sameBytes(readUnit(*parsed.avi, kAudio, n, kCadence).bytes, audioBytes(n))) << n;
        }
        // Audio asked for first jumps too.
        const Parsed audioFirst = parseMovie(movie);
        EXPECT_TRUE(sameBytes(readUnit(*audioFirst.avi, kAudio, 841, kCadence).bytes, audioBytes(841)));
        EXPECT_EQ(readVideo(*audioFirst.avi, 841).bytes, frameBytes(841));
        EXPECT_EQ(readVideo(*audioFirst.avi, 842).bytes, frameBytes(842));
    }
    // Frame 3's multiple of five is 0: no jump.
    Movie movie = numberedMovie(20, true);
    movie.indexFrames = 415;
    const Parsed parsed = parseMovie(movie);
    CapturedLog log;
    EXPECT_EQ(readVideo(*parsed.avi, 3).bytes, frameBytes(3));
    EXPECT_TRUE(log.linesWith("AVI jump").empty());
}

TEST(AviRead, AJumpThatCannotBeMadeCrawlsFromAChunkBoundary) {
    const struct {
        const char* name;
        bool withAudio;
        bool audioSuperIndex;
        bool zeroDurations;
        bool jumps;
    } cases[] = {
        {"video-only OpenDML", false, false, false, true},
        {"audio without its super index", true, false, false, false},
        {"durations of nothing", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Movie movie = numberedMovie(900, c.withAudio);
        movie.indexFrames = 415;
        movie.audioSuperIndex = c.audioSuperIndex;
        std::string bytes = build(movie);
        if (c.zeroDurations) {
            const std::size_t indx = bytes.find("indx");
            // After 8 bytes of chunk header and 24 of index header come 16-byte entries, each with
            // its duration in the last 4 bytes. With durations of 0 no entry covers a frame.
            for (int entry = 0; entry < 3; ++entry) bytes.replace(indx + 8 + 24 + 16 * entry + 12, 4, le32(0));
        }
        const Parsed parsed = parseBytes(bytes);
        ASSERT_EQ(parsed.result, 0);
        CapturedLog log;
        // Reading frame 5 first moves the reader into the movie data, so a crawl to 856 does not
        // begin at the first chunk.
        EXPECT_EQ(readVideo(*parsed.avi, 5).bytes, frameBytes(5));
        EXPECT_EQ(readVideo(*parsed.avi, 856).bytes, frameBytes(856));
        // The video index is enough for a jump when the file has no audio. With an audio track
        // that lacks its own, no jump is made and the frame is found by crawling.
        EXPECT_EQ(log.contains("AVI jump to frame 855 for frame 856"), c.jumps);
        if (c.withAudio) {
            EXPECT_TRUE(sameBytes(readUnit(*parsed.avi, kAudio, 856, kCadence).bytes, audioBytes(856)));
        }
        EXPECT_EQ(readVideo(*parsed.avi, 857).bytes, frameBytes(857));
    }
}

TEST(AviRead, AZeroSizedChunkInTheMovieDataEndsTheRead) {
    Movie movie = numberedMovie(3, false);
    // Left as 00dc, the empty chunk would count as a repeated frame. The change of code below is
    // what turns its zero length into an error.
    movie.frames.insert(movie.frames.begin() + 1, std::string());
    std::string bytes = build(movie);
    // The second video chunk becomes an empty JUNK chunk.
    const std::size_t second = bytes.find("00dc", bytes.find("00dc") + 4);
    bytes.replace(second, 4, "JUNK");
    const Parsed parsed = parseBytes(bytes);
    ASSERT_EQ(parsed.result, 0);
    EXPECT_EQ(readVideo(*parsed.avi, 0).bytes, frameBytes(0));
    CapturedLog log;
    EXPECT_EQ(readVideo(*parsed.avi, 1).result, kParseProblem);
    EXPECT_TRUE(log.contains("AVI Code 4a554e4b encountered with zero length at offset " + std::to_string(second)));
}

TEST(AviRead, ATrackTypeWithoutACacheReadsNothing) {
    const Parsed parsed = parseMovie(numberedMovie(2, true));
    const std::uint8_t untouched = 0xA5;
    const std::uint8_t* data = &untouched;
    std::uint32_t offset = 7;
    EXPECT_EQ(parsed.essence->getCachedFrame(6, 0, data, &offset, 0), tnEssence::kInvalidTrack);
    EXPECT_EQ(data, &untouched);
    std::string buffer(16, 'x');
    std::uint32_t length = 99;
    // The length is reset from 99 to 0 although the buffer stays untouched, so a caller going by
    // the length alone sees no data.
    EXPECT_EQ(parsed.avi->readFrame(6, 0, 0, 0, 16, 0, 1, buffer.data(), nullptr, &length), tnEssence::kInvalidTrack);
    EXPECT_EQ(buffer, std::string(16, 'x'));
    EXPECT_EQ(length, 0u);
}

TEST(AviRead, ReadsGoThroughTheCompositionsTracks) {
    Movie movie = numberedMovie(30, true);
    movie.indexFrames = 10;
    const Parsed parsed = parseMovie(movie);
    ASSERT_EQ(parsed.result, 0);
    tnComposition& composition = *parsed.composition;
    ASSERT_EQ(composition.getDuration(), 30u);
    // A cut from frame 12: the first read jumps to frame 10.
    ASSERT_EQ(composition.subclip(12, 18, false), 0);
    std::string video(composition.getVideoFrameBytes(), '\0');
    std::string audio(composition.getAudioBytes(1), '\0');
    ASSERT_EQ(audio.size(), kCadence);
    for (std::uint32_t n = 0; n < 18; ++n) {
        std::uint32_t length = 0;
        ASSERT_TRUE(tnSucceeded(composition.readVideoFrame(n, video.data(), &length, nullptr, nullptr))) << n;
        EXPECT_EQ(video.substr(0, length), frameBytes(12 + n));
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        ASSERT_TRUE(tnSucceeded(composition.readAudio(n, 1, audio.data(), &bytes, timelines))) << n;
        EXPECT_TRUE(sameBytes(audio.substr(0, bytes), audioBytes(12 + n))) << n;
    }
}
