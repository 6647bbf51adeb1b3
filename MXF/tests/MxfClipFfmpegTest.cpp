// ffmpeg's MXF files read as compositions through tnMxf: samplings, frame
// counts, start timecodes and audio tracks against ffprobe, and every frame
// and audio byte against ffmpeg's own copy of the packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "MxfWriteSupport.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnEssenceFileBuffer.h"
#include "tnMxf.h"
#include "tnMxfParser.h"
#include "tnSimpleSourceClip.h"

namespace {

namespace test = halvex::test;
namespace fs = std::filesystem;

// Each row works in two halves: SetUp turns the source, options, format and timecode into an
// ffmpeg command line, and the first test compares the family, scan and stored height with the
// sampling that the parse gives. The name is also the file name and the suffix of the gtest name,
// so it must be unique and hold only letters, digits and underscores.
struct Case {
    const char* name;
    const char* source;                // lavfi video source
    std::vector<std::string> options;  // video coding and container
    const char* format;
    const char* timecode;
    // What the sampling must say.
    const char* family;
    const char* scan;
    // An interlaced 1920x1080 row expects 1080 here, not the 540 lines of one field.
    int storedHeight;  // of the whole frame
};

// The dv25_525 row is the one at 30000/1001 frames a second, and the semicolon in its timecode
// asks ffmpeg for drop-frame counting. The op_atom_dnxhd row is the one without sound, which makes
// the sound parts of the tests below leave it out.
const Case kCases[] = {
    {"dv25_625",
     "testsrc=s=720x576:r=25",
     {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"},
     "mxf",
     "10:00:00:00",
     "dv",
     "interlace",
     576},
    {"dv25_525",
     "testsrc=s=720x480:r=30000/1001",
     {"-c:v", "dvvideo", "-pix_fmt", "yuv411p"},
     "mxf",
     "01:00:00;00",
     "dv",
     "interlace",
     480},
    {"dvcpro50",
     "testsrc=s=720x576:r=25",
     {"-c:v", "dvvideo", "-pix_fmt", "yuv422p"},
     "mxf",
     "10:00:00:00",
     "dv",
     "interlace",
     576},
    {"dvcprohd",
     "testsrc=s=1440x1080:r=25",
     {"-c:v", "dvvideo", "-pix_fmt", "yuv422p"},
     "mxf",
     "10:00:00:00",
     "dv",
     "interlace",
     1080},
    {"imx50", "testsrc=s=720x608:r=25", halvex::test::mxfwrite::kImx, "mxf_d10", "10:00:00:00", "mpeg2", "interlace",
     608},
    {"xdcam_hd422",
     "testsrc=s=1920x1080:r=25",
     {"-c:v",     "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-maxrate", "50M",         "-minrate", "50M",
      "-bufsize", "17825792",   "-g",       "12",      "-bf",  "2",   "-flags",   "+ildct+ilme", "-top",     "1"},
     "mxf",
     "10:00:00:00",
     "mpeg2",
     "interlace",
     1080},
    {"dnxhd_1080i",
     "testsrc=s=1920x1080:r=25",
     {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-flags", "+ildct"},
     "mxf",
     "10:00:00:00",
     "dnxhd",
     "interlace",
     1080},
    {"dnxhd_1080p",
     "testsrc=s=1920x1080:r=25",
     {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"},
     "mxf",
     "10:00:00:00",
     "dnxhd",
     "progressive",
     1080},
    {"avc_intra_100",
     "testsrc=s=1920x1080:r=25",
     {"-c:v", "libx264", "-pix_fmt", "yuv422p10le", "-x264opts", "avcintra-class=100:interlaced=1:tff=1"},
     "mxf",
     "10:00:00:00",
     "mpeg4",
     "interlace",
     1080},
    {"h264_long_gop",
     "testsrc=s=1920x1080:r=25",
     {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "12"},
     "mxf",
     "10:00:00:00",
     "mpeg4",
     "progressive",
     1080},
    {"op_atom_dnxhd",
     "testsrc=s=1920x1080:r=25",
     {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"},
     "mxf_opatom",
     "10:00:00:00",
     "dnxhd",
     "progressive",
     1080},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case. Without
// it a failing test would print the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The result ends the test's full name, as in
// Files/MxfClipFfmpeg.FramesReadThroughTheWrapperEqualFfmpegsPackets/imx50, which lets a filter
// pick one format.
std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// "key=value" fields of ffprobe's flat output.
std::map<std::string, std::string> probeFields(const fs::path& file, const std::vector<std::string>& what) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), what.begin(), what.end());
    argv.insert(argv.end(), {"-of", "flat", file.string()});
    const auto result = test::run(argv);
    std::map<std::string, std::string> fields;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // Split at the first equals sign, so a value may hold others:
        // streams.stream.0.codec_type="video" gives the key streams.stream.0.codec_type and the
        // value video.
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        // Flat output quotes strings and leaves numbers bare, so the quotes go and the callers
        // compare plain text. The size test keeps size() - 2 from wrapping on a value of one
        // character.
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        fields[line.substr(0, equals)] = value;
    }
    // A run that prints nothing gives an empty map. The caller's at() then throws, which gtest
    // reports as a failure.
    return fields;
}

// The MD5 of each piece, by python3.
std::vector<std::string> md5s(const std::vector<std::string>& pieces) {
    // The pieces go to python3 as one joined file and a list of sizes, so one process hashes them
    // all. Pieces of 3 and 5 bytes are cut again as d[0:3] and d[3:8]. Each printed line is "size,
    // md5", the very form ffmpegFrameMd5s returns, so the two lists compare as strings; a change
    // to the spacing in one must be made in the other.
    const fs::path folder = test::freshDir("md5");
    std::string joined;
    std::string sizes;
    for (const auto& piece : pieces) {
        joined += piece;
        // An empty piece still writes its 0, so the output keeps one line for each piece and a
        // missing frame cannot shift the lines after it.
        sizes += std::to_string(piece.size()) + "\n";
    }
    test::writeFile(folder / "data", joined);
    test::writeFile(folder / "sizes", sizes);
    const auto result = test::run({"python3", "-c",
                                   "import hashlib,sys\n"
                                   "d=open(sys.argv[1],'rb').read();at=0\n"
                                   "for s in open(sys.argv[2]).read().split():\n"
                                   "  n=int(s);print('%d, %s'%(n,hashlib.md5(d[at:at+n]).hexdigest()));at+=n\n",
                                   (folder / "data").string(), (folder / "sizes").string()});
    std::vector<std::string> out;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

// ffmpeg's packets of the first video stream as "size, md5" lines.
std::vector<std::string> ffmpegFrameMd5s(const fs::path& file) {
    // Stream copy keeps ffmpeg from decoding, so the hashes are of the coded packets as they lie
    // in the file, which is what readFrame has to return.
    const auto run =
        test::run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-c", "copy", "-f", "framemd5", "-"});
    std::vector<std::string> sums;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // framemd5 opens with header lines that start with a hash sign.
        if (line.empty() || line[0] == '#') continue;
        std::size_t comma = 0;
        // A line reads stream, dts, pts, duration, size, hash. The loop stops at the fourth comma,
        // so "0, 0, 0, 1, 144000, abc" leaves " 144000, abc". Starting at position 1 is harmless,
        // as the first field has at least one character.
        for (int field = 0; field < 4 && comma != std::string::npos; ++field) comma = line.find(',', comma + 1);
        // On a line with fewer than four commas, comma is npos and adding 1 wraps to 0. The whole
        // line is then kept and shows up as a mismatch instead of being lost.
        std::string rest = line.substr(comma + 1);
        while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        // Side data ("S=1, ...") may follow the packet's hash.
        const std::size_t sizeEnd = rest.find(',');
        // The second comma of the rest ends the hash: "1440, abc, S=1" is cut to "1440, abc".
        // Without side data hashEnd is npos and substr takes everything to the end.
        const std::size_t hashEnd = sizeEnd == std::string::npos ? sizeEnd : rest.find(',', sizeEnd + 1);
        sums.push_back(rest.substr(0, hashEnd));
    }
    return sums;
}

// Keeps the essence, wrapper and composition of one parse alive together. Members are destroyed in
// reverse order, so the composition goes before the wrapper and the essence it was read from.
// Holding the composition by pointer lets the struct be returned by value while the composition
// stays at one address, and parsed starts as a failure so that it cannot pass for a success before
// the parse has run.
struct Opened {
    std::shared_ptr<tnEssenceFile> essence;
    std::shared_ptr<tnMxf> wrapper;
    std::unique_ptr<tnComposition> composition = std::make_unique<tnComposition>(false);
    tnResult parsed = TN_E_FAIL;
};

// The path must be set before the wrapper parses, as the parse reads the file through the essence.
// The result is stored rather than asserted because gtest's ASSERT macros work only in functions
// returning void; callers check parsed before they touch the composition.
Opened openMxf(const fs::path& file) {
    Opened opened;
    opened.essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    opened.essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    opened.wrapper = tnMxf::create(opened.essence);
    opened.parsed = opened.wrapper->parse(*opened.composition);
    return opened;
}

// Joins the lines of the library's error and warning stack, one per row, for the message of a
// failed ASSERT. The level of each entry is dropped.
std::string errorStack() {
    std::list<std::pair<signed char, std::wstring>> stack;
    TL_GetErrorAndWarningStack(&stack);
    std::string text;
    for (const auto& [level, line] : stack) text += tnUtils::Strings::ToNarrow(line) + "\n";
    return text;
}

// gtest builds a new fixture for each test and row, so the tests share no open wrapper or
// composition, and each opens m_file for itself.
class MxfClipFfmpeg : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "python3");
        const Case& c = GetParam();
        m_folder = test::freshDir("mxfclip");
        m_file = m_folder / (std::string(c.name) + ".mxf");
        // Made once per machine: every test of a case reads the same file.
        std::vector<std::string> arguments = {"-f", "lavfi", "-i", c.source};
        // The OP-Atom muxer takes a single essence track, so that row gets no sine input. Its
        // composition then has no audio track.
        const bool atom = std::string(c.format) == "mxf_opatom";
        if (!atom) arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=r=48000:f=440", "-c:a", "pcm_s16le"});
        // The row's options follow the inputs, since ffmpeg applies options to the file named
        // next: here they configure the output, not the test pattern.
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // The lavfi sources have no end of their own, so -t is what stops the run. 0.4 seconds are
        // 10 frames at 25 a second and 12 at 30000/1001.
        arguments.insert(arguments.end(), {"-t", "0.4", "-timecode", c.timecode, "-f", c.format});
        test::ffmpegMake(arguments, m_file);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can take the file
        // for granted.
        ASSERT_TRUE(fs::exists(m_file));
    }

    fs::path m_folder;
    fs::path m_file;
};

