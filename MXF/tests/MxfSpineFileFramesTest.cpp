// How the spine-file writers take the frames their source gives: held frames
// (pre-charge) that repeat a picture without taking a source frame, and the
// time code of each GOP header stamped with its package's. Judged by the KLV
// walker (packages, system items), by ffmpeg's copy of the picture stream and
// by GStreamer's demuxer (every frame of the material).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FakeReaderClip.h"
#include "MxfWriteSupport.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnMpegStream.h"
#include "tnMxfComposition.h"
#include "tnMxfWriters.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2MPEG2.h"

namespace {

namespace test = halvex::test;
namespace fs = std::filesystem;
using halvex::test::mxfwrite::essenceOn;
using halvex::test::mxfwrite::packetsOf;

// A source that hands some frames over marked as held (the status travels
// with the frame), as the engine does for pre-charge.
struct HoldingReader : FakeReaderClip {
    // A multimap, since one frame number may be held several times over. Each entry stands for one
    // read: two entries for frame 0 mark its first two reads, and the third comes back unmarked.
    std::multimap<std::uint32_t, tnResult> holds;
    tnResult readVideoFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer,
                            std::uint32_t& count) override {
        const tnResult read = FakeReaderClip::readVideoFrame(frame, buffer, count);
        // Only a successful read uses up a hold. A read that answers another code leaves its entry
        // for the next try, and its buffer is not touched.
        if (auto hold = holds.find(frame); hold != holds.end() && read == TN_S_OK) {
            buffer->setFrameStatus(hold->second);
            holds.erase(hold);
        }
        // The hold shows only in the buffer's status; the result stays the one the base reader
        // gave, so the writer still sees TN_S_OK.
        return read;
    }
};

// Describes one picture track and one stereo sound track at 25 fps. Two channels of 16 bits make 4
// bytes a sample frame, the size writeFrames counts on when it fills the audio, so change both
// together.
compositionInfo framesDescription(const tnVS& sampling, std::uint32_t frames) {
    compositionInfo info;
    info.name = L"frames";
    info.videoSamplings.push_back(sampling);
    info.videoFrameRate = TN_FR_25;
    info.timecodeRate = TN_FR_25;
    info.videoTrackCount = 1;
    info.duration = frames;
    info.startTimecode = 0x10000000;  // 10:00:00:00
    info.channelCount = 2;
    info.outputChannelCount = 2;
    info.audioTrackCount = 1;
    info.bitsPerSample = 16;
    info.byteOrder = 2;
    info.audioFrameGroup = 1;
    // 48000 samples a second over 25 frames is exactly 1920, so the cadence repeats after a single
    // frame.
    info.audioSamplesPerGroup = 1920;
    return info;
}

// Takes the writer through its whole life: setKag, init, writeEssence, closeFile. The source is
// changed on the way, as its audio is laid out by the composition's own sample cadence.
tnResult writeFrames(const fs::path& file, const compositionInfo& info, FakeReaderClip& source) {
    tnMxfComposition composition(info, &source);
    EXPECT_EQ(composition.makePackageIds(nullptr), TN_S_OK);
    source.samplesBefore.clear();
    // Entry n is the number of samples before frame n. The run goes past the duration, so that
    // reads beyond the end still find a position: 10 frames give the 19 entries 0 to 18.
    for (std::uint32_t n = 0; n <= info.duration + 8; ++n) source.samplesBefore.push_back(composition.samplesUpTo64(n));
    // The last entry is the total of sample frames, at 4 bytes each. For 10 frames that is 18 *
    // 1920 * 4 = 138240 bytes. The value is a constant, as these tests count sound elements and do
    // not compare the sound.
    source.audio.assign(source.samplesBefore.back() * 4, '\x11');
    source.audioFrameBytes = 4;
    auto writer = tnMxfOp1aFileExXDCamStyle::create(essenceOn(file));
    writer->closedHeader = true;
    tnResult result = writer->setKag(-1);
    // Each step runs only if the one before it answered TN_S_OK.
    if (result == TN_S_OK) result = writer->init(composition, tnMxf::kMonoTracks | 0x400000000);
    if (result == TN_S_OK) result = writer->writeEssence(composition, &source);
    // The file is closed after a failure too, and the writer is told of it. The first failure is
    // then the answer; the result of closing counts only when the writing did not fail.
    const tnResult closed = writer->closeFile(tnFailed(result));
    return tnFailed(result) ? result : closed;
}

// The walker's --op1a lines that begin with the word, split into words.
std::vector<std::vector<std::string>> op1aLines(const fs::path& file, const std::string& word) {
    // The walker runs afresh on every call, so nothing is kept between calls for different words.
    const auto walked = test::run({"python3", (test::buildBin() / "klv_walk.py").string(), "--op1a", file.string()});
    EXPECT_EQ(walked.exitCode, 0) << walked.err;
    std::vector<std::vector<std::string>> found;
    std::istringstream lines(walked.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;) fields.push_back(w);
        // The whole first field has to match, and it stays in the result: the values of a line
        // start at index 1.
        if (!fields.empty() && fields[0] == word) found.push_back(fields);
    }
    return found;
}

