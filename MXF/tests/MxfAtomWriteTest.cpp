// OP-Atom files written by the OP-Atom writers, one for the DNxHD picture and
// one for each PCM channel, from frames and audio that ffmpeg made: judged by
// ffprobe and ffmpeg (every frame and each channel's samples as made),
// GStreamer's demuxer (read to the end, every frame and sample) and our own
// parser (the shared material package's tracks); a shortened transfer leaves
// an element length, index and durations of what was written.
#include <gtest/gtest.h>

#include <filesystem>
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
#include "tnMxfComposition.h"
#include "tnMxfOp1aAtom.h"
#include "tnMxfParser.h"
#include "tnVideoSampling2DNxHD.h"

namespace {

namespace test = halvex::test;
namespace fs = std::filesystem;
using halvex::test::mxfwrite::essenceOn;

constexpr std::uint32_t kFrames = 10;
constexpr std::uint32_t kChannels = 2;
// One frame's share of a second of sound, 48000 / 25.
constexpr std::uint32_t kSamplesPerFrame = 1920;
constexpr std::uint64_t kBwf = 0x400000000;

// The description of the whole output, picture and both channels, from which every file of a test
// is written. Each writer takes its own track from it, but the material package can still list the
// others.
compositionInfo describe() {
    compositionInfo info;
    info.name = L"atom";
    info.firstLabel = std::wstring(L"Atom clip");
    // Has to agree with the stream that SetUp encodes: 1920x1080, interlaced, 120 Mbit/s.
    info.videoSamplings.push_back(tnVideoSampling2::makeDNxHD(1242));
    info.videoFrameRate = TN_FR_25;
    info.timecodeRate = TN_FR_25;
    info.videoTrackCount = 1;
    info.duration = kFrames;
    info.startTimecode = 0x10000000;
    info.channelCount = kChannels;
    info.outputChannelCount = kChannels;
    info.audioTrackCount = 1;
    info.bitsPerSample = 16;
    info.byteOrder = 2;
    info.audioFrameGroup = 1;
    info.audioSamplesPerGroup = kSamplesPerFrame;
    return info;
}

// Decodes the picture and returns one hash for each frame, so a written file can be compared with
// its source without keeping decoded pictures.
std::vector<std::string> hashesOf(const fs::path& file) {
    const auto made = test::run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-f", "framemd5", "-"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::vector<std::string> hashes;
    std::istringstream lines(made.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
}

// The KLV walker's lines of a file that begin with the word.
std::vector<std::string> walkedLines(const fs::path& file, const std::string& mode, const std::string& word) {
    const auto walked = test::run({"python3", (test::buildBin() / "klv_walk.py").string(), mode, file.string()});
    EXPECT_EQ(walked.exitCode, 0) << walked.err;
    std::vector<std::string> lines;
    std::istringstream in(walked.out);
    // Finding the word at position 0 makes this a test for a prefix.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(word, 0) == 0) lines.push_back(line);
    return lines;
}

// Every ContainerDuration of the file's sets, as the walker prints it.
std::vector<std::string> containerDurations(const fs::path& file) {
    const std::string item = "060e2b34010101010406010200000000=";
    std::vector<std::string> found;
    for (const std::string& line : walkedLines(file, "--sets", "values")) {
        // The search covers the whole line, and the 16 digits behind each equals sign are the
        // value's eight bytes.
        for (std::size_t at = line.find(item); at != std::string::npos; at = line.find(item, at + 1))
            found.push_back(line.substr(at + item.size(), 16));
    }
    return found;
}

// SetUp makes a new folder, source and composition for each test, so files of the same name from
// different tests can't meet.
class MxfAtomWrite : public testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "python3", "gst-inspect-1.0");
        m_folder = test::freshDir("atom");
        m_source = m_folder / "source.dnxhd";
        std::vector<std::string> arguments = test::ffmpegPattern("1920x1080", "25", "1");
        arguments.insert(arguments.end(), {"-frames:v", std::to_string(kFrames), "-c:v", "dnxhd", "-b:v", "120M",
                                           "-pix_fmt", "yuv422p", "-flags", "+ildct", "-f", "dnxhd"});
        test::ffmpegMake(arguments, m_source);
        const std::string bytes = test::readFile(m_source);
        // The stream is a plain row of frames without an index. It can be cut by dividing because
        // DNxHD frames of one kind at one bit rate all have the same size.
        m_frameBytes = static_cast<std::uint32_t>(bytes.size() / kFrames);
        for (std::uint32_t n = 0; n < kFrames; ++n) m_frames.push_back(bytes.substr(n * m_frameBytes, m_frameBytes));
        const fs::path pcm = m_folder / "source.pcm";
        // The channels carry different tones, 300 and 410 Hz, so a file written from the wrong
        // channel is noticed.
        test::ffmpegMake({"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*300*t)|0.5*sin(2*PI*410*t):s=48000", "-af",
                          "atrim=end_sample=" + std::to_string(kFrames * kSamplesPerFrame), "-f", "s16le"},
                         pcm);
        m_pcm = test::readFile(pcm);
        // Fixes the length at 10 x 1920 x 2 channels x 2 bytes = 76800 whatever ffmpeg delivered,
        // filling up with silence if it was short.
        m_pcm.resize(kFrames * kSamplesPerFrame * kChannels * 2, '\0');
        m_composition = std::make_unique<tnMxfComposition>(describe(), &m_reader);
        // The package ids are made once, before any writer is initialized, so all files of a test
        // are written from the same ids.
        ASSERT_EQ(m_composition->makePackageIds(nullptr), TN_S_OK);
    }

    // The picture file of the first frames given.
    fs::path writePicture(std::uint32_t frames) {
        const fs::path file = m_folder / ("picture" + std::to_string(frames) + ".mxf");
        auto writer = tnMxfOp1aAtomVideoFile::create(essenceOn(file));
        EXPECT_EQ(writer->init(*m_composition, kBwf), TN_S_OK);
        // The count must not exceed kFrames, as the frames are indexed without a check. A smaller
        // count plays a transfer that stops early: the composition still announces ten.
        for (std::uint32_t n = 0; n < frames; ++n) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_frames[n].data());
            EXPECT_EQ(writer->write(bytes, m_frameBytes), TN_S_OK);
        }
        // The file is read only after this call; nothing before it shows that its lengths and
        // durations are final.
        EXPECT_EQ(writer->close(false), TN_S_OK);
        return file;
    }

    // One channel's file of the first samples given.
    fs::path writeSound(std::uint32_t channel, std::uint32_t samples) {
        const fs::path file = m_folder / ("sound" + std::to_string(channel) + "_" + std::to_string(samples) + ".mxf");
        auto writer = tnMxfOp1aAtomAudioFile::create(essenceOn(file), channel);
        EXPECT_EQ(writer->init(*m_composition, kBwf), TN_S_OK);
        // Samples are counted for the one channel, two bytes each, and go to the writer in a
        // single call.
        const std::string bytes = channelOf(channel).substr(0, samples * 2);
        EXPECT_EQ(writer->write(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                static_cast<std::uint32_t>(bytes.size())),
                  TN_S_OK);
        EXPECT_EQ(writer->close(false), TN_S_OK);
        return file;
    }

    std::string channelOf(std::uint32_t channel) const {
        std::string out;
        // The samples are interleaved, two bytes for each channel in turn. Channel 1 therefore
        // starts at byte 2 and steps on by 4.
        for (std::size_t at = channel * 2; at + 2 <= m_pcm.size(); at += kChannels * 2) out += m_pcm.substr(at, 2);
        return out;
    }

    fs::path m_folder;
    fs::path m_source;
    std::uint32_t m_frameBytes = 0;
    std::vector<std::string> m_frames;
    std::string m_pcm;
    // Declared before the composition, which is given its address, so that it is destroyed after
    // it.
    FakeReaderClip m_reader;
    std::unique_ptr<tnMxfComposition> m_composition;
};

