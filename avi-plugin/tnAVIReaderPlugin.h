#pragma once

#include <memory>

#include "tnEPIReader.h"
#include "tnPath.h"
#include "tnReaderThreadSlot.h"

// The reader of an AVI server: one AVI file (and the WAV files beside it, by
// the server attributes) parsed into a composition whose clips deliver the
// frames; the file is deleted after the transfer when the source asks.
class tnAVIReaderPlugin : public tnEPIReader {
public:
    static constexpr tnResult kNoThreadSlot = TN_E_INTERNAL_TLS;
    static constexpr tnResult kUnsupportedVideo = TN_E_VIDEO_TYPE_UNSUPPORTED;
    static constexpr tnResult kSubclipOutOfBounds = TN_E_SUBCLIP_OUT_OF_BOUNDS;

    tnAVIReaderPlugin();
    ~tnAVIReaderPlugin() override;

    // The source's file text loses its extension, which names the
    // composition. A sub-clip beyond the file still describes the whole
    // file in info.
    tnResult parse(SrvrParam& source, compositionInfo& info, const Buffers& buffers) override;
    tnResult readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length, std::uint32_t* clipLength,
                            tnFrameInfo* info) override;
    tnResult readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                       std::vector<tnAudioTimeline>& timelines) override;
    tnResult readData(std::uint32_t, void*, std::uint32_t*) override { return TN_E_NOTIMPL; }
    tnResult getGenealogyTimeline(std::shared_ptr<tnGenealogyTimeline>&) override { return TN_E_NOTIMPL; }
    tnResult clearCaches() override { return TN_E_NOTIMPL; }
    // Deletes the source when the source asked for it and the transfer
    // succeeded (deleteSource), then frees the thread's file manager.
    tnResult release(bool deleteSource) override;
    std::int32_t readCacheTimeoutMs() override { return 15000; }

private:
    bool m_deleteAfterTransfer = false;
    tnReaderThreadSlot m_threadSlot;
    tn::Path m_sourcePath;
};
