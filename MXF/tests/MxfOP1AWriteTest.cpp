// OP1a files written by the writer with its own header metadata from frames
// and audio that ffmpeg made, served by a fake engine reader: judged by
// ffprobe and ffmpeg (every frame and every sound channel back as made),
// mediainfo, GStreamer's demuxer (read to the end, every frame), and the KLV
// walker (partitions, primer, system items, AES3 element headers, index
// segments).
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "FakeReaderClip.h"
#include "MxfWriteSupport.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnMxfComposition.h"
#include "tnMxfOP1A.h"
#include "tnMxfParser.h"
#include "tnVersion.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2MPEG2.h"

namespace {

namespace test = halvex::test;
namespace fs = std::filesystem;
using halvex::test::mxfwrite::decodedHashes;
using halvex::test::mxfwrite::essenceOn;
using halvex::test::mxfwrite::packetsOf;

// Sound format bit for the DV and DNxHD cases. Without it the writer finds no sound element key
// and throws, as a test further down shows.
constexpr std::uint64_t kBwf = 0x400000000;
// Ten frames are two whole five-frame audio groups at 29.97, 2 x 8008 = 16016 samples. The system
// item test builds its timecodes by appending one digit, so it relies on this not exceeding 10.
constexpr std::uint32_t kFrames = 10;

// One written file and what the tools should say about it. The flags select the branch each test
// takes: D10 cases expect AES3 elements and a constant edit unit, the others separate sound
// elements.
struct Case {
    const char* name;
    const char* size;
    const char* rateText;
    EFrameRate rate;
    std::vector<std::string> video;
    const char* rawFormat;
    tnVS (*sampling)();
    std::uint64_t flags;
    std::uint32_t channels;
    std::uint32_t bits;
    // The footer's position patched into the header partition pack.
    bool patchFooter;
    // Expected: sound streams and channels in each, by ffprobe.
    std::uint32_t soundStreams;
    // May exceed what the source fills: the D10 cases carry 4 source channels in one stream of 8,
    // and the other 4 must be silent.
    std::uint32_t channelsPerStream;
    // The source states no length (a transport stream's): it ends where its
    // frames do.
    bool lengthUnknown = false;
};

// The last argument is the coded height and has to agree with the size of the case that uses it,
// here 720x608.
tnVS imx50At25() { return tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608); }
tnVS imx50At2997() { return tnVideoSampling2::makeMPEG2_IMX(50000000, 480, 512); }
tnVS dv25() { return tnVideoSampling2::makeDV25_625(L"interlace", false); }
tnVS dnxhd1080i() { return tnVideoSampling2::makeDNxHD(1242); }

