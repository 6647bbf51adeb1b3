#include "tnEPIPluginCache.h"

#include <exception>

#include "Module.h"
#include "StringUtilities.h"

namespace {

bool isNameCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'-';
}

}  // namespace

bool tnEPIPluginCache::isPluginName(const std::wstring& serverType) {
    if (serverType.empty()) return false;
    for (const wchar_t c : serverType) {
        if (!isNameCharacter(c)) return false;
    }
    return true;
}

std::string tnEPIPluginCache::moduleName(const std::wstring& serverType) {
    return "tnp" + tnUtils::Strings::ToUtf8(serverType) + ".so";
}

const tnEPIPluginCache::Entry* tnEPIPluginCache::find(const std::wstring& serverType) {
    for (const Entry& entry : m_entries) {
        if (tnUtils::Strings::ToLower(entry.name) == tnUtils::Strings::ToLower(serverType)) return &entry;
    }
    if (!isPluginName(serverType)) {
        m_lastLoadError = L"Not a plug-in name";
        return nullptr;
    }
    try {
        halvex::platform::Module module = halvex::platform::Module::load(moduleName(serverType));
        const auto factory = module.function<Factory>(kFactoryName);
        // Plug-ins stay for the rest of the process: the objects they made
        // may outlive this cache and its transfer server.
        module.keepLoaded();
        m_entries.push_back({serverType, factory});
        m_lastLoadError.clear();
        return &m_entries.back();
    } catch (const std::exception& e) {
        m_lastLoadError = tnUtils::Strings::ToWide(e.what());
        // Not there, not loadable or without a factory: the module (if any)
        // is closed again as it goes out of scope.
        return nullptr;
    }
}

tnEPIBase* tnEPIPluginCache::createInterface(const std::wstring& serverType, int type) {
    std::lock_guard hold(m_lock);
    const Entry* entry = find(serverType);
    return entry ? entry->factory(type) : nullptr;
}

std::wstring tnEPIPluginCache::lastLoadError() const {
    std::lock_guard hold(m_lock);
    return m_lastLoadError;
}

std::vector<std::wstring> tnEPIPluginCache::loaded() const {
    std::lock_guard hold(m_lock);
    std::vector<std::wstring> names;
    for (const Entry& entry : m_entries) names.push_back(entry.name);
    return names;
}
