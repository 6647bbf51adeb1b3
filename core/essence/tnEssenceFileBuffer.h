#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "File.h"
#include "IEssenceBuffer.h"
#include "tnFrameSourceRange.h"
#include "tnPath.h"
#include "tnResult.h"

// The file buffer of an essence file: one file, one IO block from the
// process's essence buffer pool. Small reads are served from the block, large
// ones go straight into the caller's memory; small writes are gathered in the
// block and written out together, large ones (a write chunk, or half the
// block, or more) go straight from the caller's memory to the file, behind
// what the block holds (both in the same calls).
//
// With a write chunk below kSinglePieceChunk a full block is written
// overlapped: a thread of the buffer's own writes it while a second block
// gathers the next bytes, so the caller's copying and the kernel's run side
// by side. One such write is in flight at most; anything else that needs the
// disk as written (a flush, seek, read, large write, leaving write mode,
// close) waits for it first. Its failure is reported by the next of those
// calls or the next write that fills the block, at the latest by the flush
// or close, as bytes still gathered are.
//
// A frame's source range (copyRange) is gathered as bytes are: it takes its
// place among them and goes out with them, on the overlapped write's thread
// where there is one, in one write call of the block's bytes and the ranges'
// from views of their files (copied file to file where a file cannot be
// viewed). So a frame of a few hundred kilobytes between a few bytes of
// headers costs the caller neither a write nor a copy of its own, and the
// system copies it as any write's bytes, wherever it lies in either file.
//
// Used by one thread at a time; every pool call holds the pool's lock for that
// call only.
class tnEssenceFileBuffer : public IEssenceBuffer {
public:
    static constexpr std::uint32_t kSmallReadBlock = 0x10000;
    static constexpr std::uint32_t kDefaultReadBlock = 0x100000;
    // Direct reads go to the disk in pieces of at most this.
    static constexpr std::uint32_t kLargestDiskRead = 0x2000000;

    // The IO block: a pool handle and what it holds. The memory belongs to the
    // pool; while the block is unlocked the pool may give it to someone else,
    // and the next lock then starts over with an empty block.
    class xBuffer {
    public:
        xBuffer() = default;
        xBuffer(const xBuffer&) = delete;
        xBuffer& operator=(const xBuffer&) = delete;
        virtual ~xBuffer();

        // Bytes to ask of the pool at the next allocation; an unlocked block
        // is given back at once, a locked one when its last lock goes.
        void setCapacity(std::uint32_t bytes);
        // The first lock allocates (or finds the memory taken and allocates
        // again) and page-locks the block; throws 0x80E06002 when the pool
        // has nothing.
        void lock();
        bool unlock();
        // A pinned block stays locked until unpinned: the pin holds a lock,
        // taken by lockPinned when the block's memory is first needed (a
        // writer whose calls all go straight to the file never needs it).
        void pin();
        void lockPinned();
        void unpin();
        // True when the bytes held (as last recorded: a block the pool took
        // away while unlocked is found empty at its next lock) include the
        // file offset.
        bool holds(std::uint64_t position) const {
            return m_dataLength != 0 && position >= m_dataPosition && position - m_dataPosition < m_dataLength;
        }
        // Forgets the bytes held.
        void forget() {
            m_dataPosition = 0;
            m_dataLength = 0;
        }

        std::uint32_t capacity() const { return m_capacity; }
        // Bytes of the memory held while locked.
        std::uint32_t size() const { return m_allocated; }
        unsigned char* address() const { return m_address; }
        bool pinned() const { return m_pinned; }
        std::int32_t lockCount() const { return m_lockCount; }
        std::uint32_t handle() const { return m_handle; }
        // Exchanges everything, memory, locks and bytes held, with the other.
        void swap(xBuffer& other) noexcept;

        std::uint64_t m_dataPosition = 0;
        std::uint32_t m_dataLength = 0;

    private:
        void release();

