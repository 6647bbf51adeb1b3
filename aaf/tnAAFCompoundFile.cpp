/*
 * Opens compound files, from memory or from a mapped path, and hands out their storages, class ids
 * and streams through libgsf. Before libgsf sees any bytes, the container's structure is walked
 * once: header, allocation table, directory, mini table, then each entry the root reaches. Damage
 * found there becomes an AAF failure. The bytes stay in place for as long as the file object
 * lives, because libgsf reads straight from them. Storages are made on first request and kept by
 * their parent. The library's initialisation also sends its messages to the program's log.
 */
#include "tnAAFCompoundFile.h"

#include <fcntl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <utility>

#include "AxEx.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnByteCursor.h"
#include "tnLogModule.h"

namespace aaf {

namespace {

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Numbers above this are markers, not sectors; the only one a chain may meet is the end marker.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::uint32_t kMiniSectorSize = 64;
// Streams smaller than this lie in 64-byte pieces inside the root's stream; from 4096 bytes on
// they have sectors of their own.
constexpr std::uint32_t kMiniStreamCutoff = 4096;
// Links from the root to any entry, sibling links included. A balanced tree
// of a million entries is some forty deep; the bound keeps libgsf's walk,
// which recurses along these links, far from the end of its stack.
constexpr unsigned kMostDirectoryDepth = 2048;

// The one-byte base type lets readEntry() store the raw byte first and refuse unknown values
// afterwards.
enum EntryType : std::uint8_t { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };

struct Entry {
    EntryType type = kUnused;
    std::uint32_t left = kNoStream;
    std::uint32_t right = kNoStream;
    std::uint32_t child = kNoStream;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
};

[[noreturn]] void containerDamaged(const wchar_t* what) { throwFailure(TN_E_AAF_DAMAGED_CONTAINER, what); }

// Walks the container's structure once: every chain through one ownership
// map, so a chain that loops or runs into another chain is refused as soon as
// it reaches a sector already taken.
class ContainerCheck {
public:
    explicit ContainerCheck(std::span<const std::uint8_t> bytes)
        : m_file(bytes, TN_E_AAF_DAMAGED_CONTAINER, L"The compound file ends inside its structure") {}

    // The order matters: the header gives sector size and count, the allocation table is needed to
    // follow chains, the directory's first entry locates the mini stream, and the tree walk checks
    // streams against both tables.
    ContainerShape run() {
        readHeader();
        readFat();
        readDirectory();
        readMiniFat();
        walkTree();
        return {m_sectorSize, m_entries.size()};
    }

private:
    void readHeader() {
        // A file too short for a header, or with another signature, is reported as not being a
        // compound file; problems after that count as damage.
        if (m_file.size() < kHeaderSize) throwFailure(TN_E_AAF_NOT_COMPOUND_FILE, L"Opening a compound file");
        tn::ByteCursor header(m_file.bytes(kHeaderSize), TN_E_AAF_DAMAGED_CONTAINER);
        for (std::uint8_t byte : kSignature) {
            if (header.u8() != byte) throwFailure(TN_E_AAF_NOT_COMPOUND_FILE, L"Opening a compound file");
        }
        header.skip(16 + 2);  // class id, minor version
        const std::uint16_t major = header.le16();
        const std::uint16_t byteOrder = header.le16();
        const std::uint16_t sectorShift = header.le16();
        const std::uint16_t miniShift = header.le16();
        // Two layouts are accepted: version 3 with 512-byte sectors (shift 9) and version 4 with
        // 4096-byte sectors (shift 12). Mini sectors are 64 bytes (shift 6) in both.
        if (byteOrder != 0xFFFE || miniShift != 6 ||
            !((major == 3 && sectorShift == 9) || (major == 4 && sectorShift == 12)))
            containerDamaged(L"Reading the header of a compound file");
        m_sectorSize = 1u << sectorShift;
        m_major = major;
        header.skip(6 + 4);  // reserved, directory sector count
        m_fatSectors = header.le32();
        m_firstDirectory = header.le32();
        header.skip(4);  // transaction signature
        if (header.le32() != kMiniStreamCutoff) containerDamaged(L"Reading the header of a compound file");
        m_firstMiniFat = header.le32();
        m_miniFatSectors = header.le32();
        m_firstDifat = header.le32();
        m_difatSectors = header.le32();
        for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) m_headerDifat[i] = header.le32();
        // Sectors after the first (a 4096-byte file's header fills one); a
        // short last sector still counts, its reads are checked.
        const std::size_t body = m_file.size() > m_sectorSize ? m_file.size() - m_sectorSize : 0;
        // Rounds up. A 1300-byte file with 512-byte sectors has 788 bytes after the header, giving
        // (788 + 511) / 512 = 2 sectors.
        m_sectorCount = (body + m_sectorSize - 1) / m_sectorSize;
        // Keeps the counts from the header within what the file can hold, before readFat()
        // reserves memory by them.
        if (m_fatSectors > m_sectorCount || m_difatSectors > m_sectorCount || m_miniFatSectors > m_sectorCount)
            containerDamaged(L"Counting the sectors of a compound file");
        m_owned.assign(m_sectorCount, false);
    }

