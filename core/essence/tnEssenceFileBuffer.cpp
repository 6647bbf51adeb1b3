#include "tnEssenceFileBuffer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "FileFunctions.h"
#include "NativePath.h"
#include "Registry.h"
#include "SharedFile.h"
#include "SystemError.h"
#include "TolvernLog.h"
#include "tnAudioChannels.h"
#include "tnEssence.h"
#include "tnEssenceBuffPool.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnRequire.h"
#include "tnStatCollector.h"

namespace {

using halvex::platform::Creation;
using halvex::platform::File;
using halvex::platform::FileView;
using halvex::platform::OpenMode;
using halvex::platform::WritePiece;

struct ChunkTier {
    std::uint32_t upToKB;
    std::uint32_t chunk;
};

constexpr ChunkTier kChunkTiers[] = {
    {0, 0}, {256, 0x40000}, {512, 0x80000}, {1024, 0x100000}, {4096, 0x400000}, {8192, 0x800000},
};

// Chunks of this size or more are written one piece per flush.
constexpr std::uint32_t kSinglePieceChunk = 0x100000;
constexpr int kWriteChunksPerBlock = 10;

std::uint32_t chunkForKB(std::uint32_t kb) {
    for (const ChunkTier& tier : kChunkTiers) {
        if (kb <= tier.upToKB) return tier.chunk;
    }
    const std::wstring text =
        tn::wformat(L"Failed to assign disk write buffer size - value out of range [%u kBytes]", kb);
    TL_WriteLog(3, tnLogModule().c_str(), L"%s", text);
    TN_THROW(tnException, text, TN_E_FAIL);
}

// Read once per module: the setting is for a host, not for one transfer.
bool dropWrittenPagesSetting() {
    static const bool drop = tnUtils::Registry::GetDropWrittenFilePages(0) != 0;
    return drop;
}

std::uint64_t fileLength(const tn::Path& path) {
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(path, error);
    if (error) return 0;
    const std::uintmax_t length = std::filesystem::file_size(native, error);
    return error ? 0 : static_cast<std::uint64_t>(length);
}

}  // namespace

// ---------------------------------------------------------------------------
// The IO block

tnEssenceFileBuffer::xBuffer::~xBuffer() { release(); }

void tnEssenceFileBuffer::xBuffer::release() {
    if (m_handle == 0) return;
    auto pool = tnEssenceBuffPool::getInstance();
    if (m_lockCount > 0) pool.unlock(m_handle);
    pool.free(m_handle);
    m_handle = 0;
    m_address = nullptr;
    m_lockCount = 0;
    m_pinned = false;
    m_pinLocked = false;
    forget();
}

void tnEssenceFileBuffer::xBuffer::setCapacity(std::uint32_t bytes) {
    m_capacity = bytes;
    if (m_handle != 0 && m_lockCount == 0) {
        tnEssenceBuffPool::getInstance().free(m_handle);
        m_handle = 0;
        forget();
    }
}

void tnEssenceFileBuffer::xBuffer::lock() {
    if (m_lockCount > 0) {
        ++m_lockCount;
        return;
    }
    auto pool = tnEssenceBuffPool::getInstance();
    if (m_handle != 0 && m_allocated != m_capacity) {
        pool.free(m_handle);
        m_handle = 0;
        forget();
    }
    for (;;) {
        if (m_handle == 0) {
            forget();
            m_handle = pool.alloc(m_capacity);
            if (m_handle == 0) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Failed to allocate File Buffer [WinError=0x%x]",
                            halvex::platform::lastSystemError());
                TN_THROW(tnException, L"Failed to allocate File Buffer", TN_E_OUT_OF_MEMORY);
            }
            m_allocated = m_capacity;
        }
        m_address = pool.lock(m_handle);
        if (m_address) break;
        // The pool gave the memory to someone else while it was unlocked.
        pool.free(m_handle);
        m_handle = 0;
    }
    m_lockCount = 1;
}

bool tnEssenceFileBuffer::xBuffer::unlock() {
    if (m_lockCount == 0) return true;
    if (--m_lockCount == 0) {
        tnEssenceBuffPool::getInstance().unlock(m_handle);
        m_address = nullptr;
    }
    return true;
}

void tnEssenceFileBuffer::xBuffer::pin() { m_pinned = true; }

void tnEssenceFileBuffer::xBuffer::lockPinned() {
    if (!m_pinned || m_pinLocked) return;
    lock();
    m_pinLocked = true;
}

void tnEssenceFileBuffer::xBuffer::swap(xBuffer& other) noexcept {
    std::swap(m_dataPosition, other.m_dataPosition);
    std::swap(m_dataLength, other.m_dataLength);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_allocated, other.m_allocated);
    std::swap(m_handle, other.m_handle);
    std::swap(m_address, other.m_address);
    std::swap(m_pinned, other.m_pinned);
    std::swap(m_pinLocked, other.m_pinLocked);
    std::swap(m_lockCount, other.m_lockCount);
}

void tnEssenceFileBuffer::xBuffer::unpin() {
    m_pinned = false;
    if (!m_pinLocked) return;
    m_pinLocked = false;
    unlock();
}

// ---------------------------------------------------------------------------
// Views of the ranges' files

// The views of the files of the ranges being written: one a file, a few files
// at most, each moved along its file as the ranges go on. None goes while
// pieces taken are still to be written (they may lie in it); those the last
// write did not use go, so the resident memory they take stays about one view
// a file being written from.
class tnEssenceFileBuffer::SourceViews {
public:
    static constexpr std::size_t kMostFiles = 4;
    enum class Take {
        piece,       // the piece is the bytes from offset that a view holds
        writeFirst,  // a view must go: the pieces taken are to be written first
        unviewable,  // the file cannot be viewed
    };

