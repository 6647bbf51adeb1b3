// AVI files of outside writers (ffmpeg's avi muxer, GStreamer's avimux) read
// through tnAvi and the composition's tracks, against what ffmpeg, ffprobe
// and mediainfo read of the same files.
#include <gtest/gtest.h>

#include <boost/uuid/detail/md5.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AviMediaSupport.h"
#include "CapturedLog.h"
#include "CompositionMedia.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAudioTimeline.h"
#include "tnAvi.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnTrack.h"

namespace {

using namespace avi_media;

class AviFiles : public testing::TestWithParam<Source> {};

// Compares in steps: track counts, rate and family first, then the frame count against two tools,
// then the size and MD5 of each video packet, and last the audio. The early checks are ASSERTs
// because the later ones read through the tracks they confirm.
TEST_P(AviFiles, EveryFrameAndTheAudioAreWhatFfmpegReads) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-launch-1.0");
    const Source& source = GetParam();
    const fs::path file = halvex::test::freshDir("avi") / (std::string(source.name) + ".avi");
    if (source.gstreamer) {
        halvex::test::gstMake(source.words, file);
    } else {
        halvex::test::ffmpegMake(source.words, file);
    }
    const Opened opened = openAvi(file);
    ASSERT_EQ(opened.result, 0);
    tnComposition& composition = *opened.composition;
    ASSERT_EQ(composition.getVideoTrackCount(), 1u);
    ASSERT_EQ(composition.getAudioTrackCount(), 1u);
    EXPECT_EQ(composition.getFrameRate(), source.rate);
    tnVS sampling;
    ASSERT_TRUE(composition.getVideoSampling(sampling));
    EXPECT_EQ(tnUtils::Strings::ToNarrow(sampling.getString(L"family", L"")), source.family);

    // ffprobe counts packets; the comparison relies on one packet holding one frame.
    const std::uint32_t frames = ffprobeFrames(file);
    EXPECT_EQ(composition.getDuration(), frames);
    EXPECT_EQ(mediainfo(file, "Video;%FrameCount%"), std::to_string(frames));

    const std::vector<Packet> packets = ffmpegVideoPackets(file);
    std::vector<std::string> ours = media_test::readVideo(composition);
    ASSERT_EQ(ours.size(), packets.size());
    if (std::string(source.family) == "ffmpeg") {
        // FFV1's private data comes in front of the first frame, after its length.
        const std::string bytes = halvex::test::readFile(file);
        // The video stream is mapped first when ffmpeg makes the file, so the first strf found is
        // the video's.
        const std::size_t strf = bytes.find("strf");
        // The cast matters: a size of 240 has the low byte 0xF0, which a signed char would turn
        // negative.
        const std::uint32_t size = static_cast<std::uint8_t>(bytes[strf + 4]) | bytes[strf + 5] << 8;
        // Skips the 8 bytes of chunk header and the 40 of the bitmap header; a strf of 240 bytes
        // leaves 200 of private data.
        const std::string extradata = bytes.substr(strf + 8 + 40, size - 40);
        ASSERT_GE(ours[0].size(), 4 + extradata.size());
        EXPECT_EQ(ours[0].substr(4, extradata.size()), extradata);
        EXPECT_EQ(static_cast<std::uint8_t>(ours[0][0]), extradata.size() & 0xFF);
        // ffmpeg's packet does not have the length and private data in front, so they come off
        // before frame 0 is compared.
        ours[0].erase(0, 4 + extradata.size());
    }
    for (std::size_t n = 0; n < packets.size(); ++n) {
        EXPECT_EQ(ours[n].size(), packets[n].size) << "frame " << n;
        EXPECT_EQ(md5Of(ours[n]), packets[n].md5) << "frame " << n;
    }
    expectSameAudio(readAllAudio(composition), ffmpegPcm(file));
}

// GoogleTest allows only letters, digits and underscores in these names, so dv-ntsc becomes
// dv_ntsc.
INSTANTIATE_TEST_SUITE_P(Writers, AviFiles, testing::ValuesIn(sources()), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

// Uses browse() on an essence that was never parsed. The clip is one second of PAL DV, hence 25
// frames of 144000 bytes, and browseClose() ends the browse.
TEST(AviFiles, ABrowseTellsTheCatalogueWhatTheFileIs) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path file = halvex::test::ffmpegMake(sources()[0].words, halvex::test::freshDir("browse") / "dv.avi");
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    const auto avi = tnAvi::createInstance(essence);
    AviBrowseInfo info;
    EXPECT_EQ(avi->browse(info), 0);
    EXPECT_EQ(info.frames, 25u);
    EXPECT_EQ(info.frameRate, static_cast<std::uint32_t>(TN_FR_25));
    EXPECT_EQ(info.videoKind, 2u);
    EXPECT_EQ(info.dvKind, 2u);
    EXPECT_EQ(info.frameSize, 144000u);
    EXPECT_EQ(avi->browseClose(), 0);
}

