#pragma once

#include <cstdint>
#include <memory>

#include "EssenceArchiveFileBuffer.h"
#include "SrvrParam.h"
#include "tnEPIReader.h"
#include "tnPath.h"
#include "tnPluginLibraryCache.h"

// What the delegate parses: the source itself, or its partial-restore index.
struct IndexingStrategy {
    tn::Path path;
    bool useIndex = false;

    // A file on line is read directly, even with an index beside it. Off
    // line, the index is KXR_INDEX_ taken whole when set, else the index
    // path of the file; without an index the file is read directly.
    static IndexingStrategy of(const SrvrParam& source);
};

// The archive's reader (epiFactory interface 1). It parses nothing itself:
// the file-server plug-in's reader (the AVI plug-in's for an AVI file read
// directly) parses and reads for it, loaded by name through its own cache.
// Through an index the delegate gets one partial-restore buffer per source
// file, so only the byte ranges the wanted frames need come back from the
// archive.
class tnGEAReaderPlugin : public tnEPIReader {
public:
    static constexpr const wchar_t* kFileServerLibrary = L"tnpGenericFileServer.so";
    static constexpr const wchar_t* kAviLibrary = L"tnpAVI.so";
    static constexpr std::int32_t kReadCacheTimeoutMs = 1800000;
    static constexpr std::uint16_t kDefaultHandleValue = 50;
    static constexpr tnResult kNoDelegate = TN_E_READ_PLUGIN_LOAD;
    static constexpr tnResult kIndexParseFailed = TN_E_KXR_INDEX_PARSE;

    tnGEAReaderPlugin();
    ~tnGEAReaderPlugin() override;
    tnGEAReaderPlugin(const tnGEAReaderPlugin&) = delete;
    tnGEAReaderPlugin& operator=(const tnGEAReaderPlugin&) = delete;

    tnResult parse(SrvrParam& source, compositionInfo& info, const Buffers& buffers) override;
    tnResult readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length, std::uint32_t* clipLength,
                            tnFrameInfo* info) override;
    tnResult readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                       std::vector<tnAudioTimeline>& timelines) override;
    tnResult readData(std::uint32_t n, void* buffer, std::uint32_t* length) override;
    tnResult frameInfo(bool straight, std::int32_t* first, std::int32_t* second) override;
    bool query12() override { return true; }
    tnResult getGenealogyTimeline(std::shared_ptr<tnGenealogyTimeline>&) override { return TN_E_NOTIMPL; }
    tnResult clearCaches() override { return TN_S_OK; }
    tnResult release(bool deleteSource) override;
    std::int32_t readCacheTimeoutMs() override { return kReadCacheTimeoutMs; }

    // The explicit count, else 1 for a named file, else 0.
    static std::uint32_t sourceFileCount(const SrvrParam& source);
    // DEFAULT_HANDLE_VALUE, 50 when absent.
    static std::uint16_t handleValue(const SrvrParam& source);

    // The tests' archive: each restoring buffer's helper from this maker.
    void setHelperMaker(EssenceArchiveFileBuffer::HelperMaker maker) { m_helperMaker = std::move(maker); }
    const std::shared_ptr<tnEPIReader>& delegate() const { return m_delegate; }

private:
    tnResult parseSource(SrvrParam& source, compositionInfo& info, const Buffers& buffers);
    tnResult parseThroughDelegate(SrvrParam& source, compositionInfo& info, const Buffers& buffers);
    Buffers archiveBuffers(const SrvrParam& source, const tn::Path& index) const;
    // The delegate, or TN_E_READ_PLUGIN_LOAD thrown when its plug-in is missing.
    tnEPIReader& requireDelegate() const;
    std::shared_ptr<tnEPIReader> makeDelegate(const wchar_t* library);

    std::unique_ptr<tnGEAPluginCache> m_cache;
    std::shared_ptr<tnEPIReader> m_delegate;
    EssenceArchiveFileBuffer::HelperMaker m_helperMaker;
};
