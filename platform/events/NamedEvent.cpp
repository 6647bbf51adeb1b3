#include "NamedEvent.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "ProcessInfo.h"
#include "StringUtilities.h"

namespace halvex::platform {

// The shared state. Every process that maps it runs this same code, so the
// region has the layout of this struct; the layout tag refuses any other.
struct NamedEvent::Region {
    std::atomic<std::uint32_t> signalled;  // the futex word: 1 set, 0 clear
    std::uint32_t layout;
    std::uint32_t manualReset;
    std::int32_t creatorPid;
    std::uint64_t creatorStartTime;
};

namespace {

using Region = NamedEvent::Region;
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && sizeof(std::atomic<std::uint32_t>) == 4);
constexpr std::uint32_t kLayout = 0x48455600u + sizeof(Region);
constexpr const char* kFolder = "/dev/shm";

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Letters, digits, '_' and '-' stay; every other byte becomes %XX. No '.' is
// left, so the dots between the parts of a file name keep names apart.
std::string encodeComponent(std::string_view text) { return tnUtils::Strings::PercentEncode(text, "_-"); }

// A mapped region with the descriptor it came from.
struct Mapping {
    Mapping(UniqueFd file, Region* mapped) : fd(std::move(file)), region(mapped) {}
    Mapping(Mapping&& other) noexcept : fd(std::move(other.fd)), region(std::exchange(other.region, nullptr)) {}
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping() {
        if (region) ::munmap(region, sizeof(Region));
    }

    UniqueFd fd;
    Region* region;
};

std::optional<Mapping> mapRegion(UniqueFd fd, int& error) {
    void* mapped = ::mmap(nullptr, sizeof(Region), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (mapped == MAP_FAILED) {
        error = errno;
        return std::nullopt;
    }
    return Mapping(std::move(fd), static_cast<Region*>(mapped));
}

// The region at the file when it exists and is an event of this user.
std::optional<Mapping> mapExisting(const std::filesystem::path& file, int& error) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        error = errno;
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_size != sizeof(Region)) {
        error = EPROTO;
        return std::nullopt;
    }
    auto mapping = mapRegion(std::move(fd), error);
    if (mapping && mapping->region->layout != kLayout) {
        error = EPROTO;
        return std::nullopt;
    }
    return mapping;
}

bool creatorAlive(const Region& region) {
    return isProcessAlive(ProcessIdentity{region.creatorPid, region.creatorStartTime});
}

bool sameFile(int fd, const std::filesystem::path& file) {
    struct stat mine {};
    struct stat named {};
    return ::fstat(fd, &mine) == 0 && ::stat(file.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
           mine.st_dev == named.st_dev;
}

// Removes a stale region's name unless it was replaced meanwhile. Every
// remover holds the region's lock, so no other remover can slip between the
// check and the unlink, and a new event can only be linked once the name is free.
// True when it removed the name.
bool removeStale(const Mapping& stale, const std::filesystem::path& file) {
    if (::flock(stale.fd.get(), LOCK_EX) != 0) return false;
    const bool removed = sameFile(stale.fd.get(), file) && ::unlink(file.c_str()) == 0;
    ::flock(stale.fd.get(), LOCK_UN);
    return removed;
}

const ProcessIdentity& self() {
    static const ProcessIdentity identity = processIdentity(::getpid()).value_or(ProcessIdentity{::getpid(), 0});
    return identity;
}

// A new region, built under a temporary name and then linked to the event's
// name, so nobody ever opens half an event. Nullopt when the name was taken meanwhile.
std::optional<Mapping> publishNew(const std::filesystem::path& file, ResetMode mode, bool initiallySet) {
    static std::atomic<unsigned> counter{0};
    const std::string temp = file.string() + ".new." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) fail(errno, "cannot create " + temp);
    struct RemoveTemp {
        const std::string& path;
        ~RemoveTemp() { ::unlink(path.c_str()); }
    } removeTemp{temp};
    if (::ftruncate(fd.get(), sizeof(Region)) != 0) fail(errno, "cannot size " + temp);
    int error = 0;
    auto mapping = mapRegion(std::move(fd), error);
    if (!mapping) fail(error, "cannot map " + temp);

    Region& region = *mapping->region;
    region.signalled.store(initiallySet ? 1 : 0);
    region.layout = kLayout;
    region.manualReset = mode == ResetMode::Manual ? 1 : 0;
    region.creatorPid = self().pid;
    region.creatorStartTime = self().startTime;
    if (::link(temp.c_str(), file.c_str()) != 0) {
        if (errno == EEXIST) return std::nullopt;
        fail(errno, "cannot publish " + file.string());
    }
    return mapping;
}

void futexWakeAll(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while the word holds the expected value, at most ms (-1: no limit).
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, int ms) {
    timespec limit{ms / 1000, (ms % 1000) * 1000000L};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, expected, ms < 0 ? nullptr : &limit,
              nullptr, 0);
}

// The start of the file names of this user's events in this namespace. Encoded
// parts hold no '.', so no other user's or namespace's name starts so and
// leaves a part without dots.
std::string eventFilePrefix() {
    std::string prefix = "halvex." + std::to_string(::geteuid());
    if (const char* space = std::getenv("HALVEX_OBJECT_NAMESPACE"); space && *space)
        prefix += "." + encodeComponent(space);
    return prefix + ".event.";
}