    tn::ByteCursor sector(std::uint32_t number) const {
        if (number >= m_sectorCount) containerDamaged(L"Reading a sector past the end of a compound file");
        // The header takes the place of one sector, so sector 3 of a 512-byte layout starts at (3
        // + 1) * 512 = 2048. The multiplication is done in 64 bits so that a large number cannot
        // wrap.
        tn::ByteCursor at = m_file.at((static_cast<std::uint64_t>(number) + 1) * m_sectorSize);
        return at.sub(m_sectorSize);
    }

    // Table sectors and stream chains all pass through this one map, so a sector can serve a
    // single purpose in the whole file.
    void own(std::uint32_t number) {
        if (number >= m_sectorCount) containerDamaged(L"Following a sector chain past the end of a compound file");
        if (m_owned[number]) containerDamaged(L"Following a sector chain that loops or joins another");
        m_owned[number] = true;
    }

    void readFat() {
        std::vector<std::uint32_t> fatSectors;
        fatSectors.reserve(m_fatSectors);
        // The first 109 table sectors are listed in the header itself; larger files continue the
        // list in the chained sectors read below.
        for (std::size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < m_fatSectors; ++i)
            fatSectors.push_back(m_headerDifat[i]);
        std::uint32_t difat = m_firstDifat;
        for (std::uint32_t n = 0; n < m_difatSectors && fatSectors.size() < m_fatSectors; ++n) {
            own(difat);
            tn::ByteCursor entries = sector(difat);
            // The last four bytes of such a sector hold the number of the next one, which leaves
            // 512 / 4 - 1 = 127 entries in a 512-byte sector.
            const std::size_t perSector = m_sectorSize / 4 - 1;
            for (std::size_t i = 0; i < perSector && fatSectors.size() < m_fatSectors; ++i)
                fatSectors.push_back(entries.le32());
            // The inner loop may stop before the sector's end once enough numbers are found, so
            // the link is reached by position.
            entries.seek(m_sectorSize - 4);
            difat = entries.le32();
        }
        if (fatSectors.size() < m_fatSectors)
            containerDamaged(L"Reading the sector allocation table of a compound file");
        // Entries are appended in list order, so the index into m_fat is the sector number and the
        // value is the next sector of its chain. Each 512-byte table sector adds 128 entries.
        m_fat.reserve(static_cast<std::size_t>(m_fatSectors) * (m_sectorSize / 4));
        for (std::uint32_t number : fatSectors) {
            own(number);
            tn::ByteCursor entries = sector(number);
            while (!entries.atEnd()) m_fat.push_back(entries.le32());
        }
    }

    // The sectors of a chain, each taken for this chain alone; at least
    // `need` of them.
    std::vector<std::uint32_t> chain(std::uint32_t start, std::uint64_t need) {
        std::vector<std::uint32_t> sectors;
        std::uint32_t at = start;
        while (at != kEndOfChain) {
            if (at > kMaxRegularSector || at >= m_fat.size())
                containerDamaged(L"Following a sector chain of a compound file");
            // Taking the sector before following its link is what ends the loop on a circular
            // chain: the second visit finds it already taken. It also refuses numbers the table
            // covers but the file does not contain.
            own(at);
            sectors.push_back(at);
            at = m_fat[at];
        }
        // Only a chain that is too short is refused; extra sectors at its end are accepted.
        if (sectors.size() < need) containerDamaged(L"Following a sector chain shorter than its stream");
        return sectors;
    }