fs::path madeSource(const fs::path& folder, const char* size, std::uint32_t frames,
                    const std::vector<std::string>& codec, const char* format) {
    // The format name serves twice, as the file's extension and as the muxer given to -f.
    const fs::path source = folder / (std::string("source.") + format);
    std::vector<std::string> arguments = test::ffmpegPattern(size, "25", "30");
    arguments.insert(arguments.end(), {"-frames:v", std::to_string(frames)});
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    arguments.insert(arguments.end(), {"-f", format});
    test::ffmpegMake(arguments, source);
    return source;
}

TEST(MxfSpineFileFrames, HeldFramesRepeatAPictureWithoutTakingASourceFrameOrAudio) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "python3", "gst-inspect-1.0");
    const fs::path folder = test::freshDir("held");
    const fs::path source = madeSource(folder, "720x576", 10, {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"}, "dv");
    HoldingReader reader;
    reader.frames = packetsOf(source);
    ASSERT_EQ(reader.frames.size(), 10u);
    // Two held frames before the first, handed over with their frames, and
    // a repeat at 5 without a frame of its own (it repeats frame 4).
    reader.holds.emplace(0, TN_S_PRECHARGE);
    reader.holds.emplace(0, TN_S_PRECHARGE);
    // This goes through the result code, not through holds: the read of frame 5 answers the code
    // first, and the writer has to ask for frame 5 again to get its picture.
    reader.videoCodes.emplace(5, TN_S_PRECHARGE_H264);
    const fs::path file = folder / "held.mxf";
    ASSERT_EQ(writeFrames(file, framesDescription(tnVideoSampling2::makeDV25_625(L"interlace", false), 10), reader),
              TN_S_OK);

    // Thirteen reads for ten frames: three of frame 0, two of frame 5 and one of each of the other
    // eight.
    EXPECT_EQ(reader.videoReads, (std::vector<std::uint32_t>{0, 0, 0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9}));
    // Audio is read once per source frame, never for a held one.
    EXPECT_EQ(reader.audioReads, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const auto systems = op1aLines(file, "system");
    ASSERT_EQ(systems.size(), 13u);
    // The package time code runs on through the held packages.
    EXPECT_EQ(systems[0][2], "10:00:00:00");
    EXPECT_EQ(systems[12][2], "10:00:00:12");
    const auto pictures = op1aLines(file, "picture");
    ASSERT_EQ(pictures.size(), 13u);
    // 144000 bytes is a whole DV25 frame of 625 lines, so the held packages carry a full picture
    // and not an empty element.
    for (const auto& picture : pictures) EXPECT_EQ(picture[1], "144000");
    // Two mono tracks in each of 13 packages: the held ones have sound elements as well, though no
    // audio was read for them.
    EXPECT_EQ(op1aLines(file, "sound").size(), 26u);
    // The material is the ten frames described.
    halvex::test::mxfwrite::expectMxfdemuxReadsFrames(file, 10);
}

TEST(MxfSpineFileFrames, EveryGopHeaderCarriesItsPackageTimecode) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "python3", "gst-inspect-1.0");
    const fs::path folder = test::freshDir("goptc");
    // The source's own time code starts at 01:00:00:00, well away from the composition's
    // 10:00:00:00, so a GOP header left as the encoder made it would fail the comparison.
    const fs::path source = madeSource(folder, "1920x1080", 30,
                                       {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-g", "12", "-bf", "2", "-b:v",
                                        "8M", "-flags", "+ildct", "-timecode", "01:00:00:00"},
                                       "mpeg2video");
    FakeReaderClip reader;
    reader.frames = packetsOf(source);
    ASSERT_EQ(reader.frames.size(), 30u);
    const fs::path file = folder / "gop.mxf";
    ASSERT_EQ(
        writeFrames(file, framesDescription(tnVideoSampling2::makeXDCAM_HD422_50(L"interlace", 12, 1080), 30), reader),
        TN_S_OK);
    halvex::test::mxfwrite::expectMxfdemuxReadsFrames(file, 30);

    const fs::path copied = folder / "copied.m2v";
    // A stream copy does not encode again, so the GOP headers found below are those in the MXF
    // file.
    test::ffmpegMake({"-i", file.string(), "-map", "0:v:0", "-c:v", "copy", "-f", "mpeg2video"}, copied);
    const std::string bytes = test::readFile(copied);
    const std::span<const std::uint8_t> stream(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Each I picture opens a GOP and carries the time code of its package:
    // the keyframes among ffprobe's packets, in stored order.
    const auto keys =
        test::run({"ffprobe", "-v", "error", "-show_entries", "packet=flags", "-of", "csv=p=0", source.string()});
    ASSERT_EQ(keys.exitCode, 0) << keys.err;
    std::vector<std::wstring> expected;
    std::istringstream flags(keys.out);
    std::uint32_t package = 0;
    // The count goes up for every packet, key frame or not, because each takes one package here. A
    // key frame at packet 10 expects 10:00:00:10, one at packet 25 expects 10:00:01:00.
    for (std::string line; std::getline(flags, line); ++package)
        if (line.find('K') != std::string::npos)
            expected.push_back(tnTimecode(tnTimecode(10, 0, 0, 0, TN_FR_25).toFrames() + package, TN_FR_25).toText());
    // Thirty frames in GOPs of 12 open three GOPs. The check also keeps two empty lists from
    // passing as equal.
    ASSERT_EQ(expected.size(), 3u);
    std::vector<std::wstring> stamped;
    std::size_t cursor = 0;
    while (const auto code = tnMpegStream::nextStartCode(stream, cursor)) {
        // The time code is read from the four bytes after the start code; a header cut off by the
        // end of the stream is passed over, as subspan must not reach beyond it.
        if (*code == tnMpegStream::kGopCode && cursor + 4 <= stream.size())
            stamped.push_back(tnMpegStream::gopTimecode(stream.subspan(cursor, 4), TN_FR_25).toText());
    }
    EXPECT_EQ(stamped, expected);
}

// H.264 long GOP: each index entry's flags follow the picture type of the
// frame's first slice as ffprobe finds it (IDR 0xC0, P 0x22, B 0x33).
TEST(MxfSpineFileFrames, H264IndexEntriesFollowThePictureTypes) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "python3", "gst-inspect-1.0");
    namespace keys = tnAttributeKeys;
    const fs::path folder = test::freshDir("h264types");
    const fs::path source =
        madeSource(folder, "1920x1080", 30,
                   {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-bf", "2", "-x264-params",
                    "keyint=12:min-keyint=12:scenecut=0:open-gop=0:b-adapt=0:repeat-headers=1", "-b:v", "20M"},
                   "h264");
    FakeReaderClip reader;
    reader.frames = packetsOf(source);
    ASSERT_EQ(reader.frames.size(), 30u);
    tnVS h264;
    for (const auto& [key, value] : {std::pair<const wchar_t*, const wchar_t*>{L"family", L"mpeg4"},
                                     {L"codec", L"h264"},
                                     {L"brand", L"avc"},
                                     {L"scan", L"progressive"},
                                     {L"H.264 Profile", L"High"}})
        h264.set(keys::lowered(key), std::wstring(value));
    // Numbers are set apart from the texts above because the value type differs. Bit rate and GOP
    // length repeat what the encoder was asked for, 20M and keyint=12.
    for (const auto& [key, value] : {std::pair<const wchar_t*, std::int32_t>{L"display width", 1920},
                                     {L"display height", 1080},
                                     {L"stored width", 1920},
                                     {L"stored height", 1080},
                                     {L"bit rate", 20000000},
                                     {L"mpeg max gop length", 12},
                                     {L"H.264 Level", 41}})
        h264.set(keys::lowered(key), value);
    const fs::path file = folder / "h264.mxf";
    ASSERT_EQ(writeFrames(file, framesDescription(h264, 30), reader), TN_S_OK);
    halvex::test::mxfwrite::expectMxfdemuxReadsFrames(file, 30);

    const auto probed = test::run({"ffprobe", "-v", "error", "-show_entries", "frame=pict_type,coded_picture_number",
                                   "-of", "csv=p=0", source.string()});
    ASSERT_EQ(probed.exitCode, 0) << probed.err;
    // ffprobe lists frames in display order, while the index entries follow stored order. Keying
    // by coded_picture_number puts the types in stored order: the line "B,2" sets B at position 2.
    std::map<std::uint32_t, char> typeOf;
    std::istringstream lines(probed.out);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma != std::string::npos)
            typeOf[static_cast<std::uint32_t>(std::stoul(line.substr(comma + 1)))] = line[0];
    }
    ASSERT_EQ(typeOf.size(), 30u);
    const auto entries = op1aLines(file, "entry");
    // The loop below indexes the first 30 entries, so fewer must stop the test here.
    ASSERT_GE(entries.size(), 30u);
    const std::map<char, std::string> flags = {{'I', "c0"}, {'P', "22"}, {'B', "33"}};
    // A picture type outside the table, or a stored position ffprobe did not report, makes
    // flags.at throw and so fails the test.
    for (std::uint32_t n = 0; n < 30; ++n) EXPECT_EQ(entries[n][3], flags.at(typeOf[n])) << "frame " << n;
}

}  // namespace
