/*
 * Finds a shared library by file name in one folder, opens it through the dynamic loader and owns
 * the handle until it is closed or given up. A load from a folder goes from name check to folder
 * scan to dlopen on an absolute path; a system library skips the scan and leaves the search to the
 * loader. Failed loads and symbol lookups throw through one helper, while the queries for a folder
 * or a list of names answer trouble with an empty result.
 */
#include "Module.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace halvex::platform {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(std::errc code, const std::string& text) {
    throw std::system_error(std::make_error_code(code), text);
}

std::string inQuotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

bool validName(std::string_view name) {
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // end before it and a name with an embedded NUL would pass, to be cut short at dlopen.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == name.npos;
}

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Sizes are compared first because std::equal reads as many characters from b as a has.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldCase(x) == foldCase(y); });
}

// The loader's last message, or a stand-in when it has none.
std::string loaderText() {
    // dlerror hands out a message once and clears it, so this must be called once per failure.
    const char* text = ::dlerror();
    return text ? text : "no reason given";
}

}  // namespace

fs::path programFolder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program.parent_path();
}

fs::path moduleFolderOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    // dladdr1 returns 0 for an address inside no loaded module. The link map belongs to the loader
    // and is only read here.
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) return {};
    // The program's own entry has no name.
    if (map->l_name == nullptr || *map->l_name == '\0') return programFolder();
    std::error_code error;
    const fs::path file = fs::canonical(map->l_name, error);
    return error ? fs::path() : file.parent_path();
}

std::vector<std::string> findModules(std::string_view prefix, std::string_view suffix, const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        const std::string_view name(entry);
        std::error_code statusError;
        // The length test must come first: it keeps the subtraction for the suffix from wrapping
        // round and stops prefix and suffix from overlapping. With "tnp" and ".so", "tnp.so" has 6
        // characters, not more than 3 + 3, and is skipped.
        if (name.size() <= prefix.size() + suffix.size() || !sameIgnoringCase(name.substr(0, prefix.size()), prefix) ||
            !sameIgnoringCase(name.substr(name.size() - suffix.size()), suffix) || !it->is_regular_file(statusError)) {
            continue;
        }
        found.push_back(entry);
    }
    // Directory order is unspecified, so sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

void keepModuleOf(const void* address) noexcept {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) return;
    // An empty name marks the program itself, which is never unloaded, so there is nothing to
    // keep.
    if (map->l_name == nullptr || *map->l_name == '\0') return;
    // Only marks the library already loaded; the handle this takes is never
    // given back.
    ::dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

fs::path findModule(std::string_view name, const fs::path& folder) {
    if (!validName(name)) fail(std::errc::invalid_argument, "module name " + inQuotes(name) + " is not a file name");
    std::error_code error;
    fs::path found;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        std::error_code statusError;
        if (!sameIgnoringCase(entry, name) || !it->is_regular_file(statusError)) continue;
        if (entry == name) return it->path();
        // Keeps the smallest name seen so far, so the choice doesn't depend on directory order;
        // the scan goes on because an exact match may still follow.
        if (found.empty() || entry < found.filename().string()) found = it->path();
    }
    // A folder that cannot be listed ends here too, since the iteration error is not told apart
    // from a missing file.
    if (found.empty()) {
        fail(std::errc::no_such_file_or_directory, "no module " + inQuotes(name) + " in " + inQuotes(folder.string()));
    }
    return found;
}

Module Module::load(std::string_view name) {
    const fs::path folder = programFolder();
    if (folder.empty()) fail(std::errc::no_such_file_or_directory, "the program's folder is unknown");
    return load(name, folder);
}

Module Module::load(std::string_view name, const fs::path& folder) {
    // An absolute path: the loader takes the file itself and searches nowhere.
    fs::path file = fs::absolute(findModule(name, folder));
    // With RTLD_NOW an unresolved symbol fails the load here instead of at a later call.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fail(std::errc::executable_format_error, "cannot load module " + inQuotes(file.string()) + ": " + loaderText());
    }
    return Module(handle, std::move(file));
}

Module Module::loadSystem(std::string_view name) {
    if (!validName(name)) fail(std::errc::invalid_argument, "library name " + inQuotes(name) + " is not a file name");
    // The view need not end in a NUL, which dlopen needs, hence the copy. Having no slash, the
    // name sends dlopen to its own search.
    const std::string file(name);
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        fail(std::errc::executable_format_error, "cannot load library " + inQuotes(name) + ": " + loaderText());
    link_map* map = nullptr;
    // Stands as the path if the loader cannot tell which file it took.
    fs::path path = name;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) path = map->l_name;
    return Module(handle, std::move(path));
}

Module::~Module() { close(); }

Module::Module(Module&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_path(std::move(other.m_path)) {}

Module& Module::operator=(Module&& other) noexcept {
    // Without this test a self-move would close the module's own handle.
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_path = std::move(other.m_path);
    }
    return *this;
}

void* Module::symbol(const char* name) const {
    // Reached for a default-built or moved-from object, and after keepLoaded.
    if (!m_handle) fail(std::errc::function_not_supported, "no module loaded to look up " + inQuotes(name) + " in");
    ::dlerror();
    void* address = ::dlsym(m_handle, name);
    // A symbol whose value is null counts as missing; the loader then has no message, as the older
    // one was cleared above.
    if (!address) {
        fail(std::errc::function_not_supported,
             "module " + inQuotes(m_path.string()) + " has no symbol " + inQuotes(name) + ": " + loaderText());
    }
    return address;
}

// The path stays, but the object turns false and symbol() throws from here on.
void Module::keepLoaded() noexcept { m_handle = nullptr; }

// Gives back one reference; the loader may unload the library once none are left. Clearing the
// handle makes a second call harmless.
void Module::close() noexcept {
    if (m_handle) ::dlclose(m_handle);
    m_handle = nullptr;
}

}  // namespace halvex::platform
