/*
 * Tests the movie list filters from the pattern matcher up to the calls a filter change causes in
 * the main dialog. Scripted dialogs take the user's place: a test queues an edit or a closing
 * result, calls an Edit method or presses a column's filter button, then checks which movies pass.
 * The source and destination filter sets are tested directly with a fixed clock, so time-based
 * results do not depend on when the tests run. The last fixture puts real frames on a recording
 * owner to tell a full reload from a mere refill of the list.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CClientConfig.h"
#include "CTLDestFrame.h"
#include "CTLSourceFrame.h"
#include "ClientTime.h"
#include "ExternalProcess.h"
#include "FilterPattern.h"
#include "FilterSets.h"
#include "ListTestSupport.h"
#include "MovieStatus.h"
#include "StringUtilities.h"
#include "tnFrameRateHelper.h"

namespace {

using clientTest::ScriptedUi;
using namespace halvexClient;

// 2026-06-15 12:00:00 UTC.
constexpr std::int64_t kNow = 116444736000000000 + std::int64_t{1781524800} * kFileTimeTicksPerSecond;

// A movie with just a name set; tests fill in the one or two further fields their filter looks at.
std::unique_ptr<CTNMovie> movieNamed(const std::wstring& name) {
    auto movie = std::make_unique<CTNMovie>(CHalvexEntity::kMovie);
    movie->m_name = name;
    return movie;
}

TEST(FilterPattern, AStarStandsOnlyFirstLastOrBothAndMatchesWithoutCase) {
    struct Case {
        const wchar_t* pattern;
        bool valid;
        std::vector<const wchar_t*> matching;
        std::vector<const wchar_t*> notMatching;
    };
    // A star counts as a wildcard at the first or last position only. "**" is therefore valid,
    // being a star at each end around empty text, while "***" and "c**" leave a star in the middle
    // and are refused. Invalid patterns have empty text lists, as no matching result is expected
    // of them.
    const Case cases[] = {
        {L"*clip", true, {L"myclip", L"CLIP"}, {L"clip1", L"lip"}},
        {L"clip*", true, {L"Clip01", L"clip"}, {L"myclip"}},
        {L"*lip*", true, {L"myclip", L"clip1", L"LIP"}, {L"lap"}},
        {L"clip", true, {L"Clip"}, {L"clip1", L""}},
        {L"", true, {L""}, {L"a"}},
        {L"*", true, {L"", L"anything"}, {}},
        {L"**", true, {L"", L"anything"}, {}},
        {L"c*p", false, {}, {}},
        {L"*c*p", false, {}, {}},
        {L"c**", false, {}, {}},
        {L"***", false, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsFilterStringValid(c.pattern), c.valid) << c.pattern;
        for (const wchar_t* text : c.matching)
            EXPECT_TRUE(MatchFilterPattern(text, c.pattern)) << c.pattern << L" ~ " << text;
        for (const wchar_t* text : c.notMatching) {
            EXPECT_FALSE(MatchFilterPattern(text, c.pattern)) << c.pattern << L" !~ " << text;
        }
    }
}

TEST(FilterPattern, ThisWorkstationIsOneTestWithoutCase) {
    const std::wstring here = tnUtils::Process::GetComputerNameW();
    // The name comes from the machine running the test. It must not be empty, or the first and
    // last expectations would contradict each other.
    ASSERT_FALSE(here.empty());
    EXPECT_TRUE(IsThisWorkstation(here));
    EXPECT_TRUE(IsThisWorkstation(tnUtils::Strings::ToUpper(here)));
    EXPECT_FALSE(IsThisWorkstation(here + L"x"));
    EXPECT_FALSE(IsThisWorkstation(L""));
}

class SourceFilters : public ::testing::Test {
protected:
    CSourceFilterSet& filters() { return m_filters; }
    bool passes(const CTNMovie& movie) const { return m_filters.Matches(movie); }

    ScriptedUi m_ui;
    CClientConfig m_config;
    // Declared after the UI and the configuration it is constructed with; members are initialized
    // in declaration order. The lambda pins the clock to kNow.
    CSourceFilterSet m_filters{m_ui, m_config, [] { return kNow; }};
};

TEST_F(SourceFilters, AMalformedNameIsRefusedAndAValidOneJoinsTheHistory) {
    m_ui.play<CFilterNameDlg>([](CFilterNameDlg& dialog) { dialog.m_comboText = L"c*p"; });
    // A malformed pattern ends like a cancel even though the dialog was confirmed: one message, no
    // active filter and no change flagged.
    EXPECT_EQ(m_filters.EditNameFilter(), CModalDialog::kCancel);
    ASSERT_EQ(m_ui.m_messages.size(), 1u);
    EXPECT_EQ(m_ui.m_messages[0].text, L"Filter string is not correctly formed");
    EXPECT_EQ(m_ui.m_messages[0].caption, L"Filter Error");
    EXPECT_FALSE(m_filters.IsNameActive());
    EXPECT_FALSE(m_filters.TakeChanged());

    m_ui.play<CFilterNameDlg>([](CFilterNameDlg& dialog) { dialog.m_comboText = L"*clip"; });
    EXPECT_EQ(m_filters.EditNameFilter(), CModalDialog::kOK);
    EXPECT_TRUE(m_filters.IsNameActive());
    // TakeChanged also clears the flag, so each call reports what happened since the one before.
    EXPECT_TRUE(m_filters.TakeChanged());
    EXPECT_EQ(m_config.GetFilterHistory(CClientConfig::kSourceFilters), (std::vector<std::wstring>{L"*clip"}));
    EXPECT_TRUE(passes(*movieNamed(L"myclip")));
    EXPECT_FALSE(passes(*movieNamed(L"clip1")));
    // Reopened, the dialog selects the history entry its text begins.
    std::wstring shown;
    // The dialog is cancelled after its text is captured, so looking at it leaves the filter as it
    // was.
    m_ui.play<CFilterNameDlg>([&](CFilterNameDlg& dialog) { shown = dialog.m_comboText; }, CModalDialog::kCancel);
    m_filters.EditNameFilter();
    EXPECT_EQ(shown, L"*clip");
}

TEST_F(SourceFilters, AnEmptyNameConfirmedHidesEveryNamedMovie) {
    // An empty pattern is not the same as no filter: it is active and matches just the empty name.
    m_ui.play<CFilterNameDlg>([](CFilterNameDlg& dialog) { dialog.m_comboText = L""; });
    m_filters.EditNameFilter();
    EXPECT_FALSE(passes(*movieNamed(L"a")));
    EXPECT_TRUE(passes(*movieNamed(L"")));
}

TEST_F(SourceFilters, DurationBoundsFollowTheMoviesFrameRate) {
    m_ui.play<CFilterDurationDlg>([](CFilterDurationDlg& dialog) {
        // The bounds are in seconds, here 0 to 3600, while a movie's duration is in frames.
        dialog.OnMinimumChanged(0);
        dialog.OnMaximumChanged(3600);
    });
    m_filters.EditDurationFilter();
    struct Case {
        std::int32_t standard;
        std::int64_t frames;
        bool recording;
        bool passes;
    };
    // Frames are reduced to whole seconds before comparing, so a part of a second past the maximum
    // still passes. At 25 frames a second, 3600 * 25 + 24 frames is 3600 seconds and passes, while
    // 3601 * 25 is 3601 and fails. At 29.97 an hour is 107892 frames, so 29 more pass and 30 more
    // do not. With standard 0 only the zero length passes here, and a movie still recording is
    // hidden although its 10 frames are within the bounds.
    const Case cases[] = {
        {TN_FR_25, 3600 * 25 + 24, false, true},
        {TN_FR_25, 3601 * 25, false, false},
        {TN_FR_30, 3600 * 30 + 29, false, true},
        {TN_FR_30, 3600 * 30 + 30, false, false},
        {TN_FR_29_97, 107892 + 29, false, true},
        {TN_FR_29_97, 107892 + 30, false, false},
        {0, 0, false, true},
        {0, 1, false, false},
        {TN_FR_25, 10, true, false},
    };
    for (const Case& c : cases) {
        auto movie = movieNamed(L"m");
        movie->m_timecodeStandard = c.standard;
        movie->m_duration = c.frames;
        movie->m_recording = c.recording;
        EXPECT_EQ(passes(*movie), c.passes) << c.standard << " " << c.frames;
    }
    // A minimum beyond the maximum takes the maximum with it.
    CFilterDurationDlg& dialog = m_filters.DurationDialog();
    dialog.OnOpen();
    dialog.OnMinimumChanged(7200);
    EXPECT_EQ(dialog.m_maximumPicker, 7200);
    // The pull works in both directions: 60 is below the minimum of 7200, so the minimum drops to
    // 60.
    dialog.OnMaximumChanged(60);
    EXPECT_EQ(dialog.m_minimumPicker, 60);
}

TEST_F(SourceFilters, StoppingAnActiveFilterChangesAndStoppingAnInactiveOneDoesNot) {
    // end closes the next dialog with the given result and no edits. Nothing was filtered yet, so
    // stopping must not flag a change.
    m_ui.end(CModalDialog::kStopFiltering);
    m_filters.EditValidationFilter();
    EXPECT_FALSE(m_filters.TakeChanged());

    m_ui.play<CFilterValidationDlg>([](CFilterValidationDlg& dialog) {
        // The selection is by list position; the fourth entry lets status 1 through and keeps
        // status 0 out.
        dialog.m_listSelection = {false, false, false, true};
    });
    m_filters.EditValidationFilter();
    EXPECT_TRUE(m_filters.TakeChanged());
    auto movie = movieNamed(L"m");
    movie->m_validationStatus = 1;
    EXPECT_TRUE(passes(*movie));
    movie->m_validationStatus = 0;
    EXPECT_FALSE(passes(*movie));
    // The same statuses again change nothing while the filter is on.
    m_ui.play<CFilterValidationDlg>([](CFilterValidationDlg&) {});
    // The empty script confirms the dialog with whatever it opened with, which is the earlier
    // selection.
    m_filters.EditValidationFilter();
    EXPECT_FALSE(m_filters.TakeChanged());

    m_ui.end(CModalDialog::kStopFiltering);
    m_filters.EditValidationFilter();
    EXPECT_TRUE(m_filters.TakeChanged());
    // Stopping asks for a reload besides the change, since movies the filter had kept out may now
    // be shown.
    EXPECT_TRUE(m_filters.TakeReload());
    EXPECT_TRUE(passes(*movie));
    // Turned on again with the statuses it kept: a change.
    m_ui.play<CFilterValidationDlg>([](CFilterValidationDlg&) {});
    m_filters.EditValidationFilter();
    EXPECT_TRUE(m_filters.TakeChanged());
}

TEST_F(SourceFilters, TheMediaTypeFilterPassesOnlyTheChosenTypes) {
    m_filters.SetMediaTypes({L"EDL", L"MXF"});
    // Positions follow the list given to SetMediaTypes, so {false, true} chooses MXF and leaves
    // out EDL.
    m_ui.play<CFilterTypeDlg>([](CFilterTypeDlg& dialog) { dialog.m_listSelection = {false, true}; });
    m_filters.EditTypeFilter();
    auto mxf = movieNamed(L"m");
    mxf->m_movieType = CTNMovie::kMxf;
    auto edl = movieNamed(L"e");
    edl->m_movieType = CTNMovie::kEdl;
    EXPECT_TRUE(passes(*mxf));
    EXPECT_FALSE(passes(*edl));
    // With the types gone the filter hides every movie.
    m_filters.SetMediaTypes({});
    EXPECT_FALSE(passes(*mxf));
}

TEST_F(SourceFilters, TheCreationRangeRunsFromTheFirstDaysStartToTheLastDaysEnd) {
    // Before the first OK the pickers show yesterday and now, UTC.
    std::int64_t earliestShown = 0;
    std::int64_t latestShown = 0;
    m_ui.play<CFilterCreationDlg>([&](CFilterCreationDlg& dialog) {
        earliestShown = dialog.m_earliestPicker;
        latestShown = dialog.m_latestPicker;
        // Swapping puts the earliest date a day after the latest, which must be refused with a
        // message and end as a cancel.
        std::swap(dialog.m_earliestPicker, dialog.m_latestPicker);
    });
    EXPECT_EQ(m_filters.EditCreationFilter(), CModalDialog::kCancel);
    EXPECT_EQ(latestShown - earliestShown, kSecondsPerDay);
    EXPECT_EQ(*utcWallClock(kNow), latestShown);
    ASSERT_EQ(m_ui.m_messages.size(), 1u);
    EXPECT_EQ(m_ui.m_messages[0].text, L"Early Date must be earlier than the Late Date");
    EXPECT_EQ(m_ui.m_messages[0].caption, L"Date Error");

    // One day, 2026-06-15, in the local zone the movies' times are shown in.
    m_ui.play<CFilterCreationDlg>([&](CFilterCreationDlg& dialog) { dialog.m_earliestPicker = latestShown; });
    // Both bounds now fall on the same day, which is accepted. The pickers hold noon, yet the
    // checks below expect the range to cover that whole day.
    EXPECT_EQ(m_filters.EditCreationFilter(), CModalDialog::kOK);
    const std::int64_t dayStart = wallClockSeconds({2026, 6, 15, 0, 0, 0});
    // Builds a movie whose creation time reads as the given local wall clock, whatever zone the
    // test machine is in.
    const auto createdAtLocal = [](std::int64_t wallClock) {
        // The UTC file time whose local wall clock is the given one.
        std::int64_t guess = 116444736000000000 + wallClock * kFileTimeTicksPerSecond;
        // The first guess takes the wall clock as UTC; this moves it by the zone's offset. In a
        // zone two hours ahead, a guess of 00:00 UTC shows 02:00 locally, so it moves back 7200
        // seconds to 22:00 UTC, which shows 00:00. One step is enough as long as the offset is the
        // same at both instants.
        guess += (wallClock - *localWallClock(guess)) * kFileTimeTicksPerSecond;
        auto movie = movieNamed(L"m");
        movie->m_created = guess;
        return movie;
    };
    // Both ends are inclusive to the second: 00:00:00 and 23:59:59 pass, one second outside either
    // does not.
    EXPECT_TRUE(passes(*createdAtLocal(dayStart)));
    EXPECT_TRUE(passes(*createdAtLocal(dayStart + kSecondsPerDay - 1)));
    EXPECT_FALSE(passes(*createdAtLocal(dayStart - 1)));
    EXPECT_FALSE(passes(*createdAtLocal(dayStart + kSecondsPerDay)));
}

class DestFilters : public ::testing::Test {
protected:
    DestFilters() {
        // The two lists run in parallel, a caption and its status at the same index. Some statuses
        // have no entry of their own, and the progress test checks where those go.
        m_filters.SetProgressEntries({L"Pending/Priority", L"In-Progress", L"Complete", L"Failed"},
                                     {kStatusPending, kStatusInProgress, kStatusComplete, kStatusFailed});
    }
    bool passes(const CTNMovie& movie, int view = CDestFilterSet::kViewAll) const {
        return m_filters.Matches(movie, view);
    }
    // Confirms the progress dialog with one flag for each entry, in the order the constructor gave
    // them.
    void chooseProgress(std::vector<bool> chosen) {
        m_ui.play<CFilterProgressDlg>([chosen](CFilterProgressDlg& dialog) { dialog.m_listSelection = chosen; });
        m_filters.EditProgressFilter();
    }

    ScriptedUi m_ui;
    CClientConfig m_config;
    CDestFilterSet m_filters{m_ui, m_config, [] { return kNow; }};
};

TEST_F(DestFilters, MineTodayAndAllViews) {
    auto movie = movieNamed(L"m");
    // Upper case shows that the workstation comparison ignores case.
    movie->m_workstation = tnUtils::Strings::ToUpper(tnUtils::Process::GetComputerNameW());
    // Today is a span reaching back from now, not a calendar day: 23 hours before noon UTC is
    // 13:00 on the previous day and still passes, while 25 hours before does not.
    movie->m_lastChange = kNow - 23 * 3600 * kFileTimeTicksPerSecond;
    EXPECT_TRUE(passes(*movie, CDestFilterSet::kViewMine));
    EXPECT_TRUE(passes(*movie, CDestFilterSet::kViewToday));
    movie->m_lastChange = kNow - 25 * 3600 * kFileTimeTicksPerSecond;
    EXPECT_FALSE(passes(*movie, CDestFilterSet::kViewToday));
    EXPECT_TRUE(passes(*movie, CDestFilterSet::kViewAll));
    movie->m_workstation = L"elsewhere";
    EXPECT_FALSE(passes(*movie, CDestFilterSet::kViewMine));
    EXPECT_TRUE(passes(*movie, CDestFilterSet::kViewAll));
}

TEST_F(DestFilters, ProgressEntriesTakeTheirStatusesAndInProgressTakesTheUnlisted) {
    auto movie = movieNamed(L"m");
    // Changes the one shared movie and returns it, so each check differs in the status alone.
    const auto withStatus = [&](std::int32_t status) -> const CTNMovie& {
        movie->m_transferStatus = status;
        return *movie;
    };
    chooseProgress({false, false, false, true});
    EXPECT_TRUE(passes(withStatus(kStatusFailed)));
    for (const std::int32_t other : {kStatusPending, kStatusInProgress, kStatusComplete, kStatusUnavailable}) {
        EXPECT_FALSE(passes(withStatus(other))) << other;
    }
    chooseProgress({true, true, false, false});
    // Priority has no entry of its own and passes through Pending/Priority. Unavailable belongs to
    // no entry at all and passes through In-Progress, which is why it was hidden when just Failed
    // was chosen.
    EXPECT_TRUE(passes(withStatus(kStatusPriority)));
    EXPECT_TRUE(passes(withStatus(kStatusUnavailable)));
    EXPECT_FALSE(passes(withStatus(kStatusComplete)));
}

TEST_F(DestFilters, UsedItemsLookAtTheClips) {
    auto movie = movieNamed(L"m");
    // The pointer is kept so that the clip can be changed in place after the movie has it; each
    // change below must show in the next match.
    auto* clip = new CTNMovieClip();
    movie->AddClip(clip);
    const auto choose = [&](int choice) {
        m_ui.play<CFilterUsedItemsDlg>([choice](CFilterUsedItemsDlg& dialog) { dialog.m_radio = choice; });
        m_filters.EditUsedItemsFilter();
    };
    choose(CFilterUsedItemsDlg::kInUse);
    EXPECT_FALSE(passes(*movie));
    // A relocated workstation puts the movie in use. With the clip not relocatable, the same movie
    // also counts as unusable further down.
    clip->m_relocatedWorkstation = 7;
    EXPECT_TRUE(passes(*movie));
    choose(CFilterUsedItemsDlg::kNotUsed);
    EXPECT_FALSE(passes(*movie));
    choose(CFilterUsedItemsDlg::kUnusable);
    EXPECT_TRUE(passes(*movie));
    // Once its clip is relocatable, the movie no longer counts as unusable, though the relocated
    // workstation is still set.
    clip->m_relocatable = true;
    EXPECT_FALSE(passes(*movie));
    // Stop Filtering: no choice, every movie passes.
    m_ui.end(CModalDialog::kStopFiltering);
    m_filters.EditUsedItemsFilter();
    EXPECT_EQ(m_filters.GetUsedChoice(), CFilterUsedItemsDlg::kNone);
    EXPECT_TRUE(passes(*movie));
}

// The frames tell the main dialog what to do after a filter dialog, queued.
class FilterChangeCalls : public ::testing::Test {
protected:
    FilterChangeCalls() : m_server(clientTest::makeServer(L"Dest", {L"V"})) {
        // The frame is given a plain pointer; the fixture keeps ownership of the server.
        m_dest.SetServer(m_server.get());
        m_dest.GetFilters().SetProgressEntries({L"Pending/Priority", L"In-Progress", L"Complete", L"Failed"},
                                               {kStatusPending, kStatusInProgress, kStatusComplete, kStatusFailed});
    }
    // What the filter button of the column made the main dialog do.
    std::vector<std::wstring> press(CTLFrame& frame, int column) {
        m_owner.m_calls.clear();
        frame.OnFilterButton(column, true);
        // The owner must not be called from inside the button handler; the call is queued and
        // arrives when runPosted runs.
        EXPECT_TRUE(m_owner.m_calls.empty()) << "called before the dialog returned";
        // A queued call holds one wait level until it has run. A cancelled or unchanged filter
        // queues nothing and must leave the depth at 0.
        EXPECT_EQ(m_ui.m_waitDepth, m_ui.m_posted.empty() ? 0 : 1);
        m_ui.runPosted();
        EXPECT_EQ(m_ui.m_waitDepth, 0);
        return m_owner.m_calls;
    }
    // Captures the bare pointer, so the text must live until the dialog runs; string literals do.
    void nameOK(const wchar_t* text) {
        m_ui.play<CFilterNameDlg>([text](CFilterNameDlg& dialog) { dialog.m_comboText = text; });
    }

    ScriptedUi m_ui;
    clientTest::RecordingOwner m_owner;
    CClientConfig m_config;
    std::unique_ptr<CServer> m_server;
    // The frames come after the owner, UI, configuration and server they work with, so they are
    // destroyed before them.
    CTLDestFrame m_dest{m_owner, m_ui, m_config};
    CTLSourceFrame m_source{m_owner, m_ui, m_config};
};

using Calls = std::vector<std::wstring>;

TEST_F(FilterChangeCalls, TheSourceFrameRefillsOnEveryChange) {
    nameOK(L"a*");
    EXPECT_EQ(press(m_source, CSourceTreeCtrl::kNameColumn), Calls{L"FillSourceTree 1"});
    m_ui.end(CModalDialog::kCancel);
    EXPECT_EQ(press(m_source, CSourceTreeCtrl::kNameColumn), Calls{});
    m_ui.end(CModalDialog::kStopFiltering);
    EXPECT_EQ(press(m_source, CSourceTreeCtrl::kNameColumn), Calls{L"FillSourceTree 1"});
    // No dialog is scripted for column 7, and pressing its button must bring about no call.
    EXPECT_EQ(press(m_source, 7), Calls{});
}

TEST_F(FilterChangeCalls, TheFirstChangeReloadsAndANarrowingOneOnlyRefills) {
    const CDestTreeCtrl& tree = *m_dest.GetTree();
    ASSERT_EQ(tree.GetProgressColumn(), 2);
    nameOK(L"a*");
    EXPECT_EQ(press(m_dest, tree.GetNameColumn()), Calls{L"ShowDestinationServer Dest"});
    nameOK(L"b*");
    // Going from a* to b* does not narrow the list, as b* can let in movies that a* kept out, so
    // the server is shown anew and not just refilled.
    EXPECT_EQ(press(m_dest, tree.GetNameColumn()), Calls{L"ShowDestinationServer Dest"});
    // The progress filter's first OK reloads, though the first reload is used up.
    m_ui.play<CFilterProgressDlg>([](CFilterProgressDlg& dialog) {
        dialog.m_listSelection = {true, false, false, false};
    });
    EXPECT_EQ(press(m_dest, tree.GetProgressColumn()), Calls{L"ShowDestinationServer Dest"});
    m_ui.end(CModalDialog::kStopFiltering);
    // Stopping an active filter widens the list and reloads; stopping it once more finds it off
    // and causes no call.
    EXPECT_EQ(press(m_dest, tree.GetProgressColumn()), Calls{L"ShowDestinationServer Dest"});
    m_ui.end(CModalDialog::kStopFiltering);
    EXPECT_EQ(press(m_dest, tree.GetProgressColumn()), Calls{});
    // Switching a filter on that was off only narrows.
    m_ui.play<CFilterProgressDlg>([](CFilterProgressDlg& dialog) {
        dialog.m_listSelection = {true, false, false, false};
    });
    // By now both the initial reload and the progress filter's own first reload are used up, so
    // the movies already loaded are enough.
    EXPECT_EQ(press(m_dest, tree.GetProgressColumn()), Calls{L"FillDestinationServer Dest"});
}

TEST_F(FilterChangeCalls, UsedItemsSwitchedOnFirstRefillsWithoutTheInitialReload) {
    // This server type has a used-items column, at index 1. The server is local to the test and
    // replaces the fixture's one in the frame.
    const auto server = clientTest::makeServer(L"Avid", {L"V"}, SRVR_AVID);
    m_dest.SetServer(server.get());
    const CDestTreeCtrl& tree = *m_dest.GetTree();
    ASSERT_EQ(tree.GetUsedColumn(), 1);
    m_ui.play<CFilterUsedItemsDlg>([](CFilterUsedItemsDlg& dialog) { dialog.m_radio = CFilterUsedItemsDlg::kInUse; });
    EXPECT_EQ(press(m_dest, tree.GetUsedColumn()), Calls{L"FillDestinationServer Avid"});
    // The initial reload went with it.
    nameOK(L"a*");
    EXPECT_EQ(press(m_dest, tree.GetNameColumn()), Calls{L"FillDestinationServer Avid"});
    m_ui.play<CFilterUsedItemsDlg>([](CFilterUsedItemsDlg& dialog) { dialog.m_radio = CFilterUsedItemsDlg::kNotUsed; });
    // Changing the choice from in use to not used brings in movies that were left out, so it
    // reloads, unlike switching the filter on.
    EXPECT_EQ(press(m_dest, tree.GetUsedColumn()), Calls{L"ShowDestinationServer Avid"});
    // Puts the fixture's server back before the local one is destroyed; the frame outlives this
    // test body and would otherwise be left with a dangling pointer.
    m_dest.SetServer(m_server.get());
}

TEST_F(FilterChangeCalls, TheHeadersButtonShowsWhetherItsFilterIsOn) {
    CNewHeaderCtrl& header = m_dest.GetTree()->GetHeaderCtrl();
    m_dest.GetTree()->InsertColumn(0, L"Name", 0, 100, CNewHeaderCtrl::kFilterButton, true);
    m_dest.GetTree()->InsertColumn(1, L"Remaining", 0, 100, CNewHeaderCtrl::kNoFilter, false);
    m_dest.GetTree()->InsertColumn(2, L"Progress", 0, 100, CNewHeaderCtrl::kFilterButtonAndFlag, true);
    // The 2 matches the index of the column inserted with kFilterButtonAndFlag.
    ASSERT_EQ(header.GetFailedFlagCommandId(), 10999 + 2);
    nameOK(L"a*");
    // Goes through the header's command and not through press, so the button state is checked
    // before the queued owner calls run.
    EXPECT_TRUE(header.OnCommand(header.GetItem(0)->commandId));
    EXPECT_TRUE(header.GetItem(0)->filterOn);
    m_ui.end(CModalDialog::kStopFiltering);
    header.OnCommand(header.GetItem(0)->commandId);
    EXPECT_FALSE(header.GetItem(0)->filterOn);
    // A column without a filter runs no dialog.
    const int dialogs = m_ui.m_dialogsRun;
    // The command is sent all the same; an unchanged dialog count proves that the column ignored
    // it.
    header.OnCommand(header.GetItem(1)->commandId);
    EXPECT_EQ(m_ui.m_dialogsRun, dialogs);
    // The flag turns the failed movies alone on, and hides itself.
    EXPECT_TRUE(header.OnCommand(header.GetFailedFlagCommandId()));
    EXPECT_TRUE(header.GetItem(2)->filterOn);
    EXPECT_TRUE(m_dest.GetFilters().IsProgressActive());
    EXPECT_FALSE(header.IsFailedFlagShown());
    // OnCommand returns whether the id was one of its own; 5 belongs to neither a button nor the
    // flag.
    EXPECT_FALSE(header.OnCommand(5));
    // Nothing above ran the queue, since press is not used here; this empties it while the
    // fixture's objects still exist.
    m_ui.runPosted();
}

}  // namespace
