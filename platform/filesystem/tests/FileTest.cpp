#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "File.h"
#include "SharedFile.h"
#include "TestSupport.h"

using namespace halvex::platform;
namespace fs = std::filesystem;

namespace {

File openReadWrite(const fs::path& path) {
    std::error_code error;
    File file = openShared(path, OpenMode{true, true, true, true, Creation::OpenAlways}, error);
    EXPECT_FALSE(error) << path << ": " << error.message();
    return file;
}

std::string readAll(const File& file, std::uint64_t offset, std::size_t length, std::error_code& error) {
    std::string bytes(length, '?');
    bytes.resize(file.readAt(offset, bytes.data(), length, error));
    return bytes;
}

// Files of this process may grow to the limit and no further; a write across
// it is cut short by the system, and the next one refused.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedSignal);
    }

private:
    rlimit m_saved{};
    void (*m_savedSignal)(int) = nullptr;
};

// How many of the pages from address are mapped in this process's page
// tables (the present bit of /proc/self/pagemap, read in whole entries).
std::size_t mappedPages(const void* address, std::size_t pages) {
    const std::size_t page = FileView::pageSize();
    const int map = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    std::vector<std::uint64_t> entries(pages);
    const auto bytes = static_cast<ssize_t>(pages * sizeof(std::uint64_t));
    const bool read =
        map >= 0 &&
        ::pread(map, entries.data(), static_cast<std::size_t>(bytes),
                static_cast<off_t>(reinterpret_cast<std::uintptr_t>(address) / page * sizeof(std::uint64_t))) == bytes;
    if (map >= 0) ::close(map);
    EXPECT_TRUE(read);
    return read ? static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                         [](std::uint64_t entry) { return (entry >> 63) != 0; }))
                : 0;
}

}  // namespace

TEST(File, ReadsAndWritesAtOffsetsUpToTheEnd) {
    const File file = openReadWrite(halvex::test::freshDir("file") / "clip.mxf");
    ASSERT_TRUE(file);
    std::error_code error;
    EXPECT_EQ(file.writeAt(0, "hello", 5, error), 5u);
    EXPECT_EQ(file.writeAt(10, "world", 5, error), 5u);
    EXPECT_FALSE(error);
    EXPECT_EQ(file.size(error), 15u);

    EXPECT_EQ(readAll(file, 0, 15, error), std::string("hello\0\0\0\0\0world", 15)) << "the hole reads as zeros";
    EXPECT_EQ(readAll(file, 12, 10, error), "rld") << "a read past the end stops there";
    EXPECT_FALSE(error);
    EXPECT_EQ(readAll(file, 100, 4, error), "");
    EXPECT_FALSE(error);

    EXPECT_TRUE(file.truncate(3, error));
    EXPECT_EQ(file.size(error), 3u);
    EXPECT_EQ(readAll(file, 0, 15, error), "hel");
}

TEST(File, AWriteCutShortGoesOnUntilTheSystemRefuses) {
    const File file = openReadWrite(halvex::test::freshDir("file") / "big.mxf");
    ASSERT_TRUE(file);
    const std::string bytes(1000, 'x');
    std::error_code error;
    std::size_t written = 0;
    {
        const FileSizeLimit limit(4096 + 100);
        written = file.writeAt(4096, bytes.data(), bytes.size(), error);
    }
    EXPECT_EQ(written, 100u) << "what fits below the limit is written";
    EXPECT_EQ(error, std::errc::file_too_large) << "the rest is refused, and the refusal reported";
    EXPECT_EQ(file.size(error), 4196u);
}

// A head and the data behind it land one after the other, as one write
// would put them; cut short by the system in the data, the write says how far
// it got, as a write of one piece does.
TEST(File, AHeadAndItsDataAreWrittenOneAfterTheOther) {
    const File file = openReadWrite(halvex::test::freshDir("file") / "gathered.mxf");
    ASSERT_TRUE(file);
    std::error_code error;
    EXPECT_EQ(file.writeAt(3, "key+len:", 8, "essence", 7, error), 15u);
    EXPECT_FALSE(error);
    EXPECT_EQ(readAll(file, 0, 20, error), std::string("\0\0\0key+len:essence", 18));

    const std::string head(300, 'h');
    const std::string data(1000, 'd');
    std::size_t written = 0;
    {
        const FileSizeLimit limit(4096 + 500);
        written = file.writeAt(4096, head.data(), head.size(), data.data(), data.size(), error);
    }
    EXPECT_EQ(written, 500u);
    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_EQ(readAll(file, 4096, 600, error), head + std::string(200, 'd'));
}

