// OP1a files written by the spine-file writers through the header model, one
// package per track (Legacy) or XDCAM style, from frames and audio that ffmpeg
// made, served by a fake engine reader. Judged by ffprobe and ffmpeg (every
// frame decoded as made, the sound), mediainfo (OP-1a, timecode), GStreamer's
// demuxer (the XDCAM-style files read to the end), the KLV walker
// (partitions, RIP, index entries) and our own parser (package names).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
#include "tnAttributeKeys.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnMxfComposition.h"
#include "tnMxfParser.h"
#include "tnMxfWriters.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2H264.h"
#include "tnVideoSampling2MPEG2.h"

namespace {

namespace test = halvex::test;
namespace fs = std::filesystem;
using halvex::test::mxfwrite::decodedHashes;
using halvex::test::mxfwrite::essenceOn;
using halvex::test::mxfwrite::packetsOf;

constexpr std::uint64_t kBwf = 0x400000000;

enum class Style { Legacy, XDCam };

struct Case {
    const char* name;
    Style style;
    const char* size;
    const char* rateText;
    EFrameRate rate;
    std::uint32_t frames;
    std::vector<std::string> video;
    const char* rawFormat;
    tnVS (*sampling)();
    std::uint64_t flags;
    std::uint32_t channels;
    std::uint32_t bits;
    // Expected: sound streams and channels in each, by ffprobe.
    std::uint32_t soundStreams;
    std::uint32_t channelsPerStream;
    // The source states no length (a transport stream's): it ends where its
    // frames do.
    bool lengthUnknown = false;
};

tnVS dv25() { return tnVideoSampling2::makeDV25_625(L"interlace", false); }
tnVS dnxhd1080i() { return tnVideoSampling2::makeDNxHD(1242); }
tnVS xdcam422At25() { return tnVideoSampling2::makeXDCAM_HD422_50(L"interlace", 12, 1080); }
tnVS xdcam422At2997() { return tnVideoSampling2::makeXDCAM_HD422_50(L"interlace", 15, 1080); }
tnVS imx50() { return tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608); }
tnVS imx50At2997() { return tnVideoSampling2::makeMPEG2_IMX(50000000, 480, 512); }
tnVS avcIntra100() { return tnVideoSampling2::makeMPEG4_AVCIntra100(L"interlace", 1080); }

