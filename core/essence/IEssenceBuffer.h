#pragma once

#include <cstdint>
#include <memory>

#include "tnPath.h"
#include "tnResult.h"

// The disk input and output of an essence file. An essence file talks only to
// this interface, so a buffer that fetches byte ranges on demand (a restoring
// archive buffer) can stand in for the plain file buffer.
//
// Modes: 0 closed, 1 small reads (64 KiB block), 2 reads (the read block
// size), 3 writes (gathered and written in chunks). Bool results are true for
// success.
class IEssenceBuffer {
public:
    static constexpr std::uint32_t kModeNone = 0;
    static constexpr std::uint32_t kModeSmallReads = 1;
    static constexpr std::uint32_t kModeReads = 2;
    static constexpr std::uint32_t kModeWrites = 3;

    virtual ~IEssenceBuffer() = default;

    virtual tnResult openRead(const tn::Path& path) = 0;
    virtual tnResult openReadWrite(const tn::Path& path) = 0;
    virtual tnResult create(const tn::Path& path) = 0;
    // Returns the former mode.
    virtual std::uint32_t setMode(std::uint32_t mode) = 0;
    // Where the next written byte goes; reads name their position themselves.
    virtual bool seek(std::uint64_t position) = 0;
    virtual bool read(std::uint64_t position, void* data, std::uint32_t length, std::uint32_t* lengthRead) = 0;
    virtual bool write(const void* data, std::uint32_t length, std::uint32_t* lengthWritten) = 0;
    virtual bool flush() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual tn::Path getPath() const = 0;
    // The length of the named file, or this buffer's size when it has a path.
    virtual std::uint64_t sizeOf(const tn::Path& path) = 0;
    virtual std::uint64_t size() = 0;
    // A new, unopened buffer of the same kind and write chunk, owned by the caller.
    virtual std::unique_ptr<IEssenceBuffer> clone() const = 0;
    virtual void setReadBlockSize(std::uint32_t bytes) = 0;
    // The read block of the reads mode (2).
    virtual std::uint32_t readBlockSize() const = 0;
    virtual std::uint32_t mode() const = 0;
    virtual void setReadBufferSize(std::uint32_t bytes) = 0;
    virtual void setReadRangeLength(std::uint64_t length) = 0;
    virtual void setReadRangeStart(std::uint64_t start) = 0;
    // Reads past the block, straight into the caller's memory.
    virtual bool readUncached(std::uint64_t position, void* data, std::uint32_t length, std::uint32_t* lengthRead) = 0;
    // The system error number of the last failed disk read or write.
    virtual std::uint32_t lastError() const = 0;
    // Keeps the IO block resident until the matching unlock.
    virtual void lock() = 0;
    virtual void unlock() = 0;
};
