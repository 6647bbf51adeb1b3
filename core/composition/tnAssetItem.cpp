/*
 * Gathers the uses of media in a composition into distinct items. A use is widened by the handles,
 * matched through the cells against items of its UID, and either joins one or gets a new item
 * built from a widened copy; in both cases it receives a cell. When joining makes an item grow,
 * neighbouring items it now reaches are folded into it and the list indices are closed up. Cells
 * and the item list share ownership of the items, so both must be changed together when an item
 * goes away.
 */
#include "tnAssetItem.h"

#include <algorithm>

#include "TolvernLog.h"
#include "tnGraphicAssetItem.h"
#include "tnLogModule.h"

namespace {

constexpr std::uint16_t kNoMerging = 0xFFFF;
constexpr std::uint32_t kOpenEnded = 0xFFFFFFFF;

bool sameMarker(const tnMarker& a, const tnMarker& b) {
    return a.position == b.position && a.name == b.name && a.comment == b.comment;
}

// Events that agree in position, name and comment but differ in duration are kept as two.
bool sameDrmEvent(const tnMarker& a, const tnMarker& b) { return sameMarker(a, b) && a.duration == b.duration; }

// Adds to the item each marker, spanned marker and DRM event of the source
// that it does not hold yet.
void addMissingMarkers(tnAssetItem& item, const tnMarkersImpl& source) {
    // One routine for three families of markers whose accessors differ in name, hence the
    // functions passed in.
    const auto addMissing = [](std::uint32_t count, auto get, std::uint32_t heldCount, auto getHeld, auto same,
                               auto add) {
        for (std::uint32_t i = 0; i < count; ++i) {
            tnMarker marker;
            get(i, marker);
            bool held = false;
            for (std::uint32_t j = 0; j < heldCount && !held; ++j) {
                tnMarker other;
                getHeld(j, other);
                held = same(marker, other);
            }
            if (!held) {
                add(marker);
                // Counts the marker just added as held, so that a duplicate later in the same
                // source is found and dropped too.
                ++heldCount;
            }
        }
    };
    addMissing(
        source.getMarkerCount(), [&](std::uint32_t i, tnMarker& m) { source.getMarker(i, m); }, item.getMarkerCount(),
        [&](std::uint32_t i, tnMarker& m) { item.getMarker(i, m); }, sameMarker,
        [&](const tnMarker& m) { item.addMarker(m); });
    addMissing(
        source.getSpannedMarkerCount(), [&](std::uint32_t i, tnMarker& m) { source.getSpannedMarker(i, m); },
        item.getSpannedMarkerCount(), [&](std::uint32_t i, tnMarker& m) { item.getSpannedMarker(i, m); }, sameMarker,
        [&](const tnMarker& m) { item.addSpannedMarker(m); });
    addMissing(
        source.getDRMEventCount(), [&](std::uint32_t i, tnMarker& m) { source.getDRMEvent(i, m); },
        item.getDRMEventCount(), [&](std::uint32_t i, tnMarker& m) { item.getDRMEvent(i, m); }, sameDrmEvent,
        [&](const tnMarker& m) { item.addDRMEvent(m); });
}

// The item of the use's kind.
std::shared_ptr<tnAssetItem> makeItem(const tnAssetData& use) {
    // The class of the use decides before its flag does: a graphic or private use with alternative
    // set still gets the item of its class.
    if (const auto* graphic = dynamic_cast<const GraphicAssetData*>(&use))
        return std::make_shared<tnGraphicAssetItem>(*graphic);
    if (const auto* copied = dynamic_cast<const tnPrivateAssetData*>(&use))
        return std::make_shared<tnPrivateAssetItem>(*copied);
    if (use.alternative) return std::make_shared<tnAlternativeAssetItem>(use);
    return std::make_shared<tnAssetItem>(use);
}

}  // namespace