std::vector<std::string> longGop(const char* gop) {
    return {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-g", gop, "-bf", "2", "-b:v", "8M", "-flags", "+ildct"};
}

const std::vector<std::string> kDv = {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"};
const std::vector<std::string> kDnxhd = {"-c:v", "dnxhd", "-b:v", "145M", "-pix_fmt", "yuv422p", "-flags", "+ildct"};
const std::vector<std::string> kAvcIntra100 = {"-c:v",        "libx264",   "-pix_fmt",
                                               "yuv422p10le", "-x264opts", "avcintra-class=100:interlaced=1:tff=1"};
// The flags of an IMX source through the AS-11 writers: eight channels to an
// AES3 element.
constexpr std::uint64_t kAes3Layout = 0x1000000000402;

const Case kCases[] = {
    {"LegacyDv25Pairs", Style::Legacy, "720x576", "25", TN_FR_25, 10, kDv, "dv", dv25, tnMxf::kPairTracks | kBwf, 4, 16,
     2, 2},
    {"XDCamDv25Mono", Style::XDCam, "720x576", "25", TN_FR_25, 10, kDv, "dv", dv25, tnMxf::kMonoTracks | kBwf, 2, 16, 2,
     1},
    {"LegacyDnxhdMonoAt2997", Style::Legacy, "1920x1080", "30000/1001", TN_FR_29_97, 10, kDnxhd, "dnxhd", dnxhd1080i,
     tnMxf::kMonoTracks | kBwf, 2, 24, 2, 1},
    {"XDCamDnxhdMonoAt2997", Style::XDCam, "1920x1080", "30000/1001", TN_FR_29_97, 10, kDnxhd, "dnxhd", dnxhd1080i,
     tnMxf::kMonoTracks | kBwf, 2, 24, 2, 1},
    {"LegacyXdcam422At25", Style::Legacy, "1920x1080", "25", TN_FR_25, 40, longGop("12"), "mpeg2video", xdcam422At25,
     tnMxf::kMonoTracks | kBwf, 8, 24, 8, 1},
    {"XDCamXdcam422At25", Style::XDCam, "1920x1080", "25", TN_FR_25, 500, longGop("12"), "mpeg2video", xdcam422At25,
     tnMxf::kMonoTracks | kBwf, 8, 24, 8, 1},
    {"LegacyXdcam422At2997", Style::Legacy, "1920x1080", "30000/1001", TN_FR_29_97, 40, longGop("15"), "mpeg2video",
     xdcam422At2997, tnMxf::kMonoTracks | kBwf, 8, 24, 8, 1},
    {"LegacyAvcIntra100", Style::Legacy, "1920x1080", "25", TN_FR_25, 10, kAvcIntra100, "h264", avcIntra100,
     tnMxf::kPairTracks | kBwf, 4, 24, 2, 2},
    {"XDCamAvcIntra100", Style::XDCam, "1920x1080", "25", TN_FR_25, 10, kAvcIntra100, "h264", avcIntra100,
     tnMxf::kMonoTracks | kBwf, 2, 24, 2, 1},
    {"LegacyImx50Aes3", Style::Legacy, "720x608", "25", TN_FR_25, 10, halvex::test::mxfwrite::kImx, "mpeg2video", imx50,
     kAes3Layout, 4, 24, 1, 4},
    {"LegacyImx50Aes3EightChannels", Style::Legacy, "720x608", "25", TN_FR_25, 10, halvex::test::mxfwrite::kImx,
     "mpeg2video", imx50, kAes3Layout, 8, 24, 1, 8},
    {"XDCamImx50Aes3", Style::XDCam, "720x608", "25", TN_FR_25, 10, halvex::test::mxfwrite::kImx, "mpeg2video", imx50,
     kAes3Layout, 4, 16, 1, 4},
    {"XDCamImx50Aes3At2997", Style::XDCam, "720x512", "30000/1001", TN_FR_29_97, 10, halvex::test::mxfwrite::kImx,
     "mpeg2video", imx50At2997, kAes3Layout, 4, 24, 1, 4},
    {"XDCamXdcam422At2997", Style::XDCam, "1920x1080", "30000/1001", TN_FR_29_97, 300, longGop("15"), "mpeg2video",
     xdcam422At2997, tnMxf::kMonoTracks | kBwf, 8, 24, 8, 1},
    // Constant-size and per-frame indexes of a source of no stated length.
    {"LegacyImx50Aes3OfNoStatedLength", Style::Legacy, "720x608", "25", TN_FR_25, 10, halvex::test::mxfwrite::kImx,
     "mpeg2video", imx50, kAes3Layout, 4, 24, 1, 4, true},
    {"XDCamDv25MonoOfNoStatedLength", Style::XDCam, "720x576", "25", TN_FR_25, 10, kDv, "dv", dv25,
     tnMxf::kMonoTracks | kBwf, 2, 16, 2, 1, true},
    {"XDCamXdcam422At2997OfNoStatedLength", Style::XDCam, "1920x1080", "30000/1001", TN_FR_29_97, 40, longGop("15"),
     "mpeg2video", xdcam422At2997, tnMxf::kMonoTracks | kBwf, 2, 24, 2, 1, true},
};

compositionInfo describe(const Case& c) {
    compositionInfo info;
    info.name = L"spine";
    info.firstLabel = std::wstring(L"Written clip");
    info.videoSamplings.push_back(c.sampling());
    info.videoFrameRate = c.rate;
    info.timecodeRate = c.rate;
    info.videoTrackCount = 1;
    info.duration = c.lengthUnknown ? tnBaseComposition::kUnknownDuration : c.frames;
    info.startTimecode = 0x10000000;  // 10:00:00:00
    info.channelCount = c.channels;
    info.outputChannelCount = c.channels;
    info.audioTrackCount = c.channels ? 1 : 0;
    info.bitsPerSample = c.bits;
    info.byteOrder = 2;
    const bool ntsc = c.rate == TN_FR_29_97;
    info.audioFrameGroup = ntsc ? 5 : 1;
    info.audioSamplesPerGroup = ntsc ? 8008 : 1920;
    return info;
}

std::shared_ptr<tnMxfOp1aFileEx> writerFor(Style style, std::shared_ptr<tnEssence> essence) {
    if (style == Style::Legacy) return tnMxfOp1aFileExLegacy::create(std::move(essence));
    return tnMxfOp1aFileExXDCamStyle::create(std::move(essence));
}

// Writes the file the way the writer plug-in does.
tnResult writeFile(const fs::path& file, const Case& c, FakeReaderClip& source) {
    const compositionInfo info = describe(c);
    tnMxfComposition composition(info, &source);
    EXPECT_EQ(composition.makePackageIds(nullptr), TN_S_OK);
    source.samplesBefore.clear();
    for (std::uint32_t n = 0; n <= c.frames + 5; ++n) source.samplesBefore.push_back(composition.samplesUpTo64(n));
    auto writer = writerFor(c.style, essenceOn(file));
    writer->closedHeader = true;
    tnResult result = writer->setKag(-1);
    if (result == TN_S_OK) result = writer->init(composition, c.flags);
    if (result == TN_S_OK) result = writer->writeEssence(composition, &source);
    const tnResult closed = writer->closeFile(tnFailed(result));
    return tnFailed(result) ? result : closed;
}

// A case's source and written file, made once for all its tests.
struct Made {
    fs::path source;
    fs::path file;
    std::string pcm;
    std::vector<std::string> walk;
    tnResult written = TN_E_FAIL;
};

const Made& made(const Case& c) {
    static std::map<std::string, Made> cases;
    if (auto found = cases.find(c.name); found != cases.end()) return found->second;
    Made& m = cases[c.name];
    const fs::path folder = test::freshDir("spine");
    m.source = folder / (std::string("source.") + c.rawFormat);
    std::vector<std::string> arguments = test::ffmpegPattern(c.size, c.rateText, "30");
    arguments.insert(arguments.end(), {"-frames:v", std::to_string(c.frames)});
    arguments.insert(arguments.end(), c.video.begin(), c.video.end());
    arguments.insert(arguments.end(), {"-f", c.rawFormat});
    test::ffmpegMake(arguments, m.source);
    FakeReaderClip reader;
    reader.frames = packetsOf(m.source);
    EXPECT_EQ(reader.frames.size(), c.frames);

    const std::uint32_t bytes = c.bits / 8;
    tnWriteComposition cadence(describe(c));
    const std::uint64_t samples = cadence.samplesUpTo64(c.frames);
    std::string expressions;
    for (std::uint32_t ch = 0; ch < c.channels; ++ch)
        expressions += (ch ? "|" : "") + std::string("0.5*sin(2*PI*") + std::to_string(300 + 110 * ch) + "*t)";
    const fs::path pcm = folder / "source.pcm";
    test::ffmpegMake({"-f", "lavfi", "-i", "aevalsrc=" + expressions + ":s=48000", "-af",
                      "atrim=end_sample=" + std::to_string(samples), "-f", c.bits == 24 ? "s24le" : "s16le"},
                     pcm);
    m.pcm = test::readFile(pcm);
    m.pcm.resize(samples * c.channels * bytes, '\0');
    reader.audio = m.pcm;
    reader.audioFrameBytes = c.channels * bytes;

    m.file = folder / "out.mxf";
    m.written = writeFile(m.file, c, reader);
    const auto walked = test::run({"python3", (test::buildBin() / "klv_walk.py").string(), "--op1a", m.file.string()});
    EXPECT_EQ(walked.exitCode, 0) << walked.err;
    std::istringstream lines(walked.out);
    for (std::string line; std::getline(lines, line);) m.walk.push_back(line);
    return m;
}

class MxfSpineFileWrite : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "python3");
        const Made& m = made(GetParam());
        ASSERT_EQ(m.written, TN_S_OK);
        ASSERT_FALSE(m.walk.empty());
        m_made = &m;
    }

    // The walker's lines that begin with the word, split into words.
    std::vector<std::vector<std::string>> walked(const std::string& word) const {
        std::vector<std::vector<std::string>> found;
        for (const std::string& line : m_made->walk) {
            std::istringstream words(line);
            std::vector<std::string> fields;
            for (std::string w; words >> w;) fields.push_back(w);
            if (!fields.empty() && fields[0] == word) found.push_back(fields);
        }
        return found;
    }

    const Made* m_made = nullptr;
};

