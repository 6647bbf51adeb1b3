#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tnEPIBase.h"
#include "tnPath.h"
#include "tnResult.h"

class IEssenceBuffer;
class IReaderClip;
class SrvrParam;
class tnEssenceFile;

// The source side of a copy transfer (epiFactory interface 2): it lists the
// source files and prepares an essence file for each; the engine reads them
// itself and turns them into copy messages (tnCopyMessage.h).
class tnEPICopyReader : public tnEPIBase {
public:
    // One source file.
    struct CopySourceFile {
        tn::Path path;
        std::shared_ptr<tnEssenceFile> essence;
        std::wstring name;
        std::int32_t flag = 1;
        void* pointer = nullptr;
        // The length the engine's packet stream last read, 0 until known.
        std::uint64_t length = 0;

        CopySourceFile(tn::Path path_, std::shared_ptr<tnEssenceFile> essence_)
            : path(std::move(path_)), essence(std::move(essence_)) {}
        CopySourceFile(CopySourceFile&&) = default;
        CopySourceFile& operator=(CopySourceFile&&) = default;
        // The essence file is closed when it is open: the engine may stop
        // reading anywhere.
        ~CopySourceFile();
    };
    using Buffers = std::vector<std::shared_ptr<IEssenceBuffer>>;

    // The engine's read-cache time-out, in milliseconds, when it has only a
    // copy reader.
    virtual std::uint32_t cacheBytes() const = 0;
    // Lists the source's files, one essence file over each of the buffers
    // (in order); count: the messages the copy needs, an open and one data
    // message per tnCopyMessage::kMaxData bytes for each file.
    virtual tnResult copyParse(const SrvrParam& source, void* unused, std::uint32_t& count, const Buffers& buffers) = 0;
    // True when the file exists, after trying the host or drive alias of the
    // path (kept in path when that one exists).
    virtual bool findFileAsAlias(tn::Path& path) = 0;
    // The entries of the last parse, in source-file order; the engine alone
    // reads them once the parse is done.
    virtual std::deque<CopySourceFile>& files() = 0;
};

// The destination side (epiFactory interface 5): creates the files the copy
// messages open and writes their data, pulling the messages from the
// engine's reader. A failed or cancelled copy deletes what it made.
class tnEPICopyWriter : public tnEPIBase {
public:
    virtual tnResult copyTransfer(const SrvrParam& destination, IReaderClip& reader, void* passedOn) = 0;
    // Told true after a copy that succeeded, false after one that failed.
    virtual tnResult transferFinished(bool success) = 0;
    virtual tn::Path destinationFolder(const SrvrParam& destination) const = 0;
    virtual tn::Path destinationFile(const SrvrParam& destination, const std::wstring& name) const = 0;
    virtual std::shared_ptr<IEssenceBuffer> createWriteBuffer(const SrvrParam& destination,
                                                              std::uint64_t length) const = 0;
    virtual bool acceptFile() const = 0;
};
