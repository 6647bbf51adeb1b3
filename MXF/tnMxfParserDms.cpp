// The parser's descriptive-metadata modules: sets for keys that the label
// dictionary does not know, offered by "dms" libraries of the program's folder.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Module.h"
#include "tnDmsModule.h"
#include "tnMxf.h"
#include "tnMxfParser.h"

namespace {

bool isDmsModuleName(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower.size() > 6 && lower.rfind("dms", 0) == 0 && lower.compare(lower.size() - 3, 3, ".so") == 0;
}

}  // namespace

bool tnMxfParser::loadDmsModules() { return loadDmsModules(halvex::platform::programFolder()); }

bool tnMxfParser::loadDmsModules(const std::filesystem::path& folder) {
    // One scan per parser: a folder without modules is not listed again for
    // every unknown key of the file.
    if (m_dmsScanned) return !m_dmsModules.empty();
    m_dmsScanned = true;
    if (folder.empty()) return false;
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (isDmsModuleName(name) && it->is_regular_file(error)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        auto module = std::make_unique<tnDmsModule>();
        // Loaded by its full path in that folder, never through a search path.
        if (!module->load(name, folder)) continue;
        module->initialise();
        if (module->initialised()) m_dmsModules.push_back(std::move(module));
    }
    return !m_dmsModules.empty();
}

bool tnMxfParser::createModuleSet(const tnUL& key, KLVset*& out) {
    if (m_dmsModules.empty() && !loadDmsModules()) return false;
    const auto wrapper = getWrapper();
    if (!wrapper) return false;
    for (const auto& module : m_dmsModules) {
        KLVset* set = nullptr;
        if (module->createAssSet(key, *wrapper, set) == TN_S_OK && set) {
            out = set;
            return true;
        }
    }
    return false;
}
