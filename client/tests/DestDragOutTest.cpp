/*
 * Tests dragging movies out of the destination list into another program. The fixture connects an
 * observer client to a fake control server and fills a frame with one server and one volume; the
 * drag-out object under test works on that frame's tree and reports to a recording host. A test
 * adds movies, selects rows, starts a drag, and then compares what the host saw with the requests
 * that reached the fake. The temporary folder is redirected for the life of the fixture, because a
 * drop can fetch a file into it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CClientConfig.h"
#include "CDropProcessor.h"
#include "CTLDestFrame.h"
#include "CTreeDataItem.h"
#include "DestDragOut.h"
#include "FakeControlServer.h"
#include "ListTestSupport.h"
#include "StringUtilities.h"
#include "TempFileNames.h"
#include "tnObserverClient.h"

using clientTest::addMovie;
using tnComTest::FakeControlServer;

namespace {

class DragOutHost : public IDragOutHost {
public:
    tnObserver* Observer() override { return m_observer; }
    IClientUi& DragUi() override { return m_ui; }
    void ResetHeartbeatTimer(std::chrono::milliseconds timeout) override { m_heartbeats.push_back(timeout.count()); }
    bool AskYesNo(const std::wstring& text, const std::wstring&) override {
        m_questions.push_back(text);
        return m_yes;
    }
    void DoDragDrop(std::shared_ptr<CTreeDataItem> data, IPrepForDrop& preparer) override {
        m_dragged.push_back(data);
        // The button released over another program's window.
        if (m_drop) preparer.PrepForDrop(*data);
    }

    // Borrowed from the fixture, which sets it once the connection has been made.
    tnObserver* m_observer = nullptr;
    clientTest::ScriptedUi m_ui;
    std::vector<long> m_heartbeats;
    std::vector<std::wstring> m_questions;
    std::vector<std::shared_ptr<CTreeDataItem>> m_dragged;
    bool m_yes = true;
    bool m_drop = true;
};

class DestDragOut : public ::testing::Test {
protected:
    DestDragOut() {
        // A temporary folder of this test's own: other runs fetch the same names.
        std::filesystem::create_directories(m_temp);
        const char* was = std::getenv("TMPDIR");
        // Copied at once, since the setenv call below may invalidate the pointer that getenv
        // returned.
        if (was != nullptr) m_oldTemp = was;
        setenv("TMPDIR", m_temp.c_str(), 1);
        // Must come after TMPDIR is set, so that the path lies in this test's own folder.
        m_fetched = tnUtils::Strings::ToNarrow(GetTempFolderPath() + L"r178.0 \u00e9");
        EXPECT_EQ(m_observer.connect(tnComTest::loopback(m_fake.observerPort)), 0);
        m_host.m_observer = &m_observer;
        m_frame.SetServer(m_server.get());
        m_frame.AddServer(m_server.get());
        m_frame.AddVolume(m_server->m_volumes[0].get());
        m_frame.EnableDragOut();
    }
    ~DestDragOut() override {
        if (m_oldTemp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", m_oldTemp.c_str(), 1);
        std::error_code ignored;
        // The overload with an error code does not throw on a file-system error, which matters in
        // a destructor.
        std::filesystem::remove_all(m_temp, ignored);
    }
    // A finished movie of the list, usable here or not yet.
    CTNMovie* movie(std::int32_t id, bool relocated) {
        CTNMovie* added = addMovie(*m_server->m_volumes[0], id, L"m" + std::to_wstring(id), CTNMovie::kPlainFile, {4});
        added->m_volumeID = 1;
        added->m_clips[0]->m_relocatable = true;
        // A relocatable clip with workstation 0 counts as not yet usable; a non-zero number makes
        // the movie ready to drag.
        added->m_clips[0]->m_relocatedWorkstation = relocated ? 7 : 0;
        m_frame.AddMovies({added});
        return added;
    }
    // Selected in the list as it shows them: opened.
    void select(const std::vector<CHalvexEntity*>& entities) {
        m_server->ExpandInTree(m_frame.GetTree());
        m_server->m_volumes[0]->ExpandInTree(m_frame.GetTree());
        for (CHalvexEntity* entity : entities) entity->SelectInTree(m_frame.GetTree(), true);
    }
    TreeItemHandle row(const CHalvexEntity* entity) const { return entity->GetTreeItem(m_frame.GetTree()); }
    // Takes the requests off the fake's queue, so a later call sees just those that came after.
    std::vector<int> requestIds(std::size_t count) {
        std::vector<int> ids;
        for (std::size_t n = 0; n < count; ++n) ids.push_back(m_fake.nextRequest().id);
        return ids;
    }

    // Members are destroyed in reverse order. The drag-out object therefore goes before the frame
    // and the host it refers to, and the frame before the settings, owner and user interface it
    // was given.
    FakeControlServer m_fake;
    tnObserverClient m_observer;
    DragOutHost m_host;
    // Serves the frame; messages from the drag-out go to the host's own m_ui, which is the one the
    // tests check.
    clientTest::ScriptedUi m_ui;
    clientTest::RecordingOwner m_owner;
    CClientConfig m_config;
    std::unique_ptr<CServer> m_server = clientTest::makeServer(L"edit", {L"v1"});
    CTLDestFrame m_frame{m_owner, m_ui, m_config};
    CDestDragOut m_dragOut{*m_frame.GetTree(), m_host};
    // The process number in the name keeps test programs running at the same time apart.
    std::filesystem::path m_temp =
        std::filesystem::temp_directory_path() / ("halvex-dragout-" + std::to_string(::getpid()));
    std::string m_oldTemp;
    // What the fake names every reference movie, fetched into the temporary folder.
    std::filesystem::path m_fetched;
};

}  // namespace

TEST_F(DestDragOut, AnOlderServerHasTheReferenceMovieFetchedOnceIntoTheTemporaryFolder) {
    TNCOM_NEED_PYTHON();
    ASSERT_EQ(m_fake.command("version 67"), "OK");
    CTNMovie* usable = movie(5, true);
    select({usable});
    // The result is false even though a drag took place, so the host's record is what tells
    // whether one started.
    EXPECT_FALSE(m_dragOut.OnBeginDrag(row(usable)));
    ASSERT_EQ(m_host.m_dragged.size(), 1u);
    const CTreeDataItem& data = *m_host.m_dragged[0];
    ASSERT_EQ(data.m_files.size(), 1u);
    EXPECT_EQ(data.m_files[0], tnUtils::Strings::ToWide(m_fetched.native()));
    ASSERT_EQ(data.m_entities.size(), 1u);
    EXPECT_EQ(data.m_entities[0]->GetEntity()->GetId(), 5);
    // No path list asked of version 67; the file fetched at the drop.
    EXPECT_EQ(requestIds(4), (std::vector<int>{100, 120, 178, 188}));
    EXPECT_TRUE(std::filesystem::exists(m_fetched));
    // In milliseconds: the heartbeat limit is raised to five minutes for the fetch and then set to
    // one minute.
    EXPECT_EQ(m_host.m_heartbeats, (std::vector<long>{300000, 60000}));
    // The second drop finds it there.
    m_dragOut.OnBeginDrag(row(usable));
    // Request 188 is missing this time, because the file from the first drop is still there.
    EXPECT_EQ(requestIds(3), (std::vector<int>{100, 120, 178}));
    EXPECT_EQ(m_fake.command("version 67"), "OK");
    EXPECT_TRUE(m_host.m_ui.m_messages.empty());
}

TEST_F(DestDragOut, MediaNotUsableHereIsMadeUsableFirstAndNoDragStarts) {
    TNCOM_NEED_PYTHON();
    CTNMovie* usable = movie(5, true);
    CTNMovie* notYet = movie(6, false);
    select({usable, notYet});
    EXPECT_TRUE(m_dragOut.OffersMakeUseable(row(usable)));
    // No comes before Yes, so if No had sent a relocation, the two requests read below would not
    // account for all of them, and one would be left in the queue.
    for (const bool yes : {false, true}) {
        m_host.m_yes = yes;
        EXPECT_FALSE(m_dragOut.OnBeginDrag(row(notYet)));
    }
    EXPECT_EQ(m_host.m_questions.size(), 2u);
    EXPECT_TRUE(m_host.m_dragged.empty());
    // Only the Yes sent the relocation, and "Make Useable" sends it again.
    m_dragOut.OnMakeUseable();
    const std::string ws = tnUtils::Strings::ToNarrow(CDropProcessor::workstationName());
    for (int n = 0; n < 2; ++n) {
        const FakeControlServer::Request request = m_fake.nextRequest();
        EXPECT_EQ(request.id, 224);
        // The 1 is the volume number given in movie() and the 6 is the movie not yet usable; movie
        // 5, though also selected, is left out.
        EXPECT_EQ(request.args, ws + "|1|6");
    }
}

TEST_F(DestDragOut, OnlyMoviesCanBeDraggedOut) {
    TNCOM_NEED_PYTHON();
    CTNMovie* usable = movie(5, true);
    CHalvexEntity* volume = m_server->m_volumes[0].get();
    select({volume, usable});
    // The row being dragged is a movie, but the volume selected with it is enough to refuse the
    // whole drag.
    EXPECT_FALSE(m_dragOut.OnBeginDrag(row(usable)));
    EXPECT_TRUE(m_host.m_dragged.empty());
    ASSERT_EQ(m_host.m_ui.m_messages.size(), 1u);
    EXPECT_EQ(m_host.m_ui.m_messages[0].text,
              L"Failed to drag and drop movie.\n\nCan only drop movies, not [v1].\n\nSee server log for more details.");
    EXPECT_EQ(m_host.m_ui.m_messages[0].caption, L"Drop Failed");
    EXPECT_FALSE(m_dragOut.OffersMakeUseable(row(usable)));
}
