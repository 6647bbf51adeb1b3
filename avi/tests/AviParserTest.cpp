/*
 * Checks what parsing an AVI yields: frame rate and count, the tracks put into the composition,
 * the browse record, the super index lookup, and the codes given for damaged input. Movies are
 * built as bytes in memory, often patched at fixed or searched offsets, and parsed through
 * parseBytes or parseMovie, which turn a tnException into fields of Parsed. A failure can
 * therefore arrive as the returned result, as a thrown code with threw set, or as the parser's
 * kept error beside a result of 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AviTestSupport.h"
#include "CapturedLog.h"
#include "tnAviLayout.h"
#include "tnAviParser.h"
#include "tnTrack.h"

using namespace avi_test;
using halvex::test::CapturedLog;
using tnAviLayout::kParseProblem;

// The rate is 1000000 over the period. 33366 gives 29.9706, within 0.01 of 29.97, while 33333
// gives 30.0003, which misses 29.97 and lands on 30. 66733 gives about 14.985 and matches nothing;
// a period of 0 is undefined too.
TEST(AviParser, TheFramePeriodGivesTheFirstKnownRateWithinAHundredth) {
    const struct {
        std::uint32_t microSeconds;
        EFrameRate rate;
    } cases[] = {{33366, TN_FR_29_97}, {40000, TN_FR_25}, {41708, TN_FR_23_976}, {20000, TN_FR_50}, {33333, TN_FR_30},
                 {66733, TN_FR_UNDEF}, {41667, TN_FR_24}, {16683, TN_FR_59_94},  {0, TN_FR_UNDEF}};
    for (const auto& c : cases) EXPECT_EQ(aviFrameRate(c.microSeconds), c.rate) << c.microSeconds;
}

TEST(AviParser, TheLargerOfTheMainAndTheVideoStreamHeadersFrameCountIsTaken) {
    for (const bool mainIsSmaller : {true, false}) {
        Movie movie = numberedMovie(3, false);
        std::string bytes = build(movie);
        // avih dwTotalFrames at 48, the video strh dwLength at 140.
        const std::string mainCount = le32(mainIsSmaller ? 1000 : 1200);
        const std::string streamCount = le32(mainIsSmaller ? 1200 : 1000);
        bytes.replace(48, 4, mainCount);
        bytes.replace(140, 4, streamCount);
        CapturedLog log;
        const Parsed parsed = parseBytes(bytes);
        ASSERT_EQ(parsed.result, 0);
        EXPECT_EQ(parsed.avi->getParser()->frames(), 1200u);
        // The message appears only when the main header has the smaller count; a larger main count
        // is taken without it.
        EXPECT_EQ(log.linesWith("does not match StreamHeader (Video) frame count").size(), mainIsSmaller ? 1u : 0u);
        if (mainIsSmaller) {
            EXPECT_TRUE(log.contains(
                "AVIH frame count (1000) does not match StreamHeader (Video) frame count (1200), taking larger"));
        }
    }
}

// For 720x576 the vprp flag decides: aspect 2 with it, 1 without. The 1920x1080 and 1280x720
// rasters come out as 2 without the flag.
TEST(AviParser, AnFFV1FileBecomesAVideoTrackOfItsRasterAndAspect) {
    const struct {
        std::uint32_t width;
        std::uint32_t height;
        bool vprp16x9;
        std::int32_t aspect;
    } cases[] = {{720, 576, true, 2}, {1920, 1080, false, 2}, {720, 576, false, 1}, {1280, 720, false, 2}};
    for (const auto& c : cases) {
        Movie movie = numberedMovie(4, false);
        movie.width = c.width;
        movie.height = c.height;
        movie.aspect16x9 = c.vprp16x9;
        const Parsed parsed = parseMovie(movie);
        ASSERT_EQ(parsed.result, 0);
        ASSERT_EQ(parsed.composition->getVideoTrackCount(), 1u) << c.width;
        tnEssenceAttr attr;
        ASSERT_TRUE(parsed.composition->getVideoEssenceAttr(attr));
        EXPECT_EQ(attr.m_Aspect, c.aspect) << c.width << "x" << c.height;
        EXPECT_EQ(attr.m_Sampling.getString(L"family", L""), L"ffmpeg");
        EXPECT_EQ(attr.m_Sampling.getInt(L"display height", 0), static_cast<std::int32_t>(c.height));
        EXPECT_EQ(parsed.composition->getFrameRate(), TN_FR_25);
        EXPECT_EQ(parsed.composition->getDuration(), 4u);
    }
}

// browse works on a fresh instance, with no parse before it. The record goes in and out: dvKind is
// written for the DV codecs and otherwise keeps the caller's 99. DVSD and MMES give the same kinds
// as their lower-case forms.
TEST(AviParser, TheBrowseRecordNamesTheKindOfVideo) {
    const struct {
        const char* codec;
        std::uint32_t kind;
        std::uint32_t dvKind;  // 99: left as the caller set it
    } cases[] = {{"dvsd", 2, 2},   {"dv25", 2, 2},   {"dv50", 2, 3},  {"mmes", 3, 99}, {"MMES", 3, 99},
                 {"YUY2", 13, 99}, {"v210", 13, 99}, {"H264", 0, 99}, {"DVSD", 2, 2}};
    for (const auto& c : cases) {
        Movie movie = numberedMovie(2, false);
        movie.codec = c.codec;
        movie.microSecPerFrame = 33366;
        std::string bytes = build(movie);
        // The field lies 36 bytes into the strh data, which starts at 108. browse hands it out as
        // frameSize, replacing the caller's 5.
        bytes.replace(144, 4, le32(144000));  // the video strh's dwSuggestedBufferSize
        Parsed parsed;
        parsed.essence = std::make_shared<MemoryEssence>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        parsed.avi = tnAvi::createInstance(parsed.essence);
        AviBrowseInfo info;
        info.dvKind = 99;
        info.frameSize = 5;
        EXPECT_EQ(parsed.avi->browse(info), 0);
        EXPECT_EQ(info.frames, 2u);
        EXPECT_EQ(info.frameRate, static_cast<std::uint32_t>(TN_FR_29_97));
        EXPECT_EQ(info.videoKind, c.kind) << c.codec;
        EXPECT_EQ(info.dvKind, c.dvKind) << c.codec;
        EXPECT_EQ(info.frameSize, 144000u);
        EXPECT_EQ(parsed.avi->browseClose(), 0);
    }
    // Without a frame size the caller's value stays.
    Parsed parsed;
    const std::string bytes = build(numberedMovie(2, false));
    parsed.essence = std::make_shared<MemoryEssence>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    parsed.avi = tnAvi::createInstance(parsed.essence);
    AviBrowseInfo info;
    info.frameSize = 5;
    EXPECT_EQ(parsed.avi->browse(info), 0);
    EXPECT_EQ(info.frameSize, 5u);
}

// 831 frames at 415 to a chunk give entries of 415, 415 and 1. findIndexChunk picks the entry
// covering a frame: 414 is the last of entry 0 and 415 the first of entry 1, and the returned
// first is the frame number that entry begins at.
TEST(AviParser, TheSuperIndexNamesTheIndexChunkThatHoldsAFrame) {
    Movie movie = numberedMovie(831, false);
    movie.indexFrames = 415;
    const Parsed parsed = parseMovie(movie);
    ASSERT_EQ(parsed.result, 0);
    const auto parser = parsed.avi->getParser();
    const auto& entries = parser->videoSuperIndex().entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].dwDuration, 1u);
    const struct {
        std::uint32_t frame;
        std::size_t entry;
        std::uint64_t first;
    } cases[] = {{0, 0, 0}, {414, 0, 0}, {415, 1, 415}, {829, 1, 415}, {830, 2, 830}};
    for (const auto& c : cases) {
        const tnAviIndexChunk chunk = parser->findIndexChunk(tnAviParser::kVideo, c.frame);
        EXPECT_EQ(chunk.position, entries[c.entry].qwOffset) << c.frame;
        EXPECT_EQ(chunk.first, c.first) << c.frame;
    }
    try {
        parser->findIndexChunk(tnAviParser::kVideo, 831);
        FAIL() << "frame 831 found";
    } catch (const tnAVIMissingIndexException&) {
        FAIL() << "the index is there";
    } catch (const tnException& e) {
        // Both failures in this test carry kIndexMissing, so the exception's type is what
        // separates a file with no super index from an index that does not cover the frame.
        EXPECT_EQ(e.code(), tnAviLayout::kIndexMissing);
        EXPECT_EQ(e.message(), L"Failed to find index that contains requested frame");
    }
    // Without one the jump is told to crawl.
    const Parsed plain = parseMovie(numberedMovie(3, false));
    try {
        plain.avi->getParser()->findIndexChunk(tnAviParser::kVideo, 1);
        FAIL() << "no exception";
    } catch (const tnAVIMissingIndexException& e) {
        EXPECT_EQ(e.code(), tnAviLayout::kIndexMissing);
        EXPECT_EQ(e.message(), L"No super Index found in AVI - crawl from start of file");
    }
}

TEST(AviParser, AControlCharacterInAChunkCodeEndsItsListWithTheCodeKept) {
    // In a list of its own before the movie data: the composition still builds.
    Movie movie = numberedMovie(3, false);
    std::string bytes = build(movie);
    const std::string info = list("INFO", chunk("IS\x01T", "tag!") + chunk("ISFT", "never read"));
    // The list type follows 8 bytes of LIST code and size, so stepping back 8 gives the start of
    // the movie list.
    const std::size_t moviAt = bytes.find("movi") - 8;
    bytes.insert(moviAt, info);
    // The RIFF size has to grow with the insertion, or the end of the movie data would fall
    // outside the RIFF list.
    bytes.replace(4, 4, le32(static_cast<std::uint32_t>(bytes.size() - 8)));
    const Parsed parsed = parseBytes(bytes);
    EXPECT_EQ(parsed.result, 0);
    // The parse itself returns 0 here, so the bad chunk code shows only in the error the parser
    // keeps.
    EXPECT_EQ(parsed.avi->getParser()->error(), kParseProblem);
    EXPECT_EQ(parsed.composition->getVideoTrackCount(), 1u);

    // In the movie data before the first frame: no video, and the code is the result.
    movie.moviPrefix = chunk(
        "0\x02"
        "dc",
        "xx");
    const Parsed broken = parseMovie(movie);
    EXPECT_EQ(broken.result, kParseProblem);
    EXPECT_EQ(broken.composition->getVideoTrackCount(), 0u);
}

// 66733 microseconds is a period aviFrameRate leaves undefined. The audio bytes that belong to a
// frame are worked out from the rate, so with audio present the parse throws.
TEST(AviParser, AudioWithoutAFrameRateIsRefused) {
    Movie movie = numberedMovie(2, true);
    movie.microSecPerFrame = 66733;
    const Parsed parsed = parseMovie(movie);
    EXPECT_TRUE(parsed.threw);
    EXPECT_EQ(parsed.result, tnAviLayout::kBadFrameRate);
    EXPECT_EQ(parsed.thrown, L"Bad framerate in AVI file");
}

// At 29.97 a frame has 48000 / 29.97 = 1601.6 samples, not a whole number, so five frames form one
// unit: 8008 samples of 4 bytes, 32032 bytes. At 59.94 five frames hold 4004 samples. At 25 a
// single frame has 1920 and needs no grouping.
TEST(AviParser, InterleavedAudioIsATrackOfOneCadence) {
    const struct {
        std::uint32_t microSeconds;
        EFrameRate rate;
        std::uint32_t group;
        std::uint32_t bytes;
    } cases[] = {{40000, TN_FR_25, 1, 1920 * 4}, {33366, TN_FR_29_97, 5, 8008 * 4}, {16683, TN_FR_59_94, 5, 4004 * 4}};
    for (const auto& c : cases) {
        Movie movie = numberedMovie(10, true);
        movie.microSecPerFrame = c.microSeconds;
        const Parsed parsed = parseMovie(movie);
        ASSERT_EQ(parsed.result, 0);
        ASSERT_EQ(parsed.composition->getAudioTrackCount(), 1u);
        const tnEssenceAttr& audio = parsed.composition->audioTrack(0)->essenceAttr();
        EXPECT_EQ(audio.m_SampleRate, 48000u);
        EXPECT_EQ(audio.m_Channels, 2u);
        EXPECT_EQ(audio.m_BlockAlign, 4u);
        EXPECT_EQ(audio.m_AudioLayout, 2u);
        EXPECT_EQ(audio.m_ByteOrder, 2u);
        EXPECT_EQ(audio.m_GroupLength, c.group) << c.microSeconds;
        EXPECT_EQ(audio.m_FrameBytes, c.bytes) << c.microSeconds;
        EXPECT_EQ(parsed.avi->audioCadenceBytes(), c.bytes);
    }
    // Audio that is not PCM, or whose numbers no PCM has, is no track.
    const std::string bytes = build(numberedMovie(2, true));
    // The last strf is the audio stream's, because its headers follow the video's; adding 8 skips
    // the chunk code and size.
    const std::size_t format = bytes.rfind("strf") + 8;
    const struct {
        std::size_t at;
        std::string value;
    } faults[] = {{0, le16(0x55)}, {4, le32(0xFFFFFFFF)}, {12, le16(3)}, {2, le16(0)}};
    // The faults in turn: a format tag other than PCM, an impossible sample rate, a block align of
    // 3 where 16-bit stereo needs 4, and no channels. Each one drops the audio track and leaves
    // the video parse successful.
    for (const auto& fault : faults) {
        std::string faulty = bytes;
        faulty.replace(format + fault.at, fault.value.size(), fault.value);
        const Parsed parsed = parseBytes(faulty);
        EXPECT_EQ(parsed.result, 0) << fault.at;
        EXPECT_EQ(parsed.composition->getAudioTrackCount(), 0u) << fault.at;
        EXPECT_EQ(parsed.composition->getVideoTrackCount(), 1u) << fault.at;
    }
}

TEST(AviParser, ListsNestedBeyondAnyWritersAreSkipped) {
    // Lists nested 100000 deep before the movie data: passed over, the code
    // kept, and the stack never deeper than a few levels.
    constexpr std::uint32_t kDepth = 100000;
    std::string lists;
    // Each size covers the list's own 4-byte type and 12 bytes for every list inside it: the
    // outermost says 1199992, the innermost 4. The sizes agree with each other, so it is the depth
    // that the parser objects to.
    for (std::uint32_t depth = 0; depth < kDepth; ++depth)
        lists += "LIST" + le32(4 + 12 * (kDepth - 1 - depth)) + "deep";
    std::string bytes = build(numberedMovie(2, false));
    bytes.insert(bytes.find("movi") - 8, lists);
    bytes.replace(4, 4, le32(static_cast<std::uint32_t>(bytes.size() - 8)));
    const Parsed parsed = parseBytes(bytes);
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.avi->getParser()->error(), kParseProblem);
    EXPECT_EQ(parsed.composition->getVideoTrackCount(), 1u);
}

// 512 is the largest size accepted; one byte more fails the parse and leaves no video track.
TEST(AviParser, FFV1PrivateDataIsKeptUpTo512Bytes) {
    for (const std::uint32_t bytes : {200u, 512u, 513u}) {
        Movie movie = numberedMovie(2, false);
        movie.ffv1Private = std::string(bytes, 'p');
        const Parsed parsed = parseMovie(movie);
        if (bytes > 512) {
            EXPECT_EQ(parsed.result, kParseProblem);
            EXPECT_EQ(parsed.composition->getVideoTrackCount(), 0u);
            continue;
        }
        ASSERT_EQ(parsed.result, 0);
        ASSERT_TRUE(parsed.avi->GetFFV1HeaderSet());
        EXPECT_EQ(parsed.avi->GetFFV1HeaderSet()->size(), bytes);
    }
}

// Files cut or lying about their sizes are refused with a code; nothing is
// read outside them (the essence serves only its own bytes, and the
// sanitizer watches every buffer the parser makes).
TEST(AviParser, CornerFilesAreRefusedWithACode) {
    const std::string good = build(numberedMovie(3, true));
    const std::size_t firstFrame = good.find("00dc");
    const std::size_t strh = good.find("strh");
    const std::size_t movi = good.find("movi");
    std::vector<std::pair<const char*, std::string>> cases;
    cases.emplace_back("cut inside a stream header", good.substr(0, strh + 20));
    // Ten bytes keep the chunk header and two letters of the frame; the next cut, at five, falls
    // inside the size field.
    cases.emplace_back("cut inside the first frame", good.substr(0, firstFrame + 10));
    cases.emplace_back("cut inside a chunk header", good.substr(0, firstFrame + 5));
    // The file with 32-bit fields set at the positions.
    const auto patched = [&good](std::initializer_list<std::pair<std::size_t, std::uint32_t>> fields) {
        std::string bytes = good;
        for (const auto& [at, value] : fields) bytes.replace(at, 4, le32(value));
        return bytes;
    };
    cases.emplace_back("a first frame of 4 GiB", patched({{firstFrame + 4, 0xFFFFFFFF}}));
    cases.emplace_back("a movie list of 4 GiB", patched({{movi - 4, 0xFFFFFFF0}}));
    cases.emplace_back("a RIFF and a movie list of 4 GiB", patched({{4, 0xFFFFFFFF}, {movi - 4, 0xFFFFFFF0}}));
    cases.emplace_back("a stream header of 12 bytes", patched({{strh + 4, 12}}));
    // Two bytes cannot hold the 4-byte list type, which the size has to include.
    cases.emplace_back("a movie list of 2 bytes", patched({{movi - 4, 2}}));
    cases.emplace_back("nothing but a RIFF header", good.substr(0, 12));
    cases.emplace_back("nothing", "");
    for (const auto& [name, bytes] : cases) {
        const Parsed parsed = parseBytes(bytes);
        SCOPED_TRACE(name);
        // Damage may be caught by the parse or left for the first read to meet. Where a video
        // track was made, the read must work or return kParseProblem; where none was, the parse
        // itself must have given that code.
        if (parsed.composition->getVideoTrackCount() == 1) {
            // A frame read then finds the damage.
            const Read read = readVideo(*parsed.avi, 0);
            EXPECT_TRUE(tnSucceeded(read.result) || read.result == kParseProblem) << std::hex << read.result;
            continue;
        }
        EXPECT_EQ(parsed.result, kParseProblem) << std::hex << parsed.result;
    }

    // Super indexes that count past their chunk or beyond 3190 chunks.
    Movie movie = numberedMovie(20, true);
    movie.indexFrames = 10;
    const std::string indexed = build(movie);
    // The first indx is the video stream's. Counted from its code, the sub-type is at 10, the
    // entry count at 12 and the chunk id at 16.
    const std::size_t indx = indexed.find("indx");
    // 20 frames at 10 to a chunk make two entries, so 3 is one too many. 3191 is one over
    // kMaxIndexChunks, and 0xFFFFFFFF times the 16-byte entry size would wrap in 32 bits.
    for (const std::uint32_t count : {3u, 3191u, 0xFFFFFFFFu}) {
        std::string bytes = indexed;
        bytes.replace(indx + 12, 4, le32(count));
        const Parsed parsed = parseBytes(bytes);
        EXPECT_TRUE(parsed.threw) << count;
        EXPECT_EQ(parsed.result, kParseProblem) << count;
    }
    std::string subType = indexed;
    subType[indx + 10] = 1;
    const Parsed expected = parseBytes(subType);
    EXPECT_EQ(expected.thrown, L"Expected Index of Indexes");
    // Starting again from the unpatched bytes keeps the sub-type fault out, so the message comes
    // from the chunk id alone.
    std::string stream = indexed;
    stream.replace(indx + 16, 4, "02tx");
    EXPECT_EQ(parseBytes(stream).thrown, L"Super index refers to unsupported track type");
}
