/*
 * Runs whole saves through the window, one that succeeds and one the catalogue refuses before a
 * second try goes through. Each test registers and starts probe services, builds the ConfigSet and
 * the window over them, lets edit() change the pages and clicks the save button. The outcome is
 * then read from outside the window, with sql() for the catalogue and registry calls for the
 * host's settings, and compared with the window's status, button and tab state.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "ConfigPages.h"
#include "KXRConfigWindow.h"
#include "ServiceHost.h"
#include "UiTestSupport.h"

// "Save and Restart Services" pressed in the window, on a host whose services
// are the utilities' probe program in the test's service table: the edits
// typed into the pages reach the catalogue (judged by sqlite3) and the
// registry, with the services stopped for the save and started after it.

namespace {

// Adds the window's prompts to the service host. Questions are answered No, so a window that still
// saw unsaved changes would stay open when rejected.
class SaveButton : public ServiceHost {
protected:
    void SetUp() override {
        // This override hides the base's set-up, which therefore has to be called here or the
        // store and the service table would not be prepared.
        ServiceHost::SetUp();
        ensureApplication();
        m_prompts.ask = [this](const QString& text, const QString&) {
            m_asked.push_back(text.toStdString());
            return false;
        };
        // m_host is read when the prompt is called, so edit() can set it just before its click.
        m_prompts.hostName = [this](const QString&) { return m_host; };
        m_prompts.indexFolder = [this] { return std::optional<std::wstring>(root()); };
    }

    // Types the index root and the main server, adds an engine, and comes
    // back to the service page.
    void edit(KXRConfigWindow& window) {
        window.tabs()->setCurrentIndex(1);
        QTest::mouseClick(child<QPushButton>(window, "browseIndexRoot"), Qt::LeftButton);
        auto* main = child<QLineEdit>(window, "mainServer");
        // The field may already hold a name; selecting it lets the typed host replace it.
        main->selectAll();
        QTest::keyClicks(main, QString::fromStdWString(host()));
        window.tabs()->setCurrentIndex(2);
        m_host = L"engine-b";
        QTest::mouseClick(child<QPushButton>(window, "addEngine"), Qt::LeftButton);
        auto* maximum = child<QLineEdit>(window, "maximumTransfers");
        maximum->selectAll();
        QTest::keyClicks(maximum, "7");
        // The save button, the status text and the overall state are checked from tab 0.
        window.tabs()->setCurrentIndex(0);
    }

    // The engines' rows: the catalogue's own (this host) and the one added,
    // in the set's order.
    static std::string engines() {
        std::string rows;
        // The host's name differs between machines, so its place beside "engine-b" cannot be
        // written down; the set sorts the two just as the expected rows need.
        for (const std::string& engine : std::set<std::string>{"engine-b", hostText()}) rows += engine + "\n";
        return rows;
    }

    Prompts m_prompts;
    std::optional<std::wstring> m_host;
    std::vector<std::string> m_asked;
};

}  // namespace

TEST_F(SaveButton, SavesTheEditsWithTheServicesStoppedAndStartsThemAgain) {
    registerProbe(kSync);
    registerProbe(kEngine);
    // The engine's probe is registered but left stopped, so the test can tell starting the
    // services after a save from merely restoring those that ran.
    startService(kSync);
    ConfigSet config(*m_store, m_types);
    KXRConfigWindow window(config, m_prompts, host());
    window.show();
    ASSERT_EQ(window.tabs()->count(), 3);
    edit(window);
    auto* save = child<QPushButton>(window, "save");
    ASSERT_TRUE(save->isEnabled());
    ASSERT_EQ(window.tabState(0), kChanged);

    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(child<QLabel>(window, "status")->text().toStdWString(),
              L"KXR Control Service -- Running\r\nKXR Engine -- Running\r\nIndexer WEB Service -- Not Installed\r\n"
              L"Services started");
    EXPECT_EQ(TestSyncStatus(), STATUS_RUNNING);
    EXPECT_EQ(TestEngineStatus(), STATUS_RUNNING) << "the stopped engine is started too";
    EXPECT_FALSE(config.m_changed);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(window.tabState(0), kComplete);
    EXPECT_TRUE(m_messages.empty());

    // The four queries' rows come back as one text, a row per line: the two engines, this host, 5
    // for the count of servers and 7 for the transfers typed in edit().
    EXPECT_EQ(sql(catalogue(),
                  "SELECT halvexhost FROM tTransEngines ORDER BY transengid;"
                  "SELECT Server FROM tSyncServers ORDER BY id;"
                  "SELECT count(*) FROM tServers;"
                  "SELECT maxDestTransfers FROM tServers WHERE displayname = 'Results QT';"),
              engines() + hostText() + "\n5\n7\n")
        << "the catalogue's engine, the one added, this host as control server, the five servers";
    EXPECT_EQ(tnUtils::Registry::ReadLocalMachineString(kServerKey, L"DBPath"), wide(catalogue()));
    EXPECT_EQ(indexerValue(L"Index Root"), root());
    EXPECT_EQ(indexerValue(L"Halvex Sync"), host());
    // The same 7 has to reach the registry as well as the catalogue.
    EXPECT_EQ(tnUtils::Registry::GetMaximumConcurrentTransfers(0), 7u);

    window.reject();
    EXPECT_TRUE(m_asked.empty()) << "nothing left unsaved";
    EXPECT_FALSE(window.isVisible());
}

TEST_F(SaveButton, AFailedSaveKeepsTheChangeAndTheButtonForAnotherTry) {
    registerProbe(kSync);
    startService(kSync);
    ConfigSet config(*m_store, m_types);
    // The trigger makes each insert into tTransEngines fail. edit() adds an engine, so the save
    // needs such an insert and cannot get through.
    sql(catalogue(),
        "CREATE TRIGGER refuseEngines BEFORE INSERT ON tTransEngines BEGIN SELECT RAISE(FAIL, 'no'); END;");
    KXRConfigWindow window(config, m_prompts, host());
    window.show();
    edit(window);
    auto* save = child<QPushButton>(window, "save");
    QTest::mouseClick(save, Qt::LeftButton);

    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_NE(m_messages[0].find(L"The configuration was not saved"), std::wstring::npos);
    EXPECT_EQ(TestSyncStatus(), STATUS_RUNNING) << "what ran runs again";
    EXPECT_TRUE(config.m_changed);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(window.tabState(0), kChanged);
    // The missing value shows that a refused catalogue write leaves the registry's path unwritten
    // too.
    EXPECT_FALSE(hasValue(kServerKey, L"DBPath"));

    sql(catalogue(), "DROP TRIGGER refuseEngines;");
    // No page is edited again: the second click saves what the set kept from the failed try.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_FALSE(config.m_changed) << "saved at the second try";
    EXPECT_EQ(sql(catalogue(), "SELECT halvexhost FROM tTransEngines ORDER BY transengid;"), engines());
    EXPECT_EQ(tnUtils::Registry::ReadLocalMachineString(kServerKey, L"DBPath"), wide(catalogue()));
}