    void readDirectory() {
        // Entries are numbered by their position along this chain, four to a 512-byte sector, and
        // the left, right and child links use those numbers. Unused entries are therefore stored
        // too.
        for (std::uint32_t number : chain(m_firstDirectory, 1)) {
            tn::ByteCursor entries = sector(number);
            while (entries.remaining() >= kEntrySize) m_entries.push_back(readEntry(entries.sub(kEntrySize)));
        }
        if (m_entries.empty() || m_entries[0].type != kRoot)
            containerDamaged(L"Reading the root entry of a compound file");
    }

    Entry readEntry(tn::ByteCursor entry) {
        Entry out;
        tn::ByteCursor name = entry.sub(64);
        const std::uint16_t nameBytes = entry.le16();
        out.type = static_cast<EntryType>(entry.u8());
        entry.skip(1);  // colour
        out.left = entry.le32();
        out.right = entry.le32();
        out.child = entry.le32();
        entry.skip(16 + 4 + 8 + 8);  // class id, state, times
        out.start = entry.le32();
        out.size = entry.le64();
        if (m_major == 3) out.size &= 0xFFFFFFFFu;  // the high half is not the size in version 3
        // The remaining fields of an unused entry are not checked, so whatever an old entry left
        // there does no harm. walkTree() refuses a link that leads to one.
        if (out.type == kUnused) return out;
        if (out.type != kStorage && out.type != kStream && out.type != kRoot)
            containerDamaged(L"Reading a directory entry of a compound file");
        // A name of 1 to 31 characters ended by a zero; no lone surrogates,
        // which libgsf could not turn into a name.
        if (nameBytes < 4 || nameBytes > 64 || nameBytes % 2 != 0)
            containerDamaged(L"Reading the name of a directory entry");
        bool highPending = false;
        // Stops before the terminator. A nameBytes of 10 means five units: four characters read
        // here and the zero read after the loop.
        for (unsigned i = 0; i + 1 < nameBytes / 2u; ++i) {
            const std::uint16_t unit = name.le16();
            const bool high = unit >= 0xD800 && unit < 0xDC00;
            const bool low = unit >= 0xDC00 && unit < 0xE000;
            // A high surrogate must be followed directly by a low one, and a low one must follow a
            // high. 0xD83D then 0x0041 fails because a high is pending and the next unit is not
            // low. A zero inside the name fails as well.
            if (unit == 0 || (low && !highPending) || (highPending && !low))
                containerDamaged(L"Reading the name of a directory entry");
            highPending = high;
        }
        // A name whose last character is a high surrogate would pass the loop, so the pending flag
        // is tested once more.
        if (highPending || name.le16() != 0) containerDamaged(L"Reading the name of a directory entry");
        return out;
    }

    void readMiniFat() {
        const Entry& root = m_entries[0];
        const std::uint64_t miniStreamSectors = (root.size + m_sectorSize - 1) / m_sectorSize;
        // The root's own stream holds the contents of the small streams. Its sectors are taken
        // here, so no other stream can claim them.
        if (root.size > 0) chain(root.start, miniStreamSectors);
        // Rounds down, so only whole mini sectors may be used: a root stream of 200 bytes gives 3
        // units, and its last 8 bytes cannot be claimed.
        m_miniStreamUnits = root.size / kMiniSectorSize;
        // Without a mini table m_miniFat stays empty, and checkStream() then refuses any small
        // stream that is not empty.
        if (m_miniFatSectors == 0) return;
        for (std::uint32_t number : chain(m_firstMiniFat, m_miniFatSectors)) {
            tn::ByteCursor entries = sector(number);
            while (!entries.atEnd()) m_miniFat.push_back(entries.le32());
        }
        // Mini sectors need a map of their own because their numbers count 64-byte pieces, not
        // sectors of the file.
        m_miniOwned.assign(m_miniFat.size(), false);
    }