// The order matters: entries 1 and 3 are taken again below as sources of no stated length, and the
// later fixtures use entry 2 as their DV25 case.
const Case kStatedCases[] = {
    {"D10At25", "720x608", "25", TN_FR_25, halvex::test::mxfwrite::kImx, "mpeg2video", imx50At25,
     tnMxfOP1A::kD10 | tnMxfOP1A::kSystemItems, 4, 24, true, 1, 8},
    {"D10At2997", "720x512", "30000/1001", TN_FR_29_97, halvex::test::mxfwrite::kImx, "mpeg2video", imx50At2997,
     tnMxfOP1A::kD10 | tnMxfOP1A::kSystemItems, 4, 24, false, 1, 8},
    {"Dv25StereoPairs",
     "720x576",
     "25",
     TN_FR_25,
     {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"},
     "dv",
     dv25,
     tnMxfOP1A::kPairElements | kBwf,
     4,
     16,
     true,
     2,
     2},
    {"DnxhdMonoAt2997",
     "1920x1080",
     "30000/1001",
     TN_FR_29_97,
     {"-c:v", "dnxhd", "-b:v", "145M", "-pix_fmt", "yuv422p", "-flags", "+ildct"},
     "dnxhd",
     dnxhd1080i,
     tnMxfOP1A::kMonoElements | kBwf,
     2,
     24,
     true,
     2,
     1},
};

// A case again from a source of no stated length.
Case ofNoStatedLength(Case c, const char* name) {
    // The name has to differ from the original's, because made() keeps its files by name and would
    // otherwise hand back the file of the stated length.
    c.name = name;
    c.lengthUnknown = true;
    return c;
}

// A constant-size index counts the frames written; a variable one, of
// entries made once they are, goes into the footer.
const std::vector<Case> kCases = [] {
    // The stated cases go first, so that an index into this list means the same as one into the
    // array.
    std::vector<Case> all(std::begin(kStatedCases), std::end(kStatedCases));
    // Entry 1 is D10 with edit units of one size, entry 3 is DNxHD with an entry for each frame,
    // so both kinds of index are covered.
    all.push_back(ofNoStatedLength(kStatedCases[1], "D10At2997OfNoStatedLength"));
    all.push_back(ofNoStatedLength(kStatedCases[3], "DnxhdMonoAt2997OfNoStatedLength"));
    return all;
}();

// One sound stream of the file decoded to little-endian PCM.
std::string decodedSound(const fs::path& file, std::uint32_t stream, std::uint32_t bits) {
    // Raw output without a container, so the bytes can be compared directly. Any depth other than
    // 24 is decoded as 16-bit.
    const auto made = test::run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:" + std::to_string(stream),
                                 "-f", bits == 24 ? "s24le" : "s16le", "-"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return made.out;
}

// Channels first to first + count of interleaved PCM.
std::string channelsOf(const std::string& pcm, std::uint32_t channels, std::uint32_t first, std::uint32_t count,
                       std::uint32_t bytes) {
    std::string out;
    // Steps by one sample of all channels and drops an incomplete one at the end. For 4 channels
    // of 2 bytes, first 2 and count 2, it takes bytes 4 to 7 out of every 8.
    for (std::size_t at = 0; at + channels * bytes <= pcm.size(); at += channels * bytes)
        out += pcm.substr(at + first * bytes, count * bytes);
    return out;
}

// Turns a case into the description that the compositions are built from. Fixtures that change the
// channel count do so on the case before this call, or set the matching fields themselves
// afterwards.
compositionInfo describe(const Case& c) {
    compositionInfo info;
    info.name = L"op1a";
    info.firstLabel = std::wstring(L"Written clip");
    info.videoSamplings.push_back(c.sampling());
    info.videoFrameRate = c.rate;
    info.timecodeRate = c.rate;
    info.videoTrackCount = 1;
    // With the unknown value the writer cannot take the length from here and has to count the
    // frames it gets from the reader.
    info.duration = c.lengthUnknown ? tnBaseComposition::kUnknownDuration : kFrames;
    info.startTimecode = 0x10000000;  // 10:00:00:00
    info.channelCount = c.channels;
    info.outputChannelCount = c.channels;
    info.audioTrackCount = c.channels ? 1 : 0;
    info.bitsPerSample = c.bits;
    info.byteOrder = 2;
    // At 48 kHz a 29.97 frame lasts 1601.6 samples, which is whole only over five frames: 5 x
    // 1601.6 = 8008. At 25 each frame has 48000 / 25 = 1920.
    const bool ntsc = c.rate == TN_FR_29_97;
    info.audioFrameGroup = ntsc ? 5 : 1;
    info.audioSamplesPerGroup = ntsc ? 8008 : 1920;
    return info;
}

// Writes the file the way the writer plug-in does.
tnResult writeFile(const fs::path& file, const compositionInfo& info, FakeReaderClip& source, std::uint64_t flags,
                   bool patchFooter) {
    // The order is fixed: package ids, file, header, essence, footer, close. The composition
    // outlives the writer's calls, as both the header and the essence step use it.
    tnMxfComposition composition(info, &source);
    EXPECT_EQ(composition.makePackageIds(nullptr), TN_S_OK);
    // Gives the reader the writer's own cadence: element n is the number of samples before frame
    // n. The entries past kFrames cover reads beyond the last frame.
    source.samplesBefore.clear();
    for (std::uint32_t n = 0; n <= kFrames + 5; ++n) source.samplesBefore.push_back(composition.samplesUpTo64(n));
    auto essence = essenceOn(file);
    EXPECT_EQ(essence->create(), TN_S_OK);
    auto writer = tnMxfOP1A::create(flags, essence);
    tnResult result = writer->writeHeader(composition, true);
    if (result == TN_S_OK) result = writer->writeEssence(composition, &source);
    // Tests for failure and not for TN_S_OK, so that a successful code other than TN_S_OK still
    // gets its footer. That code is then returned unless the footer itself fails.
    if (!tnFailed(result)) {
        const tnResult footer = writer->writeFooter(patchFooter);
        if (tnFailed(footer)) result = footer;
    }
    // Reached after a failed write too, so tests can walk what a cancelled or broken write left
    // behind.
    EXPECT_EQ(essence->close(), TN_S_OK);
    return result;
}

// A case's source and written file, made once for all its tests.
struct Made {
    fs::path source;
    fs::path file;
    std::string pcm;
    std::uint32_t bytes = 0;
    std::vector<std::string> walk;
    // Starts as a failure: if making the case is broken off by an exception, the entry is already
    // in the map, and SetUp then fails on this value.
    tnResult written = TN_E_FAIL;
};

// Runs ffmpeg, the writer and the walker once for a case name and returns the kept result
// afterwards. The reference stays valid because map nodes do not move when other cases are added.
const Made& made(const Case& c) {
    static std::map<std::string, Made> cases;
    // Looks up by name alone, so two cases with one name would share a file.
    if (auto found = cases.find(c.name); found != cases.end()) return found->second;
    Made& m = cases[c.name];
    const fs::path folder = test::freshDir("op1a");
    m.source = folder / (std::string("source.") + c.rawFormat);
    std::vector<std::string> arguments = test::ffmpegPattern(c.size, c.rateText, "1");
    arguments.insert(arguments.end(), {"-frames:v", std::to_string(kFrames)});
    arguments.insert(arguments.end(), c.video.begin(), c.video.end());
    arguments.insert(arguments.end(), {"-f", c.rawFormat});
    test::ffmpegMake(arguments, m.source);
    FakeReaderClip reader;
    reader.frames = packetsOf(m.source);
    // Ties the fake clip to the expectations: with another number of packets, every later count
    // against kFrames would be off.
    EXPECT_EQ(reader.frames.size(), kFrames);

    const compositionInfo info = describe(c);
    m.bytes = c.bits / 8;
    // Built only to ask for the sample count: 16016 for ten frames at 29.97, 19200 at 25.
    tnWriteComposition cadence(info);
    const std::uint64_t samples = cadence.samplesUpTo64(kFrames);
    std::string expressions;
    // A tone of its own for each channel, 300, 410, 520 and 630 Hz, so swapped or doubled channels
    // show up in the comparison.
    for (std::uint32_t ch = 0; ch < c.channels; ++ch)
        expressions += (ch ? "|" : "") + std::string("0.5*sin(2*PI*") + std::to_string(300 + 110 * ch) + "*t)";
    const fs::path pcm = folder / "source.pcm";
    test::ffmpegMake({"-f", "lavfi", "-i", "aevalsrc=" + expressions + ":s=48000", "-af",
                      "atrim=end_sample=" + std::to_string(samples), "-f", c.bits == 24 ? "s24le" : "s16le"},
                     pcm);
    m.pcm = test::readFile(pcm);
    // Forces the exact length, cutting or padding with silence. For four 24-bit channels at 25
    // that is 19200 x 4 x 3 = 230400 bytes.
    m.pcm.resize(samples * c.channels * m.bytes, '\0');
    reader.audio = m.pcm;
    reader.audioFrameBytes = c.channels * m.bytes;

    m.file = folder / "out.mxf";
    m.written = writeFile(m.file, info, reader, c.flags, c.patchFooter);
    // The walker prints one line for each thing it finds, with a leading word such as partition,
    // system or index; the tests pick lines by that word.
    const auto walked = test::run({"python3", (test::buildBin() / "klv_walk.py").string(), "--op1a", m.file.string()});
    EXPECT_EQ(walked.exitCode, 0) << walked.err;
    std::istringstream lines(walked.out);
    for (std::string line; std::getline(lines, line);) m.walk.push_back(line);
    return m;
}

// Runs every test below on each case. The file itself is made by the first test that asks for it
// in the process.
class MxfOP1AWrite : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // Has to come before made(), which already runs ffmpeg and python3. GStreamer is asked for
        // only in the tests that use it.
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "python3");
        const Made& m = made(GetParam());
        ASSERT_EQ(m.written, TN_S_OK);
        ASSERT_FALSE(m.walk.empty());
        m_source = m.source;
        m_file = m.file;
        m_pcm = m.pcm;
        m_bytes = m.bytes;
        m_walk = m.walk;
    }

    // The walker's lines that begin with the word.
    std::vector<std::vector<std::string>> walked(const std::string& word) const {
        std::vector<std::vector<std::string>> found;
        for (const std::string& line : m_walk) {
            std::istringstream words(line);
            std::vector<std::string> fields;
            for (std::string w; words >> w;) fields.push_back(w);
            // Compares the whole first word, not a prefix. The word stays in the result as field
            // 0, so the values start at index 1.
            if (!fields.empty() && fields[0] == word) found.push_back(fields);
        }
        return found;
    }

    fs::path m_source;
    fs::path m_file;
    std::string m_pcm;
    std::uint32_t m_bytes = 0;
    std::vector<std::string> m_walk;
};