        std::uint32_t m_capacity = kDefaultReadBlock;
        std::uint32_t m_allocated = 0;
        std::uint32_t m_handle = 0;
        unsigned char* m_address = nullptr;
        bool m_pinned = false;
        bool m_pinLocked = false;  // the pin's lock is taken
        std::int32_t m_lockCount = 0;
    };

    // diskWriteBufferKB picks the write chunk: 0 (cannot write), 256 KiB,
    // 512 KiB, 1 MiB, 4 MiB or 8 MiB, the first tier at or above the size.
    // Above 8192 throws.
    explicit tnEssenceFileBuffer(std::uint32_t diskWriteBufferKB);
    ~tnEssenceFileBuffer() override;
    tnEssenceFileBuffer(const tnEssenceFileBuffer&) = delete;
    tnEssenceFileBuffer& operator=(const tnEssenceFileBuffer&) = delete;

    // Sharing: reads let others read, write and delete; read-write opens let
    // others read and write; creation lets others only read.
    tnResult openRead(const tn::Path& path) override;
    tnResult openReadWrite(const tn::Path& path) override;
    tnResult create(const tn::Path& path) override;
    std::uint32_t setMode(std::uint32_t mode) override;
    bool seek(std::uint64_t position) override;
    bool read(std::uint64_t position, void* data, std::uint32_t length, std::uint32_t* lengthRead) override;
    bool write(const void* data, std::uint32_t length, std::uint32_t* lengthWritten) override;
    bool flush() override;
    void close() override;
    bool isOpen() const override { return m_file.isOpen(); }
    tn::Path getPath() const override { return m_path; }
    std::uint64_t sizeOf(const tn::Path& path) override;
    // The file's length, or the furthest offset written or sought to when
    // that is beyond it.
    std::uint64_t size() override;
    std::unique_ptr<IEssenceBuffer> clone() const override;
    void setReadBlockSize(std::uint32_t bytes) override { m_readBlockSize = bytes; }
    void setReadBufferSize(std::uint32_t bytes) override { m_readBlockSize = bytes; }
    void setReadRangeLength(std::uint64_t) override {}
    void setReadRangeStart(std::uint64_t) override {}
    bool readUncached(std::uint64_t position, void* data, std::uint32_t length, std::uint32_t* lengthRead) override;
    std::uint32_t lastError() const override { return m_lastError; }
    void lock() override { m_block.lock(); }
    void unlock() override { m_block.unlock(); }

    virtual bool seekEnd();
    std::uint32_t readBlockSize() const override { return m_readBlockSize; }
    virtual std::uint32_t maxWriteBlockSize() const { return 0x800000; }
    // Reads straight into the caller's memory, in pieces of at most 32 MiB;
    // stops early at the end of the file.
    virtual bool readDirect(std::uint64_t position, void* data, std::uint32_t length, std::uint32_t* lengthRead);
    // Writes a block of interleaved audio as one chunk per track, one after
    // the other: track t takes channels t × (channels ÷ tracks) up to the next
    // track's. One track writes the block unchanged. Stops at the first failed
    // write; lengthWritten counts what was written.
    bool writeTrackChunks(const void* block, std::uint32_t length, std::uint32_t channels, std::uint32_t tracks,
                          std::uint32_t bytesPerSample, std::uint32_t* lengthWritten);
    // Writes length bytes of the source's file, from position, at the write
    // position, after the bytes gathered before: inside the system where the
    // file systems allow it, so they never pass through this process. Write
    // mode only. Only the source's open file is used (positioned reads), so
    // another thread may go on using the source meanwhile. lengthCopied
    // counts what was written: fewer than length at the source's end
    // (true) or on a failure (false).
    bool copyFrom(const tnEssenceFileBuffer& source, std::uint64_t position, std::uint32_t length,
                  std::uint32_t* lengthCopied);
    // The same from any open file: a frame's source range.
    bool copyFrom(const halvex::platform::File& source, std::uint64_t position, std::uint32_t length,
                  std::uint32_t* lengthCopied);
    // A frame's range at the write position, gathered with the bytes around
    // it (held until written, at the latest by the flush or close). A range
    // beyond its file's length as its handle knows it is copied at once and
    // reported as copyFrom reports it; one whose file shrinks before it is
    // written fails the call that writes it out, and sourceEnded then says so.
    bool copyRange(std::shared_ptr<const tnFrameSourceRange> range, std::uint32_t* lengthCopied);
    // A gathered range was found short when written (since the file opened).
    bool sourceEnded() const { return m_sourceEnded; }
    // The open file as the ranges named in it hold it, one for all of them
    // until the file closes; null when none can be had.
    std::shared_ptr<const tnFrameSourceFile> rangeSource();