    SourceViews() = default;
    SourceViews(const SourceViews&) = delete;
    SourceViews& operator=(const SourceViews&) = delete;
    ~SourceViews() { clear(); }

    // piecesPending: pieces taken before are still to be written.
    Take take(const std::shared_ptr<const tnFrameSourceFile>& source, std::uint64_t offset, std::uint32_t length,
              bool piecesPending, WritePiece& piece) {
        const Take took = takeView(source, offset, length, piecesPending, piece);
        wakeWork();
        return took;
    }

    // A write is over: the views it did not use go.
    void endWrite() {
        std::erase_if(m_views, [this](View& view) {
            if (!view.used) retireAll(view);
            return !view.used;
        });
        for (View& view : m_views) view.used = false;
        wakeWork();
    }

    // Every view goes, and the thread readying them stops.
    void clear() {
        m_views.clear();
        m_work.reset();
    }

private:
    using SharedView = std::shared_ptr<const FileView>;
    struct View {
        // Held so that no other file's handle can come at the same address.
        std::shared_ptr<const tnFrameSourceFile> source;
        SharedView view;
        SharedView next;  // the view that follows, made ready ahead
        bool used = false;
    };

    Take takeView(const std::shared_ptr<const tnFrameSourceFile>& source, std::uint64_t offset, std::uint32_t length,
                  bool piecesPending, WritePiece& piece) {
        auto view =
            std::find_if(m_views.begin(), m_views.end(), [&](const View& held) { return held.source == source; });
        if (view != m_views.end() && !(view->view && view->view->holds(offset))) {
            if (piecesPending) return Take::writeFirst;
            retire(std::move(view->view));
            if (view->next && view->next->holds(offset)) {
                view->view = std::move(view->next);
            } else {
                retire(std::move(view->next));
            }
        }
        if (view == m_views.end()) {
            if (m_views.size() >= kMostFiles) {
                if (piecesPending) return Take::writeFirst;
                retireAll(m_views.front());
                m_views.erase(m_views.begin());
            }
            view = m_views.insert(m_views.end(), View{source, nullptr, nullptr, false});
        }
        if (!view->view) {
            std::error_code error;
            view->view = map(*source, offset, error);
            if (!view->view) {
                TL_WriteLog(4, tnLogModule().c_str(),
                            L"A frame's source cannot be mapped (errno %d): its frames are copied file to file",
                            error.value());
                source->refuseViews();
                m_views.erase(view);
                return Take::unviewable;
            }
            // This view and the next are read ahead, as a sequential read's
            // would be; each next view then asks for the one after it.
            prepare(source, view->view, view->view->offset(), 2 * std::uint64_t{kSourceViewBytes});
        }
        // The view after this one is mapped now and made ready while the
        // writes go through this one: moving on to it then costs the writing
        // thread nothing.
        const std::uint64_t next = view->view->offset() + view->view->length();
        if (!view->next && next < source->size()) {
            std::error_code error;
            view->next = map(*source, next, error);
            if (view->next) prepare(source, view->next, next + view->next->length(), kSourceViewBytes);
        }
        piece = view->view->piece(offset, length);
        view->used = true;
        return Take::piece;
    }

    // The views' page work, on a thread of its own: the system reads each
    // view's bytes ahead, and its pages are mapped, before the writes reach
    // it, and a view done with is unmapped there (an unmapping waits for
    // every core running the process to drop the view from its address
    // cache). A view to be readied is held weakly: one the writes have left
    // behind meanwhile is not readied at all, and one being readied stays
    // mapped until that is done. A thread that falls behind (a busy machine)
    // is given no more views to unmap than kMostPending: the writing thread
    // unmaps the rest itself, so views left behind never pile up mapped.
    class Work {
    public:
        static constexpr std::size_t kMostPending = 2;

        Work() : m_thread([this] { run(); }) {}
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;
        ~Work() {
            {
                std::lock_guard lock(m_lock);
                m_stop = true;
            }
            m_wake.notify_all();
            m_thread.join();
        }
        // Queued; the thread starts on it at the next wake: first the
        // source's bytes from adviseFrom read ahead, then the view's pages.
        void ready(std::shared_ptr<const tnFrameSourceFile> source, const SharedView& view, std::uint64_t adviseFrom,
                   std::uint64_t adviseLength) {
            std::lock_guard lock(m_lock);
            m_jobs.push_back({std::move(source), view, nullptr, adviseFrom, adviseLength});
        }
        // False (the view left with the caller) when the thread is behind.
        bool release(SharedView& view) {
            std::lock_guard lock(m_lock);
            if (m_jobs.size() >= kMostPending) return false;
            m_jobs.push_back({nullptr, {}, std::move(view), 0, 0});
            return true;
        }
        void wake() { m_wake.notify_one(); }

    private:
        struct Job {
            std::shared_ptr<const tnFrameSourceFile> source;
            std::weak_ptr<const FileView> ready;
            SharedView release;
            std::uint64_t adviseFrom = 0;
            std::uint64_t adviseLength = 0;
        };
        void run() {
            std::unique_lock lock(m_lock);
            for (;;) {
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_stop) return;
                Job job = std::move(m_jobs.front());
                m_jobs.pop_front();
                lock.unlock();
                if (const SharedView view = job.ready.lock()) {
                    job.source->file().adviseWillNeed(job.adviseFrom, job.adviseLength);
                    view->populate();
                }
                job = {};
                lock.lock();
            }
        }

