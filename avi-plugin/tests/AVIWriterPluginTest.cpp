// Transfers into AVI files through the tests' fake reader: the two outputs,
// the names, the audio blocks, stops, cancels and refusals, the files judged
// by ffprobe.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FakeReaderClip.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnAVIWriterPlugin.h"
#include "tnAttributeKeys.h"
#include "tnVideoSampling2Configs.h"

namespace {

namespace fs = std::filesystem;
namespace test = halvex::test;

// Reads one number about one stream. The csv=p=0 format prints the bare value, which stoul can
// take, and -count_packets makes ffprobe read the packets through, so nb_read_packets is a real
// count. No output counts as 0.
std::uint32_t ffprobeCount(const fs::path& file, const std::string& stream, const std::string& entry) {
    const auto out = test::run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", stream, "-show_entries",
                                "stream=" + entry, "-of", "csv=p=0", file.string()});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    return out.out.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(out.out));
}

// The source description and the fake reader have to agree on frames, block sizes and audio bytes,
// so source() builds both together. A test calls it again to change rate or length, and run() then
// makes the transfer.
class AVIWriterPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = test::freshDir("aviwriter");
        m_destination.path = tnUtils::Strings::ToWide(m_folder.string());
        m_destination.file = L"clip";
        m_destination.videoWrapper = tnAVIWriterPlugin::kInterleaved;
        source(TN_FR_25, 25);
    }

    // DV frames of zeros (ffprobe reads their packets), 16-bit stereo.
    void source(EFrameRate rate, std::uint32_t frames) {
        const bool ntsc = rate == TN_FR_29_97;
        // Both the description and the reader are replaced whole, so a second call in one test
        // keeps no frames, audio, codes or reports of the first.
        m_source = compositionInfo{};
        m_source.name = L"src";
        m_source.videoFrameRate = rate;
        m_source.timecodeRate = rate;
        m_source.duration = frames;
        m_source.videoTrackCount = 1;
        m_source.videoSamplings = {tnVideoSampling2::configDV25()};
        m_source.bitsPerSample = 16;
        m_source.byteOrder = 2;
        m_source.channelCount = 2;
        m_source.outputChannelCount = 2;
        m_source.audioTrackCount = 1;
        // At 48 kHz a 29.97 frame lasts 1601.6 samples, so the smallest block with a whole number
        // of samples is five frames, 8008 samples. At 25 a single frame holds 1920.
        m_source.audioFrameGroup = ntsc ? 5 : 1;
        m_source.audioSamplesPerGroup = ntsc ? 8008 : 1920;
        // Two channels of 16 bits take 4 bytes a sample: 7680 bytes for a block at 25, 32032 at
        // 29.97.
        m_source.audioBytesPerGroup = m_source.audioSamplesPerGroup * 4;
        m_reader = FakeReaderClip{};
        m_reader.frames.assign(frames, std::string(1000, 'v'));
        m_reader.audioFrameBytes = 4;
        m_reader.sampleBytes = 2;
        const std::uint32_t group = m_source.audioFrameGroup;
        // Rounded up to whole blocks: 28 frames at 29.97 make (28 + 4) / 5 = 6 blocks, or 48048
        // samples.
        const std::uint32_t samples = (frames + group - 1) / group * m_source.audioSamplesPerGroup;
        // The pattern repeats every 251 samples, which divides neither 1920 nor 8008, so a block
        // written twice in a row or out of turn shows up when the bytes are compared.
        for (std::uint32_t n = 0; n < samples; ++n) m_reader.audio += std::string(4, static_cast<char>(n % 251));
        // One entry more than there are frames, the last giving the total. The division rounds
        // down, so at 29.97 the list starts 0, 1601, 3203, 4804, 6406, 8008.
        for (std::uint32_t n = 0; n <= frames; ++n) {
            m_reader.samplesBefore.push_back(std::uint64_t{n} * m_source.audioSamplesPerGroup / group);
        }
    }

    // Each call uses a new writer. The tests of taken names ask for initMOBs before the transfer;
    // the others go straight to transfer with the name as given.
    tnResult run(bool unique = false) {
        tnAVIWriterPlugin writer;
        if (unique) writer.initMOBs(m_destination, m_source, nullptr, &m_reader);
        return writer.transfer(m_source, m_destination, &m_reader);
    }

    fs::path m_folder;
    compositionInfo m_source;
    SrvrParam m_destination;
    FakeReaderClip m_reader;
};

