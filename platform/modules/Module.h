#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Modules (shared libraries and plug-ins) loaded by name from one folder: the
// running program's own, unless a caller names another. A name is a file name
// and never a path, so no outside text can steer a load to another folder, and
// no search path is ever consulted. Names match without regard to case (A-Z
// against a-z; other bytes must be equal). Modules load with every symbol
// bound at once and their symbols kept to themselves, so each module keeps its
// own statics.
//
// Failures throw std::system_error whose text names the module and the reason:
//   invalid_argument           the name is empty, "." or "..", or holds '/', '\' or NUL
//   no_such_file_or_directory  the folder holds no file of that name
//   executable_format_error    the file is there but does not load (the dynamic loader's text)
//   function_not_supported     the module lacks a symbol (the dynamic loader's text)
namespace halvex::platform {

// The folder of the running program; empty when it cannot be told.
std::filesystem::path programFolder();
// The folder of the module (program or shared library) whose code holds the
// address: a plug-in's own folder, wherever the program runs from; empty when
// it cannot be told.
std::filesystem::path moduleFolderOf(const void* address);

// Keeps the shared library whose code holds the address loaded for the rest
// of the process, however its handles are closed: for a library that made
// objects meant to last until the process ends, which an unload would leave
// behind. Nothing for the program itself or an address of no module.
void keepModuleOf(const void* address) noexcept;

// The file in the folder whose name matches: one of exactly that name first,
// else the first in byte order among those that differ only in case.
std::filesystem::path findModule(std::string_view name, const std::filesystem::path& folder);
// The names of the files of the folder that begin with the prefix and end with
// the suffix, both without regard to case, with something between them; in
// byte order. None when the folder cannot be listed.
std::vector<std::string> findModules(std::string_view prefix, std::string_view suffix,
                                     const std::filesystem::path& folder);

// A loaded module; closed when the last handle to it goes, unless kept loaded.
class Module {
public:
    // From the program's folder.
    static Module load(std::string_view name);
    // From another folder: tests, and tools that look beside another program.
    static Module load(std::string_view name, const std::filesystem::path& folder);
    // A library of the system by its file name ("libavcodec.so.59"), found as
    // the program's own needed libraries are: by the dynamic loader's search
    // of the system's library folders. For a program that loads a large
    // library only when a job needs it. The name must be a file name; a
    // library that is not found or does not load throws
    // executable_format_error with the loader's reason. path() is the file
    // the loader took.
    static Module loadSystem(std::string_view name);

    Module() = default;
    ~Module();
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    explicit operator bool() const noexcept { return m_handle != nullptr; }
    // The file loaded.
    const std::filesystem::path& path() const noexcept { return m_path; }

    // The address of an exported symbol.
    void* symbol(const char* name) const;
    template <typename Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

    // Gives the handle up without closing it: the module stays loaded for the
    // rest of the process, for objects it made that outlive this handle.
    void keepLoaded() noexcept;

private:
    Module(void* handle, std::filesystem::path path) noexcept : m_handle(handle), m_path(std::move(path)) {}
    void close() noexcept;

    void* m_handle = nullptr;
    std::filesystem::path m_path;
};

}  // namespace halvex::platform
