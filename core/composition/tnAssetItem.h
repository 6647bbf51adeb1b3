#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Assets.h"
#include "MobList.h"
#include "UtilValue.h"
#include "tnMarkers.h"
#include "tnPath.h"
#include "tnResult.h"

class IEssenceBuffer;
class SrvrParam;
class tnCompositionData;
class tnEPIReader;
class tnPluginLibraryCache;
struct tnEDLSubClipParse;

// The material identifiers an EDL gives for a use of media, kept as the EDL
// parser stores them.
struct tnAssetMobs {
    bool present = false;
    std::array<std::uint8_t, 72> identifiers{};
    std::wstring first;
    std::wstring second;
};

// One use of media as an EDL names it: a clip of the clip list, a shot that
// cuts from it, one raw essence file of a file list. The EDL parser fills one
// and files it with tnCompositionData::addAsset; its markers are those the
// EDL attaches to this use.
class tnAssetData : public tnMarkersImpl {
public:
    tnAssetData() = default;
    tnAssetData(const tnAssetData&) = default;
    tnAssetData& operator=(const tnAssetData&) = default;
    ~tnAssetData() override = default;

    // A new record of the same kind with every field copied.
    virtual std::unique_ptr<tnAssetData> clone() const { return std::make_unique<tnAssetData>(*this); }
    virtual bool useWholeClip() const { return m_useWholeClip; }
    virtual bool overrideStartTc() const { return m_overrideStartTc; }
    // The length in frames; unset when the EDL gives none.
    virtual tnUtils::UtilValue<std::uint32_t> duration() const { return m_duration; }
    // Frames from the source's first frame through the last frame of the use,
    // both included; 0 unknown.
    virtual std::int32_t endFrame() const { return m_endFrame; }
    virtual std::uint32_t graphicLength() const { return m_graphicLength; }
    virtual std::wstring referenceText() const { return m_referenceText; }

    void setUseWholeClip(bool on) { m_useWholeClip = on; }
    void setOverrideStartTc(bool on) { m_overrideStartTc = on; }
    // An unset value changes nothing.
    void setDuration(const tnUtils::UtilValue<std::uint32_t>& frames) {
        if (frames.isSet()) m_duration = frames;
    }
    void setDuration(std::uint32_t frames) { m_duration.set(frames); }
    void setEndFrame(std::int32_t frames) { m_endFrame = frames; }
    void setGraphicLength(std::uint32_t frames) { m_graphicLength = frames; }
    void setReferenceText(const std::wstring& text) { m_referenceText = text; }

    // Required, as is the UID.
    tn::Path mediaFile;
    // Uses with equal UIDs (compared exactly) are the same media.
    std::wstring uid;
    std::wstring parentId;
    // The EDL's title, else the UID.
    std::wstring title;
    // First frame of the use, at the EDL's frame rate.
    std::uint32_t start = 0;
    // SMPTE packed BCD: the source's first frame when the EDL gives it, else
    // the start's.
    std::uint32_t startTimecode = 0;
    // First frame of the source media; 0 when the EDL gives none.
    std::uint32_t sourceFirstFrame = 0;
    // Audio channels of the essence file.
    std::uint8_t channelCount = 0;
    // Frame offset of the essence file inside its media.
    std::int32_t frameOffset = 0;
    bool rawEssence = false;
    std::wstring partFile;
    tnCompositionData* owner = nullptr;
    tnAssetMobs mobs;
    bool transferWhileRecord = false;
    bool alternative = false;

private:
    bool m_useWholeClip = false;
    bool m_overrideStartTc = false;
    tnUtils::UtilValue<std::uint32_t> m_duration;
    std::int32_t m_endFrame = 0;
    std::uint32_t m_graphicLength = 1;
    std::wstring m_referenceText;
};

// A use whose media a copy transfer may move whole.
class tnPrivateAssetData : public tnAssetData {
public:
    std::unique_ptr<tnAssetData> clone() const override { return std::make_unique<tnPrivateAssetData>(*this); }
    bool copyWhole = false;
};

// One distinct piece of media that a composition is built from: every use of
// the same media (same UID) in an EDL shares it, so that it is located,
// restored and read once. Markers are the union of its uses' markers.
class tnAssetItem : public tnMarkersImpl {
public:
    using Buffers = std::vector<std::shared_ptr<IEssenceBuffer>>;

    struct MediaFile {
        tn::Path path;
        std::int32_t frameOffset = 0;
        // The item's channel total when the file was added.
        std::uint8_t firstChannel = 0;
        std::uint8_t channelCount = 0;
    };

    tnAssetItem() = default;
    // The item of a use's media: its names, flags, range, mob record and
    // first media file; the markers come with the addition.
    explicit tnAssetItem(const tnAssetData& use);
    tnAssetItem(const tnAssetItem&) = delete;
    tnAssetItem& operator=(const tnAssetItem&) = delete;
    ~tnAssetItem() override = default;

    // The length in frames; throws tnUnsetValueException when unset.
    virtual std::uint32_t duration() const { return durationFrames.get(); }
    virtual std::uint32_t graphicLength() const { return 1; }

    // A file is known by its path's text; its channels count towards the total
    // either way.
    void addMediaFile(const tn::Path& path, std::int32_t frameOffset, std::uint8_t channelCount);
    bool hasMediaFile(const tn::Path& path) const { return m_fileIndex.count(path.str()) != 0; }
    // In the order of addition.
    const std::vector<MediaFile>& mediaFiles() const { return m_files; }