TEST_F(MxfAtomWrite, PictureFileDecodesEveryFrameAsMade) {
    const fs::path file = writePicture(kFrames);
    const auto info = test::run({"ffprobe", "-v", "error", "-show_entries", "format_tags=operational_pattern_ul", "-of",
                                 "csv=p=0", file.string()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // OP-Atom.
    EXPECT_EQ(info.out.substr(0, 29), "060e2b34.04010102.0d010201.10");
    const auto written = hashesOf(file);
    // The count is checked on its own, as two empty lists would also compare equal.
    EXPECT_EQ(written.size(), kFrames);
    EXPECT_EQ(written, hashesOf(m_source));
    halvex::test::mxfwrite::expectMxfdemuxReadsFrames(file, kFrames);
}

TEST_F(MxfAtomWrite, EachSoundFileHoldsItsChannel) {
    for (std::uint32_t channel = 0; channel < kChannels; ++channel) {
        SCOPED_TRACE(channel);
        const fs::path file = writeSound(channel, kFrames * kSamplesPerFrame);
        const auto decoded =
            test::run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-f", "s16le", "-"});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        // A plain comparison in EXPECT_TRUE, so a failure prints the size instead of the raw
        // samples.
        EXPECT_TRUE(decoded.out == channelOf(channel)) << decoded.out.size();
        const auto judged = test::gstDemux(file, "mxfdemux");
        EXPECT_TRUE(judged.ok()) << judged.output;
        // Asserted, because the next line reads through the pointer.
        ASSERT_NE(judged.pad("audio/x-raw"), nullptr) << judged.output;
        EXPECT_EQ(judged.pad("audio/x-raw")->bytes, channelOf(channel).size());
    }
}

TEST_F(MxfAtomWrite, MaterialPackageListsEveryTrackOfTheOutput) {
    test::CapturedLog log;
    // Only the second channel's file is written and read. That it still names the picture and the
    // first channel shows that the material package describes the whole output.
    auto wrapper = tnMxf::create(essenceOn(writeSound(1, kFrames * kSamplesPerFrame)));
    tnComposition composition(false);
    ASSERT_EQ(wrapper->parse(composition), TN_S_OK) << log.text();
    const tnMxfParser& model = *wrapper->parser();
    ASSERT_EQ(model.materialPackages().size(), 1u);
    // Keyed by track id, so the order in which the package lists its tracks doesn't matter. The
    // second sound track has number 2, while timecode, picture and first sound each have 1.
    std::map<std::uint32_t, std::pair<std::wstring, std::uint32_t>> tracks;
    const MXFmaterialPackage& material = *model.materialPackages().begin()->second;
    for (tnUID* uid : material.tracks) {
        const auto* track = dynamic_cast<const MXFtrack*>(mxfSetOf(uid));
        ASSERT_NE(track, nullptr);
        tracks[track->trackId] = {track->trackName, track->trackNumber};
    }
    const std::map<std::uint32_t, std::pair<std::wstring, std::uint32_t>> expected = {
        {1, {L"Timecode", 1}}, {2, {L"Picture (V1)", 1}}, {3, {L"Sound (A1)", 1}}, {4, {L"Sound (A2)", 2}}};
    EXPECT_EQ(tracks, expected);
}

// A frame shorter than the index's edit unit is padded with zeros, so every
// later frame stays where the constant-size index puts it.
TEST_F(MxfAtomWrite, ShortFrameIsPaddedToTheEditUnit) {
    const fs::path file = m_folder / "padded.mxf";
    auto writer = tnMxfOp1aAtomVideoFile::create(essenceOn(file));
    ASSERT_EQ(writer->init(*m_composition, kBwf), TN_S_OK);
    constexpr std::uint32_t kShortBy = 100;
    for (std::uint32_t n = 0; n < kFrames; ++n) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_frames[n].data());
        // Only frame 1 is short, by 100 bytes, so there are full frames before and after it.
        EXPECT_EQ(writer->write(bytes, n == 1 ? m_frameBytes - kShortBy : m_frameBytes), TN_S_OK);
    }
    ASSERT_EQ(writer->close(false), TN_S_OK);
    const std::string bytes = test::readFile(file);
    // The start of the picture element's key. The first match is taken, and its last four bytes
    // aren't compared.
    const std::size_t at = bytes.find(std::string("\x06\x0e\x2b\x34\x01\x02\x01\x01\x0d\x01\x03\x01", 12));
    ASSERT_NE(at, std::string::npos);
    // The essence begins behind the 16-byte key and the 9-byte length.
    const std::size_t essence = at + 16 + 9;
    // Keeps the comparisons below inside the file; compare and substr throw when their start lies
    // past the end.
    ASSERT_LE(essence + std::size_t{kFrames} * m_frameBytes, bytes.size());
    EXPECT_TRUE(
        bytes.compare(essence + m_frameBytes, m_frameBytes - kShortBy, m_frames[1], 0, m_frameBytes - kShortBy) == 0);
    // The padding takes up the last 100 bytes of frame 1's place, directly before frame 2.
    EXPECT_EQ(bytes.substr(essence + 2 * m_frameBytes - kShortBy, kShortBy), std::string(kShortBy, '\0'));
    for (std::uint32_t n = 2; n < kFrames; ++n)
        EXPECT_TRUE(bytes.compare(essence + n * m_frameBytes, m_frameBytes, m_frames[n]) == 0) << n;
}

