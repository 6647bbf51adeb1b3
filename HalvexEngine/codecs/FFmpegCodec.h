#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct AVBufferPool;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

// The engine's one adapter over FFmpeg's codec library (libavcodec): the
// codec wrappers open a decoder or an encoder session on it and never call
// the library themselves. A session turns the library's send-and-receive
// calls into the engine's shape: every packet or picture the library gives
// out goes to the caller's sink as soon as it exists, and finish drains the
// codec so that what it holds back (reordered pictures) comes out too.
//
// The library's messages go into the engine's log: those of a session under
// its route (module and form), the rest under the module's log name with the
// name of the part of the library that spoke.
namespace ffmpeg {

// Where one session's messages go: the log module and a wide format holding
// one %S, the message (as "MPEG Encoder: %S").
struct LogRoute {
    std::wstring module = L"HalvexEngine";
    std::wstring form = L"%S";
};

// The engine's log level for a level of the library: errors and worse 3,
// warnings 4, information and verbose messages 6, debug 7; -1 (never logged)
// for the library's trace messages.
int logLevelOf(int ffmpegLevel);

// Puts the process's one message callback of the library in place; the
// sessions call it, and so may anything else that uses the library first.
// The library is loaded at the first session or the first call of this (not
// at the program's start); where it cannot be, this does nothing and every
// session's construction throws 0x80C06008 naming the reason.
void routeLog();

using PictureSink = std::function<void(const AVFrame&)>;
using PacketSink = std::function<void(const AVPacket&)>;
using Configure = std::function<void(AVCodecContext&)>;

// One decoder of the library. Construction throws tnException 0x80C06008 when
// the library has no such decoder or refuses to open it.
class DecoderSession {
public:
    DecoderSession(const char* codecName, LogRoute route, const Configure& configure = {});
    ~DecoderSession();
    DecoderSession(const DecoderSession&) = delete;
    DecoderSession& operator=(const DecoderSession&) = delete;

    // Feeds one packet's bytes; every picture the decoder then gives out goes
    // to the sink. Answers the library's result: 0, or a negative error (the
    // packet was refused).
    int send(const std::uint8_t* bytes, std::size_t length, const PictureSink& sink);
    // Feeds bytes of a stream that is not cut into packets (Layer II frames one
    // after another): the library's parser of the codec cuts them, keeping a
    // part of a packet for the next bytes, and each packet is sent. Answers
    // the first refusal, or 0.
    int sendStream(const std::uint8_t* bytes, std::size_t length, const PictureSink& sink);
    // The end of the stream: what the parser still holds is sent, then the
    // pictures the decoder still holds go to the sink. Later sends are refused.
    int finish(const PictureSink& sink);

    AVCodecContext& context() { return *m_context; }

private:
    int receive(const PictureSink& sink);

    LogRoute m_route;
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    AVCodecParserContext* m_parser = nullptr;
};

// One encoder of the library; configure sets the context (size, pixel format,
// time base, rates) before it opens. Construction throws as DecoderSession's.
class EncoderSession {
public:
    EncoderSession(const char* codecName, LogRoute route, const Configure& configure);
    ~EncoderSession();
    EncoderSession(const EncoderSession&) = delete;
    EncoderSession& operator=(const EncoderSession&) = delete;

    // One picture; every packet the encoder then gives out goes to the sink
    // (the coded stream). Answers 0 or the library's negative error. A
    // picture of the caller's planes (no buffers of the library's) is copied
    // into buffers of the session's pools, reused picture after picture; the
    // caller's planes are free again when this returns.
    int send(const AVFrame& picture, const PacketSink& sink);

    // Planes of the session's pools for one picture, written in place by the
    // caller and sent without a copy: frame's format, width, height and
    // linesize are the caller's, its data and buffers the pools'. Planes not
    // sent go back to their pools with the object.
    class LentPicture {
    public:
        LentPicture();
        ~LentPicture();
        LentPicture(const LentPicture&) = delete;
        LentPicture& operator=(const LentPicture&) = delete;
        AVFrame& frame() { return *m_frame; }

    private:
        AVFrame* m_frame;
    };
    // Fills the picture's planes with buffers of the session's pools, sized
    // by its format, height and linesizes. Answers 0 or the library's
    // negative error (a size it cannot take, no memory).
    int lend(LentPicture& picture);
    // Sends a lent picture as send does; its planes are the library's from
    // here on, the picture's own references dropped.
    int send(LentPicture& picture, const PacketSink& sink);
    // One frame of audio of the context's sample format and channels: one
    // plane of interleaved samples, or one plane per channel. The frame's
    // time follows on from the previous one.
    int sendSamples(const std::uint8_t* const* planes, int samples, const PacketSink& sink);
    // The end of the stream: the packets the encoder still holds go to the
    // sink. Later sends are refused.
    int finish(const PacketSink& sink);

    AVCodecContext& context() { return *m_context; }

private:
    int receive(const PacketSink& sink);

    LogRoute m_route;
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_samples = nullptr;
    std::int64_t m_nextSample = 0;
    static constexpr int kPlanePools = 4;
    AVBufferPool* m_planePools[kPlanePools] = {};
    std::size_t m_planeBytes[kPlanePools] = {};
};

// Gives an encoder's context the library's default layout of that many
// channels, before the session opens it.
void setChannels(AVCodecContext& context, int channels);

// Gives a decoder the configuration its packets do not carry (an AAC
// AudioSpecificConfig), before the session opens it.
void setExtradata(AVCodecContext& context, std::span<const std::uint8_t> bytes);

// Sets one of the codec's own options before the session opens it; false
// when the codec has no such option or refuses the value.
bool setOption(AVCodecContext& context, const char* name, const char* value);

// Gives an MPEG encoder its quantiser matrices (64 values each, row by row),
// before the session opens it.
void setMatrices(AVCodecContext& context, std::span<const std::uint16_t, 64> intra,
                 std::span<const std::uint16_t, 64> nonIntra);

// A decoded audio frame as 16-bit samples, interleaved, `channels` to a
// sample instant: channel c is the frame's channel c, or its last channel
// where it has fewer (a mono frame fills every channel). Float samples are
// rounded and clamped. Answers the samples per channel written: the frame's,
// or 0 for a sample format it does not know.
int samplesAs16(const AVFrame& frame, int channels, std::vector<std::int16_t>& out);

}  // namespace ffmpeg