std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Files, MxfSpineFileWrite, testing::ValuesIn(kCases), caseName);

TEST_P(MxfSpineFileWrite, FfmpegDecodesEveryFrameAndTheSound) {
    const Case& c = GetParam();
    const auto probed = test::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "a", "-show_entries",
                                   "stream=channels,nb_read_frames", "-of", "csv=p=0", m_made->file.string()});
    ASSERT_EQ(probed.exitCode, 0) << probed.err;
    std::string sound;
    for (std::uint32_t s = 0; s < c.soundStreams; ++s)
        sound += std::to_string(c.channelsPerStream) + "," + std::to_string(c.frames) + "\n";
    EXPECT_EQ(probed.out, sound);
    const auto written = decodedHashes(m_made->file, "0:v:0");
    EXPECT_EQ(written.size(), c.frames);
    EXPECT_EQ(written, decodedHashes(m_made->source, "0:v:0"));

    // The last sound stream carries the last channel(s) as made.
    const std::uint32_t bytes = c.bits / 8;
    const auto last =
        test::run({"ffmpeg", "-v", "error", "-i", m_made->file.string(), "-map",
                   "0:a:" + std::to_string(c.soundStreams - 1), "-f", c.bits == 24 ? "s24le" : "s16le", "-"});
    ASSERT_EQ(last.exitCode, 0) << last.err;
    std::string expected;
    const std::uint32_t first = c.channels - c.channelsPerStream;
    for (std::size_t at = 0; at + c.channels * bytes <= m_made->pcm.size(); at += c.channels * bytes)
        expected += m_made->pcm.substr(at + first * bytes, c.channelsPerStream * bytes);
    EXPECT_TRUE(last.out == expected) << last.out.size() << " bytes for " << expected.size();
}