// The range is taken as the use gives it, so addAsset must have put the handles into the use
// beforehand.
tnAssetItem::tnAssetItem(const tnAssetData& use)
    : uid(use.uid),
      parentId(use.parentId),
      title(use.title),
      useWholeClip(use.useWholeClip()),
      overrideStartTc(use.overrideStartTc()),
      transferWhileRecord(use.transferWhileRecord),
      rawEssence(use.rawEssence),
      start(use.start),
      durationFrames(use.duration()),
      endFrame(use.endFrame()),
      startTimecode(use.startTimecode),
      owner(use.owner),
      mobs(use.mobs),
      partFile(use.partFile),
      graphicFrames(use.graphicLength()) {
    if (!use.mediaFile.empty()) {
        addMediaFile(use.mediaFile, use.frameOffset, use.channelCount);
    }
}

void tnAssetItem::addMediaFile(const tn::Path& path, std::int32_t frameOffset, std::uint8_t channelCount) {
    const std::wstring key = path.str();
    // emplace leaves a known path alone and reports false. For a new one it stores the index that
    // the entry pushed next will have.
    if (m_fileIndex.emplace(key, m_files.size()).second) {
        m_files.push_back({path, frameOffset, channelTotal, channelCount});
    }
    // Raised after the push, because the new entry's first channel is the total before it: with 2
    // channels already counted, a further file starts at channel 2.
    channelTotal = static_cast<std::uint8_t>(channelTotal + channelCount);
}

// Returns false before anything is changed, so a failed attempt leaves the item as it was and the
// caller can go on to the next. Ranges that just touch count as merging even with bridges 0.
bool tnCompositionData::mergeRange(tnAssetItem& item, std::uint32_t first, std::uint32_t range, std::uint32_t timecode,
                                   std::uint32_t graphicLength, bool& widened) const {
    const std::uint32_t duration = item.durationFrames.get();
    // An open-ended item has no end to compare with, so it takes over the range of the use as it
    // is.
    if (duration == kOpenEnded) {
        item.start = first;
        item.durationFrames.set(range);
        item.startTimecode = timecode;
    } else {
        // The lower limit stops at 0, since the unsigned subtraction would wrap for an item that
        // starts within the bridges of frame 0.
        const std::uint32_t low = bridges >= item.start ? 0 : item.start - bridges;
        if (first + range < low) return false;
        if (first > item.start + duration + bridges) return false;
        std::uint32_t length = duration;
        if (first < item.start) {
            // Length grows by as much as the start moves back, which keeps the end in place: an
            // item at 100 for 50 frames met by a use at 90 becomes 90 for 60, still ending at 150.
            // The length must be computed before start is overwritten.
            length += item.start - first;
            item.startTimecode = timecode;
            item.start = first;
            widened = true;
        }
        // Uses the start as just updated, so a use that sticks out on both sides widens the item
        // both ways.
        if (item.start + length < first + range) {
            length = first + range - item.start;
            widened = true;
        }
        item.durationFrames.set(length);
    }
    item.graphicFrames = std::max(item.graphicFrames, graphicLength);
    return true;
}