TEST_P(MxfClipFfmpeg, ParsesToTheSamplingFrameCountTimecodeAndAudioFfprobeFinds) {
    const Case& c = GetParam();
    test::CapturedLog log;
    Opened opened = openMxf(m_file);
    ASSERT_EQ(opened.parsed, TN_S_OK) << log.text();
    tnComposition& composition = *opened.composition;

    // With -count_packets ffprobe reads the streams through, so nb_read_packets is a count of what
    // is really in the file and a check independent of the durations written in its metadata.
    auto streams = probeFields(
        m_file, {"-count_packets", "-show_entries",
                 "stream=codec_type,nb_read_packets,sample_rate,channels:format_tags=timecode:stream_tags=timecode"});
    int audioStreams = 0;
    // Each stream has one codec_type key, so counting the values "audio" counts the sound streams,
    // not their channels.
    for (const auto& [key, value] : streams) {
        if (key.find(".codec_type") != std::string::npos && value == "audio") ++audioStreams;
    }
    EXPECT_EQ(composition.getVideoTrackCount(), 1u);
    EXPECT_EQ(composition.getAudioTrackCount(), static_cast<std::uint32_t>(audioStreams));
    EXPECT_EQ(std::to_string(composition.getDuration()), streams.at("streams.stream.0.nb_read_packets"));
    // The timecode may be a tag of the container or of the first stream. The lookup with square
    // brackets adds an empty string when neither has it, so the comparison below fails instead of
    // throwing.
    std::string timecode = streams.count("format.tags.timecode") ? streams.at("format.tags.timecode")
                                                                 : streams["streams.stream.0.tags.timecode"];
    EXPECT_EQ(tnUtils::Strings::ToNarrow(composition.getStartTimecode().toText()), timecode);
    // ffmpeg leaves the package's creation date zero: no date, so that a
    // movie written from the clip takes its own time, not one of 1971.
    EXPECT_EQ(composition.getCreationTime(), 0u);

    tnAttributes sampling;
    ASSERT_TRUE(composition.getVideoSampling(sampling));
    // The empty default makes a missing attribute fail the comparison like a wrong one. The
    // default of 0 for the stored height does the same.
    EXPECT_EQ(tnUtils::Strings::ToNarrow(sampling.getString(L"family", L"")), c.family) << log.text();
    EXPECT_EQ(tnUtils::Strings::ToNarrow(sampling.getString(L"scan", L"")), c.scan);
    EXPECT_EQ(sampling.getInt(L"stored height", 0), c.storedHeight);
    for (std::uint32_t i = 0; i < composition.getAudioTrackCount(); ++i) {
        const auto track = composition.audioTrack(i);
        EXPECT_EQ(track->essenceAttr().m_SampleRate, 48000u);
        EXPECT_EQ(track->essenceAttr().m_BitsPerSample, 16);
        // 48000 samples a second at 25 frames: every clip spans the video.
        EXPECT_EQ(track->getLength(), composition.getDuration());
    }
}

