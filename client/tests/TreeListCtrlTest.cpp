/*
 * Checks the tree list in three parts: the comparers that order its rows, the cutting of cell
 * texts, and the control itself as it reacts to clicks, focus, drags and deletions. The comparers
 * are static and get hand-made items, so they need no window and no tree. The control tests share
 * a fixture that fills a source frame from a small model and passes mouse events straight to the
 * handlers, together with the row and the part that was hit. Rows are reached through their
 * entities, which know their row in a given tree, while selection and anchor are read back from
 * the tree.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CClientConfig.h"
#include "CDestTreeCtrl.h"
#include "CTLSourceFrame.h"
#include "CTreeDataItem.h"
#include "ClientTime.h"
#include "ListTestSupport.h"
#include "MovieStatus.h"

namespace {

using clientTest::addMovie;
using clientTest::makeServer;

// Comparers promise only the sign of their result, so the tests reduce it to -1, 0 or 1 before
// comparing.
int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Two items made without a rank tie on it, which leaves the decision to the sort key. The entity
// may be null where only the text matters.
CTLItem itemOf(CHalvexEntity* entity, const std::wstring& text, std::int32_t rank = 1000) {
    CTLItem item(entity, text);
    item.rank = rank;
    return item;
}

TEST(TreeListComparers, NamesCompareTheirFirstNumbersWhenTheirPrefixesAreEqual) {
    struct Case {
        const wchar_t* first;
        const wchar_t* second;
        bool ascending;
        int expected;
    };
    // With equal prefixes the numbers decide, so clip2 comes before clip10 although the text order
    // is the other way round. Equal numbers fall back to the text, which puts clip007 before
    // clip7, and different prefixes never get as far as the numbers. The last pair has 20 and 21
    // digits, too many for 64 bits, and must still compare by value.
    const Case cases[] = {
        {L"clip2", L"clip10", true, -1},
        {L"clip2", L"clip10", false, 1},
        {L"Clip1", L"clip1", true, 0},
        {L"abc", L"abc2", true, -1},
        {L"a10", L"b2", true, -1},
        {L"clip007", L"clip7", true, -1},
        {L"Alpha", L"beta", true, -1},
        {L"take 9 b", L"take 10 a", true, -1},
        {L"x99999999999999999999", L"x100000000000000000000", true, -1},
    };
    for (const Case& c : cases) {
        const TLSortParam param{0, c.ascending, false};
        EXPECT_EQ(sign(CNewTreeListCtrl::CompareByName(itemOf(nullptr, c.first), itemOf(nullptr, c.second), param)),
                  c.expected)
            << std::wstring(c.first) << L" / " << c.second << L" ascending " << c.ascending;
    }
}

// Rows of a higher rank come first whatever the comparer and direction, but
// the validation comparer knows no ranks.
TEST(TreeListComparers, RankComesBeforeEveryKeyButValidation) {
    // The early movie has the smaller value for every key tested here, so the keys alone would put
    // it first when ascending.
    CTNMovie early(CHalvexEntity::kMovie);
    early.m_created = 100;
    early.m_duration = 10;
    early.m_validationStatus = 0;
    early.m_movieType = CTNMovie::kEdl;
    CTNMovie late(CHalvexEntity::kMovie);
    late.m_created = 200;
    late.m_duration = 20;
    late.m_validationStatus = 3;
    late.m_movieType = CTNMovie::kMxf;
    // The late movie's row ranks higher.
    const CTLItem lowRank = itemOf(&early, L"a");
    const CTLItem highRank = itemOf(&late, L"z", 65535);
    struct Case {
        const char* what;
        CNewTreeListCtrl::Comparer comparer;
        int ascending;
        int descending;
    };
    // A result of 1 in both directions means that the low rank comes last either way. The
    // ascending column is the telling one, since there the keys alone would give -1. Validation
    // shows just that: 0 against 3 gives -1, and turns round with the direction.
    const Case cases[] = {
        {"name", &CNewTreeListCtrl::CompareByName, 1, 1},
        {"type", &CNewTreeListCtrl::CompareByType, 1, 1},
        {"created", &CNewTreeListCtrl::CompareByCreated, 1, 1},
        {"duration", &CNewTreeListCtrl::CompareByDuration, 1, 1},
        {"validation", &CNewTreeListCtrl::CompareByValidation, -1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(c.comparer(lowRank, highRank, {0, true, false})), c.ascending) << c.what;
        EXPECT_EQ(sign(c.comparer(lowRank, highRank, {0, false, false})), c.descending) << c.what;
    }
    // Equal ranks: the keys decide, and rows that are not movies compare equal.
    const CTLItem sameRank = itemOf(&late, L"z");
    EXPECT_EQ(sign(CNewTreeListCtrl::CompareByCreated(lowRank, sameRank, {0, true, false})), -1);
    EXPECT_EQ(sign(CNewTreeListCtrl::CompareByType(lowRank, sameRank, {0, true, false})), -1);
    EXPECT_EQ(sign(CNewTreeListCtrl::CompareByDuration(lowRank, sameRank, {0, false, false})), 1);
    // Without a movie behind one of the rows there is no creation time to compare, so the result
    // is 0 and not an order by name.
    const CTLItem notMovie = itemOf(nullptr, L"b");
    EXPECT_EQ(CNewTreeListCtrl::CompareByCreated(lowRank, notMovie, {0, true, false}), 0);
}

// Every status of a group must share one key, and that key must be greater than the key of the
// group before. Checking neighbours is enough to prove the order of the whole list.
TEST(TreeListComparers, ProgressOrdersTheQueueAsTheOperatorReadsIt) {
    using namespace halvexClient;
    // Ascending, each group before the next; within a group any order.
    const std::vector<std::vector<std::int32_t>> groups = {
        {kStatusComplete, kStatusCompleteSkipped, kStatusTransferReference, kStatusRelocating, kStatusVerifying},
        {kStatusStopping},
        {kStatusInProgress},
        {kStatusRecording},
        {kStatusArchiving},
        {kStatusReferencing},
        {kStatusParsing},
        {kStatusRestoring},
        {kStatusPartialRestoring},
        {kStatusPriority},
        {kStatusPending},
        {kStatusUnknown},
        {kStatusUnavailable},
        {kStatusFailed},
        {kStatusDeleting},
    };
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const std::int32_t status : groups[g]) {
            EXPECT_EQ(CDestTreeCtrl::progressSortKey(status), CDestTreeCtrl::progressSortKey(groups[g].front()));
            if (g > 0) {
                EXPECT_LT(CDestTreeCtrl::progressSortKey(groups[g - 1].front()), CDestTreeCtrl::progressSortKey(status))
                    << "status " << status;
            }
        }
    }
    // Pending movies by rank, others by their last change.
    auto movie = [](std::int32_t status, std::int32_t rank, std::int64_t lastChange) {
        auto made = std::make_unique<CTNMovie>(CHalvexEntity::kMovie);
        made->m_transferStatus = status;
        made->m_rank = rank;
        made->m_lastChange = lastChange;
        return made;
    };
    // Ranks and times point in opposite directions in both pairs, so sorting by the wrong one
    // would fail: the first pending movie has the better rank but the later change, and the early
    // failure has the worse rank, 9 against 1. The rows themselves have equal ranks and do not
    // interfere.
    const auto firstPending = movie(kStatusPending, 1, 900);
    const auto secondPending = movie(kStatusPending, 2, 100);
    const auto earlyFailure = movie(kStatusFailed, 9, 100 * kFileTimeTicksPerSecond);
    const auto lateFailure = movie(kStatusFailed, 1, 900 * kFileTimeTicksPerSecond);
    const TLSortParam ascending{0, true, false};
    EXPECT_LT(CDestTreeCtrl::compareByProgress(itemOf(firstPending.get(), L"a"), itemOf(secondPending.get(), L"b"),
                                               ascending),
              0);
    EXPECT_LT(
        CDestTreeCtrl::compareByProgress(itemOf(earlyFailure.get(), L"a"), itemOf(lateFailure.get(), L"b"), ascending),
        0);
    EXPECT_GT(CDestTreeCtrl::compareByProgress(itemOf(earlyFailure.get(), L"a"), itemOf(lateFailure.get(), L"b"),
                                               {0, false, false}),
              0);
}

// The measuring function is passed in, so the cutting can be tested without a font or a window.
TEST(TreeListCellText, ATextTooWideForItsCellIsCutAndEndsInAnEllipsis) {
    // Every character 10 pixels wide.
    const auto measure = [](const std::wstring& text) { return static_cast<int>(text.size()) * 10; };
    struct Case {
        const wchar_t* text;
        int cellWidth;
        const wchar_t* shown;
        bool fitted;
    };
    // At 10 pixels a character, abcdefgh needs 80 and is cut to the 60 of abc... in a cell of 64.
    // The three dots are kept whole even where they do not fit: ab in 15 pixels becomes a...,
    // which is 40 wide. An empty text counts as fitted even at width 0.
    const Case cases[] = {
        {L"abcdef", 64, L"abcdef", true},
        {L"abcdefgh", 64, L"abc...", false},
        {L"ab", 15, L"a...", false},
        {L"ab", 4, L"...", false},
        {L"", 0, L"", true},
        {L"abcd", 30, L"ab...", false},
    };
    for (const Case& c : cases) {
        const CNewTreeListCtrl::FittedText fitted = CNewTreeListCtrl::FitCellText(c.text, c.cellWidth, measure);
        EXPECT_EQ(fitted.text, c.shown) << c.text << L" in " << c.cellWidth;
        EXPECT_EQ(fitted.fitted, c.fitted) << c.text << L" in " << c.cellWidth;
    }
}

// A source frame over one server with two volumes and a bundle with clips.
class TreeListCtrl : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration: the frame needs the owner, the
    // interface and the configuration before it, and the tree reference needs the frame.
    TreeListCtrl()
        : m_server(makeServer(L"Alpha", {L"One", L"Two"})),
          m_frame(std::make_unique<CTLSourceFrame>(m_owner, m_ui, m_config)),
          m_tree(*m_frame->GetTree()) {
        // The drag data test reads this type name back through the movie and the clip.
        m_server->m_serverTypeName = L"GenericFileServer";
        m_volume = m_server->FirstVolume();
        m_bundle = addMovie(*m_volume, 1, L"bundle", CTNMovie::kBundle, {0, 0});
        m_movie = addMovie(*m_volume, 2, L"movie");
        // The only column is 200 pixels wide, which decides which x in the click tests is inside
        // it and which is beyond.
        m_tree.InsertColumn(0, L"Name", 0, 200, 1, true);
        // Painting has to be on, because the list ignores double clicks while it is off.
        m_tree.EnablePaint(true);
        // Parents go in before their children: the server's row, then the volumes' below it, then
        // the movies' below their volume.
        m_frame->AddServer(m_server.get());
        // The server keeps the place of this walk itself, so FirstVolume must start it before
        // NextVolume can go on.
        for (CVolume* volume = m_server->FirstVolume(); volume != nullptr; volume = m_server->NextVolume()) {
            m_frame->AddVolume(volume);
        }
        m_frame->AddMovies(clientTest::moviesOf(*m_volume));
    }
    // The frame goes first, while the server and the other objects it works with still exist. The
    // tree reference is dead from here on.
    ~TreeListCtrl() override { m_frame.reset(); }

    // An entity can have rows in several trees, so the tree has to be named to get the right
    // handle.
    TreeItemHandle rowOf(const CHalvexEntity* entity) const { return entity->GetTreeItem(&m_tree); }
    // The row is passed in, not found from the point. Only x has a meaning here, and the default
    // of 10 lies inside the first column.
    void click(const CHalvexEntity* entity, bool ctrl = false, bool shift = false, int x = 10) {
        m_tree.OnLButtonDown({x, 0}, rowOf(entity), CNewTreeListCtrl::kHitOnLabel, ctrl, shift);
    }
    void expand(CHalvexEntity* entity) { entity->ExpandInTree(&m_tree); }
    std::set<CHalvexEntity*> selected() const { return m_tree.GetSelectedEntities(); }

    clientTest::ScriptedUi m_ui;
    clientTest::RecordingOwner m_owner;
    CClientConfig m_config;
    std::unique_ptr<CServer> m_server;
    // These three point into the model that m_server owns and are valid only as long as it is.
    CVolume* m_volume = nullptr;
    CTNMovie* m_bundle = nullptr;
    CTNMovie* m_movie = nullptr;
    std::unique_ptr<CTLSourceFrame> m_frame;
    CSourceTreeCtrl& m_tree;
};

TEST_F(TreeListCtrl, AnUnforcedDeleteKeepsServerAndVolumeRowsAndAForcedOneRemovesThem) {
    // The handle is fetched while the row exists, since the end of the test needs it after the row
    // is gone.
    const TreeItemHandle volumeRow = rowOf(m_volume);
    ASSERT_TRUE(m_tree.GetItemData(volumeRow)->hasChildren);
    m_tree.DeleteItems(m_tree.GetRootItem(), false);
    EXPECT_TRUE(m_tree.IsValidItem(rowOf(m_server.get())));
    EXPECT_TRUE(m_tree.IsValidItem(volumeRow));
    EXPECT_FALSE(m_movie->IsInTree(&m_tree));
    EXPECT_FALSE(m_bundle->m_clips.front()->IsInTree(&m_tree));
    // The volume row's flag follows the tree.
    EXPECT_FALSE(m_tree.GetItemData(volumeRow)->hasChildren);
    // An unforced delete of a volume row reports success although the row stays, so true does not
    // mean that the row is gone.
    EXPECT_TRUE(m_tree.DeleteItem(volumeRow, false));
    EXPECT_TRUE(m_tree.IsValidItem(volumeRow));

    m_tree.DeleteItems(m_tree.GetRootItem(), true);
    // A root of 0 means that the tree has no rows at all.
    EXPECT_EQ(m_tree.GetRootItem(), 0u);
    EXPECT_FALSE(m_server->IsInTree(&m_tree));
    EXPECT_FALSE(m_volume->IsInTree(&m_tree));
    // A row that is gone deletes as done.
    EXPECT_TRUE(m_tree.DeleteItem(volumeRow, true));
}

TEST_F(TreeListCtrl, CtrlAndShiftClicksSelectAroundTheAnchor) {
    // Both levels are opened because a Shift click counts visible rows only. From the top these
    // are the server, volume One, the bundle and the movie, with volume Two last; the bundle's
    // clips stay hidden.
    expand(m_server.get());
    expand(m_volume);
    click(m_bundle);
    EXPECT_EQ(selected(), (std::set<CHalvexEntity*>{m_bundle}));
    EXPECT_EQ(m_tree.GetAnchorItem(), rowOf(m_bundle));
    // Shift: the visible rows between the anchor and the row, both included.
    click(m_server.get(), false, true);
    EXPECT_EQ(selected(), (std::set<CHalvexEntity*>{m_server.get(), m_volume, m_bundle}));
    EXPECT_EQ(m_tree.GetAnchorItem(), rowOf(m_server.get()));
    // Ctrl adds a row and makes it the anchor.
    click(m_movie, true);
    EXPECT_TRUE(selected().contains(m_movie));
    EXPECT_EQ(m_tree.GetAnchorItem(), rowOf(m_movie));
    // A plain click on a selected row keeps the selection, for a drag.
    click(m_volume);
    EXPECT_EQ(selected().size(), 4u);
    EXPECT_EQ(m_tree.GetAnchorItem(), rowOf(m_volume));
    // Ctrl on the anchor: the first selected row (depth first) becomes it.
    click(m_volume, true);
    EXPECT_FALSE(selected().contains(m_volume));
    EXPECT_EQ(m_tree.GetAnchorItem(), rowOf(m_server.get()));
    EXPECT_TRUE(selected().contains(m_server.get()));
    // A plain click on an unselected row selects it alone.
    click(m_volume);
    EXPECT_EQ(selected(), (std::set<CHalvexEntity*>{m_volume}));
    // Beyond the columns' width a click on the label clears everything.
    click(m_movie, false, false, 250);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(m_tree.GetAnchorItem(), 0u);
}

TEST_F(TreeListCtrl, ShiftWithoutAnAnchorChangesNothingAndOnTheCaretClears) {
    expand(m_server.get());
    // Shift needs an anchor to span a range from. Without one the click does not even select the
    // row itself.
    click(m_volume, false, true);
    EXPECT_TRUE(selected().empty());
    click(m_server.get());
    // The caret is set by hand, because the case wants the Shift click to land on the very row
    // that holds it.
    m_tree.SetCaretItem(rowOf(m_server.get()));
    click(m_server.get(), false, true);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(m_tree.GetAnchorItem(), 0u);
}

// With no selected row left to take over, the anchor falls back to 0 and does not stay on the row
// just deselected.
TEST_F(TreeListCtrl, TheLastSelectedAnchorCtrlClickedLeavesNoAnchor) {
    click(m_server.get());
    click(m_server.get(), true);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(m_tree.GetAnchorItem(), 0u);
}

TEST_F(TreeListCtrl, TheExpandButtonTogglesAndCollapsingDeselectsWhatItHides) {
    const TreeItemHandle serverRow = rowOf(m_server.get());
    m_tree.OnLButtonDown({2, 0}, serverRow, CNewTreeListCtrl::kHitOnButton, false, false);
    // The entity and the tree each report the open state, and both have to follow the button.
    EXPECT_TRUE(m_server->IsExpandedInTree(&m_tree));
    EXPECT_TRUE(m_tree.IsItemExpanded(serverRow));
    click(m_volume);
    // The second press closes the server while its volume is selected. A hidden row must not stay
    // selected, or commands would reach something the user cannot see.
    m_tree.OnLButtonDown({2, 0}, serverRow, CNewTreeListCtrl::kHitOnButton, false, false);
    EXPECT_FALSE(m_tree.IsItemExpanded(serverRow));
    EXPECT_TRUE(selected().empty());
}

TEST_F(TreeListCtrl, ADoubleClickInTheFirstColumnTogglesAndEveryOneReachesTheMainDialog) {
    const TreeItemHandle serverRow = rowOf(m_server.get());
    m_tree.OnLButtonDblClk({20, 0}, serverRow);
    EXPECT_TRUE(m_tree.IsItemExpanded(serverRow));
    // Beyond the first column: no toggle.
    m_tree.OnLButtonDblClk({200, 0}, serverRow);
    EXPECT_TRUE(m_tree.IsItemExpanded(serverRow));
    m_tree.OnLButtonDblClk({20, 0}, serverRow);
    EXPECT_FALSE(m_tree.IsItemExpanded(serverRow));
    EXPECT_EQ(m_owner.m_calls, (std::vector<std::wstring>(3, L"OnListDoubleClick")));
    // Nothing at all while the list does not paint.
    m_tree.EnablePaint(false);
    m_tree.OnLButtonDblClk({20, 0}, serverRow);
    EXPECT_FALSE(m_tree.IsItemExpanded(serverRow));
    EXPECT_EQ(m_owner.m_calls.size(), 3u);
}

TEST_F(TreeListCtrl, FocusGoingToAnotherTreeListClearsTheSelection) {
    click(m_server.get());
    // The argument says whether the focus goes to another tree list. Only then is the selection
    // dropped, so it survives a move to other controls.
    m_tree.OnKillFocus(false);
    EXPECT_EQ(selected().size(), 1u);
    m_tree.OnKillFocus(true);
    EXPECT_TRUE(selected().empty());
}

// A list that records the drags it was asked to start.
class DragRecordingTree : public CSourceTreeCtrl {
public:
    using CSourceTreeCtrl::CSourceTreeCtrl;
    // Records where the drag began and returns false, so the base class's drag never runs.
    bool OnBeginDrag(unsigned, Point start) override {
        m_starts.push_back(start);
        return false;
    }
    std::vector<Point> m_starts;
};

// The distance is tested on each axis by itself: 4 and 4 together start nothing, while 5 on one
// axis is enough, in either direction.
TEST(TreeListDrag, AMoveOfFourPixelsStartsNoDragAndOneOfFiveDoes) {
    struct Case {
        int dx;
        int dy;
        bool starts;
    };
    const Case cases[] = {{4, 4, false}, {-4, 4, false}, {5, 0, true}, {0, -5, true}, {0, 0, false}};
    for (const Case& c : cases) {
        DragRecordingTree tree(nullptr);
        // The press hits no row, as only the distance is of interest, and the tree can do without
        // a frame here.
        tree.OnLButtonDown({100, 50}, 0, CNewTreeListCtrl::kHitNowhere, false, false);
        tree.OnMouseMove({100 + c.dx, 50 + c.dy}, true, 0);
        ASSERT_EQ(tree.m_starts.size(), c.starts ? 1u : 0u) << c.dx << "," << c.dy;
        if (c.starts) {
            // The drag is reported from the point of the press, 100, and not from the 105 that the
            // pointer has reached.
            EXPECT_EQ(tree.m_starts.front().x, 100);
        }
        // Without the button held nothing starts.
        tree.OnMouseMove({200, 200}, false, 0);
        EXPECT_EQ(tree.m_starts.size(), c.starts ? 1u : 0u);
    }
}

// Covers the three kinds that can be dragged here, a movie, a clip and a volume, in a single set.
TEST_F(TreeListCtrl, TheDragDataHoldsWholeClonesAndTheServersTypeNames) {
    CTNMovieClip* clip = m_bundle->m_clips.front();
    std::shared_ptr<CTreeDataItem> data;
    EXPECT_EQ(m_tree.CreateDataObject({m_movie, clip, m_volume}, data), 0);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->m_entities.size(), 3u);
    // A movie and a clip name their server's type; a volume names none.
    EXPECT_EQ(data->m_serverTypeNames, (std::vector<std::wstring>{L"GenericFileServer", L"GenericFileServer"}));
    for (const auto& carried : data->m_entities) {
        // Dragged from the list, an entity stands for all of itself, so both its mark in and its
        // duration hold the value for the whole.
        EXPECT_EQ(carried->GetMarkIn(), CTNEntityContainer::kWhole);
        EXPECT_EQ(carried->GetDuration(), CTNEntityContainer::kWhole);
        ASSERT_NE(carried->GetEntity(), nullptr);
    }
    // Copies, not the model's entities.
    std::set<const CHalvexEntity*> carriedEntities;
    for (const auto& carried : data->m_entities) carriedEntities.insert(carried->GetEntity());
    EXPECT_FALSE(carriedEntities.contains(m_movie));
    // A new set replaces what the holder had.
    const std::shared_ptr<CTreeDataItem> first = data;
    m_tree.CreateDataObject({m_movie}, data);
    EXPECT_NE(data, first);
    EXPECT_EQ(data->m_entities.size(), 1u);
}

// The rest is the client width less the columns already there, here 0 - 200, so the lower limit of
// 30 applies and the total becomes 230.
TEST_F(TreeListCtrl, AColumnOfWidthZeroTakesTheRestAndAtLeastThirty) {
    // No window: the client area is 0 wide.
    const int index = m_tree.InsertColumn(1, L"Rest", 0, 0, 0, false);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(m_tree.GetHeaderCtrl().GetItem(1)->width, 30);
    EXPECT_EQ(m_tree.GetColumnTotal(), 230);
    EXPECT_EQ(m_tree.GetColumnAlignment(1), 0);
    // There is no column 7; asking for its alignment gives 0 instead of failing.
    EXPECT_EQ(m_tree.GetColumnAlignment(7), 0);
}

// A value that is already a multiple still moves on by a whole step: 12 becomes 18 and 0 becomes
// 6. A step of 0 has no multiples to go to and gives 0, which also keeps it from dividing by zero.
TEST(TreeListFrameGeometry, RoundUpToMultipleAlwaysGoesToTheNextMultiple) {
    EXPECT_EQ(CTLFrame::RoundUpToMultiple(12, 6), 18);
    EXPECT_EQ(CTLFrame::RoundUpToMultiple(0, 6), 6);
    EXPECT_EQ(CTLFrame::RoundUpToMultiple(13, 6), 18);
    EXPECT_EQ(CTLFrame::RoundUpToMultiple(5, 0), 0);
}

}  // namespace