// An OpenDML file over 1 GiB (two RIFF segments, super indexes) made for the
// test and deleted after: read sequentially across the segments, and frame
// 1002 of a fresh parse through a jump to frame 1000.
TEST(AviOpenDml, AFileOverAGigabyteReadsAsFfmpegReadsIt) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
    const fs::path dir = halvex::test::freshDir("odml");
    const fs::path file = dir / "big.avi";
    // Declared before the opened files, so it is destroyed after them: the folder goes only once
    // they are released, and also when an ASSERT leaves the test early.
    const RemovedAfter remove{dir};
    const auto made = run({"ffmpeg",     "-v",
                           "error",      "-y",
                           "-threads",   "1",
                           "-f",         "lavfi",
                           "-i",         "testsrc=size=720x576:rate=25:duration=56",
                           "-f",         "lavfi",
                           "-i",         "sine=frequency=440:sample_rate=48000:duration=56",
                           "-map",       "0:v",
                           "-map",       "1:a",
                           "-c:v",       "rawvideo",
                           "-pix_fmt",   "yuyv422",
                           "-c:a",       "pcm_s16le",
                           "-ac",        "2",
                           file.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // 1400 frames of 720 * 576 * 2 = 829440 bytes are 1161216000 bytes, above the 1073741824 of 1
    // GiB. A smaller file might not get its second segment, and the test would prove nothing about
    // crossing.
    ASSERT_GT(fs::file_size(file), std::uintmax_t{1} << 30);
    EXPECT_EQ(mediainfo(file, "General;%Format_Profile%"), "OpenDML");
    const std::uint32_t frames = ffprobeFrames(file);
    EXPECT_EQ(frames, 1400u);
    EXPECT_EQ(mediainfo(file, "Video;%FrameCount%"), "1400");
    const std::vector<Packet> packets = ffmpegVideoPackets(file);
    ASSERT_EQ(packets.size(), frames);
    const std::string pcm = ffmpegPcm(file);

    {
        // A scope of its own releases this reader before the fresh one is opened, so the jump
        // below starts without the position that reading in sequence left behind.
        const Opened opened = openAvi(file);
        ASSERT_EQ(opened.result, 0);
        tnComposition& composition = *opened.composition;
        EXPECT_EQ(composition.getDuration(), frames);
        EXPECT_EQ(opened.avi->getParser()->videoSuperIndex().entries.size(), 2u);
        std::string buffer(composition.getVideoFrameBytes(), '\0');
        // The ASSERTs end the loop at the first frame that cannot be read or has the wrong size,
        // instead of reporting up to 1400 of them.
        for (std::uint32_t n = 0; n < frames; ++n) {
            std::uint32_t length = 0;
            ASSERT_TRUE(tnSucceeded(composition.readVideoFrame(n, buffer.data(), &length, nullptr, nullptr))) << n;
            ASSERT_EQ(length, packets[n].size) << n;
            EXPECT_EQ(md5Of(buffer.substr(0, length)), packets[n].md5) << n;
        }
        expectSameAudio(readAllAudio(composition), pcm);
    }

    const Opened fresh = openAvi(file);
    ASSERT_EQ(fresh.result, 0);
    // Starts capturing before the read, since the jump shows only in the log; the bytes would be
    // the same if the reader had gone through the file from frame 0.
    halvex::test::CapturedLog log;
    std::string frame(fresh.composition->getVideoFrameBytes(), '\0');
    std::uint32_t length = 0;
    ASSERT_EQ(fresh.avi->readFrame(tnEssence::kTrackVideo, 1002, 0, 0, static_cast<std::uint32_t>(frame.size()), 0, 1,
                                   frame.data(), nullptr, &length),
              0);
    EXPECT_TRUE(log.contains("AVI jump to frame 1000 for frame 1002"));
    EXPECT_EQ(md5Of(frame.substr(0, length)), packets[1002].md5);
    std::string audio(7680, '\0');
    // The audio of the same frame must be right after the video has jumped. At 25 frames a second
    // a frame has 1920 samples of 4 bytes, so its PCM starts at 1002 * 7680 = 7695360.
    ASSERT_EQ(fresh.avi->readFrame(tnEssence::kTrackAudio, 1002, 0, 0, 7680, 0, 1, audio.data(), nullptr, &length), 0);
    EXPECT_EQ(length, 7680u);
    EXPECT_TRUE(audio == pcm.substr(1002 * 7680, 7680)) << "audio of frame 1002 differs";
    // Reading on in sequence shows that the jump left the reader at the right place and not just
    // with one right frame.
    for (std::uint32_t n = 1003; n < 1010; ++n) {
        ASSERT_EQ(fresh.avi->readFrame(tnEssence::kTrackVideo, n, 0, 0, static_cast<std::uint32_t>(frame.size()), 0, 1,
                                       frame.data(), nullptr, &length),
                  0);
        EXPECT_EQ(md5Of(frame.substr(0, length)), packets[n].md5) << n;
    }
}

}  // namespace
