#pragma once

#include <cstdint>
#include <memory>

#include "SrvrParam.h"
#include "tnBaseComposition.h"
#include "tnEPIReader.h"
#include "tnReaderThreadSlot.h"

class FileManager;
class tnClip;
class tnComposition;

// The file server's reader (epiFactory interface 1): parses a source movie of
// any kind the server holds (QuickTime and MP4, also as a partial-restore
// index; MXF; MPEG program and transport streams; elementary essence files;
// GXF; an EDL's still graphic) into a composition, applies the transfer's sub-clip, describes it to
// the engine and writes the result metadata file. Reads go to the composition.
//
// Each parse gives the parsing thread a file-manager record in a fresh thread
// slot; release frees both and, when asked, deletes an MXF, MPEG or GXF source.
class tnGFSReaderPlugin : public tnEPIReader {
public:
    static constexpr tnResult kNoThreadSlot = TN_E_INTERNAL_TLS;
    static constexpr tnResult kUnsupportedFile = TN_E_SOURCE_OPEN;
    static constexpr tnResult kNotValidated = TN_E_SOURCE_VALIDATE;
    static constexpr tnResult kUnsupportedVideo = TN_E_VIDEO_TYPE_UNSUPPORTED;
    static constexpr tnResult kNoSourceFiles = TN_E_EDL_SOURCE_MOVIE;
    static constexpr tnResult kNotAtomFile = TN_E_SOURCE_TRACK_COUNT;
    static constexpr tnResult kUnknownEssenceType = TN_E_FILE_TYPE_UNSUPPORTED;
    static constexpr tnResult kSubclipOutOfBounds = TN_E_SUBCLIP_OUT_OF_BOUNDS;
    static constexpr tnResult kUnrecognisedVideo = TN_E_VIDEO_TYPE_UNRECOGNISED;
    static constexpr tnResult kNotGraphicComposition = TN_E_ASSERTION;
    // A transport stream tells no length: read it as if endless.
    static constexpr std::uint32_t kTransportStreamFrames = tnBaseComposition::kUnknownDuration;

    tnGFSReaderPlugin();
    ~tnGFSReaderPlugin() override;
    tnGFSReaderPlugin(const tnGFSReaderPlugin&) = delete;
    tnGFSReaderPlugin& operator=(const tnGFSReaderPlugin&) = delete;

    void setReadAsIndex(bool index) override { m_readAsIndex = index; }
    tnResult parse(SrvrParam& source, compositionInfo& info, const Buffers& buffers) override;
    tnResult readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length, std::uint32_t* clipLength,
                            tnFrameInfo* info) override;
    tnResult readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                       std::vector<tnAudioTimeline>& timelines) override;
    tnResult readData(std::uint32_t n, void* buffer, std::uint32_t* length) override;
    tnResult getGenealogyTimeline(std::shared_ptr<tnGenealogyTimeline>&) override { return TN_E_NOTIMPL; }
    tnResult clearCaches() override { return TN_S_OK; }
    tnResult release(bool deleteSource) override;
    std::int32_t readCacheTimeoutMs() override { return 15000; }

    bool readAsIndex() const { return m_readAsIndex; }
    std::int32_t threadSlot() const { return m_threadSlot.index(); }

private:
    struct AtomClip {
        tnResult result = 0;
        std::uint32_t trackType = 0;
        std::shared_ptr<tnClip> clip;
    };

    void createComposition(std::int32_t kind, const SrvrParam& source);
    tnResult dispatch(std::int32_t kind, SrvrParam& source, const Buffers& buffers);
    tnResult parseQuickTime(const SrvrParam& source, const std::shared_ptr<IEssenceBuffer>& buffer);
    tnResult parseMxf(const SrvrParam& source, const std::shared_ptr<IEssenceBuffer>& buffer);
    tnResult parseMpeg(SrvrParam& source, std::int32_t streamKind, const std::shared_ptr<IEssenceBuffer>& buffer);
    tnResult parseEssenceFiles(const SrvrParam& source, const Buffers& buffers);
    AtomClip parseAtomFile(const tn::Path& path, const std::shared_ptr<IEssenceBuffer>& buffer);
    tnResult parseGxf(const SrvrParam& source, const std::shared_ptr<IEssenceBuffer>& buffer);
    tnResult parseGraphic(const SrvrParam& source);
    tnResult applySubclip(const SrvrParam& source);

    bool m_deleteOnCompletion = false;
    tnReaderThreadSlot m_threadSlot;
    bool m_readAsIndex = false;
    tn::Path m_sourcePath;
};
