/*
 * Builds short test clips with outside tools and compares what tnAvi makes of them with what those
 * tools read. A test takes an entry of sources(), has its words run by ffmpeg or GStreamer, and
 * passes the file to openAvi, which parses it into a composition. The composition's audio is then
 * collected by readAllAudio and held against ffmpegPcm by expectSameAudio, while ffprobeFrames and
 * mediainfo give frame counts that owe nothing to our reader. Several helpers record GoogleTest
 * failures themselves, so they belong inside a running test.
 */
#pragma once

// What the AVI media tests share: files made by ffmpeg, read through tnAvi and
// judged by ffmpeg, ffprobe and mediainfo.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "../AviWriteSupport.h"
#include "CompositionMedia.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAudioTimeline.h"
#include "tnAvi.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnException.h"

namespace avi_media {

namespace fs = std::filesystem;
using halvex::test::run;

using avi_test::md5Of;

// A folder a test made, removed when the test ends, however it ends.
struct RemovedAfter {
    fs::path dir;
    // The overload with an error code is used because an exception leaving a destructor would end
    // the whole test program.
    ~RemovedAfter() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

using Packet = halvex::test::FfmpegPacket;
using halvex::test::ffmpegVideoPackets;

// Decodes the first audio stream to raw interleaved 16-bit little-endian samples on standard
// output, the form expectSameAudio compares.
inline std::string ffmpegPcm(const fs::path& file) {
    const auto out = run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-f", "s16le", "-"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    return out.out;
}

// The packets are counted by reading the file, not taken from a header. If ffprobe prints nothing,
// std::stoul throws and the test fails there.
inline std::uint32_t ffprobeFrames(const fs::path& file) {
    const auto out = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", file.string()});
    return static_cast<std::uint32_t>(std::stoul(out.out));
}

// The line break that ends the tool's output is cut off, so that callers can compare the text
// exactly.
inline std::string mediainfo(const fs::path& file, const std::string& inform) {
    std::string out = run({"mediainfo", "--Inform=" + inform, file.string()}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

struct Opened {
    std::shared_ptr<tnAvi> avi;
    std::shared_ptr<tnComposition> composition = std::make_shared<tnComposition>(false);
    tnResult result = 0;
};

inline Opened openAvi(const fs::path& file) {
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    Opened opened;
    opened.avi = tnAvi::createInstance(essence);
    // An exception from parse becomes a test failure with its message, and its code goes into
    // result, so callers have one value to check either way.
    try {
        opened.result = opened.avi->parse(*opened.composition, nullptr);
    } catch (const tnException& e) {
        ADD_FAILURE() << tnUtils::Strings::ToNarrow(e.message());
        opened.result = e.code();
    }
    return opened;
}

// The audio of the whole file through the composition's tracks, unit by unit.
inline std::string readAllAudio(tnComposition& composition) {
    // At least 1, since a group of 0 would never move the loop on.
    const std::uint32_t group = std::max<std::uint32_t>(composition.getAudioFrameGroup(), 1);
    std::string audio;
    std::string buffer(composition.getAudioBytes(group), '\0');
    for (std::uint32_t n = 0; n < composition.getDuration(); n += group) {
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        const tnResult result = composition.readAudio(n, group, buffer.data(), &bytes, timelines);
        EXPECT_TRUE(tnSucceeded(result)) << "audio " << n << " 0x" << std::hex << result;
        // Stops at the first failed read, so a broken file gives one failure and not one for each
        // unit after it.
        if (tnFailed(result)) break;
        audio += buffer.substr(0, bytes);
    }
    return audio;
}

// Our audio is ffmpeg's, then (the audio stream ending inside the last
// cadence) silence.
inline void expectSameAudio(const std::string& ours, const std::string& theirs) {
    // Must hold before the lines below, which index ours by the size of theirs. The surplus
    // allowed is less than one cadence of 29.97, 8008 samples of 4 bytes or 32032 bytes, and it
    // has to be zeros.
    ASSERT_GE(ours.size(), theirs.size());
    EXPECT_LT(ours.size() - theirs.size(), 8008u * 4);
    // Compared as a bool so that a mismatch does not print the whole audio.
    EXPECT_TRUE(ours.compare(0, theirs.size(), theirs) == 0) << "audio differs";
    EXPECT_EQ(ours.find_first_not_of('\0', theirs.size()), std::string::npos);
}

struct Source {
    const char* name;
    bool gstreamer;
    std::vector<std::string> words;  // ffmpeg's arguments or GStreamer's pipeline
    EFrameRate rate;
    const char* family;
};

inline const std::vector<std::string> kAudio{
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "pcm_s16le", "-ac", "2"};

inline std::vector<std::string> ffmpegWords(const std::string& size, const std::string& rate,
                                            const std::vector<std::string>& video) {
    // The picture has to be the first input and the sine in kAudio the second, because the maps
    // 0:v and 1:a name them by position. The codec words follow both inputs and so apply to the
    // output.
    std::vector<std::string> words{"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate + ":duration=1"};
    words.insert(words.end(), kAudio.begin(), kAudio.end());
    words.insert(words.end(), {"-map", "0:v", "-map", "1:a"});
    words.insert(words.end(), video.begin(), video.end());
    words.insert(words.end(), {"-f", "avi"});
    return words;
}

inline std::vector<std::string> gstWords(const std::string& video) {
    std::vector<std::string> words;
    // 25 audio buffers of 1920 samples make 48000, one second, as long as 25 frames at 25 a
    // second. The text is split at white space, so the caps passed in must contain none.
    std::istringstream parts("videotestsrc num-buffers=25 ! " + video +
                             " ! queue ! mux. audiotestsrc num-buffers=25 samplesperbuffer=1920 ! "
                             "audio/x-raw,format=S16LE,rate=48000,channels=2 ! queue ! mux. avimux name=mux");
    for (std::string word; parts >> word;) words.push_back(word);
    return words;
}

inline const std::string kPal = "720x576";

// Other tests take entries by position, [0] for dv and [2] for yuy2, so new entries belong after
// those.
inline std::vector<Source> sources() {
    return {
        {"dv", false, ffmpegWords(kPal, "25", {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"}), TN_FR_25, "dv"},
        {"dv-ntsc", false, ffmpegWords("720x480", "30000/1001", {"-c:v", "dvvideo", "-pix_fmt", "yuv411p"}),
         TN_FR_29_97, "dv"},
        {"yuy2", false, ffmpegWords(kPal, "25", {"-c:v", "rawvideo", "-pix_fmt", "yuyv422"}), TN_FR_25, "uncompressed"},
        {"v210", false, ffmpegWords(kPal, "25", {"-c:v", "v210"}), TN_FR_25, "uncompressed"},
        {"ffv1", false, ffmpegWords(kPal, "25", {"-c:v", "ffv1", "-level", "3", "-pix_fmt", "yuv422p10le"}), TN_FR_25,
         "ffmpeg"},
        {"mpeg2-intra", false,
         ffmpegWords(kPal, "25",
                     {"-c:v", "mpeg2video", "-g", "1", "-pix_fmt", "yuv422p", "-b:v", "50M", "-minrate", "50M",
                      "-maxrate", "50M", "-bufsize", "2M", "-tag:v", "mmes"}),
         TN_FR_25, "mpeg2"},
        {"gst-dv", true, gstWords("video/x-raw,format=I420,width=720,height=576,framerate=25/1 ! avenc_dvvideo"),
         TN_FR_25, "dv"},
        {"gst-yuy2", true, gstWords("video/x-raw,format=YUY2,width=720,height=576,framerate=25/1"), TN_FR_25,
         "uncompressed"},
        {"gst-v210", true, gstWords("video/x-raw,format=v210,width=720,height=576,framerate=25/1"), TN_FR_25,
         "uncompressed"},
    };
}

}  // namespace avi_media