// GoogleTest puts this into the test's name, so case names have to be unique and made of letters,
// digits and underscores.
std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Files, MxfOP1AWrite, testing::ValuesIn(kCases), caseName);

TEST_P(MxfOP1AWrite, FfmpegDecodesEveryFrameAsMade) {
    // With -count_frames ffprobe reads the stream to the end, so the number is what it got out of
    // the file and not what the header claims.
    const auto probe = [&](const std::string& streams, const std::string& entries) {
        const auto probed = test::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", streams,
                                       "-show_entries", "stream=" + entries, "-of", "csv=p=0", m_file.string()});
        EXPECT_EQ(probed.exitCode, 0) << probed.err;
        return probed.out;
    };
    // MPEG-2 streams add their side data after the count.
    const std::string video = probe("v", "nb_read_frames");
    EXPECT_EQ(video.substr(0, video.find_first_of(",\n")), std::to_string(kFrames));
    std::string sound;
    // One line for each stream. Every picture comes with one sound packet, so the sound frame
    // count equals the video one: "8,10" for D10, "2,10" twice for the DV pairs.
    for (std::uint32_t s = 0; s < GetParam().soundStreams; ++s)
        sound += std::to_string(GetParam().channelsPerStream) + "," + std::to_string(kFrames) + "\n";
    EXPECT_EQ(probe("a", "channels,nb_read_frames"), sound);
    const auto written = decodedHashes(m_file, "0:v:0");
    EXPECT_EQ(written.size(), kFrames);
    // Matching the count alone would let a damaged or repeated picture through; the hashes compare
    // content and order with the source.
    EXPECT_EQ(written, decodedHashes(m_source, "0:v:0"));
}

TEST_P(MxfOP1AWrite, EverySoundChannelComesBackAsMade) {
    const Case& c = GetParam();
    for (std::uint32_t s = 0; s < c.soundStreams; ++s) {
        SCOPED_TRACE(s);
        const std::string sound = decodedSound(m_file, s, c.bits);
        // How many channels of this stream come from the source. D10: min(8, 4 - 0) = 4; second DV
        // pair: min(2, 4 - 2) = 2. The subtraction is unsigned, so a case must not state more
        // streams than its channels can begin.
        const std::uint32_t carried = std::min(c.channelsPerStream, c.channels - s * c.channelsPerStream);
        const std::string mine = channelsOf(sound, c.channelsPerStream, 0, carried, m_bytes);
        // Compared as a bool, so that a mismatch prints a byte count and not the whole PCM.
        EXPECT_TRUE(mine == channelsOf(m_pcm, c.channels, s * c.channelsPerStream, carried, m_bytes))
            << mine.size() << " bytes decoded";
        // Channels beyond the source's are silent.
        const std::string rest =
            channelsOf(sound, c.channelsPerStream, carried, c.channelsPerStream - carried, m_bytes);
        // When the source fills the stream, rest is empty and this holds trivially; it bites only
        // for D10, channels 4 to 7.
        EXPECT_EQ(rest, std::string(rest.size(), '\0'));
    }
}

TEST_P(MxfOP1AWrite, MediainfoSeesAClosedCompleteOp1aFileWithItsTimecode) {
    const auto info =
        test::run({"mediainfo", "--Inform=General;%Format%|%Format_Profile%|%Format_Settings%", m_file.string()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, "MXF|OP-1a|Closed / Complete\n");
    const auto timecode = test::run({"mediainfo", "--Inform=Other;%TimeCode_FirstFrame%\\n", m_file.string()});
    // The semicolon before the frames marks drop-frame timecode, which the 29.97 cases use.
    EXPECT_NE(timecode.out.find(GetParam().rate == TN_FR_29_97 ? "10:00:00;00" : "10:00:00:00"), std::string::npos)
        << timecode.out;
}

TEST_P(MxfOP1AWrite, GstreamerReadsEveryFrame) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    halvex::test::mxfwrite::expectMxfdemuxReadsFrames(m_file, kFrames);
}

TEST_P(MxfOP1AWrite, TheHeadersStateTheFramesWritten) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    // For the cases of no stated length this shows that the header was brought up to date with the
    // counted frames after the essence was written.
    halvex::test::mxfwrite::expectStatedLength(m_file, kFrames, GetParam().rate == TN_FR_29_97 ? 30000.0 / 1001 : 25,
                                               true);
}

