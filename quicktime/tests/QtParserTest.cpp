// Movies built atom by atom, each stating the few bytes its case is about:
// the sample tables in the orders and forms files hold them, the walk's way
// with null atoms and missing headers, and refusals of counts and lengths
// that claim more than their atoms hold.
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "QtTestSupport.h"
#include "tnAttributeKeys.h"
#include "tnQtSourceClip.h"
#include "tnQtTrack.h"
#include "tnUL.h"

namespace {

using namespace qt_test;

// A 25 fps ProRes HQ track of the given sample table atoms (after 'stsd' and
// 'stts'), whose media lie in the movie's 'mdat'.
std::string proResMovie(std::uint32_t frames, const std::string& tables, const std::string& media = zeros(64),
                        const std::string& moovExtra = "") {
    const std::string stbl = stsdOf(videoEntry("apch", 1920, 1080)) + sttsOf(frames, 1) + tables;
    return movie(media, mvhd(25, frames) + trak("vide", frames, 1920, 1080, 25, stbl) + moovExtra);
}

tnQtSourceClipBase& firstClip(const Parsed& parsed) {
    return dynamic_cast<tnQtSourceClipBase&>(*parsed.composition->getVideoTrack(0)->clips().front());
}

std::shared_ptr<tnQtTrack> videoTrack(const Parsed& parsed) {
    return std::dynamic_pointer_cast<tnQtTrack>(parsed.composition->getVideoTrack(0));
}

// Chunks 1 to 3 of 4 samples of 100 bytes at 1000, 1400 and 5000: the first two
// lie back to back and make one run.
TEST(QtSampleMap, BackToBackChunksMakeOneRun) {
    tnQtSampleMap map;
    map.appendEntry(1, 4);
    map.extendLastEntry(2);
    map.setConstantSize(100);
    map.entries.front().buildRuns({1000, 1400, 5000}, false, {}, 0);
    const auto& runs = map.entries.front().runs;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].fileOffset, 1000u);
    EXPECT_EQ(runs[0].firstSample, 0u);
    EXPECT_EQ(runs[0].sampleCount, 8u);
    EXPECT_EQ(runs[1].fileOffset, 5000u);
    EXPECT_EQ(runs[1].firstSample, 8u);
    EXPECT_EQ(runs[1].sampleCount, 4u);
    std::uint32_t remaining = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(map.lookup(9, &remaining, &size), 5100u);
    EXPECT_EQ(remaining, 3u);
    EXPECT_EQ(size, 100u);
    // Back to the start from the end, and past the end.
    EXPECT_EQ(map.lookup(0, &remaining, &size), 1000u);
    EXPECT_EQ(remaining, 8u);
    EXPECT_EQ(map.lookup(12, &remaining, &size), 0u);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(size, 0u);
}

// Entries whose samples do not follow one another: a sample between them is
// not found (the cursor once went back and forth for ever, found by the fuzz
// target), and an entry without runs is stepped over.
TEST(QtSampleMap, LookupEndsOverGapsAndEmptyEntries) {
    auto entryOf = [](std::uint64_t firstSample, std::uint64_t offset) {
        tnQtStscEntry entry;
        tnQtChunkRun run;
        run.fileOffset = offset;
        run.firstSample = firstSample;
        run.sampleCount = 10;
        run.sampleSize = 1;
        entry.runs.push_back(run);
        return entry;
    };
    tnQtSampleMap map;
    map.entries.push_back(entryOf(0, 100));
    map.entries.push_back(tnQtStscEntry{});
    map.entries.push_back(entryOf(20, 300));
    EXPECT_EQ(map.lookup(25, nullptr, nullptr), 305u);
    EXPECT_EQ(map.lookup(15, nullptr, nullptr), 0u);
    EXPECT_EQ(map.lookup(5, nullptr, nullptr), 105u);
    EXPECT_EQ(map.lookup(15, nullptr, nullptr), 0u);
    EXPECT_EQ(map.lookup(29, nullptr, nullptr), 309u);
}

