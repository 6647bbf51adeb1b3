/*
 * Drives the client's main dialog against a scripted control server and checks the requests sent,
 * the servers, volumes and movies held in memory, and the rows of the tree lists. Most tests share
 * a fixture that launches a fake, connects a request channel and a callback channel to it, gives
 * it its script and then runs the dialog's start-up. Callbacks are handed straight to the dialog,
 * while message boxes and modal dialogs go to a scripted user interface. Requests are read as a
 * running log, so a test empties it before the step it measures. Some state is static or stored in
 * the registry and outlives a test, so the tests that touch it clean up by hand.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CConfigDlg.h"
#include "CDelMovieConfirmDlg.h"
#include "CDrainDlg.h"
#include "CHalvexDlg.h"
#include "CServer.h"
#include "CTLDestFrame.h"
#include "CTLSourceFrame.h"
#include "CVolume.h"
#include "CapturedLog.h"
#include "ClientDelays.h"
#include "FakeControlServer.h"
#include "ListTestSupport.h"
#include "MetadataCapture.h"
#include "MovieStatus.h"
#include "RegistryStore.h"
#include "RowTexts.h"
#include "tnObserverCBServer.h"
#include "tnObserverClient.h"

// The main dialog at work against the fake control server: start-up, the
// callbacks, the commands and the configuration.

using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using namespace halvexClient;
using halvex::test::CapturedLog;
using tnComTest::FakeControlServer;

namespace {

// The fake's destination servers (form 4 of request 234): "Peer server 2341"
// and "Peer server 2342", each with the volumes vol1 and vol2 (ids 23411,
// 23412 and 23421, 23422).
constexpr const wchar_t* kShownServer = L"Peer server 2342";

class MainDialogWork : public ::testing::Test {
protected:
    // Clears what an earlier test may have stored: visibility choices and the mark of a changed
    // configuration. The confirmation flag is set outright because one test here turns it off.
    // Settings beyond these are not restored here, so a test that changes them puts them back
    // itself.
    void SetUp() override {
        auto client = RegKey::create(RegRoot::CurrentUser, CClientConfig::clientKeyPath());
        client->deleteSubKeyTree(L"Configuration");
        client->deleteSubKeyTree(L"Server");
        m_config.SetFlag(CClientConfig::kDisplayConfirmationDialogs, true);
    }

    // The fake told the commands first, then the dialog's start-up.
    // A super user by default.
    bool start(const std::vector<std::string>& commands = {"version 66", "online", "movies 0",
                                                           "result 154 0x00A08001"}) {
        // The fake comes first because its ports are needed for the two connections. The script
        // must reach it before OnInitDialog, which sends the version, registration and limits
        // requests while it runs and acts on the answers at once.
        m_fake.emplace();
        EXPECT_EQ(m_observer.connect(tnComTest::loopback(m_fake->observerPort)), 0);
        EXPECT_EQ(m_callbacks.connect(tnComTest::loopback(m_fake->callbackPort)), 0);
        for (const std::string& command : commands) EXPECT_EQ(m_fake->command(command), "OK") << command;
        // Exit codes and opened paths are recorded in the fixture, so a test can look at them
        // afterwards.
        m_dialog.SetTerminator([this](int code) { m_exitCode = code; });
        m_dialog.SetOpener([this](const std::wstring& path) { m_opened.push_back(path); });
        // The function given for events discards them. Tests feed the dialog through event()
        // instead, which keeps the order of callbacks in their hands.
        return m_dialog.OnInitDialog(
            &m_observer, &m_callbacks, [](tnCom::ObserverEvent) {}, L"me");
    }

    // The requests the fake answered since the last call, as "id args": a
    // request of its own marks the end.
    std::vector<std::string> requests() {
        // Sends request 172 with the argument 999 as a marker, then reads the log up to it.
        // Whatever came before the marker belongs to the caller, and the marker itself is left
        // out. An id of 0 ends the loop too, so that it cannot run on when the marker does not
        // turn up. A stop of clip 2 of movie 1 reads "144 1|2".
        std::int32_t parent = 0;
        m_observer.getParentServer(999, parent);
        std::vector<std::string> seen;
        while (true) {
            const FakeControlServer::Request request = m_fake->nextRequest();
            if (request.id == 0 || (request.id == 172 && request.args == "999")) return seen;
            seen.push_back(std::to_string(request.id) + " " + request.args);
        }
    }
    // stoi stops at the first character that is not a digit, so "146 5|false|true" gives 146.
    static std::vector<int> ids(const std::vector<std::string>& requests) {
        std::vector<int> numbers;
        for (const std::string& request : requests) numbers.push_back(std::stoi(request));
        return numbers;
    }

    // Index 1 is the destination shown after a default start-up; index 0 is the other peer server
    // and index 2 the "Overall View". Valid only after a start that succeeded, since start-up
    // fills the list.
    CServer& shown() { return *m_dialog.GetDestinationServers()[1]; }
    CVolume& volume(int n = 0) { return *shown().m_volumes[n]; }
    // Looked up on each call rather than kept, because the current frame changes when another
    // destination is shown.
    CNewTreeListCtrl& tree() { return *m_dialog.GetCurrentFrame()->GetTree(); }
    // Calls the handler directly, so the effects are in place when it returns and can be checked
    // without waiting. Call sites spell out std::int64_t or a record type because the payload's
    // type is part of the message.
    void event(std::uint32_t message, std::int64_t wParam, tnCom::ObserverPayload lParam = std::int64_t{0}) {
        m_dialog.OnObserverEvent({message, wParam, std::move(lParam)});
    }
    // A movie of the shown server's first volume, in the current list.
    CTNMovie* showMovie(std::int32_t id, std::int32_t status, std::vector<std::int32_t> clips = {}) {
        // The status is set before the row is refreshed, so the list shows the movie in its final
        // state. The movie exists only in the client's model: the fake knows nothing of it, and
        // showing it sends no request.
        CTNMovie* movie = clientTest::addMovie(volume(), id, L"m" + std::to_wstring(id), CTNMovie::kPlainFile, clips);
        movie->SetStatus(status);
        movie->m_workstation = L"ws1";
        m_dialog.RefreshMovie(*movie, *m_dialog.GetCurrentFrame(), true);
        return movie;
    }
    // Selections add up: selecting a second entity keeps the first, which the tests of mixed
    // selections rely on.
    void select(CHalvexEntity& entity) { entity.SelectInTree(&tree(), true); }
    void select(CHalvexEntity& entity, CNewTreeListCtrl& list) { entity.SelectInTree(&list, true); }
    CVolume& sourceVolume() { return *m_dialog.GetSourceServers()[0]->m_volumes[0]; }
    CNewTreeListCtrl& sourceTree() { return *m_dialog.GetSourceFrame()->GetTree(); }
    // A movie of the first source server's first volume (shown), with one clip.
    CTNMovie* showSourceMovie(std::int32_t id, std::int32_t movieType) {
        // The server is made visible before the list is filled, since filling the list is what
        // gives the movie its row. Each call fills the source list anew.
        m_config.SetVisible(CClientConfig::kSourceServers, m_dialog.GetSourceServers()[0]->GetName(), true);
        CTNMovie* movie =
            clientTest::addMovie(sourceVolume(), id, L"s" + std::to_wstring(id), movieType, {kStatusComplete});
        m_dialog.FillSourceTree(false);
        return movie;
    }

    // The settings, the scripted interface, the fake and both connections are declared before the
    // dialog, which is given references or pointers to them. Members are destroyed in reverse
    // order, so they outlive it; keep the dialog below them.
    CClientConfig m_config;
    clientTest::ScriptedUi m_ui;
    // Empty until start() runs, so no fake is launched before a test has made its check for
    // Python.
    std::optional<FakeControlServer> m_fake;
    tnObserverClient m_observer;
    tnObserverCBServer m_callbacks;
    CHalvexDlg m_dialog{m_config, m_ui, L"ws1"};
    int m_exitCode = 0;
    std::vector<std::wstring> m_opened;
};

}  // namespace

// Builds a dialog and a fake of its own for each set of limits, leaving the fixture's unused,
// because one start-up can show only one answer to the limits request.
TEST_F(MainDialogWork, StartUpRegistersTwiceAndTheRightsHideButtons) {
    TNCOM_NEED_PYTHON();
    struct Case {
        const char* limits;
        bool superUser;
        bool priorityShown;
        bool sourceShown;
    };
    // The fake's flags are 15400: 0x28 of them count, priorities and the source.
    const Case cases[] = {{"0x00A08001", true, true, true}, {"0", false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limits);
        CClientConfig config;
        clientTest::ScriptedUi ui;
        FakeControlServer fake;
        tnObserverClient observer;
        tnObserverCBServer callbacks;
        ASSERT_EQ(observer.connect(tnComTest::loopback(fake.observerPort)), 0);
        ASSERT_EQ(callbacks.connect(tnComTest::loopback(fake.callbackPort)), 0);
        for (const std::string& command :
             {std::string("version 66"), std::string("movies 0"), std::string("result 154 ") + c.limits})
            ASSERT_EQ(fake.command(command), "OK");
        CHalvexDlg dialog(config, ui, L"ws1");
        ASSERT_TRUE(dialog.OnInitDialog(
            &observer, &callbacks, [](tnCom::ObserverEvent) {}, L"me"));
        // Reads exactly the seven requests of the start-up proper. Loading the shown server's
        // volumes comes after them and stays unread, so no end marker is needed.
        std::vector<int> seen;
        while (seen.size() < 7) seen.push_back(fake.nextRequest().id);
        // Version, computer, user, limits, sources and destinations in the
        // forms of version 66 on, the media types.
        EXPECT_EQ(seen, (std::vector<int>{100, 196, 196, 154, 232, 234, 148}));
        EXPECT_EQ(dialog.GetRights().superUser, c.superUser);
        // The priority and the ranking button hang on the same right, so one expected value serves
        // both.
        EXPECT_EQ(dialog.GetButton(CHalvexDlg::kPriority).visible, c.priorityShown);
        EXPECT_EQ(dialog.GetButton(CHalvexDlg::kRankTop).visible, c.priorityShown);
        EXPECT_EQ(dialog.GetButton(CHalvexDlg::kShowHideSource).visible, c.sourceShown);
        EXPECT_TRUE(ui.m_messages.empty());
        // Two sources; two destinations and the "Overall View"; the last shown.
        EXPECT_EQ(dialog.GetSourceServers().size(), 2u);
        // Asserted rather than expected, because the next line reads index 2.
        ASSERT_EQ(dialog.GetDestinationServers().size(), 3u);
        EXPECT_EQ(dialog.GetDestinationServers()[2]->GetName(), L"Overall View");
        EXPECT_EQ(dialog.GetDestinationTabs(), std::vector<std::wstring>{kShownServer});
        EXPECT_TRUE(config.IsVisible(CClientConfig::kDestServers, kShownServer));
        EXPECT_TRUE(dialog.IsWatchingHeartbeat());
    }
}

// The version is checked before anything else: with version 63 the dialog stops after request 100,
// so neither the computer nor the user is registered. The user sees two messages, first the reason
// and then the notice that the application will exit.
TEST_F(MainDialogWork, AnOldServerIsToldAndStartUpEnds) {
    TNCOM_NEED_PYTHON();
    EXPECT_FALSE(start({"version 63"}));
    ASSERT_EQ(m_ui.m_messages.size(), 2u);
    EXPECT_NE(m_ui.m_messages[0].text.find(L"is not compatible with the version"), std::wstring::npos);
    EXPECT_EQ(m_ui.m_messages[1].text, L"The application needs to be re-started.\n\nThe application will now exit.");
    EXPECT_EQ(ids(requests()), std::vector<int>{100});
    EXPECT_FALSE(m_dialog.IsWatchingHeartbeat());
}

// A refused registration does not stop start-up on the spot. When the computer is refused, the
// second request 196 is skipped but the limits are still asked for, which gives 100, 196, 154;
// only then does start-up fail. When the limits are refused, both registrations have already gone
// out, which gives 100, 196, 196, 154.
TEST(MainDialogStartUp, ARefusedRegistrationOrLimitsRequestEndsStartUpWithTheRestartMessage) {
    TNCOM_NEED_PYTHON();
    struct Case {
        const char* refusal;
        std::vector<int> sent;
        bool registerLogged;
    };
    // The user is not registered once the computer was refused.
    const Case cases[] = {{"result 196 0x80004005", {100, 196, 154}, true},
                          {"result 154 0x80004005", {100, 196, 196, 154}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        CClientConfig config;
        clientTest::ScriptedUi ui;
        FakeControlServer fake;
        tnObserverClient observer;
        tnObserverCBServer callbacks;
        ASSERT_EQ(observer.connect(tnComTest::loopback(fake.observerPort)), 0);
        ASSERT_EQ(callbacks.connect(tnComTest::loopback(fake.callbackPort)), 0);
        for (const std::string command : {"version 66", "movies 0", c.refusal}) ASSERT_EQ(fake.command(command), "OK");
        // Capture begins before the dialog is built, so the lines of its start-up are included.
        CapturedLog log;
        CHalvexDlg dialog(config, ui, L"ws1");
        EXPECT_FALSE(dialog.OnInitDialog(
            &observer, &callbacks, [](tnCom::ObserverEvent) {}, L"me"));
        // One message only, unlike the old server's two: the version was accepted, so there is no
        // incompatibility to report.
        ASSERT_EQ(ui.m_messages.size(), 1u);
        EXPECT_EQ(ui.m_messages[0].text, L"The application needs to be re-started.\n\nThe application will now exit.");
        // Nothing is asked after the session: no server lists, no watchdog.
        std::int32_t parent = 0;
        // The same marker as in the fixture's requests(). Had start-up gone on, the server lists
        // (232 and 234) would stand before it in the log.
        observer.getParentServer(999, parent);
        std::vector<int> seen;
        for (int id = fake.nextRequest().id; id != 172 && id != 0; id = fake.nextRequest().id) seen.push_back(id);
        EXPECT_EQ(seen, c.sent);
        EXPECT_FALSE(dialog.IsWatchingHeartbeat());
        // Compares two negatives: the line must be there when the registration was refused and
        // must be missing when only the limits were.
        EXPECT_EQ(log.linesWith("Observer->Register Failed, Error code 0x80004005").empty(), !c.registerLogged);
        EXPECT_TRUE(log.linesWith("versioncheck failed").empty());
    }
}

TEST_F(MainDialogWork, TheShownServersVolumesLoadInBatchesAndTheConfigMarkGoes) {
    TNCOM_NEED_PYTHON();
    // The mark is set before start-up, because it is start-up that has to remove it. The last
    // check of the test looks for its absence.
    RegKey::create(RegRoot::CurrentUser, CClientConfig::clientKeyPath() + L"\\Server")
        ->setValue(CClientConfig::kConfigChangedValue, halvex::platform::RegValue::fromBinary({1, 0, 0, 0}));
    ASSERT_TRUE(start({"version 66", "online", "movies 250"}));
    const std::vector<std::string> seen = requests();
    // The first seven requests are the start-up ones checked in the first test; what follows is
    // the loading of volumes.
    const std::vector<std::string> load(seen.begin() + 7, seen.end());
    // For each volume: 118, then 204 with the volume's id and the batch size, then 206 once per
    // batch. With 250 movies the batches are 100, 100 and 50, so three requests and no fourth for
    // an empty batch. The second volume starts when the first is done.
    EXPECT_EQ(load, (std::vector<std::string>{"118 23421", "204 23421|100", "206 100", "206 100", "206 100",
                                              "118 23422", "204 23422|100", "206 100", "206 100", "206 100"}));
    EXPECT_EQ(volume(0).GetMovies().size(), 250u);
    // Only the shown destination is loaded; the other server is in the list but has no movies yet.
    EXPECT_TRUE(m_dialog.GetDestinationServers()[0]->m_volumes[0]->GetMovies().empty());
    // The last movie came in the final, partly filled batch, so its row shows that this batch
    // reached the list as well.
    EXPECT_TRUE(volume(0).GetMovies().back()->IsInTree(&tree()));
    EXPECT_FALSE(RegKey::open(RegRoot::CurrentUser, CClientConfig::clientKeyPath() + L"\\Server")
                     ->value(CClientConfig::kConfigChangedValue));
}

TEST_F(MainDialogWork, CallbacksKeepTheModelAndTheRowsInStep) {
    TNCOM_NEED_PYTHON();
    ASSERT_TRUE(start());
    // The fake's movie 20800 lies on volume 12 and has clips 7001 and 7002.
    volume().SetId(12);
    // A placeholder with the id the server is about to announce. The volume owns it once it is
    // added, so the test keeps a plain pointer for the checks on its row.
    auto owned = std::make_unique<CMoviePlaceholder>();
    owned->SetId(20800);
    owned->m_name = L"started";
    owned->m_parent = &volume();
    CTNMovie* placeholder = owned.get();
    volume().AddMovie(std::move(owned));
    m_dialog.OnRefreshMovieRow(*placeholder, *m_dialog.GetCurrentFrame());
    ASSERT_TRUE(placeholder->IsInTree(&tree()));

    event(tnCom::kMovieCreatedMessage, 20800);
    // Still one entry: the real movie takes the placeholder's place and is not added beside it.
    // The old pointer must not be used below this line, so a new one is taken from the volume.
    ASSERT_EQ(volume().GetMovies().size(), 1u);
    CTNMovie* movie = volume().GetMovies().front().get();
    EXPECT_EQ(movie->GetKind(), CHalvexEntity::kMovie);
    EXPECT_TRUE(movie->IsInTree(&tree()));
    ASSERT_EQ(movie->m_clips.size(), 2u);
    CTNMovieClip* clip = movie->m_clips[0];
    // A second callback finds it here.
    event(tnCom::kMovieUpdateMessage, 20800, std::int64_t{5});
    EXPECT_EQ(ids(requests()).back(), 208);
    EXPECT_EQ(movie->GetStoredStatus(), kStatusInProgress);

    // The third field is the progress and the last the status: 40 reaches the movie's m_progress,
    // and 2 turns the clip into kStatusParsing.
    event(tnCom::kClipUpdateMessage, 20800, tnCom::ClipUpdateRecord{20800, 7001, 40, 60, 400, 600, 0, 2});
    EXPECT_EQ(clip->GetStatus(), kStatusParsing);
    EXPECT_EQ(movie->m_progress, 40);
    event(tnCom::kClipStoppingMessage, 20800, std::int64_t{7001});
    EXPECT_EQ(clip->GetStatus(), kStatusStopping);
    // Once a clip is stopping, a late update must not bring it back to life. The record offers
    // progress 50 and status 5, but the clip stays kStatusStopping and the movie's progress stays
    // at 40.
    event(tnCom::kClipUpdateMessage, 20800, tnCom::ClipUpdateRecord{20800, 7001, 50, 70, 500, 700, 0, 5});
    EXPECT_EQ(clip->GetStatus(), kStatusStopping);
    EXPECT_EQ(movie->m_progress, 40);

    event(tnCom::kClipRelocatableMessage, 20800, std::int64_t{7002});
    EXPECT_TRUE(movie->m_clips[1]->m_relocatable);
    // From here on some messages pass 0 as the first argument: the movie and the clip are then
    // named by the record itself.
    event(tnCom::kClipRelocatedMessage, 0, tnCom::RelocationRecord{20800, 7002, 9});
    EXPECT_EQ(movie->m_clips[1]->m_relocatedWorkstation, 9u);
    // The true at the end of the record makes the clip kStatusCompleteSkipped rather than plainly
    // complete. Its progress of 90 becomes the movie's.
    event(tnCom::kClipCompleteMessage, 0, tnCom::CompletionRecord{20800, 7002, 90, 900, true});
    EXPECT_EQ(movie->m_clips[1]->GetStatus(), kStatusCompleteSkipped);
    EXPECT_EQ(movie->m_progress, 90);
    event(tnCom::kClipUpdateTwrMessage, 0, tnCom::ClipStateRecord{20800, 7002, 1234, 0});
    EXPECT_TRUE(movie->m_recording);
    EXPECT_EQ(movie->m_duration, 1234);

    event(tnCom::kPrioritiesMessage, 0, tnCom::PrioritiesRecord{1, {20800}, {1}, {4}});
    EXPECT_EQ(movie->m_rank, 4);
    // The movie is put into status 1 first. The priorities record after it then changes the stored
    // status to kStatusPriority, whereas the record before it was checked for the rank alone.
    event(tnCom::kMovieUpdateMessage, 20800, std::int64_t{1});
    event(tnCom::kPrioritiesMessage, 0, tnCom::PrioritiesRecord{1, {20800}, {1}, {5}});
    EXPECT_EQ(movie->GetStoredStatus(), kStatusPriority);

    // Progress is ignored while the movie is going.
    event(tnCom::kMovieDeletingMessage, 20800);
    EXPECT_EQ(movie->GetStoredStatus(), kStatusDeleting);
    // Deleting a movie marks its clips too, including one that had already completed.
    EXPECT_EQ(movie->m_clips[1]->GetStatus(), kStatusDeleting);
    // The value is taken beforehand because the point is that it does not move, whatever it is;
    // the message that follows offers 77.
    const std::uint32_t before = movie->GetOverallProgress();
    event(tnCom::kMovieProgressMessage, 20800, std::int64_t{77});
    EXPECT_EQ(movie->GetOverallProgress(), before);

    // A failure the server forgets leaves a placeholder with the code, shown
    // in red.
    event(tnCom::kMovieFailedMessage, 20800, tnCom::FailureRecord{20800, 0, -2140143598, true});
    ASSERT_EQ(volume().GetMovies().size(), 1u);
    // The failed movie is now another object of another kind. The pointers to the movie and its
    // clips taken above are not used any more.
    CTNMovie* failed = volume().GetMovies().front().get();
    EXPECT_EQ(failed->GetKind(), CHalvexEntity::kPlaceholder);
    EXPECT_EQ(failed->GetStatus(), kStatusFailed);
    EXPECT_EQ(failed->m_errorCode, -2140143598);
    const TreeItemHandle row = failed->GetTreeItem(&tree());
    // 0 stands for no row, and a cell's style can be asked for only with a row at hand.
    ASSERT_NE(row, 0u);
    const auto* dest = m_dialog.GetCurrentFrame()->GetTree();
    EXPECT_EQ(tree().GetCellStyle(row, dest->GetRemainingColumn()).colour, kFailedTextColour);
    EXPECT_TRUE(shown().m_failedMovies);

    // It stays and keeps its code while the server names the movie again.
    CapturedLog log;
    event(tnCom::kMovieCreatedMessage, 20800);
    // Compares addresses: the very same object must still be there. The first placeholder of this
    // test gave way to the movie on the same message; this one does not, because its status is
    // kStatusFailed and replacing it would lose the error code.
    EXPECT_EQ(volume().GetMovies().front().get(), failed);
    EXPECT_EQ(failed->m_errorCode, -2140143598);
    EXPECT_FALSE(log.linesWith("Placeholder movie status is \"MOVIE_FAILED\"").empty());

    // The id alone is enough to remove an entry. This is also how a failed placeholder, which
    // outlasts a created message, leaves the volume.
    MovieInfo gone;
    gone.m_movieID = 20800;
    event(tnCom::kDeletedMoviesMessage, shown().GetId(), std::deque<MovieInfo>{gone});
    EXPECT_TRUE(volume().GetMovies().empty());
}

TEST_F(MainDialogWork, CompletionClipNoticesAndACancellationReachTheModelAndTheRows) {
    TNCOM_NEED_PYTHON();
    ASSERT_TRUE(start());
    // The fake's movie 20800 lies on volume 12 and has clips 7001 and 7002.
    volume().SetId(12);
    // The model has never heard of this movie, so the completion message has to bring it in,
    // complete with its clips, as well as set its status.
    event(tnCom::kMovieCompleteMessage, 20800);
    ASSERT_EQ(volume().GetMovies().size(), 1u);
    CTNMovie* movie = volume().GetMovies().front().get();
    EXPECT_EQ(movie->GetStoredStatus(), kStatusComplete);
    ASSERT_TRUE(movie->IsInTree(&tree()));

    // With false as the last field the server keeps the movie, so only the clip is marked. Compare
    // the failure with true in the test before, which replaced the whole movie.
    event(tnCom::kClipFailedMessage, 20800, tnCom::FailureRecord{20800, 7001, -2140143598, false});
    EXPECT_EQ(movie->m_clips[0]->GetStatus(), kStatusFailed);
    // The clip's code is compared unsigned: the same 32 bits, so -2140143598 becomes 4294967296 -
    // 2140143598 = 2154823698.
    EXPECT_EQ(movie->m_clips[0]->m_errorCode, static_cast<std::uint32_t>(-2140143598));
    EXPECT_TRUE(shown().m_failedMovies);

    // A clip the model lacks is asked for once; a movie of clips shows it
    // under its row.
    movie->m_movieType = CTNMovie::kEdl;
    // Empties the log, so that the request for the new clip is the only one found next.
    requests();
    event(tnCom::kClipCreatedMessage, 20800, std::int64_t{7003});
    EXPECT_EQ(ids(requests()), std::vector<int>{222});
    ASSERT_EQ(movie->m_clips.size(), 3u);
    EXPECT_TRUE(movie->m_clips[2]->IsInTree(&tree()));

    // Cancelling takes two messages. The first marks the movie as being deleted and leaves its
    // row; only the second takes it out of the model.
    event(tnCom::kMovieCancellingMessage, 20800);
    EXPECT_EQ(movie->GetStoredStatus(), kStatusDeleting);
    EXPECT_TRUE(movie->IsInTree(&tree()));
    event(tnCom::kMovieCancelledMessage, 20800);
    EXPECT_TRUE(volume().GetMovies().empty());
    // Its row and its clips' rows went with it.
    const CTLFrame& frame = *m_dialog.GetCurrentFrame();
    // Goes through the rows instead of asking the movie, which has left the model. Rows without an
    // entity and those of other kinds may remain, but one that still named the movie or a clip
    // would point at something removed.
    for (TreeItemHandle row = tree().GetRootItem(); row != 0; row = frame.GetNextRow(row)) {
        const CHalvexEntity* entity = frame.GetItemEntity(row);
        EXPECT_TRUE(entity == nullptr ||
                    (entity->GetKind() != CHalvexEntity::kMovie && entity->GetKind() != CHalvexEntity::kClip));
    }
}

TEST_F(MainDialogWork, ServerNoticesAndMovieListsChangeOnlyWhatTheyName) {
    TNCOM_NEED_PYTHON();
    ASSERT_TRUE(start());
    CTNMovie* movie = showMovie(5, kStatusComplete);
    // A list for a destination-only server: nothing.
    event(tnCom::kAddedMoviesMessage, shown().GetId(), std::deque<MovieInfo>{MovieInfo{}});
    // The count is still 1, the movie shown above: the added entry was dropped, not stored under
    // some default id.
    EXPECT_EQ(volume().GetMovies().size(), 1u);
    MovieInfo gone;
    gone.m_movieID = 5;
    event(tnCom::kDeletedMoviesMessage, shown().GetId(), std::deque<MovieInfo>{gone});
    EXPECT_TRUE(volume().GetMovies().empty());
    (void)movie;

    showMovie(6, kStatusComplete);
    // 0 means on line, which the server already is. Without a change of state its movies must
    // stay; the 1 sent next is a change and empties the volume.
    event(tnCom::kServerUpdateMessage, shown().GetId(), std::int64_t{0});
    EXPECT_EQ(volume().GetMovies().size(), 1u) << "the status it had";
    event(tnCom::kServerUpdateMessage, shown().GetId(), std::int64_t{1});
    EXPECT_TRUE(volume().GetMovies().empty());
    EXPECT_EQ(shown().m_offline, SVR_OFFLINE);
}

TEST_F(MainDialogWork, CommandsSendTheirRequestsOrRefuse) {
    TNCOM_NEED_PYTHON();
    ASSERT_TRUE(start());
    (void)requests();
    // The second destination server, needed for a selection that spans two servers.
    CServer& other = *m_dialog.GetDestinationServers()[0];
    // The set-up and the command are stored as functions, so that nothing is built until the loop
    // has cleared the case before. The requests listed are the complete set, so a case with none
    // also proves that a refused command sends nothing.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> command;
        std::vector<std::string> sent;
        // The refusal, or the question answered Yes; empty for none.
        std::wstring message;
    };
    const Case cases[] = {
        {"stop a pending movie's three clips",
         [&] {
             select(*showMovie(1, kStatusPending, {kStatusPending, kStatusPending, kStatusPending}));
         },
         [&] { m_dialog.OnStopClicked(); },
         {"144 1|1", "144 1|2", "144 1|3"},
         L""},
        {"stop a placeholder",
         [&] {
             auto holder = std::make_unique<CMoviePlaceholder>();
             holder->SetId(2);
             holder->m_parent = &volume();
             // The plain pointer is taken before the move, which leaves the owning pointer empty.
             CTNMovie* shownHolder = holder.get();
             volume().AddMovie(std::move(holder));
             m_dialog.RefreshMovie(*shownHolder, *m_dialog.GetCurrentFrame(), true);
             select(*shownHolder);
         },
         [&] { m_dialog.OnStopClicked(); },
         {},
         L"Selection must only contain Movies and/or Clips"},
        {"delete a clip",
         [&] {
             CTNMovie* movie = showMovie(3, kStatusComplete, {kStatusComplete});
             // Clips get rows of their own only in a movie of clips. The type is changed after the
             // movie was shown, so the server's list is filled again before the clip can be
             // selected.
             movie->m_movieType = CTNMovie::kEdl;
             m_dialog.FillDestinationServer(&shown());
             select(*movie->m_clips[0]);
         },
         [&] { m_dialog.OnDeleteDstClicked(); },
         {},
         L"Selection must only contain Movies"},
        {"delete movies of two servers",
         [&] {
             select(*showMovie(4, kStatusComplete));
             CTNMovie* elsewhere = clientTest::addMovie(*other.m_volumes[0], 40, L"elsewhere");
             // The current list holds one server's movies, so the foreign movie is put into it by
             // hand. Otherwise the selection could not cover two servers.
             m_dialog.GetCurrentFrame()->AddMovies({elsewhere});
             select(*elsewhere);
         },
         [&] { m_dialog.OnDeleteDstClicked(); },
         {},
         L"Selected movies must all be on the same server."},
        {"delete one complete movie with its files",
         [&] {
             select(*showMovie(5, kStatusComplete));
             // The answer is queued before the command opens the dialog. One click on the files
             // box leaves both boxes set, and the request ends in true. The middle argument is
             // false here and true in the cases that delete from a source.
             m_ui.play<CDelMovieConfirmDlg>([](CDelMovieConfirmDlg& d) { d.OnDeleteFilesClicked(); });
         },
         [&] { m_dialog.OnDeleteDstClicked(); },
         {"146 5|false|true"},
         L""},
        {"priority of a pending movie",
         [&] { select(*showMovie(6, kStatusPending)); },
         [&] { m_dialog.OnPriorityClicked(); },
         {"150 6|1"},
         L""},
        {"rank the lower of two pending movies to the top",
         [&] {
             // Two pending movies, with the lower one selected. The request names the movie to
             // move, 8, and the one it goes above, 7.
             showMovie(7, kStatusPending);
             select(*showMovie(8, kStatusPending));
         },
         [&] { m_dialog.OnRankClicked(true, false); },
         {"158 8|true|7"},
         L""},
        {"report without a source movie",
         [] {},
         [&] { m_dialog.OnPfcReportClicked(); },
         {},
         L"Select one movie to display Pre-Flight Check"},
        {"delete a source movie, asked first",
         [&] { select(*showSourceMovie(61, CTNMovie::kPlainFile), sourceTree()); },
         [&] { m_dialog.OnDeleteSrcClicked(); },
         {"146 61|true|true"},
         L"Are you sure you want to delete this movie?"},
        {"delete a source AS-02 version",
         [&] { select(*showSourceMovie(62, CTNMovie::kBundle)->m_clips[0], sourceTree()); },
         [&] { m_dialog.OnDeleteSrcClicked(); },
         {"230 1|62|true|true"},
         L"Are you sure you want to delete this AS-02 version?"},
        {"delete a source movie and an AS-02 version",
         [&] {
             // Both movies are shown before either is selected, because showing the second fills
             // the source list again.
             CTNMovie* movie = showSourceMovie(63, CTNMovie::kPlainFile);
             CTNMovie* bundle = showSourceMovie(64, CTNMovie::kBundle);
             select(*movie, sourceTree());
             select(*bundle->m_clips[0], sourceTree());
         },
         [&] { m_dialog.OnDeleteSrcClicked(); },
         {},
         L"Selection must contain only movies or AS-02 versions, not both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the selection of the case before, so that it cannot leak into this one's command.
        for (const auto& v : volume().GetMovies()) v->SelectInTree(&tree(), false);
        // These movies were put by hand into a list that belongs to another server, so they are
        // taken out of the trees before their volume is cleared.
        for (const auto& v : other.m_volumes[0]->GetMovies()) v->RemoveFromAllTrees();
        volume().ClearMovies();
        other.m_volumes[0]->ClearMovies();
        sourceVolume().ClearMovies();
        m_ui.m_messages.clear();
        c.arrange();
        c.command();
        // Reading the log also empties it, so each case starts with a clean one.
        EXPECT_EQ(requests(), c.sent);
        if (c.message.empty()) {
            EXPECT_TRUE(m_ui.m_messages.empty()) << (m_ui.m_messages.empty() ? "" : "a message");
        } else {
            // Asserted because the next line reads the first message.
            ASSERT_EQ(m_ui.m_messages.size(), 1u);
            EXPECT_EQ(m_ui.m_messages[0].text, c.message);
        }
        // A command that begins a wait has to end it on the paths that refuse as well, or the
        // depth would stay above 0.
        EXPECT_EQ(m_ui.m_waitDepth, 0);
    }
}

TEST_F(MainDialogWork, AStopMarksTheClipsAndRearmsTheWatchdog) {
    TNCOM_NEED_PYTHON();
    ASSERT_TRUE(start());
    CTNMovie* movie = showMovie(1, kStatusPending, {kStatusPending});
    select(*movie);
    // Suspended first, so that a running watchdog afterwards can only be the work of the stop. The
    // log capture begins after this for the same reason: the line must not come from start-up.
    m_dialog.SuspendHeartbeat();
    CapturedLog log;
    m_dialog.OnStopClicked();
    // The clip is marked as soon as the command was sent; no callback has arrived to say so.
    EXPECT_EQ(movie->m_clips[0]->GetStatus(), kStatusStopping);
    EXPECT_TRUE(m_dialog.IsWatchingHeartbeat());
    // Built from the client's own delay, so the expected line follows when that value is changed.
    const auto timeout = std::to_string(clientDelays::kHeartbeatTimeout.get().count());
    EXPECT_FALSE(log.linesWith("Reset heartbeat timer (" + timeout + "ms to next timeout)").empty());
}

TEST_F(MainDialogWork, APreFlightReportIsWrittenOpenedAndRemovedAtTheEnd) {
    TNCOM_NEED_PYTHON();
    ASSERT_TRUE(start());
    (void)requests();
    // A movie that belongs to no volume or list: the report needs just its id.
    CTNMovie movie(CHalvexEntity::kMovie);
    movie.SetId(31);
    m_dialog.ShowPfcReport(movie);
    std::vector<std::string> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    // The last argument joins the user name given to OnInitDialog and the workstation given to the
    // dialog's constructor.
    EXPECT_EQ(sent[0], "220 31|2|me on ws1");
    ASSERT_EQ(m_opened.size(), 1u);
    const std::filesystem::path path(m_opened[0]);
    const std::string name = path.filename().string();
    // rfind from position 0 tests for a prefix, and the last six characters are "}.html". What
    // lies between the braces is not compared.
    EXPECT_EQ(name.rfind("PFC Report {", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 6), "}.html");
    std::ifstream file(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "b220.0");
    EXPECT_EQ(CHalvexDlg::ViewedReports().count(31), 1u);
    // The record of viewed reports is static and shared by the process, so the test removes the
    // file itself instead of leaving it to the dialog's end.
    CHalvexDlg::RemoveReportFiles();
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The two boxes depend on each other: ticking the files ticks the reference movie, and clearing
// the reference movie clears the files. OK is enabled only while the reference movie is ticked.
TEST(DeleteConfirmation, FilesGoOnlyWithTheReferenceMovie) {
    struct Case {
        std::vector<int> clicks;  // 1051 reference, 1049 files
        bool reference;
        bool files;
        bool ok;
    };
    // In the fourth case the files are ticked, then the reference is cleared, which clears the
    // files too, and ticked again. The files do not come back with it, so the result is true,
    // false and OK enabled. In the last case the reference is cleared first and the click on the
    // files restores it.
    const Case cases[] = {
        {{}, true, false, true},
        {{1049}, true, true, true},
        {{1049, 1051}, false, false, false},
        {{1049, 1051, 1051}, true, false, true},
        {{1051, 1049}, true, true, true},
    };
    for (const Case& c : cases) {
        CDelMovieConfirmDlg dialog;
        for (const int click : c.clicks) {
            if (click == 1051) {
                dialog.OnDeleteReferenceClicked();
            } else {
                dialog.OnDeleteFilesClicked();
            }
        }
        EXPECT_EQ(dialog.m_deleteReference, c.reference);
        EXPECT_EQ(dialog.m_deleteFiles, c.files);
        EXPECT_EQ(dialog.IsOkEnabled(), c.ok);
    }
}

namespace {

// md5sum's digest of the text, in upper case.
std::string md5sumUpper(const std::string& text) {
    // Uses an outside tool, so a mistake in the client's own digest cannot hide in the expected
    // value. printf adds no line end, which would change the digest. The text stands between
    // single quotes and so must not contain one.
    const std::string command = "printf '%s' '" + text + "' | md5sum";
    FILE* pipe = ::popen(command.c_str(), "r");
    char out[64] = {};
    // 32 characters are the digest; the file name column that md5sum prints after it is left
    // unread. If the command cannot be started, the result is empty.
    const std::size_t got = pipe != nullptr ? std::fread(out, 1, 32, pipe) : 0;
    if (pipe != nullptr) ::pclose(pipe);
    std::string digest(out, got);
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
}

}  // namespace

TEST_F(MainDialogWork, TheConfigurationListsUnlockOnlyWithTheAcceptedDigest) {
    TNCOM_NEED_PYTHON();
    HALVEX_NEED_TOOLS("md5sum");
    ASSERT_TRUE(start());
    (void)requests();
    CConfigDlg dialog(m_dialog, m_config);
    dialog.OnOpen();
    ASSERT_EQ(dialog.m_destinations.size(), 3u);
    // Locked: the change is refused and nothing is stored.
    EXPECT_FALSE(dialog.CheckDestination(0, true));
    EXPECT_FALSE(m_config.IsVisible(CClientConfig::kDestServers, L"Peer server 2341"));
    // The scripted refusal serves one request. The wrong password uses it up, and the next one
    // meets the fake's usual acceptance, so the order of the two calls matters.
    ASSERT_EQ(m_fake->command("result 156 0x80004005"), "OK");
    EXPECT_FALSE(dialog.Unlock(L"wrong"));
    EXPECT_TRUE(dialog.Unlock(L"s3cret"));
    const std::vector<std::string> sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    // What goes to the server is the digest in upper case, not the password.
    EXPECT_EQ(sent[1], "156 " + md5sumUpper("s3cret"));
    EXPECT_TRUE(m_dialog.IsConfigUnlocked());

    // One destination at least stays visible.
    EXPECT_FALSE(dialog.CheckDestination(1, false));
    EXPECT_TRUE(m_config.IsVisible(CClientConfig::kDestServers, kShownServer));
    // The second destination can be hidden only now that the first is visible; the same call was
    // refused just above.
    EXPECT_TRUE(dialog.CheckDestination(0, true));
    EXPECT_TRUE(dialog.CheckDestination(1, false));
    EXPECT_FALSE(m_config.IsVisible(CClientConfig::kDestServers, kShownServer));
    // Choosing a destination fills the volume list, and the index in the next check refers to that
    // list. Index 1 is therefore vol2 of the first server. The stored name joins server and
    // volume, because both servers have a vol2.
    dialog.SelectDestination(0);
    ASSERT_EQ(dialog.m_volumes.size(), 2u);
    EXPECT_TRUE(dialog.CheckVolume(1, false));
    EXPECT_FALSE(
        m_config.IsVisible(CClientConfig::kVolumes, CClientConfig::volumeVisibilityName(L"Peer server 2341", L"vol2")));

    // These fields take the place of the page's controls, and OnOK carries them into the settings.
    // The list choices above were already stored when they were clicked.
    dialog.m_displayConfirmations = false;
    dialog.m_minimizeOnStartup = true;
    dialog.m_logLevel = 6;
    EXPECT_TRUE(dialog.OnOK(m_ui));
    EXPECT_FALSE(m_config.GetFlag(CClientConfig::kDisplayConfirmationDialogs));
    EXPECT_TRUE(m_config.GetFlag(CClientConfig::kMinimizeOnStartup));
    EXPECT_EQ(m_config.GetLogLevel(), 6u);
    // Closing with OK leaves the mark that the next start-up removes.
    EXPECT_TRUE(RegKey::open(RegRoot::CurrentUser, CClientConfig::clientKeyPath() + L"\\Server")
                    ->value(CClientConfig::kConfigChangedValue));
    // Put back by hand, since the fixture's set-up does not reset these two and they would carry
    // over into later tests.
    m_config.SetLogLevel(5);
    m_config.SetFlag(CClientConfig::kMinimizeOnStartup, false);
}

TEST_F(MainDialogWork, NeitherThePasswordNorItsDigestIsLogged) {
    TNCOM_NEED_PYTHON();
    HALVEX_NEED_TOOLS("md5sum");
    ASSERT_TRUE(start());
    CapturedLog log;
    EXPECT_TRUE(m_dialog.ValidateConfigPassword(L"s3cret"));
    EXPECT_TRUE(log.linesWith("s3cret").empty());
    // Searches for the digest in upper case, the form in which it is sent.
    EXPECT_TRUE(log.linesWith(md5sumUpper("s3cret")).empty());
}

TEST_F(MainDialogWork, DrainsLineUpAtTheRightEdgeAndKeepTheirPlace) {
    TNCOM_NEED_PYTHON();
    ASSERT_TRUE(start());
    auto avid = clientTest::makeServer(L"edits", {L"v"}, SRVR_AVIDEDITS);
    avid->m_furtherText = L"dest";
    m_config.SetVisible(CClientConfig::kDrains, L"edits", true);
    // A place kept from an earlier run would be used instead of the next free one, so it is
    // removed first. The key is made of the server's name and its further text.
    RegKey::create(RegRoot::CurrentUser, CClientConfig::clientKeyPath())->deleteSubKeyTree(L"Drain edits - dest");
    // The running place starts at 1 for the process; the others follow it.
    std::vector<int> tops;
    // All three drains exist before one is closed, so no stored place interferes and each takes
    // the next running one.
    for (int n = 0; n < 3; ++n) {
        m_dialog.CreateDrain(*avid);
        tops.push_back(m_dialog.GetDrains().back()->m_rect.top);
    }
    ASSERT_EQ(m_dialog.GetDrains().size(), 3u);
    // Drains 300 high, 4 apart.
    EXPECT_EQ(tops[1] - tops[0], 304);
    EXPECT_EQ(tops[2] - tops[1], 304);
    EXPECT_EQ(m_dialog.GetDrains().back()->m_rect.right, 1920);
    EXPECT_EQ(m_dialog.GetDrains().back()->SettingsKey(), L"Drain edits - dest");
    m_dialog.CloseDrains();
    // Closed, the drain's place is kept and used again.
    m_dialog.CreateDrain(*avid);
    // The three drains share one settings key, so the place found again is that of the last one, y
    // + 608.
    EXPECT_EQ(m_dialog.GetDrains().back()->m_rect.top, tops[2]);
    m_dialog.CloseDrains();
    // A hidden drain is not made.
    m_config.SetVisible(CClientConfig::kDrains, L"edits", false);
    m_dialog.CreateDrain(*avid);
    EXPECT_TRUE(m_dialog.GetDrains().empty());
}

TEST_F(MainDialogWork, TheWatchdogRestsWhileADrainProcessesADropAndRunsAgainAfter) {
    TNCOM_NEED_PYTHON();
    const std::string definition = "<TolvernMetadataCaptureDefinition version=\"1\"/>";
    std::string hex;
    // Writes each byte as two hex digits, the high half first, for the fake's bytes command: '<'
    // is 0x3C and becomes "3c". The comma makes both additions one statement, so they both belong
    // to the loop.
    for (unsigned char c : definition) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    // The AAF file would fill the fake's output before the test reads it: brief.
    ASSERT_TRUE(start({"version 66", "online", "movies 0", "result 154 0x00A08001", "brief", "bytes 176 " + hex}));
    auto avid = clientTest::makeServer(L"edits", {L"v"}, SRVR_AVIDEDITS);
    avid->m_furtherText = L"dest";
    avid->m_metadataSupport = L"yes";
    m_config.SetVisible(CClientConfig::kDrains, L"edits", true);
    m_dialog.CreateDrain(*avid);
    ASSERT_EQ(m_dialog.GetDrains().size(), 1u);
    CDrainDlg& drain = *m_dialog.GetDrains().back();
    const auto folder = halvex::test::freshDir("watchdog");
    drain.SetDefinitionFolder(folder.wstring());
    const auto aaf = folder / "Watched.aaf";
    ASSERT_EQ(halvex::test::run({"python3", AAF_TEST_WRITER, "composition", aaf.string()}).exitCode, 0);
    std::vector<bool> watching;
    // Takes the place of the real capture and notes whether the watchdog runs at that moment,
    // which can be seen only from inside the processing.
    CMetadataCaptureContainer::SetCaptureRunner([&](const std::wstring&, MetadataCaptureRequest&, std::wstring&) {
        watching.push_back(m_dialog.IsWatchingHeartbeat());
        return true;
    });
    EXPECT_TRUE(m_dialog.IsWatchingHeartbeat());
    ASSERT_TRUE(drain.OnDropFiles({aaf.wstring()}));
    // The drop has only been accepted so far and its work is still posted, yet the watchdog
    // already rests. runPosted then does the work.
    EXPECT_FALSE(m_dialog.IsWatchingHeartbeat());
    m_ui.runPosted();
    // The runner is static and refers to a local vector, so it is withdrawn before the test ends.
    CMetadataCaptureContainer::SetCaptureRunner(nullptr);
    // One entry shows that the capture ran exactly once, and false that the watchdog was at rest
    // during it.
    EXPECT_EQ(watching, std::vector<bool>{false});
    EXPECT_TRUE(m_dialog.IsWatchingHeartbeat());
    EXPECT_FALSE(std::filesystem::exists(aaf));
    m_dialog.CloseDrains();
    // The drop recorded its file under the name without the extension in a static map, where a
    // later test would find it.
    CHalvexDlg::RecentlyPublishedMovies().erase(L"Watched");
}

TEST_F(MainDialogWork, AMoviePublishedHereOffersItsReportWhileTheNoticeIsRecent) {
    TNCOM_NEED_PYTHON();
    ASSERT_TRUE(start());
    CServer& source = *m_dialog.GetSourceServers()[0];
    m_config.SetVisible(CClientConfig::kSourceServers, source.GetName(), true);
    // Builds a list with one movie on the source's first volume. The volume id has to match one of
    // the server's, as that is where the movie will be placed.
    const auto published = [&](std::int32_t id, const wchar_t* name, std::int32_t state) {
        MovieInfo info;
        info.m_movieID = id;
        info.m_volumeID = source.m_volumes[0]->GetId();
        info.m_name = name;
        info.m_validationStatus = state;
        return std::deque<MovieInfo>{info};
    };
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    auto& recent = CHalvexDlg::RecentlyPublishedMovies();
    // Names other tests of the process dropped on drains are not this test's.
    recent.clear();
    // Both movies arrive with the same validation state, so age alone decides: 301 seconds is too
    // old and gets no question, while a fresh entry does.
    recent[L"old"] = now - 301;
    recent[L"new"] = now;
    (void)requests();
    event(tnCom::kAddedMoviesMessage, source.GetId(), published(71, L"old", 3));
    EXPECT_TRUE(m_ui.m_messages.empty());
    // An entry that is too old is removed when its movie arrives, even though no report was
    // offered.
    EXPECT_EQ(recent.count(L"old"), 0u);
    // Queued before the event, because the question is asked and answered while the event is being
    // handled.
    m_ui.m_answers.push_back(IClientUi::kAnswerYes);
    event(tnCom::kAddedMoviesMessage, source.GetId(), published(72, L"new", 3));
    ASSERT_EQ(m_ui.m_messages.size(), 1u);
    EXPECT_NE(m_ui.m_messages[0].text.find(L"Published Movie new contains Pre-Flight-Check Warnings. "),
              std::wstring::npos);
    // A Yes leads to the same report request as in the pre-flight test, and the finished file is
    // opened.
    EXPECT_EQ(requests(), std::vector<std::string>{"220 72|2|me on ws1"});
    EXPECT_EQ(m_opened.size(), 1u);
    // Both movies are in the model and the source list; the entry is used up.
    EXPECT_NE(m_dialog.FindSourceMovie(71), nullptr);
    EXPECT_TRUE(m_dialog.FindSourceMovie(72)->IsInTree(m_dialog.GetSourceFrame()->GetTree()));
    EXPECT_TRUE(recent.empty());
    CHalvexDlg::RemoveReportFiles();
}

TEST_F(MainDialogWork, NonTransferStagesWeighTheProgressBar) {
    TNCOM_NEED_PYTHON();
    ASSERT_TRUE(start());
    CTNMovie* movie = showMovie(9, kStatusInProgress);
    event(tnCom::kNonTransferPhaseSetMessage, 9, std::int64_t{20});
    EXPECT_TRUE(movie->m_preStage);
    event(tnCom::kMovieProgressMessage, 9, std::int64_t{50});
    // The stage before the transfer weighs 20 percent of the bar, so 50 percent of it gives 50 *
    // 20 / 100 = 10.
    EXPECT_EQ(movie->GetOverallProgress(), 10u);
    event(tnCom::kNonTransferPhaseClearMessage, 9, std::int64_t{30});
    EXPECT_TRUE(movie->m_postStage);
}

TEST_F(MainDialogWork, ASourceServerGoingOffLineEmptiesItsListAndComingBackAsksAgain) {
    TNCOM_NEED_PYTHON();
    ASSERT_TRUE(start());
    CTNMovie* movie = showSourceMovie(81, CTNMovie::kPlainFile);
    CServer& source = *m_dialog.GetSourceServers()[0];
    ASSERT_TRUE(movie->IsInTree(&sourceTree()));
    (void)requests();
    event(tnCom::kServerUpdateMessage, source.GetId(), std::int64_t{1});
    EXPECT_TRUE(sourceVolume().GetMovies().empty());
    // The server's own row stays while its movies go.
    EXPECT_TRUE(source.IsInTree(&sourceTree()));
    event(tnCom::kServerUpdateMessage, source.GetId(), std::int64_t{0});
    // One request for each of the source's two volumes. The lists were emptied when it went off
    // line, so they have to be asked for again.
    EXPECT_EQ(requests(), (std::vector<std::string>{"116 23211", "116 23212"}));
    EXPECT_EQ(source.m_offline, SVR_ONLINE);
}

TEST_F(MainDialogWork, AfterTheConfigurationTheTabsAndListsFollowTheStoredChoices) {
    TNCOM_NEED_PYTHON();
    ASSERT_TRUE(start());
    (void)requests();
    // The fake accepts any password, the empty one too: the lists are open.
    m_ui.play<CConfigDlg>([](CConfigDlg& dialog) {
        EXPECT_TRUE(dialog.IsUnlocked());
        // The first destination is made visible before the second is hidden, because the last
        // visible one cannot be hidden.
        EXPECT_TRUE(dialog.CheckDestination(0, true));
        EXPECT_TRUE(dialog.CheckDestination(1, false));
    });
    m_dialog.OnConfig();
    EXPECT_EQ(m_dialog.GetDestinationTabs(), std::vector<std::wstring>{L"Peer server 2341"});
    EXPECT_EQ(m_dialog.GetCurrentFrame()->GetServer()->GetName(), L"Peer server 2341");
    const std::vector<std::string> sent = requests();
    // The empty password's digest, then the shown server's volumes.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "156 D41D8CD98F00B204E9800998ECF8427E");
    // Looked up rather than compared as a whole, since the loading adds further requests. The
    // newly shown server's volume must be asked for, the hidden one's must not.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "118 23411"), sent.end());
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "118 23421"), sent.end());
    // Cancelled, nothing is loaded again.
    m_ui.end(CModalDialog::kCancel);
    m_dialog.OnConfig();
    // The password check happens on opening, before the user can cancel, so its request goes out
    // even though nothing else does.
    EXPECT_EQ(requests(), std::vector<std::string>{"156 D41D8CD98F00B204E9800998ECF8427E"});
}
