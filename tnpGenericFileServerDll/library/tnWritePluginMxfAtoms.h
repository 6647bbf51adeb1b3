#pragma once

#include <memory>
#include <vector>

#include "tnWritePlugin.h"

class tnEssence;
class tnMxfComposition;
class tnMxfOp1aAtomAudioFile;
class tnMxfOp1aAtomVideoFile;

// The MXF OP-Atom output (wrapper 1 or 0x1000000): F + ".mxf" for the
// picture and F_01.mxf, F_02.mxf ... for each sound channel, all in the
// destination folder; their MXF structure is the OP-Atom writers'.
class tnWritePluginMxfAtoms : public tnWritePlugin {
public:
    static constexpr std::uint32_t kWrapper = 0x1;
    static constexpr std::uint32_t kWrapperAlternative = 0x1000000;
    static constexpr std::uint64_t kWrapFlags = 0x200002201;

    tnWritePluginMxfAtoms();
    ~tnWritePluginMxfAtoms() override;

    tnResult initialise(compositionInfo& source, SrvrParam& destination) override;
    void bufferSizes(BufferSizes& sizes) override;
    tnResult writeVideo(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length) override;
    tnResult writeAudio(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length,
                        std::uint32_t& consumed) override;
    tnResult finish(bool success) override;

private:
    std::shared_ptr<tnEssence> openEssence(SrvrParam& destination, const tn::Path& folder, const std::wstring& file);

    std::uint32_t m_channels = 0;
    std::unique_ptr<tnMxfComposition> m_composition;
    std::shared_ptr<tnMxfOp1aAtomVideoFile> m_video;
    std::vector<std::shared_ptr<tnMxfOp1aAtomAudioFile>> m_audio;
    // The files' essences in the order made (picture first), to delete them.
    std::vector<std::shared_ptr<tnEssence>> m_essences;
};