    void checkStream(const Entry& entry) {
        // An empty stream has no chain, so its start value is not looked at.
        if (entry.size == 0) return;
        if (entry.size >= kMiniStreamCutoff) {
            // 5000 bytes in 512-byte sectors need (5000 + 511) / 512 = 10 sectors.
            chain(entry.start, (entry.size + m_sectorSize - 1) / m_sectorSize);
            return;
        }
        // 100 bytes need (100 + 63) / 64 = 2 mini sectors.
        const std::uint64_t need = (entry.size + kMiniSectorSize - 1) / kMiniSectorSize;
        std::uint64_t found = 0;
        // The loop step reads m_miniFat[at] only after the body has checked that index. As with
        // full sectors, marking each piece as taken ends a circular chain.
        for (std::uint32_t at = entry.start; at != kEndOfChain; at = m_miniFat[at]) {
            if (at >= m_miniFat.size() || at >= m_miniStreamUnits || m_miniOwned[at])
                containerDamaged(L"Following a mini stream chain of a compound file");
            m_miniOwned[at] = true;
            ++found;
        }
        if (found < need) containerDamaged(L"Following a mini stream chain shorter than its stream");
    }

    // Every entry the root reaches, once, through child and sibling links.
    void walkTree() {
        std::vector<bool> reached(m_entries.size(), false);
        reached[0] = true;
        // An explicit stack with each entry's depth replaces recursion, so a deeply linked
        // directory cannot use up the call stack here.
        std::vector<std::pair<std::uint32_t, unsigned>> pending;
        if (m_entries[0].child != kNoStream) pending.emplace_back(m_entries[0].child, 1);
        while (!pending.empty()) {
            const auto [index, depth] = pending.back();
            pending.pop_back();
            // Meeting an entry a second time means a loop or two parents. The root is marked from
            // the start, so a link back to it fails too.
            if (index >= m_entries.size() || reached[index])
                containerDamaged(L"Walking the directory of a compound file");
            if (depth > kMostDirectoryDepth) containerDamaged(L"Walking a directory nested past any writer's");
            reached[index] = true;
            const Entry& entry = m_entries[index];
            // Refuses unused entries and a second root inside the tree.
            if (entry.type != kStorage && entry.type != kStream)
                containerDamaged(L"Walking the directory of a compound file");
            // Sibling links add to the depth just as child links do, since libgsf recurses along
            // both.
            if (entry.left != kNoStream) pending.emplace_back(entry.left, depth + 1);
            if (entry.right != kNoStream) pending.emplace_back(entry.right, depth + 1);
            if (entry.type == kStorage && entry.child != kNoStream) pending.emplace_back(entry.child, depth + 1);
            if (entry.type == kStream) {
                if (entry.child != kNoStream) containerDamaged(L"Walking the directory of a compound file");
                // Only streams the root reaches are checked; entries outside the tree keep their
                // sectors unclaimed.
                checkStream(entry);
            }
        }
    }

