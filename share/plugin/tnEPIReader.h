#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tnEPIBase.h"
#include "tnFrameRateHelper.h"
#include "tnIMarkers.h"
#include "tnPath.h"
#include "tnResult.h"

class EDLDocument;
class IEssenceBuffer;
class SrvrParam;
class compositionInfo;
class tnAudioTimeline;
class tnComposition;
class tnGenealogyTimeline;
struct tnFrameInfo;

// What a host reads a server's media through: it parses the source into a
// composition, then pulls frames, audio and data from it. Every server
// plug-in's reader builds on this one; the host holds it in a shared pointer
// and calls release once when done.
//
// The marker operations answer from the composition's own markers. Each read
// and marker call holds its own copy of the composition pointer, so a release
// on another thread cannot free the composition under it.
class tnEPIReaderBase : public tnEPIBase {};

class tnEPIReader : public tnEPIReaderBase, public std::enable_shared_from_this<tnEPIReader>, public tnIMarkers {
public:
    using Buffers = std::vector<std::shared_ptr<IEssenceBuffer>>;
    static constexpr tnResult kShareNotConnected = TN_E_SERVER_CONNECTION;
    static constexpr tnResult kMetadataNotWritten = TN_E_METADATA_OUTPUT_GENERATE;
    static constexpr tnResult kNoMarker = TN_S_EDL_END_OF_MARKERS;
    static constexpr tnResult kNoDrmEvent = TN_S_EDL_END_OF_DRM_EVENTS;

    ~tnEPIReader() override;

    virtual void setRecordTest(bool recordTest) { m_recordTest = recordTest; }
    // Whether the server holds the movie the parameters describe: not
    // negative when it does. Readers that cannot tell answer E_NOTIMPL.
    virtual tnResult validateMovie(SrvrParam& /*movie*/) { return TN_E_NOTIMPL; }
    // A request of the engine's sub-clip reader (host) to restore the range
    // that restore names (in point, length) of the source before it is
    // parsed: 0 restored, positive to be asked again, negative failed,
    // 0x00E08005 stopped or cancelled. A reader of on-line media has nothing
    // to restore: 0.
    virtual tnResult hostHook(const SrvrParam& /*source*/, const SrvrParam& /*restore*/, EFrameRate /*rate*/,
                              IReaderClip* /*host*/) {
        return TN_S_OK;
    }
    virtual void setReadAsIndex(bool /*index*/) {}
    virtual tnResult parse(SrvrParam& source, compositionInfo& info, const Buffers& buffers) = 0;
    // Fills the document from the system's EDL file at path: the first clip's
    // title, identifier, file name and custom data, and the range and counts
    // of the composition.
    virtual tnResult importMetadata(const tn::Path& path, EDLDocument& document);
    // Connects to the source's share with the transfer login when the share
    // cannot be reached yet; FTP sources and logins without a password are
    // left alone.
    virtual tnResult connectToSource(const SrvrParam& source);
    virtual tnResult readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length, std::uint32_t* clipLength,
                                    tnFrameInfo* info) = 0;
    virtual tnResult readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                               std::vector<tnAudioTimeline>& timelines) = 0;
    virtual tnResult readData(std::uint32_t n, void* buffer, std::uint32_t* length) = 0;
    // The long-GOP head and tail of the single video track's single clip.
    virtual tnResult frameInfo(bool straight, std::int32_t* first, std::int32_t* second);
    virtual bool query12() { return true; }
    // The edit sequence the source was made from, for the destination's
    // genealogy report; readers that keep none answer E_NOTIMPL, or 0 and
    // leave the pointer empty.
    virtual tnResult getGenealogyTimeline(std::shared_ptr<tnGenealogyTimeline>& timeline) = 0;
    virtual tnResult clearCaches() = 0;
    virtual tnResult release(bool deleteSource) = 0;
    virtual std::int32_t readCacheTimeoutMs() = 0;
    virtual std::shared_ptr<tnComposition> getComposition() const { return m_composition; }
    virtual std::shared_ptr<tnComposition> getComposition2() const { return getComposition(); }
    // "$SRV.<movie>_TN.xml" in the source's metadata folder, for configured
    // output modes only; an earlier file's identity and custom data survive.
    virtual tnResult writeResultMetadata(const SrvrParam& source);

    // tnIMarkers
    std::uint32_t getMarkerCount() const override;
    tnResult getMarker(std::uint32_t index, tnMarker& marker) const override;
    std::uint32_t getSpannedMarkerCount() const override;
    tnResult getSpannedMarker(std::uint32_t index, tnMarker& marker) const override;
    std::uint32_t getDRMEventCount() const override;
    tnResult getDRMEvent(std::uint32_t index, tnMarker& marker) const override;

    bool recordTest() const { return m_recordTest; }

protected:
    std::shared_ptr<tnComposition> m_composition;
    bool m_recordTest = true;
};