// The reads go straight to the clips' wrappers, in two passes: picture before sound, then, on a
// second opening, sound before picture. The orders differ so that each kind of element is read
// once from the file and once from what the other's read left behind.
TEST_P(MxfClipFfmpeg, FramesReadThroughTheWrapperEqualFfmpegsPackets) {
    Opened opened = openMxf(m_file);
    ASSERT_EQ(opened.parsed, TN_S_OK) << errorStack();
    tnComposition& composition = *opened.composition;
    const auto video = composition.getVideoTrack(0);
    ASSERT_TRUE(video);
    auto clip = std::dynamic_pointer_cast<tnSimpleSourceClip<tnMxf>>(video->firstClip());
    ASSERT_TRUE(clip);
    auto wrapper = clip->getWrapper();
    // Only frame-wrapped files with sound hold picture and sound of a frame side by side in one
    // content package. For others firstSound stays null and the test ends after the first pass.
    const bool interleaved = !opened.wrapper->parser()->isClipWrapped() && composition.getAudioTrackCount() > 0;
    // Eight bytes: within the frame's own sound element at every rate.
    constexpr std::uint32_t kSoundHead = 8;
    std::shared_ptr<tnMxf> firstSound;
    if (interleaved) {
        auto soundClip = std::dynamic_pointer_cast<tnSimpleSourceClip<tnMxf>>(composition.audioTrack(0)->firstClip());
        ASSERT_TRUE(soundClip);
        firstSound = soundClip->getWrapper();
    }
    std::vector<std::string> frames;
    std::vector<std::string> cachedSoundHeads;
    // 8 MiB is far above any frame here: DNxHD at 120 Mbit/s and 25 frames a second comes to about
    // 600,000 bytes. The size is also passed as the limit of the read, so a smaller buffer would
    // cut frames short and change their hashes.
    std::string buffer(8 << 20, '\0');
    for (std::uint32_t n = 0; n < clip->getLength(); ++n) {
        std::uint32_t counter = 0;
        std::uint32_t got = 0;
        // The first argument is 3 for a picture and 4 for sound in all these tests. Frame numbers
        // count from the clip's in point, not from the start of the composition.
        const tnResult read =
            wrapper->readFrame(3, clip->getInPoint() + n, 0, 0, static_cast<std::uint32_t>(buffer.size()),
                               static_cast<std::uint32_t>(buffer.size()), 0, buffer.data(), &counter, &got);
        ASSERT_EQ(read, TN_S_OK) << "frame " << n;
        // The buffer is reused, so only the got bytes belong to this frame; the rest may be left
        // from a longer one. The copy must be made before the sound read below overwrites got.
        frames.push_back(buffer.substr(0, got));
        if (firstSound) {
            std::string head(kSoundHead, '\0');
            ASSERT_EQ(firstSound->readFrame(4, clip->getInPoint() + n, 0, 0, kSoundHead, kSoundHead, 0, head.data(),
                                            &counter, &got),
                      TN_S_OK);
            cachedSoundHeads.push_back(head);
        }
    }
    const std::vector<std::string> expected = ffmpegFrameMd5s(m_file);
    // Comparing whole vectors checks the number and order of the frames as well as their bytes.
    EXPECT_EQ(md5s(frames), expected);
    // Interleaved files are read one content package per frame, whatever
    // the tracks asked of it: a picture read after the sound of its frame
    // comes from the caches, with the same bytes as one read from the file.
    if (!interleaved) return;
    // A second opening brings new essence and wrappers, so the reversed order does not profit from
    // the reads of the first pass and fileReads() counts this pass alone.
    Opened again = openMxf(m_file);
    ASSERT_EQ(again.parsed, TN_S_OK);
    auto picture =
        std::dynamic_pointer_cast<tnSimpleSourceClip<tnMxf>>(again.composition->getVideoTrack(0)->firstClip());
    auto sound = std::dynamic_pointer_cast<tnSimpleSourceClip<tnMxf>>(again.composition->audioTrack(0)->firstClip());
    ASSERT_TRUE(picture && sound);
    std::vector<std::string> cachedFrames;
    std::vector<std::string> soundHeads;
    for (std::uint32_t n = 0; n < picture->getLength(); ++n) {
        std::uint32_t counter = 0;
        std::uint32_t got = 0;
        const std::uint32_t frame = picture->getInPoint() + n;
        std::string head(kSoundHead, '\0');
        // The sound is asked for first, so this read has to fetch the package and the picture read
        // after it can be served without the file.
        ASSERT_EQ(
            sound->getWrapper()->readFrame(4, frame, 0, 0, kSoundHead, kSoundHead, 0, head.data(), &counter, &got),
            TN_S_OK);
        soundHeads.push_back(head);
        ASSERT_EQ(picture->getWrapper()->readFrame(3, frame, 0, 0, static_cast<std::uint32_t>(buffer.size()),
                                                   static_cast<std::uint32_t>(buffer.size()), 0, buffer.data(),
                                                   &counter, &got),
                  TN_S_OK)
            << "frame " << n;
        cachedFrames.push_back(buffer.substr(0, got));
    }
    EXPECT_EQ(md5s(cachedFrames), expected);
    // Sound from the file and sound from the caches (a sound element's
    // prefix dropped, for D-10) are the same bytes.
    EXPECT_EQ(soundHeads, cachedSoundHeads);
    // Both counters are added because either wrapper may do the read. Ten frames must cost 10
    // reads in all; if pictures went back to the file, the sum would be 20.
    EXPECT_EQ(picture->getWrapper()->fileReads() + sound->getWrapper()->fileReads(), picture->getLength());
}

