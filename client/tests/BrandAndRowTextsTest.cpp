/*
 * Checks the brand tables and the list texts against values written out by hand. The RowTexts
 * cases build a small server with clientTest helpers, change fields directly on the movies and
 * clips, and compare what the row functions return. The server stays in a local while the raw
 * movie and volume pointers taken from it are in use. Steps within a test build on each other, so
 * a field set for one check still holds for the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "Brand.h"
#include "CTNMovie.h"
#include "ClientTime.h"
#include "ListTestSupport.h"
#include "MovieStatus.h"
#include "RowTexts.h"
#include "tnErrorStrings.h"

using namespace halvexClient;

// Brands 4 to 6 share their titles and icon, so among the compared fields the brand number alone
// tells their records apart.
TEST(Brand, EachBrandHasItsTitlesAndVersionLine) {
    struct Case {
        int brand;
        const wchar_t* productTitle;
        const wchar_t* windowTitle;
        const wchar_t* versionText;
        int icon;
        bool web;
        bool support;
    };
    const Case cases[] = {
        {1, L"Halvex", L"Halvex", L"Halvex v4.0.0", 128, true, true},
        {2, L"lanvar", L"lanvar v4.0", L"lanvar v4.0 (based upon Halvex v4.0.0)", 1110, true, true},
        {3, L"sovelt", L"sovelt v4.0", L"sovelt v4.0 (based upon Halvex v4.0.0)", 1111, true, true},
        {4, L"Restore Status v1.2", L"Restore Status v1.2", L"Restore Status v1.2", 1120, false, false},
        {5, L"Restore Status v1.2", L"Restore Status v1.2", L"Restore Status v1.2", 1120, false, false},
        {6, L"Restore Status v1.2", L"Restore Status v1.2", L"Restore Status v1.2", 1120, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        const BrandDetails& details = brandDetails(c.brand);
        EXPECT_EQ(details.brand, c.brand);
        EXPECT_STREQ(details.productTitle, c.productTitle);
        EXPECT_STREQ(details.windowTitle, c.windowTitle);
        EXPECT_STREQ(details.versionText, c.versionText);
        EXPECT_EQ(details.icon, c.icon);
        // Only tested for being filled; the name itself is not compared.
        EXPECT_NE(std::wstring(details.companyName), L"");
        EXPECT_EQ(std::wstring(details.webAddress).empty(), !c.web);
        EXPECT_EQ(std::wstring(details.supportAddress).empty(), !c.support);
    }
    // A number without a record falls back to brand 1.
    EXPECT_EQ(brandDetails(9).brand, 1);
}

// The codes are case-sensitive: "Lanvar" gives 2 but "lanvar" gives 1. The nullopt case stands for
// no stored code and ends at the default brand, as the empty text does.
TEST(Brand, EditionCodesMatchExactly) {
    const std::pair<std::optional<std::wstring>, int> cases[] = {
        {std::nullopt, 1}, {L"", 1},    {L"Lanvar", 2}, {L"lanvar", 1},    {L"Sovelt", 3},
        {L"SOVELT", 1},    {L"KXR", 4}, {L"kxr", 1},    {L"KXR-Arvel", 5}, {L"KXR-Quessa", 6},
    };
    for (const auto& [text, brand] : cases) EXPECT_EQ(brandFromText(text), brand) << (text ? *text : L"none");
    // Nothing stored on the tests' machine hive.
    EXPECT_EQ(GetBrand(), 1);
    EXPECT_EQ(GetSupportMailLink(), L"mailto:support@halvex.example");
}

TEST(Brand, OtherBrandsReplaceTheProductWord) {
    const std::wstring text = L"Halvex needs a Halvex Server.";
    EXPECT_EQ(ApplyBrandToText(text, 1), text);
    EXPECT_EQ(ApplyBrandToText(text, 2), L"lanvar needs a lanvar Server.");
    EXPECT_EQ(ApplyBrandToText(text, 4), L"Restore Status v1.2 needs a Restore Status v1.2 Server.");
    // Two product words side by side: the search has to go on right behind the text it has just
    // put in.
    EXPECT_EQ(ApplyBrandToText(L"HalvexHalvex", 3),
              L"sovelt"
              L"sovelt");
    // The lower-case word is not the product word and stays.
    EXPECT_EQ(ApplyBrandToText(L"halvex", 2), L"halvex");
}

TEST(RowTexts, StatusTexts) {
    const wchar_t* const texts[] = {
        L"Unknown",   L"",          L"Pending",        L"In Progress", L"Complete",  L"Unavailable", L"Recording",
        L"Priority",  L"Parsing",   L"Restoring",      L"Stopping",    L"Complete",  L"Referencing", L"Deleting",
        L"Restoring", L"Archiving", L"Xfer Reference", L"Relocating",  L"Verifying",
    };
    for (std::int32_t status = 0; status <= 18; ++status) {
        // Status 1 has no fixed text; its words depend on the error code and are checked at the
        // end.
        if (status == 1) continue;
        EXPECT_EQ(GetStatusText(status, 0), texts[status]) << status;
    }
    // 19 and -1 lie just outside the table at either end.
    EXPECT_EQ(GetStatusText(19, 0), L"Bad");
    EXPECT_EQ(GetStatusText(-1, 0), L"Bad");
    EXPECT_EQ(GetStatusText(1, TN_E_COM_VERSION_MISMATCH), L"Version mis-match (tnCom)");
}

TEST(RowTexts, RemainingTexts) {
    auto server = clientTest::makeServer(L"dest", {L"v"});
    CVolume& volume = *server->m_volumes.front();
    CTNMovie* movie = clientTest::addMovie(volume, 1, L"m", CTNMovie::kBundle, {kStatusInProgress});
    movie->SetTransferStatus(kStatusInProgress);
    struct Case {
        std::int64_t seconds;
        const wchar_t* text;
    };
    // The cases are a zero that still counts as a time, one of each unit (3600 + 60 + 1), hours
    // beyond two digits, and -1 for no estimate, which falls back to the status text.
    const Case times[] = {{0, L"00:00:00"}, {3661, L"01:01:01"}, {360000, L"100:00:00"}, {-1, L"In Progress"}};
    for (const Case& c : times) {
        movie->m_secondId = c.seconds;
        EXPECT_EQ(GetMovieRemainingText(*movie), c.text);
    }
    // A failed clip's code goes before the movie's own.
    movie->m_errorCode = TN_E_FAIL;
    // The movie's own transfer status stays In Progress, so the expected text also needs GetStatus
    // to report the clip's failure. The estimate is still -1 from the last case above.
    movie->m_clips[0]->m_status = kStatusFailed;
    movie->m_clips[0]->m_errorCode = static_cast<std::uint32_t>(TN_E_COM_VERSION_MISMATCH);
    EXPECT_EQ(GetMovieRemainingText(*movie), L"Version mis-match (tnCom)");
    CTNMovieClip& clip = *movie->m_clips[0];
    clip.m_status = kStatusStopping;
    // Stopping is not a status that shows time left, so the word appears whatever the clip's
    // estimate is.
    EXPECT_EQ(GetClipRemainingText(clip), L"Stopping");
    clip.m_status = kStatusArchiving;
    // The second value is the estimate: 75 seconds read as 00:01:15. The first one plays no part
    // in this text.
    clip.setNotice(40, 75);
    EXPECT_EQ(GetClipRemainingText(clip), L"00:01:15");
}

TEST(RowTexts, CreatedTodayShowsTheTimeAlone) {
    // Read once and used on both sides, so midnight passing during the test cannot split the
    // dates.
    const std::int64_t now = fileTimeNowUtc();
    const std::wstring today = createdText(now, now);
    EXPECT_EQ(today.size(), 8u) << today;
    EXPECT_EQ(today[2], L':');
    // 366 days back is another date even across a leap year.
    const std::int64_t lastYear = now - 366 * kFileTimeTicksPerDay;
    const std::wstring before = createdText(lastYear, now);
    // Ten characters of date, a space and eight of time.
    EXPECT_EQ(before.size(), 19u) << before;
    // With the old time also given as the current one, the function returns the time alone. That
    // yields the expected clock text without knowing the machine's time zone.
    EXPECT_EQ(before.substr(11), createdText(lastYear, lastYear));
}

TEST(RowTexts, SourceDurations) {
    auto server = clientTest::makeServer(L"src", {L"v"});
    CVolume& volume = *server->m_volumes.front();
    CTNMovie* bundle = clientTest::addMovie(volume, 1, L"b", CTNMovie::kBundle, {0, 0});
    bundle->m_timecodeStandard = TN_FR_25;
    // A real length, so the empty duration expected of the bundle comes from its type and not from
    // a zero.
    bundle->m_duration = 250;
    bundle->m_clips[0]->m_duration = 26;
    bundle->m_clips[1]->m_duration = 0;
    CTNMovie* mxf = clientTest::addMovie(volume, 2, L"x", CTNMovie::kMxf, {0});
    mxf->m_timecodeStandard = TN_FR_25;
    mxf->m_duration = 0;
    mxf->m_clips[0]->m_duration = 26;
    const std::int64_t now = fileTimeNowUtc();
    EXPECT_EQ(sourceRowTexts(*bundle, now).duration, L"");
    // 26 frames at 25 per second are one second and one frame.
    EXPECT_EQ(sourceRowTexts(*bundle->m_clips[0], now).duration, L"00:00:01:01");
    EXPECT_EQ(sourceRowTexts(*bundle->m_clips[1], now).duration, L"--:--:--:--");
    EXPECT_EQ(sourceRowTexts(*mxf, now).duration, L"--:--:--:--");
    // The same 26 frames as in the bundle's clip, but under another movie type the bare count is
    // shown.
    EXPECT_EQ(sourceRowTexts(*mxf->m_clips[0], now).duration, L"26");
    // 50 frames make two seconds, where the zero before gave dashes.
    mxf->m_duration = 50;
    EXPECT_EQ(sourceRowTexts(*mxf, now).duration, L"00:00:02:00");
    mxf->m_recording = true;
    bundle->m_recording = true;
    EXPECT_EQ(sourceRowTexts(*mxf, now).duration, L"Recording");
    // The clip has no recording mark set here; it takes the word from its bundle.
    EXPECT_EQ(sourceRowTexts(*bundle->m_clips[0], now).duration, L"Recording");
    const std::pair<std::int32_t, const wchar_t*> validation[] = {
        {0, L""}, {1, L"Failed"}, {2, L"In progress"}, {3, L"Warnings"}};
    for (const auto& [status, text] : validation) {
        mxf->m_validationStatus = status;
        EXPECT_EQ(sourceRowTexts(*mxf, now).validation, text);
    }
    EXPECT_EQ(validationColour(1), kFailedTextColour);
    // No colour of its own, which is different from black: the row keeps the colour it has.
    EXPECT_EQ(validationColour(0), std::nullopt);
}

TEST(RowTexts, ProgressCells) {
    auto server = clientTest::makeServer(L"dest", {L"v"});
    CVolume& volume = *server->m_volumes.front();
    CTNMovie* movie = clientTest::addMovie(volume, 1, L"m");
    struct Case {
        std::int32_t status;
        ProgressCell::Picture picture;
    };
    // Parsing waits here because neither stage flag is set. Unavailable and the unknown 19 both
    // end in the default and share the picture of Complete.
    const Case cases[] = {
        {kStatusFailed, ProgressCell::kFailed},
        {kStatusPriority, ProgressCell::kPriority},
        {kStatusCompleteSkipped, ProgressCell::kCompleteSkipped},
        {kStatusPending, ProgressCell::kWaiting},
        {kStatusVerifying, ProgressCell::kWaiting},
        {kStatusParsing, ProgressCell::kWaiting},
        {kStatusInProgress, ProgressCell::kBar},
        {kStatusRelocating, ProgressCell::kBar},
        {kStatusComplete, ProgressCell::kComplete},
        {kStatusUnavailable, ProgressCell::kComplete},
        {19, ProgressCell::kComplete},
    };
    for (const Case& c : cases) {
        movie->SetTransferStatus(c.status);
        EXPECT_EQ(movieProgressCell(*movie).picture, c.picture) << c.status;
    }
    movie->SetTransferStatus(kStatusParsing);
    // The stage flag alone turns Parsing from waiting into a bar.
    movie->m_preStage = true;
    EXPECT_EQ(movieProgressCell(*movie).picture, ProgressCell::kBar);
}

TEST(RowTexts, DestinationRows) {
    // The server type is what switches the Used picture on; the server made further down without
    // this argument shows none.
    auto server = clientTest::makeServer(L"avid", {L"v"}, SRVR_AVID);
    CVolume& volume = *server->m_volumes.front();
    // Both clips are complete so that the movie counts as complete and its row carries a creation
    // time.
    CTNMovie* movie = clientTest::addMovie(volume, 1, L"m", CTNMovie::kMxf, {kStatusComplete, kStatusComplete});
    movie->m_workstation = L"ws1";
    const std::int64_t now = fileTimeNowUtc();
    movie->m_created = now;
    DestinationRowTexts row = destinationRowTexts(*movie, now);
    EXPECT_EQ(row.owner, L"ws1");
    EXPECT_TRUE(row.showUsedPicture);
    EXPECT_FALSE(row.relocated || row.relocatable);
    EXPECT_EQ(row.created, createdText(now, now));
    // Set on the second clip alone, to show that the movie's row looks beyond the first.
    movie->m_clips[1]->m_relocatable = true;
    EXPECT_TRUE(destinationRowTexts(*movie, now).relocatable);
    // Any number but 0 marks the clip as relocated.
    movie->m_clips[0]->m_relocatedWorkstation = 7;
    EXPECT_TRUE(destinationRowTexts(*movie, now).relocated);
    const DestinationRowTexts clip = destinationRowTexts(*movie->m_clips[0], now);
    EXPECT_EQ(clip.owner, L"ws1");
    EXPECT_TRUE(clip.relocated);
    // The other clip is the relocatable one: a clip's row uses its own flags and borrows just the
    // owner and the Used picture from the movie.
    EXPECT_FALSE(clip.relocatable);
    // Not complete: no creation time.
    movie->m_clips[0]->m_status = kStatusPending;
    // One pending clip is enough to take the movie out of Complete, although its creation time is
    // still set.
    EXPECT_EQ(destinationRowTexts(*movie, now).created, L"");
    auto other = clientTest::makeServer(L"folder", {L"v"});
    CTNMovie* plain = clientTest::addMovie(*other->m_volumes.front(), 2, L"p");
    EXPECT_FALSE(destinationRowTexts(*plain, now).showUsedPicture);
}
