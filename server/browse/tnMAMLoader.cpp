/*
 * Turns library names into plug-in objects and passes transfer notices and clip-id questions to a
 * set of them. A name is first looked up among the libraries already loaded, then checked, loaded
 * and remembered together with its factory, all under one lock. The functions on a plug-in set
 * take no lock and work outside the loader: configuring drops the plug-ins that refuse, and the
 * sending functions run through the set in order. Each answer goes through one rule that decides
 * whether a failure reaches the caller or is only logged.
 */
#include "tnMAMLoader.h"

#include <algorithm>
#include <exception>

#include "CatalogueLog.h"
#include "Module.h"
#include "StringUtilities.h"

using namespace halvexServer;

namespace {

// Dots and path separators fail this test, and so do letters outside ASCII.
bool isNameCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'-';
}

bool isNotFailure(tnResult result) { return result >= 0 || result == IMamPluginBase::kNotImplemented; }

// The plug-in's answer by the result rule, logged when its flag lets it pass.
tnResult weigh(const IMamPluginBase& plugin, tnResult result, const wchar_t* failureFormat, const wchar_t* notice) {
    if (isNotFailure(result)) return TN_S_OK;
    if (!plugin.warnOnFailure()) return result;
    // The format must match the branch: two %s with a notice name, one without.
    if (notice) {
        serverLog(kLogWarning, failureFormat, notice, plugin.pluginName());
    } else {
        serverLog(kLogWarning, failureFormat, plugin.pluginName());
    }
    return TN_S_OK;
}

using Notice = tnResult (IMamPluginBase::*)(const MAMTransferRecord*);

tnResult sendNotice(const MAMPluginSet& plugins, const MAMTransferRecord& record, Notice notice,
                    const wchar_t* noticeName) {
    tnResult result = TN_S_OK;
    for (const auto& plugin : plugins) {
        // Each answer replaces the one before, so a failure of the first plug-in followed by a
        // success of the second returns TN_S_OK. An exception from a plug-in ends the loop and the
        // later ones are not told.
        result = weigh(*plugin, ((*plugin).*notice)(&record), L"Failed to send \"%s\" message using %s MAM Plugin",
                       noticeName);
    }
    return result;
}

}  // namespace

bool tnMAMLoader::isLibraryName(const std::wstring& name) {
    // The empty name needs its own test because all_of is true for an empty range.
    return !name.empty() && std::all_of(name.begin(), name.end(), isNameCharacter);
}

tnMAMLoader::Factory tnMAMLoader::findFactory(const std::wstring& libraryName) {
    const std::wstring wanted = tnUtils::Strings::ToLower(libraryName);
    for (const Entry& entry : m_entries) {
        if (tnUtils::Strings::ToLower(entry.name) == wanted) return entry.factory;
    }
    // The names come from the catalogue: only a plain name may reach the
    // loader, so none can point it at another folder.
    if (!isLibraryName(libraryName)) return nullptr;
    try {
        halvex::platform::Module module = halvex::platform::Module::load(tnUtils::Strings::ToUtf8(libraryName) + ".so");
        // Looked up before the module is pinned and listed, so a library without the factory
        // leaves no entry and a later request tries it again.
        const auto factory = module.function<Factory>(kFactoryName);
        // The objects a factory made live as long as the server keeps them,
        // beyond this loader.
        module.keepLoaded();
        m_entries.push_back({libraryName, factory});
        return factory;
    } catch (const std::exception&) {
        // Not there, not loadable or without a factory: a module that loaded
        // is closed again as it goes out of scope.
        return nullptr;
    }
}

IMamPluginBase* tnMAMLoader::getMAMPlugin(const std::wstring& libraryName) {
    std::lock_guard hold(m_lock);
    const Factory factory = findFactory(libraryName);
    if (!factory) return nullptr;
    // The factory runs with the lock held, and the mutex is not recursive, so a factory must not
    // call back into the same loader. Until the type is known the object is held here, so one that
    // is no IMamPluginBase is deleted on return.
    std::unique_ptr<tnMAMBase> made(factory(0, libraryName));
    auto* plugin = dynamic_cast<IMamPluginBase*>(made.get());
    if (plugin) made.release();
    return plugin;
}

std::vector<std::wstring> tnMAMLoader::loaded() const {
    std::lock_guard hold(m_lock);
    std::vector<std::wstring> names;
    for (const Entry& entry : m_entries) names.push_back(entry.name);
    return names;
}

void configureMAMPlugins(MAMPluginSet& plugins, CBrowseCfg* registry) {
    // The end is read anew on each pass because erase invalidates it.
    for (auto it = plugins.begin(); it != plugins.end();) {
        try {
            (*it)->configure(registry);
            ++it;
        } catch (const tnMAMPluginException& e) {
            // The text goes in as an argument, so a percent sign in a plug-in's message is not
            // read as a format.
            serverLog(kLogInfo, L"%s",
                      (*it)->pluginName() + L" failed to load: " + e.message() + L" [File: " + e.file() + L", Line: " +
                          std::to_wstring(e.line()) + L"]");
            serverLog(kLogError, L"Failed to load MAM plugin [%s] - check configuration", e.pluginName());
            // Comes after the logging, which still uses the plug-in; erase returns the next one,
            // so none is skipped.
            it = plugins.erase(it);
        }
    }
}

// This function and the four after it differ only in the method called and the name shown in the
// warning.
tnResult sendMAMPendingTransfer(const MAMPluginSet& plugins, const MAMTransferRecord& record) {
    return sendNotice(plugins, record, &IMamPluginBase::pendingTransfer, L"Pending Transfer");
}

tnResult sendMAMStartedTransfer(const MAMPluginSet& plugins, const MAMTransferRecord& record) {
    return sendNotice(plugins, record, &IMamPluginBase::startedTransfer, L"Started Transfer");
}

tnResult sendMAMMovieTransferred(const MAMPluginSet& plugins, const MAMTransferRecord& record) {
    return sendNotice(plugins, record, &IMamPluginBase::movieTransferred, L"Movie Transferred");
}

tnResult sendMAMTransferCompleted(const MAMPluginSet& plugins, const MAMTransferRecord& record) {
    return sendNotice(plugins, record, &IMamPluginBase::transferCompleted, L"Transfer Completed");
}

tnResult sendMAMTransferFailed(const MAMPluginSet& plugins, const MAMTransferRecord& record) {
    return sendNotice(plugins, record, &IMamPluginBase::transferFailed, L"Transfer Failed");
}

tnResult getMAMExternalID(const MAMPluginSet& plugins, std::int64_t request, std::int64_t reply) {
    tnResult result = TN_S_OK;
    for (const auto& plugin : plugins) {
        const auto query = std::dynamic_pointer_cast<IMamPluginWithQuery>(plugin);
        // A skipped plug-in leaves the result alone: if the first one fails with -5 and the second
        // has no query, -5 is returned.
        if (!query) continue;
        result = weigh(*query, query->getExternalID(request, reply),
                       L"Failed to retrieve \"External ID\" using %s MAM Plugin", nullptr);
    }
    return result;
}
