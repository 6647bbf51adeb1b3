/*
 * Checks how a composition files uses of media: which uses share an item, how far the item's range
 * grows, what it collects from them and which uses are refused. The small structs hold input and
 * expected result as literals, and a helper turns an input into the record that addAsset takes.
 * The table test feeds a row's uses to one composition in order, then compares the items and the
 * item behind each cell. The order within a row matters, since a use is matched against the items
 * left by those before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "tnAssetItem.h"
#include "tnGraphicAssetItem.h"

namespace {

// An unset duration stands for a use without a length, which is not the same as a length of 0. The
// last two fields default to 0, so a row that is not about handles or channels can stop after the
// duration.
struct Use {
    const wchar_t* uid;
    const wchar_t* file;
    std::uint32_t start;
    std::optional<std::uint32_t> duration;
    std::uint32_t sourceFirstFrame = 0;
    std::uint8_t channels = 0;
};

tnAssetData useOf(const Use& u) {
    tnAssetData use;
    use.uid = u.uid;
    use.mediaFile = tn::Path(u.file, tn::Path::eFile);
    use.start = u.start;
    // Plain addition gives each start its own value. It is not BCD arithmetic, and the tests here
    // do not compare timecodes.
    use.startTimecode = 0x10000000 + u.start;
    // Left unset when the row gives no length, because addAsset decides by isSet and not by the
    // number.
    if (u.duration) use.setDuration(*u.duration);
    use.sourceFirstFrame = u.sourceFirstFrame;
    use.channelCount = u.channels;
    return use;
}

// The file count and channel total cover the uses that joined the item; the defaults fit rows with
// one path and no channels.
struct Item {
    const wchar_t* uid;
    std::uint32_t start;
    std::optional<std::uint32_t> duration;
    std::size_t files = 1;
    std::uint8_t channelTotal = 0;
};

}  // namespace

// How uses of media become items: the handles added around each use, the
// bridges within which uses of one UID merge, further essence files of a UID,
// and items swallowed when a widened item reaches them.
TEST(AssetModel, UsesMergeIntoItemsByUidRangeAndFile) {
    // A use at 100 for 50 frames ends at 150. With bridges 10 a use at 160 still merges, as 160 is
    // not greater than 100 + 50 + 10, and the item then runs from 100 to 180, 80 frames. With
    // bridges 9 the limit is 159, so the same use makes a second item.
    const struct Case {
        const char* what;
        std::uint16_t handles, bridges;
        // In the row that swallows an item, the use at 5 for 20 frames widens the item at 0 from
        // 10 to 25 frames. That reaches the item at 20, so one item of 30 frames is left and the
        // second use's cell points to it.
        std::vector<Use> uses;
        // Whether each addition made a new item.
        std::vector<bool> made;
        // Ranges include the handles. With handles 5, a use at 103 whose source begins at 100 has
        // room for 3 frames before it: start 100, length 10 + 3 + 5 = 18. With a source beginning
        // at 0 it gets all 5: start 98, length 20.
        std::vector<Item> items;
        // The list index of each cell's item.
        std::vector<std::int32_t> cellItems;
    } cases[] = {
        {"a gap of 10 frames: bridges 10 merge",
         0,
         10,
         {{L"a", L"a.mxf", 100, 50}, {L"a", L"a.mxf", 160, 20}},
         {true, false},
         {{L"a", 100, 80}},
         {0, 0}},
        {"bridges 9 do not",
         0,
         9,
         {{L"a", L"a.mxf", 100, 50}, {L"a", L"a.mxf", 160, 20}},
         {true, true},
         {{L"a", 100, 50}, {L"a", 160, 20}},
         {0, 1}},
        {"bridges 0xFFFF never merge, even overlapping uses",
         0,
         0xFFFF,
         {{L"a", L"a.mxf", 100, 50}, {L"a", L"a.mxf", 110, 20}},
         {true, true},
         {{L"a", 100, 50}, {L"a", 110, 20}},
         {0, 1}},
        {"a use inside an item joins it unchanged",
         0,
         0,
         {{L"a", L"a.mxf", 100, 50}, {L"a", L"a.mxf", 110, 20}},
         {true, false},
         {{L"a", 100, 50}},
         {0, 0}},
        {"another UID is other media",
         0,
         10,
         {{L"a", L"a.mxf", 100, 50}, {L"b", L"a.mxf", 100, 50}},
         {true, true},
         {{L"a", 100, 50}, {L"b", 100, 50}},
         {0, 1}},
        {"a shot over two items widens the first and swallows the second",
         0,
         0,
         {{L"a", L"a.mxf", 0, 10}, {L"a", L"a.mxf", 20, 10}, {L"b", L"b.mxf", 0, 5}, {L"a", L"a.mxf", 5, 20}},
         {true, true, true, false},
         {{L"a", 0, 30}, {L"b", 0, 5}},
         {0, 0, 1, 0}},
        {"uses without a length never merge",
         0,
         10,
         {{L"a", L"a.mxf", 100, std::nullopt}, {L"a", L"a.mxf", 100, std::nullopt}, {L"a", L"a.mxf", 100, 10}},
         {true, true, true},
         {{L"a", 100, std::nullopt}, {L"a", 100, std::nullopt}, {L"a", 100, 10}},
         {0, 1, 2}},
        {"a second file of a UID joins its item after the channels before it",
         0,
         0,
         {{L"a", L"v.mxf", 100, 50, 0, 0}, {L"a", L"a1.wav", 100, 50, 0, 2}, {L"a", L"a2.wav", 900, 50, 0, 4}},
         {true, false, false},
         {{L"a", 100, 50, 3, 6}},
         {0, 0, 0}},
        {"handles 5 from 3 frames into the source: 3 before, 5 after",
         5,
         0,
         {{L"a", L"a.mxf", 103, 10, 100}},
         {true},
         {{L"a", 100, 18}},
         {0}},
        {"handles 5 on both sides well inside the source",
         5,
         0,
         {{L"a", L"a.mxf", 103, 10, 0}},
         {true},
         {{L"a", 98, 20}},
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tnCompositionData record;
        record.handles = c.handles;
        record.bridges = c.bridges;
        // Weak pointers, so that this list does not itself keep a swallowed item alive and hide a
        // leftover reference.
        std::vector<std::weak_ptr<tnAssetItem>> made;
        for (std::size_t i = 0; i < c.uses.size(); ++i) {
            std::shared_ptr<tnAssetCell> cell;
            EXPECT_EQ(record.addAsset(useOf(c.uses[i]), cell), c.made[i]) << i;
            ASSERT_TRUE(cell);
            EXPECT_EQ(record.cells.back(), cell);
            // Taken right after the addition, because a later use may redirect this cell to
            // another item.
            made.push_back(cell->item);
        }
        ASSERT_EQ(record.items.size(), c.items.size());
        std::int32_t index = 0;
        for (const auto& item : record.items) {
            const Item& want = c.items[static_cast<std::size_t>(index)];
            EXPECT_EQ(item->listIndex, index);
            EXPECT_EQ(item->uid, want.uid);
            EXPECT_EQ(item->start, want.start) << index;
            // Asserted before the length is read, since duration() throws when it is unset.
            ASSERT_EQ(item->durationFrames.isSet(), want.duration.has_value()) << index;
            if (want.duration) {
                EXPECT_EQ(item->duration(), *want.duration) << index;
            }
            EXPECT_EQ(item->mediaFiles().size(), want.files);
            EXPECT_EQ(item->channelTotal, want.channelTotal);
            EXPECT_EQ(item->owner, &record);
            EXPECT_EQ(record.findAsset(static_cast<std::uint32_t>(index)), item);
            ++index;
        }
        EXPECT_EQ(record.findAsset(static_cast<std::uint32_t>(record.items.size())), nullptr);
        // One cell per use, including the uses that joined an existing item.
        ASSERT_EQ(record.cells.size(), c.cellItems.size());
        for (std::size_t i = 0; i < c.cellItems.size(); ++i) {
            EXPECT_EQ(record.cells[i]->item->listIndex, c.cellItems[i]) << i;
        }
        // An item no cell and no list entry holds is gone.
        for (const auto& item : made) {
            if (const auto held = item.lock()) {
                EXPECT_NE(std::find(record.items.begin(), record.items.end(), held), record.items.end());
            }
        }
    }
}

TEST(AssetModel, FilesAreKnownByPathAndCountedFromTheChannelsBefore) {
    tnCompositionData record;
    std::shared_ptr<tnAssetCell> cell;
    ASSERT_TRUE(record.addAsset(useOf({L"a", L"v.mxf", 0, 10, 0, 0}), cell));
    ASSERT_FALSE(record.addAsset(useOf({L"a", L"a1.wav", 0, 10, 0, 2}), cell));
    ASSERT_FALSE(record.addAsset(useOf({L"a", L"a2.wav", 0, 10, 0, 4}), cell));
    // The three uses share one item, so the cell of the last one reaches the whole file list.
    const auto& files = cell->item->mediaFiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1].path.str(), L"a1.wav");
    // The video file brings no channels, so the first audio file starts at channel 0. It brings 2,
    // so the next one starts at 2.
    EXPECT_EQ(files[1].firstChannel, 0u);
    EXPECT_EQ(files[2].firstChannel, 2u);
    EXPECT_EQ(files[2].channelCount, 4u);
    EXPECT_TRUE(cell->item->hasMediaFile(tn::Path(L"a2.wav", tn::Path::eFile)));
}

TEST(AssetModel, MarkersOfEveryUseAreKeptOnceAndSurviveAnAbsorbedItem) {
    tnCompositionData record;
    // Markers and reference text are set before the use is filed, because addAsset reads them from
    // the use during the call.
    const auto marked = [](Use u, std::vector<tnMarker> markers, const wchar_t* reference) {
        tnAssetData use = useOf(u);
        for (const auto& m : markers) use.addMarker(m);
        use.setReferenceText(reference);
        return use;
    };
    const tnMarker m1{1, L"one", L"c"};
    const tnMarker m2{2, L"two", L"c"};
    const tnMarker m3{3, L"three", L"c"};
    std::shared_ptr<tnAssetCell> cell;
    record.addAsset(marked({L"a", L"a.mxf", 0, 10}, {m1, m2}, L"r1"), cell);
    // Starts inside the item and widens it to 15 frames. Its two markers are the same ones in the
    // other order, so neither is added again.
    record.addAsset(marked({L"a", L"a.mxf", 5, 10}, {m2, m1}, L"r1"), cell);
    // Bridges is 0 and the first item ends at 15, so a use at 40 makes an item of its own.
    record.addAsset(marked({L"a", L"a.mxf", 40, 10}, {m3}, L"r2"), cell);
    ASSERT_EQ(record.items.size(), 2u);
    // A use over both: the second item's uses keep their marker.
    record.addAsset(marked({L"a", L"a.mxf", 10, 35}, {}, L""), cell);
    // The use ran from 10 to 45, so the first item grew to 45, reached the item at 40 and took it
    // in.
    ASSERT_EQ(record.items.size(), 1u);
    const auto& item = *record.items.front();
    ASSERT_EQ(item.getMarkerCount(), 3u);
    tnMarker got;
    // The first two markers came with the first use, so the absorbed item's marker is appended at
    // index 2.
    item.getMarker(2, got);
    EXPECT_EQ(got.name, L"three");
    EXPECT_EQ(item.referenceTexts, (std::set<std::wstring>{L"", L"r1", L"r2"}));
}

TEST(AssetModel, AUseWithoutMediaOrUidIsRefused) {
    for (const Use& u : {Use{L"", L"a.mxf", 0, 10}, Use{L"a", L"", 0, 10}}) {
        // Log and record are new for each use, so nothing left by the first can satisfy or spoil
        // the checks on the second.
        halvex::test::CapturedLog log;
        tnCompositionData record;
        std::shared_ptr<tnAssetCell> cell;
        EXPECT_FALSE(record.addAsset(useOf(u), cell));
        EXPECT_FALSE(cell);
        EXPECT_TRUE(record.cells.empty());
        EXPECT_TRUE(record.items.empty());
        EXPECT_TRUE(log.contains("Addition of EDL asset failed  - missing media name or UID"));
    }
}

// The item's class is chosen from a clone of the use, so these checks also depend on clone()
// keeping the derived type.
TEST(AssetModel, EachKindOfUseMakesItsKindOfItem) {
    tnCompositionData record;
    std::shared_ptr<tnAssetCell> cell;
    GraphicAssetData graphic;
    graphic.uid = L"g";
    graphic.mediaFile = tn::Path(L"g.png", tn::Path::eFile);
    graphic.setGraphicLength(75);
    graphic.overlayLines = {L"line"};
    graphic.resolution = 3;
    ASSERT_TRUE(record.addAsset(graphic, cell));
    const auto* made = dynamic_cast<const tnGraphicAssetItem*>(cell->item.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->duration(), 1u);
    EXPECT_EQ(made->graphicLength(), 75u);
    EXPECT_EQ(made->overlayLines, std::vector<std::wstring>{L"line"});
    EXPECT_EQ(made->resolution, 3u);

    tnPrivateAssetData copied;
    copied.uid = L"p";
    copied.mediaFile = tn::Path(L"p.mxf", tn::Path::eFile);
    copied.copyWhole = true;
    ASSERT_TRUE(record.addAsset(copied, cell));
    const auto* privateItem = dynamic_cast<const tnPrivateAssetItem*>(cell->item.get());
    ASSERT_NE(privateItem, nullptr);
    EXPECT_TRUE(privateItem->copyWhole);

    // An alternative is marked by a flag on a plain use, not by a class of its own like the two
    // uses above.
    tnAssetData alternative = useOf({L"x", L"x.mxf", 0, 10});
    alternative.alternative = true;
    ASSERT_TRUE(record.addAsset(alternative, cell));
    EXPECT_NE(dynamic_cast<const tnAlternativeAssetItem*>(cell->item.get()), nullptr);
    EXPECT_EQ(record.items.size(), 3u);
}
