/*
 * Checks how movies, clips and placeholders are built from server records, add up their status and
 * progress, and stay in step with the trees that show them. Most tests fill a record, build an
 * entity from it and read the derived values; the tree tests add rows to fake views first and then
 * read which rows were added, deleted or redrawn. An entity knows its row in each tree, so merging
 * or renaming reaches every view, and destroying it takes its rows away. Copies start without any
 * rows.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CTNMovie.h"
#include "FakeTreeView.h"
#include "ObserverRecords.h"
#include "SubClipName.h"
#include "tnFrameRateHelper.h"

namespace {

using clientTest::FakeTreeView;

ClipInfo clipRecord(std::int32_t id, std::int32_t status, std::int32_t errorCode = 0) {
    ClipInfo clip;
    clip.m_clipID = id;
    clip.m_movieID = 7;
    clip.m_name = L"clip " + std::to_wstring(id);
    clip.m_status = status;
    clip.m_errorCode = errorCode;
    return clip;
}

MovieInfo movieRecord(std::int32_t status, const std::vector<std::int32_t>& clipStatuses) {
    MovieInfo movie;
    movie.m_movieID = 7;
    movie.m_volumeID = 3;
    movie.m_name = L"news";
    movie.m_transferStatus = status;
    // Clips are numbered from 1 in the order of their statuses; the merge tests rely on it, since
    // lists of the same length describe the same clips again.
    std::int32_t id = 0;
    for (const std::int32_t clip : clipStatuses) movie.m_clips.push_back(clipRecord(++id, clip));
    return movie;
}

std::int64_t fileTimeNow() {
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    // Counts in steps of 100 nanoseconds from 1601, as Windows file times do: the constant is the
    // distance to 1970, and each microsecond adds 10.
    return 116444736000000000LL + std::chrono::duration_cast<std::chrono::microseconds>(since1970).count() * 10;
}

TEST(ClientMovie, BuiltFromItsRecord) {
    MovieInfo record = movieRecord(2, {4, 3});
    record.m_created = 132000000000000000;
    record.m_startTimecode = 90000;
    record.m_workstation = L"edit-3";
    record.m_movieTypeName = L"not kept";
    record.m_archiveSource = ARCHIVE_SOURCE_2;
    record.m_archiveType = 2;
    const CTNMovie movie(record);
    EXPECT_TRUE(movie.isMovie());
    EXPECT_EQ(movie.GetId(), 7);
    EXPECT_EQ(movie.GetParent(), nullptr);
    EXPECT_EQ(movie.GetStoredStatus(), 2);
    EXPECT_EQ(movie.m_errorCode, 0);
    EXPECT_EQ(movie.m_progress, 0);
    EXPECT_EQ(movie.m_secondId, -1);
    EXPECT_EQ(movie.m_lastChange, record.m_created);
    EXPECT_EQ(movie.m_workstation, L"edit-3");
    EXPECT_EQ(movie.m_phaseProgress, PhaseProgress{});
    ASSERT_EQ(movie.m_clips.size(), 2u);
    // The movie's start timecode is stored on its first clip, and toMovieInfo reads it back from
    // there.
    EXPECT_EQ(movie.m_clips[0]->m_startTimecode, 90000);
    EXPECT_EQ(movie.m_clips[1]->m_startTimecode, 0);
    for (const CTNMovieClip* clip : movie.m_clips) {
        EXPECT_EQ(clip->GetParent(), &movie);
        EXPECT_EQ(clip->m_parentMovieID, 0);
        EXPECT_EQ(clip->m_noticeFigure, -1);
    }
    EXPECT_EQ(movie.m_clips[1]->GetName(), L"clip 2");
    EXPECT_EQ(movie.toMovieInfo().m_startTimecode, 90000);
    // Without clips the start timecode has nowhere to go.
    MovieInfo bare = movieRecord(2, {});
    bare.m_startTimecode = 90000;
    EXPECT_EQ(CTNMovie(bare).toMovieInfo().m_startTimecode, 0);
}

TEST(ClientMovie, MadeByTheClientItIsAPlaceholderKindWithNoServerRecord) {
    const std::int64_t before = fileTimeNow();
    const CTNMovie movie(CHalvexEntity::kPlaceholder);
    EXPECT_TRUE(movie.isPlaceholder());
    EXPECT_FALSE(movie.isMovie());
    EXPECT_EQ(movie.GetId(), -1);
    EXPECT_EQ(movie.m_secondId, -1);
    EXPECT_GE(movie.m_lastChange, before);
    EXPECT_LE(movie.m_lastChange, fileTimeNow());
    // Browsers' movies stay movies.
    EXPECT_TRUE(CTNMovie().isMovie());
}

struct StatusCase {
    std::int32_t stored;
    std::vector<std::int32_t> clips;
    std::int32_t shown;
};

TEST(ClientMovie, StatusAddsUpTheClips) {
    // A stored status of 2 lets the clips decide; 1, 6, 12 and 18 are shown as stored. Under 2, a
    // clip at 1 wins over those at 3 and 4, and a mix of 4 and 11 shows 4. Clips at 4 and 8 show
    // 3, which neither of them has, and a clip at 0 leaves the movie at 2.
    const StatusCase cases[] = {
        {2, {4, 11}, 4},   {2, {11, 11}, 11}, {2, {4, 5}, 5}, {2, {0, 0}, 2},  {2, {3, 1, 4}, 1},
        {2, {4, 1}, 1},    {12, {4, 1}, 12},  {18, {3}, 18},  {1, {4}, 1},     {2, {4, 8}, 3},
        {2, {16, 17}, 17}, {2, {16, 4}, 16},  {6, {}, 6},     {2, {0, 11}, 2},
    };
    for (const StatusCase& c : cases) {
        EXPECT_EQ(CTNMovie(movieRecord(c.stored, c.clips)).GetStatus(), c.shown)
            << c.stored << " with " << c.clips.size() << " clips";
    }
}

TEST(ClientMovie, TypeText) {
    struct Case {
        EMovieType type;
        EArchiveSource source;
        std::int32_t archiveType;
        bool withClip;
        const wchar_t* text;
    };
    // Type 3 puts its text together: source 1 with archive type 2 gives Avid, Archive and Full
    // Copy, while no source drops the first part and archive type 0 the last. MOVIE_TYPE_FLAT and
    // the unknown 9 fall back to the first clip's video type, which is why the flat row without
    // clips is empty.
    const Case cases[] = {
        {MOVIE_TYPE_EDL, ARCHIVE_SOURCE_NONE, 0, true, L"EDL"},
        {MOVIE_TYPE_MXF, ARCHIVE_SOURCE_NONE, 0, true, L"MXF"},
        {static_cast<EMovieType>(4), ARCHIVE_SOURCE_NONE, 0, false, L"Bundle"},
        {static_cast<EMovieType>(3), ARCHIVE_SOURCE_1, 2, true, L"Avid Archive Full Copy"},
        {static_cast<EMovieType>(3), ARCHIVE_SOURCE_2, 0, true, L"FCP Archive"},
        {static_cast<EMovieType>(3), ARCHIVE_SOURCE_NONE, 2, false, L"Archive Full Copy"},
        {MOVIE_TYPE_FLAT, ARCHIVE_SOURCE_NONE, 0, true, L"DNxHD 120"},
        {MOVIE_TYPE_FLAT, ARCHIVE_SOURCE_NONE, 0, false, L""},
        {static_cast<EMovieType>(9), ARCHIVE_SOURCE_NONE, 0, true, L"DNxHD 120"},
    };
    for (const Case& c : cases) {
        MovieInfo record = movieRecord(0, c.withClip ? std::vector<std::int32_t>{4, 4} : std::vector<std::int32_t>{});
        record.m_movieType = c.type;
        record.m_archiveSource = c.source;
        record.m_archiveType = c.archiveType;
        record.m_movieTypeName = L"ignored";
        if (c.withClip) record.m_clips[0].m_videoTypeName = L"DNxHD 120";
        EXPECT_EQ(CTNMovie(record).GetTypeText(), c.text) << c.type;
    }
}

TEST(MovieProgress, WeightsMustAddUpToAHundred) {
    PhaseProgress progress;
    // 30 and 60 make 90, so the call is refused and the single phase of 100 stays as it was.
    EXPECT_FALSE(progress.SetPhaseWeights({30, 60}));
    EXPECT_EQ(progress.m_weights, std::vector<std::uint32_t>{100});
    EXPECT_FALSE(progress.SetPhaseWeights({}));
    // Weights that only wrap round to 100 in 32 bits.
    EXPECT_FALSE(progress.SetPhaseWeights({0xFFFFFFFFu, 101}));
    progress.SetCurrentValue(100);
    EXPECT_EQ(progress.m_currentPhase, 0u);  // the last phase stays current
    // Accepted weights start the progress afresh: one value per phase, all at 0, and the first
    // phase current.
    EXPECT_TRUE(progress.SetPhaseWeights({30, 70}));
    EXPECT_EQ(progress.m_currentPhase, 0u);
    EXPECT_EQ(progress.m_values, (std::vector<std::uint32_t>{0, 0}));
}

TEST(MovieProgress, StagesShareTheBarWithTheTransfer) {
    struct Step {
        const char* what;
        std::function<void(CTNMovie&)> change;
        std::uint32_t overall;
    };
    // The steps act on one movie in turn. The stage of 20 leaves 80 for the transfer, so half the
    // stage gives 10, and half the transfer gives 20 plus 40, which is 60.
    const Step steps[] = {
        {"a stage of 20 before the transfer", [](CTNMovie& m) { m.SetPreStage(20); }, 0},
        {"stage at 50", [](CTNMovie& m) { m.SetStageProgress(50); }, 10},
        {"stage done", [](CTNMovie& m) { m.SetStageProgress(100); }, 20},
        {"transfer at 50", [](CTNMovie& m) { m.m_progress = 50; }, 60},
        {"transfer done", [](CTNMovie& m) { m.m_progress = 100; }, 100},
    };
    CTNMovie movie(CHalvexEntity::kPlaceholder);
    for (const Step& step : steps) {
        step.change(movie);
        EXPECT_EQ(movie.GetOverallProgress(), step.overall) << step.what;
    }
    EXPECT_TRUE(movie.m_preStage);
    EXPECT_FALSE(movie.m_postStage);
}

TEST(MovieProgress, AStageAfterTheTransferAndValuesOutOfRange) {
    CTNMovie movie(CHalvexEntity::kPlaceholder);
    movie.m_progress = 50;
    EXPECT_EQ(movie.GetOverallProgress(), 50u);  // one phase of 100
    movie.SetPostStage(30);
    EXPECT_EQ(movie.m_phaseProgress.m_weights, (std::vector<std::uint32_t>{70, 30}));
    movie.m_progress = 0;
    // The stage's first notice ends the transfer's phase.
    movie.SetStageProgress(40);
    // The transfer counts as full, 70, although m_progress is 0, and 40 percent of the stage's 30
    // adds 12.
    EXPECT_EQ(movie.GetOverallProgress(), 70u + 12u);
    movie.SetStageProgress(-1);  // taken as unsigned: full
    EXPECT_EQ(movie.GetOverallProgress(), 100u);
    movie.SetPreStage(0);  // both flags now; two phases all the same
    EXPECT_TRUE(movie.m_preStage && movie.m_postStage);
    EXPECT_EQ(movie.m_phaseProgress.m_weights, (std::vector<std::uint32_t>{0, 100}));

    // With two phases, 2 is one past the end: both calls throw instead of reading outside the
    // list.
    movie.m_phaseProgress.m_currentPhase = 2;
    EXPECT_THROW(movie.GetOverallProgress(), std::out_of_range);
    EXPECT_THROW(movie.SetStageProgress(10), std::out_of_range);
}

// A bundle with three clips, shown with its clips in two trees.
class MergeInTrees : public ::testing::Test {
protected:
    void SetUp() override {
        MovieInfo record = movieRecord(2, {4, 3, 3});
        record.m_movieType = static_cast<EMovieType>(CTNMovie::kBundle);
        m_movie = std::make_unique<CTNMovie>(record);
        for (FakeTreeView* tree : {&m_source, &m_destination}) {
            const TreeItemHandle row = tree->AddItem(m_movie.get(), m_movie->GetName(), 0);
            for (CTNMovieClip* clip : m_movie->m_clips) tree->AddItem(clip, clip->GetName(), row);
            // Forget the rows added here, so that a test sees only what its own merge does.
            tree->clearRecords();
        }
    }

    // The clips belong to m_incoming, which keeps them alive until the next call or the end of the
    // test; the caller gets plain pointers.
    std::vector<CTNMovieClip*> incoming(const MovieInfo& record) {
        m_incoming = std::make_unique<CTNMovie>(record);
        return m_incoming->m_clips;
    }

    // The trees come first so that they outlive the movies: a destroyed entity still deletes its
    // rows from the trees that show it.
    FakeTreeView m_source, m_destination;
    std::unique_ptr<CTNMovie> m_movie;
    std::unique_ptr<CTNMovie> m_incoming;
};

TEST_F(MergeInTrees, AddsRemovesAndRedrawsExactlyTheChangedRows) {
    CTNMovieClip* unchanged = m_movie->m_clips[0];
    CTNMovieClip* changed = m_movie->m_clips[1];
    // The row handles are taken before the merge, because clip 3 and its rows are gone afterwards.
    const TreeItemHandle changedRows[] = {changed->GetTreeItem(&m_source), changed->GetTreeItem(&m_destination)};
    const TreeItemHandle goneRows[] = {m_movie->m_clips[2]->GetTreeItem(&m_source),
                                       m_movie->m_clips[2]->GetTreeItem(&m_destination)};
    // Clip 2 finished, clip 3 went, clip 4 came.
    MovieInfo update = movieRecord(2, {4, 4});
    // The update lists clips 1, 2 and 4. Clip 3 is missing from it and is therefore removed.
    update.m_clips.push_back(clipRecord(4, 3));
    m_movie->MergeClips(incoming(update));

    ASSERT_EQ(m_movie->m_clips.size(), 3u);
    // Clips are matched by id and updated in place, so pointers to them stay valid.
    EXPECT_EQ(m_movie->m_clips[0], unchanged);
    EXPECT_EQ(m_movie->m_clips[1], changed);
    EXPECT_EQ(changed->m_status, 4u);
    CTNMovieClip* added = m_movie->m_clips[2];
    EXPECT_EQ(added->GetId(), 4);
    EXPECT_EQ(added->GetParent(), m_movie.get());
    std::size_t t = 0;
    for (FakeTreeView* tree : {&m_source, &m_destination}) {
        EXPECT_EQ(tree->m_redrawn, std::vector<TreeItemHandle>{changedRows[t]});
        EXPECT_EQ(tree->m_deleted, std::vector<TreeItemHandle>{goneRows[t]});
        ASSERT_EQ(tree->m_added.size(), 1u);
        const auto& row = tree->m_rows.at(tree->m_added[0]);
        EXPECT_EQ(row.entity, added);
        EXPECT_EQ(row.parent, m_movie->GetTreeItem(tree));
        EXPECT_EQ(row.text, L"clip 4");
        EXPECT_TRUE(added->HasTreeItem(tree, tree->m_added[0]));
        // The matched clips keep their rows.
        EXPECT_TRUE(changed->HasTreeItem(tree, changedRows[t]));
        EXPECT_TRUE(unchanged->IsInTree(tree));
        ++t;
    }
}

TEST_F(MergeInTrees, OnlyABundleShowsANewClip) {
    m_movie->m_movieType = CTNMovie::kMxf;
    // The first three statuses are as before, so nothing is redrawn; the fourth clip joins the
    // movie but gets no row.
    MovieInfo update = movieRecord(2, {4, 3, 3, 3});
    m_movie->MergeClips(incoming(update));
    EXPECT_EQ(m_movie->m_clips.size(), 4u);
    EXPECT_FALSE(m_movie->m_clips[3]->IsInAnyTree());
    EXPECT_TRUE(m_source.m_added.empty());
    EXPECT_TRUE(m_source.m_redrawn.empty());
    EXPECT_TRUE(m_source.m_deleted.empty());
}

TEST_F(MergeInTrees, UpdateFromKeepsWhatTheClientKnewAndRenamesInEveryTree) {
    m_movie->m_workstation = L"edit-3";
    m_movie->m_errorCode = 0;
    MovieInfo newer = movieRecord(4, {4, 4, 4});
    newer.m_movieID = 8;
    newer.m_name = L"news late";
    newer.m_workstation = L"edit-9";
    newer.m_rank = 5;
    newer.m_timecodeStandard = 1;
    newer.m_startTimecode = 1000;
    CTNMovie other(newer);
    other.m_errorCode = -5;
    // Id and name are taken over. Values still at 0, such as the timecode standard and the error
    // code, are filled in, while known ones are kept: the status stays 2 although the newer movie
    // has 4.
    m_movie->UpdateFrom(other);
    EXPECT_EQ(m_movie->GetId(), 8);
    for (const CTNMovieClip* clip : m_movie->m_clips) {
        EXPECT_EQ(clip->m_movieID, 8);
        EXPECT_EQ(clip->GetParent(), m_movie.get());
    }
    EXPECT_EQ(m_movie->m_rank, 5);
    EXPECT_EQ(m_movie->m_timecodeStandard, 1);           // was 0
    EXPECT_EQ(m_movie->m_movieType, CTNMovie::kBundle);  // known already
    EXPECT_EQ(m_movie->GetStoredStatus(), 2);            // known already
    EXPECT_EQ(m_movie->m_errorCode, -5);                 // was 0
    EXPECT_EQ(m_movie->m_workstation, L"edit-3");        // known already
    EXPECT_EQ(m_movie->m_clips.front()->m_startTimecode, 1000);
    for (FakeTreeView* tree : {&m_source, &m_destination}) {
        EXPECT_EQ(tree->m_rows.at(m_movie->GetTreeItem(tree)).text, L"news late");
    }
}

TEST(Placeholder, TakesOnlyFailedOrPendingStatus) {
    // Each pair is the movie's status and what the placeholder keeps of it: 1 and 2 pass, the
    // others shown become 0.
    const std::pair<std::int32_t, std::int32_t> fromStatus[] = {{1, 1}, {2, 2}, {3, 0}, {4, 0}, {0, 0}, {13, 0}};
    for (const auto& [status, kept] : fromStatus) {
        const CTNMovie movie(movieRecord(status, {}));
        EXPECT_EQ(CMoviePlaceholder(movie).GetStoredStatus(), kept) << status;
    }
    CMoviePlaceholder pending;
    EXPECT_TRUE(pending.isPlaceholder());
    EXPECT_EQ(pending.GetStoredStatus(), 2);
    // The calls build on each other: 1 and 2 are taken, and the other values leave the status as
    // it was. That is why 3 gives 1 after a 1, and 0 gives 2 after a 2.
    const std::pair<std::int32_t, std::int32_t> setStatus[] = {{4, 2}, {1, 1}, {3, 1}, {2, 2}, {0, 2}};
    for (const auto& [status, after] : setStatus) {
        pending.SetStatus(status);
        EXPECT_EQ(pending.GetStoredStatus(), after) << status;
    }
    const std::unique_ptr<CHalvexEntity> clone(pending.Clone());
    // The call goes through the base type. The status stays 2 only if the clone is a placeholder
    // itself and not a plain movie.
    static_cast<CTNMovie&>(*clone).SetStatus(4);
    EXPECT_EQ(clone->GetStatus(), 2);
}

TEST(Placeholder, MadeFromAMovieItKeepsItsFailure) {
    MovieInfo record = movieRecord(1, {4, 4, 4});
    record.m_movieType = MOVIE_TYPE_MXF;
    record.m_workstation = L"edit-3";
    record.m_created = 132000000000000000;
    // The first clip has no error, so the second is the first failed one; its code goes before the
    // third clip's and the movie's own -7.
    record.m_clips[1].m_errorCode = -2130706421;
    record.m_clips[2].m_errorCode = -2130706400;
    CTNMovie movie(record);
    movie.m_errorCode = -7;
    const CMoviePlaceholder failed(movie);
    EXPECT_TRUE(failed.isPlaceholder());
    EXPECT_EQ(failed.GetId(), 7);
    EXPECT_EQ(failed.GetName(), L"news");
    EXPECT_EQ(failed.m_movieType, CTNMovie::kMxf);
    EXPECT_EQ(failed.m_errorCode, -2130706421);  // the first failed clip's
    EXPECT_EQ(failed.m_lastChange, record.m_created);
    EXPECT_EQ(failed.m_workstation, L"edit-3");
    EXPECT_TRUE(failed.m_clips.empty());

    for (CTNMovieClip* clip : movie.m_clips) clip->m_errorCode = 0;
    EXPECT_EQ(CMoviePlaceholder(movie).m_errorCode, -7);  // no failed clip: the movie's own
}

TEST(SubClipName, PartsOfAMovieAreNamedByTheirTimecodes) {
    struct Case {
        std::int64_t offset, markIn, duration;
        EFrameRate rate;
        const wchar_t* name;
    };
    // 90000 frames at 25 per second are one hour; 250 more make 01:00:10:00, and the duration of
    // 500 is 20 seconds. At 24 per second, frame 25 is one second and one frame. A mark in or
    // duration of -1 leaves the name plain, while a duration of 0 still gets its timecodes.
    const Case cases[] = {
        {90000, 250, 500, TN_FR_25, L"news_01001000_00002000"},
        {0, 25, 24, TN_FR_24, L"news_00000101_00000100"},
        {0, 0, 0, TN_FR_25, L"news_00000000_00000000"},
        {90000, -1, 500, TN_FR_25, L"news"},
        {90000, 250, -1, TN_FR_25, L"news"},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeSubClipName(L"news", c.offset, c.markIn, c.duration, c.rate), c.name);
}

TEST(EntityTrees, ACopyOfAnEntityShownInTwoTreesIsInNone) {
    FakeTreeView first, second;
    CTNMovie movie(movieRecord(2, {4}));
    for (FakeTreeView* tree : {&first, &second}) {
        const TreeItemHandle row = tree->AddItem(&movie, movie.GetName(), 0);
        tree->AddItem(movie.m_clips[0], L"clip", row);
    }
    ASSERT_TRUE(movie.IsInTree(&first) && movie.IsInTree(&second));
    // The clone covers the clips as well, and rows are not copied: otherwise destroying a clone
    // would delete rows of the original.
    const std::unique_ptr<CHalvexEntity> clone(movie.Clone());
    EXPECT_FALSE(clone->IsInAnyTree());
    const auto clonedClips = clone->GetChildren();
    ASSERT_EQ(clonedClips->size(), 1u);
    for (CHalvexEntity* clip : *clonedClips) EXPECT_FALSE(clip->IsInAnyTree());
    const std::unique_ptr<CHalvexEntity> clipClone(movie.m_clips[0]->Clone());
    EXPECT_FALSE(clipClone->IsInAnyTree());

    const CTNEntityContainer dragged(movie, 25, 50);
    EXPECT_FALSE(dragged.GetEntity()->IsInAnyTree());
    EXPECT_NE(dragged.GetEntity(), &movie);
    EXPECT_EQ(dragged.GetEntity()->GetId(), 7);
    // Copying a container clones the entity again, so the two share none, while the marks are
    // carried over.
    const CTNEntityContainer again(dragged);
    EXPECT_NE(again.GetEntity(), dragged.GetEntity());
    EXPECT_EQ(again.GetMarkIn(), 25);
    EXPECT_EQ(again.GetDuration(), 50);
    EXPECT_EQ(CTNEntityContainer(*movie.m_clips[0]).GetMarkIn(), CTNEntityContainer::kWhole);
}

TEST(EntityTrees, SelectionExpansionAndLeaving) {
    FakeTreeView tree, other;
    auto movie = std::make_unique<CTNMovie>(movieRecord(2, {4, 4}));
    const TreeItemHandle row = tree.AddItem(movie.get(), L"news", 0);
    for (CTNMovieClip* clip : movie->m_clips) tree.AddItem(clip, clip->GetName(), row);

    // Nothing happens in a tree that does not show the entity.
    movie->SelectInTree(&other, true);
    movie->ExpandInTree(&other);
    EXPECT_FALSE(movie->IsSelectedInTree(&other) || movie->IsExpandedInTree(&other));
    // 0 is the handle for an entity without a row in the tree; as a parent it stands for the top
    // level.
    EXPECT_EQ(movie->GetTreeItem(&other), 0u);
    EXPECT_TRUE(other.m_selected.empty());

    movie->ExpandInTree(&tree);
    EXPECT_TRUE(movie->WasExpandedInTree(&tree));
    CTNMovieClip* clip = movie->m_clips[1];
    clip->SelectInTree(&tree, true);
    // Selecting twice changes nothing more: the selection holds the clip once.
    clip->SelectInTree(&tree, true);
    EXPECT_TRUE(tree.m_rows.at(clip->GetTreeItem(&tree)).selectedBit);
    EXPECT_EQ(tree.m_selected, std::set<CHalvexEntity*>{clip});
    // Collapsing leaves no hidden row selected.
    movie->CollapseInTree(&tree);
    EXPECT_FALSE(movie->IsExpandedInTree(&tree));
    EXPECT_FALSE(clip->IsSelectedInTree(&tree));
    EXPECT_FALSE(tree.m_rows.at(clip->GetTreeItem(&tree)).selectedBit);
    EXPECT_TRUE(tree.m_selected.empty());
    EXPECT_EQ(tree.m_expandCalls.back(), std::make_pair(row, IEntityTreeView::kCollapse));

    // A redraw asked for while painting is off is dropped, not kept for later, so only the second
    // call is recorded.
    tree.m_paintEnabled = false;
    movie->RedrawInTrees();
    EXPECT_TRUE(tree.m_redrawn.empty());
    tree.m_paintEnabled = true;
    movie->RedrawInTrees();
    EXPECT_EQ(tree.m_redrawn, std::vector<TreeItemHandle>{row});

    // A selected movie that is destroyed leaves the tree and its selection, clips first.
    movie->SelectInTree(&tree, true);
    movie.reset();
    EXPECT_TRUE(tree.m_rows.empty());
    EXPECT_TRUE(tree.m_selected.empty());
    // Two clips and the movie: the parent's row goes last, after the rows below it.
    ASSERT_EQ(tree.m_deleted.size(), 3u);
    EXPECT_EQ(tree.m_deleted.back(), row);
}

}  // namespace