namespace {

// Bytes that differ from offset to offset, so a range copied from the wrong
// place or to the wrong place shows.
std::string patterned(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

}  // namespace

TEST(File, CopiesARangeOfAnotherFileToAnOffset) {
    const fs::path folder = halvex::test::freshDir("file");
    // The shared-memory folder is another file system: there the system may
    // refuse to copy inside itself, and the bytes go through memory.
    const fs::path otherSystem = fs::path("/dev/shm") / ("halvex-copy-" + std::to_string(::getpid()));
    for (const fs::path& sourcePath : {folder / "source.mxf", otherSystem}) {
        SCOPED_TRACE(sourcePath);
        const std::string bytes = patterned((3 << 20) + 12345);
        const File source = openReadWrite(sourcePath);
        const File target = openReadWrite(folder / "target.mxf");
        ASSERT_TRUE(source && target);
        std::error_code error;
        ASSERT_EQ(source.writeAt(0, bytes.data(), bytes.size(), error), bytes.size());
        ASSERT_TRUE(target.truncate(0, error));
        ASSERT_EQ(target.writeAt(0, "head", 4, error), 4u);

        EXPECT_EQ(target.copyRangeFrom(source, 1000, 4, (2 << 20) + 1, error), (2u << 20) + 1);
        EXPECT_FALSE(error);
        EXPECT_EQ(readAll(target, 0, 8 << 20, error), "head" + bytes.substr(1000, (2 << 20) + 1));
        EXPECT_EQ(source.size(error), bytes.size()) << "the source is left as it was";

        const std::uint64_t end = target.size(error);
        EXPECT_EQ(target.copyRangeFrom(source, bytes.size() - 10, end, 100, error), 10u)
            << "a copy stops at the source's end";
        EXPECT_FALSE(error);
        EXPECT_EQ(readAll(target, end, 100, error), bytes.substr(bytes.size() - 10));
    }
    fs::remove(otherSystem);
}

TEST(File, ACopyCutShortByTheDiskReportsWhy) {
    const fs::path folder = halvex::test::freshDir("file");
    const File source = openReadWrite(folder / "source.mxf");
    const File target = openReadWrite(folder / "target.mxf");
    const std::string bytes = patterned(1 << 20);
    std::error_code error;
    ASSERT_EQ(source.writeAt(0, bytes.data(), bytes.size(), error), bytes.size());
    std::size_t copied = 0;
    {
        const FileSizeLimit limit(64 << 10);
        copied = target.copyRangeFrom(source, 0, 0, bytes.size(), error);
    }
    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_LE(copied, 64u << 10);
    EXPECT_EQ(readAll(target, 0, bytes.size(), error), bytes.substr(0, copied)) << "what it says it copied is there";
}

TEST(File, ClosedFilesFailAndTellWhy) {
    File file = openReadWrite(halvex::test::freshDir("file") / "gone.mxf");
    File moved = std::move(file);
    EXPECT_FALSE(file);
    ASSERT_TRUE(moved);
    moved.close();
    char byte = 0;
    std::error_code error;
    EXPECT_EQ(moved.readAt(0, &byte, 1, error), 0u);
    EXPECT_EQ(error, std::errc::bad_file_descriptor);
    EXPECT_EQ(moved.writeAt(0, &byte, 1, error), 0u);
    EXPECT_EQ(error, std::errc::bad_file_descriptor);
    EXPECT_EQ(moved.size(error), 0u);
    EXPECT_EQ(error, std::errc::bad_file_descriptor);
}

TEST(File, IsAtThePathItWasOpenedUnderOnly) {
    const fs::path dir = halvex::test::freshDir("file");
    const File file = openReadWrite(dir / "a.lck");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file.isAt(dir / "a.lck"));
    fs::create_symlink(dir / "a.lck", dir / "link.lck");
    EXPECT_FALSE(file.isAt(dir / "link.lck")) << "a link naming the file is not the file";
    fs::rename(dir / "a.lck", dir / "b.lck");
    EXPECT_FALSE(file.isAt(dir / "a.lck"));
    EXPECT_TRUE(file.isAt(dir / "b.lck"));
}