        std::mutex m_lock;
        std::condition_variable m_wake;
        std::deque<Job> m_jobs;
        bool m_stop = false;
        std::thread m_thread;  // last: it starts once everything above exists
    };

    static SharedView map(const tnFrameSourceFile& source, std::uint64_t offset, std::error_code& error) {
        const std::uint64_t page = FileView::pageSize();
        const std::uint64_t start = offset / page * page;
        const std::uint64_t end =
            std::min<std::uint64_t>(start + kSourceViewBytes, (source.size() + page - 1) / page * page);
        error.clear();
        if (end <= offset) return nullptr;
        FileView view = source.file().view(start, end - start, error);
        return view ? std::make_shared<const FileView>(std::move(view)) : nullptr;
    }

    Work* work() {
        if (!m_work && !m_workRefused) {
            try {
                m_work = std::make_unique<Work>();
            } catch (const std::system_error& error) {
                TL_WriteLog(4, tnLogModule().c_str(),
                            L"No thread to ready a frame source's views (%S): the writes take its page faults",
                            error.what());
                m_workRefused = true;
            }
        }
        return m_work.get();
    }
    void prepare(const std::shared_ptr<const tnFrameSourceFile>& source, const SharedView& view,
                 std::uint64_t adviseFrom, std::uint64_t adviseLength) {
        if (Work* ahead = work()) {
            ahead->ready(source, view, adviseFrom, adviseLength);
            m_wakeWork = true;
        } else {
            source->file().adviseWillNeed(adviseFrom, adviseLength);
        }
    }
    void retire(SharedView view) {
        if (view && m_work && m_work->release(view)) m_wakeWork = true;
    }
    // One wake for the jobs a call queued.
    void wakeWork() {
        if (m_wakeWork && m_work) m_work->wake();
        m_wakeWork = false;
    }
    void retireAll(View& view) {
        retire(std::move(view.view));
        retire(std::move(view.next));
    }

    std::vector<View> m_views;
    std::unique_ptr<Work> m_work;
    bool m_workRefused = false;
    bool m_wakeWork = false;
};

// ---------------------------------------------------------------------------
// The overlapped write

// A thread writing one block at a time to the buffer's file, in chunks, as
// the buffer's own writes do; the buffer accounts for the calls once it has
// waited for them.
class tnEssenceFileBuffer::WriteBehind {
public:
    WriteBehind() : m_thread([this] { run(); }) {}
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    ~WriteBehind() {
        wait();
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // The memory, the ranges and the file stay untouched by the caller until
    // wait returns.
    void start(const File& file, const unsigned char* data, std::uint32_t length,
               const std::vector<GatheredRange>& ranges, std::uint64_t offset, std::uint32_t chunk,
               SourceViews& views) {
        {
            std::lock_guard lock(m_lock);
            m_job = Job{&file, data, length, &ranges, offset, chunk, &views};
            m_busy = true;
        }
        m_wake.notify_all();
    }

    // The calls of the write started last, in order, once it is done; none
    // when nothing is in flight.
    std::vector<PieceWrite> wait() {
        std::unique_lock lock(m_lock);
        m_done.wait(lock, [this] { return !m_busy; });
        return std::exchange(m_pieces, {});
    }

private:
    struct Job {
        const File* file = nullptr;
        const unsigned char* data = nullptr;
        std::uint32_t length = 0;
        const std::vector<GatheredRange>* ranges = nullptr;
        std::uint64_t offset = 0;
        std::uint32_t chunk = 0;
        SourceViews* views = nullptr;
    };

    void run() {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || (m_busy && m_job.file); });
            if (m_stop) return;
            const Job job = std::exchange(m_job, Job{});
            lock.unlock();
            std::vector<PieceWrite> pieces =
                writeGatheredPieces(*job.file, job.offset, job.data, job.length, *job.ranges, job.chunk, *job.views);
            lock.lock();
            m_pieces = std::move(pieces);
            m_busy = false;
            m_done.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    Job m_job;
    bool m_busy = false;
    bool m_stop = false;
    std::vector<PieceWrite> m_pieces;
    std::thread m_thread;  // last: it starts once everything above exists
};

// ---------------------------------------------------------------------------
// Opening and closing

struct tnEssenceFileBuffer::OpenKind {
    OpenMode open;
    std::uint32_t mode;
    tnResult failure;
    const wchar_t* text;
    bool withErrno;  // the text names errno before the system error
};

namespace {

const OpenMode kReadOpen{true, false, true, true, Creation::OpenExisting};
const OpenMode kReadWriteOpen{true, true, true, true, Creation::OpenAlways};
const OpenMode kCreateOpen{true, true, true, false, Creation::CreateAlways};

}  // namespace

tnEssenceFileBuffer::tnEssenceFileBuffer(std::uint32_t diskWriteBufferKB)
    : m_writeChunk(chunkForKB(diskWriteBufferKB)), m_views(std::make_unique<SourceViews>()) {}

tnEssenceFileBuffer::~tnEssenceFileBuffer() {
    close();
    tnStatCollector& stats = tnStatCollector::Singleton();
    stats.AddStat(tnStatCollector::kBytesRead, m_readBytes);
    stats.AddStat(tnStatCollector::kBytesWritten, m_writtenBytes);
    const std::uint64_t seconds = m_readNanoseconds / 1000000000ULL;
    if (seconds >= 1) {
        TL_WriteLog(7, tnLogModule().c_str(), L"Average read bitrate for file [%s] = %d megabytes/sec",
                    m_path.components().fname(), static_cast<std::int64_t>((m_timedReadBytes >> 20) / seconds));
    }
}

