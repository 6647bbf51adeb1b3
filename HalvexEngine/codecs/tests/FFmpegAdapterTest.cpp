/*
 * Exercises the thin session layer over libavcodec: encoding and decoding through callbacks, the
 * routing of the library's messages and the refusal of a bad configuration. The first test sends
 * generated pictures through an MPEG-2 encoder session, keeps the packets its sink receives and
 * feeds them to a decoder session, whose sink compares the pictures. In both directions send may
 * deliver nothing for a while, so finish has to be called to get the rest. The logging tests call
 * av_log directly on a session's context and read the captured log.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "CapturedLog.h"
#include "FFmpegCodec.h"
#include "tnException.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kFrames = 6;

// Gives flat 16 by 16 squares, which code well, and raises the whole picture by 6 levels a frame.
// For this size and six frames the sum reaches at most 44 + 35 + 30 = 109, so the remainder never
// wraps and luma stays between 32 and 141.
std::uint8_t lumaOf(int frame, int x, int y) {
    return static_cast<std::uint8_t>(32 + (x / 16 + y / 16 + 6 * frame) % 180);
}

// Owns a copy of a packet's bytes, because the sink is handed the packet by reference and the
// stream is replayed long after that call.
struct Coded {
    std::vector<std::uint8_t> bytes;
    std::int64_t pts;
};

}  // namespace

TEST(FFmpegAdapter, MpegVideoMadeAndReadThroughTheSessionsKeepsEveryFrameAndItsPicture) {
    ffmpeg::EncoderSession encoder("mpeg2video", {L"HalvexEngine", L"MPEG Encoder: %S"}, [](AVCodecContext& c) {
        c.width = kWidth;
        c.height = kHeight;
        c.pix_fmt = AV_PIX_FMT_YUV422P;
        c.time_base = {1, 25};
        c.framerate = {25, 1};
        c.gop_size = 12;
        // The B-frames are what makes the encoder hold pictures back, which the count before
        // finish relies on.
        c.max_b_frames = 2;
        c.bit_rate = 30000000;
        c.thread_count = 1;
    });
    std::vector<Coded> stream;
    const ffmpeg::PacketSink keep = [&](const AVPacket& packet) {
        stream.push_back({{packet.data, packet.data + packet.size}, packet.pts});
    };
    AVFrame* picture = av_frame_alloc();
    ASSERT_NE(picture, nullptr);
    picture->format = AV_PIX_FMT_YUV422P;
    picture->width = kWidth;
    picture->height = kHeight;
    ASSERT_EQ(av_frame_get_buffer(picture, 0), 0);
    for (int n = 0; n < kFrames; ++n) {
        // The encoder may still hold a reference to the buffer of an earlier picture. Without this
        // call, drawing the next picture could change one that is waiting to be coded.
        ASSERT_EQ(av_frame_make_writable(picture), 0);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) picture->data[0][y * picture->linesize[0] + x] = lumaOf(n, x, y);
            // In 4:2:2 the chroma planes have the full height and half the width, so they are
            // filled once per luma line.
            for (int plane = 1; plane < 3; ++plane) {
                std::fill_n(picture->data[plane] + y * picture->linesize[plane], kWidth / 2, std::uint8_t{128});
            }
        }
        picture->pts = n;
        ASSERT_EQ(encoder.send(*picture, keep), 0);
    }
    const std::size_t beforeFinish = stream.size();
    EXPECT_LT(beforeFinish, static_cast<std::size_t>(kFrames)) << "the encoder holds pictures back for reordering";
    ASSERT_EQ(encoder.finish(keep), 0);
    ASSERT_EQ(stream.size(), static_cast<std::size_t>(kFrames)) << "finishing drains what it held";
    EXPECT_LT(encoder.send(*picture, keep), 0) << "nothing is taken after the end";
    av_frame_free(&picture);

    ffmpeg::DecoderSession decoder("mpeg2video", {L"HalvexEngine", L"MPEG Decoder: %S"});
    int decoded = 0;
    // Pictures arrive in display order, so the running count tells which source picture to compare
    // with.
    const ffmpeg::PictureSink compare = [&](const AVFrame& frame) {
        EXPECT_EQ(frame.width, kWidth);
        EXPECT_EQ(frame.height, kHeight);
        EXPECT_EQ(frame.format, AV_PIX_FMT_YUV422P);
        long difference = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                difference += std::abs(frame.data[0][y * frame.linesize[0] + x] - lumaOf(decoded, x, y));
            }
        }
        // Neighbouring pictures are 6 levels apart, so a mean difference below 3 allows for coding
        // loss but not for a lost or swapped picture.
        EXPECT_LT(difference / (kWidth * kHeight), 3) << "picture " << decoded;
        ++decoded;
    };
    for (const Coded& packet : stream) ASSERT_EQ(decoder.send(packet.bytes.data(), packet.bytes.size(), compare), 0);
    // The decoder also keeps a picture back for reordering, and finish brings it out. The final
    // count would otherwise fall short of six.
    ASSERT_EQ(decoder.finish(compare), 0);
    EXPECT_EQ(decoded, kFrames);
}

// Covers the level mapping first and then the route. The session's pattern puts the message where
// %S stands, a message without a context is logged as it is, and an empty one leaves no line.
TEST(FFmpegAdapter, TheLibrarysMessagesReachTheLogUnderTheSessionsRoute) {
    const struct {
        int ffmpeg;
        int level;
    } levels[] = {{AV_LOG_PANIC, 3}, {AV_LOG_FATAL, 3},   {AV_LOG_ERROR, 3}, {AV_LOG_WARNING, 4},
                  {AV_LOG_INFO, 6},  {AV_LOG_VERBOSE, 6}, {AV_LOG_DEBUG, 7}, {AV_LOG_TRACE, -1}};
    for (const auto& l : levels) EXPECT_EQ(ffmpeg::logLevelOf(l.ffmpeg), l.level) << l.ffmpeg;

    halvex::test::CapturedLog log;
    ffmpeg::DecoderSession decoder("mpeg2video", {L"HalvexEngine", L"MPEG Decoder: %S"});
    av_log(&decoder.context(), AV_LOG_ERROR, "broken slice %d\n", 7);
    av_log(&decoder.context(), AV_LOG_WARNING, "%s", "");
    av_log(nullptr, AV_LOG_WARNING, "loose %s\n", "words");
    const auto routed = log.linesWith("MPEG Decoder: broken slice 7");
    ASSERT_EQ(routed.size(), 1u) << log.text();
    EXPECT_NE(routed[0].find("ERROR"), std::string::npos) << routed[0];
    EXPECT_NE(routed[0].find("HalvexEngine"), std::string::npos) << routed[0];
    const auto loose = log.linesWith("loose words");
    ASSERT_EQ(loose.size(), 1u) << log.text();
    EXPECT_NE(loose[0].find("WARNING"), std::string::npos) << loose[0];
    EXPECT_EQ(log.linesWith("MPEG Decoder: ").size(), 1u) << "an empty message logs nothing";
}

// A rate control that could not keep a picture within its buffer says so at
// error level, having coded it all the same: a warning here, which fails no
// job (a job fails on every error line).
TEST(FFmpegAdapter, TheRateControlsMessagesOfAPictureCodedAllTheSameAreWarnings) {
    halvex::test::CapturedLog log;
    // Told by its text, whichever session's route it takes.
    ffmpeg::DecoderSession session("mpeg2video", {L"HalvexEngine", L"MPEG Encoder: %S"});
    AVCodecContext& encoder = session.context();
    av_log(&encoder, AV_LOG_ERROR, "rc buffer underflow\n");
    av_log(&encoder, AV_LOG_ERROR, "max bitrate possibly too small or try trellis with large lmax or increase qmax\n");
    // This text is the tail of the first message. It has to stay an error, so a match on "buffer
    // underflow" alone would be too wide.
    av_log(&encoder, AV_LOG_ERROR, "buffer underflow\n");
    for (const char* warned : {"MPEG Encoder: rc buffer underflow", "MPEG Encoder: max bitrate possibly too small"}) {
        const auto lines = log.linesWith(warned);
        ASSERT_FALSE(lines.empty()) << log.text();
        for (const auto& line : lines) EXPECT_NE(line.find("WARNING"), std::string::npos) << line;
    }
    const auto other = log.linesWith("MPEG Encoder: buffer underflow");
    ASSERT_EQ(other.size(), 1u) << log.text();
    EXPECT_NE(other[0].find("ERROR"), std::string::npos) << "another error stays one: " << other[0];
}

// Two refusals have to end in the same exception code: a codec name the library doesn't have, and
// a codec that exists but cannot be opened with an untouched context.
TEST(FFmpegAdapter, ACodecTheLibraryRefusesFailsTheSession) {
    for (const char* name : {"no-such-codec", "mpeg2video"}) {
        try {
            // mpeg2video is refused without a picture size.
            ffmpeg::EncoderSession session(name, {}, [](AVCodecContext&) {});
            ADD_FAILURE() << name;
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_ENGINE_CONFIGURATION) << name;
        }
    }
}
