#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "File.h"

// A local file that frames' ranges are named in, one for all the ranges of
// one open file: a descriptor of its own, so the ranges stay valid however
// the reader opens and closes its files, and the file's length when it was
// made (a range beyond that is copied with the checks of a growing file's
// bytes).
class tnFrameSourceFile {
public:
    // What tells two such files apart across modules: the file itself and its
    // length when its handle was made.
    using Identity = halvex::platform::File::Status;

    // Takes over the descriptor; reads what the file is and its length once.
    explicit tnFrameSourceFile(halvex::platform::File file);
    // The same, its identity already known (the file a module handed over).
    tnFrameSourceFile(halvex::platform::File file, const Identity& identity);
    tnFrameSourceFile(const tnFrameSourceFile&) = delete;
    tnFrameSourceFile& operator=(const tnFrameSourceFile&) = delete;

    const halvex::platform::File& file() const { return m_file; }
    const Identity& identity() const { return m_identity; }
    std::uint64_t size() const { return m_identity.size; }
    // False once a view of the file could not be made (a file system that
    // cannot map it): its ranges are then copied file to file.
    bool viewable() const { return m_viewable.load(std::memory_order_relaxed); }
    void refuseViews() const { m_viewable.store(false, std::memory_order_relaxed); }

private:
    halvex::platform::File m_file;
    Identity m_identity;
    mutable std::atomic<bool> m_viewable{true};
};

// Where a frame's bytes lie, unchanged and in one piece, in a local source
// file: a frame that a writer lays into its file as it is can then be written
// from a view of the source (or copied file to file inside the system)
// instead of passing twice through this process's memory.
struct tnFrameSourceRange {
    std::shared_ptr<const tnFrameSourceFile> source;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;

    const halvex::platform::File& file() const { return source->file(); }
};

// The caller's end of ranges named in another module (a reader plug-in): the
// reader hands over its file's descriptor for the call only, with the file's
// identity; the caller takes a descriptor of its own once per file, and the
// ranges of one file share it.
class tnFrameSourceFiles {
public:
    // The range, or none when the descriptor cannot be taken.
    std::shared_ptr<const tnFrameSourceRange> range(int descriptor, const tnFrameSourceFile::Identity& identity,
                                                    std::uint64_t offset, std::uint32_t length);

private:
    std::shared_ptr<const tnFrameSourceFile> m_last;
};

// A reading thread's request that the next frame be named by its range
// rather than read. The caller (a track reading a frame for the engine) arms
// it around one frame read into the frame's buffer; a reader that leaves the
// bytes it reads exactly as they lie permits naming around its own read with
// a Permit; the essence file, asked to read bytes at the frame's start while
// both hold, names their range instead and leaves the buffer untouched but
// for the request's head: the first bytes of the frame, read into the buffer
// all the same, for a writer that reads or changes a frame's headers. Any
// other read (another place in the buffer, a reader that changes bytes, a
// growing file) reads as always. Both scopes belong to one module's code on
// one thread.
class tnFrameRangeRequest {
public:
    explicit tnFrameRangeRequest(const void* frameStart, std::uint32_t headBytes = 0);
    ~tnFrameRangeRequest();
    tnFrameRangeRequest(const tnFrameRangeRequest&) = delete;
    tnFrameRangeRequest& operator=(const tnFrameRangeRequest&) = delete;

    // The range named during the request, if any.
    std::optional<tnFrameSourceRange>& named() { return m_named; }
    std::uint32_t headBytes() const { return m_headBytes; }

    class Permit {
    public:
        Permit();
        ~Permit();
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;

    private:
        bool m_previous = false;
    };

    // The request that a read into data may answer by naming its range: the
    // thread's, permitted, nothing named yet, data at the frame's start.
    static tnFrameRangeRequest* open(const void* data);
    void name(tnFrameSourceRange range) { m_named = std::move(range); }

private:
    const void* m_frameStart;
    std::uint32_t m_headBytes;
    bool m_permitted = false;
    std::optional<tnFrameSourceRange> m_named;
    tnFrameRangeRequest* m_outer;
};