// A transfer that ends early: the element's 9-byte length, the index and the
// durations tell of what was written, and ffmpeg reads exactly that.
TEST_F(MxfAtomWrite, ShortTransferCorrectsTheElementLength) {
    // Seven of the ten announced frames.
    const fs::path picture = writePicture(7);
    EXPECT_EQ(hashesOf(picture).size(), 7u);
    const std::string bytes = test::readFile(picture);
    const std::string key = m_frames.empty() ? "" : std::string("\x06\x0e\x2b\x34\x01\x02\x01\x01", 8);
    // The element: its key's head, then 0x88 and eight bytes of length.
    std::size_t at = bytes.find(key + std::string("\x0d\x01\x03\x01", 4));
    ASSERT_NE(at, std::string::npos);
    // In BER, 0x88 says that eight bytes of length follow. A length of fixed size can be corrected
    // in place once the final count is known.
    ASSERT_EQ(static_cast<std::uint8_t>(bytes[at + 16]), 0x88);
    std::uint64_t length = 0;
    // The most significant byte comes first.
    for (int i = 0; i < 8; ++i) length = length << 8 | static_cast<std::uint8_t>(bytes[at + 17 + i]);
    EXPECT_EQ(length, 7ull * m_frameBytes);
    // The siblings' sound tracks of the material package last as long: 7
    // frames in ffmpeg's 90 kHz clock.
    const auto probed = test::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration_ts", "-of",
                                   "csv=p=0", picture.string()});
    // 7 frames x 90000 / 25 = 25200. There is one data line for each of the two channels, whose
    // sound isn't in this file.
    EXPECT_EQ(probed.out, "video,7\ndata,25200\ndata,25200\n");

    // The picture descriptor's ContainerDuration: the 7 frames written.
    EXPECT_EQ(containerDurations(picture), std::vector<std::string>{"0000000000000007"});
    halvex::test::mxfwrite::expectMxfdemuxReadsFrames(picture, 7);

    // Half the sound: 5 x 1920 = 9600 samples of the 19200 announced.
    const fs::path sound = writeSound(0, 5 * kSamplesPerFrame);
    const auto decoded = test::run({"ffmpeg", "-v", "error", "-i", sound.string(), "-f", "s16le", "-"});
    EXPECT_TRUE(decoded.out == channelOf(0).substr(0, 5 * kSamplesPerFrame * 2)) << decoded.out.size();
    // The sound index counts samples at its 48 kHz edit rate, two bytes
    // each, as does the descriptor: 9600 (0x2580) of them.
    EXPECT_EQ(walkedLines(sound, "--op1a", "index"), std::vector<std::string>{"index 0 9600 2 0 0 - -"});
    EXPECT_EQ(containerDurations(sound), std::vector<std::string>{"0000000000002580"});
    const auto judgedSound = test::gstDemux(sound, "mxfdemux");
    EXPECT_TRUE(judgedSound.ok()) << judgedSound.output;
    ASSERT_NE(judgedSound.pad("audio/x-raw"), nullptr) << judgedSound.output;
    // The demuxer must deliver the same amount, 9600 samples of two bytes, 19200 in all.
    EXPECT_EQ(judgedSound.pad("audio/x-raw")->bytes, 5u * kSamplesPerFrame * 2);
}

}  // namespace