TEST_P(MxfOP1AWrite, PartitionsNameTheFooterOnlyWhenAsked) {
    const auto packs = walked("partition");
    ASSERT_EQ(packs.size(), 2u);
    const auto& header = packs[0];
    const auto& footer = packs[1];
    // Only the D10 cases carry system items, and those align to a 512-byte grid; the other files
    // state no grid.
    const std::string kag = GetParam().flags & tnMxfOP1A::kSystemItems ? "512" : "0";
    // The index is the header's, or the footer's when its entries were made
    // once the frames were counted.
    const bool indexInFooter = GetParam().lengthUnknown && kag == "0" && GetParam().rate == TN_FR_29_97;
    // partition <offset> <kind> <status> <kag> <footer> <header bytes> <index bytes> <index sid> <body sid>
    EXPECT_EQ(header[1], "0");
    EXPECT_EQ(header[2], "header");
    // Status 4 is a closed and complete partition, the same that mediainfo reports in words.
    EXPECT_EQ(header[3], "4");
    EXPECT_EQ(header[4], kag);
    // Without the patch the header keeps 0 there, and a reader has to find the footer by other
    // means. The 29.97 D10 cases cover that.
    EXPECT_EQ(header[5], GetParam().patchFooter ? footer[1] : "0");
    EXPECT_NE(header[6], "0");
    EXPECT_EQ(header[7] == "0", indexInFooter);
    // Index SID and body SID joined: "12" is index 1 and body 2. When the index moves to the
    // footer the header keeps only the body, "02", and the footer has "10".
    EXPECT_EQ(header[8] + header[9], indexInFooter ? "02" : "12");
    EXPECT_EQ(footer[2], "footer");
    EXPECT_EQ(footer[3], "4");
    EXPECT_EQ(footer[4], kag);
    // The footer states its own offset in any case, patched header or not.
    EXPECT_EQ(footer[5], footer[1]);
    EXPECT_EQ(footer[6], "0");
    EXPECT_EQ(footer[7] == "0", !indexInFooter);
    EXPECT_EQ(footer[8] + footer[9], indexInFooter ? "10" : "00");
    ASSERT_EQ(walked("primer").size(), 1u);
    EXPECT_EQ(walked("picture").size(), kFrames);
}

TEST_P(MxfOP1AWrite, SystemItemsCountFramesAndTimecode) {
    const auto items = walked("system");
    // DV and DNxHD files are written without the flag, and for them the absence of such items is
    // the thing tested.
    if (!(GetParam().flags & tnMxfOP1A::kSystemItems)) {
        EXPECT_TRUE(items.empty());
        return;
    }
    ASSERT_EQ(items.size(), kFrames);
    const bool ntsc = GetParam().rate == TN_FR_29_97;
    for (std::uint32_t n = 0; n < kFrames; ++n) {
        SCOPED_TRACE(n);
        // system <rate byte> <timecode> <drop> <count>
        EXPECT_EQ(items[n][1], ntsc ? "7" : "4");
        // The start timecode plus n frames. Ten frames stay within the first second, so the
        // drop-frame rule skips no number here.
        EXPECT_EQ(items[n][2], "10:00:00:0" + std::to_string(n));
        EXPECT_EQ(items[n][3], ntsc ? "1" : "0");
        EXPECT_EQ(items[n][4], std::to_string(n));
    }
}

TEST_P(MxfOP1AWrite, Aes3ElementsFollowTheCadence) {
    const auto elements = walked("aes3");
    if (!(GetParam().flags & tnMxfOP1A::kD10)) {
        EXPECT_TRUE(elements.empty());
        return;
    }
    ASSERT_EQ(elements.size(), kFrames);
    const bool ntsc = GetParam().rate == TN_FR_29_97;
    // Adds up to 8008 over five frames. The running totals 1602, 3203, 4805, 6406 and 8008 are the
    // multiples of 1601.6 rounded to the nearest sample.
    const char* cadence[] = {"1602", "1601", "1602", "1601", "1602"};
    for (std::uint32_t n = 0; n < kFrames; ++n) {
        SCOPED_TRACE(n);
        // aes3 <header byte 0> <samples> <channel valid flags>
        EXPECT_EQ(elements[n][1], ntsc ? std::to_string(n % 5 + 1) : "0");
        // At 29.97 the header byte counts 1 to 5 along with this table and starts again with each
        // group; at 25 it stays 0, as all frames are alike.
        EXPECT_EQ(elements[n][2], ntsc ? cadence[n % 5] : "1920");
        // One bit for each channel: four of the eight come from the source, so the low four bits
        // are set.
        EXPECT_EQ(elements[n][3], "0f");
    }
}

// Three shapes of index: D10 states one unit size and the frame count, DNxHD has an entry for each
// frame, and DV25 has a unit size but leaves the duration at 0.
TEST_P(MxfOP1AWrite, IndexSegmentsDescribeTheEditUnits) {
    const auto segments = walked("index");
    ASSERT_FALSE(segments.empty());
    const Case& c = GetParam();
    // index <start> <duration> <edit unit bytes> <deltas> <entries> <first offset> <last offset>
    if (c.flags & tnMxfOP1A::kD10) {
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0][2], std::to_string(kFrames));
        EXPECT_EQ(segments[0][4], "0");
        // System item, picture and AES3 element, each on the 512-byte grid.
        const std::uint64_t unit = std::stoull(segments[0][3]);
        EXPECT_EQ(unit % 512, 0u);
        const auto packs = walked("partition");
        // Proves the unit size by position: header metadata, index, one grid step of 512 for the
        // partition pack and ten units must end exactly where the footer starts.
        EXPECT_EQ(std::stoull(packs[1][1]), std::stoull(packs[0][6]) + std::stoull(packs[0][7]) + 512 + kFrames * unit);
    } else if (c.rate == TN_FR_29_97) {
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0][2], std::to_string(kFrames));
        EXPECT_EQ(segments[0][3], "0");
        // One delta for the picture and one for each mono element: 1 + 2 = 3.
        EXPECT_EQ(segments[0][4], std::to_string(1 + c.channels));
        EXPECT_EQ(segments[0][5], std::to_string(kFrames));
        EXPECT_EQ(segments[0][6], "0");
    } else {
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0][2], "0");
        // Pairs share an element, so four channels need only two sound deltas: 1 + 2 = 3.
        EXPECT_EQ(segments[0][4], std::to_string(1 + c.soundStreams));
        EXPECT_EQ(segments[0][5], "0");
    }
}

TEST_P(MxfOP1AWrite, OurParserReadsTheFileBack) {
    // Keeps what the parser logs, so a failed parse shows its reason in the assertion.
    test::CapturedLog log;
    auto wrapper = tnMxf::create(essenceOn(m_file));
    tnComposition composition(false);
    ASSERT_EQ(wrapper->parse(composition), TN_S_OK) << log.text();
    EXPECT_TRUE(wrapper->parser()->headerClosed());
    EXPECT_TRUE(wrapper->parser()->headerComplete());
    EXPECT_EQ(composition.getDuration(), kFrames);
    // Compared as frame counts at the case's rate, so two ways of holding the same timecode still
    // match.
    EXPECT_EQ(composition.getStartTimecode().toFrames(), tnTimecode(10, 0, 0, 0, GetParam().rate).toFrames());
    EXPECT_EQ(composition.getVideoTrackCount(), 1u);
}