TEST_P(MxfSpineFileWrite, MediainfoSeesOp1aAndTheTimecode) {
    const auto info = test::run({"mediainfo", "--Inform=General;%Format%|%Format_Profile%", m_made->file.string()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, "MXF|OP-1a\n");
    const auto timecode = test::run({"mediainfo", "--Inform=Other;%TimeCode_FirstFrame%\\n", m_made->file.string()});
    EXPECT_NE(timecode.out.find(GetParam().rate == TN_FR_29_97 ? "10:00:00;00" : "10:00:00:00"), std::string::npos)
        << timecode.out;
}

TEST_P(MxfSpineFileWrite, GstreamerReadsEveryFrame) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    if (GetParam().style == Style::Legacy) {
        // Each track's file package has an essence container data set of its
        // own, all naming the one body stream (BodySID 1, IndexSID 2): the
        // demuxer takes that stream for the first package's alone and stops
        // at the first sound element. ffmpeg and mediainfo judge this layout.
        GTEST_SKIP() << "mxfdemux reads one body stream as one package's";
    }
    halvex::test::mxfwrite::expectMxfdemuxReadsFrames(m_made->file, GetParam().frames);
}

TEST_P(MxfSpineFileWrite, TheHeadersStateTheFramesWritten) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    const double rate = GetParam().rate == TN_FR_29_97 ? 30000.0 / 1001 : 25;
    // mxfdemux does not read the Legacy layout (above).
    halvex::test::mxfwrite::expectStatedLength(m_made->file, GetParam().frames, rate, GetParam().style == Style::XDCam);
}

TEST_P(MxfSpineFileWrite, PartitionsAndRandomIndexPackHoldTogether) {
    const auto walkedPartitions =
        test::run({"python3", (test::buildBin() / "klv_walk.py").string(), "--partitions", m_made->file.string()});
    ASSERT_EQ(walkedPartitions.exitCode, 0) << walkedPartitions.err;
    const auto packs = walked("partition");
    ASSERT_GE(packs.size(), 3u);
    EXPECT_EQ(packs.front()[2], "header");
    EXPECT_EQ(packs.back()[2], "footer");
    // Legacy: the index in a body partition of its own before the footer;
    // XDCAM style: the index follows the footer pack.
    const bool xdcam = GetParam().style == Style::XDCam;
    const auto& footer = packs.back();
    const bool constant = walked("entry").empty();
    EXPECT_EQ(footer[8], xdcam && !constant ? "2" : "0");
    // Every system item counts its package from the start timecode.
    const auto systems = walked("system");
    ASSERT_EQ(systems.size(), xdcam ? GetParam().frames : 0u);
    if (xdcam) {
        EXPECT_EQ(systems.front()[2], "10:00:00:00");
        // The low 16 bits of the package's frame count, 10:00:00:01.
        const bool drop = GetParam().rate == TN_FR_29_97;
        const std::uint32_t count = 10u * 3600 * (drop ? 30 : 25) - (drop ? 10u * 108 : 0) + 1;
        EXPECT_EQ(systems[1][4], std::to_string(count & 0xFFFF));
    }
}