    tn::ByteCursor m_file;
    unsigned m_sectorSize = 0;
    std::uint16_t m_major = 0;
    std::uint32_t m_fatSectors = 0;
    std::uint32_t m_firstDirectory = 0;
    std::uint32_t m_firstMiniFat = 0;
    std::uint32_t m_miniFatSectors = 0;
    std::uint32_t m_firstDifat = 0;
    std::uint32_t m_difatSectors = 0;
    std::uint32_t m_headerDifat[kHeaderDifatEntries] = {};
    std::size_t m_sectorCount = 0;
    // One flag for each sector of the file, set by own() and not cleared again during a check.
    std::vector<bool> m_owned;
    std::vector<std::uint32_t> m_fat;
    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_miniFat;
    std::vector<bool> m_miniOwned;
    std::uint64_t m_miniStreamUnits = 0;
};

// Both texts may be null when GLib calls this, so each has a fallback.
void routeLibraryMessage(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    const std::wstring module = tnLogModule();
    TL_WriteLog(7, module.c_str(), L"%s: %s", tnUtils::Strings::ToWide(domain ? domain : "libgsf"),
                tnUtils::Strings::ToWide(message ? message : ""));
}

// Owns one GObject reference and gives it up at its end. The constructor takes over the caller's
// reference without adding one. Declaring the moves removes the copies, so a reference cannot be
// dropped twice.
template <typename T>
struct GObjectRef {
    T* object = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(T* owned) : object(owned) {}
    GObjectRef(GObjectRef&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    GObjectRef& operator=(GObjectRef&& other) noexcept {
        if (this != &other) {
            release();
            object = std::exchange(other.object, nullptr);
        }
        return *this;
    }
    ~GObjectRef() { release(); }
    void release() {
        // The pointer is cleared before the reference is dropped, so calling this again does
        // nothing.
        if (object) g_object_unref(std::exchange(object, nullptr));
    }
};

}  // namespace

ContainerShape checkContainer(std::span<const std::uint8_t> bytes) {
    try {
        return ContainerCheck(bytes).run();
    } catch (const AxEx&) {
        // Failures already in the AAF layer's form go on unchanged; other tnExceptions are turned
        // into that form below.
        throw;
    } catch (const tnException& e) {
        // A read past the end of the file, as the cursor tells it.
        throwFailure(e.code(), e.message());
    }
}

// Holds one libgsf storage together with the sub-storages already opened under it.
class CompoundFile::Storage {
public:
    explicit Storage(GsfInfile* infile) : m_infile(infile) {}
    GsfInfile* infile() const { return m_infile.object; }
    // Sub-storages met so far, by name.
    mutable std::map<std::wstring, std::unique_ptr<Storage>> m_children;

private:
    GObjectRef<GsfInfile> m_infile;
};

// The bytes come either from the vector or from a mapping; data() picks the one in use, and mapped
// stays null for the vector.
struct CompoundFile::Impl {
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* mapped = nullptr;
    std::size_t mappedSize = 0;
    ContainerShape shape;
    GObjectRef<GsfInput> input;
    std::unique_ptr<Storage> root;

    ~Impl() {
        // The libgsf objects read from the mapped memory, so they have to go before it is
        // unmapped.
        root.reset();
        input.release();
        if (mapped) ::munmap(const_cast<std::uint8_t*>(mapped), mappedSize);
    }

    std::span<const std::uint8_t> data() const {
        return mapped ? std::span<const std::uint8_t>(mapped, mappedSize) : std::span<const std::uint8_t>(bytes);
    }

    void open() {
        // The check must come first: stream() relies on its result, and it bounds the directory
        // depth libgsf will recurse into.
        shape = checkContainer(data());
        const auto view = data();
        // FALSE leaves the buffer's ownership here: libgsf neither copies nor frees it, so the
        // bytes must not move or go away while input exists.
        input = GObjectRef<GsfInput>(gsf_input_memory_new(view.data(), static_cast<gsf_off_t>(view.size()), FALSE));
        if (!input.object) containerDamaged(L"Opening a compound file");
        GError* error = nullptr;
        GsfInfile* infile = gsf_infile_msole_new(input.object, &error);
        // The library's own error text is dropped; callers get the damaged-container failure
        // instead.
        if (error) g_error_free(error);
        if (!infile) containerDamaged(L"Opening a compound file");
        root = std::make_unique<Storage>(infile);
    }
};

CompoundFile::CompoundFile(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
CompoundFile::~CompoundFile() = default;

std::unique_ptr<CompoundFile> CompoundFile::fromBytes(std::vector<std::uint8_t> bytes) {
    auto impl = std::make_unique<Impl>();
    // The vector must be in its final place before open(), which hands libgsf a pointer into it.
    impl->bytes = std::move(bytes);
    impl->open();
    return std::unique_ptr<CompoundFile>(new CompoundFile(std::move(impl)));
}

std::unique_ptr<CompoundFile> CompoundFile::fromPath(const std::string& nativePath) {
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwFailure(TN_E_AAF_FILE_OPEN, L"Opening " + tnUtils::Strings::ToWide(nativePath));
    struct stat info {};
    // Directories, pipes and devices are refused, as only a regular file has a size that can be
    // mapped whole.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throwFailure(TN_E_AAF_FILE_OPEN, L"Opening " + tnUtils::Strings::ToWide(nativePath));
    }
    auto impl = std::make_unique<Impl>();
    // mmap refuses a length of zero. An empty file is left unmapped, so open() sees no bytes and
    // reports that it is not a compound file.
    if (info.st_size > 0) {
        void* mapping = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED) {
            ::close(fd);
            throwFailure(TN_E_AAF_FILE_OPEN, L"Opening " + tnUtils::Strings::ToWide(nativePath));
        }
        // Stored in impl before open() runs, so the destructor unmaps the file if open() throws.
        // The mapping stays valid after the descriptor is closed.
        impl->mapped = static_cast<const std::uint8_t*>(mapping);
        impl->mappedSize = static_cast<std::size_t>(info.st_size);
    }
    ::close(fd);
    impl->open();
    return std::unique_ptr<CompoundFile>(new CompoundFile(std::move(impl)));
}

