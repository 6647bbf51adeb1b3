/*
 * Drives the panel that shows a clip's times and lets the user mark a part of it for transfer. The
 * tests build movies in a volume, pass a selection to Update, read the texts or type into the
 * edits, and take the result from MakeDragData. Create comes before the first Update. A selection
 * that cannot be cut leaves zero times, hidden clip controls and no drag data, while a single
 * available clip gives its own limits as the starting marks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CTNMovie.h"
#include "CTreeDataItem.h"
#include "CVolume.h"
#include "ListTestSupport.h"
#include "PartialTransferPanel.h"

using clientTest::addMovie;

namespace {

// One hour in frames: 25 frames times 3600 seconds is 90000.
constexpr std::int64_t kPanelHour = 25 * 3600;

// A movie at 25 frames per second whose clips start at a time of day.
CTNMovie* movieOf(CVolume& volume, std::int32_t id, std::int32_t type, int clips, std::int64_t start,
                  std::int64_t duration) {
    CTNMovie* movie = addMovie(volume, id, L"movie" + std::to_wstring(id), type, std::vector<std::int32_t>(clips, 4));
    movie->m_timecodeStandard = 1;
    for (CTNMovieClip* clip : movie->m_clips) {
        clip->m_startTimecode = start;
        clip->m_duration = duration;
        clip->m_movieID = id;
    }
    return movie;
}

// The frames typed into an edit and committed, as the user does.
void type(CTimeCodeEdit& edit, std::int64_t frames) {
    // A second edit serves only to turn the frames into text at the target's rate: 250 frames at
    // 25 per second give 00:00:10:00.
    CTimeCodeEdit shown;
    shown.OnCreate(true, 0);
    shown.SetFrames(frames, edit.GetRate());
    edit.OnSetFocus();
    // The digits go in one by one from the left, without the colons. They must come after
    // OnSetFocus and before OnKillFocus, which commits the entry.
    for (wchar_t c : shown.GetText())
        if (c != L':') edit.OnKeyDown(c);
    edit.OnKillFocus();
}

std::vector<std::wstring> texts(const CPartialTransferPanel& panel) {
    std::vector<std::wstring> all{panel.Name(), panel.TabText()};
    for (const CTimeCodeEdit* edit :
         {&panel.m_startTc, &panel.m_endTc, &panel.m_duration, &panel.m_som, &panel.m_eom, &panel.m_editDuration})
        all.push_back(edit->GetText());
    return all;
}

}  // namespace

TEST(PartialTransferPanel, OnlyACuttableSelectionIsShownForAPartialTransfer) {
    auto server = clientTest::makeServer(L"src", {L"v"});
    CVolume& volume = *server->m_volumes.front();
    CTNMovie* two = movieOf(volume, 1, CTNMovie::kPlainFile, 2, 10 * kPanelHour, kPanelHour);
    CTNMovie* bundle = movieOf(volume, 2, CTNMovie::kBundle, 1, 10 * kPanelHour, kPanelHour);
    CTNMovie* edl = movieOf(volume, 3, CTNMovie::kEdl, 1, 10 * kPanelHour, kPanelHour);
    CTNMovie* one = movieOf(volume, 4, CTNMovie::kMxf, 1, 10 * kPanelHour, kPanelHour);
    CTNMovie* unavailable = movieOf(volume, 5, CTNMovie::kPlainFile, 1, 10 * kPanelHour, kPanelHour);
    // Only the status keeps this movie from being cut; plain files of one clip are accepted in the
    // tests below.
    unavailable->m_clips[0]->m_status = 5;
    const std::vector<std::wstring> nothing{L"No ClipSelected", L"Clip Details", L"00:00:00:00", L"00:00:00:00",
                                            L"00:00:00:00",     L"00:00:00:00",  L"00:00:00:00", L"00:00:00:00"};
    // The end is the last frame, not the one after it: 900000 + 90000 - 1 = 989999, shown as
    // 10:59:59:24.
    const std::vector<std::wstring> anHour{L"movie4 clip 1", L"Partial Transfer", L"10:00:00:00", L"10:59:59:24",
                                           L"01:00:00:00",   L"10:00:00:00",      L"10:59:59:24", L"01:00:00:00"};
    std::vector<std::wstring> bundleClip = anHour;
    bundleClip[0] = L"movie2 clip 1";
    struct Case {
        const char* what;
        const CHalvexEntity* selection;
        std::vector<std::wstring> shown;
    };
    // The order counts, as one panel takes the cases in turn: the unavailable clip follows one
    // that is shown, so the old values must be cleared. A bundle is refused as a movie, though its
    // clip is accepted.
    const Case cases[] = {
        {"a movie of two clips", two, nothing},
        {"a bundle as a movie", bundle, nothing},
        {"an EDL", edl, nothing},
        {"a movie of one clip", one, anHour},
        {"the bundle's clip", bundle->m_clips[0], bundleClip},
        {"unavailable", unavailable->m_clips[0], nothing},
        {"no selection", nullptr, nothing},
    };
    CPartialTransferPanel panel;
    panel.Create();
    EXPECT_EQ(texts(panel), nothing);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panel.Update(c.selection);
        EXPECT_EQ(texts(panel), c.shown);
        EXPECT_EQ(panel.ClipControlsShown(), c.shown != nothing);
        EXPECT_EQ(panel.MakeDragData() != nullptr, c.shown != nothing);
    }
    // The movie shown again once it has a second clip: nothing to cut.
    panel.Update(one);
    auto* second = new CTNMovieClip();
    second->SetId(2);
    one->AddClip(second);
    // The pointer is the same as in the last Update, so the panel must look at the clips again and
    // not only compare selections.
    panel.Update(one);
    EXPECT_EQ(texts(panel), nothing);
}

TEST(PartialTransferPanel, ARecordingOffersItsFirstMinute) {
    auto server = clientTest::makeServer(L"src", {L"v"});
    CTNMovie* recording = movieOf(*server->m_volumes.front(), 1, CTNMovie::kPlainFile, 1, 10 * kPanelHour, 100);
    recording->m_recording = true;
    CPartialTransferPanel panel;
    panel.Create();
    panel.Update(recording);
    // The 100 frames set on the clip are not what is shown: the length is 24 hours less two
    // frames, 2160000 - 2 = 2159998.
    EXPECT_EQ(panel.m_duration.GetFrames(), 24 * kPanelHour - 2);
    EXPECT_EQ(panel.m_editDuration.GetText(), L"00:01:00:00");
    // One minute is 1500 frames, so the last frame of the part lies 1499 after 10:00:00:00.
    EXPECT_EQ(panel.m_eom.GetText(), L"10:00:59:24");
}

TEST(PartialTransferPanel, TheHandleDragCarriesTheMarkInFromTheStartAndTheDuration) {
    auto server = clientTest::makeServer(L"src", {L"v"});
    CVolume& volume = *server->m_volumes.front();
    struct Case {
        const char* what;
        std::int64_t start;
        std::int64_t som;
        std::int64_t duration;
        std::int64_t markIn;
    };
    // The mark-in is a distance from the clip's start, not a time of day. In the second case the
    // clip starts at frame 2158500 and the part at frame 250 of the next day: 2160000 - 2158500 +
    // 250 = 1750.
    const Case cases[] = {
        {"within the clip", 10 * kPanelHour, 10 * kPanelHour + 250, 500, 250},
        // 23:59:00:00 for two minutes; the part from 00:00:10:00.
        {"after midnight", 24 * kPanelHour - 60 * 25, 250, 500, 60 * 25 + 250},
    };
    std::int32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTNMovie* movie = movieOf(volume, ++id, CTNMovie::kPlainFile, 1, c.start, 120 * 25);
        CPartialTransferPanel panel;
        panel.Create();
        panel.Update(movie);
        type(panel.m_som, c.som);
        type(panel.m_editDuration, c.duration);
        const std::shared_ptr<CTreeDataItem> data = panel.MakeDragData();
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->m_entities.size(), 1u);
        EXPECT_EQ(data->m_entities[0]->GetMarkIn(), c.markIn);
        EXPECT_EQ(data->m_entities[0]->GetDuration(), c.duration);
        EXPECT_EQ(data->m_entities[0]->GetEntity()->GetName(), movie->GetName());
        // A copy: the selection's own movie stays the list's.
        EXPECT_NE(data->m_entities[0]->GetEntity(), movie);
    }
}