// AES3 elements: one a package, the cadence place and samples of its frame,
// the source's channels marked valid; every package takes the constant
// edit unit of the index.
TEST_P(MxfSpineFileWrite, Aes3ElementsFollowTheCadenceAndTheIndex) {
    const Case& c = GetParam();
    const auto elements = walked("aes3");
    if (c.flags != kAes3Layout) {
        EXPECT_TRUE(elements.empty());
        return;
    }
    ASSERT_EQ(elements.size(), c.frames);
    const bool ntsc = c.rate == TN_FR_29_97;
    const char* cadence[] = {"1602", "1601", "1602", "1601", "1602"};
    for (std::uint32_t n = 0; n < c.frames; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(elements[n][1], ntsc ? std::to_string(n % 5 + 1) : "0");
        EXPECT_EQ(elements[n][2], ntsc ? cadence[n % 5] : "1920");
        EXPECT_EQ(elements[n][3], c.channels >= 8 ? "ff" : "0f");
    }
    // mediainfo finds the source's channels as PCM in the element.
    const auto audio =
        test::run({"mediainfo", "--Inform=Audio;%Format%|%Channel(s)%|%BitDepth%", m_made->file.string()});
    EXPECT_EQ(audio.out, "PCM|" + std::to_string(c.channels) + "|" + std::to_string(c.bits) + "\n");
    const auto segments = walked("index");
    ASSERT_EQ(segments.size(), 1u);
    const std::uint64_t unit = std::stoull(segments[0][3]);
    ASSERT_NE(unit, 0u);
    EXPECT_EQ(unit % 512, 0u);
    // The essence partition (BodySID 1, no index) holds its pack on one KAG,
    // then every package up to the footer.
    const auto packs = walked("partition");
    const auto essence = std::find_if(packs.begin(), packs.end(),
                                      [](const auto& p) { return p[2] == "body" && p[8] == "0" && p[9] == "1"; });
    ASSERT_NE(essence, packs.end());
    EXPECT_EQ(std::stoull(packs.back()[1]), std::stoull((*essence)[1]) + 512 + c.frames * unit);
}

TEST_P(MxfSpineFileWrite, OurParserReadsThePackagesBack) {
    test::CapturedLog log;
    auto wrapper = tnMxf::create(essenceOn(m_made->file));
    tnComposition composition(false);
    ASSERT_EQ(wrapper->parse(composition), TN_S_OK) << log.text();
    EXPECT_EQ(composition.getDuration(), GetParam().frames);
    std::vector<std::wstring> names;
    for (const auto& [hash, package] : wrapper->parser()->sourcePackages()) names.push_back(package->packageName);
    std::sort(names.begin(), names.end());
    std::vector<std::wstring> expected;
    if (GetParam().style == Style::Legacy) {
        expected.push_back(L"Video");
        // An AES3 element holds eight channels, whatever the source has.
        const std::uint32_t per = GetParam().flags == kAes3Layout ? 8 : GetParam().channelsPerStream;
        for (std::uint32_t first = 1; first <= GetParam().channels; first += per)
            expected.push_back(L"Audio " + std::to_wstring(first) +
                               (per > 1 ? L"-" + std::to_wstring(first + per - 1) : L""));
        std::sort(expected.begin(), expected.end());
    } else {
        expected.push_back(L"");
    }
    EXPECT_EQ(names, expected);
}

// The pictures of a long-GOP source as ffprobe decodes them: the type of
// each in stored order, and stored and display positions of each other.
struct Pictures {
    std::vector<char> typeAt;
    std::vector<std::uint32_t> storedOf;
    std::map<std::uint32_t, std::uint32_t> displayOf;
};

Pictures picturesOf(const fs::path& source) {
    const auto probed = test::run({"ffprobe", "-v", "error", "-show_entries", "frame=pict_type,coded_picture_number",
                                   "-of", "csv=p=0", source.string()});
    EXPECT_EQ(probed.exitCode, 0) << probed.err;
    Pictures pictures;
    std::map<std::uint32_t, char> types;
    std::istringstream lines(probed.out);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (line.empty() || comma == std::string::npos) continue;
        const auto stored = static_cast<std::uint32_t>(std::stoul(line.substr(comma + 1)));
        pictures.displayOf[stored] = static_cast<std::uint32_t>(pictures.storedOf.size());
        pictures.storedOf.push_back(stored);
        types[stored] = line[0];
    }
    for (const auto& [stored, type] : types) pictures.typeAt.push_back(type);
    return pictures;
}