// ---- cases of their own ---------------------------------------------------------------------------

class MxfOP1AGrowing : public testing::Test {
protected:
    void SetUp() override { HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "python3", "gst-inspect-1.0"); }
};

TEST_F(MxfOP1AGrowing, WritesOpenDurationsAndEndsWhenTheRecordingFinishes) {
    const fs::path folder = test::freshDir("op1agrow");
    const fs::path source = folder / "source.dv";
    std::vector<std::string> arguments = test::ffmpegPattern("720x576", "25", "1");
    arguments.insert(arguments.end(), {"-frames:v", "4", "-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-f", "dv"});
    test::ffmpegMake(arguments, source);
    FakeReaderClip reader;
    reader.frames = packetsOf(source);
    ASSERT_EQ(reader.frames.size(), 4u);
    // Entry 2 is the DV25 case. Its channels are cleared before describe(), which then sets no
    // audio track either.
    Case c = kCases[2];
    c.channels = 0;
    compositionInfo info = describe(c);
    info.openEnded = true;
    // A length of 1 against four frames in the source: with openEnded set, writing has to go on
    // past it.
    info.duration = 1;
    const fs::path file = folder / "growing.mxf";
    ASSERT_EQ(writeFile(file, info, reader, tnMxfOP1A::kPairElements | kBwf, false), TN_S_OK);
    // The read of frame 4 finds nothing more, and that ends the recording without an error.
    EXPECT_EQ(reader.videoReads, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));

    const auto probed = test::run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                   "stream=codec_name,nb_read_frames", "-of", "csv=p=0", file.string()});
    ASSERT_EQ(probed.exitCode, 0) << probed.err;
    EXPECT_EQ(probed.out, "dvvideo,4\n");
    halvex::test::mxfwrite::expectMxfdemuxReadsFrames(file, 4);
    // Every sequence, component and clip says its length is open.
    const auto walked = test::run({"python3", (test::buildBin() / "klv_walk.py").string(), file.string()});
    ASSERT_EQ(walked.exitCode, 0) << walked.err;
    // The header metadata ends before the first DV element.
    const std::string file_bytes = test::readFile(file);
    const std::string bytes =
        file_bytes.substr(0, file_bytes.find("\x06\x0E\x2B\x34\x01\x02\x01\x01\x0D\x01\x03\x01\x18"));
    // Local tag 02 02 with the length 8. The explicit size keeps the zero byte in the string.
    const std::string duration("\x02\x02\x00\x08", 4);
    std::size_t durations = 0;
    for (std::size_t at = bytes.find(duration); at != std::string::npos; at = bytes.find(duration, at + 1)) {
        // Eight bytes of FF, -1 as a signed number, stand for a length not yet known.
        EXPECT_EQ(bytes.substr(at + 4, 8), std::string(8, '\xFF')) << "duration at " << at;
        ++durations;
    }
    // Three tracks of each package: a sequence and a component each.
    EXPECT_EQ(durations, 8u);
}

// ---- the writer's own cases, on frames made here --------------------------------------------------

// DV25 at 25 frames a second from frames of a few bytes each, optionally with
// sound, written to a file of its own.
class MxfOP1ASmall : public testing::Test {
protected:
    // Frames are made in memory here, so these tests need no ffmpeg. The description is that of
    // the DV25 case without sound.
    void SetUp() override {
        m_folder = test::freshDir("op1asmall");
        m_file = m_folder / "small.mxf";
        m_reader.frameCount = 4;
        // Frame n is 1000 bytes of one letter, 'a' for frame 0, far below the size of a DV frame,
        // so the writer has to pad.
        m_reader.makeFrame = [](std::uint32_t n) { return std::string(1000, static_cast<char>('a' + n)); };
        Case c = kCases[2];
        c.channels = 0;
        m_info = describe(c);
        // Has to agree with the reader's frameCount above; otherwise the header would promise a
        // different length.
        m_info.duration = 4;
    }

    tnResult write(std::uint64_t flags = tnMxfOP1A::kPairElements | kBwf, bool patch = true) {
        return writeFile(m_file, m_info, m_reader, flags, patch);
    }

