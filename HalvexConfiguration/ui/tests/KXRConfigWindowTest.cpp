/*
 * Drives the configurator's window through its widgets and compares what it shows with the
 * configuration set beneath it. The fixture hands the window callbacks in place of modal prompts,
 * which note the question and return an answer the test chose beforehand. A test fills the set and
 * the answers, calls open(), acts on widgets found by object name, then checks tab states, stored
 * values and the m_changed flag. The about box, the network browser and the new-host dialog are
 * also built on their own, without going through the window.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "ConfigPages.h"
#include "KXRConfigWindow.h"
#include "NativePath.h"
#include "OfflineConfig.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

// The configurator's window on Qt's offscreen platform, over a configuration
// set of a host without services, its prompts answered by the test.

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // LeakSanitizer's runtime calls this hook and ignores leaks whose stack matches the pattern,
    // so memory held by fontconfig does not fail the run. C linkage and default visibility let the
    // runtime find the function.
    return "leak:libfontconfig.so\n";
}

namespace {

// The prompt callbacks capture this, so a window must not outlive the fixture; the tests keep it
// in a local variable, which goes before the members do.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        // Notes the question as "CAPTION: TEXT", so a test can check both in one string. The
        // answer is No until a test sets m_answer.
        m_prompts.ask = [this](const QString& text, const QString& caption) {
            m_asked.push_back((caption + ": " + text).toStdString());
            return m_answer;
        };
        // An empty m_host plays a cancelled prompt; a value plays a typed or picked name.
        m_prompts.hostName = [this](const QString& title) {
            m_asked.push_back(title.toStdString());
            return m_host;
        };
        m_prompts.indexFolder = [] { return std::optional<std::wstring>(L"\\\\nas\\kxr\\"); };
    }
    // The window over the set, showing the advanced page when it has one.
    std::unique_ptr<KXRConfigWindow> open(bool controlService, bool showAdvanced = false) {
        // The state has to be in the set before the window is built: without the control service
        // there are two tabs, and index 2 below would not exist.
        if (controlService) m_offline.config.m_controlState = tnUtils::HalvexServer::STATUS_RUNNING;
        auto window = std::make_unique<KXRConfigWindow>(m_offline.config, m_prompts, L"here");
        window->show();
        if (showAdvanced) window->tabs()->setCurrentIndex(2);
        return window;
    }
    OfflineConfig m_offline;
    // A reference into m_offline, which therefore has to be declared before it.
    ConfigSet& m_config = m_offline.config;
    Prompts m_prompts;
    bool m_answer = false;
    std::optional<std::wstring> m_host;
    std::vector<std::string> m_asked;
};

}  // namespace

// Opening the window puts its own host into the empty control server set without raising
// m_changed, so filling in a default does not count as an edit.
TEST_F(Window, WithoutTheControlServiceThereAreTwoTabs) {
    const auto window = open(false);
    ASSERT_EQ(window->tabs()->count(), 2);
    EXPECT_EQ(window->tabs()->tabText(0), "KXR Service");
    EXPECT_EQ(window->tabs()->tabText(1), "Index Location");
    EXPECT_EQ(m_config.m_controlServers, std::set<std::wstring>{L"here"}) << "the window's host";
    EXPECT_FALSE(m_config.m_changed);
    EXPECT_EQ(window->windowTitle(), "KXR Configuration");
}

// Tab 0 sums up the other pages as well as its own. Here it goes from complete to needing
// attention while the main server has no index root beside it, and falls back to changed once the
// root is given.
TEST_F(Window, TheFirstTabShowsTheWorstStateOfAnyPage) {
    const auto window = open(false);
    EXPECT_EQ(window->tabState(0), kComplete) << "no service to run";
    window->tabs()->setCurrentIndex(1);
    child<QLineEdit>(*window, "mainServer")->setText("main");
    EXPECT_EQ(window->tabState(1), kNeedsAttention) << "no index root";
    EXPECT_EQ(window->tabState(0), kNeedsAttention);
    child<QLineEdit>(*window, "indexRoot")->setText("\\\\nas\\kxr\\");
    EXPECT_EQ(window->tabState(1), kComplete);
    EXPECT_EQ(window->tabState(0), kChanged) << "the service page's own state again";
}

TEST_F(Window, LeavingWithChangesAsksAndNoKeepsTheWindow) {
    const auto window = open(false);
    window->reject();
    EXPECT_TRUE(m_asked.empty()) << "nothing changed: closed at once";
    EXPECT_FALSE(window->isVisible());

    window->show();
    // The flag is set straight in the set, with no widget edited, so this also checks that
    // reject() looks at the set at the moment of closing.
    m_config.m_changed = true;
    window->reject();
    EXPECT_EQ(m_asked, std::vector<std::string>{"Exit: Exit without saving changes?"});
    EXPECT_TRUE(window->isVisible());
    m_answer = true;
    window->reject();
    EXPECT_FALSE(window->isVisible());
}

// One host plus "second" makes two, at which the add button goes off. Adding selects the new
// entry, so the remove button can be clicked without choosing a row first, and removing it opens
// the place again.
TEST_F(Window, NoThirdControlServerCanBeAdded) {
    const auto window = open(true, true);
    auto* add = child<QPushButton>(*window, "addControlServer");
    ASSERT_TRUE(add->isEnabled()) << "one control server: this host";
    m_host = L"second";
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(child<QListWidget>(*window, "controlServers")->count(), 2);
    EXPECT_FALSE(add->isEnabled());
    auto* remove = child<QPushButton>(*window, "removeControlServer");
    EXPECT_TRUE(remove->isEnabled()) << "the new one is selected";
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_TRUE(add->isEnabled());
    EXPECT_EQ(m_config.m_controlServers, std::set<std::wstring>{L"here"});
}

TEST_F(Window, ZeroTransfersKeepsTheValueButIsAChange) {
    // With an engine listed beforehand, the assertion below shows that opening the window changed
    // nothing, so the later change can come only from the typing.
    m_config.m_engines = {L"e"};
    const auto window = open(true, true);
    ASSERT_FALSE(m_config.m_changed) << "both host sets were filled";
    auto* maximum = child<QLineEdit>(*window, "maximumTransfers");
    EXPECT_EQ(maximum->text(), "5");
    // Selecting first makes the typed 0 replace the 5 instead of being added to it. The set keeps
    // 5 as its limit, yet the edit is marked as a change.
    maximum->selectAll();
    QTest::keyClicks(maximum, "0");
    EXPECT_EQ(m_config.m_maxTransfers, 5);
    EXPECT_TRUE(m_config.m_changed);
    // Nothing is selected now, so the 8 goes behind the 0 and the text "08" is read as 8.
    QTest::keyClicks(maximum, "8");  // "08"
    EXPECT_EQ(m_config.m_maxTransfers, 8);
}

// m_host stays empty, so both prompts are cancelled. The engine has to come first: m_changed is
// not reset between the clicks, and after the control server's it is already true.
TEST_F(Window, CancellingANewControlServerIsAChangeButANewEngineIsNot) {
    m_config.m_engines = {L"e"};
    const auto window = open(true, true);
    ASSERT_FALSE(m_config.m_changed);
    QTest::mouseClick(child<QPushButton>(*window, "addEngine"), Qt::LeftButton);
    EXPECT_EQ(m_asked, std::vector<std::string>{"New Transfer Engine"});
    EXPECT_FALSE(m_config.m_changed);
    QTest::mouseClick(child<QPushButton>(*window, "addControlServer"), Qt::LeftButton);
    EXPECT_EQ(m_asked.back(), "New Control Server");
    EXPECT_TRUE(m_config.m_changed);
}

TEST_F(Window, AnEngineAlreadyListedIsSelectedNotAdded) {
    m_config.m_engines = {L"e1", L"e2"};
    const auto window = open(true, true);
    auto* engines = child<QListWidget>(*window, "engines");
    // The prompt returns a name the list already holds: the count stays at two and the existing
    // row becomes current, which also enables the remove button.
    m_host = L"e1";
    QTest::mouseClick(child<QPushButton>(*window, "addEngine"), Qt::LeftButton);
    EXPECT_EQ(engines->count(), 2);
    ASSERT_NE(engines->currentItem(), nullptr);
    EXPECT_EQ(engines->currentItem()->text(), "e1");
    EXPECT_TRUE(child<QPushButton>(*window, "removeEngine")->isEnabled());
}

TEST_F(Window, TheAboutEntryShowsTheAboutBox) {
    int shown = 0;
    m_prompts.about = [&shown] { ++shown; };
    const auto window = open(false);
    ASSERT_TRUE(window->actions().contains(window->aboutAction())) << "in the window's menu";
    EXPECT_EQ(window->aboutAction()->text(), "&About KXRConfig...");
    window->aboutAction()->trigger();
    EXPECT_EQ(shown, 1);

    // Shown with show() and not exec(), whose own event loop would keep the test from clicking ok;
    // the result can still be read after the click.
    AboutDialog about;
    about.show();
    EXPECT_EQ(about.windowTitle(), "About KXRConfig");
    EXPECT_EQ(child<QLabel>(about, "text")->text(), "KXRConfig, Version 1.0");
    QTest::mouseClick(child<QPushButton>(about, "ok"), Qt::LeftButton);
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

// The folder comes from the fixture's indexFolder callback. It has to reach the line edit, the set
// and the tab's state in one click.
TEST_F(Window, PickingAFolderInTheIndexBrowserReplacesTheIndexRoot) {
    const auto window = open(false);
    window->tabs()->setCurrentIndex(1);
    ASSERT_EQ(window->tabState(1), kNeedsAttention);
    QTest::mouseClick(child<QPushButton>(*window, "browseIndexRoot"), Qt::LeftButton);
    EXPECT_EQ(child<QLineEdit>(*window, "indexRoot")->text(), "\\\\nas\\kxr\\");
    EXPECT_EQ(m_config.m_indexRoot, L"\\\\nas\\kxr\\");
    EXPECT_EQ(window->tabState(1), kComplete);
    EXPECT_TRUE(m_config.m_changed);
}

TEST_F(Window, TheNetworkBrowserPicksOnlyFoldersOfSharesOrOnlyComputers) {
    const auto folder = halvex::test::freshDir("share");
    std::filesystem::create_directories(folder / "KXR" / "Index");
    // The share name is mapped to a local directory, so the browser can list \\nas\kxr without a
    // network. "other" has no mapping and serves as the computer without shares.
    ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\nas\\kxr", folder));

    NetworkBrowser folders(NetworkBrowser::Pick::Folder, {L"nas", L"other"});
    folders.show();
    auto* ok = child<QPushButton>(folders, "ok");
    QTreeWidget* tree = folders.tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* nas = tree->topLevelItem(0);
    tree->setCurrentItem(nas);
    EXPECT_EQ(folders.picked(), L"") << "a computer is no folder";
    EXPECT_FALSE(ok->isEnabled());
    // Each level is expanded before its children are counted: computer, share, folder, subfolder.
    nas->setExpanded(true);
    ASSERT_EQ(nas->childCount(), 1);
    QTreeWidgetItem* share = nas->child(0);
    EXPECT_EQ(share->text(0), "kxr");
    share->setExpanded(true);
    ASSERT_EQ(share->childCount(), 1);
    share->child(0)->setExpanded(true);
    ASSERT_EQ(share->child(0)->childCount(), 1);
    tree->setCurrentItem(share->child(0)->child(0));
    EXPECT_EQ(folders.picked(), L"\\\\nas\\kxr\\KXR\\Index\\");
    EXPECT_TRUE(ok->isEnabled());
    tree->topLevelItem(1)->setExpanded(true);
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 0) << "a computer without shares";

    NetworkBrowser computers(NetworkBrowser::Pick::Computer, {L"nas", L"other"});
    computers.show();
    computers.tree()->topLevelItem(0)->setExpanded(true);
    EXPECT_EQ(computers.tree()->topLevelItem(0)->childCount(), 0) << "computers only";
    computers.tree()->setCurrentItem(computers.tree()->topLevelItem(1));
    // A picked computer is its bare name, without leading backslashes.
    EXPECT_EQ(computers.picked(), L"other");
}

TEST_F(Window, TheNewHostDialogTakesTheComputerPickedWithItsBrowseButton) {
    int browsed = 0;
    NewHostDialog dialog(QStringLiteral("New Transfer Engine"), [&browsed] {
        ++browsed;
        return std::optional<std::wstring>(L"picked");
    });
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "New Transfer Engine");
    // Text is typed first to show that the browsed name replaces it: the result is "picked", not
    // "typedpicked".
    QTest::keyClicks(child<QLineEdit>(dialog, "hostName"), "typed");
    QTest::mouseClick(child<QPushButton>(dialog, "browse"), Qt::LeftButton);
    EXPECT_EQ(browsed, 1);
    EXPECT_EQ(dialog.hostName(), L"picked");
    QTest::mouseClick(child<QPushButton>(dialog, "ok"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}