const CompoundFile::Storage& CompoundFile::root() const { return *m_impl->root; }

// Returns null both for a missing name and for a name that belongs to a stream. The storage
// returned belongs to its parent's map and lives as long as this file object, so callers must not
// delete it.
const CompoundFile::Storage* CompoundFile::child(const Storage& storage, const std::wstring& name) const {
    const auto known = storage.m_children.find(name);
    if (known != storage.m_children.end()) return known->second.get();
    GsfInput* input = gsf_infile_child_by_name(storage.infile(), tnUtils::Strings::ToUtf8(name).c_str());
    if (!input) return nullptr;
    // libgsf gives a negative child count for a stream, which tells it from an empty storage with
    // a count of 0.
    if (!GSF_IS_INFILE(input) || gsf_infile_num_children(GSF_INFILE(input)) < 0) {
        g_object_unref(input);
        return nullptr;
    }
    // The new Storage takes over the reference libgsf returned, so it is not released here.
    auto made = std::make_unique<Storage>(GSF_INFILE(input));
    const Storage* out = made.get();
    storage.m_children.emplace(name, std::move(made));
    return out;
}

AUID CompoundFile::classId(const Storage& storage) const {
    guint8 raw[16] = {};
    if (!gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(storage.infile()), raw)) return {};
    tn::ByteCursor id(raw, sizeof raw, TN_E_AAF_DAMAGED_CONTAINER);
    AUID out;
    // The first three fields are little-endian in the file: bytes 01 02 03 04 become 0x04030201.
    // The last eight bytes are taken in the order they stand.
    out.data1 = id.le32();
    out.data2 = id.le16();
    out.data3 = id.le16();
    for (auto& byte : out.data4) byte = id.u8();
    return out;
}

// No value means the name is missing or is a storage; an empty vector means the stream exists and
// holds nothing.
std::optional<std::vector<std::uint8_t>> CompoundFile::stream(const Storage& storage, const std::wstring& name) const {
    GObjectRef<GsfInput> input(gsf_infile_child_by_name(storage.infile(), tnUtils::Strings::ToUtf8(name).c_str()));
    if (!input.object) return std::nullopt;
    if (GSF_IS_INFILE(input.object) && gsf_infile_num_children(GSF_INFILE(input.object)) >= 0) return std::nullopt;
    const gsf_off_t size = gsf_input_size(input.object);
    // The check found a chain long enough for every stream, so no stream is
    // larger than the file.
    if (size < 0 || static_cast<std::uint64_t>(size) > m_impl->data().size()) containerDamaged(L"Reading a stream");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0 && !gsf_input_read(input.object, bytes.size(), bytes.data())) containerDamaged(L"Reading a stream");
    return bytes;
}

unsigned CompoundFile::sectorSize() const { return m_impl->shape.sectorSize; }
// Counts every directory slot, unused ones included, so a directory of one 512-byte sector gives 4
// even if only the root is in use.
std::size_t CompoundFile::entryCount() const { return m_impl->shape.entries; }

void CompoundFile::initialiseLibrary() {
    gsf_init();
    for (const char* domain : {"libgsf", "libgsf:msole"})
        g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), routeLibraryMessage,
                          nullptr);
}

void CompoundFile::shutdownLibrary() { gsf_shutdown(); }

}  // namespace aaf