tnResult tnEssenceFileBuffer::openRead(const tn::Path& path) {
    static const OpenKind kind{kReadOpen, kModeReads, TN_E_SOURCE_OPEN, L"Error opening file \"%s\" - err 0x%x", false};
    return openWith(path, kind);
}

tnResult tnEssenceFileBuffer::openReadWrite(const tn::Path& path) {
    static const OpenKind kind{kReadWriteOpen, kModeWrites, TN_E_FAIL,
                               L"Error opening file \"%s\" - errno %d, lasterr 0x%x", true};
    return openWith(path, kind);
}

tnResult tnEssenceFileBuffer::create(const tn::Path& path) {
    static const OpenKind kind{kCreateOpen, kModeWrites, TN_E_FILE_CREATE, L"Error creating file \"%s\" - err 0x%x",
                               false};
    return openWith(path, kind);
}

tnResult tnEssenceFileBuffer::openWith(const tn::Path& path, const OpenKind& kind) {
    // A buffer that cannot write must refuse before the open empties a file.
    if (kind.mode == kModeWrites) requireWriteChunk();
    close();
    m_path = path;
    std::error_code failure;
    const std::filesystem::path native = halvex::platform::nativePath(path, failure);
    File file;
    if (!failure) file = halvex::platform::openShared(native, kind.open, failure);
    if (!file) {
        const int error = failure.value();
        const std::uint32_t systemError = halvex::platform::systemError(error);
        if (kind.withErrno) {
            TL_WriteLog(3, tnLogModule().c_str(), kind.text, m_path, error, systemError);
        } else {
            TL_WriteLog(3, tnLogModule().c_str(), kind.text, m_path, systemError);
        }
        return kind.failure;
    }
    file.adviseSequential();
    m_file = std::move(file);
    // Offsets of a file this buffer had open before mean nothing in this one.
    m_writePosition = 0;
    m_highWater = 0;
    m_writtenPages = {};
    m_sourceEnded = false;
    m_rangeSource.reset();
    setMode(kind.mode);
    return TN_S_OK;
}

void tnEssenceFileBuffer::close() {
    if (!isOpen()) return;
    flush();
    m_flightBlock.unpin();
    m_views->clear();
    m_rangeSource.reset();
    if (m_dropWrittenPages) m_writtenPages.dropAll(m_file);
    m_file.close();
}

// ---------------------------------------------------------------------------
// Modes

std::uint32_t tnEssenceFileBuffer::setMode(std::uint32_t mode) {
    const std::uint32_t former = m_mode;
    const wchar_t* name = nullptr;
    switch (mode) {
        case kModeSmallReads:
        case kModeReads: {
            leaveWriteMode();
            const std::uint32_t capacity = mode == kModeSmallReads ? kSmallReadBlock : m_readBlockSize;
            if (m_block.capacity() != capacity) {
                const std::wstring fileName = m_path.components().fileName();
                name = fileName.c_str();
                TL_WriteLog(7, tnLogModule().c_str(), L"Setting read buffer to %dK [File=%s]", capacity / 1024, name);
                m_block.setCapacity(capacity);
            }
            m_mode = mode;
            break;
        }
        case kModeWrites: {
            requireWriteChunk();
            if (m_mode == kModeWrites) break;
            m_mode = kModeWrites;
            const bool singlePiece = m_writeChunk >= kSinglePieceChunk;
            const std::uint32_t capacity =
                singlePiece ? m_writeChunk : std::min(maxWriteBlockSize(), kWriteChunksPerBlock * m_writeChunk);
            TL_WriteLog(6, tnLogModule().c_str(),
                        L"Writing to disk %dk bytes at a time, writing total buffer of %dk bytes as %soverlapped write",
                        m_writeChunk / 1024, capacity / 1024, singlePiece ? L"non-" : L"");
            m_dropWrittenPages = m_dropChoice.value_or(dropWrittenPagesSetting());
            // Bytes held from reading are not data to write.
            m_block.forget();
            m_block.setCapacity(capacity);
            m_block.pin();
            break;
        }
        default:
            break;
    }
    return former;
}

void tnEssenceFileBuffer::requireWriteChunk() const {
    if (m_writeChunk == 0) {
        TN_THROW(tnException, L"Essence file opened in write-mode but no buffer size assigned", TN_E_FAIL);
    }
}

void tnEssenceFileBuffer::leaveWriteMode() {
    if (m_mode != kModeWrites) return;
    flush();
    m_block.unpin();
    m_flightBlock.unpin();
}

// ---------------------------------------------------------------------------
// Reading

bool tnEssenceFileBuffer::read(std::uint64_t position, void* data, std::uint32_t length, std::uint32_t* lengthRead) {
    *lengthRead = 0;
    m_readBytes += length;
    if (!isOpen()) return false;
    if (length == 0) return true;
    if (m_mode == kModeWrites) {
        // The block holds bytes waiting to be written: they go to the disk
        // first, and the read bypasses the block.
        return flush() && readDirect(position, data, length, lengthRead);
    }
    // A large read the block has nothing for goes straight to the caller
    // without touching the block: locking it would pin and unpin its pages
    // for every such call.
    if (length > m_block.capacity() / 2 && !m_block.holds(position)) {
        return readDirect(position, data, length, lengthRead);
    }
    m_block.lock();
    auto* out = static_cast<unsigned char*>(data);
    std::uint32_t copied = 0;
    if (m_block.holds(position)) {
        const std::uint64_t heldEnd = m_block.m_dataPosition + m_block.m_dataLength;
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, heldEnd - position));
        std::memcpy(out, m_block.address() + (position - m_block.m_dataPosition), count);
        position += count;
        copied = count;
    }
    bool ok = true;
    const std::uint32_t remaining = length - copied;
    if (remaining != 0) {
        std::uint32_t got = 0;
        if (remaining > m_block.size() / 2) {
            ok = readDirect(position, out + copied, remaining, &got);
            copied += got;
        } else {
            ok = readDirect(position, m_block.address(), m_block.size(), &got);
            m_block.m_dataPosition = position;
            m_block.m_dataLength = got;
            const std::uint32_t count = std::min(remaining, got);
            std::memcpy(out + copied, m_block.address(), count);
            copied += count;
        }
    }
    *lengthRead = copied;
    m_block.unlock();
    return ok;
}

