#pragma once

#include <cstdint>
#include <memory>

#include "tnExport.h"
#include "tnPath.h"

namespace halvex::platform {
class File;
}

// Scoped file handles whose kind fixes what they do, what they let others do
// meanwhile and how the file is created. While a handle is open, another open
// of the same file that these rules refuse fails, in this process or another.
namespace tnUtils::Files {

// The values the kinds report, in the system's numbering.
inline constexpr std::uint32_t kAccessRead = 0x80000000u;
inline constexpr std::uint32_t kAccessWrite = 0x40000000u;
inline constexpr std::uint32_t kShareNone = 0;
inline constexpr std::uint32_t kShareRead = 1;
inline constexpr std::uint32_t kShareWrite = 2;
inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kOpenAlways = 4;
inline constexpr std::uint32_t kTruncateExisting = 5;

class TN_EXPORT FileHandle {
public:
    FileHandle() = default;
    virtual ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    virtual std::uint32_t Access() const = 0;
    virtual std::uint32_t ShareMode() const = 0;
    virtual std::uint32_t CreationDisposition() const = 0;

    // Opens the file (closing what this handle held); throws tnException
    // "Unable to open file <path>" and stays closed on failure.
    void Open(const tn::Path& path);
    void Close();

    bool IsOpen() const { return m_file != nullptr; }
    // The open file, for reads, writes and locks through the platform layer;
    // a closed one while the handle is closed.
    const halvex::platform::File& Native() const;

private:
    std::unique_ptr<halvex::platform::File> m_file;
};

class TN_EXPORT FileHandleRead : public FileHandle {
public:
    std::uint32_t Access() const override { return kAccessRead; }
    std::uint32_t ShareMode() const override { return kShareRead; }
    std::uint32_t CreationDisposition() const override { return kOpenExisting; }
};

class TN_EXPORT FileHandleWrite : public FileHandle {
public:
    std::uint32_t Access() const override { return kAccessWrite; }
    std::uint32_t ShareMode() const override { return kShareRead; }
};

// Creates the file, or empties an existing one.
class TN_EXPORT FileHandleWriteNew : public FileHandleWrite {
public:
    std::uint32_t CreationDisposition() const override { return kCreateAlways; }
};

class TN_EXPORT FileHandleWriteExisting : public FileHandleWrite {
public:
    std::uint32_t CreationDisposition() const override { return kOpenExisting; }
};

class TN_EXPORT FileHandleWriteNewOrExisting : public FileHandleWrite {
public:
    std::uint32_t CreationDisposition() const override { return kOpenAlways; }
};

// Reads and writes, shares nothing, and empties the file once it holds it.
class TN_EXPORT FileHandleWriteExclusive : public FileHandleWriteNewOrExisting {
public:
    std::uint32_t Access() const override { return kAccessRead | kAccessWrite; }
    std::uint32_t ShareMode() const override { return kShareNone; }
    std::uint32_t CreationDisposition() const override { return kCreateAlways; }
};

}  // namespace tnUtils::Files