    // Opens the item's sub-clip for a transfer job: the reader plug-in of the
    // library name (through the cache), the restore of the item's range,
    // the parse, the cut to the range (subClip) and the preparation, all
    // through the job's sub-clip reader; fills the job's description. The
    // EDL plug-in's: only it calls these (edl-plugin/tnAssets.cpp). Throws
    // tnException for a missing reader or plug-in (TN_E_READ_PLUGIN_LOAD), a
    // failed restore (its code) and a cancelled one (TN_S_CANCELLED).
    tnResult openSubClip(tnPluginLibraryCache& cache, const std::wstring& plugin, std::int32_t subClipFlag,
                         tnEDLSubClipParse& job, Buffers& buffers, const SrvrParam* source);
    // Cuts the reader's composition to the item's range; a graphic and an
    // alternative item let the reader go instead (reader is then empty).
    tnResult subClip(std::int32_t subClipFlag, std::shared_ptr<tnEPIReader>& reader, tnEDLSubClipParse& job);

    // A copy of the pointer; the list may be missing or empty.
    std::shared_ptr<MobList> mobList() const { return m_mobList; }
    void setMobList(std::shared_ptr<MobList> list) { m_mobList = std::move(list); }

    std::wstring uid;
    std::wstring parentId;
    std::wstring title;
    bool useWholeClip = false;
    bool overrideStartTc = false;
    bool transferWhileRecord = false;
    bool rawEssence = false;
    // First frame, at the EDL's frame rate.
    std::uint32_t start = 0;
    // 0xFFFFFFFF: open ended.
    tnUtils::UtilValue<std::uint32_t> durationFrames;
    // Frames from the source's first frame through the last used; 0 unknown.
    std::int32_t endFrame = 0;
    // SMPTE packed BCD.
    std::uint32_t startTimecode = 0;
    std::uint8_t channelTotal = 0;
    // Position in the composition's item list (0, 1, 2 ... without gaps).
    std::int32_t firstIndex = -1;
    std::int32_t listIndex = -1;
    std::set<std::wstring> referenceTexts;
    tnCompositionData* owner = nullptr;
    tnAssetMobs mobs;
    std::wstring partFile;
    // The largest graphic length of its uses.
    std::uint32_t graphicFrames = 1;

private:
    std::vector<MediaFile> m_files;
    std::map<std::wstring, std::size_t> m_fileIndex;
    std::shared_ptr<MobList> m_mobList;
};

// Another take of media the EDL offers in place of a clip: read as any item,
// it is never cut.
class tnAlternativeAssetItem : public tnAssetItem {
public:
    using tnAssetItem::tnAssetItem;
};

// An item a copy transfer may move whole (copyWhole): its sub-clip opens the
// source's copy reader instead of its reader.
class tnPrivateAssetItem : public tnAssetItem {
public:
    explicit tnPrivateAssetItem(const tnPrivateAssetData& use) : tnAssetItem(use), copyWhole(use.copyWhole) {}
    bool copyWhole = false;
};

// One use of an asset in a composition's order of addition.
struct tnAssetCell {
    std::shared_ptr<tnAssetItem> item;
};

// The assets a composition was built from: one cell per use, in the order of
// addition, and the distinct items, each knowing its place in the list. An
// item lives as long as a cell or the list holds it.
class tnCompositionData {
public:
    // Files one use: uses of one UID share an item, the item's range growing
    // over each use and its handles, unless the use lies further than the
    // bridges from it (or bridges is 0xFFFF); another essence file of the UID
    // joins the item as a further file. A use without a length, or that
    // joins nothing, makes an item of its own. The use's cell is appended
    // and handed out. True for a new item; false when the use joined one, and
    // for a use without media file or UID, which is refused (no cell).
    bool addAsset(const tnAssetData& use, std::shared_ptr<tnAssetCell>& cell);
    // After the item was widened: every other item of its UID that its range
    // now reaches is merged into it (cells, markers), dropped from the list,
    // and the list indices run 0, 1, 2 ... again.
    void absorbOverlaps(const std::shared_ptr<tnAssetItem>& item);
    // The item whose list index is index; null past the end or when none has it.
    std::shared_ptr<tnAssetItem> findAsset(std::uint32_t index) const;
    std::wstring isisPath() const { return isisWorkspace; }

    bool forceTransfers = false;
    std::uint16_t handles = 0;
    // 0xFFFF switches merging off.
    std::uint16_t bridges = 0;
    std::vector<std::shared_ptr<tnAssetCell>> cells;
    std::list<std::shared_ptr<tnAssetItem>> items;
    std::wstring isisWorkspace;

private:
    // Widens the item over [first, first + range) when that lies within the
    // bridges of it; whether it does (widened tells whether it grew).
    bool mergeRange(tnAssetItem& item, std::uint32_t first, std::uint32_t range, std::uint32_t timecode,
                    std::uint32_t graphicLength, bool& widened) const;
    void renumber();
};

// The mob-record walk on an asset item's own list.
namespace tnUtils::Assets {
inline MyMobID* getFirstMobID(const tnAssetItem& item) { return getFirstMobID(item.mobList()); }
inline MyMobID* getNextMobID(const tnAssetItem& item) { return getNextMobID(item.mobList()); }
inline std::uint32_t getBaseTC(const tnAssetItem& item) { return getBaseTC(item.mobList()); }
inline std::uint32_t getDuration(const tnAssetItem& item) { return getDuration(item.mobList()); }
}  // namespace tnUtils::Assets
