#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ServerAttributes.h"
#include "tnEPIBase.h"
#include "tnPath.h"
#include "tnPluginLibraryCache.h"
#include "tnReaderThreadSlot.h"

class tnAssetItem;
class tnComposition;
class tnEDLReader;
class TolvernEDLParser;

// The EDL plug-in's EDL reader (interface 3). The engine drives it in this
// order: parse (the EDL named by the source record into a composition of
// asset items, tracks and clips, with its side files), applyServerAttributes,
// shotList, subClipCount and, on one engine thread per asset item at once,
// parseSubClip (the item's media located on the transfer's essence servers
// and its sub-clip opened through the reader plug-in of the server that holds
// it); then, on one thread, the walk (nextTrack, nextClip, the segments and
// markers); release last, which deletes or archives the EDL.
//
// Only parseSubClip runs on several threads: it reads the composition and
// the reader's fields and may set the relink-proxy flag. The plug-in library
// cache serialises its loading. The thread that parses keeps the reader's
// file-manager record in a thread-local slot for the composition's essence
// files; the reader frees its record itself, whichever thread releases it.
class tnTolvernEDLReader : public tnEPIEDLReader {
public:
    tnTolvernEDLReader();
    ~tnTolvernEDLReader() override;
    tnTolvernEDLReader(const tnTolvernEDLReader&) = delete;
    tnTolvernEDLReader& operator=(const tnTolvernEDLReader&) = delete;

    // The EDL at the transfer host, path and file of the source record (an
    // ".xml" file, any case: else E_NOTIMPL), in either layout, with its side
    // files in the source's metadata folder. The EDL's failure code, logged.
    tnResult parse(SrvrParam& source, compositionInfo* info) override;
    // clipListMode.
    tnResult shotList(bool& flag) override { return clipListMode(flag); }
    // assetCount.
    std::int32_t subClipCount() override { return assetCount(); }
    // The EDL's source and destination settings set in the two records'
    // attribute texts; TN_E_INVALID_PARAMETERS, both records unchanged, when
    // a merged text does not fit its record.
    tnResult applyServerAttributes(SrvrParam& source, SrvrParam& destination) override;
    // assetAt and prepareSubClip: TN_E_EDL_SUBCLIP_NOT_FOUND without such an
    // item; a failure thrown inside is logged and returned as its code.
    tnResult parseSubClip(std::int32_t index, tnEDLSubClipParse& subClip) override;
    // finish.
    void release(bool success) override { finish(success); }

    // The composition's next track: 3 video, 4 audio, 5 data, 0 after the
    // last (also without a composition).
    tnResult nextTrack(std::int32_t& kind) override;
    // The next clip of the current track: TN_E_SOURCE_CLIP_NOT_FOUND past its
    // last clip or at one that is not a reference clip; TN_E_FAIL for a clip
    // whose asset item has no length (never thrown out of the plug-in).
    tnResult nextClip(EDLClipInfo& clip) override;
    std::int32_t segmentCount() override;
    // TN_S_EDL_END_OF_SEGMENTS outside the segments.
    tnResult getSegment(std::int32_t index, tnEDLSegment& segment) override;

    // The composition's markers; every DRM event lookup gives
    // TN_S_EDL_END_OF_DRM_EVENTS.
    std::uint32_t getMarkerCount() const override;
    tnResult getMarker(std::uint32_t index, tnMarker& marker) const override;
    std::uint32_t getSpannedMarkerCount() const override;
    tnResult getSpannedMarker(std::uint32_t index, tnMarker& marker) const override;
    std::uint32_t getDRMEventCount() const override;
    tnResult getDRMEvent(std::uint32_t index, tnMarker& marker) const override;

    // Whether the EDL is a clip list played end to end. 0.
    tnResult clipListMode(bool& flag) const;
    // The composition's asset items; 0 without a composition.
    std::int32_t assetCount() const;
    // The item of that list index, owned by the composition; null outside.
    std::shared_ptr<tnAssetItem> assetAt(std::int32_t index) const;
    // Locates the item's media (its failure returned, nothing else done) and
    // opens its sub-clip for the job (its failure returned); the job's source
    // record takes the item's names and metadata folder, its destination the
    // EDL's workspace and output folder. TN_E_INVALID_PARAMETERS for a
    // metadata folder or an output folder that does not fit or climbs out
    // with "..". Throws tnException from the location and the opening.
    tnResult prepareSubClip(tnEDLSubClipParse& job, tnAssetItem& item);
    // Deletes the EDL (after success when the source said so, after failure
    // when it also names a failed-file location) or moves it into the archive
    // folder after success, then frees the file-manager record and its slot.
    // 0.
    tnResult finish(bool success);

    const std::shared_ptr<tnComposition>& composition() const { return m_composition; }
    bool relinkProxy() const { return m_relinkProxy.load(); }
    const tn::Path& edlPath() const { return m_edlPath; }

private:
    tnResult readVersion2(tnEDLReader& reader, SrvrParam& source, compositionInfo* info);
    tnResult readVersion1(SrvrParam& source, compositionInfo* info);
    void archiveEdl() const;
    // The destination's folder and host from the EDL's workspace and the
    // destination's output setting.
    tnResult applyDestinationFolders(tnEDLSubClipParse& job) const;

    std::shared_ptr<tnComposition> m_composition;
    bool m_deleteEDL = false;
    tnReaderThreadSlot m_threadSlot;
    tnPluginLibraryCache m_pluginCache;
    bool m_clipListFlag = false;
    std::wstring m_archiveFolder;
    std::wstring m_metadataFolder;
    tn::Path m_edlPath;
    std::atomic<bool> m_relinkProxy{false};
    bool m_failedLocationSet = false;
    ServerAttributes m_sourceOverrides;
    ServerAttributes m_destinationOverrides;
};