// Chunk offsets written before the sample-to-chunk table place the frames as
// they do written after it.
TEST(QtParser, ChunkOffsetsBeforeSampleToChunkPlaceTheSameFrames) {
    const std::vector<std::uint32_t> sizes{10, 20, 30, 4};
    const std::string stsc = stscOf({{1, 2, 1}});
    const std::string stco = stcoOf({kMediaStart, kMediaStart + 30});
    const Parsed after = parse(proResMovie(4, stsc + stszOf(sizes) + stco));
    const Parsed before = parse(proResMovie(4, stco + stszOf(sizes) + stsc));
    ASSERT_EQ(after.result, TN_S_OK);
    ASSERT_EQ(before.result, TN_S_OK);
    const std::uint64_t expected[] = {kMediaStart, kMediaStart + 10, kMediaStart + 30, kMediaStart + 60};
    for (std::uint32_t n = 0; n < 4; ++n) {
        std::uint32_t size = 0;
        EXPECT_EQ(firstClip(after).lookupSample(n, nullptr, &size), expected[n]) << n;
        EXPECT_EQ(size, sizes[n]);
        EXPECT_EQ(firstClip(before).lookupSample(n, nullptr, &size), expected[n]) << n;
        EXPECT_EQ(size, sizes[n]);
    }
    EXPECT_EQ(before.composition->getDuration(), 4u);
}

// 'co64' offsets above 4 GiB keep all their bits.
TEST(QtParser, WideChunkOffsetsPastFourGibibytes) {
    const std::uint64_t far = (5ull << 30) + 7;
    const Parsed parsed = parse(proResMovie(2, stscOf({{1, 1, 1}}) + stszConstant(100, 2) + co64Of({far, far + 100})));
    ASSERT_EQ(parsed.result, TN_S_OK);
    EXPECT_EQ(firstClip(parsed).lookupSample(0, nullptr, nullptr), far);
    EXPECT_EQ(firstClip(parsed).lookupSample(1, nullptr, nullptr), far + 100);
}

// Sync samples counted from 1 or from 0 are kept from 0; a table starting
// with anything else is refused.
TEST(QtParser, SyncSamplesCountFromZeroOrOne) {
    const std::string tables =
        stscOf({{1, 1, 1}}) + stszConstant(8, 6) +
        stcoOf({kMediaStart, kMediaStart + 8, kMediaStart + 16, kMediaStart + 24, kMediaStart + 32, kMediaStart + 40});
    struct Case {
        std::vector<std::uint32_t> table;
        tnResult result;
        std::vector<std::uint32_t> kept;
    } cases[] = {
        {{1, 3, 5}, TN_S_OK, {0, 2, 4}},
        {{0, 2, 4}, TN_S_OK, {0, 2, 4}},
        {{5, 6}, TN_E_QT_ATOM_CONTENT, {}},
    };
    for (const auto& c : cases) {
        halvex::test::CapturedLog log;
        const Parsed parsed = parse(proResMovie(6, tables + stssOf(c.table)));
        EXPECT_EQ(parsed.result, c.result) << c.table.front();
        if (c.result != TN_S_OK) {
            EXPECT_FALSE(log.linesWith("Expected first sync sample to be zero or one, not 5").empty()) << log.text();
            continue;
        }
        auto track = videoTrack(parsed);
        EXPECT_EQ(track->syncSamples, c.kept);
        EXPECT_TRUE(track->isKeyFrame(2));
        EXPECT_FALSE(track->isKeyFrame(3));
        EXPECT_EQ(track->nextKeyFrame(3), 4u);
        EXPECT_EQ(track->previousKeyFrame(2), 0u);
    }
}

// A null atom inside 'udta' ends that container quietly; the movie parses.
TEST(QtParser, NullAtomInUserDataIsSkipped) {
    halvex::test::CapturedLog log;
    const std::string udta = atom("udta", atom("name", "abc") + be32(0) + "xxxx" + zeros(12));
    const Parsed parsed =
        parse(proResMovie(2, stscOf({{1, 2, 1}}) + stszConstant(8, 2) + stcoOf({kMediaStart}), zeros(64), udta));
    EXPECT_EQ(parsed.result, TN_S_OK);
    EXPECT_EQ(parsed.composition->getDuration(), 2u);
    EXPECT_FALSE(log.linesWith("Skipping Null atom QT container: skipping").empty()) << log.text();
}

