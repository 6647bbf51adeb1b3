/*
 * Checks the table that collects the state of running transfers by movie and clip, where clip 0 is
 * the movie's own item. Writers report phases, which the table merges into items, and a take hands
 * over the items changed since the previous take with the phases gathered in between. Many tests
 * therefore take once to clear their setup and then look at what a single further write adds. The
 * rest cover the stop and cancel questions, item names and texts, listeners, and writers running
 * beside a taker.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CHalvexDBMovieCache.h"
#include "CTNMovie.h"
#include "CTransItems.h"

// The transfer item table: how a write merges into an item, what a take hands
// over, and the questions the engine's polls ask.

namespace {

using Phase = CTransItemState::Phase;
constexpr std::int32_t kMovie = 71;
constexpr std::int32_t kClip = 7101;

// The phases of the item's records taken from the table now; absent when the
// take holds no such item.
std::vector<std::int32_t> takenPhases(CTransItems& table, std::int32_t clipId) {
    // A take clears the changes of the whole table, so this helper also serves to throw away what
    // a test's setup wrote. An empty result can mean that the item was not in the take or that it
    // came without records.
    CTransItems::ItemList items;
    table.TakeChanges(items);
    for (const auto& item : items) {
        if (item.movieId() != kMovie || item.clipId() != clipId) continue;
        std::vector<std::int32_t> phases;
        for (const auto& record : item.history()) phases.push_back(record->m_phase);
        return phases;
    }
    return {};
}

// The result points into the given list, so it is no longer valid once that list is filled by
// another take. It is null when no item has both ids.
const CTransItemState* findItem(const CTransItems::ItemList& items, std::int32_t movieId, std::int32_t clipId) {
    for (const auto& item : items) {
        if (item.movieId() == movieId && item.clipId() == clipId) return &item;
    }
    return nullptr;
}

}  // namespace

// The phase an item is in decides whether a write counts. Failed and cancelled items ignore the
// later writes tried here, and a complete movie accepts nothing but a failure. Stopping and
// cancelling items refuse progress but can still complete. A write that is refused leaves no
// record for the next take.
TEST(TransItems, AWriteMergesIntoTheItemByThePhasesOfBoth) {
    using Write = std::function<void(CTransItems&)>;
    const Write created = [](CTransItems& t) { t.MovieCreated(kMovie); };
    const Write clipCreated = [](CTransItems& t) { t.ClipCreated(kMovie, kClip, L"engine-a"); };
    const Write progress = [](CTransItems& t) { t.MovieProgress(kMovie, 3); };
    const Write clipProgress = [](CTransItems& t) { t.ClipProgress(kMovie, kClip, 10, 20, 30, 40, 50, 3, L""); };
    const Write failed = [](CTransItems& t) { t.MovieFailed(kMovie, TN_E_EDL_SOURCE_SERVERS, false); };
    const Write cancelled = [](CTransItems& t) { t.MovieCancelled(kMovie); };
    const Write complete = [](CTransItems& t) { t.MovieComplete(kMovie); };
    const Write stop = [](CTransItems& t) { t.StopMovie(kMovie); };
    const Write stopClip = [](CTransItems& t) { t.StopClip(kMovie, kClip); };
    const Write cancel = [](CTransItems& t) { t.CancelMovie(kMovie); };
    const Write revised = [](CTransItems& t) { t.ClipRevisedLength(kMovie, kClip, 250, 4); };
    const Write clipComplete = [](CTransItems& t) { t.ClipComplete(kMovie, kClip, 100, 9000, true); };
    const Write nothing = [](CTransItems&) {};
    struct Case {
        const char* name;
        // These writes bring the item into its starting phase and are taken away before the write
        // under test.
        std::vector<Write> before;
        Write write;
        // Selects the item to look at: 0 for the movie's own, kClip for the clip's.
        std::int32_t clipId;
        // The phases that the one write must add, empty when it is to be ignored.
        std::vector<std::int32_t> sent;
    };
    using P = std::vector<std::int32_t>;
    const Case cases[] = {
        {"a late progress leaves a failed movie alone", {created, failed}, progress, 0, P{}},
        {"a cancel after a failure is not reported", {created, failed}, cancelled, 0, P{}},
        {"a failure after a cancel is not reported", {created, cancelled}, failed, 0, P{}},
        {"a cancel after completion is not reported", {created, complete}, cancelled, 0, P{}},
        {"a cancel after a cancel is not reported", {created, cancelled}, cancelled, 0, P{}},
        {"a complete movie can still fail", {created, complete}, failed, 0, P{Phase::kFailed}},
        {"a running movie fails", {created, progress}, failed, 0, P{Phase::kFailed}},
        {"a late progress leaves a complete movie alone", {created, complete}, progress, 0, P{}},
        {"a movie completes once", {created, complete}, complete, 0, P{}},
        {"a stopping movie takes no progress", {created, stop}, progress, 0, P{}},
        {"a cancelling movie takes no progress", {created, cancel}, progress, 0, P{}},
        {"a created movie stops", {created}, stop, 0, P{Phase::kStopping}},
        {"a stopping movie stops once", {created, stop}, stop, 0, P{}},
        {"a stopping movie still completes", {created, stop}, complete, 0, P{Phase::kComplete}},
        {"a cancelling movie still completes", {created, cancel}, complete, 0, P{Phase::kComplete}},
        {"a cancelling movie is cancelled", {created, cancel}, cancelled, 0, P{Phase::kCancelled}},
        {"a complete movie is not created again", {created, complete}, created, 0, P{}},
        {"a stop makes no item", {}, stop, 0, P{}},
        {"a progress makes an item", {}, progress, 0, P{Phase::kProgress}},
        {"a clip's length is revised", {clipCreated}, revised, kClip, P{Phase::kRevisedLength}},
        {"a stopping clip takes no revised length", {clipCreated, stopClip}, revised, kClip, P{}},
        {"a stopping clip takes no progress", {clipCreated, stopClip}, clipProgress, kClip, P{}},
        {"a clip completes with its values", {clipCreated}, clipComplete, kClip, P{Phase::kComplete}},
        {"a complete clip takes no progress", {clipCreated, clipComplete}, clipProgress, kClip, P{}},
        {"a take without writes hands nothing over", {created}, nothing, 0, P{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTransItems table;
        for (const auto& write : c.before) write(table);
        // Without this take the setup's phases would show up in the result. For "a complete movie
        // can still fail" it removes created and complete, so that failed stands alone afterwards.
        takenPhases(table, c.clipId);
        c.write(table);
        EXPECT_EQ(takenPhases(table, c.clipId), c.sent);
        // The take inside the comparison has cleared the table, and an ignored write must not
        // leave a change marked either.
        EXPECT_FALSE(table.HasChanges());
    }
}

// With no take in between, the four writes go into one item and its history keeps a record for
// each different phase, so a taker that comes late still sees the steps it missed.
TEST(TransItems, AFreshItemKeepsEveryPhaseOfItsWritesInOrder) {
    CTransItems table;
    table.ClipCreated(kMovie, kClip, L"engine-a");
    table.ClipProgress(kMovie, kClip, 10, 20, 30, 40, 50, 3, L"engine-b");
    table.ClipRevisedLength(kMovie, kClip, 250, 4);
    table.ClipComplete(kMovie, kClip, 100, 9000, true);
    EXPECT_EQ(takenPhases(table, kClip),
              (std::vector<std::int32_t>{Phase::kCreated, Phase::kProgress, Phase::kRevisedLength, Phase::kComplete}));
}

TEST(TransItems, TwoProgressWritesBetweenTakesLeaveOneRecordWithTheLatestValues) {
    CTransItems table;
    table.ClipCreated(kMovie, kClip, L"");
    CTransItems::ItemList items;
    // Hands over the creation, so that the history checked below starts with the first progress.
    table.TakeChanges(items);
    table.ClipProgress(kMovie, kClip, 10, 20, 30, 40, 50, 3, L"engine-a");
    // The item is already in progress, so this write replaces the values of the waiting record and
    // does not add another: 10 becomes 11, 20 becomes 21, and so on in the order of the arguments.
    table.ClipProgress(kMovie, kClip, 11, 21, 31, 41, 51, 5, L"engine-b");
    table.TakeChanges(items);
    const CTransItemState* item = findItem(items, kMovie, kClip);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->history().size(), 1u);
    const auto latest = item->latest();
    EXPECT_EQ(latest.m_phase, Phase::kProgress);
    EXPECT_EQ(latest.m_moviePercent, 11);
    EXPECT_EQ(latest.m_clipPercent, 21);
    EXPECT_EQ(latest.m_firstCount, 31);
    EXPECT_EQ(latest.m_secondCount, 41);
    EXPECT_EQ(latest.m_rate, 51);
    EXPECT_EQ(latest.m_enginePhase, 5);
    // The first engine's text stays.
    EXPECT_EQ(item->text(), L"engine-a");
}

// A creation replaces the item's text, whereas a progress write fills it in only when it is empty.
// So "engine-old" becomes "engine-a" and is not joined with it.
TEST(TransItems, ACreationNamesTheEngineOnceWithTheNewestText) {
    struct Case {
        const char* name;
        const wchar_t* before;  // the text of the progress that made the item
        const wchar_t* text;    // then, after a take, after its creation
    };
    const Case cases[] = {
        {"an item without text takes the engine's once", L"", L"engine-a"},
        {"an item of an earlier engine takes the newer one", L"engine-old", L"engine-a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTransItems table;
        // A progress write makes the item by itself, so its creation can arrive later, as it does
        // here.
        table.ClipProgress(kMovie, kClip, 1, 1, 1, 1, 1, 2, c.before);
        CTransItems::ItemList items;
        table.TakeChanges(items);
        table.ClipCreated(kMovie, kClip, L"engine-a");
        std::wstring text;
        ASSERT_EQ(table.GetItemText(kMovie, kClip, text), TN_S_OK);
        EXPECT_EQ(text, c.text);
        // The late creation is still reported, even though the item already had a progress phase.
        EXPECT_EQ(takenPhases(table, kClip), (std::vector<std::int32_t>{Phase::kCreated}));
    }
}

TEST(TransItems, AClipCompletionCarriesItsPercentCountAndFlagInTheFinalRecord) {
    CTransItems table;
    table.ClipCreated(kMovie, kClip, L"");
    CTransItems::ItemList items;
    table.TakeChanges(items);
    // The arguments end up in the record as 100 in m_moviePercent, 9000 in m_firstCount and true
    // in m_complete.
    table.ClipComplete(kMovie, kClip, 100, 9000, true);
    table.TakeChanges(items);
    const CTransItemState* item = findItem(items, kMovie, kClip);
    ASSERT_NE(item, nullptr);
    const auto latest = item->latest();
    EXPECT_EQ(latest.m_phase, Phase::kComplete);
    EXPECT_EQ(latest.m_moviePercent, 100);
    EXPECT_EQ(latest.m_firstCount, 9000);
    EXPECT_TRUE(latest.m_complete);
}

TEST(TransItems, ATakeHandsOverChangedItemsInMovieAndClipOrderAndClearsThem) {
    CTransItems table;
    CTransItems::ItemList items;
    // A leftover entry shows that a take empties the list it is given, even when the table has
    // nothing to hand over.
    items.emplace_back(1, 1);
    table.TakeChanges(items);
    EXPECT_TRUE(items.empty());
    EXPECT_FALSE(table.HasChanges());

    // The writes come in a mixed order on purpose: the take must sort them by movie and then by
    // clip, giving 2/0, 9/0 and 9/3.
    table.ClipCreated(9, 3, L"");
    table.MovieCreated(9);
    table.MovieCreated(2);
    table.SetNonTransferPhase(2, 1, 6);
    EXPECT_TRUE(table.HasChanges());
    table.TakeChanges(items);
    std::vector<std::pair<std::int32_t, std::int32_t>> order;
    for (const auto& item : items) order.emplace_back(item.movieId(), item.clipId());
    EXPECT_EQ(order, (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 0}, {9, 0}, {9, 3}}));
    // Movie 2 is first in that order, and it is the item that the non-transfer phase was written
    // to.
    const auto extras = items.front().extras();
    ASSERT_EQ(extras.size(), 1u);
    // Extras are held through a base type, so the cast gives null for data of another kind. The
    // written 1 arrives as the flag and the 6 as the phase.
    const auto* data = dynamic_cast<const CTransItemState::NonTransferPhaseData*>(extras.front().get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->m_phase, 6);
    EXPECT_EQ(data->m_flag, 1);
    EXPECT_FALSE(table.HasChanges());
    table.TakeChanges(items);
    EXPECT_TRUE(items.empty());

    // The items stay until taken out; their phase outlives the handed-over
    // history.
    table.MovieProgress(9, 2);
    table.TakeChanges(items);
    ASSERT_EQ(items.size(), 1u);
    // The first removal takes the item out of the table; the second finds nothing and says so.
    EXPECT_TRUE(table.Remove(items.front()));
    EXPECT_FALSE(table.Remove(items.front()));
}

TEST(TransItems, StopsAndCancelsAnswerTheEnginesPolls) {
    CTransItems table;
    // Starts as true, so the false read after the movie is created must have been written by the
    // call.
    bool out = true;
    // Without an item for the movie the questions have no answer, and a cancel has nothing to act
    // on.
    EXPECT_EQ(table.IsMovieStopped(kMovie, out), TN_E_FAIL);
    EXPECT_EQ(table.IsMovieCancelling(kMovie, out), TN_E_FAIL);
    EXPECT_FALSE(table.CancelMovie(kMovie));

    table.MovieCreated(kMovie);
    table.ClipCreated(kMovie, kClip, L"");
    table.ClipCreated(kMovie + 1, kClip + 1, L"");
    EXPECT_EQ(table.IsMovieStopped(kMovie, out), TN_S_OK);
    EXPECT_FALSE(out);
    // A clip question does not accept 0 as a clip, although the movie's own item exists at this
    // point.
    EXPECT_EQ(table.IsClipStopped(kMovie, 0, out), TN_E_FAIL);
    table.StopClip(kMovie, kClip);
    EXPECT_EQ(table.IsClipStopped(kMovie, kClip, out), TN_S_OK);
    EXPECT_TRUE(out);
    // Stopping one clip leaves the movie's own item running.
    EXPECT_EQ(table.IsMovieStopped(kMovie, out), TN_S_OK);
    EXPECT_FALSE(out);

    // The stopping clip stays stopping; the movie's own item is cancelled.
    EXPECT_TRUE(table.CancelMovie(kMovie));
    EXPECT_EQ(table.IsClipStopped(kMovie, kClip, out), TN_S_OK);
    EXPECT_TRUE(out);
    EXPECT_EQ(table.IsMovieCancelling(kMovie, out), TN_S_OK);
    EXPECT_TRUE(out);
    // The clip itself stays stopping, but it counts as cancelling because its movie is being
    // cancelled. Both clip questions are therefore true for it at once.
    EXPECT_EQ(table.IsClipCancelling(kMovie, kClip, out), TN_S_OK);
    EXPECT_TRUE(out);
    // Another movie's clip is not touched, nor is it matched by a clip 0.
    EXPECT_EQ(table.IsClipCancelling(kMovie + 1, kClip + 1, out), TN_S_OK);
    EXPECT_FALSE(out);
    EXPECT_EQ(table.IsClipCancelling(kMovie + 2, 0, out), TN_E_FAIL);

    // A transfer whose items are complete or stopping cannot be cancelled.
    table.MovieCreated(5);
    table.ClipCreated(5, 51, L"");
    table.ClipComplete(5, 51, 100, 10, false);
    // The clip is complete and the movie's own item is now stopping, which leaves no item that a
    // cancel could change.
    table.StopMovie(5);
    EXPECT_FALSE(table.CancelMovie(5));
}

TEST(TransItems, TextsAndNamesOfItems) {
    CTransItems table;
    // Filled beforehand to show that a failed lookup leaves the caller's text as it was.
    std::wstring text = L"left";
    EXPECT_EQ(table.GetItemText(kMovie, kClip, text), tnCode(2));
    EXPECT_EQ(text, L"left");
    table.ClipCreated(kMovie, kClip, L"engine-a");
    EXPECT_EQ(table.GetItemText(kMovie, kClip, text), TN_S_OK);
    EXPECT_EQ(text, L"engine-a");

    auto movie = std::make_unique<CTNMovie>();
    movie->SetId(9301);
    movie->m_volumeID = 1;
    movie->m_name = L"Evening news";
    movie->m_internalName = L"evening.mxf";
    // The item is given nothing but its ids. It finds both names through this shared cache, so the
    // movie has to be added before they are asked for.
    ASSERT_EQ(CHalvexDBMovieCache::Instance().addMovie(*movie, true), 0);
    const CTransItemState item(9301, 0);
    EXPECT_EQ(item.name(), L"Evening news");
    EXPECT_EQ(item.internalName(), L"evening.mxf");
    // A movie the cache does not hold gives an empty name and no error.
    EXPECT_EQ(CTransItemState(9302, 0).name(), L"");
}

namespace {

// Writes down the notices in the order they arrive, as text that can be compared in one go.
struct RecordingListener : CTransItems::Listener {
    std::vector<std::string> heard;
    void movieCreated(std::int32_t id) override { heard.push_back("created " + std::to_string(id)); }
    void movieCancelled(std::int32_t id) override { heard.push_back("cancelled " + std::to_string(id)); }
    void movieComplete(std::int32_t id) override { heard.push_back("complete " + std::to_string(id)); }
    void movieFailed(std::int32_t id, tnResult code, const std::wstring& text) override {
        // The last part is 1 when an error text came along and 0 when it was empty, so the test
        // does not depend on the wording.
        heard.push_back("failed " + std::to_string(id) + " " + std::to_string(code) + " " +
                        std::to_string(!text.empty()));
    }
};

}  // namespace

TEST(TransItems, ListenersHearOfMovieItemsOnly) {
    CTransItems table;
    RecordingListener listener;
    // The table gets a plain pointer. The listener is declared after the table and is destroyed
    // before it, so it has to be removed while both exist.
    table.AddListener(&listener);
    table.MovieCreated(1);
    table.ClipCreated(1, 11, L"");
    // Clip items change without a notice, so neither the clip's creation nor its failure is heard.
    table.ClipFailed(1, 11, TN_E_FAIL);
    table.MovieFailed(1, TN_E_FAIL, true);
    table.MovieProgress(1, 2);
    table.MovieCreated(2);
    table.MovieComplete(2);
    // The movie is already complete, so the cancel is ignored by the table and no notice goes out.
    // The expected list accordingly ends with "complete 2".
    table.MovieCancelled(2);
    table.RemoveListener(&listener);
    table.MovieCreated(3);
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"created 1", "failed 1 " + std::to_string(TN_E_FAIL) + " 1",
                                                        "created 2", "complete 2"}));
}

TEST(TransItems, WritersAndATakerInParallelLoseNoFinalPhase) {
    CTransItems table;
    constexpr int kMovies = 40;
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&table, w] {
            // The writers share the movies by turns: the first handles ids 1, 3, up to 39, the
            // second 2, 4, up to 40. Two threads never write the same movie, and completion is the
            // last write for it.
            for (int m = w; m < kMovies; m += 2) {
                table.MovieCreated(m + 1);
                for (int i = 0; i < 5; ++i) table.MovieProgress(m + 1, i);
                table.MovieComplete(m + 1);
            }
        });
    }
    int completed = 0;
    CTransItems::ItemList items;
    // Counts the completions in a take and removes their items from the table. The loop runs over
    // the test's own list, so the removal does not disturb it. A completed movie gets no further
    // write that could make its item again.
    auto take = [&] {
        table.TakeChanges(items);
        for (const auto& item : items) {
            for (const auto& record : item.history()) {
                if (record->m_phase != Phase::kComplete) continue;
                ++completed;
                table.Remove(item);
            }
        }
    };
    // Takes while the writers run, then the rest: every completion is handed
    // over exactly once.
    for (int round = 0; round < 200 && completed < kMovies; ++round) take();
    for (auto& writer : writers) writer.join();
    // After the join there are no more writes, so this take collects whatever the loop did not
    // reach.
    take();
    // A lost completion would leave the count below 40, and one handed over twice would push it
    // above.
    EXPECT_EQ(completed, kMovies);
    table.TakeChanges(items);
    EXPECT_TRUE(items.empty());
}