    std::vector<std::string> walk(const std::string& mode = "--op1a") const {
        const auto walked = test::run({"python3", (test::buildBin() / "klv_walk.py").string(), mode, m_file.string()});
        EXPECT_EQ(walked.exitCode, 0) << walked.err;
        std::vector<std::string> lines;
        std::istringstream in(walked.out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path m_folder;
    fs::path m_file;
    FakeReaderClip m_reader;
    compositionInfo m_info;
};

TEST_F(MxfOP1ASmall, AShortFrameIsPaddedWithZerosToTheLargestFrameSize) {
    HALVEX_NEED_TOOLS("python3");
    ASSERT_EQ(write(), TN_S_OK);
    const auto lines = walk();
    // The walker prints the element's length, which is the full DV25 625-line frame and not the
    // 1000 bytes delivered.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "picture 144000"), 4);
    const std::string bytes = test::readFile(m_file);
    // The first 13 bytes of the element key. The first hit is frame 0, since the essence is
    // written in order.
    const std::size_t element = bytes.find("\x06\x0E\x2B\x34\x01\x02\x01\x01\x0D\x01\x03\x01\x18");
    ASSERT_NE(element, std::string::npos);
    // 20 bytes of key and length come before the value: 16 + 4.
    EXPECT_EQ(bytes.substr(element + 20, 1000), std::string(1000, 'a'));
    // The padding starts at 20 + 1000 and has 144000 - 1000 bytes.
    EXPECT_EQ(bytes.substr(element + 1020, 143000), std::string(143000, '\0'));
}

TEST_F(MxfOP1ASmall, TheActiveFormatAttributeGoesIntoThePictureDescriptor) {
    // The value may be hexadecimal, octal or decimal: 0x0A is 10, 011 is 9 and 13 is 13. The
    // attribute name is found in any mix of upper and lower case.
    const struct {
        const wchar_t* name;
        const wchar_t* value;
        char written;
    } cases[] = {{L"ActiveFormatDescriptor", L"0x0A", '\x0A'},
                 {L"activeformatdescriptor", L"011", '\x09'},
                 {L"ACTIVEFORMATDESCRIPTOR", L"13", '\x0D'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        bool given = false;
        // Hands out one attribute of kind 0, then ends the listing with false. It refers to the
        // loop's own variables, so each round has to install a new one.
        m_info.sourceEnumerator = [&](int kind, compositionInfo::LinkedSource& entry) {
            if (kind != 0 || given) return false;
            entry = {c.name, c.value};
            given = true;
            return true;
        };
        ASSERT_EQ(write(), TN_S_OK);
        // Local tag 32 18, length 1, then the value byte.
        EXPECT_NE(test::readFile(m_file).find(std::string("\x32\x18\x00\x01", 4) + c.written), std::string::npos);
    }
}

TEST_F(MxfOP1ASmall, D10WithoutSourceAudioCarriesSilentAes3Words) {
    HALVEX_NEED_TOOLS("python3");
    // 29.97 without system items: no KAG, so each edit unit is indexed.
    m_info.videoSamplings = {imx50At2997()};
    m_info.videoFrameRate = TN_FR_29_97;
    m_info.timecodeRate = TN_FR_29_97;
    m_info.duration = 4;
    ASSERT_EQ(write(tnMxfOP1A::kD10), TN_S_OK);
    std::vector<std::string> aes3;
    std::vector<std::string> index;
    for (const std::string& line : walk()) {
        // rfind from position 0 can match only at the start, so this is a prefix test.
        if (line.rfind("aes3", 0) == 0) aes3.push_back(line);
        if (line.rfind("index", 0) == 0) index.push_back(line);
    }
    // 8008 samples in five frames: 1601, 1602, 1601, 1602, 1602.
    EXPECT_EQ(aes3, (std::vector<std::string>{"aes3 1 1601 00", "aes3 2 1602 00", "aes3 3 1601 00", "aes3 4 1602 00"}));
    tnWriteComposition composition(m_info);
    const std::uint64_t picture = composition.maxVideoFrameBytes() + 20;
    // Offset of the fourth frame: three pictures, three sound elements of 32 bytes a sample (8
    // words of 4), and for each element 24 bytes of key, length and AES3 header. The samples give
    // 32 x 4804 = 153728 bytes.
    const std::uint64_t last = 3 * picture + 32 * (1601 + 1602 + 1601) + 3 * 24;
    // Start 0, duration 4, no constant unit size, two deltas (picture and sound), four entries,
    // first offset 0.
    EXPECT_EQ(index, std::vector<std::string>{"index 0 4 0 2 4 0 " + std::to_string(last)});
    // Each sample: eight little-endian words that hold only their channel number.
    const std::string bytes = test::readFile(m_file);
    const std::size_t element = bytes.find("\x06\x0E\x2B\x34\x01\x02\x01\x01\x0D\x01\x03\x01\x06\x01\x10");
    ASSERT_NE(element, std::string::npos);
    std::string words;
    for (char ch = 0; ch < 8; ++ch) words += std::string{ch, 0, 0, 0};
    // Skips key, length and the 4-byte AES3 header, then compares the first two samples of 32
    // bytes each.
    EXPECT_EQ(bytes.substr(element + 24, 64), words + words);
}

TEST_F(MxfOP1ASmall, TextsAreBigEndianUtf16) {
    m_info.firstLabel = std::wstring(L"Clip \u00E9t\u00E9");
    ASSERT_EQ(write(), TN_S_OK);
    const std::string bytes = test::readFile(m_file);
    // High byte first, so U+00E9 becomes 00 E9. It handles only characters that fit in one 16-bit
    // unit, which is enough for these texts.
    const auto utf16be = [](const std::wstring& text) {
        std::string out;
        for (const wchar_t ch : text) out += std::string{static_cast<char>(ch >> 8), static_cast<char>(ch & 0xFF)};
        return out;
    };
    // The label comes from the description, the other texts from the writer itself, so both ways
    // into the header are checked.
    for (const std::wstring text : {L"Clip \u00E9t\u00E9", L"Tolvern", L"Halvex", tnVersion::kCommaText}) {
        SCOPED_TRACE(tnUtils::Strings::ToNarrow(text));
        EXPECT_NE(bytes.find(utf16be(text)), std::string::npos);
    }
}

TEST_F(MxfOP1ASmall, AFrameLargerThanTheLargestIsRefused) {
    // One byte over the 144000 limit, and only at frame 2, so the refusal comes in the middle of
    // the essence.
    m_reader.makeFrame = [](std::uint32_t n) { return std::string(n == 2 ? 144001 : 1000, 'x'); };
    EXPECT_EQ(write(), tnMxfOP1A::kFrameTooLarge);
}

TEST_F(MxfOP1ASmall, AFileWithoutSoundNamesOnlyThePictureContainer) {
    ASSERT_EQ(write(), TN_S_OK);
    const std::string bytes = test::readFile(m_file);
    // The header pack's EssenceContainers batch: its count, then one label.
    EXPECT_EQ(bytes.substr(16 + 4 + 80, 8), std::string("\0\0\0\x01\0\0\0\x10", 8));
    // The picture container (DV-DIF) is also the Multiple Descriptor's.
    const std::string container = bytes.substr(16 + 4 + 88, 16);
    // Only the first 13 bytes are fixed here; the last three name the variant of the mapping.
    EXPECT_EQ(container.substr(0, 13), std::string("\x06\x0E\x2B\x34\x04\x01\x01\x01\x0D\x01\x03\x01\x02"));
    const std::size_t multiple = bytes.find("\x06\x0E\x2B\x34\x02\x53\x01\x01\x0D\x01\x01\x01\x01\x01\x44\x00");
    ASSERT_NE(multiple, std::string::npos);
    // The length field is four bytes: one that gives its form at 16, then three of big-endian
    // value.
    const std::size_t length = static_cast<unsigned char>(bytes[multiple + 17]) << 16 |
                               static_cast<unsigned char>(bytes[multiple + 18]) << 8 |
                               static_cast<unsigned char>(bytes[multiple + 19]);
    // Local tag 30 04, length 16, then the very label found in the header pack. Limiting the
    // search to this set keeps another descriptor from satisfying it.
    EXPECT_NE(bytes.substr(multiple + 20, length).find(std::string("\x30\x04\x00\x10", 4) + container),
              std::string::npos);
}

TEST_F(MxfOP1ASmall, PairsOfAMonoSourceBecomeOneTrackPerChannel) {
    m_info.channelCount = 1;
    m_info.outputChannelCount = 1;
    m_info.bitsPerSample = 16;
    // Four frames of 1920 samples at 2 bytes each.
    m_reader.audio = std::string(4 * 1920 * 2, '\x11');
    m_reader.audioFrameBytes = 2;
    tnMxfComposition composition(m_info, &m_reader);
    auto essence = essenceOn(m_file);
    ASSERT_EQ(essence->create(), TN_S_OK);
    auto writer = tnMxfOP1A::create(tnMxfOP1A::kPairElements | kBwf, essence);
    ASSERT_EQ(writer->writeHeader(composition, true), TN_S_OK);
    // The change shows only after writeHeader, which needs the composition's channel count: one
    // channel cannot fill a pair. The mask leaves the other flags out of the comparison.
    EXPECT_EQ(writer->wrapFlags() & (tnMxfOP1A::kPairElements | tnMxfOP1A::kMonoElements), tnMxfOP1A::kMonoElements);
    essence->close();
}

TEST_F(MxfOP1ASmall, UnsupportedVideoIsRefused) {
    // Only the family is changed, so the refusal rests on the codec and not on size or rate.
    m_info.videoSamplings.front().set(L"family", L"prores");
    test::CapturedLog log;
    EXPECT_EQ(write(), tnMxfOP1A::kVideoUnsupported);
    EXPECT_NE(log.text().find("Video type unsupported in MXF"), std::string::npos);
}

TEST_F(MxfOP1ASmall, Aes3SoundNeedsD10AndSixteenOrTwentyFourBits) {
    m_info.channelCount = 2;
    m_info.outputChannelCount = 2;
    const struct {
        std::uint64_t flags;
        std::uint32_t bits;
    } refused[] = {
        {tnMxfOP1A::kAes3Element, 24}, {tnMxfOP1A::kD10, 20}, {tnMxfOP1A::kD10 | tnMxfOP1A::kAes3Element, 8}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.bits);
        m_info.bitsPerSample = r.bits;
        try {
            write(r.flags);
            ADD_FAILURE() << "no exception";
        } catch (const tnException& e) {
            EXPECT_EQ(static_cast<tnResult>(e.code()), tnMxfOP1A::kBadAudioDepth);
            // The message names the depth, so the user can see which setting was refused.
            EXPECT_NE(tnUtils::Strings::ToNarrow(e.message()).find("(sample depth=" + std::to_string(r.bits) + ")"),
                      std::string::npos);
        }
    }
}

TEST_F(MxfOP1ASmall, SoundWithoutAnElementKeyIsRefused) {
    // No sound format bit: the codec gives no sound element key.
    m_info.channelCount = 2;
    m_info.outputChannelCount = 2;
    m_info.bitsPerSample = 16;
    try {
        // The DV case's flags without kBwf. The header step throws, so this ends up in the handler
        // and not in a result code.
        write(tnMxfOP1A::kPairElements);
        ADD_FAILURE() << "no exception";
    } catch (const tnParseException& e) {
        EXPECT_EQ(static_cast<tnResult>(e.code()), tnMxfOP1A::kNoSoundKey);
        EXPECT_EQ(tnUtils::Strings::ToNarrow(e.message()), "newSrcAudioClip needs SoundCP assigned");
    }
}

TEST_F(MxfOP1ASmall, ReadCodesEndOrContinueTheWrite) {
    HALVEX_NEED_TOOLS("python3");
    const struct {
        const char* name;
        std::vector<tnResult> codes;  // at frame 1, then 2
        bool withFrame;               // answered with the frame, or instead of it
        tnResult result;
        std::size_t pictures;
    } cases[] = {
        {"cancelled", {IReaderClip::kCancelled}, false, IReaderClip::kCancelled, 1},
        // A stop ends the file before the read that said so: no picture of zeros.
        {"stopped", {IReaderClip::kStopped}, false, TN_S_OK, 1},
        {"lost server", {TN_E_COM_RECEIVE, TN_E_COM_SEND}, true, TN_S_OK, 4},
        // Free running needs the frame; without it there is nothing to write.
        {"lost server without the frame", {TN_E_COM_RECEIVE, TN_E_COM_SEND}, false, TN_E_COM_RECEIVE, 1},
        {"failed", {TN_E_UNKNOWN}, false, TN_E_UNKNOWN, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedLog log;
        // The reader lives through all rounds; codes left from an earlier one would fire again.
        m_reader.videoCodes.clear();
        m_reader.answerCodes.clear();
        // Codes start at frame 1, so frame 0 is always read well. answerCodes come with the frame,
        // videoCodes in its place.
        for (std::size_t i = 0; i < c.codes.size(); ++i)
            (c.withFrame ? m_reader.answerCodes : m_reader.videoCodes)
                .emplace(static_cast<std::uint32_t>(i + 1), c.codes[i]);
        EXPECT_EQ(write(), c.result);
        // The walk also checks the file's structure: even after a failed write the walker has to
        // get through it without an error.
        const auto lines = walk();
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(
                      lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("picture", 0) == 0; })),
                  c.pictures);
        const std::string text = log.text();
        const std::string lost = "lost connection to Halvex Server";
        EXPECT_EQ(text.find(lost) != std::string::npos, c.codes.front() == TN_E_COM_RECEIVE);
        // First and last hit agree, so the loss is logged once although two reads report it. When
        // the text is absent, both are npos.
        EXPECT_EQ(text.find(lost), text.rfind(lost));
    }
}