TEST_P(MxfClipFfmpeg, AudioReadThroughTheCompositionEqualsFfmpegsPcm) {
    Opened opened = openMxf(m_file);
    ASSERT_EQ(opened.parsed, TN_S_OK) << errorStack();
    tnComposition& composition = *opened.composition;
    if (composition.getAudioTrackCount() == 0) GTEST_SKIP() << "no audio";
    // Stream copy to raw s16le gives the samples without a header, so they can be compared byte
    // for byte.
    const auto pcm =
        test::run({"ffmpeg", "-v", "error", "-i", m_file.string(), "-map", "0:a:0", "-c", "copy", "-f", "s16le", "-"});
    ASSERT_EQ(pcm.exitCode, 0);
    std::string ours;
    std::vector<tnAudioTimeline> timelines;
    // Read unit by unit: five frames at 29.97, where the samples of a frame
    // follow a cadence.
    const std::uint32_t group = std::max<std::uint32_t>(1, composition.getAudioFrameGroup());
    std::string buffer(composition.getAudioBytes(group), '\0');
    for (std::uint32_t n = 0; n < composition.getDuration(); n += group) {
        // The last group may be short: 12 frames in groups of five are read as 5, 5 and 2.
        const std::uint32_t frames = std::min(group, composition.getDuration() - n);
        std::uint32_t bytes = 0;
        // readAudio takes the timelines by reference, so they are emptied to keep entries of one
        // group out of the next.
        timelines.clear();
        ASSERT_TRUE(tnSucceeded(composition.readAudio(n, frames, buffer.data(), &bytes, timelines))) << "frame " << n;
        ours += buffer.substr(0, bytes);
    }
    const tnEssenceAttr& attr = composition.audioTrack(0)->essenceAttr();
    if (attr.m_AudioLayout == 3) {
        // AES3 blocks of eight 32-bit channel words; ffmpeg keeps the top 16
        // bits of the 20 audio bits of each channel that the track carries.
        std::string samples;
        // A block is eight words of 4 bytes. The condition stops before a tail shorter than 32
        // bytes, so no word is read past the end.
        for (std::size_t at = 0; at + 32 <= ours.size(); at += 32) {
            // Words beyond the track's own channels are passed over, as they have no counterpart
            // in ffmpeg's output.
            for (std::uint32_t channel = 0; channel < attr.m_Channels; ++channel) {
                std::uint32_t word = 0;
                // The words are little-endian, so the last byte goes in first. The cast to an
                // unsigned byte stops a negative char from spreading its sign over the upper bits.
                for (int i = 3; i >= 0; --i) word = word << 8 | static_cast<std::uint8_t>(ours[at + channel * 4 + i]);
                // Bits 12 to 27 are the sample: 0x01234567 gives 0x1234, written below as 34 12.
                // The mask drops the four bits above the audio.
                const auto sample = static_cast<std::uint16_t>(word >> 12 & 0xFFFF);
                samples += static_cast<char>(sample & 0xFF);
                samples += static_cast<char>(sample >> 8);
            }
        }
        ours = samples;
    }
    // The sizes are checked first, and the contents by EXPECT_TRUE on a comparison, so a mismatch
    // does not print both sample strings in full.
    ASSERT_EQ(ours.size(), pcm.out.size());
    EXPECT_TRUE(ours == pcm.out);
}

