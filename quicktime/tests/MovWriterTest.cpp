// The movie writing side byte by byte: the atom tree's sizes and checks, the
// sample descriptions' entries and extension atoms, the header tree's track
// numbering and times, and the writer's loop against a fake engine reader.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CapturedLog.h"
#include "FakeReaderClip.h"
#include "MovWriteSupport.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnMov.h"
#include "tnMovAttr.h"
#include "tnSimpleMov.h"
#include "tnWriteComposition.h"

namespace {

using namespace mov_test;
constexpr auto fcc = tnQtAtom::fourCC;

// A sample description of the sampling, saved.
struct Described {
    // The order of the members matters: they are initialised from top to bottom, and the movie is
    // created on the essence above it.
    std::shared_ptr<MemoryEssence> essence = std::make_shared<MemoryEssence>();
    std::shared_ptr<tnMov> movie = tnMov::create(essence);
    std::unique_ptr<tnWriteComposition> composition;
    std::shared_ptr<tnMovAttr> attr;
    std::unique_ptr<tnQtAtom> entry;
    tnResult saved = 0;

    std::string bytes() const { return essence->bytes; }
    // The compressor name is a counted string: after the entry's 8-byte header, byte 42 holds the
    // length and the text starts at byte 43. Only the counted characters come back, so a length
    // that takes in a closing zero would show up in a comparison.
    std::string visualName() const {
        const std::string& b = essence->bytes;
        return b.substr(8 + 43, static_cast<std::uint8_t>(b.at(8 + 42)));
    }
};

// Goes the way from a sampling to the bytes of its sample description, without a movie around it.
// What the code under test throws passes through to the caller, which the tests of unsupported
// samplings rely on. When no entry comes back, saved stays 0 and the essence stays empty.
Described describe(const tnVS& sampling, EFrameRate rate, std::int32_t flavour = 0) {
    Described d;
    const compositionInfo info = description(sampling, rate);
    d.composition = std::make_unique<tnWriteComposition>(info);
    tnMovAttr::create(info, flavour, d.attr);
    d.entry = d.attr->sampleDescription(*d.movie);
    if (d.entry) {
        d.essence->create();
        d.saved = d.entry->save(*d.essence, *d.movie, *d.composition, 0);
    }
    return d;
}

using V = tnAttributes::Value;

// The size has to add up before anything is written: 8 for the header, 78 for the entry's own
// fields, 8 + 10 for 'colr' and 4 for the terminator, which is 108. The terminator is four bare
// zero bytes without a header of its own, while an atom of type 0 still has the full 8.
TEST(QtAtom, TerminatorNullAtomAndSizesAddUp) {
    tnQtAtom entry(fcc("avc1"), 78);
    entry.add(fcc("colr"), 10);
    entry.add(tnQtAtom::kTerminator);
    EXPECT_EQ(entry.size(), 8u + 78 + 18 + 4);
    tnQtAtom null(0);
    EXPECT_EQ(null.size(), 8u);

    auto essence = std::make_shared<MemoryEssence>();
    essence->create();
    auto movie = tnMov::create(essence);
    tnWriteComposition composition(description({}, TN_FR_25));
    ASSERT_EQ(null.save(*essence, *movie, composition, 0), TN_S_OK);
    // The length is passed explicitly because the text holds zeros; without it the string would
    // end at the first one.
    EXPECT_EQ(essence->bytes, std::string("\0\0\0\x08\0\0\0\0", 8));
    // Creating the essence again empties it and rewinds it, so the second save starts at byte 0
    // and its size can be compared directly.
    essence->create();
    ASSERT_EQ(entry.save(*essence, *movie, composition, 0), TN_S_OK);
    EXPECT_EQ(essence->bytes.size(), entry.size());
    EXPECT_EQ(essence->bytes.substr(essence->bytes.size() - 4), std::string(4, '\0'));
}

// A parent has to hand on the failure of a child, since the sizes written above it would no longer
// match the bytes below. The save is called on 'stbl', and the fault lies in the 'stco' inside it.
TEST(QtAtom, ATableShortOfItsEntriesFailsTheSaveAndEveryParent) {
    halvex::test::CapturedLog log;
    tnQtAtom stbl(fcc("stbl"));
    // Promises 8 bytes of header, 8 of fixed fields and 3 entries of 4, which makes 28. The
    // callback supplies only 8 of the 12 entry bytes, so 24 are written, and both numbers must
    // appear in the log.
    stbl.add(fcc("stco"), 8, nullptr, 4, 3, [](tnQtAtom&, tnEssence& out, tnMov&, tnWriteComposition&, std::int32_t) {
        const std::uint8_t two[8] = {};
        out.write(two, 8);
    });
    auto essence = std::make_shared<MemoryEssence>();
    essence->create();
    auto movie = tnMov::create(essence);
    tnWriteComposition composition(description({}, TN_FR_25));
    EXPECT_EQ(stbl.save(*essence, *movie, composition, 0), TN_E_QT_MOVIE_GENERATE);
    EXPECT_NE(log.text().find("tnQtAtom::save: This atom (\"stco\") promised to write 28 bytes but actually wrote 24 "
                              "to file"),
              std::string::npos)
        << log.text();
}

// The first call of size() settles the answer, and an atom added later is not counted. Whoever
// builds a tree has to add its children before asking for a size.
TEST(QtAtom, SizeIsFixedOnceAsked) {
    tnQtAtom moov(fcc("moov"));
    EXPECT_EQ(moov.size(), 8u);
    moov.add(fcc("mvhd"), 100);
    EXPECT_EQ(moov.size(), 8u);
}

// The fractional rates use a decimal scale: 29.97 is 2997 units a second with 100 units a frame,
// and 23.976 is 23976 with 1000. Whole rates count one unit a frame. The 30000 frames show that no
// rounding creeps in over a long movie: at 29.97 they make exactly 3000000 units.
TEST(MovRate, TimeScalesAndUnitsPerFrame) {
    const struct {
        EFrameRate rate;
        std::uint32_t scale;
        std::uint64_t perFrame;
    } cases[] = {{TN_FR_25, 25, 1},        {TN_FR_29_97, 2997, 100}, {TN_FR_23_976, 23976, 1000},
                 {TN_FR_59_94, 5994, 100}, {TN_FR_50, 50, 1},        {TN_FR_24, 24, 1}};
    for (const auto& c : cases) {
        const tnMovRate rate(c.rate);
        EXPECT_EQ(rate.scale(), c.scale) << c.rate;
        EXPECT_EQ(rate.toUnits(1), c.perFrame) << c.rate;
        EXPECT_EQ(rate.toUnits(30000), c.perFrame * 30000) << c.rate;
    }
    // Captured only from here on, so the message found can come from the undefined rate alone.
    // That rate gives a scale of 0 and does not throw.
    halvex::test::CapturedLog log;
    EXPECT_EQ(tnMovRate(TN_FR_UNDEF).scale(), 0u);
    EXPECT_NE(log.text().find("Quicktime does not support this frame rate"), std::string::npos);
}

// The stored height of 512 and the display height of 486 differ on purpose: the entry has to state
// 486. The offsets follow the QuickTime video sample description after its 8-byte header: vendor
// at 12, spatial quality at 20, width at 24 and height at 26.
TEST(MovAttr, ImxAt2997IsMx5nWithItsQualityHeightAndName) {
    const Described d = describe(sampling(L"mpeg2", {{&keys::kBrand, V(L"imx")},
                                                     {&keys::kBitRate, V(50000000)},
                                                     {&keys::kStoredWidth, V(720)},
                                                     {&keys::kStoredHeight, V(512)},
                                                     {&keys::kDisplayHeight, V(486)},
                                                     {&keys::kScan, V(L"interlace")}}),
                                 TN_FR_29_97);
    ASSERT_EQ(d.saved, TN_S_OK);
    const std::string b = d.bytes();
    EXPECT_EQ(b.substr(4, 4), "mx5n");
    EXPECT_EQ(be32(b, 8 + 20), 1023u);
    EXPECT_EQ(be16(b, 8 + 24), 720u);
    EXPECT_EQ(be16(b, 8 + 26), 486u);
    EXPECT_EQ(d.visualName(), "MPEG IMX 29.97Hz (50Mbs)");
    EXPECT_EQ(b.substr(8 + 12, 4), "tolv");
}

// Each row pins the type that a mix of attributes leads to. The first and third rows share bit
// rate and chroma sampling but differ in GOP length, size and rate, and end as 'xd59' and 'mpeg'.
// The types are four characters long, so the blank in "dvc " counts.
TEST(MovAttr, EntryTypesOfTheMpegAndDvFamilies) {
    const struct {
        tnVS sampling;
        EFrameRate rate;
        const char* type;
    } cases[] = {
        {sampling(L"mpeg2", {{&keys::kMpegMaxGopLength, V(12)},
                             {&keys::kBitRate, V(50000000)},
                             {&keys::kChromaSampling, V(L"422")},
                             {&keys::kStoredWidth, V(1280)},
                             {&keys::kStoredHeight, V(720)}}),
         TN_FR_59_94, "xd59"},
        {sampling(L"mpeg2", {{&keys::kMpegMaxGopLength, V(12)},
                             {&keys::kBitRate, V(25000000)},
                             {&keys::kMpeg2Level, V(L"high1440")},
                             {&keys::kChromaSampling, V(L"420")},
                             {&keys::kStoredWidth, V(1440)},
                             {&keys::kStoredHeight, V(1080)}}),
         TN_FR_25, "hdv2"},
        {sampling(L"mpeg2", {{&keys::kMpegMaxGopLength, V(1)},
                             {&keys::kBitRate, V(50000000)},
                             {&keys::kChromaSampling, V(L"422")},
                             {&keys::kStoredWidth, V(1920)},
                             {&keys::kStoredHeight, V(1080)}}),
         TN_FR_25, "mpeg"},
        {sampling(L"mpeg4", {{&keys::kCodec, V(L"avc intra 100")},
                             {&keys::kDisplayHeight, V(1080)},
                             {&keys::kStoredWidth, V(1920)},
                             {&keys::kStoredHeight, V(1080)},
                             {&keys::kScan, V(L"interlace")}}),
         TN_FR_29_97, "ai16"},
        {sampling(L"dv", {{&keys::kCodec, V(L"dv25")},
                          {&keys::kStoredWidth, V(720)},
                          {&keys::kStoredHeight, V(480)},
                          {&keys::kDisplayHeight, V(480)},
                          {&keys::kScan, V(L"interlace")}}),
         TN_FR_29_97, "dvc "},
        {sampling(L"dv", {{&keys::kCodec, V(L"dvcpro50")},
                          {&keys::kStoredWidth, V(720)},
                          {&keys::kStoredHeight, V(576)},
                          {&keys::kDisplayHeight, V(576)}}),
         TN_FR_25, "dv5p"},
        {sampling(L"dv", {{&keys::kCodec, V(L"dvcprohd")},
                          {&keys::kStoredWidth, V(1280)},
                          {&keys::kStoredHeight, V(1080)},
                          {&keys::kDisplayHeight, V(1080)},
                          {&keys::kScan, V(L"interlace")}}),
         TN_FR_23_976, "dvh6"},
    };
    for (const auto& c : cases) {
        const Described d = describe(c.sampling, c.rate);
        ASSERT_EQ(d.saved, TN_S_OK) << c.type;
        EXPECT_EQ(d.bytes().substr(4, 4), c.type);
        // These extra checks hold for single rows: the 'mpeg' entry also carries a "tnM1" mark,
        // and the two DVCPRO rows are told apart by their compressor names as well.
        if (std::string(c.type) == "mpeg") {
            EXPECT_NE(d.bytes().find("tnM1"), std::string::npos);
        }
        if (std::string(c.type) == "dv5p") {
            EXPECT_EQ(d.visualName(), "DVCPRO50 - PAL");
        }
        // The entry keeps the stored width of 1280 although the picture has 1080 lines, and the
        // name says 1080i60 although the rate is 23.976.
        if (std::string(c.type) == "dvh6") {
            EXPECT_EQ(be16(d.bytes(), 8 + 24), 1280u);
            EXPECT_EQ(d.visualName(), "DVCPRO HD 1080i60");
        }
    }
}

// The refusal has to come as a tnException whose code tells the reasons apart: a size, a bit rate
// or a codec. The last row is the 'hdv2' case of the test above with 720 by 576 in place of 1440
// by 1080, so the stored size alone makes it fail.
TEST(MovAttr, UnsupportedSamplingsThrowTheirCodes) {
    const struct {
        tnVS sampling;
        EFrameRate rate;
        tnResult code;
    } cases[] = {
        {sampling(L"dv", {{&keys::kCodec, V(L"dvcprohd")}, {&keys::kDisplayHeight, V(720)}}), TN_FR_25,
         TN_E_OUTPUT_TYPE_UNSUPPORTED},
        {sampling(L"mpeg2", {{&keys::kBrand, V(L"imx")}, {&keys::kBitRate, V(45000000)}}), TN_FR_25,
         TN_E_INVALID_PARAMETERS},
        {sampling(L"mpeg4", {{&keys::kCodec, V(L"vp9")}}), TN_FR_25, TN_E_CODEC_UNSUPPORTED},
        {sampling(L"mpeg4", {{&keys::kCodec, V(L"avc intra 100")},
                             {&keys::kDisplayHeight, V(1080)},
                             {&keys::kScan, V(L"progressive")}}),
         TN_FR_25, TN_E_CODEC_UNSUPPORTED},
        // XDCAM HD422, XDCAM EX and HDV entries of a width they cannot name.
        {sampling(L"mpeg2", {{&keys::kMpegMaxGopLength, V(12)},
                             {&keys::kBitRate, V(50000000)},
                             {&keys::kChromaSampling, V(L"422")},
                             {&keys::kStoredWidth, V(720)},
                             {&keys::kStoredHeight, V(576)}}),
         TN_FR_25, TN_E_INVALID_PARAMETERS},
        {sampling(L"mpeg2", {{&keys::kMpegMaxGopLength, V(12)},
                             {&keys::kBitRate, V(35000000)},
                             {&keys::kChromaSampling, V(L"420")},
                             {&keys::kStoredWidth, V(960)},
                             {&keys::kStoredHeight, V(1080)}}),
         TN_FR_29_97, TN_E_INVALID_PARAMETERS},
        {sampling(L"mpeg2", {{&keys::kMpegMaxGopLength, V(12)},
                             {&keys::kBitRate, V(25000000)},
                             {&keys::kMpeg2Level, V(L"high1440")},
                             {&keys::kChromaSampling, V(L"420")},
                             {&keys::kStoredWidth, V(720)},
                             {&keys::kStoredHeight, V(576)}}),
         TN_FR_25, TN_E_INVALID_PARAMETERS},
    };
    for (const auto& c : cases) {
        try {
            // The result is dropped because a return is itself the failure; the next line runs
            // only when nothing was thrown. The sampling is printed as XML since the rows have no
            // names.
            describe(c.sampling, c.rate);
            ADD_FAILURE() << "no exception for " << tnUtils::Strings::ToUtf8(c.sampling.toXmlText());
        } catch (const tnException& e) {
            EXPECT_EQ(static_cast<tnResult>(e.code()), c.code);
        }
    }
}

// The 608 stored lines are 576 lines of picture and 32 more. The helper copies 608 into the
// display height too, so the 576 in 'clap' cannot come from there.
TEST(MovAttr, ColrAndClapOfPalWithVbiLines) {
    const Described d = describe(sampling(L"uncompressed", {{&keys::kBitDepth, V(10)},
                                                            {&keys::kChromaSampling, V(L"422")},
                                                            {&keys::kStoredWidth, V(720)},
                                                            {&keys::kStoredHeight, V(608)},
                                                            {&keys::kScan, V(L"interlace")}}),
                                 TN_FR_25);
    ASSERT_EQ(d.saved, TN_S_OK);
    const std::string colr = body(d.bytes(), "colr");
    EXPECT_EQ(colr.substr(0, 4), "nclc");
    EXPECT_EQ(be16(colr, 4), 5u);
    EXPECT_EQ(be16(colr, 6), 1u);
    EXPECT_EQ(be16(colr, 8), 6u);
    const std::string clap = body(d.bytes(), "clap");
    // The clean aperture is written as fractions, a numerator followed by its denominator: 41472 /
    // 59 is about 702.9 of the 720 stored columns, and 576 / 1 is the height.
    EXPECT_EQ(be32(clap, 0), 41472u);
    EXPECT_EQ(be32(clap, 4), 59u);
    EXPECT_EQ(be32(clap, 8), 576u);
    EXPECT_EQ(be32(clap, 12), 1u);
    const std::string fiel = body(d.bytes(), "fiel");
    EXPECT_EQ(fiel, std::string("\x02\x09", 2));
    EXPECT_EQ(d.bytes().substr(4, 4), "v210");
}

// The message has to name both numbers of the size, so that a log shows which sampling was
// refused. It is searched for and not compared whole, as more text may follow the colon and line
// break.
TEST(MovAttr, ColrOfAnUnsupportedSizeThrows) {
    try {
        describe(sampling(L"uncompressed", {{&keys::kBitDepth, V(8)},
                                            {&keys::kChromaSampling, V(L"422")},
                                            {&keys::kStoredWidth, V(1024)},
                                            {&keys::kStoredHeight, V(576)}}),
                 TN_FR_25);
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(static_cast<tnResult>(e.code()), TN_E_INVALID_PARAMETERS);
        EXPECT_NE(std::wstring(e.message())
                      .find(L"Colr atom, stored width 1024 and stored height 576 combination not "
                            L"supported:\n"),
                  std::wstring::npos);
    }
}

// The two rows differ in bit rate, depth and scan, and the resolution ID follows from them. The
// lines are those of one field: 540 with two fields when interlaced, 1080 with one when
// progressive, so lines times fields is 1080 in both.
TEST(MovAttr, DnxhdResolutionAtoms) {
    const struct {
        std::int32_t bitRate;
        std::int32_t depth;
        const wchar_t* scan;
        std::uint32_t id;
        std::uint32_t lines;
        std::uint32_t field;
    } cases[] = {{120000000, 8, L"interlace", 1242, 540, 4}, {185000000, 10, L"progressive", 1235, 1080, 5}};
    for (const auto& c : cases) {
        const Described d = describe(sampling(L"dnxhd", {{&keys::kBitRate, V(c.bitRate)},
                                                         {&keys::kBitDepth, V(c.depth)},
                                                         {&keys::kScan, V(c.scan)},
                                                         {&keys::kStoredWidth, V(1920)},
                                                         {&keys::kStoredHeight, V(1080)}}),
                                     TN_FR_25);
        ASSERT_EQ(d.saved, TN_S_OK);
        EXPECT_EQ(d.bytes().substr(4, 4), "AVdn");
        EXPECT_EQ(d.bytes().substr(8 + 12, 4), "AVID");
        // The payload starts with the letters of its own type again, followed by "0001". The
        // search still lands on the type, because that comes first. The payload of 112 bytes
        // stands for an atom of 120.
        const std::string ares = body(d.bytes(), "ARES", 20);
        ASSERT_EQ(ares.size(), 112u);
        EXPECT_EQ(ares.substr(0, 8), "ARES0001");
        EXPECT_EQ(be32(ares, 8), c.id);
        EXPECT_EQ(be32(ares, 12), 1920u);
        EXPECT_EQ(be32(ares, 16), c.lines);
        EXPECT_EQ(be32(ares, 20), std::wstring(c.scan) == L"progressive" ? 1u : 2u) << "the fields of a frame";
        EXPECT_EQ(be32(ares, 28), c.field);
        // Video range, as the encoder codes it (2 would have readers stretch
        // the samples as full range); the 'APRG' atom keeps its 2.
        const std::string aclr = body(d.bytes(), "ACLR", 16);
        ASSERT_EQ(aclr.size(), 16u);
        EXPECT_EQ(aclr.substr(0, 8), "ACLR0001");
        EXPECT_EQ(be32(aclr, 8), 1u);
        EXPECT_EQ(be32(body(d.bytes(), "APRG", 16), 8), 2u);
        // Four zero bytes after the Avid atoms: the entry's own entry.
        EXPECT_EQ(d.bytes().substr(d.bytes().size() - 4), std::string(4, '\0'));
    }
}

// "Apple ProRes 422 (HQ)" has 21 characters, and the length byte says 22 because it takes in the
// closing zero. The IMX and DVCPRO names above are counted without one, so the two ways must not
// be merged.
TEST(MovAttr, ProResNameCountsItsZero) {
    const Described d = describe(
        sampling(L"prores",
                 {{&keys::kProResQuality, V(L"hq")}, {&keys::kStoredWidth, V(1920)}, {&keys::kStoredHeight, V(1080)}}),
        TN_FR_25);
    ASSERT_EQ(d.saved, TN_S_OK);
    EXPECT_EQ(d.bytes().substr(4, 4), "apch");
    EXPECT_EQ(static_cast<int>(d.bytes().at(8 + 42)), 22);
    EXPECT_EQ(d.bytes().substr(8 + 43, 22), std::string("Apple ProRes 422 (HQ)\0", 22));
}

TEST(MovAttr, Ffv1WithoutPrivateBytesHasNoFfhd) {
    const tnVS ffv1 = sampling(L"ffmpeg", {{&keys::kStoredWidth, V(1920)}, {&keys::kStoredHeight, V(1080)}});
    Described empty = describe(ffv1, TN_FR_25);
    ASSERT_EQ(empty.saved, TN_S_OK);
    EXPECT_EQ(empty.bytes().find("ffhd"), std::string::npos);

    // Built by hand because describe() creates, describes and saves in one go and leaves no place
    // to hand over the codec's private bytes. They are set on the movie before the entry is asked
    // for.
    Described withBytes;
    const compositionInfo info = description(ffv1, TN_FR_25);
    withBytes.composition = std::make_unique<tnWriteComposition>(info);
    tnMovAttr::create(info, 0, withBytes.attr);
    withBytes.movie->setCodecPrivate(
        std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3}));
    auto entry = withBytes.attr->sampleDescription(*withBytes.movie);
    withBytes.essence->create();
    ASSERT_EQ(entry->save(*withBytes.essence, *withBytes.movie, *withBytes.composition, 0), TN_S_OK);
    // The private bytes make up the whole 'ffhd' payload, with nothing before or after them.
    // Without such bytes the atom is left out altogether, not written empty.
    EXPECT_EQ(body(withBytes.bytes(), "ffhd"), std::string("\x01\x02\x03", 3));
}