TEST_F(MxfOP1ASmall, VariableIndexSegmentsHoldAtMostTheirEntriesAndContinue) {
    HALVEX_NEED_TOOLS("python3");
    // 29.97 without a KAG: one entry per frame, two mono 24-bit elements,
    // so 65527 / (4 x 2 + 11) = 3448 entries a segment.
    m_info.videoSamplings = {tnVideoSampling2::makeDV25_525(L"interlace", false)};
    m_info.videoFrameRate = TN_FR_29_97;
    m_info.timecodeRate = TN_FR_29_97;
    m_info.audioFrameGroup = 5;
    m_info.audioSamplesPerGroup = 8008;
    m_info.channelCount = 2;
    m_info.outputChannelCount = 2;
    m_info.bitsPerSample = 24;
    // Needs three segments: 2 x 3448 = 6896, which leaves 104 entries for the last.
    m_info.duration = 7000;
    tnMxfComposition composition(m_info, &m_reader);
    auto essence = essenceOn(m_file);
    ASSERT_EQ(essence->create(), TN_S_OK);
    auto writer = tnMxfOP1A::create(tnMxfOP1A::kMonoElements | kBwf, essence);
    // Only the header is written. For a stated length the whole index is already in it, so no
    // frame has to be read.
    ASSERT_EQ(writer->writeHeader(composition, true), TN_S_OK);
    ASSERT_EQ(essence->close(), TN_S_OK);

    // The DV 525-line frame bound, an element, and each frame's two elements.
    const std::uint64_t picture = composition.maxVideoFrameBytes() + 20;
    const auto offsetOf = [&](std::uint64_t frame) {
        // Before a frame lie as many pictures, and for each of the two mono elements 3 bytes a
        // sample plus 20 bytes of key and length a frame.
        return frame * picture + 2 * (composition.samplesUpTo64(frame) * 3 + 20 * frame);
    };
    std::vector<std::string> expected;
    // A segment starts where the last ended, but its offsets go on from the start of the essence
    // and not from the segment.
    for (const std::uint32_t start : {0u, 3448u, 6896u}) {
        const std::uint32_t count = std::min(3448u, 7000 - start);
        expected.push_back("index " + std::to_string(start) + " " + std::to_string(count) + " 0 3 " +
                           std::to_string(count) + " " + std::to_string(offsetOf(start)) + " " +
                           std::to_string(offsetOf(start + count - 1)));
    }
    std::vector<std::string> segments;
    for (const std::string& line : walk())
        if (line.rfind("index", 0) == 0) segments.push_back(line);
    EXPECT_EQ(segments, expected);
}

