#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tnWritePlugin.h"

class tnWrapper;
class tnWriteComposition;

// The MPEG-2 program stream output (wrapper 0x800), F + ".mpg": the coded
// MPEG-2 video as stream E0 and the Layer II audio of each stereo pair as C0
// and C1, multiplexed at a constant rate (every pack's SCR is its byte
// position at the mux rate; padding keeps video frames on schedule).
class tnWritePluginMpegPS : public tnWritePlugin {
public:
    static constexpr std::uint32_t kWrapper = 0x800;
    static constexpr std::uint32_t kMaxPiece = 65000;
    static constexpr std::uint64_t kClockStart = 12000;
    static constexpr std::uint64_t kAudioFrameTicks = 2160;

    // The mux rate for a video bit rate R at num/den frames per second, the
    // audio cadence in frames, the audio streams and the audio bit rate A: R,
    // A and the header overheads, plus 2 %.
    static std::uint32_t muxRate(std::uint32_t videoBitRate, std::uint32_t num, std::uint32_t den,
                                 std::uint32_t cadence, std::uint32_t streams, bool longGop,
                                 std::uint32_t audioBitRate);
    // The 14-byte pack header of a pack starting at byte position in a stream of muxRate bits a second.
    static void appendPackHeader(std::vector<std::uint8_t>& out, std::uint64_t position, std::uint32_t muxRate);
    static void appendSystemHeader(std::vector<std::uint8_t>& out, std::uint32_t muxRate, std::uint32_t streams);

    tnWritePluginMpegPS();
    ~tnWritePluginMpegPS() override;

    tnResult initialise(compositionInfo& source, SrvrParam& destination) override;
    void bufferSizes(BufferSizes& sizes) override;
    tnResult writeVideo(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length) override;
    tnResult writeAudio(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length,
                        std::uint32_t& consumed) override;
    tnResult finish(bool success) override;

    std::uint32_t muxRate() const { return m_muxRate; }

private:
    void writePacket(const wchar_t* step);
    void writeAudioStream(std::uint32_t stream, const std::uint8_t* data, std::uint32_t length, std::uint64_t pts);

    std::unique_ptr<tnWriteComposition> m_composition;
    std::shared_ptr<tnWrapper> m_output;
    bool m_longGop = false;
    std::vector<std::uint8_t> m_packet;
    std::uint64_t m_ticksPerFrame = 0;
    std::uint64_t m_videoClock = kClockStart;
    std::uint64_t m_audioClock = kClockStart;
    std::uint32_t m_muxRate = 0;
    std::uint32_t m_audioFrameBytes = 0;
    std::uint32_t m_streams = 0;
    std::uint32_t m_num = 0;
    std::uint32_t m_den = 1;
    // Bytes in the file: the schedule and every SCR are counted from it.
    std::uint64_t m_written = 0;
};
