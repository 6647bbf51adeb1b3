#pragma once

#include <memory>

#include "tnWritePlugin.h"

class tnWavWrapper;
class tnWriteComposition;

// The WAV output (wrapper 0x2000): the transfer's audio as one PCM file of
// all channels interleaved, F + ".wav". It takes no video frames, so the
// engine reads, decodes and codes none for it.
class tnWritePluginWav : public tnWritePlugin {
public:
    static constexpr std::uint32_t kWrapper = 0x2000;

    tnWritePluginWav();
    ~tnWritePluginWav() override;

    tnResult initialise(compositionInfo& source, SrvrParam& destination) override;
    void bufferSizes(BufferSizes& sizes) override;
    tnResult writeVideo(std::uint32_t, const std::uint8_t*, std::uint32_t) override { return TN_S_OK; }
    bool writesVideo() const override { return false; }
    tnResult writeAudio(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length,
                        std::uint32_t& consumed) override;
    tnResult finish(bool success) override;

private:
    std::unique_ptr<tnWriteComposition> m_composition;
    std::shared_ptr<tnWavWrapper> m_wav;
};