// ---- the writer against a fake reader ----

struct Writer {
    // Comes before the movie because the movie is created on it.
    std::shared_ptr<MemoryEssence> essence = std::make_shared<MemoryEssence>();
    std::shared_ptr<tnSimpleMov> mov = tnSimpleMov::create(essence);
    std::unique_ptr<tnWriteComposition> composition;
    FakeReaderClip reader;
    tnResult begun = 0;
    tnResult written = 0;
    tnResult header = 0;
};

// Frames of the given sizes (and audio for the composition's channels).
void write(Writer& w, const compositionInfo& info, std::vector<std::uint32_t> sizes, const wchar_t* name,
           std::uint32_t tracks, bool aac = false) {
    // Kept in the Writer, not local, because the tests ask it for the frame count once the movie
    // is written.
    w.composition = std::make_unique<tnWriteComposition>(info);
    // Every frame is a run of one byte value, its own index. Such a run cannot spell an atom type,
    // so the tests may search the whole file for one without hitting the media.
    for (std::size_t n = 0; n < sizes.size(); ++n)
        w.reader.frames.push_back(std::string(sizes[n], static_cast<char>(n)));
    // A stream of no known length holds the frames given.
    const auto frames =
        info.duration == tnBaseComposition::kUnknownDuration ? static_cast<std::uint32_t>(sizes.size()) : info.duration;
    // Running totals, one more than there are frames, so the last entry is the length of all the
    // audio. At 25 frames a second and 1920 samples a frame, 30 frames end at 57600; with two
    // channels of 2 bytes each that is 230400 bytes of audio.
    for (std::uint32_t n = 0; n <= frames; ++n) w.reader.samplesBefore.push_back(w.composition->samplesUpTo64(n));
    w.reader.audioFrameBytes = info.channelCount * 2;
    w.reader.audio = std::string(w.reader.samplesBefore.back() * w.reader.audioFrameBytes, '\x11');
    // Plenty for the tests here: 57600 samples are 56.25 units of 1024, so even two tracks take
    // far fewer than 200.
    w.reader.aacUnits = std::vector<std::string>(200, std::string(300, 'a'));
    w.reader.aacTracks = tracks;
    w.mov->setPath(L"\\out", name);
    w.mov->setAudioTrackCount(tracks);
    // Guarded because a movie without audio passes 0 tracks, which would divide by zero. Two
    // channels give one stereo track or two tracks of one channel, depending on the count passed.
    if (tracks) w.mov->setChannelsPerTrack(info.channelCount / tracks);
    std::shared_ptr<tnMovAttr> attr;
    tnMovAttr::create(info, 0, attr);
    attr->setAudioFileType(2);
    w.begun = w.mov->beginWrite(*w.composition, attr, aac, 256000);
    // Nothing is read or written after a refusal, so the essence still shows what beginWrite left
    // behind.
    if (w.begun != 0) return;
    w.written = w.mov->writeFrames(*w.composition, w.reader);
    // Called whatever writeFrames returned. A test of a failure therefore looks at written, and
    // header speaks only for the header.
    w.header = w.mov->writeMovieHeader();
}

