#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tnWritePlugin.h"

class tnWrapper;
class tnWriteComposition;

// The MPEG-2 transport stream output (wrapper 0x400), F + ".m2t": one
// program of MPEG-2 video on PID 0xA0 (also the PCR PID) and 256 kbit/s
// Layer II audio of each stereo pair on PIDs 0x64 and 0x65, in 188-byte
// packets written as the frames arrive (no rate control).
class tnWritePluginMpegTS : public tnWritePlugin {
public:
    static constexpr std::uint32_t kWrapper = 0x400;
    static constexpr std::uint32_t kPacketBytes = 188;
    static constexpr std::uint16_t kVideoPid = 0x0A0;
    static constexpr std::uint16_t kAudioPid = 0x064;
    static constexpr std::uint16_t kPmtPid = 0x030;
    static constexpr std::uint64_t kClockStart = 151663;
    static constexpr std::uint64_t kPcrBehind = 12000;
    static constexpr std::uint32_t kAudioFrameBytes = 768;
    static constexpr std::uint64_t kAudioFrameTicks = 2160;

    // CRC-32 of the program tables: polynomial 0x04C11DB7, initial all ones,
    // not reflected, no final inversion.
    static std::uint32_t crc32(const std::uint8_t* data, std::size_t length);
    // The association and program map packets, both with the counter given.
    static void appendTables(std::vector<std::uint8_t>& out, std::uint32_t audioStreams, std::uint8_t counter);

    tnWritePluginMpegTS();
    ~tnWritePluginMpegTS() override;

    tnResult initialise(compositionInfo& source, SrvrParam& destination) override;
    void bufferSizes(BufferSizes& sizes) override;
    tnResult writeVideo(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length) override;
    tnResult writeAudio(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length,
                        std::uint32_t& consumed) override;
    tnResult finish(bool success) override;

private:
    // Packs the PES header and data that follow a first packet's header into
    // continuation packets of the PID, each with the next counter value.
    void appendContinuation(std::uint16_t pid, const std::uint8_t* data, std::size_t length, std::uint8_t& counter);
    void appendAudioPes(std::uint32_t stream, const std::uint8_t* data, std::uint32_t length, std::uint64_t pts,
                        std::uint8_t& counter);
    void writePackets(const wchar_t* step);

    std::unique_ptr<tnWriteComposition> m_composition;
    std::shared_ptr<tnWrapper> m_output;
    std::vector<std::uint8_t> m_packets;
    std::vector<std::uint8_t> m_pes;
    // Low 4 bits: the tables' counter; high 4 bits: the video counter.
    std::uint8_t m_counters = 0;
    std::uint8_t m_audioCounter = 0;
    bool m_longGop = false;
    std::uint32_t m_streams = 0;
    std::uint64_t m_ticksPerFrame = 0;
    std::uint64_t m_videoClock = kClockStart;
    std::uint64_t m_audioClock = kClockStart;
};