// A file without 'moov' is read to its end and ends on the null atom.
TEST(QtParser, NoMovieAtomFailsWithTheNullAtom) {
    halvex::test::CapturedLog log;
    const Parsed parsed = parse(atom("ftyp", "qt  " + zeros(8)) + atom("mdat", zeros(100)) + atom("free", zeros(8)));
    EXPECT_EQ(parsed.result, TN_E_QT_NULL_ATOM);
    EXPECT_FALSE(log.linesWith("QuickTime parse failed during parseContainer, error 0x80E06083").empty()) << log.text();
}

// A 64-bit 'mdat' before 'moov' is stepped over by its 64-bit size.
TEST(QtParser, WideMediaAtomIsSkipped) {
    const std::string media = zeros(40);
    const std::string mdat = be32(1) + "mdat" + be64(16 + media.size()) + media;
    const std::string stbl = stsdOf(videoEntry("apch", 1920, 1080)) + sttsOf(1, 1) + stscOf({{1, 1, 1}}) +
                             stszConstant(40, 1) + stcoOf({16});
    const Parsed parsed = parse(mdat + atom("moov", mvhd(25, 1) + trak("vide", 1, 1920, 1080, 25, stbl)));
    ASSERT_EQ(parsed.result, TN_S_OK);
    EXPECT_EQ(firstClip(parsed).lookupSample(0, nullptr, nullptr), 16u);
}

// A 'trak' inside a 'trak' is refused, not read over the outer track
// (found by the fuzz target).
TEST(QtParser, TrackInsideATrackIsRefused) {
    const std::string inner = atom("trak", tkhd(1, 16, 16));
    const Parsed parsed = parse(movie(zeros(8), mvhd(25, 1) + atom("trak", tkhd(1, 16, 16) + inner)));
    EXPECT_EQ(parsed.result, TN_E_QT_ATOM_CONTENT);
}

// Counts and lengths that claim more than their atom holds fail the parse
// with the malformed code, whatever table they are in.
TEST(QtParser, CountsBeyondTheirAtomAreRefused) {
    const std::string stco = stcoOf({kMediaStart});
    const std::string stsc = stscOf({{1, 2, 1}});
    const std::string tooMany = be32(0x10000000);
    struct Case {
        const char* what;
        std::string tables;
    } cases[] = {
        {"stsz", stsc + fullAtom("stsz", be32(0) + tooMany + be32(8)) + stco},
        {"stco", stsc + stszConstant(8, 2) + fullAtom("stco", tooMany + be32(kMediaStart))},
        {"stsc", fullAtom("stsc", tooMany + be32(1) + be32(1) + be32(1)) + stszConstant(8, 2) + stco},
        {"stss", stsc + stszConstant(8, 2) + stco + fullAtom("stss", tooMany + be32(1))},
        {"ctts", stsc + stszConstant(8, 2) + stco + fullAtom("ctts", tooMany + be32(2) + be32(0))},
        {"stsz sizes short of the chunks", stscOf({{1, 50, 1}}) + stszOf({8, 8}) + stco},
        {"_anc packets", stsc + stszConstant(8, 2) + stco + fullAtom("_anc", zeros(16) + tooMany + be32(4))},
    };
    for (const auto& c : cases) {
        const Parsed parsed = parse(proResMovie(2, c.tables));
        EXPECT_EQ(parsed.result, TN_E_QT_ATOM_CONTENT) << c.what;
    }
    // An atom larger than its container.
    const Parsed oversized = parse(proResMovie(2, stsc + be32(4000) + "stsz" + zeros(12) + stco));
    EXPECT_EQ(oversized.result, TN_E_QT_ATOM_CONTENT);
}

// Parameter sets whose length runs past their 'avcC' are refused the same way.
TEST(QtParser, ParameterSetLongerThanItsAtomIsRefused) {
    const std::string avcC =
        atom("avcC", std::string("\x01\x64\x00\x1f\xff\xe1", 6) + be16(0x100) + "\x67\x64\x00\x1f");
    const std::string stbl = stsdOf(videoEntry("avc1", 1280, 720, avcC)) + sttsOf(2, 1) + stscOf({{1, 2, 1}}) +
                             stszConstant(8, 2) + stcoOf({kMediaStart});
    const Parsed parsed = parse(movie(zeros(64), mvhd(50, 2) + trak("vide", 2, 1280, 720, 50, stbl)));
    EXPECT_EQ(parsed.result, TN_E_QT_ATOM_CONTENT);
}

