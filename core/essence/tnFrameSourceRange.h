#pragma once

#include <cstdint>
#include <optional>

#include "File.h"

// Where a frame's bytes lie, unchanged and in one piece, in a local source
// file: a frame that a writer lays into its file as it is can then be copied
// file to file inside the system (File::copyRangeFrom) instead of passing
// twice through this process's memory. The range holds a descriptor of its
// own, so it stays valid however the reader opens and closes its files.
struct tnFrameSourceRange {
    halvex::platform::File file;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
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
