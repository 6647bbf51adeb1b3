/*
 * Loads plug-in libraries on first request, remembers their factory functions and makes interface
 * objects from them. A request goes from the typed calls through create to findOrLoad, which looks
 * among the held entries before it loads. Entries and the last error text share one mutex, taken
 * by the public calls and by setLastLoadError, while find and findOrLoad expect it to be held
 * already. The server-type layer checks the name first and then uses the same path.
 */
#include "tnPluginLibraryCache.h"

#include <exception>

#include "Module.h"
#include "StringUtilities.h"
#include "tnEPICopy.h"
#include "tnEPIReader.h"

namespace {

// The ranges are plain ASCII, so an accented letter is refused whatever the locale.
bool isNameCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'-';
}

}  // namespace

// A server type "x1" gives "tnpx1.so".
std::wstring tnPluginLibraryCache::libraryName(const std::wstring& serverType) { return L"tnp" + serverType + L".so"; }

tnPluginLibraryCache::Factory tnPluginLibraryCache::find(const std::wstring& library) const {
    // Both sides are lowered for the comparison only; the entry keeps the spelling it was first
    // asked for with.
    const std::wstring wanted = tnUtils::Strings::ToLower(library);
    for (const Entry& entry : m_entries) {
        if (tnUtils::Strings::ToLower(entry.name) == wanted) return entry.factory;
    }
    return nullptr;
}

tnPluginLibraryCache::Factory tnPluginLibraryCache::findOrLoad(const std::wstring& library) {
    if (const Factory factory = find(library)) return factory;
    try {
        // A name is a file name of the program's folder, never a path: the
        // module layer refuses anything else.
        halvex::platform::Module module = halvex::platform::Module::load(tnUtils::Strings::ToUtf8(library));
        const auto factory = module.function<Factory>(kFactoryName);
        // Libraries stay for the rest of the process: the objects they made
        // may outlive this cache and its owner.
        module.keepLoaded();
        // The entry is added last, after the load, the factory lookup and keepLoaded have all gone
        // through, so a held factory pointer never refers to a closed library.
        m_entries.push_back({library, factory});
        // Only a fresh load clears the text; a hit among the held entries returns earlier and
        // leaves an older reason standing.
        m_lastLoadError.clear();
        return factory;
    } catch (const std::exception& e) {
        m_lastLoadError = tnUtils::Strings::ToWide(e.what());
        // Not there, not loadable or without a factory: the module (if any)
        // is closed again as it goes out of scope.
        return nullptr;
    }
}

tnEPIBase* tnPluginLibraryCache::create(const std::wstring& library, int type) {
    // The lock also covers the factory call and is not recursive, so a factory must not call back
    // into the same cache on this thread.
    std::lock_guard hold(m_lock);
    const Factory factory = findOrLoad(library);
    return factory ? factory(type) : nullptr;
}

tnEPICapabilities* tnPluginLibraryCache::capabilities(const std::wstring& library) {
    // The lock is already released when the type is checked; release then passes ownership to the
    // caller as a bare pointer.
    return owned<tnEPICapabilities>(create(library, tnEPIBase::kCapabilities)).release();
}

tnEPIReader* tnPluginLibraryCache::reader(const std::wstring& library) {
    return owned<tnEPIReader>(create(library, tnEPIBase::kReader)).release();
}

tnEPICopyReader* tnPluginLibraryCache::copyReader(const std::wstring& library) {
    return owned<tnEPICopyReader>(create(library, tnEPIBase::kCopyReader)).release();
}

std::wstring tnPluginLibraryCache::lastLoadError() const {
    std::lock_guard hold(m_lock);
    return m_lastLoadError;
}

void tnPluginLibraryCache::setLastLoadError(const std::wstring& reason) {
    // Takes the lock itself, so it must not be called with the lock held; findOrLoad writes the
    // member directly for that reason.
    std::lock_guard hold(m_lock);
    m_lastLoadError = reason;
}

std::vector<std::wstring> tnPluginLibraryCache::loaded() const {
    std::lock_guard hold(m_lock);
    std::vector<std::wstring> names;
    for (const Entry& entry : m_entries) names.push_back(entry.name);
    return names;
}

bool tnEPIPluginCache::isPluginName(const std::wstring& serverType) {
    if (serverType.empty()) return false;
    for (const wchar_t c : serverType) {
        if (!isNameCharacter(c)) return false;
    }
    return true;
}

std::string tnEPIPluginCache::moduleName(const std::wstring& serverType) {
    return tnUtils::Strings::ToUtf8(libraryName(serverType));
}

tnEPIBase* tnEPIPluginCache::createInterface(const std::wstring& serverType, int type) {
    // The check comes before the name is built, so text such as "a/b" never reaches the module
    // loader.
    if (!isPluginName(serverType)) {
        setLastLoadError(L"Not a plug-in name");
        return nullptr;
    }
    return create(libraryName(serverType), type);
}