// An ancillary data track needs a data reference to copy; without one it is
// refused rather than left without a file.
TEST(QtParser, DataTrackWithoutDataReferenceIsRefused) {
    const std::string anc = fullAtom("_anc", zeros(16) + be32(1) + be32(4));
    const std::string stbl = stsdOf(videoEntry("apch", 1920, 1080)) + sttsOf(2, 1) + stscOf({{1, 2, 1}}) +
                             stszConstant(8, 2) + stcoOf({kMediaStart}) + anc;
    const std::string minf = atom("minf", atom("stbl", stbl));
    const std::string track = atom("trak", tkhd(2, 1920, 1080) + atom("mdia", mdhd(25, 2) + hdlr("vide") + minf));
    EXPECT_EQ(parse(movie(zeros(64), mvhd(25, 2) + track)).result, TN_E_QT_ATOM_CONTENT);
}

// A data track after the picture's data reference: packets at the base plus
// the running sum, their sizes from '_ans'.
TEST(QtParser, AncillaryTrackPlacesItsPackets) {
    const std::string anc =
        fullAtom("_anc", be32(0) + be32(0) + be64(kMediaStart) + be32(3) + be32(0) + be32(10) + be32(20));
    const std::string ans = table("_ans", {be32(2) + be16(10), be32(1) + be16(6)});
    const Parsed parsed =
        parse(proResMovie(2, stscOf({{1, 2, 1}}) + stszConstant(8, 2) + stcoOf({kMediaStart}) + anc + ans));
    ASSERT_EQ(parsed.result, TN_S_OK);
    const auto* data = parsed.composition->trackList(2);
    ASSERT_TRUE(data && data->size() == 1);
    auto& clip = dynamic_cast<tnQtClip&>(*data->front()->clips().front());
    ASSERT_EQ(clip.dataSamples().size(), 3u);
    EXPECT_EQ(clip.dataSamples()[1].offset, kMediaStart + 10);
    EXPECT_EQ(clip.dataSamples()[2].offset, kMediaStart + 30);
    EXPECT_EQ(clip.dataSamples()[1].size, 10u);
    EXPECT_EQ(clip.dataSamples()[2].size, 6u);
}

// 'tkhd' version 1 holds 64-bit times and duration: the picture size and the
// duration are read from where that form puts them.
TEST(QtParser, TrackHeaderVersionOne) {
    const std::string tkhd1 = fullAtom(
        "tkhd", zeros(16) + zeros(8) + be64(3) + zeros(8 + 8 + 36) + be32(1920u << 16) + be32(1080u << 16), 0x01000000);
    const std::string stbl = stsdOf(videoEntry("apch", 1920, 1080)) + sttsOf(3, 1) + stscOf({{1, 3, 1}}) +
                             stszConstant(8, 3) + stcoOf({kMediaStart});
    const std::string minf = atom("minf", atom("dinf", selfReference()) + atom("stbl", stbl));
    const std::string track = atom("trak", tkhd1 + atom("mdia", mdhd(25, 3) + hdlr("vide") + minf));
    const Parsed parsed = parse(movie(zeros(64), mvhd(25, 3) + track));
    ASSERT_EQ(parsed.result, TN_S_OK);
    const auto video = videoTrack(parsed);
    EXPECT_EQ(video->duration, 3u);
    EXPECT_EQ(video->essenceAttr().m_Sampling.getInt(tnAttributeKeys::kDisplayWidth, 0), 1920);
    EXPECT_EQ(video->essenceAttr().m_Sampling.getInt(tnAttributeKeys::kDisplayHeight, 0), 1080);
    EXPECT_EQ(parsed.composition->getDuration(), 3u);
}

