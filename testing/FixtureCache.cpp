// ffmpegMake and the fixture cache it keeps for every test process on the
// machine: the media tests make the same sources again and again, each test in
// its own process and every CI run in a fresh clone, and encoding them is most
// of their time.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "TestSupport.h"

namespace halvex::test {
namespace fs = std::filesystem;

namespace {

// Fixtures no process has used for this long are removed.
constexpr auto kUnusedFor = std::chrono::hours(24 * 30);
constexpr std::size_t kHashDigits = 16;
constexpr std::string_view kVersionPrefix = "ffmpeg-";

// FNV-1a over texts, each closed by a separator so that ("ab", "c") and
// ("a", "bc") differ; as hexadecimal text.
std::string hashOf(const std::vector<std::string_view>& texts) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto text : texts) {
        for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        hash = (hash ^ 0xFF) * 0x100000001b3ULL;
    }
    char digits[kHashDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

bool isHash(std::string_view text) {
    return text.size() == kHashDigits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The ffmpeg on PATH, as a folder name: a hash of what "ffmpeg -version"
// prints (its release, build configuration and library versions), so another
// ffmpeg never gets the fixtures of the one before. Learned once per process;
// empty when ffmpeg does not run.
const std::string& ffmpegVersionFolder() {
    static const std::string folder = [] {
        const RunResult version = run({"ffmpeg", "-version"});
        if (version.exitCode != 0 || version.out.empty()) return std::string();
        return std::string(kVersionPrefix) + hashOf({version.out});
    }();
    return folder;
}

// Like the compiler cache, outside the clone: CI builds a fresh clone each run.
fs::path defaultCacheBase() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
        return fs::path(cache) / "halvex-fixtures";
    }
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        return fs::path(home) / ".cache" / "halvex-fixtures";
    }
    return buildBin().parent_path() / "test-fixtures";
}