TEST_F(AVIWriterPlugin, InterleavedAudioGoesInTheAviFile) {
    HALVEX_NEED_TOOLS("ffprobe");
    ASSERT_EQ(run(), 0);
    const fs::path file = m_folder / "clip.avi";
    EXPECT_EQ(ffprobeCount(file, "v:0", "nb_read_packets"), 25u);
    EXPECT_EQ(ffprobeCount(file, "a:0", "channels"), 2u);
    EXPECT_FALSE(fs::exists(m_folder / "clip.wav"));
    // At 25 the audio block is one frame, so 25 frames take 25 reads.
    EXPECT_EQ(m_reader.framesPerAudioRead, 1u);
    EXPECT_EQ(m_reader.audioReads.size(), 25u);
    ASSERT_TRUE(m_reader.reported(IReaderProgress::kClipName));
    // The clip name is the last thing reported and carries the extension, though the destination
    // was given as plain "clip".
    EXPECT_EQ(m_reader.reports.back().text, L"clip.avi");
}

TEST_F(AVIWriterPlugin, WrapperEightWritesTheAudioAsAWavBeside) {
    HALVEX_NEED_TOOLS("ffprobe");
    m_destination.videoWrapper = tnAVIWriterPlugin::kWithWav;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(ffprobeCount(m_folder / "clip.avi", "v:0", "nb_read_packets"), 25u);
    const auto streams = test::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0",
                                    (m_folder / "clip.avi").string()});
    // The exact text shows that video is the only stream left in the AVI file.
    EXPECT_EQ(streams.out, "video\n");
    const fs::path wav = m_folder / "clip.wav";
    EXPECT_EQ(ffprobeCount(wav, "a:0", "channels"), 2u);
    // A 44-byte header, then 25 blocks of 1920 samples at 4 bytes, 7680 bytes each.
    EXPECT_EQ(fs::file_size(wav), 44u + 25 * 7680);
    EXPECT_EQ(test::readFile(wav).substr(44), m_reader.audio.substr(0, 25 * 7680));
}

// The same source gives the same files, byte for byte, in each output: the AVI
// with its sound inside, and the AVI with its WAV beside.
TEST_F(AVIWriterPlugin, EachOutputIsPinnedByItsBytes) {
    // md5sum prints 32 hex digits and then the file name. Only the digits are kept, so the folder
    // has no part in the comparison.
    const auto md5Of = [](const fs::path& file) {
        const auto out = test::run({"md5sum", file.string()});
        EXPECT_EQ(out.exitCode, 0) << out.err;
        return out.out.substr(0, 32);
    };
    const struct {
        std::uint32_t wrapper;
        const char* avi;
        const char* wav;  // none when empty
    } outputs[] = {
        {tnAVIWriterPlugin::kInterleaved, "b62ca970ba9cb3db70b85437578c952a", ""},
        {tnAVIWriterPlugin::kWithWav, "fa44176611e47a5c692d2eb3259d9681", "45b7550c502ef7605d299e7b03fb6446"}};
    for (const auto& output : outputs) {
        // Both outputs use the name clip, so the folder is emptied to keep files of the run before
        // out of the checks.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        source(TN_FR_25, 25);
        m_destination.videoWrapper = output.wrapper;
        ASSERT_EQ(run(), 0) << output.wrapper;
        EXPECT_EQ(md5Of(m_folder / "clip.avi"), output.avi) << output.wrapper;
        EXPECT_EQ(fs::exists(m_folder / "clip.wav"), *output.wav != '\0') << output.wrapper;
        if (*output.wav != '\0') {
            EXPECT_EQ(md5Of(m_folder / "clip.wav"), output.wav) << output.wrapper;
        }
    }
}

