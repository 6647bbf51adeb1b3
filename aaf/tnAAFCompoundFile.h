#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tnAAFModel.h"

// A compound file opened read-only: storages with their class ids and the
// streams in them. The container is checked through the bounded cursor before
// libgsf reads it (header, DIFAT, FAT and mini FAT, every sector chain walked
// once with cycles and shared sectors refused, the directory tree reached
// entry by entry to a bounded depth), so libgsf only ever sees a sound
// structure. This file's source and the stored-object layer's are the only
// ones that know libgsf.
namespace aaf {

class CompoundFile {
public:
    class Storage;

    // The file's bytes, kept for the life of the object. Raises AxExHResult:
    // TN_E_AAF_NOT_COMPOUND_FILE, TN_E_AAF_DAMAGED_CONTAINER.
    static std::unique_ptr<CompoundFile> fromBytes(std::vector<std::uint8_t> bytes);
    // A file of this system (a native path), mapped read-only; also
    // TN_E_AAF_FILE_OPEN.
    static std::unique_ptr<CompoundFile> fromPath(const std::string& nativePath);
    ~CompoundFile();
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    const Storage& root() const;
    // The sub-storage of that name, or null when there is none (a stream of
    // that name is no storage).
    const Storage* child(const Storage& storage, const std::wstring& name) const;
    AUID classId(const Storage& storage) const;
    // The whole stream of that name, or nothing when the storage has none;
    // a stream that cannot be read raises TN_E_AAF_DAMAGED_CONTAINER.
    std::optional<std::vector<std::uint8_t>> stream(const Storage& storage, const std::wstring& name) const;

    unsigned sectorSize() const;
    // How many directory entries the file has: no crawl of its objects can
    // meet more distinct storages.
    std::size_t entryCount() const;

    // libgsf's set-up and its messages routed to the log; once per process
    // (AxInit), undone at its end.
    static void initialiseLibrary();
    static void shutdownLibrary();

private:
    struct Impl;
    explicit CompoundFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The check alone: the sector size and the directory entry count of a sound
// container; raises as fromBytes does.
struct ContainerShape {
    unsigned sectorSize = 0;
    std::size_t entries = 0;
};
ContainerShape checkContainer(std::span<const std::uint8_t> bytes);

}  // namespace aaf