bool tnEssenceFileBuffer::readUncached(std::uint64_t position, void* data, std::uint32_t length,
                                       std::uint32_t* lengthRead) {
    m_readBytes += length;
    *lengthRead = 0;
    // Bytes still gathered for writing would be missing from the disk.
    if (m_mode == kModeWrites && !flush()) return false;
    return readDirect(position, data, length, lengthRead);
}

bool tnEssenceFileBuffer::readDirect(std::uint64_t position, void* data, std::uint32_t length,
                                     std::uint32_t* lengthRead) {
    *lengthRead = 0;
    auto* out = static_cast<unsigned char*>(data);
    bool ok = true;
    while (length != 0) {
        const std::uint32_t ask = std::min(length, kLargestDiskRead);
        std::uint32_t got = 0;
        ok = readAt(position, out, ask, &got);
        *lengthRead += got;
        if (!ok || got < ask) break;
        position += got;
        out += got;
        length -= got;
    }
    return ok;
}

bool tnEssenceFileBuffer::readAt(std::uint64_t position, unsigned char* data, std::uint32_t length,
                                 std::uint32_t* lengthRead) {
    *lengthRead = 0;
    const auto started = std::chrono::steady_clock::now();
    std::error_code error;
    const auto got = static_cast<std::uint32_t>(m_file.readAt(position, data, length, error));
    if (error) {
        m_lastError = halvex::platform::systemError(error.value());
        TL_WriteLog(3, tnLogModule().c_str(), L"ReadFile (%d bytes at offset %I64d) failed, error %d", length,
                    static_cast<std::int64_t>(position), m_lastError);
        *lengthRead = got;
        return false;
    }
    const auto took = std::chrono::steady_clock::now() - started;
    if (took.count() > 0) {
        m_timedReadBytes += got;
        m_readNanoseconds += static_cast<std::uint64_t>(std::chrono::nanoseconds(took).count());
    }
    *lengthRead = got;
    return true;
}

// ---------------------------------------------------------------------------
// Writing

bool tnEssenceFileBuffer::seek(std::uint64_t position) {
    if (!isOpen()) return false;
    if (m_mode != kModeWrites) return true;
    if (!flush()) return false;
    m_writePosition = position;
    m_highWater = std::max(m_highWater, position);
    return true;
}

bool tnEssenceFileBuffer::seekEnd() { return seek(size()); }

bool tnEssenceFileBuffer::write(const void* data, std::uint32_t length, std::uint32_t* lengthWritten) {
    *lengthWritten = 0;
    // Outside write mode the bytes would only be forgotten at the next flush.
    if (!isOpen() || m_mode != kModeWrites) return false;
    m_block.pin();
    m_writtenBytes += length;
    const auto* in = static_cast<const unsigned char*>(data);
    bool ok = true;
    while (*lengthWritten < length) {
        const std::uint32_t remaining = length - *lengthWritten;
        if (remaining >= std::min(m_writeChunk, m_block.capacity() / 2)) {
            // Gathering would not make the disk writes fewer (they are a chunk
            // each) or much larger than this call already is: the bytes go
            // straight from the caller's memory, behind what the block holds
            // and after the block in flight. Copied into the block first, every
            // byte of a frame would cost another copy, as dear as the kernel's.
            const bool flown = finishWrites();
            // Ranges gathered go first, with the bytes before them.
            if (!m_ranges.empty() && !writeGatheredNow()) {
                ok = false;
                break;
            }
            const std::uint32_t held = m_block.m_dataLength;
            ok = writeToDisk(held != 0 ? m_block.address() : nullptr, held, in + *lengthWritten, remaining);
            m_block.forget();
            if (ok) *lengthWritten += remaining;
            ok = ok && flown;
            break;
        }
        m_block.lockPinned();
        const std::uint32_t count = std::min(remaining, m_block.size() - m_block.m_dataLength);
        std::memcpy(m_block.address() + m_block.m_dataLength, in + *lengthWritten, count);
        m_block.m_dataLength += count;
        if (count < remaining && !writeGathered()) {
            ok = false;
            break;
        }
        *lengthWritten += count;
    }
    return ok;
}

bool tnEssenceFileBuffer::writeTrackChunks(const void* block, std::uint32_t length, std::uint32_t channels,
                                           std::uint32_t tracks, std::uint32_t bytesPerSample,
                                           std::uint32_t* lengthWritten) {
    *lengthWritten = 0;
    if (tracks <= 1) return write(block, length, lengthWritten);
    TN_REQUIRE(channels % tracks == 0 && bytesPerSample != 0 && channels != 0, TN_E_FAIL);
    const std::uint32_t frameBytes = channels * bytesPerSample;
    const std::uint32_t sampleFrames = length / frameBytes;
    const std::uint32_t trackChannels = channels / tracks;
    const std::uint32_t part = sampleFrames * trackChannels * bytesPerSample;
    std::vector<std::uint8_t> chunk(part);
    const auto* in = static_cast<const std::uint8_t*>(block);
    for (std::uint32_t track = 0; track < tracks; ++track) {
        tnAudio::extractChannels(chunk.data(), in + track * trackChannels * bytesPerSample, bytesPerSample, channels,
                                 trackChannels, sampleFrames);
        std::uint32_t written = 0;
        const bool ok = write(chunk.data(), part, &written);
        *lengthWritten += written;
        if (!ok || written != part) return false;
    }
    return true;
}

