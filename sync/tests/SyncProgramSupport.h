#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CurlRequest.h"
#include "Registry.h"
#include "SyncTestSupport.h"

// What the tests of the program HalvexSync share: a folder to run it from
// with the tests' stand-in control server beside it, a run whose log file is
// read (its console stays quiet, so a run nobody reads never blocks on a
// full pipe), and its HTTP interface through curl.
namespace syncTest {

constexpr const wchar_t* kLocationKey = L"Software\\Tolvern\\Halvex\\Server";

inline std::string syncProgram() { return (halvex::test::buildBin() / "HalvexSync").string(); }

// A folder laid out as an installation's program folder: HalvexSync itself
// (a hard link, or a copy, so that it finds its folder here), links to its
// libraries and helpers, and HalvexSrvr, the stand-in control server.
inline fs::path runFolder() {
    const fs::path folder = halvex::test::freshDir("run");
    const fs::path bin = halvex::test::buildBin();
    std::error_code error;
    fs::create_hard_link(bin / "HalvexSync", folder / "HalvexSync", error);
    if (error) fs::copy_file(bin / "HalvexSync", folder / "HalvexSync");
    for (const auto& entry : fs::directory_iterator(bin)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".so") || name == "HalvexJobGuard") fs::create_symlink(entry.path(), folder / name);
    }
    fs::create_symlink(bin / "sync_control_standin", folder / "HalvexSrvr");
    return folder;
}

// The lines the stand-in control server recorded.
inline std::vector<std::string> standInLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream text(halvex::test::readFile(file));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// The pids of the stand-in's starts, in order.
inline std::vector<pid_t> standInStarts(const fs::path& file) {
    std::vector<pid_t> pids;
    for (const auto& line : standInLines(file)) {
        if (line.starts_with("START ")) pids.push_back(std::stoi(line.substr(6)));
    }
    return pids;
}

// True once a process has ended (gone, or a zombie nobody reaped yet).
inline bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One run of HalvexSync at an instance: logging at level 7 to a file of its
// own and not to its console; the run's other options follow.
class SyncRun {
public:
    SyncRun(const std::string& program, unsigned instance, const std::vector<std::string>& options,
            const std::vector<std::string>& environment = {}) {
        m_log = halvex::test::freshDir("synclog") / "sync.log";
        std::vector<std::string> argv{
            program, "-notservice", "-nologservice", "-nologconsole", "-loglevel",
            "7",     "-logfile",    m_log.string(),  "-instance",     std::to_string(instance)};
        argv.insert(argv.end(), options.begin(), options.end());
        // The delays scaled to a hundredth, unless the run's environment says otherwise.
        std::vector<std::string> env(environment);
        if (std::none_of(env.begin(), env.end(),
                         [](const std::string& entry) { return entry.starts_with("HALVEX_DELAY_SCALE="); })) {
            env.push_back("HALVEX_DELAY_SCALE=0.01");
        }
        m_child = std::make_unique<halvex::test::Child>(argv, env);
    }