// The index entries of long-GOP pictures against ffprobe's picture types in
// stored order: flags, key-frame offsets and temporal offsets.
TEST_P(MxfSpineFileWrite, LongGopIndexEntriesMatchThePictures) {
    const Case& c = GetParam();
    if (c.sampling().getInt(tnAttributeKeys::kMpegMaxGopLength, 0) < 2) GTEST_SKIP() << "constant-size index";
    const Pictures pictures = picturesOf(m_made->source);
    ASSERT_EQ(pictures.typeAt.size(), c.frames);
    const auto entries = walked("entry");
    ASSERT_EQ(entries.size(), c.frames);
    const std::map<char, std::string> flags = {{'I', "c0"}, {'P', "22"}, {'B', "33"}};
    std::int32_t lastI = -1;
    std::int32_t previousI = -1;
    for (std::uint32_t s = 0; s < c.frames; ++s) {
        SCOPED_TRACE(s);
        const char type = pictures.typeAt[s];
        EXPECT_EQ(entries[s][3], flags.at(type));
        if (type == 'I') {
            previousI = lastI;
            lastI = static_cast<std::int32_t>(s);
        }
        // A B picture shown before its GOP's I picture refers to the GOP before.
        const bool leading = type == 'B' && previousI >= 0 &&
                             pictures.displayOf.at(s) < pictures.displayOf.at(static_cast<std::uint32_t>(lastI));
        const std::int32_t key = leading ? previousI : lastI;
        EXPECT_EQ(std::stoi(entries[s][2]), key - static_cast<std::int32_t>(s));
        // The picture shown at s is stored temporal offset entries later.
        EXPECT_EQ(std::stoi(entries[s][1]),
                  static_cast<std::int32_t>(pictures.storedOf[s]) - static_cast<std::int32_t>(s));
    }
}

// XDCAM style: a body partition starts at the first I picture (in stored
// order) from frame 228 at 25 fps or 285 at 29.97, then at the first I
// picture as far again after the one before.
TEST_P(MxfSpineFileWrite, BodyPartitionsFollowTheCadence) {
    const Case& c = GetParam();
    if (c.style != Style::XDCam || c.frames < 285) GTEST_SKIP() << "too short for a second body partition";
    std::vector<std::uint32_t> startFrames;
    std::uint32_t pictures = 0;
    for (const std::string& line : m_made->walk) {
        if (line.rfind("picture ", 0) == 0) ++pictures;
        if (line.rfind("partition ", 0) == 0 && line.find(" body ") != std::string::npos)
            startFrames.push_back(pictures);
    }
    const Pictures decoded = picturesOf(m_made->source);
    const std::uint32_t distance = c.rate == TN_FR_25 ? 228 : 285;
    std::vector<std::uint32_t> expected = {0};
    for (std::uint32_t s = 1; s < c.frames; ++s) {
        const std::uint32_t last = expected.size() == 1 ? 0 : expected.back();
        if (decoded.typeAt[s] == 'I' && s >= last + distance) expected.push_back(s);
    }
    ASSERT_GE(expected.size(), 2u);
    EXPECT_EQ(startFrames, expected);
}

// A growing source and post-charge, with a small long-GOP source.
class MxfSpineFileEnds : public testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "python3", "gst-inspect-1.0");
        m_folder = test::freshDir("spineends");
        const fs::path source = m_folder / "source.m2v";
        std::vector<std::string> arguments = test::ffmpegPattern("720x576", "25", "30");
        arguments.insert(arguments.end(), {"-frames:v", std::to_string(kSourceFrames)});
        const auto gop = longGop("12");
        arguments.insert(arguments.end(), gop.begin(), gop.end());
        arguments.insert(arguments.end(), {"-f", "mpeg2video"});
        test::ffmpegMake(arguments, source);
        m_reader.frames = packetsOf(source);
        ASSERT_EQ(m_reader.frames.size(), kSourceFrames);
    }

    // Writes an XDCAM-style file of the composition's frames; answers the
    // result and the walker's --op1a lines.
    tnResult write(compositionInfo info, bool postCharge, std::string& partitions) {
        tnMxfComposition composition(info, &m_reader);
        EXPECT_EQ(composition.makePackageIds(nullptr), TN_S_OK);
        m_file = m_folder / ("out" + std::to_string(++m_files) + ".mxf");
        auto writer = tnMxfOp1aFileExXDCamStyle::create(essenceOn(m_file));
        tnResult result = writer->setKag(-1);
        writer->setPostCharge(postCharge);
        if (result == TN_S_OK) result = writer->init(composition, 0);
        if (result == TN_S_OK) result = writer->writeEssence(composition, &m_reader);
        const tnResult closed = writer->closeFile(tnFailed(result));
        m_packages = writer->packagesWritten();
        const auto walked =
            test::run({"python3", (test::buildBin() / "klv_walk.py").string(), "--op1a", m_file.string()});
        EXPECT_EQ(walked.exitCode, 0) << walked.err;
        partitions = walked.out;
        return tnFailed(result) ? result : closed;
    }

    static compositionInfo describe(std::uint32_t frames, bool growing) {
        compositionInfo info;
        info.name = L"ends";
        info.videoSamplings.push_back(xdcam422At25());
        info.videoFrameRate = TN_FR_25;
        info.timecodeRate = TN_FR_25;
        info.videoTrackCount = 1;
        info.duration = frames;
        info.openEnded = growing;
        info.startTimecode = 0x10000000;
        return info;
    }

    static constexpr std::uint32_t kSourceFrames = 30;
    fs::path m_folder;
    fs::path m_file;
    int m_files = 0;
    std::uint32_t m_packages = 0;
    FakeReaderClip m_reader;
};