bool tnEssenceFileBuffer::copyFrom(const tnEssenceFileBuffer& source, std::uint64_t position, std::uint32_t length,
                                   std::uint32_t* lengthCopied) {
    *lengthCopied = 0;
    if (!source.isOpen()) {
        m_lastError = halvex::platform::systemError(EBADF);
        return false;
    }
    const bool copied = copyFrom(source.m_file, position, length, lengthCopied);
    if (!copied && isOpen() && m_mode == kModeWrites) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Copy of %d bytes from [%s] at offset %I64d failed, error 0x%x", length,
                    source.m_path.components().fileName(), static_cast<std::int64_t>(position), m_lastError);
    }
    return copied;
}

std::shared_ptr<const tnFrameSourceFile> tnEssenceFileBuffer::rangeSource() {
    if (!m_rangeSource && isOpen()) {
        std::error_code error;
        halvex::platform::File own = m_file.duplicate(error);
        if (own) m_rangeSource = std::make_shared<const tnFrameSourceFile>(std::move(own));
    }
    return m_rangeSource;
}

bool tnEssenceFileBuffer::copyFrom(const halvex::platform::File& source, std::uint64_t position, std::uint32_t length,
                                   std::uint32_t* lengthCopied) {
    *lengthCopied = 0;
    if (!isOpen() || m_mode != kModeWrites || !source.isOpen()) {
        m_lastError = halvex::platform::systemError(EBADF);
        return false;
    }
    if (!flush()) return false;
    const std::uint64_t offset = m_writePosition;
    std::error_code error;
    const auto copied = static_cast<std::uint32_t>(m_file.copyRangeFrom(source, position, offset, length, error));
    ++m_diskWrites;
    m_writtenBytes += copied;
    *lengthCopied = copied;
    if (m_dropWrittenPages) m_writtenPages.written(m_file, offset, copied);
    // As after a failed write, the next bytes belong after the whole range.
    m_writePosition += error ? length : copied;
    m_highWater = std::max(m_highWater, m_writePosition);
    if (error) {
        m_lastError = halvex::platform::systemError(error.value());
        return false;
    }
    return true;
}

bool tnEssenceFileBuffer::copyRange(std::shared_ptr<const tnFrameSourceRange> range, std::uint32_t* lengthCopied) {
    *lengthCopied = 0;
    if (!isOpen() || m_mode != kModeWrites || !range || !range->source || !range->file().isOpen()) {
        m_lastError = halvex::platform::systemError(EBADF);
        return false;
    }
    // A range beyond the length its file had is copied now, as a copy made
    // now would be, which finds whether the file still holds it; one
    // gathered is presumed whole until it is written.
    if (range->offset + range->length > range->source->size()) {
        return copyFrom(range->file(), range->offset, range->length, lengthCopied);
    }
    const std::uint32_t length = range->length;
    m_ranges.push_back({std::move(range), m_block.m_dataLength});
    m_rangeBytes += length;
    m_writtenBytes += length;
    *lengthCopied = length;
    // Ranges of about a block's bytes go out together, so the copies in
    // flight stay about as large as a block's writes.
    if (m_rangeBytes >= m_block.capacity()) return writeGathered();
    return true;
}

std::vector<tnEssenceFileBuffer::PieceWrite> tnEssenceFileBuffer::writeGatheredPieces(
    const File& file, std::uint64_t offset, const unsigned char* data, std::uint32_t length,
    const std::vector<GatheredRange>& ranges, std::uint32_t chunk, SourceViews& views) {
    std::vector<PieceWrite> pieces;
    if (ranges.empty()) {
        // As writeToDisk: chunk by chunk.
        for (std::uint32_t done = 0; done < length;) {
            const std::uint32_t piece = chunk != 0 ? std::min(chunk, length - done) : length - done;
            pieces.push_back(writePiece(file, offset, nullptr, 0, data + done, piece));
            done += piece;
            offset += piece;
            if (pieces.back().failed()) break;
        }
        return pieces;
    }
    // The block's bytes and the ranges' between them, in calls of pieces
    // each filling one stretch of kViewCallBytes of the file: the system
    // copies from a view as from any memory, wherever the range lies in its
    // file and in this one, and its cost per byte grows with the call's
    // length (ext4 on Linux 6.18: 0.3 s for a gigabyte in calls of 128 KiB,
    // twice that in calls of 256 KiB or 600 KiB, nearly three times in calls
    // of 2.5 MiB).
    std::vector<WritePiece> batch;
    std::uint32_t batchBytes = 0;
    auto writeBatch = [&] {
        if (batch.empty()) return true;
        PieceWrite piece = timedPiece(offset, batchBytes, true,
                                      [&](std::error_code& error) { return file.writeAt(offset, batch, error); });
        // Only a view's bytes can be unreadable (the block is this buffer's
        // own): their file was cut short under it.
        if (piece.error == EFAULT) piece.error = 0;
        pieces.push_back(piece);
        offset += batchBytes;
        batch.clear();
        batchBytes = 0;
        return !piece.failed();
    };
    auto add = [&](WritePiece piece) {
        while (piece.length != 0) {
            const std::uint64_t end = offset + batchBytes;
            const auto room = static_cast<std::size_t>(kViewCallBytes - end % kViewCallBytes);
            const std::size_t taken = std::min(room, piece.length);
            batch.push_back({piece.data, taken});
            batchBytes += static_cast<std::uint32_t>(taken);
            piece = {static_cast<const unsigned char*>(piece.data) + taken, piece.length - taken};
            if (taken == room && !writeBatch()) return false;
        }
        return true;
    };
    auto writeAll = [&] {
        std::uint32_t done = 0;
        for (const GatheredRange& gathered : ranges) {
            if (gathered.at > done && !add({data + done, gathered.at - done})) return;
            done = gathered.at;
            const tnFrameSourceRange& range = *gathered.range;
            std::uint64_t from = range.offset;
            std::uint32_t left = range.length;
            while (left != 0 && range.source->viewable()) {
                WritePiece piece;
                const SourceViews::Take took = views.take(range.source, from, left, !batch.empty(), piece);
                if (took == SourceViews::Take::unviewable) break;
                if (took == SourceViews::Take::writeFirst) {
                    if (!writeBatch()) return;
                    continue;
                }
                if (!add(piece)) return;
                from += piece.length;
                left -= static_cast<std::uint32_t>(piece.length);
            }
            if (left != 0) {
                if (!writeBatch()) return;
                pieces.push_back(copyPiece(file, offset, *range.source, from, left));
                offset += left;
                if (pieces.back().failed()) return;
            }
        }
        if (length > done && !add({data + done, length - done})) return;
        writeBatch();
    };
    writeAll();
    views.endWrite();
    return pieces;
}

