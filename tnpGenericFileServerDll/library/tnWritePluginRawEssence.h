#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tnWritePlugin.h"

class tnWrapper;
class tnWriteComposition;

// The raw essence output (wrapper 0x10000): the coded video frames one after
// another in F + ".dv", ".mpg", ".dnxhd", ".264" or no extension, and the
// audio as PCM in WAV or AIFF files F_01, F_02 ...: one file of all channels,
// one per channel (AUDIO_FILE_LAYOUT "MONO") or one per pair ("STEREO").
class tnWritePluginRawEssence : public tnWritePlugin {
public:
    static constexpr std::uint32_t kWrapper = 0x10000;

    tnWritePluginRawEssence();
    ~tnWritePluginRawEssence() override;

    tnResult initialise(compositionInfo& source, SrvrParam& destination) override;
    void bufferSizes(BufferSizes& sizes) override;
    tnResult writeVideo(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length) override;
    tnResult writeAudio(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length,
                        std::uint32_t& consumed) override;
    tnResult finish(bool success) override;

    // The video file's extension for a sampling family; empty when unknown.
    static std::wstring videoExtension(const std::wstring& family);
    // The notice on the audio files, e.g. "Writing 3 channels of audio into
    // 2 stereo wav files (last channel will be silent)."
    static std::wstring layoutNotice(std::uint32_t channels, std::uint32_t files, std::uint32_t perFile, bool wav);

private:
    void readLayout(const std::wstring& attributes, std::uint32_t channels);
    void openAudioFiles(SrvrParam& destination, const tn::Path& folder);

    std::uint32_t m_files = 0;
    std::uint32_t m_perFile = 0;
    std::unique_ptr<tnWriteComposition> m_composition;
    std::shared_ptr<tnWrapper> m_video;
    std::vector<std::shared_ptr<tnWrapper>> m_audio;
    std::vector<std::uint8_t> m_interleave;
    bool m_wav = true;
};