// The common video of the writer tests. Most of them pair it with frames of 144000 bytes; where
// the frame size plays no part, 1000 will do.
tnVS dv25() {
    return sampling(L"dv", {{&keys::kCodec, V(L"dv25")},
                            {&keys::kStoredWidth, V(720)},
                            {&keys::kStoredHeight, V(576)},
                            {&keys::kDisplayWidth, V(720)},
                            {&keys::kDisplayHeight, V(576)},
                            {&keys::kScan, V(L"interlace")}});
}

// The track IDs of the 'tkhd' atoms and the IDs the 'tref' atoms name.
std::vector<std::uint32_t> trackIds(const std::string& bytes) {
    std::vector<std::uint32_t> ids;
    for (std::size_t at = bytes.find("tkhd"); at != std::string::npos; at = bytes.find("tkhd", at + 4)) {
        // Skips the 4 bytes of the type, then version and flags and two times of 4 bytes each in
        // the payload; the track ID follows them.
        ids.push_back(be32(bytes, at + 4 + 12));
    }
    return ids;
}
std::vector<std::uint32_t> references(const std::string& bytes) {
    std::vector<std::uint32_t> ids;
    for (std::size_t at = bytes.find("tref"); at != std::string::npos; at = bytes.find("tref", at + 4)) {
        // A 'tref' holds an atom of its own. After the outer type come the inner size at 4, the
        // inner type at 8 and the first ID at 12. Further IDs of the same atom are not read.
        ids.push_back(be32(bytes, at + 12));
    }
    return ids;
}

