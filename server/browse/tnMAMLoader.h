#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tnMAMBase.h"
#include "tnResult.h"

// Loads asset-management plug-ins by library name and makes their objects. A
// library name is a plain name (letters, digits, '_' and '-'), loaded as the
// module name + ".so" from the program's own folder, found without regard to
// case; any other text loads nothing. A library is loaded at most once per
// loader (names compared without case) and never unloaded once it had a
// factory, since the objects it made outlive the loader. Every lookup, load
// and factory call runs under the loader's lock. Nothing is logged here: null
// is the failure and the caller logs it.
class tnMAMLoader {
public:
    using Factory = tnMAMBase* (*)(std::int32_t feature, const std::wstring& name);
    static constexpr const char* kFactoryName = "mamFactory";

    tnMAMLoader() = default;
    tnMAMLoader(const tnMAMLoader&) = delete;
    tnMAMLoader& operator=(const tnMAMLoader&) = delete;

    // A new plug-in object of the library (feature 0, the name as given),
    // owned by the caller; null when the library does not load, lacks the
    // factory, or the factory makes no plug-in. A factory's tnException
    // passes to the caller.
    IMamPluginBase* getMAMPlugin(const std::wstring& libraryName);

    // Whether a text may name a library.
    static bool isLibraryName(const std::wstring& name);

    // The libraries loaded, by the names first asked for.
    std::vector<std::wstring> loaded() const;

private:
    struct Entry {
        std::wstring name;
        Factory factory;
    };

    // Called under the lock.
    Factory findFactory(const std::wstring& libraryName);

    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
};

// The plug-ins of the server, in the order they were loaded.
using MAMPluginSet = std::vector<std::shared_ptr<IMamPluginBase>>;

// Configures every plug-in of the set; one that raises tnMAMPluginException
// is logged and removed. Other exceptions pass.
void configureMAMPlugins(MAMPluginSet& plugins, CBrowseCfg* registry);

// One notice to every plug-in of the set, in order, whatever the earlier ones
// answered. A plug-in's answer counts as 0 when it is not negative or is
// E_NOTIMPL, and when it fails with its warn-on-failure flag set (then
// logged); the result is the last plug-in's (0 for an empty set).
tnResult sendMAMPendingTransfer(const MAMPluginSet& plugins, const MAMTransferRecord& record);
tnResult sendMAMStartedTransfer(const MAMPluginSet& plugins, const MAMTransferRecord& record);
tnResult sendMAMMovieTransferred(const MAMPluginSet& plugins, const MAMTransferRecord& record);
tnResult sendMAMTransferCompleted(const MAMPluginSet& plugins, const MAMTransferRecord& record);
tnResult sendMAMTransferFailed(const MAMPluginSet& plugins, const MAMTransferRecord& record);

// The external clip-id question to every plug-in that answers it, by the same
// rule; plug-ins without it are skipped. 0 when none answers it.
tnResult getMAMExternalID(const MAMPluginSet& plugins, std::int64_t request, std::int64_t reply);
