#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ConfigSet.h"

// What the index-location and advanced pages and the main window do to the
// configuration set, without their windows. Every edit marks the set changed;
// the window then shows the page's new state on its tab.

// The page states, which are also the images of the tabs.
enum PageState { kNeedsAttention = 0, kChanged = 1, kComplete = 2, kNotShown = 3 };

class IndexerPage {
public:
    explicit IndexerPage(ConfigSet& config) : m_config(config) {}

    int state() const { return m_config.m_indexRoot.empty() ? kNeedsAttention : kComplete; }
    // A name of kLogLevelNames; any other text keeps the level.
    void selectLogLevel(const std::wstring& name);
    void setIndexRoot(const std::wstring& root);
    void setMainServer(const std::wstring& host);

private:
    ConfigSet& m_config;
};

class AdvancedPage {
public:
    explicit AdvancedPage(ConfigSet& config) : m_config(config) {}

    int state() const;
    // When the page is first opened: an empty host set takes this computer.
    void open(const std::wstring& thisHost);

    // The name entered in "New Transfer Engine", or none when cancelled.
    // Returns the name to select, already listed or not.
    std::optional<std::wstring> addEngine(const std::optional<std::wstring>& entered);
    void removeEngine(const std::wstring& host);
    // The text of "Maximum Concurrent Transfers": only a number above 0 is
    // taken, but any edit counts as a change.
    void setMaximumTransfers(const std::wstring& text);
    // As addEngine, for "New Control Server"; a cancel counts as a change.
    std::optional<std::wstring> addControlServer(const std::optional<std::wstring>& entered);
    void removeControlServer(const std::wstring& host);
    // At most two control servers.
    bool canAddControlServer() const { return m_config.m_controlServers.size() < 2; }

private:
    ConfigSet& m_config;
};

// The main window's start: a control-server set without hosts takes this
// computer, which is no change of the user's.
void addThisHostAsControlServer(ConfigSet& config, const std::wstring& thisHost);

// The first tab's image: the first page's state, unless a page needs
// attention.
int firstTabState(const std::vector<int>& pageStates);