// A frame the tables do not hold fails the read instead of reading the file's
// first bytes; a frame within them reads its bytes.
TEST(QtSourceClip, FrameOutsideTheMapFailsTheRead) {
    const std::string media = "ABCDEFGHIJKLMNOP";
    const Parsed parsed =
        parse(proResMovie(2, stscOf({{1, 2, 1}}) + stszConstant(8, 2) + stcoOf({kMediaStart}), media));
    ASSERT_EQ(parsed.result, TN_S_OK);
    tnQtSourceClipBase& clip = firstClip(parsed);
    std::string buffer(64, '\0');
    std::uint32_t length = clip.getLength();
    std::uint32_t read = 0;
    ASSERT_EQ(clip.readFrame(3, 1, 0, 0, buffer.size(), 0, 1, buffer.data(), &length, &read), TN_S_OK);
    EXPECT_EQ(buffer.substr(0, read), "IJKLMNOP");
    read = 0;
    EXPECT_EQ(clip.readFrame(3, 2, 0, 0, buffer.size(), 0, 1, buffer.data(), &length, &read),
              tnQtSourceClipBase::kReadFailed);
    EXPECT_EQ(read, 0u);
}

// IMX frames wrapped as KLV packets: the value is read and zeros fill the
// buffer; a frame under another key fails the read.
TEST(QtSourceClip, KlvWrappedImxFrames) {
    const auto& picture = tnULDictionary::entry(ul::CPpictureItem).bytes();
    const auto& sound = tnULDictionary::entry(ul::CPsoundItem).bytes();
    const std::string pictureKey(picture.begin(), picture.end());
    const std::string soundKey(sound.begin(), sound.end());
    // Two samples of 32 bytes: a picture element of 8 bytes, then a sound element.
    const std::string first = pictureKey + "\x83" + be(8, 3) + "PICTURE!";
    const std::string second = soundKey + "\x83" + be(8, 3) + "SOUND...";
    const std::string stbl = stsdOf(videoEntry("mx5p", 720, 576)) + sttsOf(2, 1) + stscOf({{1, 2, 1}}) +
                             stszConstant(32, 2) + stcoOf({kMediaStart});
    const Parsed parsed = parse(movie(first + second, mvhd(25, 2) + trak("vide", 2, 720, 576, 25, stbl)));
    ASSERT_EQ(parsed.result, TN_S_OK);
    ASSERT_TRUE(parsed.mov->imxPrefix());
    tnQtSourceClipBase& clip = firstClip(parsed);
    std::string buffer(24, 'x');
    std::uint32_t length = clip.getLength();
    std::uint32_t read = 0;
    ASSERT_EQ(clip.readFrame(3, 0, 0, 0, buffer.size(), 0, 1, buffer.data(), &length, &read), TN_S_OK);
    EXPECT_EQ(read, buffer.size());
    EXPECT_EQ(buffer, "PICTURE!" + zeros(16));
    read = 0;
    EXPECT_TRUE(tnFailed(clip.readFrame(3, 1, 0, 0, buffer.size(), 0, 1, buffer.data(), &length, &read)));
    EXPECT_EQ(read, 0u);
}

// Sound descriptions: an AES3 description of no channels is refused (its
// bytes per sample would divide by zero); 'twos' reads as big-endian PCM.
TEST(QtParser, SoundDescriptions) {
    auto soundMovie = [](const std::string& entry) {
        const std::string video = trak("vide", 2, 1920, 1080, 25,
                                       stsdOf(videoEntry("apch", 1920, 1080)) + sttsOf(2, 1) + stscOf({{1, 2, 1}}) +
                                           stszConstant(8, 2) + stcoOf({kMediaStart}));
        const std::string sound = trak("soun", 2, 0, 0, 48000,
                                       stsdOf(entry) + sttsOf(3840, 1) + stscOf({{1, 3840, 1}}) +
                                           stszConstant(4, 3840) + stcoOf({kMediaStart + 16}));
        return movie(zeros(16 + 3840 * 4), mvhd(25, 2) + video + sound);
    };
    // An MPEG-1 audio descriptor in 'mp4a': object type 0x6B, not AAC.
    const std::string esds = fullAtom(
        "esds", std::string("\x03\x15\x00\x01\x00\x04\x0D\x6B\x15", 9) + zeros(11) + std::string("\x06\x01\x02", 3));
    struct Refused {
        const char* what;
        std::string entry;
    } refused[] = {
        {"aese of no channels", audioEntry("aese", 0, 16, 48000)},
        {"12-bit samples", audioEntry("twos", 2, 12, 48000)},
        {"an unknown format", audioEntry("abcd", 2, 16, 48000)},
        {"MPEG-1 audio in mp4a", audioEntry("mp4a", 2, 16, 48000, esds)},
    };
    for (const auto& c : refused) {
        halvex::test::CapturedLog log;
        EXPECT_EQ(parse(soundMovie(c.entry)).result, TN_E_QT_ATOM_CONTENT) << c.what;
        if (c.entry.find("esds") != std::string::npos) {
            EXPECT_FALSE(log.linesWith("Unexpected AAC audio descriptor objectType").empty()) << log.text();
        }
    }
    const Parsed twos = parse(soundMovie(audioEntry("twos", 2, 16, 48000)));
    ASSERT_EQ(twos.result, TN_S_OK);
    const tnEssenceAttr& attr = twos.composition->audioTrack(0)->essenceAttr();
    EXPECT_EQ(attr.m_ByteOrder, 1u);
    EXPECT_EQ(attr.m_Channels, 2u);
    EXPECT_EQ(attr.m_BitsPerSample, 16);
    EXPECT_EQ(attr.m_BlockAlign, 4u);
}

}  // namespace

