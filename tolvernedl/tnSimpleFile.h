#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// One file named by folder and file name, held open as a runtime stream while
// a caller reads or writes it whole through handle(). Paths keep the system's
// form (backslashes); they are mapped to this platform's when opened. The
// owner closes the stream: destroying the object does not.
class tnSimpleFile {
public:
    tnSimpleFile() = default;
    tnSimpleFile(const tnSimpleFile&) = delete;
    tnSimpleFile& operator=(const tnSimpleFile&) = delete;
    virtual ~tnSimpleFile() = default;
    virtual bool isOpen() const { return m_handle != nullptr; }

    // Folder (slashes become backslashes, one appended when missing) and name;
    // without a name the path is split at its last backslash.
    int setPath(const std::wstring& folder, const std::wstring& name);
    int setPath(const std::wstring& fullPath);
    // The folder without its trailing separators, a backslash, the name.
    std::wstring fullPath() const;
    const std::wstring& folder() const { return m_folder; }
    const std::wstring& fileName() const { return m_fileName; }

    // Whether the file opens for reading; the object's own stream is untouched.
    bool exists() const;
    bool openForRead();
    // Creates or empties the file and keeps it open.
    bool openForWrite();
    void close();
    // Closes, makes the file writable and deletes it; false (logged) when the
    // file could not be deleted.
    bool remove();
    // Replaces the name's extension, or appends one.
    void setExtension(const std::wstring& extension);
    // This object's folder and name from another's: the last folder level, the
    // base name and the extension replaced where given (empty: kept).
    void copyNameFrom(const tnSimpleFile& other, const std::wstring& lastFolder = {}, const std::wstring& baseName = {},
                      const std::wstring& extension = {});

    std::FILE* handle() const { return m_handle; }
    // The stream position when the file was opened for reading.
    std::int64_t length() const { return m_length; }

private:
    std::FILE* open(const char* mode, int& error) const;

    std::FILE* m_handle = nullptr;
    std::int64_t m_length = 0;
    std::wstring m_folder;
    std::wstring m_fileName;
};

// The text up to and including its last character outside the set.
std::wstring trimTrailingChars(const std::wstring& text, const std::wstring& set);
