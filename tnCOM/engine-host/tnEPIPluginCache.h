#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tnEPIBase.h"

// The engine's server plug-ins, each loaded the first time a transfer asks for
// it and kept until the process ends, so every interface object of a transfer
// comes from one loaded copy. A plug-in is the module "tnp" + server type +
// ".so" in the program's own folder (found without regard to case) that
// exports the C function epiFactory(int type).
//
// The server type comes from messages and job files, so it is only ever a
// name: letters, digits, '_' and '-'. Any other text loads nothing and gives
// null, exactly as a plug-in that is not there.
//
// Every lookup, load and factory call runs under the cache's lock: two
// threads of one transfer never load a plug-in twice nor run a factory at the
// same time. Nothing is logged or thrown here; null is the failure, and the
// callers log it.
class tnEPIPluginCache {
public:
    // The factory each plug-in exports; the caller owns what it makes.
    using Factory = tnEPIBase* (*)(int type);
    static constexpr const char* kFactoryName = "epiFactory";

    tnEPIPluginCache() = default;
    // Forgets the plug-ins without unloading them: objects they made may
    // outlive the cache.
    ~tnEPIPluginCache() = default;
    tnEPIPluginCache(const tnEPIPluginCache&) = delete;
    tnEPIPluginCache& operator=(const tnEPIPluginCache&) = delete;

    // A new interface object of the type (0 capabilities, 1 reader, 2 copy
    // reader, 3 EDL reader, 4 writer, 5 copy writer, 6 sequence writer) from
    // the server type's plug-in; null when the name is not a plain name, the
    // plug-in does not load or lacks epiFactory, or the factory makes none.
    // A failed load is not remembered: the next request tries again.
    tnEPIBase* createInterface(const std::wstring& serverType, int type);

    // The same, kept as the interface asked for; null (and the object freed)
    // when the factory's object is not one.
    template <typename Interface>
    std::shared_ptr<Interface> createShared(const std::wstring& serverType, int type) {
        std::unique_ptr<tnEPIBase> owned(createInterface(serverType, type));
        auto* typed = dynamic_cast<Interface*>(owned.get());
        if (!typed) return nullptr;
        owned.release();
        return std::shared_ptr<Interface>(typed);
    }

    // Whether a server type may name a plug-in.
    static bool isPluginName(const std::wstring& serverType);
    // "tnp" + server type + ".so"; the name must pass isPluginName.
    static std::string moduleName(const std::wstring& serverType);

    // Why the last plug-in that failed to load did not load (the loader's
    // text); empty after a load that worked.
    std::wstring lastLoadError() const;

    // The plug-ins held, in load order, by the names first asked for.
    std::vector<std::wstring> loaded() const;

private:
    struct Entry {
        std::wstring name;
        Factory factory;
    };

    // The entry of the name (case ignored), loading the plug-in when needed;
    // null when it cannot be had. Called under the lock.
    const Entry* find(const std::wstring& serverType);

    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
    std::wstring m_lastLoadError;
};
