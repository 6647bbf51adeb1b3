#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A lock that processes find by name, as a start-up mutex needs: at most one
// holder at a time, released when the holder closes it or its process ends in
// any way (a crash included), never inherited by child processes.
//
// It is an flock on a file named after the lock in the run-time folder:
// $XDG_RUNTIME_DIR/halvex, else /run/halvex, else /tmp/halvex-<uid>. The files
// stay behind; removing a lock file while someone may open it would let two
// holders lock two different files.
namespace halvex::platform {

class NamedLock {
public:
    explicit NamedLock(std::wstring_view name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // True when this object now holds the lock (or held it already); false
    // when another holder has it or the lock file cannot be opened.
    bool tryLock();
    void unlock();
    bool held() const { return m_fd >= 0; }
    // The errno of the last failed tryLock (EWOULDBLOCK when held elsewhere).
    int lastError() const { return m_error; }

    const std::filesystem::path& file() const { return m_file; }

    // The run-time folder, made when missing; empty when no candidate can be
    // made or trusted (a shared folder must be ours alone).
    static std::filesystem::path folder();
    // The file name a lock name maps to: the name in UTF-8, with every byte
    // outside letters, digits, blank, '.', '_' and '-' written as %XX, so no
    // name can reach outside the folder; very long names are shortened and
    // keep a hash of the whole. Ends in ".lock".
    static std::string fileNameFor(std::wstring_view name);

private:
    std::filesystem::path m_file;
    int m_fd = -1;
    int m_error = 0;
};

}  // namespace halvex::platform
