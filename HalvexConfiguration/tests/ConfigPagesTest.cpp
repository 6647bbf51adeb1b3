/*
 * Exercises the page logic that edits a ConfigSet, with no window and no running service. The
 * fixture hands one unloaded ConfigSet to the page objects, so an edit made through a page can be
 * read back from the set's fields, from its m_changed flag and from the page's state(). The last
 * test needs no set at all: it passes lists of page states to firstTabState and checks which one
 * wins.
 */
#include <gtest/gtest.h>

#include "ConfigPages.h"
#include "OfflineConfig.h"

// The pages' edits of the configuration set and the main window's tab states,
// without their windows.

namespace {

class Pages : public ::testing::Test {
protected:
    Pages() {
        // A host where the control service is installed, stopped.
        config.m_controlState = tnUtils::HalvexServer::STATUS_STOPPED;
    }
    // The order of these members matters: config refers into offline, and advanced is built on
    // config, so offline has to be constructed first.
    OfflineConfig offline;
    ConfigSet& config = offline.config;
    AdvancedPage advanced{config};
};

}  // namespace

TEST_F(Pages, OpeningTheAdvancedPageFillsEmptyHostSetsWithThisHost) {
    advanced.open(L"here");
    EXPECT_EQ(config.m_engines, std::set<std::wstring>{L"here"});
    EXPECT_EQ(config.m_controlServers, std::set<std::wstring>{L"here"});
    EXPECT_TRUE(config.m_changed);
    EXPECT_EQ(advanced.state(), kComplete);

    OfflineConfig other;
    // This helper puts the host into the set without raising m_changed, whereas open() above
    // raised it for the same addition.
    addThisHostAsControlServer(other.config, L"here");
    EXPECT_EQ(other.config.m_controlServers, std::set<std::wstring>{L"here"});
    EXPECT_FALSE(other.config.m_changed) << "the main window's host is no change of the user's";
    EXPECT_EQ(AdvancedPage(other.config).state(), kNotShown) << "no control service: no tab";
}

TEST_F(Pages, AThirdControlServerCannotBeAdded) {
    EXPECT_EQ(advanced.addControlServer(L"a"), L"a");
    EXPECT_TRUE(advanced.canAddControlServer());
    EXPECT_EQ(advanced.addControlServer(L"b"), L"b");
    EXPECT_FALSE(advanced.canAddControlServer());
    EXPECT_EQ(advanced.addControlServer(L"c"), std::nullopt);
    EXPECT_EQ(config.m_controlServers, (std::set<std::wstring>{L"a", L"b"}));
    advanced.removeControlServer(L"a");
    EXPECT_TRUE(advanced.canAddControlServer());
}

// A cancelled prompt arrives as nullopt. For an engine it leaves the configuration untouched; for
// a control server it raises m_changed although no name is added.
TEST_F(Pages, CancellingAControlServerIsAChangeButCancellingAnEngineIsNot) {
    EXPECT_EQ(advanced.addEngine(std::nullopt), std::nullopt);
    EXPECT_FALSE(config.m_changed);
    EXPECT_EQ(advanced.addEngine(L""), std::nullopt) << "an empty name is no engine";
    EXPECT_FALSE(config.m_changed);
    EXPECT_EQ(advanced.addControlServer(std::nullopt), std::nullopt);
    EXPECT_TRUE(config.m_changed);
    EXPECT_TRUE(config.m_controlServers.empty());
}

TEST_F(Pages, AnEngineAlreadyListedIsSelectedNotAdded) {
    advanced.addEngine(L"e1");
    EXPECT_EQ(advanced.addEngine(L"e1"), L"e1");
    EXPECT_EQ(config.m_engines, std::set<std::wstring>{L"e1"});
    advanced.removeEngine(L"e1");
    EXPECT_TRUE(config.m_engines.empty());
    EXPECT_EQ(advanced.state(), kNeedsAttention);
}

// The cases share one set and run in order: 9 is stored first, the next four texts must leave that
// 9 in place, and 12 then replaces it. Clearing m_changed before each case shows that a refused
// text raises it as well.
TEST_F(Pages, OnlyANumberAboveZeroBecomesTheMaximumTransfers) {
    struct Case {
        const wchar_t* text;
        int maximum;
    } cases[] = {{L"9", 9}, {L"0", 9}, {L"-3", 9}, {L"x", 9}, {L"", 9}, {L"12", 12}};
    for (const auto& c : cases) {
        config.m_changed = false;
        advanced.setMaximumTransfers(c.text);
        EXPECT_EQ(config.m_maxTransfers, c.maximum) << c.text;
        EXPECT_TRUE(config.m_changed) << "any edit is a change: " << c.text;
    }
}

TEST_F(Pages, TheIndexPageNeedsARootAndTakesOnlyKnownLevelNames) {
    IndexerPage index(config);
    EXPECT_EQ(index.state(), kNeedsAttention);
    index.setIndexRoot(L"\\\\nas\\kxr\\");
    EXPECT_EQ(index.state(), kComplete);
    index.selectLogLevel(L"Notice");
    EXPECT_EQ(config.m_indexerLogLevel, 5);
    index.selectLogLevel(L"notice");
    EXPECT_EQ(config.m_indexerLogLevel, 5) << "names compare exactly";
    EXPECT_TRUE(config.m_changed);
}

TEST(MainWindow, TheFirstTabShowsTheWorstState) {
    struct Case {
        std::vector<int> states;
        int first;
    } cases[] = {
        {{kComplete, kComplete, kComplete}, kComplete},
        {{kComplete, kNeedsAttention}, kNeedsAttention},
        {{kChanged, kComplete, kNeedsAttention}, kNeedsAttention},
        {{kChanged, kComplete}, kChanged},
    };
    for (const auto& c : cases) EXPECT_EQ(firstTabState(c.states), c.first);
}
