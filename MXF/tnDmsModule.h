#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "Module.h"
#include "tnResult.h"

class KLVset;
class tnMxf;
class tnUL;

// A descriptive-metadata module: a library of the program's folder whose name
// starts "dms", offering application-specific sets that the label dictionary
// does not know. Its four entry points have C linkage; createAssSet makes a
// set for a key it knows, which then reads itself from the KLV stream. The
// module must stay loaded while any of its sets lives.
class tnDmsModule {
public:
    using InitAss = std::int32_t (*)();
    // (key, wrapper, out set): 0 and a set when the module knows the key.
    using CreateAssSet = std::int32_t (*)(const tnUL* key, tnMxf* wrapper, KLVset** set);

    static constexpr tnResult kEntryMissing = TN_E_DMS_LIBRARY_INITIALISE;

    // Loads the module of that file name from the folder by its full path;
    // false (logged) when it does not load.
    bool load(const std::string& fileName, const std::filesystem::path& folder);
    // The same for a file named by its full path.
    bool load(const std::filesystem::path& file) { return load(file.filename().string(), file.parent_path()); }
    // Looks up the entry points and runs initAss: its result, or kEntryMissing
    // when an entry point is missing. Initialised when the result is not negative.
    tnResult initialise();
    tnResult bind() { return initialise(); }
    tnResult createAssSet(const tnUL& key, tnMxf& wrapper, KLVset*& set) const;

    bool initialised() const { return m_initialised; }
    const halvex::platform::Module& module() const { return m_module; }

private:
    halvex::platform::Module m_module;
    bool m_initialised = false;
    InitAss m_initAss = nullptr;
    CreateAssSet m_createAssSet = nullptr;
    void* m_getAssUL = nullptr;
    void* m_populateAss = nullptr;
};

using dmsModule = tnDmsModule;