INSTANTIATE_TEST_SUITE_P(Files, MxfClipFfmpeg, testing::ValuesIn(kCases), caseName);

}  // namespace

namespace {

// The edges of interleaved reads, over one DV file with one sound track.
TEST(MxfClipInterleaved, ReadsStopAtTheBufferAndAtAPackageWithoutTheElement) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path file = test::freshDir("mxfedge") / "dv.mxf";
    // 0.2 seconds at 25 frames a second are five frames, numbered 0 to 4; the reads below use
    // frames 2, 3 and 1.
    ASSERT_EQ(test::run({"ffmpeg",   "-v",        "error",      "-y",
                         "-f",       "lavfi",     "-i",         "testsrc=s=720x576:r=25",
                         "-f",       "lavfi",     "-i",         "sine=r=48000",
                         "-c:a",     "pcm_s16le", "-c:v",       "dvvideo",
                         "-pix_fmt", "yuv420p",   "-t",         "0.2",
                         "-f",       "mxf",       file.string()})
                  .exitCode,
              0);
    Opened opened = openMxf(file);
    ASSERT_EQ(opened.parsed, TN_S_OK);
    // A wrapper of the test's own over the parsed essence. It shares the finished parser instead
    // of parsing again, and as the test holds the one pointer to it, the reset() at the end can
    // show what its destruction releases.
    auto wrapper = tnMxf::create(opened.essence);
    wrapper->attachParser(opened.wrapper->getParser());