std::optional<pid_t> parsePid(std::string_view digits) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

// A region publishNew was building when its maker died: "<event>.new.<pid>.<n>".
// Only its maker ever uses it, so once that pid runs nothing it is garbage; a
// pid that runs again (reused or not) keeps it.
bool removeAbandonedTemp(const std::filesystem::path& file, std::string_view rest) {
    const auto marker = rest.find(".new.");
    if (marker == std::string_view::npos || rest.substr(0, marker).find('.') != std::string_view::npos) return false;
    const std::string_view tail = rest.substr(marker + 5);
    const auto dot = tail.find('.');
    const auto pid = parsePid(tail.substr(0, dot));
    if (!pid || dot == std::string_view::npos || !parsePid(tail.substr(dot + 1)) || isProcessAlive(*pid)) return false;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return false;
    return ::unlink(file.c_str()) == 0;
}

}  // namespace

std::filesystem::path NamedEvent::fileFor(std::wstring_view name) {
    return std::filesystem::path(kFolder) / (eventFilePrefix() + encodeComponent(tnUtils::Strings::ToUtf8(name)));
}

std::size_t NamedEvent::sweepStale() {
    const std::string prefix = eventFilePrefix();
    std::size_t removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator end;
    for (std::filesystem::directory_iterator it(kFolder, error); !error && it != end; it.increment(error)) {
        const std::filesystem::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        if (rest.find('.') != std::string_view::npos) {
            removed += removeAbandonedTemp(entry.path(), rest) ? 1 : 0;
            continue;
        }
        int failure = 0;
        auto existing = mapExisting(entry.path(), failure);
        if (existing && !creatorAlive(*existing->region) && removeStale(*existing, entry.path())) ++removed;
    }
    return removed;
}

NamedEvent NamedEvent::create(std::wstring_view name, ResetMode mode, bool initiallySet) {
    if (name.empty()) fail(EINVAL, "a named event needs a name");
    const auto file = fileFor(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        int error = 0;
        if (auto existing = mapExisting(file, error)) {
            if (creatorAlive(*existing->region))
                return NamedEvent(file, std::move(existing->fd), std::exchange(existing->region, nullptr), false);
            removeStale(*existing, file);
            continue;
        }
        if (error != ENOENT) fail(error, "cannot open " + file.string());
        if (auto fresh = publishNew(file, mode, initiallySet))
            return NamedEvent(file, std::move(fresh->fd), std::exchange(fresh->region, nullptr), true);
    }
    fail(EAGAIN, "the named event " + file.string() + " keeps changing");
}

std::optional<NamedEvent> NamedEvent::open(std::wstring_view name) {
    if (name.empty()) return std::nullopt;
    const auto file = fileFor(name);
    int error = 0;
    auto existing = mapExisting(file, error);
    if (!existing) return std::nullopt;
    if (!creatorAlive(*existing->region)) {
        removeStale(*existing, file);
        return std::nullopt;
    }
    return NamedEvent(file, std::move(existing->fd), std::exchange(existing->region, nullptr), false);
}

NamedEvent::NamedEvent(std::filesystem::path file, UniqueFd fd, Region* region, bool created)
    : m_file(std::move(file)), m_fd(std::move(fd)), m_region(region), m_created(created) {}

NamedEvent::NamedEvent(NamedEvent&& other) noexcept
    : m_file(std::move(other.m_file)),
      m_fd(std::move(other.m_fd)),
      m_region(std::exchange(other.m_region, nullptr)),
      m_created(other.m_created) {}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
    if (this != &other) {
        release();
        m_file = std::move(other.m_file);
        m_fd = std::move(other.m_fd);
        m_region = std::exchange(other.m_region, nullptr);
        m_created = other.m_created;
    }
    return *this;
}

NamedEvent::~NamedEvent() { release(); }

void NamedEvent::release() noexcept {
    if (!m_region) return;
    if (m_created && sameFile(m_fd.get(), m_file)) ::unlink(m_file.c_str());
    ::munmap(m_region, sizeof(Region));
    m_region = nullptr;
    m_fd.reset();
}

ResetMode NamedEvent::mode() const { return m_region->manualReset ? ResetMode::Manual : ResetMode::Auto; }

void NamedEvent::set() {
    m_region->signalled.store(1);
    futexWakeAll(m_region->signalled);
}

void NamedEvent::reset() { m_region->signalled.store(0); }

bool NamedEvent::wait(WaitTimeout timeout) {
    const PollDeadline deadline(timeout);
    for (;;) {
        if (tryTake()) return true;
        const int ms = deadline.remainingMs();
        if (ms == 0) return false;
        futexWait(m_region->signalled, 0, ms);
    }
}

bool NamedEvent::isSignalled() const { return m_region->signalled.load() == 1; }

bool NamedEvent::tryTake() {
    if (m_region->manualReset) return isSignalled();
    std::uint32_t expected = 1;
    return m_region->signalled.compare_exchange_strong(expected, 0);
}

void NamedEvent::giveBack() {
    if (!m_region->manualReset) set();
}

}  // namespace halvex::platform
