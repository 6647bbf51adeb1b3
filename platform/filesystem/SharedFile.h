#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "File.h"

// Opening files under the system's sharing rules: every open says what it
// does (read, write) and what it lets other opens do meanwhile; an open that
// conflicts with one already held fails, between threads and between processes.
// The rules are kept with open-file-description locks on marker bytes far past
// any real data, so they bind only the system's own opens.
namespace halvex::platform {

enum class Creation {
    CreateNew,         // fails when the file exists
    CreateAlways,      // creates, or empties an existing file
    OpenExisting,      // fails when the file is missing
    OpenAlways,        // creates when missing
    TruncateExisting,  // empties an existing file; fails when missing
};

struct OpenMode {
    bool read = false;
    bool write = false;
    bool othersRead = false;
    bool othersWrite = false;
    Creation creation = Creation::OpenExisting;
};

// The open file, or a closed one with error set (errno too): EBUSY when the
// sharing rules refuse the open, EISDIR for a folder. A file is emptied only
// once the open is granted.
File openShared(const std::filesystem::path& file, const OpenMode& mode, std::error_code& error);

// A byte-range lock on an open file, exclusive (the file must be open for
// writing) or shared; it never waits. False with errno set (EAGAIN when held
// by another). A length of 0 locks nothing; a range running to the end of
// the largest file ("the whole file") is cut short before the bytes that keep
// the sharing rules.
bool lockRange(const File& file, std::uint64_t offset, std::uint64_t length, bool exclusive);
bool unlockRange(const File& file, std::uint64_t offset, std::uint64_t length);

}  // namespace halvex::platform