// A source still growing when the header was written: the header stays open
// and incomplete, the footer repeats the metadata with the frames written.
TEST_F(MxfSpineFileEnds, GrowingSourceLeavesTheHeaderOpenAndIncomplete) {
    std::string partitions;
    ASSERT_EQ(write(describe(0, true), false, partitions), TN_S_OK);
    EXPECT_EQ(m_packages, kSourceFrames);
    halvex::test::mxfwrite::expectMxfdemuxReadsFrames(m_file, kSourceFrames);
    // partition <offset> <kind> <status> <kag> <footer> <header bytes>: status
    // 1 open incomplete, 4 closed complete; the footer repeats the metadata.
    EXPECT_EQ(partitions.rfind("partition 0 header 1 512 0 ", 0), 0u) << partitions;
    const auto footer = partitions.find(" footer 4 512 ");
    ASSERT_NE(footer, std::string::npos) << partitions;
    std::istringstream words(partitions.substr(footer));
    std::string kind, status, kag, footerAt, headerBytes;
    words >> kind >> status >> kag >> footerAt >> headerBytes;
    EXPECT_NE(headerBytes, "0");
    test::CapturedLog log;
    auto wrapper = tnMxf::create(essenceOn(m_file));
    tnComposition composition(false);
    ASSERT_EQ(wrapper->parse(composition), TN_S_OK) << log.text();
    EXPECT_EQ(composition.getDuration(), kSourceFrames);
    for (const auto& [hash, clip] : wrapper->parser()->sourceClips()) EXPECT_EQ(clip->duration, kSourceFrames);
}

// Post-charge reads up to three frames beyond the end; a source that ends
// sooner ends the file successfully.
TEST_F(MxfSpineFileEnds, PostChargeReadsBeyondTheEnd) {
    std::string partitions;
    ASSERT_EQ(write(describe(24, false), true, partitions), TN_S_OK);
    // Three frames of post-charge, then one more: the B picture stored last
    // still waits for the P picture it is shown before.
    EXPECT_EQ(m_packages, 28u);
    EXPECT_EQ(*std::max_element(m_reader.videoReads.begin(), m_reader.videoReads.end()), 27u);
    // The packages beyond the end are not the material's: a reader stops at
    // its duration.
    halvex::test::mxfwrite::expectMxfdemuxReadsFrames(m_file, 24);

    test::CapturedLog log;
    m_reader.videoReads.clear();
    ASSERT_EQ(write(describe(kSourceFrames - 1, false), true, partitions), TN_S_OK);
    EXPECT_EQ(m_packages, kSourceFrames);
    EXPECT_NE(log.text().find("Unable to post-charge MPEG as no more frames available"), std::string::npos);
    halvex::test::mxfwrite::expectMxfdemuxReadsFrames(m_file, kSourceFrames - 1);
}

// The set-up alone, on descriptions that need no media.
struct SetUpCase {
    const char* name;
    bool picture;
    std::uint32_t channels;
    std::int32_t dppMode;
    bool suppressName;
    tnResult result;
    const char* log;
    // The material package's name and track IDs after a set-up that worked.
    const wchar_t* materialName;
    std::vector<std::uint32_t> trackIds;
};

