#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

// An open file, closed when the object goes. Every transfer names its offset,
// so threads may read and write one file at once. A transfer the system cuts
// short (a signal, a device that answers in parts) goes on where it stopped;
// it ends early only at the end of the file (reads) or on an error.
namespace halvex::platform {

class FileView;

// Bytes of one piece of a gathered write.
struct WritePiece {
    const void* data = nullptr;
    std::size_t length = 0;
};

class File {
public:
    File() = default;
    // Takes over an open descriptor.
    explicit File(int descriptor) noexcept : m_fd(descriptor) {}
    ~File() { close(); }
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return isOpen(); }
    void close() noexcept;
    // The descriptor, for the platform layer's own calls (locks); -1 while closed.
    int descriptor() const noexcept { return m_fd; }
    // A second descriptor of the same open file, closed on exec: it stays
    // usable after this one is closed. Closed (and error set) on a failure.
    File duplicate(std::error_code& error) const;
    // Gives up the descriptor without closing it; the file is then closed.
    int release() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    // Bytes read into data: fewer than length only at the end of the file or
    // when error is set.
    std::size_t readAt(std::uint64_t offset, void* data, std::size_t length, std::error_code& error) const;
    // Bytes written: fewer than length when error is set, or when the disk
    // takes nothing more without saying why.
    std::size_t writeAt(std::uint64_t offset, const void* data, std::size_t length, std::error_code& error) const;
    // The head's bytes and then the data's, from offset, in one system call
    // where it takes them all: so bytes gathered elsewhere need not be
    // copied in behind the head first.
    std::size_t writeAt(std::uint64_t offset, const void* head, std::size_t headLength, const void* data,
                        std::size_t length, std::error_code& error) const;
    // The pieces one after the other from offset, in as few system calls as
    // the system takes them in (a batch of at most its limit of pieces each):
    // so bytes lying in several places need not be joined first. Bytes
    // written: fewer than their sum when error is set (EFAULT when a piece
    // could not be read: a view of a file cut short), or when the disk takes
    // nothing more without saying why.
    std::size_t writeAt(std::uint64_t offset, std::span<const WritePiece> pieces, std::error_code& error) const;
    // A read-only view of length bytes from offset (page-aligned) in the
    // process's memory; closed with error set where the file system cannot
    // map the file.
    FileView view(std::uint64_t offset, std::size_t length, std::error_code& error) const;
    // Copies length bytes of the source from sourceOffset to offset of this
    // file inside the system, without taking them through the process's memory
    // where the file systems allow it, else through a buffer of its own.
    // Bytes copied: fewer than length at the source's end or when error is set.
    std::size_t copyRangeFrom(const File& source, std::uint64_t sourceOffset, std::uint64_t offset, std::size_t length,
                              std::error_code& error) const;
    // The length in bytes; 0 with error set when it cannot be read.
    std::uint64_t size(std::error_code& error) const;
    // Which file it is (the device and inode) and its length, in one call;
    // all 0 with error set when they cannot be read.
    struct Status {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        bool operator==(const Status&) const = default;
    };
    Status status(std::error_code& error) const;
    // Cuts or extends the file to the length.
    bool truncate(std::uint64_t length, std::error_code& error) const;
    // Tells the system that the file is read from start to end, for read-ahead.
    void adviseSequential() const noexcept;
    // Tells the system that the range is read soon: it starts reading it in.
    void adviseWillNeed(std::uint64_t offset, std::uint64_t length) const noexcept;
    // Starts writing the range's cached pages to the disk without waiting.
    void startWriteBack(std::uint64_t offset, std::uint64_t length) const noexcept;
    // Waits until the range's pages are on the disk and lets them leave the
    // system's file cache. Advice only: nothing is reported.
    void dropCached(std::uint64_t offset, std::uint64_t length) const noexcept;
    // True when the file now at the path (the name itself: a link there is not
    // followed) is this open file.
    bool isAt(const std::filesystem::path& path) const;

private:
    int m_fd = -1;
};

// Bytes of a file seen in the process's memory, unmapped when the object goes.
// Only the system reads them (a write's pieces, File::writeAt): a file cut
// short under the view then fails that call (EFAULT, or fewer bytes written),
// where a read of this process's own would stop the process. Touching them
// from the process's own code is therefore a fault, and nothing here offers
// it; the pages the system reads through the view count in the process's
// resident memory until it goes.
class FileView {
public:
    FileView() = default;
    ~FileView() { close(); }
    FileView(FileView&& other) noexcept;
    FileView& operator=(FileView&& other) noexcept;
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    bool isOpen() const noexcept { return m_address != nullptr; }
    explicit operator bool() const noexcept { return isOpen(); }
    void close() noexcept;
    std::uint64_t offset() const noexcept { return m_offset; }
    std::size_t length() const noexcept { return m_length; }
    // True when the view holds the file offset.
    bool holds(std::uint64_t offset) const noexcept {
        return isOpen() && offset >= m_offset && offset - m_offset < m_length;
    }
    // The piece of up to length bytes of the file from offset that the view
    // holds (offset held).
    WritePiece piece(std::uint64_t offset, std::size_t length) const noexcept;
    // Maps all of the view's pages into the process's page tables now, reading
    // in those the system does not hold yet. A write from a view whose pages
    // are not mapped stops its copy at each such page, undoes the part of the
    // page it wrote, takes the fault and starts again; done beforehand on
    // another thread, none of that falls on the writing one. Advice only: a
    // file cut short under the view leaves its pages past the end unmapped.
    void populate() const noexcept;

    // The system's page size: views start at its multiples.
    static std::size_t pageSize() noexcept;

private:
    friend class File;
    FileView(void* address, std::uint64_t offset, std::size_t length) noexcept
        : m_address(address), m_offset(offset), m_length(length) {}

    void* m_address = nullptr;
    std::uint64_t m_offset = 0;
    std::size_t m_length = 0;
};

}  // namespace halvex::platform
