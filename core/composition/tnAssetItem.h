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

class tnCompositionData;

// The material identifiers an EDL gives for a use of media, kept as the EDL
// parser stores them.
struct tnAssetMobs {
    bool present = false;
    std::array<std::uint8_t, 72> identifiers{};
    std::wstring first;
    std::wstring second;
};

// One distinct piece of media that a composition is built from: every use of
// the same media (same UID) in an EDL shares it, so that it is located,
// restored and read once. Markers are the union of its uses' markers.
class tnAssetItem : public tnMarkersImpl {
public:
    struct MediaFile {
        tn::Path path;
        std::int32_t frameOffset = 0;
        // The item's channel total when the file was added.
        std::uint8_t firstChannel = 0;
        std::uint8_t channelCount = 0;
    };

    tnAssetItem() = default;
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

// One use of an asset in a composition's order of addition.
struct tnAssetCell {
    std::shared_ptr<tnAssetItem> item;
};

// The assets a composition was built from: one cell per use, in the order of
// addition, and the distinct items, each knowing its place in the list. An
// item lives as long as a cell or the list holds it.
class tnCompositionData {
public:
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
};

// The mob-record walk on an asset item's own list.
namespace tnUtils::Assets {
inline MyMobID* getFirstMobID(const tnAssetItem& item) { return getFirstMobID(item.mobList()); }
inline MyMobID* getNextMobID(const tnAssetItem& item) { return getNextMobID(item.mobList()); }
inline std::uint32_t getBaseTC(const tnAssetItem& item) { return getBaseTC(item.mobList()); }
inline std::uint32_t getDuration(const tnAssetItem& item) { return getDuration(item.mobList()); }
}  // namespace tnUtils::Assets
