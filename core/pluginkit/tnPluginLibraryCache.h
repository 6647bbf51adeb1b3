#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tnEPIBase.h"

class tnEPICopyReader;
class tnEPIReader;

// Server plug-in libraries loaded by name, each the first time an owner asks
// for it, and the interface objects their factories make. Every object that
// reaches other plug-ins owns one: the engine's transfer server, the EDL
// plug-in's readers and essence-server back-ends, the archive plug-in's
// reader. A library is a module of the program's folder (found without
// regard to case: platform/modules), "tnp" + server type + ".so", that
// exports the C function epiFactory(int type).
//
// A library stays loaded for the rest of the process once an entry holds it:
// objects it made may outlive the cache. A library that does not load, or
// lacks the factory, leaves no entry (and is closed again), so the next
// request tries once more.
//
// Every lookup, load and factory call runs under the cache's lock: two
// threads of one owner never load a library twice nor run a factory at the
// same time. Nothing is logged or thrown here; null is the failure and the
// callers log it. An exception thrown by a factory passes to the caller.
class tnPluginLibraryCache {
public:
    // The factory each plug-in exports; the caller owns what it makes.
    using Factory = tnEPIBase* (*)(int type);
    static constexpr const char* kFactoryName = "epiFactory";

    tnPluginLibraryCache() = default;
    // Forgets the libraries without unloading them.
    ~tnPluginLibraryCache() = default;
    tnPluginLibraryCache(const tnPluginLibraryCache&) = delete;
    tnPluginLibraryCache& operator=(const tnPluginLibraryCache&) = delete;

    // A new object of the interface number (tnEPIBase::Interface) from the
    // library's factory, owned by the caller; null when the library does not
    // load, lacks the factory, or its factory makes none. A new object on
    // every call, also for a library already held.
    tnEPIBase* create(const std::wstring& library, int type);
    // create with 0, 1 or 2, as that interface; null (the object freed at
    // once) when the factory's object is not one.
    tnEPICapabilities* capabilities(const std::wstring& library);
    tnEPIReader* reader(const std::wstring& library);
    tnEPICopyReader* copyReader(const std::wstring& library);

    // create, kept as the interface asked for; null (and the object freed)
    // when the factory's object is not one.
    template <typename Interface>
    std::shared_ptr<Interface> createAs(const std::wstring& library, int type) {
        return std::shared_ptr<Interface>(owned<Interface>(create(library, type)));
    }

    // The library of a server type: "tnp" + type + ".so".
    static std::wstring libraryName(const std::wstring& serverType);

    // Why the last library that failed to load did not load (the loader's
    // text); empty after a load that worked.
    std::wstring lastLoadError() const;
    // The libraries held, in load order, by the names first asked for.
    std::vector<std::wstring> loaded() const;

protected:
    // For the thin names over the cache: notes why a request loaded nothing.
    void setLastLoadError(const std::wstring& reason);
    // The object as the interface, or null with the object freed.
    template <typename Interface>
    static std::unique_ptr<Interface> owned(tnEPIBase* object) {
        std::unique_ptr<tnEPIBase> made(object);
        auto* as = dynamic_cast<Interface*>(made.get());
        if (as == nullptr) return nullptr;
        made.release();
        return std::unique_ptr<Interface>(as);
    }

private:
    struct Entry {
        std::wstring name;
        Factory factory;
    };

    // The stored factory of the name (case ignored); null when none is held.
    // Called under the lock.
    Factory find(const std::wstring& library) const;
    // find, else load the library and keep its entry. Called under the lock.
    Factory findOrLoad(const std::wstring& library);

    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
    std::wstring m_lastLoadError;
};

// The engine's name over the cache: plug-ins by server type. The server type
// comes from messages and job files, so it is only ever a name: letters,
// digits, '_' and '-'. Any other text loads nothing and gives null, exactly
// as a plug-in that is not there.
class tnEPIPluginCache : public tnPluginLibraryCache {
public:
    // A new interface object of the type from the server type's plug-in.
    tnEPIBase* createInterface(const std::wstring& serverType, int type);
    // The same, kept as the interface asked for.
    template <typename Interface>
    std::shared_ptr<Interface> createShared(const std::wstring& serverType, int type) {
        return std::shared_ptr<Interface>(owned<Interface>(createInterface(serverType, type)));
    }

    // Whether a server type may name a plug-in.
    static bool isPluginName(const std::wstring& serverType);
    // "tnp" + server type + ".so"; the name must pass isPluginName.
    static std::string moduleName(const std::wstring& serverType);
};

// The archive plug-in's name for its reader's cache.
using tnGEAPluginCache = tnPluginLibraryCache;
