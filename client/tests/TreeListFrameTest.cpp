/*
 * Checks the source and destination list frames through the trees they fill: row order, sorting,
 * header arrows, remembered expansion, failures and row walking. Rows go in from the top down,
 * server first, then volumes, then movies, and are read back by asking an entity for its handle in
 * a given tree. Source tests build their frames locally, so that two can stand side by side, while
 * destination tests share one frame held by the fixture. Both fixtures are built anew for each
 * test, yet the source frames' server ranks outlive them and have to be restarted.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CClientConfig.h"
#include "CTLDestFrame.h"
#include "CTLSourceFrame.h"
#include "ListTestSupport.h"
#include "MovieStatus.h"

namespace {

using clientTest::addMovie;
using clientTest::makeServer;
using clientTest::moviesOf;
using namespace halvexClient;

// The texts of the rows below a row (0: the top), in the tree's order.
std::vector<std::wstring> childTexts(const CNewTreeListCtrl& tree, TreeItemHandle parent) {
    std::vector<std::wstring> texts;
    // Zero has two meanings here: as a parent it stands for the top level, and as a result it ends
    // the walk, so a row without children gives an empty list.
    for (TreeItemHandle row = tree.GetChildItem(parent); row != 0; row = tree.GetNextSiblingItem(row)) {
        texts.push_back(tree.GetItemText(row));
    }
    return texts;
}

using Texts = std::vector<std::wstring>;

// Frames are locals of the test bodies, so they are destroyed before the servers in m_servers,
// whose plain pointers they were given.
class SourceFrames : public ::testing::Test {
protected:
    // The rank counter is shared by all source frames. Without the restart, the exact ranks
    // expected below would depend on which tests ran earlier in the same process.
    SourceFrames() { CTLSourceFrame::RestartServerRanks(); }

    // Adds parents before children, since a volume's row hangs under its server's and a movie's
    // under its volume's. The server itself keeps the position of the FirstVolume and NextVolume
    // walk, so nothing in the loop may start another walk over it.
    void fill(CTLSourceFrame& frame, CServer& server) {
        frame.AddServer(&server);
        for (CVolume* volume = server.FirstVolume(); volume != nullptr; volume = server.NextVolume()) {
            frame.AddVolume(volume);
            frame.AddMovies(moviesOf(*volume));
        }
    }

    clientTest::ScriptedUi m_ui;
    clientTest::RecordingOwner m_owner;
    CClientConfig m_config;
    // Held by pointer so that the servers stay at their addresses when the vector grows; tests and
    // frames keep references to them.
    std::vector<std::unique_ptr<CServer>> m_servers;
};

TEST_F(SourceFrames, ServersKeepTheOrderTheyWereAddedInAcrossFramesAndSorts) {
    for (const wchar_t* name : {L"zulu", L"alpha", L"mike"}) m_servers.push_back(makeServer(name, {}));
    CTLSourceFrame first(m_owner, m_ui, m_config);
    CTLSourceFrame second(m_owner, m_ui, m_config);
    first.AddServer(m_servers[0].get());
    second.AddServer(m_servers[1].get());
    first.AddServer(m_servers[2].get());
    // A server can have a row in more than one tree, so the handle is asked for with the tree of
    // the frame being checked.
    const auto rank = [](CTLSourceFrame& frame, const CServer& server) {
        return frame.GetTree()->GetItemData(server.GetTreeItem(frame.GetTree()))->rank;
    };
    // Ranks count down over both frames together: zulu gets 65535 in the first, alpha 65534 in the
    // second, and mike 65533 back in the first.
    EXPECT_EQ(rank(first, *m_servers[0]), 65535);
    EXPECT_EQ(rank(second, *m_servers[1]), 65534);
    EXPECT_EQ(rank(first, *m_servers[2]), 65533);
    // An ascending sort by name would put mike before zulu. Trying both directions on each column
    // makes sure that neither moves the servers.
    for (int column = 0; column < 5; ++column) {
        for (const int direction : {1, 0}) {
            first.SortBy(column, direction);
            EXPECT_EQ(childTexts(*first.GetTree(), 0), (Texts{L"zulu", L"mike"})) << column << " " << direction;
        }
    }
}

TEST_F(SourceFrames, BundlesShowTheirClipsAndTheRowsSortByName) {
    m_servers.push_back(makeServer(L"S", {L"V"}));
    CVolume& volume = *m_servers[0]->FirstVolume();
    // The names tell a number-aware sort from a plain one: character by character, clip10 would
    // come before clip2. The two statuses give the bundle two clips, hence two child rows.
    addMovie(volume, 1, L"clip10", CTNMovie::kBundle, {0, 0});
    addMovie(volume, 2, L"clip2", CTNMovie::kMxf, {0});
    addMovie(volume, 3, L"Clip1");
    CTLSourceFrame frame(m_owner, m_ui, m_config);
    frame.GetTree()->InsertColumn(0, L"Name", 0, 100, 1, true);
    fill(frame, *m_servers[0]);
    const CNewTreeListCtrl& tree = *frame.GetTree();
    // The handle is taken once and used after both sorts, so a sort has to reorder the rows
    // without replacing the volume's.
    const TreeItemHandle volumeRow = volume.GetTreeItem(&tree);
    frame.SortByColumnClick(CSourceTreeCtrl::kNameColumn);
    EXPECT_EQ(childTexts(tree, volumeRow), (Texts{L"Clip1", L"clip2", L"clip10"}));
    EXPECT_EQ(childTexts(tree, volume.FindMovie(1)->GetTreeItem(&tree)), (Texts{L"clip10 clip 1", L"clip10 clip 2"}));
    // Only bundles show clips.
    EXPECT_FALSE(tree.ItemHasChildren(volume.FindMovie(2)->GetTreeItem(&tree)));
    EXPECT_EQ(tree.GetItemImage(volume.FindMovie(2)->GetTreeItem(&tree)).first, CTLFrame::kMxfOrBundleImage);
    frame.SortByColumnClick(CSourceTreeCtrl::kNameColumn);
    EXPECT_EQ(childTexts(tree, volumeRow), (Texts{L"clip10", L"clip2", L"Clip1"}));
}

TEST_F(SourceFrames, TitleClicksToggleTheDirectionAndMoveTheArrow) {
    CTLSourceFrame frame(m_owner, m_ui, m_config);
    CSourceTreeCtrl& tree = *frame.GetTree();
    tree.InsertColumn(0, L"Name", 0, 100, 1, true);
    tree.InsertColumn(1, L"Type", 0, 100, 1, true);
    tree.InsertColumn(2, L"Fixed", 0, 100, 0, false);
    const CNewHeaderCtrl& header = tree.GetHeaderCtrl();
    const auto images = [&] {
        return std::vector<int>{header.GetColumnImage(0), header.GetColumnImage(1), header.GetColumnImage(2)};
    };
    // In the header, -1 means no arrow, 0 ascending and 1 descending. The first click on a column
    // sorts ascending, and the second on the same column turns it round.
    frame.SortByColumnClick(1);
    EXPECT_EQ(images(), (std::vector<int>{-1, 0, -1}));
    EXPECT_TRUE(frame.IsSortAscending());
    frame.SortByColumnClick(1);
    EXPECT_EQ(images(), (std::vector<int>{-1, 1, -1}));
    EXPECT_FALSE(frame.IsSortAscending());
    // Moving to another column starts ascending again although the last sort was descending, and
    // the arrow leaves the old column.
    frame.SortByColumnClick(0);
    EXPECT_EQ(images(), (std::vector<int>{0, -1, -1}));
    EXPECT_EQ(frame.GetSortColumn(), 0);
    EXPECT_TRUE(frame.IsSortAscending());
    // The third column was inserted with other flags than the first two, and a click on it must
    // leave both the sort and the arrow alone.
    frame.SortByColumnClick(2);
    EXPECT_EQ(images(), (std::vector<int>{0, -1, -1}));
    EXPECT_EQ(frame.GetSortColumn(), 0);
    // The result has six places whatever the number of columns; those without a column read 0.
    EXPECT_EQ(frame.GetColumnWidths(), (std::array<int, 6>{100, 100, 100, 0, 0, 0}));
}

TEST_F(SourceFrames, ARowShownAgainComesBackExpanded) {
    m_servers.push_back(makeServer(L"S", {L"V", L"W"}));
    CServer& server = *m_servers[0];
    CVolume& volume = *server.FirstVolume();
    addMovie(volume, 1, L"b", CTNMovie::kBundle, {0});
    CTLSourceFrame frame(m_owner, m_ui, m_config);
    CNewTreeListCtrl& tree = *frame.GetTree();
    fill(frame, server);
    server.ExpandInTree(&tree);
    volume.ExpandInTree(&tree);
    frame.RemoveAllRows();
    // The tree is really empty here, so the expansion found after the refill has been remembered
    // elsewhere and not left over in old rows.
    EXPECT_EQ(tree.GetRootItem(), 0u);
    fill(frame, server);
    EXPECT_TRUE(tree.IsItemExpanded(server.GetTreeItem(&tree)));
    EXPECT_TRUE(tree.IsItemExpanded(volume.GetTreeItem(&tree)));
    // The bundle has a clip but was never opened. It shows that the refill restores each row's own
    // state and doesn't simply expand everything.
    EXPECT_FALSE(tree.IsItemExpanded(volume.FindMovie(1)->GetTreeItem(&tree)));
    // Collapsed before the refill, collapsed after it.
    volume.CollapseInTree(&tree);
    frame.RemoveAllRows();
    fill(frame, server);
    EXPECT_FALSE(tree.IsItemExpanded(volume.GetTreeItem(&tree)));
}

class DestFrame : public ::testing::Test {
protected:
    DestFrame() : m_server(makeServer(L"Dest", {L"V", L"W"})) {
        // The body runs after all members are built, so m_frame already exists. It is declared
        // last, which also means it is destroyed before the server, config and owner it works
        // with.
        m_frame.SetServer(m_server.get());
        m_v = m_server->FirstVolume();
        m_w = m_server->NextVolume();
    }
    void fill() {
        m_frame.AddServer(m_server.get());
        m_frame.AddVolume(m_v);
        m_frame.AddVolume(m_w);
        m_frame.AddMovies(moviesOf(*m_v));
        m_frame.AddMovies(moviesOf(*m_w));
    }
    // Looked up at each call, because a refresh removes movie rows and a handle kept from before
    // it would be stale.
    TreeItemHandle rowOf(const CHalvexEntity* entity) const { return entity->GetTreeItem(m_frame.GetTree()); }
    bool expanded(const CHalvexEntity* entity) const { return m_frame.GetTree()->IsItemExpanded(rowOf(entity)); }

    clientTest::ScriptedUi m_ui;
    clientTest::RecordingOwner m_owner;
    CClientConfig m_config;
    std::unique_ptr<CServer> m_server;
    CVolume* m_v = nullptr;
    CVolume* m_w = nullptr;
    CTLDestFrame m_frame{m_owner, m_ui, m_config};
};

TEST_F(DestFrame, ClipsStandUnderEveryMovieButPlainFilesAndComeBackExpandedAfterARefresh) {
    CTNMovie* edl = addMovie(*m_v, 1, L"edl", CTNMovie::kEdl, {kStatusComplete, kStatusComplete});
    CTNMovie* plain = addMovie(*m_v, 2, L"plain", CTNMovie::kPlainFile, {kStatusComplete});
    fill();
    const CNewTreeListCtrl& tree = *m_frame.GetTree();
    EXPECT_EQ(childTexts(tree, rowOf(edl)), (Texts{L"edl clip 1", L"edl clip 2"}));
    EXPECT_FALSE(tree.ItemHasChildren(rowOf(plain)));
    EXPECT_EQ(tree.GetItemImage(rowOf(m_v)).first, CTLFrame::kDestinationVolumeImage);

    m_server->ExpandInTree(m_frame.GetTree());
    m_v->ExpandInTree(m_frame.GetTree());
    edl->ExpandInTree(m_frame.GetTree());
    m_frame.RefreshRows();
    // Servers and volumes stay; the movies go.
    EXPECT_EQ(childTexts(tree, rowOf(m_v)), Texts{});
    EXPECT_TRUE(m_v->IsInTree(&tree));
    // Only the first volume is refilled. Its edl movie opens again by itself, as it was expanded
    // before the refresh.
    m_frame.AddMovies(moviesOf(*m_v));
    EXPECT_TRUE(expanded(edl));
    EXPECT_TRUE(expanded(m_v));
    EXPECT_TRUE(expanded(m_server.get()));
}

TEST_F(DestFrame, RevealFailedMoviesOpensExactlyTheRowsAboveFailures) {
    CTNMovie* failedClip = addMovie(*m_v, 1, L"a", CTNMovie::kEdl, {kStatusComplete, kStatusFailed});
    addMovie(*m_v, 2, L"b", CTNMovie::kEdl, {kStatusComplete});
    CTNMovie* fine = addMovie(*m_w, 3, L"c", CTNMovie::kEdl, {kStatusComplete});
    fill();
    // Row 0 asks about the whole tree, a volume's row only about what lies below it, so the
    // failure under the first volume doesn't count for the second.
    EXPECT_TRUE(m_frame.HasFailedMovies(0));
    EXPECT_FALSE(m_frame.HasFailedMovies(rowOf(m_w)));
    m_frame.RevealFailedMovies(0);
    EXPECT_TRUE(expanded(m_server.get()));
    EXPECT_TRUE(expanded(m_v));
    // The failed clip's movie opens to show it; the movie itself counts as failed too.
    EXPECT_TRUE(expanded(failedClip));
    EXPECT_FALSE(expanded(m_w));
    EXPECT_FALSE(expanded(fine));
    EXPECT_FALSE(expanded(m_v->FindMovie(2)));
    // With failures the progress button stays; without, it goes.
    m_frame.GetTree()->InsertColumn(0, L"Name", 0, 50, 1, true);
    m_frame.GetTree()->InsertColumn(1, L"Remaining", 0, 50, 0, false);
    m_frame.GetTree()->InsertColumn(2, L"Progress", 0, 50, 2, true);
    m_frame.HideProgressButtonIfNoFailures();
    EXPECT_TRUE(m_frame.GetTree()->GetHeaderCtrl().IsFailedFlagShown());
    // The movie's own status isn't touched: completing its clips is enough for it to stop counting
    // as failed.
    for (CTNMovieClip* clip : failedClip->m_clips) clip->m_status = kStatusComplete;
    m_frame.HideProgressButtonIfNoFailures();
    EXPECT_FALSE(m_frame.GetTree()->GetHeaderCtrl().IsFailedFlagShown());
}

TEST_F(DestFrame, FindSiblingWithStatusWalksOneWayToTheNearestOrFarthest) {
    // Statuses in row order: pending, complete, pending, pending, failed.
    const std::vector<std::int32_t> statuses = {kStatusPending, kStatusComplete, kStatusPending, kStatusPending,
                                                kStatusFailed};
    std::vector<CTNMovie*> movies;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // Ids start at 1 while the vector starts at 0, so movies[i] has id i + 1 and stands in row
        // i below the volume.
        CTNMovie* movie = addMovie(*m_v, static_cast<std::int32_t>(i + 1), L"m" + std::to_wstring(i));
        movie->m_transferStatus = statuses[i];
        movies.push_back(movie);
    }
    fill();
    struct Case {
        std::size_t from;
        bool backwards;
        bool nearest;
        int expected;  // index, -1 for none
    };
    // The status looked for is the starting movie's own. From 0, pending, the nearest match
    // forwards is 2 and the farthest 3; from 3 backwards they are 2 and 0. Movie 4 is the only
    // failed one and 1 the only complete one, so both find nothing.
    const Case cases[] = {
        {0, false, true, 2}, {0, false, false, 3}, {3, true, true, 2},  {3, true, false, 0},
        {4, true, true, -1}, {1, false, true, -1}, {2, false, true, 3}, {0, true, true, -1},
    };
    for (const Case& c : cases) {
        const CTNMovie* found = m_frame.FindSiblingWithStatus(movies[c.from], c.backwards, c.nearest);
        EXPECT_EQ(found, c.expected < 0 ? nullptr : movies[static_cast<std::size_t>(c.expected)])
            << c.from << " backwards " << c.backwards << " nearest " << c.nearest;
    }
    // A movie without a row has no siblings.
    CTNMovie alone(CHalvexEntity::kMovie);
    EXPECT_EQ(m_frame.FindSiblingWithStatus(&alone, false, true), nullptr);
}

TEST_F(DestFrame, RowsWalkAsTheQueueMovesThroughThem) {
    CTNMovie* first = addMovie(*m_v, 1, L"a");
    CTNMovie* second = addMovie(*m_v, 2, L"b");
    fill();
    // Collapsed: the next sibling, then the parent's.
    EXPECT_EQ(m_frame.GetNextRow(rowOf(first)), rowOf(second));
    // The second movie is the last in its volume, so the walk climbs out and goes on with the next
    // volume. Going back from a first child leads to its parent.
    EXPECT_EQ(m_frame.GetNextRow(rowOf(second)), rowOf(m_w));
    EXPECT_EQ(m_frame.GetPrevRow(rowOf(first)), rowOf(m_v));
    EXPECT_EQ(m_frame.GetParentRow(rowOf(first)), rowOf(m_v));
}

}  // namespace