    // A buffer of 1000 bytes (and guard bytes after it) gets 1000 bytes.
    std::string buffer(1100, '\x77');
    std::uint32_t counter = 0;
    std::uint32_t got = 0;
    ASSERT_EQ(wrapper->readFrame(3, 2, 0, 0, 1000, 1000, 0, buffer.data(), &counter, &got), TN_S_OK);
    EXPECT_EQ(got, 1000u);
    EXPECT_EQ(buffer.substr(1000), std::string(100, '\x77'));

    // A sound element the packages do not have: one package is read, then
    // the read fails instead of reading on.
    wrapper->setSoundElementIndex(3);
    // The counter already holds the read above, so the difference is what counts. Frame 3 has not
    // been read yet, so its package must come from the file.
    const std::uint64_t before = wrapper->fileReads();
    EXPECT_EQ(wrapper->readFrame(4, 3, 0, 0, 1000, 1000, 0, buffer.data(), &counter, &got), tnMxf::kNoSuchElement);
    EXPECT_EQ(wrapper->fileReads() - before, 1u);

    // Skip bytes drop the start of the element.
    wrapper->setSoundElementIndex(0);
    // One frame of mono 16-bit sound: 48000 / 25 = 1920 samples, or 3840 bytes.
    std::string whole(3840, '\0');
    std::string skipped(3840, '\0');
    ASSERT_EQ(wrapper->readFrame(4, 1, 0, 0, 3840, 3840, 0, whole.data(), &counter, &got), TN_S_OK);
    // The third argument is the number of bytes to skip. After 40 of 3840 bytes 3800 remain, so
    // the limits shrink with it.
    ASSERT_EQ(wrapper->readFrame(4, 1, 40, 0, 3800, 3800, 0, skipped.data(), &counter, &got), TN_S_OK);
    EXPECT_EQ(skipped.substr(0, 3800), whole.substr(40));

