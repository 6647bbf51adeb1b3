/*
 * Holds a file's folder and name as backslash text and turns the joined path into a native one
 * only when a stream or file operation needs it. Reading, writing and the existence test share one
 * private opener, which hands back an error number for its callers to log; deletion maps the path
 * itself. A stream stored by one of the two open calls stays in the object until it is closed or
 * the file is removed, so a caller sets the path, opens, works through the stream and closes.
 */
#include "tnSimpleFile.h"

#include <cerrno>
#include <filesystem>

#include "NativePath.h"
#include "StringUtilities.h"
#include "SystemError.h"
#include "TolvernLog.h"
#include "tnLogModule.h"
#include "tnPath.h"

namespace {

std::wstring toBackslashes(std::wstring text) {
    for (auto& c : text) {
        if (c == L'/') c = L'\\';
    }
    return text;
}

std::filesystem::path nativeOf(const std::wstring& fullPath, int& error) {
    std::error_code code;
    auto native = halvex::platform::nativePath(tn::Path::file(fullPath), code);
    error = code ? code.value() : 0;
    return native;
}

}  // namespace

std::wstring trimTrailingChars(const std::wstring& text, const std::wstring& set) {
    // For "C:\media\" and a set of both slashes the last kept character is at 7, so the 8
    // characters "C:\media" remain. Text made up wholly of set characters becomes empty.
    const std::size_t last = text.find_last_not_of(set);
    return last == std::wstring::npos ? std::wstring() : text.substr(0, last + 1);
}

int tnSimpleFile::setPath(const std::wstring& folder, const std::wstring& name) {
    std::wstring path = toBackslashes(folder);
    // An empty folder gets no backslash, which would turn a relative name into a rooted one. The
    // name is stored as given; its slashes are not converted.
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    m_folder = path;
    m_fileName = name;
    return 0;
}

int tnSimpleFile::setPath(const std::wstring& fullPath) {
    const std::wstring path = toBackslashes(fullPath);
    const std::size_t last = path.rfind(L'\\');
    if (last == std::wstring::npos) {
        m_folder.clear();
        m_fileName = path;
    } else {
        // The backslash stays with the folder: "a/b.xml" becomes "a\" and "b.xml". A path ending
        // in a slash leaves the name empty.
        m_folder = path.substr(0, last + 1);
        m_fileName = path.substr(last + 1);
    }
    return 0;
}

std::wstring tnSimpleFile::fullPath() const {
    std::wstring path = trimTrailingChars(m_folder, L"\\/");
    if (!path.empty()) path += L'\\';
    return path + m_fileName;
}

std::FILE* tnSimpleFile::open(const char* mode, int& error) const {
    const std::wstring path = fullPath();
    if (path.empty()) {
        error = EINVAL;
        return nullptr;
    }
    const auto native = nativeOf(path, error);
    if (error != 0) return nullptr;
    std::FILE* file = std::fopen(native.c_str(), mode);
    // errno is saved at once, before logging or another library call can change it.
    error = file ? 0 : errno;
    return file;
}

bool tnSimpleFile::exists() const {
    int error = 0;
    // The test is a real open, so a file that is present but may not be read also counts as
    // missing.
    if (std::FILE* file = open("rb", error)) {
        std::fclose(file);
        return true;
    }
    TL_WriteLog(7, tnLogModule().c_str(), L"File \"%s\" does not exist (0x%x)", fullPath(),
                halvex::platform::systemError(error));
    return false;
}

bool tnSimpleFile::openForRead() {
    int error = 0;
    m_handle = open("rb", error);
    if (!m_handle) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error opening file \"%s\" - errno %d, lasterr 0x%x", fullPath(), error,
                    halvex::platform::systemError(error));
        return false;
    }
    m_length = std::ftell(m_handle);
    std::fseek(m_handle, 0, SEEK_SET);
    return true;
}

bool tnSimpleFile::openForWrite() {
    int error = 0;
    m_handle = open("wb", error);
    if (!m_handle) {
        TL_WriteLog(7, tnLogModule().c_str(), L"unable to create file \"%s\" - error 0x%x", fullPath(),
                    halvex::platform::systemError(error));
        return false;
    }
    return true;
}

void tnSimpleFile::close() {
    if (m_handle) std::fclose(m_handle);
    m_handle = nullptr;
}

bool tnSimpleFile::remove() {
    close();
    int error = 0;
    const auto native = nativeOf(fullPath(), error);
    if (error == 0) {
        std::error_code ignored;
        // A failure here is ignored because the deletion itself decides the outcome.
        std::filesystem::permissions(native, std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                     ignored);
        std::error_code removed;
        if (std::filesystem::remove(native, removed)) return true;
        // The library's remove returns false without an error code when there was nothing to
        // delete, so ENOENT is filled in for the log.
        error = removed ? removed.value() : ENOENT;
    }
    TL_WriteLog(4, tnLogModule().c_str(), L"Failed to delete file \"%s\" - error 0x%x", fullPath(),
                halvex::platform::systemError(error));
    return false;
}

void tnSimpleFile::setExtension(const std::wstring& extension) {
    const std::size_t dot = m_fileName.rfind(L'.');
    const std::size_t slash = m_fileName.rfind(L'\\');
    // A dot counts only after the last backslash: "clip.mov" with "xml" becomes "clip.xml", but
    // "take.1\clip" becomes "take.1\clip.xml". The extension is passed without its dot.
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) {
        m_fileName = m_fileName.substr(0, dot + 1) + extension;
    } else {
        m_fileName += L'.' + extension;
    }
}

void tnSimpleFile::copyNameFrom(const tnSimpleFile& other, const std::wstring& lastFolder, const std::wstring& baseName,
                                const std::wstring& extension) {
    std::wstring folder = other.m_folder;
    if (!lastFolder.empty()) {
        const std::size_t slash = folder.rfind(L'\\');
        folder = (slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1)) + lastFolder;
    }
    std::wstring name = other.m_fileName;
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos) {
        // Without an extension to keep, a base name is the whole name, and an
        // extension is added to it.
        if (!baseName.empty()) name = baseName;
        if (!extension.empty()) name += L'.' + extension;
    } else {
        // The extension goes first because dot is a position in the old name. "clip.mov" with base
        // "master" and extension "xml" becomes "clip.xml", then "master.xml"; the other way round,
        // dot would point into the new base name.
        if (!extension.empty()) name = name.substr(0, dot + 1) + extension;
        if (!baseName.empty()) name = baseName + name.substr(dot);
    }
    m_folder = folder;
    m_fileName = name;
}