    halvex::test::Child& child() { return *m_child; }
    const fs::path& logFile() const { return m_log; }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream text(halvex::test::readFile(m_log));
        for (std::string line; std::getline(text, line);) out.push_back(line);
        return out;
    }
    std::size_t count(const std::string& piece) const {
        std::size_t n = 0;
        for (const auto& line : lines()) n += line.find(piece) != std::string::npos ? 1 : 0;
        return n;
    }
    bool saw(const std::string& piece) const { return count(piece) > 0; }
    // The last lines at levels 0 to 6, for the message of a failed expectation.
    std::string tail(std::size_t wanted = 40) const {
        std::vector<std::string> kept;
        for (const auto& line : lines()) {
            if (line.find(" DEBUG ") == std::string::npos) kept.push_back(line);
        }
        std::string out = "\n--- " + m_log.string() + "\n";
        for (std::size_t i = kept.size() > wanted ? kept.size() - wanted : 0; i < kept.size(); ++i) {
            out += kept[i] + "\n";
        }
        return out;
    }
    // True once count lines hold the piece.
    bool waitFor(const std::string& piece, std::size_t times = 1, std::chrono::milliseconds timeout = 20s) const {
        return whileLogging([&] { return count(piece) >= times; }, timeout);
    }
    // True once the condition holds; gives up when the run has written no log
    // line for the whole quiet time (a loaded machine slows it, it does not
    // stop it), or at ten quiet times whatever it writes.
    template <typename Condition>
    bool whileLogging(Condition condition, std::chrono::milliseconds quiet = 20s) const {
        return whileAnyLogs({this}, condition, quiet);
    }
    // The same while any of the runs writes its log: one that waits for
    // another is slowed by it too.
    template <typename Condition>
    static bool whileAnyLogs(std::initializer_list<const SyncRun*> runs, Condition condition,
                             std::chrono::milliseconds quiet = 20s) {
        std::vector<LogWatch> watches;
        for (const SyncRun* run : runs) watches.emplace_back(*run);
        const auto start = std::chrono::steady_clock::now();
        while (!condition()) {
            auto quietFor = std::chrono::steady_clock::duration::max();
            for (LogWatch& watch : watches) quietFor = std::min(quietFor, watch.quietFor());
            if (quietFor >= quiet || std::chrono::steady_clock::now() - start >= 10 * quiet) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // How long a run's log has not grown, from the watch's start on.
    class LogWatch {
    public:
        explicit LogWatch(const SyncRun& run)
            : m_run(&run), m_size(run.logSize()), m_lastGrowth(std::chrono::steady_clock::now()) {}
        std::chrono::steady_clock::duration quietFor() {
            const auto now = std::chrono::steady_clock::now();
            if (const std::uintmax_t grown = m_run->logSize(); grown != m_size) {
                m_size = grown;
                m_lastGrowth = now;
            }
            return now - m_lastGrowth;
        }

    private:
        const SyncRun* m_run;
        std::uintmax_t m_size;
        std::chrono::steady_clock::time_point m_lastGrowth;
    };
    // The exit code or 128 + signal; -1 once the run has logged nothing for
    // the whole quiet time (an orderly stop logs as it goes).
    int wait(std::chrono::milliseconds quiet = 20s) {
        if (!m_exitCode) whileLogging([&] { return (m_exitCode = exitCode()).has_value(); }, quiet);
        return m_exitCode.value_or(-1);
    }
    bool signal(int sig) { return m_child->signal(sig); }

private:
    std::optional<int> exitCode() {
        const int code = m_child->wait(0);
        return code == -1 ? std::nullopt : std::optional<int>(code);
    }
    std::uintmax_t logSize() const {
        std::error_code ignored;
        const auto size = fs::file_size(m_log, ignored);
        return ignored ? 0 : size;
    }

    fs::path m_log;
    std::unique_ptr<halvex::test::Child> m_child;
    std::optional<int> m_exitCode;
};

using HttpReply = halvex::test::HttpResult;

inline HttpReply http(const std::string& method, unsigned port, const std::string& path) {
    return halvex::test::curl(method, port, path);
}

// The program's tests: catalogues in Instance<n> folders under a folder the
// database setting names.
class SyncProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("sqlite3", "python3", "curl");
        m_folder = halvex::test::freshDir("sync");
        tnUtils::Registry::WriteLocalMachineValue(kLocationKey, L"DBPath", wide((m_folder / "Halvex.db").string()));
    }
    fs::path catalogueOf(unsigned instance) const {
        return m_folder / ("Instance" + std::to_string(instance)) / "Halvex.db";
    }
    unsigned httpPort(unsigned instance) const { return port(kSyncHttpPort, instance); }

    fs::path m_folder;
};

}  // namespace syncTest