// The lock of one fixture, held while it lives. A pruner removes a lock file
// while holding it, so a lock won on a file no longer under its name is
// given up and taken again on the file that is.
class FixtureLock {
public:
    FixtureLock(const fs::path& file, bool wait) {
        for (int attempt = 0; attempt < 8 && m_fd < 0; ++attempt) {
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return;
            int locked;
            while ((locked = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
            struct stat held {};
            struct stat named {};
            if (locked == 0 && ::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                m_fd = fd;
                return;
            }
            ::close(fd);
            if (locked != 0) return;
        }
    }
    ~FixtureLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FixtureLock(const FixtureLock&) = delete;
    FixtureLock& operator=(const FixtureLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool unusedSince(const fs::path& file, fs::file_time_type limit) {
    std::error_code error;
    const auto time = fs::last_write_time(file, error);
    return !error && time < limit;
}

// Removes the fixtures (with their partial files and locks) of every ffmpeg
// folder that no process has used for kUnusedFor. Only names the cache itself
// makes are touched, whatever else the folder holds; a fixture in use holds
// its lock and is passed over. One pruner at a time: the others go on.
void pruneUnused(const fs::path& base) {
    FixtureLock pruning(base / "prune.lock", false);
    if (!pruning.held()) return;
    const auto limit = fs::file_time_type::clock::now() - kUnusedFor;
    std::error_code error;
    for (const auto& folder : fs::directory_iterator(base, error)) {
        const std::string folderName = folder.path().filename().string();
        if (!folder.is_directory(error) || !folderName.starts_with(kVersionPrefix) ||
            !isHash(std::string_view(folderName).substr(kVersionPrefix.size()))) {
            continue;
        }
        std::vector<std::string> staleKeys;
        for (const auto& entry : fs::directory_iterator(folder.path(), error)) {
            const std::string name = entry.path().filename().string();
            const std::string key = name.substr(0, kHashDigits);
            if (name.size() > kHashDigits && name[kHashDigits] == '.' && isHash(key) &&
                unusedSince(entry.path(), limit) &&
                std::find(staleKeys.begin(), staleKeys.end(), key) == staleKeys.end()) {
                staleKeys.push_back(key);
            }
        }
        for (const auto& key : staleKeys) {
            const fs::path lockFile = folder.path() / (key + ".lock");
            FixtureLock lock(lockFile, false);
            if (!lock.held()) continue;
            bool kept = false;
            for (const auto& entry : fs::directory_iterator(folder.path(), error)) {
                const std::string name = entry.path().filename().string();
                if (entry.path() == lockFile || !name.starts_with(key + ".")) continue;
                if (unusedSince(entry.path(), limit)) {
                    fs::remove(entry.path(), error);
                } else {
                    kept = true;
                }
            }
            if (!kept) fs::remove(lockFile, error);
        }
        // Only an empty folder goes; one another process fills meanwhile stays.
        if (folderName != ffmpegVersionFolder()) fs::remove(folder.path(), error);
    }
}

// The folder of the ffmpeg in use under the cache (HALVEX_FIXTURE_CACHE, else
// halvex-fixtures in the user's cache folder); none when the setting is "off"
// or ffmpeg does not run. The first call of a process prunes the cache.
std::optional<fs::path> fixtureCacheFolder() {
    static const std::optional<fs::path> folder = []() -> std::optional<fs::path> {
        const char* setting = std::getenv("HALVEX_FIXTURE_CACHE");
        if (setting && std::string_view(setting) == "off") return std::nullopt;
        if (ffmpegVersionFolder().empty()) return std::nullopt;
        const fs::path base = setting && *setting ? fs::path(setting) : defaultCacheBase();
        std::error_code error;
        fs::create_directories(base / ffmpegVersionFolder(), error);
        if (error) return std::nullopt;
        pruneUnused(base);
        return base / ffmpegVersionFolder();
    }();
    return folder;
}

// A fixture can be shared only when nothing but the arguments decides it:
// an argument naming a file (an input a test wrote) may name other bytes next time.
bool madeFromArgumentsAlone(const std::vector<std::string>& arguments) {
    std::error_code error;
    return std::none_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
        return argument.find('/') != std::string::npos && fs::exists(argument, error);
    });
}

std::string fixtureKey(const std::vector<std::string>& argv, const fs::path& file) {
    std::vector<std::string_view> texts(argv.begin(), argv.end());
    // The output's extension picks the muxer.
    const std::string extension = file.extension().string();
    texts.push_back(extension);
    return hashOf(texts);
}

}  // namespace

fs::path ffmpegMake(const std::vector<std::string>& arguments, const fs::path& file) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-threads", "1"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto cache = madeFromArgumentsAlone(arguments) ? fixtureCacheFolder() : std::nullopt;
    if (!cache) {
        argv.push_back(file.string());
        const RunResult made = run(argv);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return file;
    }
    const std::string key = fixtureKey(argv, file);
    const fs::path kept = *cache / (key + file.extension().string());
    std::error_code error;
    {
        // One process makes a fixture while the others wanting it wait on the lock.
        const fs::path lockFile = *cache / (key + ".lock");
        const FixtureLock lock(lockFile, true);
        EXPECT_TRUE(lock.held()) << "fixture lock " << lockFile;
        if (fs::exists(kept, error)) {
            // Used now: the pruning of unused fixtures passes it over.
            const auto now = fs::file_time_type::clock::now();
            fs::last_write_time(kept, now, error);
            fs::last_write_time(lockFile, now, error);
        } else {
            const fs::path partial = *cache / (key + ".part-" + std::to_string(::getpid()) + file.extension().string());
            argv.push_back(partial.string());
            const RunResult made = run(argv);
            EXPECT_EQ(made.exitCode, 0) << made.err;
            if (made.exitCode == 0) fs::rename(partial, kept, error);
            fs::remove(partial, error);
        }
        fs::copy_file(kept, file, fs::copy_options::overwrite_existing, error);
    }
    EXPECT_FALSE(error) << "fixture " << kept << ": " << error.message();
    return file;
}

}  // namespace halvex::test