// Pieces lying anywhere land one after the other, however many more there
// are than one system call takes; a piece the system cannot read (memory no
// longer there) ends the write there and says so.
TEST(File, PiecesAreWrittenInBatchesUpToOneThatCannotBeRead) {
    const File file = openReadWrite(halvex::test::freshDir("file") / "pieces.mxf");
    ASSERT_TRUE(file);
    const std::string bytes = patterned(1 << 20);
    std::vector<WritePiece> pieces;
    std::string expected;
    for (std::size_t n = 0, at = 0; n < 3 * IOV_MAX + 5; ++n) {
        const std::size_t length = n % 3 == 0 ? 0 : 1 + n % 97;  // some empty
        pieces.push_back({bytes.data() + at, length});
        expected += bytes.substr(at, length);
        at = (at * 7 + 1001) % (bytes.size() - 100);
    }
    std::error_code error;
    EXPECT_EQ(file.writeAt(10, pieces, error), expected.size());
    EXPECT_FALSE(error);
    EXPECT_EQ(readAll(file, 10, expected.size() + 10, error), expected);

    const std::size_t page = FileView::pageSize();
    void* gone = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gone, MAP_FAILED);
    const WritePiece cut[] = {{"first", 5}, {"second", 6}, {gone, page}, {"after", 5}};
    EXPECT_EQ(file.writeAt(0, cut, error), 11u);
    EXPECT_EQ(error, std::errc::bad_address);
    EXPECT_EQ(readAll(file, 0, 11, error), "firstsecond");
    ::munmap(gone, page);
}

// A view shows the file's bytes to the system's writes; a file cut short
// under it fails the write that reaches past the cut, and the process goes
// on (its own read there would stop it). Views start at pages only.
TEST(File, AViewOfAFileCutShortUnderItFailsTheWriteNotTheProcess) {
    const fs::path folder = halvex::test::freshDir("file");
    const File source = openReadWrite(folder / "source.mxf");
    const File target = openReadWrite(folder / "target.mxf");
    ASSERT_TRUE(source && target);
    const std::size_t page = FileView::pageSize();
    const std::string bytes = patterned(8 * page);
    std::error_code error;
    ASSERT_EQ(source.writeAt(0, bytes.data(), bytes.size(), error), bytes.size());

    EXPECT_FALSE(source.view(100, page, error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    const FileView view = source.view(page, 6 * page, error);
    ASSERT_TRUE(view) << error.message();
    EXPECT_TRUE(view.holds(page) && view.holds(7 * page - 1));
    EXPECT_FALSE(view.holds(page - 1) || view.holds(7 * page));
    const WritePiece tail = view.piece(7 * page - 10, 100);
    EXPECT_EQ(tail.length, 10u) << "as much as the view holds";
    const WritePiece pieces[] = {{"<", 1}, view.piece(page + 3, 2 * page), {">", 1}};
    EXPECT_EQ(target.writeAt(0, pieces, error), 2 * page + 2);
    EXPECT_EQ(readAll(target, 0, 2 * page + 2, error), "<" + bytes.substr(page + 3, 2 * page) + ">");

    ASSERT_TRUE(source.truncate(3 * page, error));
    const WritePiece beyond[] = {view.piece(2 * page, 4 * page)};
    const std::size_t written = target.writeAt(0, beyond, error);
    EXPECT_EQ(error, std::errc::bad_address);
    EXPECT_LE(written, page) << "no more than the file still holds";
    EXPECT_EQ(readAll(target, 0, written, error), bytes.substr(2 * page, written));
}

// A populated view has every page mapped before any write reads it; over a
// file cut short it maps what is left and the process goes on.
TEST(File, APopulatedViewHasEveryPageMappedAndSurvivesACut) {
    const fs::path folder = halvex::test::freshDir("file");
    const File source = openReadWrite(folder / "source.mxf");
    ASSERT_TRUE(source);
    const std::size_t page = FileView::pageSize();
    const std::string bytes = patterned(8 * page);
    std::error_code error;
    ASSERT_EQ(source.writeAt(0, bytes.data(), bytes.size(), error), bytes.size());
    const FileView view = source.view(page, 6 * page, error);
    ASSERT_TRUE(view) << error.message();
    const void* start = view.piece(page, page).data;
    EXPECT_EQ(mappedPages(start, 6), 0u) << "nothing maps a view's pages before they are read";
    view.populate();
    EXPECT_EQ(mappedPages(start, 6), 6u);

    ASSERT_TRUE(source.truncate(3 * page, error));
    view.populate();
    EXPECT_EQ(mappedPages(start, 6), 2u) << "the pages the file still holds";
    FileView().populate();
}