    // Bytes of a source file one view holds (page-aligned). The view written
    // from and the next, readied ahead on a thread of the views' own, have
    // their pages mapped, which count in the process's resident memory: two
    // of 8 MiB hold what one of 16 MiB did once written through.
    static constexpr std::uint32_t kSourceViewBytes = 8u << 20;
    // The stretch of the file one write call of gathered ranges fills.
    static constexpr std::uint32_t kViewCallBytes = 128u << 10;

    // The path of the current file with its last folder level, name or
    // extension exchanged (each may be null: keep).
    void setRenamedPath(const tn::Path& current, const wchar_t* newFolder, const wchar_t* newName,
                        const wchar_t* newExtension);

    // When set, the pages of what was written leave the system's file cache
    // behind the writing (a long write then does not push everything else out
    // of the cache). Made from the setting "DropWrittenFilePages" of the
    // engine (tnUtils::Registry::GetDropWrittenFilePages), read once per
    // module at the first write mode.
    void setDropWrittenPages(bool drop);
    bool dropsWrittenPages() const { return m_dropWrittenPages; }

    std::uint32_t mode() const override { return m_mode; }
    std::uint32_t writeChunkSize() const { return m_writeChunk; }
    std::uint64_t writePosition() const { return m_writePosition; }
    std::uint64_t highWaterMark() const { return m_highWater; }
    // Write calls made to the system so far.
    std::uint64_t diskWrites() const { return m_diskWrites; }
    const xBuffer& block() const { return m_block; }

private:
    struct OpenKind;
    class WriteBehind;
    // One disk write call as it went; one taking longer than two hours counts
    // as failed.
    struct PieceWrite {
        static constexpr std::int64_t kTimeOutSeconds = 7200;
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::uint32_t written = 0;
        int error = 0;  // errno
        std::int64_t seconds = 0;
        bool copied = false;  // a range copied from a source file
        bool failed() const { return error != 0 || written < length || seconds >= kTimeOutSeconds; }
    };
    // One write call of the head's bytes and then the data's (either may be
    // empty).
    static PieceWrite writePiece(const halvex::platform::File& file, std::uint64_t offset, const unsigned char* head,
                                 std::uint32_t headLength, const unsigned char* data, std::uint32_t length);
    // A range gathered among the block's bytes: it lies in the file after the
    // first `at` of them (and the ranges gathered before it).
    struct GatheredRange {
        std::shared_ptr<const tnFrameSourceRange> range;
        std::uint32_t at = 0;
    };
    class SourceViews;
    // The calls that write length bytes gathered at data, and the ranges
    // among them, in the file's order from offset: bytes alone chunk by
    // chunk, with ranges as few calls as the views allow; none after a
    // failed one.
    static std::vector<PieceWrite> writeGatheredPieces(const halvex::platform::File& file, std::uint64_t offset,
                                                       const unsigned char* data, std::uint32_t length,
                                                       const std::vector<GatheredRange>& ranges, std::uint32_t chunk,
                                                       SourceViews& views);
    // One disk call (call: the bytes it moved), timed.
    static PieceWrite timedPiece(std::uint64_t offset, std::uint32_t length, bool copied,
                                 const std::function<std::size_t(std::error_code&)>& call);
    // One copy of a range's bytes from sourceOffset, file to file.
    static PieceWrite copyPiece(const halvex::platform::File& file, std::uint64_t offset,
                                const tnFrameSourceFile& source, std::uint64_t sourceOffset, std::uint32_t length);