const SetUpCase kSetUps[] = {
    {"NothingToWrite",
     false,
     0,
     0,
     false,
     TN_E_VIDEO_TYPE_UNSUPPORTED,
     "Unable to create MXF Attributes - no video or audio or vbi?",
     L"",
     {}},
    {"DppWithoutItsSets", true, 2, 2, false, TN_E_METADATA_OUTPUT, "Missing AS-11 Metadata", L"", {}},
    {"NameSuppressed", true, 2, 0, true, TN_S_OK, "", L"", {1, 2, 3, 4}},
    {"NamedByTheFirstText", true, 0, 0, false, TN_S_OK, "", L"Written clip", {1, 2}},
    {"SoundAloneFromTrackTwo", false, 2, 0, false, TN_S_OK, "", L"Written clip", {1, 2, 3}},
};

class MxfSpineFileSetUp : public testing::TestWithParam<SetUpCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, MxfSpineFileSetUp, testing::ValuesIn(kSetUps),
                         [](const testing::TestParamInfo<SetUpCase>& info) { return std::string(info.param.name); });

TEST_P(MxfSpineFileSetUp, BuildsTheHeaderModelOrRefuses) {
    const SetUpCase& c = GetParam();
    compositionInfo info = describe(kCases[1]);
    if (!c.picture) {
        info.videoSamplings.clear();
        info.videoTrackCount = 0;
    }
    info.channelCount = info.outputChannelCount = c.channels;
    info.audioTrackCount = c.channels ? 1 : 0;
    FakeReaderClip reader;
    tnMxfComposition composition(info, &reader);
    ASSERT_EQ(composition.makePackageIds(nullptr), TN_S_OK);
    auto writer = tnMxfOp1aFileExXDCamStyle::create(essenceOn(test::freshDir("spinesetup") / "out.mxf"));
    writer->dppMode = c.dppMode;
    writer->suppressName = c.suppressName;
    ASSERT_EQ(writer->setKag(-1), TN_S_OK);
    test::CapturedLog log;
    EXPECT_EQ(writer->init(composition, tnMxf::kMonoTracks | kBwf), c.result);
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    writer->closeFile(true);
    if (tnFailed(c.result)) return;
    const tnMxfParser& model = *writer->currentParser();
    ASSERT_EQ(model.materialPackages().size(), 1u);
    const MXFmaterialPackage& material = *model.materialPackages().begin()->second;
    EXPECT_EQ(material.packageName, c.materialName);
    std::vector<std::uint32_t> ids;
    for (tnUID* uid : material.tracks) ids.push_back(dynamic_cast<const MXFtrack&>(*mxfSetOf(uid)).trackId);
    EXPECT_EQ(ids, c.trackIds);
}

// AS-11 picture levels on an MPEG-2 picture: reference levels of 8-bit video,
// the closed-GOP and low-delay items left out, and the tracks of the
// material package numbered.
TEST(MxfSpineFileAs11, PictureLevelsAndTrackNumbers) {
    compositionInfo info = describe(kCases[5]);
    info.channelCount = info.outputChannelCount = 2;
    FakeReaderClip reader;
    tnMxfComposition composition(info, &reader);
    ASSERT_EQ(composition.makePackageIds(nullptr), TN_S_OK);
    auto writer = tnMxfOp1aFileExXDCamStyle::create(essenceOn(test::freshDir("spineas11") / "out.mxf"));
    writer->dppMode = 1;
    ASSERT_EQ(writer->setKag(-1), TN_S_OK);
    ASSERT_EQ(writer->init(composition, tnMxf::kMonoTracks | kBwf), TN_S_OK);
    writer->closeFile(true);
    const tnMxfParser& model = *writer->currentParser();
    const MXFmpeg2EssenceDescriptor* mpeg = nullptr;
    for (const auto& [hash, descriptor] : model.fileDescriptors())
        if (auto* found = dynamic_cast<const MXFmpeg2EssenceDescriptor*>(descriptor)) mpeg = found;
    ASSERT_NE(mpeg, nullptr);
    EXPECT_EQ(mpeg->blackReferenceLevel, 16u);
    EXPECT_EQ(mpeg->whiteReferenceLevel, 235u);
    EXPECT_EQ(mpeg->colorRange, 225u);
    EXPECT_TRUE(mpeg->item(mpeg->closedGopTag)->isUnset());
    EXPECT_TRUE(mpeg->item(mpeg->lowDelayTag)->isUnset());
    EXPECT_TRUE(mpeg->item(0x3211)->isUnset());
    const MXFmaterialPackage& material = *model.materialPackages().begin()->second;
    std::vector<std::uint32_t> numbers;
    for (tnUID* uid : material.tracks) numbers.push_back(dynamic_cast<const MXFtrack&>(*mxfSetOf(uid)).trackNumber);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 1, 1, 2}));
}

}  // namespace