// At 29.97 the last block of 28 frames is filled with silence; the WAV's
// header states every byte after it.
TEST_F(AVIWriterPlugin, AWavStatesTheSamplesWritten) {
    HALVEX_NEED_TOOLS("ffprobe");
    source(TN_FR_29_97, 28);
    m_destination.videoWrapper = tnAVIWriterPlugin::kWithWav;
    ASSERT_EQ(run(), 0);
    const std::string wav = test::readFile(m_folder / "clip.wav");
    // 28 frames take six blocks of five, 6 * 8008 * 4 = 192192 bytes after the header, though the
    // last block has only three frames of picture.
    ASSERT_EQ(wav.size(), 44u + 6 * 8008 * 4);
    // WAV sizes are little-endian. The cast to an unsigned byte comes before widening, because a
    // plain char of 0x80 or more could be negative and would spill ones into the higher bytes.
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t{static_cast<std::uint8_t>(wav[at])} |
               std::uint32_t{static_cast<std::uint8_t>(wav[at + 1])} << 8 |
               std::uint32_t{static_cast<std::uint8_t>(wav[at + 2])} << 16 |
               std::uint32_t{static_cast<std::uint8_t>(wav[at + 3])} << 24;
    };
    // In a 44-byte WAV header the data size stands at offset 40. The RIFF size at offset 4 counts
    // all that follows its own eight bytes, here 192236 - 8 = 192228.
    EXPECT_EQ(le32(40), 6u * 8008 * 4);
    EXPECT_EQ(le32(4), wav.size() - 8);
    EXPECT_EQ(ffprobeCount(m_folder / "clip.wav", "a:0", "channels"), 2u);
    EXPECT_EQ(ffprobeCount(m_folder / "clip.avi", "v:0", "nb_read_packets"), 28u);
}

// The numbers are tried upwards from the plain name, so with clip and clip_0001 taken the next is
// clip_0002. The WAV takes the same number as its AVI, even though clip.wav was free.
TEST_F(AVIWriterPlugin, AUniqueNameFollowsTheNamesTaken) {
    test::writeFile(m_folder / "clip.avi", "x");
    test::writeFile(m_folder / "clip_0001.avi", "x");
    m_destination.videoWrapper = tnAVIWriterPlugin::kWithWav;
    ASSERT_EQ(run(true), 0);
    EXPECT_TRUE(fs::exists(m_folder / "clip_0002.avi"));
    EXPECT_TRUE(fs::exists(m_folder / "clip_0002.wav"));
    EXPECT_EQ(test::readFile(m_folder / "clip.avi"), "x");
    EXPECT_EQ(m_reader.reports.back().text, L"clip_0002.avi");
}

TEST_F(AVIWriterPlugin, WithEveryNameTakenNothingIsOverwritten) {
    test::writeFile(m_folder / "clip.avi", "x");
    // Numbers are padded to four digits and end at 999, so the plain name and these 999 files use
    // up all the names the writer will try.
    for (int n = 1; n <= 999; ++n) test::writeFile(m_folder / fmt::format("clip_{:04d}.avi", n), "x");
    EXPECT_EQ(run(true), TN_E_FILE_EXISTS);
    // The first and the last name tried still hold their own byte, so the refusal came before
    // either was opened for writing.
    EXPECT_EQ(test::readFile(m_folder / "clip.avi"), "x");
    EXPECT_EQ(test::readFile(m_folder / "clip_0999.avi"), "x");
    ASSERT_TRUE(m_reader.reported(IReaderProgress::kReportError));
    // The result is also sent to the reader as the last report, cast to unsigned because reports
    // carry their value that way.
    EXPECT_EQ(m_reader.reports.back().value, static_cast<std::uint32_t>(TN_E_FILE_EXISTS));
}