// ---- attribute routing --------------------------------------------------------------------------

struct Route {
    const wchar_t* name;
    std::int32_t kind;
    std::int32_t number;
};

TEST(MxfCompositionRouting, TheTrackComesFromTheName) {
    // Kind 1 is a video track, 2 an audio track, and 0 neither. The word before the equals sign
    // must be written "Track", while the letter after it may be small. A letter without a number
    // gives 0, 0, but an unknown letter keeps its number, as x7 does. Blanks and a sign before the
    // number are accepted.
    const Route routes[] = {
        {L"Title Track=A3", 2, 3}, {L"Track=a12", 2, 12},  {L"Track=V1", 1, 1}, {L"Track=v2 Note", 1, 2},
        {L"Track=x7", 0, 7},       {L"Title", 0, 0},       {L"Track=", 0, 0},   {L"Track=A", 0, 0},
        {L"Track=Aq", 0, 0},       {L"Track=A -4", 2, -4}, {L"track=A3", 0, 0},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(tnUtils::Strings::ToNarrow(route.name));
        const auto selection = tnMxfComposition::trackOf(route.name);
        EXPECT_EQ(selection.kind, route.kind);
        EXPECT_EQ(selection.number, route.number);
    }
}

TEST(MxfCompositionRouting, AttributesLandInTheEntryOfTheirTrack) {
    const std::vector<compositionInfo::LinkedSource> attributes = {
        {L"DMS.CLIP.Title Track=A3", L"sound three"},
        {L"DMS.CLIP.Title Track=x7", L"seven"},
        {L"DMS.CLIP.Title", L"whole file"},
    };
    compositionInfo info;
    std::size_t given = 0;
    info.sourceEnumerator = [&](int kind, compositionInfo::LinkedSource& entry) {
        // Answers only for kind 0 and ends when all are given, as the composition asks until it
        // gets false.
        if (kind != 0 || given == attributes.size()) return false;
        entry = attributes[given++];
        return true;
    };
    tnMxfComposition composition(info, nullptr);
    using Attribute = dmsAttributeMap::Attribute;
    // The DMS.CLIP. prefix chooses the framework and is removed; the track part stays in the
    // stored name. Without a track the entry is 0, 0, the whole file.
    const struct {
        int kind;
        int number;
        Attribute attribute;
    } expected[] = {{2, 3, {L"Title Track=A3", L"sound three"}},
                    {0, 7, {L"Title Track=x7", L"seven"}},
                    {0, 0, {L"Title", L"whole file"}}};
    for (const auto& e : expected) {
        SCOPED_TRACE(tnUtils::Strings::ToNarrow(e.attribute.name));
        const dmsAttributeMap::TrackEntry* entry = composition.dmsAttributes().entry(e.kind, e.number);
        // Stops here when no entry was made for the track, as the next line reads through the
        // pointer.
        ASSERT_NE(entry, nullptr);
        // Compares the whole list, so an attribute that also landed in another track's entry would
        // be noticed there.
        EXPECT_EQ(entry->framework(dmsAttributeMap::kFrameworkClip), std::vector<Attribute>{e.attribute});
    }
    EXPECT_TRUE(composition.dmsAttributes().dms1Present());
}

TEST(MxfCompositionIds, TheFilePackageIsNewForEveryCompositionAndTheSecondUmidStaysZero) {
    compositionInfo info;
    info.duration = 1;
    tnMxfComposition first(info, nullptr);
    tnMxfComposition second(info, nullptr);
    ASSERT_EQ(first.makePackageIds(nullptr), TN_S_OK);
    ASSERT_EQ(second.makePackageIds(nullptr), TN_S_OK);
    // Both compositions come from the same description, so the difference must come from making
    // the ids and not from the input.
    EXPECT_NE(first.filePackageUmid().value(), second.filePackageUmid().value());
    EXPECT_NE(first.filePackageUmid().value(), first.materialPackageUmid().value());
    EXPECT_EQ(first.filePackageUmid().value()[10], 0x0D);
    // Checked after makePackageIds, which fills the other two but must leave this one alone.
    EXPECT_EQ(first.noSourceUmid().value(), tnUMID::Value{});
}

TEST(MxfCompositionIds, AMissingDataFrameIsReported) {
    compositionInfo info;
    FakeReaderClip reader;
    tnMxfComposition composition(info, &reader);
    std::shared_ptr<TransferBuffer> buffer;
    // The reader was given no data frames, so this must come back as a code of its own, with
    // nothing thrown.
    EXPECT_EQ(composition.readDataFrame(0, buffer), tnMxfComposition::kNoFrame);
}

}  // namespace