    // Packages read in turn keep the read block locked; the wrapper gives
    // the lock and the essence's buffer mode back when it goes.
    auto* fileBuffer = dynamic_cast<tnEssenceFileBuffer*>(opened.essence->getBuffer().get());
    ASSERT_TRUE(fileBuffer);
    // One lock, though several packages were read: the lock is held across reads and not added up.
    EXPECT_EQ(fileBuffer->block().lockCount(), 1);
    EXPECT_EQ(fileBuffer->mode(), IEssenceBuffer::kModeSmallReads);
    wrapper.reset();
    EXPECT_EQ(fileBuffer->block().lockCount(), 0);
    EXPECT_EQ(fileBuffer->mode(), IEssenceBuffer::kModeReads);
}

}  // namespace

namespace {

// GStreamer's muxer names DV and VC-3 pictures by their essence container
// label alone, without a picture coding label: the pictures are read as the
// container says, their variant told by the first frame.
struct MuxedCase {
    const char* name;
    const char* caps;                  // of the test pattern
    std::vector<std::string> encoder;  // gst-launch elements after the pattern
    const char* codec;
    int storedHeight;  // of the whole frame
    // 0 means that the row makes no claim, and the test then skips the check.
    int resolutionId;  // DNxHD only
};

// capssetter changes only the description of the stream, not its data. The list must be defined
// above kMuxedCases, which copies it during initialisation; objects of one source file are
// initialised in the order of their definitions.
const std::vector<std::string> kDvEncoder = {"avenc_dvvideo", "!", "capssetter",
                                             "caps=video/x-dv,systemstream=(boolean)true"};

// The two DNxHD rows start from the same picture and bit rate, and flags=ildct alone leads to the
// other resolution id.
const MuxedCase kMuxedCases[] = {
    {"dv25_625", "video/x-raw,width=720,height=576,framerate=25/1,format=I420", kDvEncoder, "dv25", 576, 0},
    // The encoder marks 4:1:1 frames with the DVCPRO application id.
    {"dvcpro25_525", "video/x-raw,width=720,height=480,framerate=30000/1001,format=Y41B", kDvEncoder, "dvcpro25", 480,
     0},
    {"dvcpro50", "video/x-raw,width=720,height=576,framerate=25/1,format=Y42B", kDvEncoder, "dvcpro50", 576, 0},
    {"dnxhd_1080p",
     "video/x-raw,width=1920,height=1080,framerate=25/1,format=Y42B",
     {"avenc_dnxhd", "bitrate=120000000"},
     "dnxhd",
     1080,
     1237},
    {"dnxhd_1080i",
     "video/x-raw,width=1920,height=1080,framerate=25/1,format=Y42B",
     {"avenc_dnxhd", "bitrate=120000000", "flags=ildct"},
     "dnxhd",
     1080,
     1242},
};

void PrintTo(const MuxedCase& c, std::ostream* out) { *out << c.name; }

// Used both as the number of buffers the pattern sends and as the duration the composition must
// report.
constexpr std::uint32_t kMuxedFrames = 5;

// The test pattern through the elements into GStreamer's MXF muxer.
fs::path gstMxf(const fs::path& folder, const std::string& name, const std::string& caps,
                const std::vector<std::string>& elements) {
    const fs::path file = folder / (name + ".mxf");
    // Elements, properties and each "!" are arguments of their own, as gst-launch-1.0 takes its
    // pipeline. num-buffers ends the pattern, and that end of stream is what lets the muxer
    // complete the file.
    std::vector<std::string> argv = {
        "gst-launch-1.0", "-q", "videotestsrc", "num-buffers=" + std::to_string(kMuxedFrames), "!", caps, "!"};
    argv.insert(argv.end(), elements.begin(), elements.end());
    argv.insert(argv.end(), {"!", "mxfmux", "!", "filesink", "location=" + file.string()});
    const auto made = test::run(argv);
    // EXPECT and not ASSERT, because the function returns a path. After a failed run the caller
    // goes on and its parse fails too.
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return file;
}

class MxfClipMxfmux : public testing::TestWithParam<MuxedCase> {};

TEST_P(MxfClipMxfmux, PicturesWithoutACodingLabelAreReadAsTheirContainerSays) {
    HALVEX_NEED_TOOLS("gst-launch-1.0", "ffmpeg", "ffprobe", "python3");
    const MuxedCase& c = GetParam();
    const fs::path file = gstMxf(test::freshDir("mxfmux"), c.name, c.caps, c.encoder);
    test::CapturedLog log;
    Opened opened = openMxf(file);
    ASSERT_EQ(opened.parsed, TN_S_OK) << log.text();
    tnComposition& composition = *opened.composition;
    EXPECT_EQ(composition.getDuration(), kMuxedFrames);
    tnAttributes sampling;
    ASSERT_TRUE(composition.getVideoSampling(sampling));
    EXPECT_EQ(tnUtils::Strings::ToNarrow(sampling.getString(L"codec", L"")), c.codec) << log.text();
    EXPECT_EQ(sampling.getInt(L"stored height", 0), c.storedHeight);
    if (c.resolutionId != 0) {
        EXPECT_EQ(sampling.getInt(L"dnxhd resolution id", 0), c.resolutionId);
    }

    auto clip = std::dynamic_pointer_cast<tnSimpleSourceClip<tnMxf>>(composition.getVideoTrack(0)->firstClip());
    ASSERT_TRUE(clip);
    std::vector<std::string> frames;
    std::string buffer(8 << 20, '\0');
    for (std::uint32_t n = 0; n < clip->getLength(); ++n) {
        std::uint32_t counter = 0;
        std::uint32_t got = 0;
        ASSERT_EQ(
            clip->getWrapper()->readFrame(3, clip->getInPoint() + n, 0, 0, static_cast<std::uint32_t>(buffer.size()),
                                          static_cast<std::uint32_t>(buffer.size()), 0, buffer.data(), &counter, &got),
            TN_S_OK)
            << "frame " << n;
        frames.push_back(buffer.substr(0, got));
    }
    // ffmpeg reads the same file on its own, so this also checks that the picture elements were
    // found in the right place, not just that their count fits.
    EXPECT_EQ(md5s(frames), ffmpegFrameMd5s(file));
}

INSTANTIATE_TEST_SUITE_P(Files, MxfClipMxfmux, testing::ValuesIn(kMuxedCases),
                         [](const testing::TestParamInfo<MuxedCase>& info) { return std::string(info.param.name); });

// Other pictures without a coding label are refused as before, whatever
// their container: uncompressed pictures name no codec to read them with.
TEST(MxfClipMxfmuxRefused, UncompressedPicturesWithoutACodingLabel) {
    HALVEX_NEED_TOOLS("gst-launch-1.0");
    // identity passes buffers on unchanged. It fills the encoder's place, since an empty list
    // would leave two "!" in a row in the pipeline.
    const fs::path file = gstMxf(test::freshDir("mxfmux"), "uncompressed",
                                 "video/x-raw,width=320,height=240,framerate=25/1,format=UYVY", {"identity"});
    test::CapturedLog log;
    Opened opened = openMxf(file);
    // The exact code matters: any other failure, such as a file that cannot be opened, must not
    // count as the refusal.
    EXPECT_EQ(opened.parsed, TN_E_MXF_VIDEO_TYPE_UNRECOGNISED) << log.text();
}

}  // namespace