bool tnCompositionData::addAsset(const tnAssetData& use, std::shared_ptr<tnAssetCell>& cell) {
    // Refused before anything is touched: no cell is made and the caller's pointer stays as it
    // was.
    if (use.mediaFile.empty() || use.uid.empty()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Addition of EDL asset failed  - missing media name or UID");
        return false;
    }
    // The handle before the use reaches back no further than the source's
    // first frame; the one after it is whole.
    const std::uint32_t pre = std::min<std::uint32_t>(handles, use.start - use.sourceFirstFrame);
    const std::uint32_t first = use.start - pre;
    const std::uint32_t added = handles + pre;
    const tnUtils::UtilValue<std::uint32_t> length = use.duration();
    std::uint32_t range = length.isSet() ? length.get() : 0;
    // A length of 0 stays 0 and does not turn into a range made of handles alone.
    if (range > 0) range += pre + handles;

    std::shared_ptr<tnAssetItem> joined;
    // A use without a length always gets an item of its own.
    for (std::size_t i = 0; length.isSet() && i < cells.size() && !joined; ++i) {
        const std::shared_ptr<tnAssetItem> item = cells[i]->item;
        if (item->uid != use.uid) continue;
        // Comes before the bridges test, so a further file joins whatever its range and even with
        // merging switched off. The item's range is not changed.
        if (!item->hasMediaFile(use.mediaFile)) {
            // Another essence file of the same media (an audio file of a file
            // list).
            item->addMediaFile(use.mediaFile, use.frameOffset, use.channelCount);
            joined = item;
            break;
        }
        // An item made by a use without a length has no range to merge into.
        if (bridges == kNoMerging || !item->durationFrames.isSet()) continue;
        bool widened = false;
        if (mergeRange(*item, first, range, use.startTimecode, use.graphicLength(), widened)) {
            item->addMediaFile(use.mediaFile, use.frameOffset, use.channelCount);
            joined = item;
            // Without growth the item reaches nothing it did not reach before.
            if (widened) absorbOverlaps(item);
        }
    }

    std::shared_ptr<tnAssetItem> item = joined;
    if (!item) {
        // The handles go into a copy, as the caller's use is const. The copy must have the same
        // class, because makeItem picks the item's class by it.
        std::unique_ptr<tnAssetData> copy = use.clone();
        copy->owner = this;
        if (handles != 0)
            copy->setEndFrame(static_cast<std::int32_t>(static_cast<std::uint32_t>(copy->endFrame()) + added));
        copy->start = first;
        // An unset length stays unset in the item, which keeps later uses from merging into its
        // range.
        if (length.isSet()) copy->setDuration(range);
        item = makeItem(*copy);
        items.push_back(item);
        item->listIndex = static_cast<std::int32_t>(items.size() - 1);
    }
    // Done for new items as well, since the constructor copies no markers.
    addMissingMarkers(*item, use);
    item->referenceTexts.insert(use.referenceText());

    // The caller and the list share this cell, so the caller also sees it redirected if its item
    // is absorbed later.
    cell = std::make_shared<tnAssetCell>(tnAssetCell{item});
    cells.push_back(cell);

    if (!joined) {
        // The first index keeps the place given here; renumber changes the list index alone.
        item->firstIndex = item->listIndex = static_cast<std::int32_t>(items.size() - 1);
        return true;
    }
    // The latest use that carries identifiers replaces those of the item.
    if (use.mobs.present) item->mobs = use.mobs;
    return false;
}

void tnCompositionData::absorbOverlaps(const std::shared_ptr<tnAssetItem>& item) {
    if (bridges == kNoMerging) return;
    bool absorbed = false;
    for (auto it = items.begin(); it != items.end();) {
        // Holds its own reference, so the item stays alive after its cells are redirected and its
        // list entry is erased.
        const std::shared_ptr<tnAssetItem> other = *it;
        bool widened = false;
        // The order of the tests matters: mergeRange changes the item when it succeeds, so the
        // item itself, other UIDs and unset lengths have to be ruled out first.
        if (other == item || other->uid != item->uid || !other->durationFrames.isSet() ||
            !mergeRange(*item, other->start, other->durationFrames.get(), other->startTimecode, other->graphicFrames,
                        widened)) {
            ++it;
            continue;
        }
        for (const auto& cell : cells) {
            if (cell->item == other) cell->item = item;
        }
        // The uses that went to the other item keep their markers.
        addMissingMarkers(*item, *other);
        item->referenceTexts.insert(other->referenceTexts.begin(), other->referenceTexts.end());
        // erase returns the entry after the removed one, so the loop does not advance by itself
        // here.
        it = items.erase(it);
        absorbed = true;
    }
    if (absorbed) renumber();
}

void tnCompositionData::renumber() {
    std::int32_t index = 0;
    for (const auto& item : items) item->listIndex = index++;
}

std::shared_ptr<tnAssetItem> tnCompositionData::findAsset(std::uint32_t index) const {
    if (index >= items.size()) return {};
    // Searches by the stored index, since a list has no access by position.
    for (const auto& item : items) {
        if (item->listIndex == static_cast<std::int32_t>(index)) return item;
    }
    return {};
}