    tnResult openWith(const tn::Path& path, const OpenKind& kind);
    // One disk read of up to length bytes; fewer only at the end of the file.
    bool readAt(std::uint64_t position, unsigned char* data, std::uint32_t length, std::uint32_t* lengthRead);
    void requireWriteChunk() const;
    // Leaving write mode writes out what is gathered and lets the block go.
    void leaveWriteMode();
    // Positioned writes of at most one write chunk each at the write
    // position, which moves past all of them even when one fails.
    bool writeToDisk(const unsigned char* data, std::uint32_t length) { return writeToDisk(nullptr, 0, data, length); }
    // The same for the head's bytes followed by the data's, in the same
    // chunks as the two joined would be, without joining them.
    bool writeToDisk(const unsigned char* head, std::uint32_t headLength, const unsigned char* data,
                     std::uint32_t length);
    bool writeChunkToDisk(const unsigned char* head, std::uint32_t headLength, const unsigned char* data,
                          std::uint32_t length);
    // Counts, logs and reports one disk write call; false when it failed.
    bool accountPiece(const PieceWrite& piece);
    // The full gathered block out: overlapped when the chunk allows, else now.
    bool writeGathered();
    // The gathered block and its ranges out now.
    bool writeGatheredNow();
    // Waits for the overlapped write in flight, if any; false when it failed.
    bool finishWrites();

    // The written bytes whose pages are to leave the cache: each run of about
    // kRun bytes is sent to the disk when it is complete and dropped from the
    // cache when the next one is, so the writing seldom waits for the disk.
    class WrittenPages {
    public:
        static constexpr std::uint64_t kRun = 16ULL << 20;
        void written(const halvex::platform::File& file, std::uint64_t offset, std::uint64_t length);
        // Drops everything written so far (the file is being closed).
        void dropAll(const halvex::platform::File& file);

    private:
        // Sends the run to the disk and drops the run sent before it.
        void send(const halvex::platform::File& file);

        struct Range {
            std::uint64_t offset = 0;
            std::uint64_t length = 0;
        };
        Range m_run;   // written, not yet sent to the disk
        Range m_sent;  // sent to the disk, still in the cache
    };

    xBuffer m_block;
    std::uint32_t m_readBlockSize = kDefaultReadBlock;
    std::uint64_t m_timedReadBytes = 0;
    std::uint64_t m_readNanoseconds = 0;
    halvex::platform::File m_file;
    std::uint32_t m_mode = kModeNone;
    tn::Path m_path;
    std::uint32_t m_writeChunk = 0;
    std::uint32_t m_lastError = 0;
    std::uint64_t m_readBytes = 0;
    std::uint64_t m_writtenBytes = 0;
    std::uint64_t m_diskWrites = 0;
    std::uint64_t m_writePosition = 0;
    std::uint64_t m_highWater = 0;
    // The caller's choice; without one the setting decides at write mode.
    std::optional<bool> m_dropChoice;
    bool m_dropWrittenPages = false;
    WrittenPages m_writtenPages;
    // The ranges gathered with the block's bytes, and their length.
    std::vector<GatheredRange> m_ranges;
    std::uint64_t m_rangeBytes = 0;
    bool m_sourceEnded = false;
    // The memory of the overlapped write in flight, and its ranges.
    xBuffer m_flightBlock;
    std::vector<GatheredRange> m_flightRanges;
    // The views of the sources of the ranges written, used by one write at a
    // time (the overlapped one's thread or the caller's).
    std::unique_ptr<SourceViews> m_views;
    // The handle of the open file that ranges read from it share.
    std::shared_ptr<const tnFrameSourceFile> m_rangeSource;
    // Last, so that it ends (its write done) before anything it writes from.
    std::unique_ptr<WriteBehind> m_writeBehind;
};