tnEssenceFileBuffer::PieceWrite tnEssenceFileBuffer::copyPiece(const File& file, std::uint64_t offset,
                                                               const tnFrameSourceFile& source,
                                                               std::uint64_t sourceOffset, std::uint32_t length) {
    return timedPiece(offset, length, true, [&](std::error_code& error) {
        return file.copyRangeFrom(source.file(), sourceOffset, offset, length, error);
    });
}

tnEssenceFileBuffer::PieceWrite tnEssenceFileBuffer::timedPiece(
    std::uint64_t offset, std::uint32_t length, bool copied, const std::function<std::size_t(std::error_code&)>& call) {
    PieceWrite piece;
    piece.offset = offset;
    piece.length = length;
    piece.copied = copied;
    const auto started = std::chrono::steady_clock::now();
    std::error_code error;
    piece.written = static_cast<std::uint32_t>(call(error));
    piece.error = error ? error.value() : 0;
    piece.seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    return piece;
}

bool tnEssenceFileBuffer::writeGatheredNow() {
    const std::uint64_t length = m_block.m_dataLength + m_rangeBytes;
    bool ok = true;
    for (const PieceWrite& piece : writeGatheredPieces(m_file, m_writePosition, m_block.address(), m_block.m_dataLength,
                                                       m_ranges, m_writeChunk, *m_views))
        ok = accountPiece(piece) && ok;
    // As writeToDisk: the next bytes belong after these, whatever became of them.
    m_writePosition += length;
    m_highWater = std::max(m_highWater, m_writePosition);
    m_block.forget();
    m_ranges.clear();
    m_rangeBytes = 0;
    return ok;
}

bool tnEssenceFileBuffer::flush() {
    if (!isOpen()) return false;
    if (m_mode != kModeWrites) {
        m_block.forget();
        return true;
    }
    const bool flown = finishWrites();
    if (m_block.m_dataLength == 0 && m_ranges.empty()) return flown;
    // The chunks gathered lie one after the other in the block and in the
    // file, so one write carries them all at once, or all between two ranges.
    const bool ok = writeGatheredNow();
    return ok && flown;
}

bool tnEssenceFileBuffer::writeGathered() {
    if (m_writeChunk >= kSinglePieceChunk) return flush();
    const bool flown = finishWrites();
    bool ready = false;
    try {
        if (m_flightBlock.capacity() != m_block.capacity()) m_flightBlock.setCapacity(m_block.capacity());
        m_flightBlock.pin();
        m_flightBlock.lockPinned();
        if (!m_writeBehind) m_writeBehind = std::make_unique<WriteBehind>();
        ready = true;
    } catch (const tnException&) {
    } catch (const std::exception&) {}
    // No second block or no thread to be had: written now, as a single block is.
    if (!ready) return flush() && flown;
    m_block.swap(m_flightBlock);
    m_block.forget();
    m_flightRanges = std::exchange(m_ranges, {});
    const std::uint32_t bytes = m_flightBlock.m_dataLength;
    m_writeBehind->start(m_file, m_flightBlock.address(), bytes, m_flightRanges, m_writePosition, m_writeChunk,
                         *m_views);
    // As writeToDisk: the next bytes belong after these, whatever becomes of them.
    m_writePosition += bytes + std::exchange(m_rangeBytes, 0);
    m_highWater = std::max(m_highWater, m_writePosition);
    return flown;
}

bool tnEssenceFileBuffer::finishWrites() {
    if (!m_writeBehind) return true;
    bool ok = true;
    for (const PieceWrite& piece : m_writeBehind->wait()) ok = accountPiece(piece) && ok;
    m_flightBlock.forget();
    m_flightRanges.clear();
    return ok;
}

