#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

// An open file, closed when the object goes. Every transfer names its offset,
// so threads may read and write one file at once. A transfer the system cuts
// short (a signal, a device that answers in parts) goes on where it stopped;
// it ends early only at the end of the file (reads) or on an error.
namespace halvex::platform {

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
    // Copies length bytes of the source from sourceOffset to offset of this
    // file inside the system, without taking them through the process's memory
    // where the file systems allow it, else through a buffer of its own.
    // Bytes copied: fewer than length at the source's end or when error is set.
    std::size_t copyRangeFrom(const File& source, std::uint64_t sourceOffset, std::uint64_t offset, std::size_t length,
                              std::error_code& error) const;
    // The length in bytes; 0 with error set when it cannot be read.
    std::uint64_t size(std::error_code& error) const;
    // Cuts or extends the file to the length.
    bool truncate(std::uint64_t length, std::error_code& error) const;
    // Tells the system that the file is read from start to end, for read-ahead.
    void adviseSequential() const noexcept;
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

}  // namespace halvex::platform
