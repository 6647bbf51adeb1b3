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

constexpr tnResult kMalformed = tnCode(0x80E06084);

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
    const std::string tables = stscOf({{1, 1, 1}}) + stszConstant(8, 6) +
                               stcoOf({kMediaStart, kMediaStart + 8, kMediaStart + 16, kMediaStart + 24,
                                       kMediaStart + 32, kMediaStart + 40});
    struct Case {
        std::vector<std::uint32_t> table;
        tnResult result;
        std::vector<std::uint32_t> kept;
    } cases[] = {
        {{1, 3, 5}, TN_S_OK, {0, 2, 4}},
        {{0, 2, 4}, TN_S_OK, {0, 2, 4}},
        {{5, 6}, kMalformed, {}},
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
    EXPECT_EQ(parsed.result, tnCode(0x80E06083));
    EXPECT_FALSE(log.linesWith("QuickTime parse failed during parseContainer, error 0x80E06083").empty())
        << log.text();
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
    EXPECT_EQ(parsed.result, kMalformed);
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
        EXPECT_EQ(parsed.result, kMalformed) << c.what;
    }
    // An atom larger than its container.
    const Parsed oversized = parse(proResMovie(2, stsc + be32(4000) + "stsz" + zeros(12) + stco));
    EXPECT_EQ(oversized.result, kMalformed);
}

// Parameter sets whose length runs past their 'avcC' are refused the same way.
TEST(QtParser, ParameterSetLongerThanItsAtomIsRefused) {
    const std::string avcC = atom("avcC", std::string("\x01\x64\x00\x1f\xff\xe1", 6) + be16(0x100) + "\x67\x64\x00\x1f");
    const std::string stbl = stsdOf(videoEntry("avc1", 1280, 720, avcC)) + sttsOf(2, 1) + stscOf({{1, 2, 1}}) +
                             stszConstant(8, 2) + stcoOf({kMediaStart});
    const Parsed parsed = parse(movie(zeros(64), mvhd(50, 2) + trak("vide", 2, 1280, 720, 50, stbl)));
    EXPECT_EQ(parsed.result, kMalformed);
}

// An ancillary data track needs a data reference to copy; without one it is
// refused rather than left without a file.
TEST(QtParser, DataTrackWithoutDataReferenceIsRefused) {
    const std::string anc = fullAtom("_anc", zeros(16) + be32(1) + be32(4));
    const std::string stbl = stsdOf(videoEntry("apch", 1920, 1080)) + sttsOf(2, 1) + stscOf({{1, 2, 1}}) +
                             stszConstant(8, 2) + stcoOf({kMediaStart}) + anc;
    const std::string minf = atom("minf", atom("stbl", stbl));
    const std::string track = atom("trak", tkhd(2, 1920, 1080) + atom("mdia", mdhd(25, 2) + hdlr("vide") + minf));
    EXPECT_EQ(parse(movie(zeros(64), mvhd(25, 2) + track)).result, kMalformed);
}

// A data track after the picture's data reference: packets at the base plus
// the running sum, their sizes from '_ans'.
TEST(QtParser, AncillaryTrackPlacesItsPackets) {
    const std::string anc = fullAtom("_anc", be32(0) + be32(0) + be64(kMediaStart) + be32(3) + be32(0) + be32(10) +
                                                 be32(20));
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
    const std::string tkhd1 = fullAtom("tkhd",
                                       zeros(16) + zeros(8) + be64(3) + zeros(8 + 8 + 36) + be32(1920u << 16) +
                                           be32(1080u << 16),
                                       0x01000000);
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
    const Parsed parsed = parse(proResMovie(2, stscOf({{1, 2, 1}}) + stszConstant(8, 2) + stcoOf({kMediaStart}), media));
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
                                       stsdOf(entry) + sttsOf(3840, 1) + stscOf({{1, 3840, 1}}) + stszConstant(4, 3840) +
                                           stcoOf({kMediaStart + 16}));
        return movie(zeros(16 + 3840 * 4), mvhd(25, 2) + video + sound);
    };
    EXPECT_EQ(parse(soundMovie(audioEntry("aese", 0, 16, 48000))).result, kMalformed);
    const Parsed twos = parse(soundMovie(audioEntry("twos", 2, 16, 48000)));
    ASSERT_EQ(twos.result, TN_S_OK);
    const tnEssenceAttr& attr = twos.composition->audioTrack(0)->essenceAttr();
    EXPECT_EQ(attr.m_ByteOrder, 1u);
    EXPECT_EQ(attr.m_Channels, 2u);
    EXPECT_EQ(attr.m_BitsPerSample, 16);
    EXPECT_EQ(attr.m_BlockAlign, 4u);
}

}  // namespace