TEST_F(AVIWriterPlugin, At2997TheAudioComesInBlocksOfFive) {
    HALVEX_NEED_TOOLS("ffprobe", "ffmpeg");
    source(TN_FR_29_97, 30);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(m_reader.framesPerAudioRead, 5u);
    // A read starts on the first frame of each block, so 30 frames need 30 / 5 = 6 reads.
    EXPECT_EQ(m_reader.audioReads, (std::vector<std::uint32_t>{0, 5, 10, 15, 20, 25}));
    const fs::path file = m_folder / "clip.avi";
    EXPECT_EQ(ffprobeCount(file, "v:0", "nb_read_packets"), 30u);
    const auto pcm = test::run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "s16le", "-"});
    EXPECT_EQ(pcm.exitCode, 0) << pcm.err;
    // The decoded sound has to equal the six blocks byte for byte. Comparing inside EXPECT_TRUE
    // keeps a failure from printing 192192 bytes; only the size is shown.
    EXPECT_TRUE(pcm.out == m_reader.audio.substr(0, 6 * 8008 * 4)) << pcm.out.size();
}

TEST_F(AVIWriterPlugin, AStopKeepsTheFramesUpToItsOwn) {
    HALVEX_NEED_TOOLS("ffprobe");
    // The stop comes with frame 10, which is still written: frames 0 to 10 make 11.
    m_reader.answerCodes.insert({10, IReaderClip::kStopped});
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(ffprobeCount(m_folder / "clip.avi", "v:0", "nb_read_packets"), 11u);
    // Here nb_frames is the count stated in the file's headers, unlike the packets counted above,
    // so the headers must also have been brought down to the 11 frames written.
    const auto frames = test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "stream=nb_frames", "-of", "csv=p=0", (m_folder / "clip.avi").string()});
    EXPECT_EQ(frames.out, "11\n");
    EXPECT_TRUE(m_reader.reported(IReaderProgress::kMovieInternalName));
}

TEST_F(AVIWriterPlugin, ACancelEndsWithTheCancelReported) {
    // Unlike a stop, a cancel is returned as the result and reported through the error report. The
    // file begun stays on disk.
    m_reader.videoCodes.insert({3, IReaderClip::kCancelled});
    EXPECT_EQ(run(), TN_S_CANCELLED);
    ASSERT_TRUE(m_reader.reported(IReaderProgress::kReportError));
    EXPECT_EQ(m_reader.reports.back().value, static_cast<std::uint32_t>(TN_S_CANCELLED));
    EXPECT_TRUE(fs::exists(m_folder / "clip.avi"));
}

TEST_F(AVIWriterPlugin, AnEmptySourceGetsItsHeaders) {
    HALVEX_NEED_TOOLS("ffprobe");
    // With no frames there is no audio either, and samplesBefore holds the single entry 0. The
    // file must still open in ffprobe without an error.
    source(TN_FR_25, 0);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(test::run({"ffprobe", "-v", "error", (m_folder / "clip.avi").string()}).exitCode, 0);
    EXPECT_TRUE(m_reader.reported(IReaderProgress::kClipName));
}

TEST_F(AVIWriterPlugin, RefusalsOfCodecAndWrapper) {
    for (const wchar_t* family : {L"dnxhd", L"h264"}) {
        // Only the family differs from the DV25 sampling that the other tests transfer, so it
        // alone can cause the refusal.
        tnVS sampling = tnVideoSampling2::configDV25();
        sampling.set(tnAttributeKeys::kFamily, std::wstring(family));
        m_source.videoSamplings = {sampling};
        const tnResult result = run();
        EXPECT_EQ(result, TN_E_VIDEO_TYPE_UNSUPPORTED) << std::hex << result;
        ASSERT_TRUE(m_reader.reported(IReaderProgress::kReportError));
        EXPECT_EQ(m_reader.reports.back().value, static_cast<std::uint32_t>(TN_E_VIDEO_TYPE_UNSUPPORTED));
    }
    // The DV sampling is put back first; otherwise the codec could be refused before the wrapper
    // is looked at.
    source(TN_FR_25, 5);
    m_destination.videoWrapper = 0x800;
    EXPECT_EQ(run(), TN_E_OUTPUT_TYPE_UNSUPPORTED);
}

}  // namespace
