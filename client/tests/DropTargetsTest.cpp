/*
 * Drives the tab and tree drop targets by calling their drag and timer handlers directly, and
 * reads the outcome from recording doubles. A drag offer carries clones of source movies or clips;
 * a target checks it against the host's rights and current frame, then hands one item per accepted
 * entity to the host's queue. The capture tests add a metadata step between the drop and the
 * queue, where a runner set through a static call stands in for the capture window and the fake
 * server receives the requests. The last tests cover file names and the base capture control on
 * their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CClientConfig.h"
#include "CDropProcessor.h"
#include "CTLDestFrame.h"
#include "DropTargets.h"
#include "FakeControlServer.h"
#include "ListTestSupport.h"
#include "MetadataCapture.h"
#include "StringUtilities.h"
#include "tnObserverClient.h"
#include "userMetadataFile.h"

using clientTest::addMovie;
using clientTest::makeServer;
using clientTest::moviesOf;

namespace {

// Never fires on its own: a test calls the target's timer handler itself, so no test waits for
// real time. m_starts counts every Start, which shows whether a move restarted a running timer.
class RecordingTimer : public IHoverTimer {
public:
    void Start(std::chrono::milliseconds delay) override {
        m_running = true;
        m_delay = delay;
        ++m_starts;
    }
    void Stop() override { m_running = false; }
    bool m_running = false;
    std::chrono::milliseconds m_delay{0};
    int m_starts = 0;
};

class RecordingTabs : public ITabStrip {
public:
    int SelectedTab() const override { return m_selected; }
    void SelectTab(int tab) override { m_selected = tab; }
    void HighlightTab(int tab, bool on) override {
        // Switching a highlight off counts only for the tab that has it: with tab 1 lit, switching
        // tab 0 off leaves 1, and switching 1 off gives -1.
        m_highlighted = on ? tab : (m_highlighted == tab ? -1 : m_highlighted);
    }
    int m_selected = 0;
    int m_highlighted = -1;
};

// Keeps every queued item alive for inspection, since QueueDrop hands over ownership.
// SelectDestinationTab only records the tab; m_current changes when a test sets it, so showing
// another tab doesn't switch the frame by itself.
class TargetHost : public IDropTargetHost {
public:
    bool MayPerformTransfers() const override { return m_mayTransfer; }
    CTLDestFrame* CurrentDestinationFrame() const override { return m_current; }
    void SelectDestinationTab(int tab) override { m_tabsShown.push_back(tab); }
    void QueueDrop(std::unique_ptr<CDropItem> item) override { m_queued.push_back(std::move(item)); }
    IClientUi* Ui() override { return &m_ui; }
    tnObserver* Observer() override { return m_observer; }
    CTNMovie* FindSourceMovie(std::int32_t) override { return nullptr; }

    bool m_mayTransfer = true;
    CTLDestFrame* m_current = nullptr;
    tnObserver* m_observer = nullptr;
    std::vector<int> m_tabsShown;
    std::vector<std::unique_ptr<CDropItem>> m_queued;
    clientTest::ScriptedUi m_ui;
};

// A destination list of two volumes and the source whose movies are dragged.
class DropTargets : public ::testing::Test {
protected:
    // The frame gets its server before the volumes, and the volumes before the movie that is shown
    // beneath one of them. m_existing lies in v2, so a drop on its row can be told from the
    // fallback to the first volume.
    DropTargets() {
        m_frame.SetServer(m_dest.get());
        m_frame.AddServer(m_dest.get());
        for (const auto& volume : m_dest->m_volumes) m_frame.AddVolume(volume.get());
        m_existing = addMovie(*m_dest->m_volumes[1], 90, L"there");
        m_frame.AddMovies(moviesOf(*m_dest->m_volumes[1]));
        m_host.m_current = &m_frame;
        m_source->m_metadataTempPath = tnUtils::Strings::ToWide(m_folder.native());
        std::filesystem::create_directories(m_folder);
    }
    ~DropTargets() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        // The runner is set for the whole process and its lambdas refer to locals of one test, so
        // it has to be cleared before the next test runs.
        CMetadataCaptureContainer::SetCaptureRunner({});
    }
    // The drag data of the source movies and clips given.
    DragOffer offer(const std::vector<CHalvexEntity*>& entities, std::int64_t markIn = -1, std::int64_t duration = -1) {
        DragOffer drag;
        drag.items = std::make_shared<CTreeDataItem>();
        for (CHalvexEntity* entity : entities) {
            drag.items->m_entities.push_back(std::make_unique<CTNEntityContainer>(*entity, markIn, duration));
            drag.items->m_serverTypeNames.push_back(L"GenericFileServer");
        }
        return drag;
    }
    TreeItemHandle row(const CHalvexEntity* entity) const { return entity->GetTreeItem(m_frame.GetTree()); }
    CVolume& sourceVolume() { return *m_source->m_volumes.front(); }
    std::vector<std::wstring> queuedNames() const {
        std::vector<std::wstring> names;
        for (const auto& item : m_host.m_queued) names.push_back(item->m_entity->GetEntity()->GetName());
        return names;
    }

    // Process id and test name keep tests that run at the same time out of each other's folder.
    std::filesystem::path m_folder =
        std::filesystem::temp_directory_path() / ("halvex-drop-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    clientTest::ScriptedUi m_ui;
    clientTest::RecordingOwner m_owner;
    CClientConfig m_config;
    std::unique_ptr<CServer> m_dest = makeServer(L"dest", {L"v1", L"v2"});
    std::unique_ptr<CServer> m_source = makeServer(L"src", {L"s"});
    CTNMovie* m_existing = nullptr;
    // Declared after the owner, user interface, configuration and servers, so the frame is
    // destroyed before anything it refers to.
    CTLDestFrame m_frame{m_owner, m_ui, m_config};
    TargetHost m_host;
    RecordingTimer m_timer;
    RecordingTabs m_tabs;
};

}  // namespace

TEST_F(DropTargets, BothTargetsRefuseWithoutTheRightForeignDataAndTheOverallView) {
    CTNMovie* movie = addMovie(sourceVolume(), 1, L"m");
    struct Case {
        const char* what;
        bool mayTransfer;
        bool ours;
        bool overall;
        unsigned effect;
    };
    // The effects are those expected of the tree at every step and of the tab's drop. Each refusal
    // changes one condition of the accepted row.
    const Case cases[] = {
        {"accepted", true, true, false, kDropEffectMove},
        {"no right to transfer", false, true, false, kDropEffectNone},
        {"another program's data", true, false, false, kDropEffectNone},
        {"Overall View", true, true, true, kDropEffectNone},
    };
    auto overall = makeOverallView();
    CTLDestFrame overallFrame{m_owner, m_ui, m_config};
    overallFrame.SetServer(overall.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.m_queued.clear();
        m_host.m_mayTransfer = c.mayTransfer;
        m_host.m_current = c.overall ? &overallFrame : &m_frame;
        DragOffer drag = offer({movie});
        // Without items the offer counts as coming from another program.
        if (!c.ours) drag.items.reset();
        // The tree is built on m_frame in each case, so a refusal for the Overall View has to come
        // from the host's current frame.
        CDropTargetTree tree(&m_frame, m_host, m_timer);
        tree.DragEnter(drag, row(m_dest->m_volumes[0].get()));
        EXPECT_EQ(tree.DragOver(drag, row(m_dest->m_volumes[0].get())), c.effect);
        EXPECT_EQ(tree.Drop(drag, row(m_dest->m_volumes[0].get())), c.effect);
        CDropTargetTab tab(m_tabs, m_host, m_timer);
        // Entering the tabs is accepted even in the Overall View, because hovering can still lead
        // to a server's tab; the drop itself is refused there.
        EXPECT_EQ(tab.DragEnter(drag), c.overall ? kDropEffectMove : c.effect);
        EXPECT_EQ(tab.Drop(drag), c.effect);
        // An accepted case queues two items, one from the tree's drop and one from the tab's.
        EXPECT_EQ(m_host.m_queued.size(), c.effect == kDropEffectMove ? 2u : 0u);
    }
}

TEST_F(DropTargets, HoveringATabShowsItsServerAfter250ms) {
    const DragOffer drag = offer({addMovie(sourceVolume(), 1, L"m")});
    CDropTargetTab tab(m_tabs, m_host, m_timer);
    tab.DragEnter(drag);
    EXPECT_EQ(tab.DragOver(drag, 1), kDropEffectMove);
    EXPECT_TRUE(m_timer.m_running);
    EXPECT_EQ(m_timer.m_delay, std::chrono::milliseconds(250));
    // Moving within the same tab does not restart it.
    tab.DragOver(drag, 1);
    EXPECT_EQ(m_timer.m_starts, 1);
    tab.OnHoverTimer();
    EXPECT_EQ(m_tabs.m_selected, 1);
    EXPECT_EQ(m_tabs.m_highlighted, 1);
    EXPECT_EQ(m_host.m_tabsShown, std::vector<int>{1});
    tab.DragLeave();
    EXPECT_EQ(m_tabs.m_highlighted, -1);
    EXPECT_FALSE(m_timer.m_running);
    EXPECT_EQ(tab.HoveredTab(), -1);
}

TEST_F(DropTargets, HoveringAVolumeOpensItAndThenClosesIt) {
    const DragOffer drag = offer({addMovie(sourceVolume(), 1, L"m")});
    CVolume* volume = m_dest->m_volumes[0].get();
    CDropTargetTree tree(&m_frame, m_host, m_timer);
    ASSERT_FALSE(volume->IsExpandedInTree(m_frame.GetTree()));
    EXPECT_EQ(tree.DragEnter(drag, row(volume)), kDropEffectMove);
    EXPECT_EQ(m_timer.m_delay, std::chrono::milliseconds(1500));
    EXPECT_TRUE(volume->IsSelectedInTree(m_frame.GetTree()));
    // The same handler opens a closed volume and closes an open one, so the order of the two calls
    // matters.
    tree.OnExpandTimer(row(volume));
    EXPECT_TRUE(volume->IsExpandedInTree(m_frame.GetTree()));
    // Still there: the next move starts the timer again, and it closes.
    tree.DragOver(drag, row(volume));
    EXPECT_EQ(m_timer.m_starts, 2);
    tree.OnExpandTimer(row(volume));
    EXPECT_FALSE(volume->IsExpandedInTree(m_frame.GetTree()));
    // Over a movie its volume is the one marked.
    tree.DragOver(drag, row(m_existing));
    EXPECT_TRUE(m_dest->m_volumes[1]->IsSelectedInTree(m_frame.GetTree()));
    EXPECT_FALSE(volume->IsSelectedInTree(m_frame.GetTree()));
}

TEST_F(DropTargets, ATreeDropQueuesMoviesAndClipsInOrderATabDropOnlyTheMovies) {
    CTNMovie* first = addMovie(sourceVolume(), 1, L"first");
    CTNMovie* bundle = addMovie(sourceVolume(), 2, L"bundle", CTNMovie::kBundle, {4, 4});
    CTNMovie* second = addMovie(sourceVolume(), 3, L"second");
    // Only a clip of the bundle is dragged, not the bundle, so the clip has to be queued as
    // itself.
    const DragOffer drag = offer({first, bundle->m_clips[0], second});
    CDropTargetTree tree(&m_frame, m_host, m_timer);
    tree.DragEnter(drag, row(m_existing));
    // Over a movie of v2: into v2.
    EXPECT_EQ(tree.Drop(drag, row(m_existing)), kDropEffectMove);
    EXPECT_EQ(queuedNames(), (std::vector<std::wstring>{L"first", L"bundle clip 1", L"second"}));
    for (const auto& item : m_host.m_queued) {
        EXPECT_EQ(item->m_volumeId, m_dest->m_volumes[1]->GetId());
        EXPECT_EQ(item->m_destFrame, &m_frame);
        EXPECT_TRUE(item->m_destinationName.empty());
    }
    m_host.m_queued.clear();
    // Nothing under the cursor: the server's first volume.
    tree.Drop(drag, 0);
    ASSERT_EQ(m_host.m_queued.size(), 3u);
    EXPECT_EQ(m_host.m_queued[0]->m_volumeId, m_dest->m_volumes[0]->GetId());
    m_host.m_queued.clear();
    CDropTargetTab tab(m_tabs, m_host, m_timer);
    tab.DragEnter(drag);
    EXPECT_EQ(tab.Drop(drag), kDropEffectMove);
    EXPECT_EQ(queuedNames(), (std::vector<std::wstring>{L"first", L"second"}));
    // A drag out of a destination list carrying files starts nothing here.
    m_host.m_queued.clear();
    DragOffer out = offer({first});
    out.hasFiles = true;
    // The effect is still a move, although nothing is queued.
    EXPECT_EQ(tree.Drop(out, row(m_existing)), kDropEffectMove);
    EXPECT_TRUE(m_host.m_queued.empty());
}

namespace {

// A movie of 25 frames per second whose first clip starts at 10:00:00:00.
CTNMovie* tenOClockMovie(CVolume& volume) {
    CTNMovie* movie = addMovie(volume, 1, L"news", CTNMovie::kPlainFile, {4});
    movie->m_timecodeStandard = 1;
    movie->m_duration = 5000;
    // Ten hours at 25 frames per second make 900000 frames, counted from 00:00:00:00.
    movie->m_clips[0]->m_startTimecode = 10 * 3600 * 25;
    return movie;
}

}  // namespace

TEST_F(DropTargets, ACancelledCaptureQueuesNothingAndLeavesTheClipsMetadataFile) {
    TNCOM_NEED_PYTHON();
    tnComTest::FakeControlServer fake;
    tnObserverClient observer;
    ASSERT_EQ(observer.connect(tnComTest::loopback(fake.observerPort)), 0);
    m_host.m_observer = &observer;
    m_dest->m_metadataOutputMode = 1;
    std::vector<std::wstring> definitions;
    CMetadataCaptureContainer::SetCaptureRunner(
        [&](const std::wstring& definition, MetadataCaptureRequest& request, std::wstring&) {
            definitions.push_back(definition);
            // The name joins the movie's name, the mark in as a timecode and the duration. Mark in
            // 250 is 10 seconds after 10:00:00:00, giving 10001000, and 500 frames are 20 seconds,
            // giving 00002000.
            EXPECT_EQ(request.sourceValues.at(L"SourceName").getString(), L"news_10001000_00002000");
            EXPECT_EQ(request.sourceValues.at(L"SourceSOM").toText(), L"10:00:00:00");
            EXPECT_EQ(request.sourceValues.at(L"SourceFramerate").getInteger(), 25);
            // False means the capture was cancelled, so the drop must not queue the movie.
            return false;
        });
    CTNMovie* movie = tenOClockMovie(sourceVolume());
    const DragOffer drag = offer({movie}, 250, 500);
    CDropTargetTab tab(m_tabs, m_host, m_timer);
    tab.DragEnter(drag);
    EXPECT_EQ(tab.Drop(drag), kDropEffectMove);
    EXPECT_TRUE(m_host.m_queued.empty());
    ASSERT_EQ(definitions.size(), 1u);
    // The definition's temporary file went with the capture.
    EXPECT_FALSE(std::filesystem::exists(tnUtils::Strings::ToNarrow(definitions[0])));
    // This request reaches the server whether the capture is cancelled or confirmed.
    EXPECT_EQ(fake.nextRequest().id, 176);
    const std::filesystem::path file = m_folder / "news_10001000_00002000_TNMD.xml";
    ASSERT_TRUE(std::filesystem::exists(file));
    // xmllint has to be installed; it exits with 0 when the file is well-formed. The quotes keep
    // the path one word for the shell.
    const std::string check = "xmllint --noout '" + file.native() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
    userMetadataFile written;
    written.setPath(tnUtils::Strings::ToWide(file.native()));
    ASSERT_EQ(written.load(), 0);
    // Name and clip id stay those of the whole movie; only the subclip id carries the timecodes.
    EXPECT_EQ(written.name(), L"news");
    EXPECT_EQ(written.clipId(), L"news");
    EXPECT_EQ(written.subclipId(), L"news_10001000_00002000");
}

TEST_F(DropTargets, AConfirmedCapturePublishesItsFileAndNamesTheNewMovie) {
    TNCOM_NEED_PYTHON();
    tnComTest::FakeControlServer fake;
    tnObserverClient observer;
    ASSERT_EQ(observer.connect(tnComTest::loopback(fake.observerPort)), 0);
    m_host.m_observer = &observer;
    m_dest->m_metadataOutputMode = 1;
    std::string captured;
    CMetadataCaptureContainer::SetCaptureRunner(
        [&](const std::wstring&, MetadataCaptureRequest& request, std::wstring&) {
            // The runner plays the capture window's part: it writes the file beside the second
            // path and returns the clip id that becomes the new movie's name.
            captured = tnUtils::Strings::ToNarrow(request.secondFilePath) + "_TN.xml";
            std::ofstream(captured) << "<x/>";
            request.resultValues[L"ClipID"].setString(L"CLIP9");
            return true;
        });
    const DragOffer drag = offer({tenOClockMovie(sourceVolume())});
    CDropTargetTree tree(&m_frame, m_host, m_timer);
    tree.DragEnter(drag, 0);
    tree.Drop(drag, row(m_dest->m_volumes[0].get()));
    ASSERT_EQ(m_host.m_queued.size(), 1u);
    EXPECT_EQ(m_host.m_queued[0]->m_destinationName, L"CLIP9");
    EXPECT_EQ(fake.nextRequest().id, 176);
    const tnComTest::FakeControlServer::Request publish = fake.nextRequest();
    EXPECT_EQ(publish.id, 226);
    // The file's content travels as hex: the four characters written by the runner are 3c, 78, 2f
    // and 3e. The server and movie names are those of the source.
    EXPECT_EQ(publish.args, "src|news|$SRV|[_TN.xml=" + std::string("3c782f3e") + "]");
    EXPECT_FALSE(std::filesystem::exists(captured));
}

TEST(MovieDrop, TheMetadataFileNameStaysInItsFolder) {
    struct Case {
        std::wstring name;
        std::wstring legal;
    };
    // Each forbidden character turns into one underscore, so lengths stay equal. Dots are kept
    // inside a longer name, but a name of two dots alone would mean the parent folder and is
    // replaced whole.
    const Case cases[] = {
        {L"news", L"news"},
        {L"../../etc/x", L".._.._etc_x"},
        {L"a\\b:c*?", L"a_b_c__"},
        {L"..", L"__"},
    };
    for (const Case& c : cases) EXPECT_EQ(CMovieDrop::LegalFileName(c.name), c.legal);
    // A name too long for a file writes nothing.
    CTNMovie movie(CHalvexEntity::kMovie);
    // With the 9 characters of _TNMD.xml the name comes to 261, above the 255 bytes that common
    // file systems allow.
    movie.m_name = std::wstring(252, L'n');
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    EXPECT_FALSE(CMovieDrop::WriteClipMetadataFile(tnUtils::Strings::ToWide(folder.native()), movie, L""));
    EXPECT_FALSE(CMovieDrop::WriteClipMetadataFile(L"", movie, L"x"));
}

namespace {

// A capture control of the simplest kind, its window counting redraws.
class CountingWindow : public CTNDataControl::Window {
public:
    // The count is kept by the test, because the window itself is moved into the control and can
    // no longer be reached.
    explicit CountingWindow(int& redraws) : m_redraws(redraws) {}
    bool UpdateWindow() override {
        ++m_redraws;
        return true;
    }

private:
    int& m_redraws;
};

// Fills in the base's virtual calls so that a control can be created. attach opens the setWindow
// call to the test, and the value text comes from m_text, not from the base.
class TextControl : public CTNDataControl {
public:
    TextControl() : CTNDataControl(kString, 1000) {}
    bool Create(const std::wstring&, const Rect&, QWidget*, const InitialTexts*, const QFont*, std::uint32_t) override {
        return true;
    }
    std::optional<std::wstring> GetValueText(const wchar_t*) override { return m_text; }
    bool TakeValueFromWindow() override { return true; }
    void attach(std::unique_ptr<Window> window) { setWindow(std::move(window)); }
    std::wstring m_text;
};

}  // namespace

TEST(CaptureControls, TheDisplayStateIsOnlyKeptAndRedrawUpdatesTheWindow) {
    TextControl control;
    int redraws = 0;
    EXPECT_EQ(control.GetDisplayState(), 0);
    // Without a window there is nothing to update, and Redraw reports false.
    EXPECT_FALSE(control.Redraw());
    control.attach(std::make_unique<CountingWindow>(redraws));
    control.SetDisplayState(3);
    EXPECT_EQ(control.GetDisplayState(), 3);
    EXPECT_EQ(redraws, 0);
    EXPECT_TRUE(control.Redraw());
    EXPECT_EQ(redraws, 1);
    // The base keeps no value text of its own.
    const std::wstring text = L"x";
    control.SetValueText(&text);
    // m_text was never set, so an empty result shows that the base call did not reach it.
    EXPECT_EQ(control.GetValueText(nullptr), L"");
}
