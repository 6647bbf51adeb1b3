/*
 * Turns what the user enters on the index-location and advanced pages into changes of one
 * ConfigSet, which both pages hold by reference, and derives the image a tab shows. The edits stay
 * in memory and raise m_changed, which ServicePage reads and clears after a successful save. Input
 * that cannot be used leaves the old value standing.
 */
#include "ConfigPages.h"

#include <algorithm>
#include <cwchar>

// The position in kLogLevelNames is the level itself, so "Error" gives 3. The match is exact,
// including case.
void IndexerPage::selectLogLevel(const std::wstring& name) {
    const auto found = std::find(kLogLevelNames.begin(), kLogLevelNames.end(), name);
    if (found != kLogLevelNames.end()) m_config.m_indexerLogLevel = static_cast<int>(found - kLogLevelNames.begin());
    m_config.m_changed = true;
}

void IndexerPage::setIndexRoot(const std::wstring& root) {
    m_config.m_indexRoot = root;
    m_config.m_changed = true;
}

void IndexerPage::setMainServer(const std::wstring& host) {
    m_config.m_mainServer = host;
    m_config.m_changed = true;
}

int AdvancedPage::state() const {
    if (m_config.m_controlState == tnUtils::HalvexServer::STATUS_UNAVAILABLE) return kNotShown;
    const bool complete =
        m_config.m_maxTransfers != 0 && !m_config.m_engines.empty() && !m_config.m_controlServers.empty();
    return complete ? kComplete : kNeedsAttention;
}

void AdvancedPage::open(const std::wstring& thisHost) {
    for (auto* hosts : {&m_config.m_engines, &m_config.m_controlServers}) {
        if (!hosts->empty()) continue;
        hosts->insert(thisHost);
        m_config.m_changed = true;
    }
}

std::optional<std::wstring> AdvancedPage::addEngine(const std::optional<std::wstring>& entered) {
    if (!entered || entered->empty()) return std::nullopt;
    m_config.m_engines.insert(*entered);
    m_config.m_changed = true;
    return entered;
}

void AdvancedPage::removeEngine(const std::wstring& host) {
    m_config.m_engines.erase(host);
    m_config.m_changed = true;
}

void AdvancedPage::setMaximumTransfers(const std::wstring& text) {
    wchar_t* end = nullptr;
    const long number = std::wcstol(text.c_str(), &end, 10);
    // An end still at the start means that no digits were read, and the upper bound keeps a wide
    // long from being cut off in the cast. "12" gives 12, while "0", "-3" and "abc" keep the old
    // value.
    if (end != text.c_str() && number > 0 && number <= 0x7fffffff) m_config.m_maxTransfers = static_cast<int>(number);
    m_config.m_changed = true;
}

std::optional<std::wstring> AdvancedPage::addControlServer(const std::optional<std::wstring>& entered) {
    m_config.m_changed = true;
    // With two servers listed, entering one of them again still returns its name for selection,
    // while a third name is turned away.
    if (!entered || entered->empty() || (!canAddControlServer() && !m_config.m_controlServers.contains(*entered))) {
        return std::nullopt;
    }
    m_config.m_controlServers.insert(*entered);
    return entered;
}

void AdvancedPage::removeControlServer(const std::wstring& host) {
    m_config.m_controlServers.erase(host);
    m_config.m_changed = true;
}

void addThisHostAsControlServer(ConfigSet& config, const std::wstring& thisHost) {
    if (config.m_controlServers.empty()) config.m_controlServers.insert(thisHost);
}

// States 2, 0, 2 give 0, but 2, 1 give 2: a later page counts only when it needs attention.
int firstTabState(const std::vector<int>& pageStates) {
    if (pageStates.empty()) return kNotShown;
    const bool attention = std::find(pageStates.begin(), pageStates.end(), kNeedsAttention) != pageStates.end();
    return attention ? kNeedsAttention : pageStates.front();
}