namespace {

// The frame rate is the media time scale over the most common 'stts' delta.
TEST(QtParser, FrameRateFromTimeToSample) {
    struct Case {
        std::uint32_t timescale, delta;
        EFrameRate rate;
    } cases[] = {{25000, 1000, TN_FR_25}, {30000, 1001, TN_FR_29_97}, {600, 25, TN_FR_24}};
    for (const auto& c : cases) {
        const std::string stbl = stsdOf(videoEntry("apch", 1920, 1080)) + sttsOf(2, c.delta) + stscOf({{1, 2, 1}}) +
                                 stszConstant(8, 2) + stcoOf({kMediaStart});
        const std::uint32_t duration = 2 * c.delta;
        const Parsed parsed = parse(
            movie(zeros(64), mvhd(c.timescale, duration) + trak("vide", duration, 1920, 1080, c.timescale, stbl)));
        ASSERT_EQ(parsed.result, TN_S_OK) << c.timescale;
        EXPECT_EQ(parsed.composition->getFrameRate(), c.rate) << c.timescale;
        EXPECT_EQ(parsed.composition->getDuration(), 2u) << c.timescale;
    }
}

// Sample descriptions 1, 2, 1 along the chunks make three sections, one clip
// each, in chunk order.
TEST(QtParser, AlternatingDescriptionsMakeSections) {
    const std::string stsd =
        fullAtom("stsd", be32(2) + videoEntry("apch", 1920, 1080) + videoEntry("apch", 1920, 1080));
    const std::string stbl = stsd + sttsOf(6, 1) + stscOf({{1, 2, 1}, {2, 2, 2}, {3, 2, 1}}) + stszConstant(8, 6) +
                             stcoOf({kMediaStart, kMediaStart + 100, kMediaStart + 200});
    const Parsed parsed = parse(movie(zeros(300), mvhd(25, 6) + trak("vide", 6, 1920, 1080, 25, stbl)));
    ASSERT_EQ(parsed.result, TN_S_OK);
    const auto& clips = parsed.composition->getVideoTrack(0)->clips();
    ASSERT_EQ(clips.size(), 3u);
    const std::uint32_t descriptions[] = {1, 2, 1};
    std::uint32_t i = 0;
    for (const auto& clip : clips) {
        auto& qt = dynamic_cast<tnQtClip&>(*clip);
        EXPECT_EQ(qt.sampleDescIndex(), descriptions[i]) << i;
        EXPECT_EQ(qt.getPosition(), 2 * i) << i;
        EXPECT_EQ(qt.getLength(), 2u) << i;
        EXPECT_EQ(qt.lookupSample(1, nullptr, nullptr), kMediaStart + 100 * i + 8) << i;
        ++i;
    }
    EXPECT_EQ(parsed.composition->getDuration(), 6u);
}

// ProRes 4444 is refused; a video codec the system does not know drops its
// track, which leaves this movie without a frame rate.
TEST(QtParser, VideoDescriptionsRefused) {
    struct Case {
        const char* format;
        tnResult result;
    } cases[] = {{"ap4h", TN_E_QT_ATOM_CONTENT}, {"zzzz", TN_E_MOV_PARSE}};
    for (const auto& c : cases) {
        const std::string stbl = stsdOf(videoEntry(c.format, 1920, 1080)) + sttsOf(2, 1) + stscOf({{1, 2, 1}}) +
                                 stszConstant(8, 2) + stcoOf({kMediaStart});
        const Parsed parsed = parse(movie(zeros(64), mvhd(25, 2) + trak("vide", 2, 1920, 1080, 25, stbl)));
        EXPECT_EQ(parsed.result, c.result) << c.format;
        EXPECT_EQ(parsed.composition->getVideoTrackCount(), c.result == TN_E_QT_ATOM_CONTENT ? 1u : 0u) << c.format;
    }
}

// A video sample of size 0 reads nothing and says so.
TEST(QtSourceClip, EmptyVideoSample) {
    const Parsed parsed = parse(proResMovie(2, stscOf({{1, 2, 1}}) + stszOf({8, 0}) + stcoOf({kMediaStart})));
    ASSERT_EQ(parsed.result, TN_S_OK);
    tnQtSourceClipBase& clip = firstClip(parsed);
    std::string buffer(16, '\0');
    std::uint32_t length = clip.getLength();
    std::uint32_t read = 0;
    EXPECT_EQ(clip.readFrame(3, 1, 0, 0, buffer.size(), 0, 1, buffer.data(), &length, &read),
              tnQtSourceClipBase::kEmptySample);
    EXPECT_EQ(read, 0u);
}

// Mono 16-bit PCM at 25 fps, 3840 bytes a frame, in one chunk 960 bytes short
// of 25 frames: the chunk is read once for all the frames it feeds, and the
// request past its end is completed with silence and a warning.
TEST(QtSourceClip, PcmIsReadARunAtATimeAndCompletedWithSilence) {
    const std::uint32_t samples = 48000 - 480;
    std::string pcm;
    for (std::uint32_t i = 0; i < samples; ++i) pcm += be16(i & 0x7FFF);
    const std::string video = trak("vide", 25, 1920, 1080, 25,
                                   stsdOf(videoEntry("apch", 1920, 1080)) + sttsOf(25, 1) + stscOf({{1, 25, 1}}) +
                                       stszConstant(8, 25) + stcoOf({kMediaStart}));
    const std::string sound =
        trak("soun", 25, 0, 0, 48000,
             stsdOf(audioEntry("twos", 1, 16, 48000)) + sttsOf(samples, 1) + stscOf({{1, samples, 1}}) +
                 stszConstant(2, samples) + stcoOf({kMediaStart + 200}));
    Parsed parsed = parse(movie(zeros(200) + pcm, mvhd(25, 25) + video + sound));
    ASSERT_EQ(parsed.result, TN_S_OK);
    auto& clip = dynamic_cast<tnQtSourceClipBase&>(*parsed.composition->audioTrack(0)->clips().front());
    const std::uint32_t readsBefore = parsed.essence->reads;
    std::string all;
    std::string buffer(3840, '\0');
    for (std::uint32_t frame = 0; frame < 24; ++frame) {
        std::uint32_t length = clip.getLength();
        std::uint32_t read = 0;
        ASSERT_EQ(clip.readFrame(4, frame, 0, 0, buffer.size(), 0, 1, buffer.data(), &length, &read), TN_S_OK);
        ASSERT_EQ(read, buffer.size());
        all += buffer;
    }
    EXPECT_EQ(parsed.essence->reads - readsBefore, 1u);
    EXPECT_TRUE(all == pcm.substr(0, all.size()));

    halvex::test::CapturedLog log;
    std::uint32_t length = clip.getLength();
    std::uint32_t read = 0;
    ASSERT_EQ(clip.readFrame(4, 24, 0, 0, buffer.size(), 0, 1, buffer.data(), &length, &read), TN_S_OK);
    EXPECT_TRUE(buffer.substr(0, 2880) == pcm.substr(all.size()));
    EXPECT_EQ(buffer.substr(2880), zeros(960));
    EXPECT_FALSE(
        log.linesWith("Adding 960 bytes of silence which represents 25% of the requested audio packet.").empty())
        << log.text();
}

}  // namespace