bool tnEssenceFileBuffer::writeToDisk(const unsigned char* head, std::uint32_t headLength, const unsigned char* data,
                                      std::uint32_t length) {
    // One chunk per write call, as the chunk size says, however much was
    // gathered: a large buffered write makes the kernel fill the page cache
    // with large folios, which can cost several times the copy itself.
    const std::uint64_t total = std::uint64_t{headLength} + length;
    const std::uint64_t end = m_writePosition + total;
    const std::uint64_t chunk = m_writeChunk != 0 ? m_writeChunk : total;
    bool ok = true;
    std::uint32_t headDone = 0;
    std::uint32_t dataDone = 0;
    while (ok && headDone + std::uint64_t{dataDone} < total) {
        const auto fromHead = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, headLength - headDone));
        const auto fromData = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk - fromHead, length - dataDone));
        ok = writeChunkToDisk(fromHead != 0 ? head + headDone : nullptr, fromHead,
                              fromData != 0 ? data + dataDone : nullptr, fromData);
        headDone += fromHead;
        dataDone += fromData;
    }
    m_writePosition = end;
    m_highWater = std::max(m_highWater, end);
    return ok;
}

tnEssenceFileBuffer::PieceWrite tnEssenceFileBuffer::writePiece(const File& file, std::uint64_t offset,
                                                                const unsigned char* head, std::uint32_t headLength,
                                                                const unsigned char* data, std::uint32_t length) {
    return timedPiece(offset, headLength + length, false, [&](std::error_code& error) {
        return headLength == 0 ? file.writeAt(offset, data, length, error)
                               : file.writeAt(offset, head, headLength, data, length, error);
    });
}

bool tnEssenceFileBuffer::writeChunkToDisk(const unsigned char* head, std::uint32_t headLength,
                                           const unsigned char* data, std::uint32_t length) {
    const PieceWrite piece = writePiece(m_file, m_writePosition, head, headLength, data, length);
    // The write position moves past the whole write even when it failed, as
    // past every chunk issued: the caller's next bytes belong after them.
    m_writePosition += piece.length;
    m_highWater = std::max(m_highWater, m_writePosition);
    return accountPiece(piece);
}

bool tnEssenceFileBuffer::accountPiece(const PieceWrite& piece) {
    ++m_diskWrites;
    if (m_dropWrittenPages) m_writtenPages.written(m_file, piece.offset, piece.written);
    if (piece.copied && piece.error == 0 && piece.written < piece.length) {
        m_sourceEnded = true;
        TL_WriteLog(3, tnLogModule().c_str(), L"Source of a frame ended while copied (bytes=%d, copied=%d, at %I64d)",
                    piece.length, piece.written, static_cast<std::int64_t>(piece.offset));
        return false;
    }
    if (piece.error != 0) {
        m_lastError = halvex::platform::systemError(piece.error);
        TL_WriteLog(3, tnLogModule().c_str(), L"WriteFile() failed, error 0x%x (%s)", m_lastError,
                    halvex::platform::systemErrorText(m_lastError));
        return false;
    }
    if (piece.written < piece.length) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Essence File Buffer failed to write any data");
        return false;
    }
    if (piece.seconds >= PieceWrite::kTimeOutSeconds) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Overlapped %s timed out after %d seconds! Failing I/O", L"Write",
                    static_cast<int>(piece.seconds));
        return false;
    }
    return true;
}

void tnEssenceFileBuffer::setDropWrittenPages(bool drop) {
    m_dropChoice = drop;
    m_dropWrittenPages = drop;
}

void tnEssenceFileBuffer::WrittenPages::written(const halvex::platform::File& file, std::uint64_t offset,
                                                std::uint64_t length) {
    if (length == 0) return;
    // A write elsewhere (a header written again) ends the run where it is.
    if (m_run.length != 0 && offset != m_run.offset + m_run.length) send(file);
    if (m_run.length == 0) m_run.offset = offset;
    m_run.length += length;
    if (m_run.length >= kRun) send(file);
}

void tnEssenceFileBuffer::WrittenPages::send(const halvex::platform::File& file) {
    file.startWriteBack(m_run.offset, m_run.length);
    file.dropCached(m_sent.offset, m_sent.length);
    m_sent = m_run;
    m_run = {};
}

void tnEssenceFileBuffer::WrittenPages::dropAll(const halvex::platform::File& file) {
    file.dropCached(m_sent.offset, m_sent.length);
    file.dropCached(m_run.offset, m_run.length);
    m_sent = {};
    m_run = {};
}

// ---------------------------------------------------------------------------
// Sizes and paths

std::uint64_t tnEssenceFileBuffer::size() {
    std::uint64_t length = 0;
    if (isOpen()) {
        std::error_code error;
        length = m_file.size(error);
    } else {
        length = fileLength(m_path);
    }
    // Bytes gathered for writing count: a seek to the end must land after them.
    const std::uint64_t gathered = m_mode == kModeWrites ? m_writePosition + m_block.m_dataLength + m_rangeBytes : 0;
    return std::max({length, m_highWater, gathered});
}

std::uint64_t tnEssenceFileBuffer::sizeOf(const tn::Path& path) {
    if (m_path.empty()) return tnUtils::Files::FileLength(path);
    return size();
}

std::unique_ptr<IEssenceBuffer> tnEssenceFileBuffer::clone() const {
    return std::make_unique<tnEssenceFileBuffer>(m_writeChunk / 1024);
}

void tnEssenceFileBuffer::setRenamedPath(const tn::Path& current, const wchar_t* newFolder, const wchar_t* newName,
                                         const wchar_t* newExtension) {
    const tn::PathSplitter& parts = current.components();
    m_path = renamedPath(parts.folder(), parts.fileName(), newFolder, newName, newExtension);
}