// Track numbers run from 1 without gaps, whether or not there is video. The last track is the one
// the others refer to: track 2 when there is only sound, and track 3, named twice, when there are
// both.
TEST(SimpleMov, TrackNumbersWithAndWithoutVideo) {
    Writer audioOnly;
    write(audioOnly, description({}, TN_FR_25, 30, 2), {}, L"a.mov", 1);
    ASSERT_EQ(audioOnly.written, TN_S_OK);
    ASSERT_EQ(audioOnly.header, TN_S_OK);
    EXPECT_EQ(trackIds(audioOnly.essence->bytes), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(references(audioOnly.essence->bytes), (std::vector<std::uint32_t>{2}));

    Writer both;
    write(both, description(dv25(), TN_FR_25, 30, 2), std::vector<std::uint32_t>(30, 144000), L"b.mov", 1);
    ASSERT_EQ(both.header, TN_S_OK);
    EXPECT_EQ(trackIds(both.essence->bytes), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(references(both.essence->bytes), (std::vector<std::uint32_t>{3, 3}));
    // The last field of 'mvhd' is the next free track ID, so three tracks give 4.
    EXPECT_EQ(be32(body(both.essence->bytes, "mvhd"), 96), 4u);
}

// The ending of the name decides the kind of file: upper case counts as well, and only the last
// ending matters, so "clip.mp4.mov" is no MP4.
TEST(SimpleMov, Mp4NamesEndInAZeroInPayloadsOfTheSameSize) {
    Writer mp4;
    write(mp4, description(dv25(), TN_FR_25, 5), std::vector<std::uint32_t>(5, 144000), L"CLIP.MP4", 0);
    ASSERT_EQ(mp4.header, TN_S_OK);
    EXPECT_TRUE(mp4.mov->mp4());
    // The search starts at the last "moov", so the first 'hdlr' found belongs to the first track.
    // Its payload is 24 bytes of fields and 26 of name: 25 characters and a zero here, a length
    // byte and 25 characters in the other kind.
    const std::string hdlr = body(mp4.essence->bytes, "hdlr", mp4.essence->bytes.rfind("moov"));
    ASSERT_EQ(hdlr.size(), 50u);
    EXPECT_EQ(hdlr.substr(24, 26), std::string("Apple Video Media Handler\0", 26));
    EXPECT_EQ(mp4.essence->bytes.substr(4, 8), "ftypmp42");

    Writer mov;
    write(mov, description(dv25(), TN_FR_25, 5), std::vector<std::uint32_t>(5, 144000), L"clip.mp4.mov", 0);
    EXPECT_FALSE(mov.mov->mp4());
    const std::string qtHdlr = body(mov.essence->bytes, "hdlr", mov.essence->bytes.rfind("moov"));
    // The literal is split after \x19 because the A of Apple is a hex digit and would be read as
    // part of the escape.
    EXPECT_EQ(qtHdlr.substr(24, 26), std::string("\x19"
                                                 "Apple Video Media Handler",
                                                 26));
}

// Two channels over two tracks must be stated as one channel each, not as the composition's two.
TEST(SimpleMov, TwoOneChannelAacTracksSayOneChannel) {
    Writer w;
    write(w, description(dv25(), TN_FR_25, 30, 2), std::vector<std::uint32_t>(30, 144000), L"aac.mp4", 2, true);
    ASSERT_EQ(w.written, TN_S_OK);
    ASSERT_EQ(w.header, TN_S_OK);
    const std::string& b = w.essence->bytes;
    const std::size_t first = b.find("esds");
    ASSERT_NE(first, std::string::npos);
    // A length of 2 and the two bytes of the AAC configuration. The channel count sits in bits 3
    // to 6 of the last byte: 0x88 says one channel, where 0x90 would say two.
    EXPECT_NE(b.find(std::string("\x02\x11\x88", 3), first), std::string::npos);
    EXPECT_NE(b.find("esds", first + 4), std::string::npos);
    // Each flush wrote one chunk per track.
    EXPECT_EQ(w.mov->audioChunks().size() % 2, 0u);
    // One video track, two audio tracks and the one they refer to.
    EXPECT_EQ(trackIds(b).size(), 4u);
}

// The engine's AAC opens with the encoder's one unit of priming: the audio
// track's edit list starts after its 1024 samples (as ffmpeg's own movies
// say), so players put the first sample at the start; PCM, video and time
// code start at 0.
TEST(SimpleMov, AacAudioStartsAfterItsPriming) {
    // PCM runs through the same checks as a counterpart, and both kinds of file are written, so
    // the 1024 is tied to AAC and not to the container.
    for (const bool aac : {true, false}) {
        for (const wchar_t* name : {L"primed.mp4", L"primed.mov"}) {
            SCOPED_TRACE(testing::Message() << aac << " " << tnUtils::Strings::ToUtf8(name));
            Writer w;
            write(w, description(dv25(), TN_FR_25, 30, 2), std::vector<std::uint32_t>(30, 144000), name, 1, aac);
            ASSERT_EQ(w.header, TN_S_OK);
            const std::string& b = w.essence->bytes;
            std::map<std::string, std::uint32_t> mediaTimes;
            // Both lookups start at the track's own 'trak', so they find the atoms of that track
            // as long as it has them. The handler type stands at 8 in 'hdlr'. In 'elst' the media
            // time of the first edit stands at 12, after version, entry count and duration.
            for (auto at = b.find("trak", b.rfind("moov")); at != std::string::npos; at = b.find("trak", at + 4)) {
                mediaTimes[body(b, "hdlr", at).substr(8, 4)] = be32(body(b, "elst", at), 12);
            }
            EXPECT_EQ(mediaTimes,
                      (std::map<std::string, std::uint32_t>{{"soun", aac ? 1024u : 0u}, {"vide", 0u}, {"tmcd", 0u}}));
        }
    }
}

// Here beginWrite returns the code instead of throwing, and the essence is still empty: a
// description that cannot be made must not leave half a file.
TEST(SimpleMov, WhatCannotBeDescribedIsRefusedBeforeTheFileIsMade) {
    Writer unknownQuality;
    write(unknownQuality,
          description(sampling(L"prores", {{&keys::kProResQuality, V(L"xq")},
                                           {&keys::kStoredWidth, V(1920)},
                                           {&keys::kStoredHeight, V(1080)}}),
                      TN_FR_25, 5),
          std::vector<std::uint32_t>(5, 1000), L"p.mov", 0);
    EXPECT_EQ(unknownQuality.begun, TN_E_INVALID_PARAMETERS);
    EXPECT_TRUE(unknownQuality.essence->bytes.empty());

    Writer twentyBits;
    compositionInfo info = description(dv25(), TN_FR_25, 5, 2);
    // Set afterwards because description() fixes 16 bits whenever there are channels.
    info.bitsPerSample = 20;
    write(twentyBits, info, std::vector<std::uint32_t>(5, 144000), L"a.mov", 1);
    EXPECT_EQ(twentyBits.begun, TN_E_INVALID_PARAMETERS);
    EXPECT_TRUE(twentyBits.essence->bytes.empty());
}

// At this rate the audio is read in groups of five frames. The 12 frames make two full groups and
// a rest of two, and the read at 10 shows that the rest is not lost.
TEST(SimpleMov, AudioIsReadEveryFifthFrameAt2997) {
    Writer w;
    write(w, description(dv25(), TN_FR_29_97, 12, 2), std::vector<std::uint32_t>(12, 120000), L"ntsc.mov", 1);
    ASSERT_EQ(w.written, TN_S_OK);
    EXPECT_EQ(w.reader.audioReads, (std::vector<std::uint32_t>{0, 5, 10}));
    EXPECT_EQ(w.reader.framesPerAudioRead, 5u);
}

TEST(SimpleMov, AStopEndsTheMovieWithTheFramesRead) {
    for (const std::uint32_t channels : {0u, 2u}) {
        SCOPED_TRACE(channels);
        Writer w;
        // Keyed by the frame number, and set before write() because that call runs the whole
        // movie.
        w.reader.videoCodes.emplace(3, IReaderClip::kStopped);
        write(w, description(dv25(), TN_FR_25, 40, channels), std::vector<std::uint32_t>(40, 144000), L"stop.mov",
              channels != 0 ? 1 : 0);
        // Frame 3 never came: the movie is the three frames before it, with
        // their audio, and complete.
        EXPECT_EQ(w.written, TN_S_OK);
        // Four reads are three frames and the one that answered with the stop. The audio of frame
        // 3 is not asked for, so sound and picture end together.
        EXPECT_EQ(w.reader.videoReads.size(), 4u);
        EXPECT_EQ(w.composition->frameCount(), 3u);
        EXPECT_EQ(w.reader.audioReads,
                  channels != 0 ? (std::vector<std::uint32_t>{0, 1, 2}) : std::vector<std::uint32_t>{});
        // The audio of all three frames lands in one chunk.
        EXPECT_EQ(w.mov->audioChunks().size(), channels != 0 ? 1u : 0u);
        EXPECT_EQ(w.header, TN_S_OK);
    }
}

TEST(SimpleMov, AFrameThatCannotBeWrittenFailsTheMovie) {
    Writer w;
    // Two frames of 144000 bytes end at 288000 plus the few bytes before the media, still under
    // the limit. The third would pass it, so its write fails and no fourth frame is read.
    w.essence->failAt = 300000;
    write(w, description(dv25(), TN_FR_25, 10), std::vector<std::uint32_t>(10, 144000), L"full.mov", 0);
    EXPECT_EQ(w.written, TN_E_WRITE);
    EXPECT_EQ(w.reader.videoReads.size(), 3u);
}

// A cancel, unlike a stop, is not turned into a good end: the caller gets the reader's own code
// back.
TEST(SimpleMov, ACancelKeepsItsCode) {
    Writer w;
    w.reader.videoCodes.emplace(2, IReaderClip::kCancelled);
    write(w, description(dv25(), TN_FR_25, 10), std::vector<std::uint32_t>(10, 144000), L"cancel.mov", 0);
    EXPECT_EQ(w.written, IReaderClip::kCancelled);
}

TEST(SimpleMov, PreChargeFramesLengthenTheVideoMedia) {
    Writer w;
    // Two answers for the same frame 0: the reader gives two pre-charge frames before the first
    // real one.
    w.reader.videoCodes.emplace(0, TN_S_PRECHARGE);
    w.reader.videoCodes.emplace(0, TN_S_PRECHARGE);
    write(w, description(dv25(), TN_FR_25, 10), std::vector<std::uint32_t>(10, 144000), L"pre.mov", 0);
    ASSERT_EQ(w.written, TN_S_OK);
    EXPECT_EQ(w.mov->preChargeCount(), 2u);
    const std::string& b = w.essence->bytes;
    const std::size_t moov = b.rfind("moov");
    const std::string elst = body(b, "elst", moov);
    // At 25 frames a second one unit is one frame. The edit shows 10 frames and starts at media
    // time 2, past the pre-charge frames, which players therefore do not show. The media itself
    // lasts 12, two more than the movie.
    EXPECT_EQ(be32(elst, 8), 10u);
    EXPECT_EQ(be32(elst, 12), 2u);
    EXPECT_EQ(be32(body(b, "mdhd", moov), 16), be32(body(b, "mvhd", moov), 16) + 2);
}

// A transport stream states no length: its movie ends where the stream does,
// with the frames it gave.
TEST(SimpleMov, ASourceOfNoKnownLengthEndsWhereItEnds) {
    // The duration passed is only a marker. The writer cannot use it as a count, and the
    // composition has to learn the real one, 3, from where the reader ends.
    Writer w;
    write(w, description(dv25(), TN_FR_25, tnBaseComposition::kUnknownDuration), std::vector<std::uint32_t>(3, 1000),
          L"stream.mov", 0);
    EXPECT_EQ(w.written, TN_S_OK);
    EXPECT_EQ(w.composition->frameCount(), 3u);
}

// The limit is 4026531840 bytes, which 30000 frames pass as soon as a frame is counted at 134218
// bytes or more. The estimate stays as it was; the choice of offsets must not follow it.
TEST(SimpleMov, TheOffsetWidthFollowsWhereTheMediaReallyEnds) {
    // A recording estimated past 0xF0000000 bytes (frames × the largest
    // frame) that ends after three frames: 32-bit offsets and the short
    // 'mdat' header.
    Writer w;
    compositionInfo info = description(dv25(), TN_FR_25, 30000);
    info.openEnded = true;
    write(w, info, std::vector<std::uint32_t>(3, 1000), L"small.mov", 0);
    EXPECT_GT(w.mov->estimatedMediaSize(), 0xF0000000ULL);
    EXPECT_EQ(w.written, TN_S_OK);
    EXPECT_EQ(w.composition->frameCount(), 3u);
    EXPECT_FALSE(w.mov->use64BitOffsets());
    const std::string& b = w.essence->bytes;
    // The 8 bytes of 'wide' stand right before 'mdat', whose size is at 40 and type at 44. They
    // keep room for the 16-byte header that a media size beyond 32 bits needs, so the header could
    // grow without moving the media.
    EXPECT_EQ(b.substr(32, 8), std::string("\0\0\0\x08wide", 8));
    EXPECT_EQ(b.substr(44, 4), "mdat");
    EXPECT_NE(b.find("stco"), std::string::npos);
    EXPECT_EQ(b.find("co64"), std::string::npos);
}

}  // namespace
