// A backup's copy of a large catalogue while its primary takes writes: two
// HalvexSync programs (the built ones, beside this program) on this host,
// the primary holding a catalogue of --mb megabytes and written to at
// --rate writes a second through tnDBClient, as its control server would.
// The backup is killed with SIGKILL in the middle of its first copy and
// started again; the benchmark prints the time of the second copy beside
// `cp` of the same file measured in the same run, and the longest time the
// primary took to answer a write while that copy ran (target: under 2 s).
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "HostName.h"
#include "Instancing.h"
#include "Registry.h"
#include "ServiceModule.h"
#include "Socket.h"
#include "StringUtilities.h"
#include "tnDBClient.h"
#include "tnMessageHeader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Settings {
    int megabytes = 400;
    int rate = 200;
    fs::path folder;
};

// Does not return, so readSettings can go on to the option's value without a further check.
[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: syncCopyBench [--mb MEGABYTES] [--rate WRITES_A_SECOND] [--dir FOLDER]\n");
    std::exit(2);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "syncCopyBench: %s\n", what.c_str());
    std::exit(1);
}

// Every option needs a value, so one left alone at the end leads to the usage text. Text that is
// no number becomes 0 through atoi and is refused by the lower bounds.
Settings readSettings(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (option == "--mb") {
            settings.megabytes = std::atoi(value);
        } else if (option == "--rate") {
            settings.rate = std::atoi(value);
        } else if (option == "--dir") {
            settings.folder = value;
        } else {
            usage();
        }
    }
    if (settings.megabytes < 1 || settings.rate < 1) usage();
    // The given folder is only the parent. The process number keeps runs apart and limits the
    // removal at the end to this run's files.
    settings.folder = (settings.folder.empty() ? fs::temp_directory_path() : settings.folder) /
                      ("sync-copy-bench-" + std::to_string(::getpid()));
    return settings;
}

// Tries to bind the port on all local addresses and takes a system error as a sign that it is in
// use. The answer tells of the moment of the test only.
bool portFree(unsigned port) {
    try {
        halvex::platform::Socket::tcp().bind({halvex::platform::Ipv4Address::any(), static_cast<std::uint16_t>(port)});
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Finds the lowest instance number, counting up from the given one, whose three service ports are
// all free. One port in use rules the whole instance out.
unsigned freeInstance(unsigned from) {
    for (unsigned instance = from;; ++instance) {
        bool free = true;
        for (const unsigned base : {tnCom::kDatabasePort, tnCom::kSyncPeersPort, tnCom::kClientSyncPort}) {
            free = free && portFree(tnUtils::Instancing::instancePort(base, instance));
        }
        if (free) return instance;
    }
}

// The host name and sync port under which a service is entered in tSyncServers, for example
// HOST:PORT.
std::string listedName(unsigned instance) {
    return tnUtils::Strings::ToNarrow(tnUtils::Host::GetLocalHostName()) + ":" +
           std::to_string(tnUtils::Instancing::instancePort(tnCom::kSyncPeersPort, instance));
}

// Runs one or more statements in order and ends the benchmark at the first error. The message
// quotes only the first 60 characters, since the statements can be long.
void exec(sqlite3* database, const std::string& sql) {
    if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(sql.substr(0, 60) + ": " + sqlite3_errmsg(database));
    }
}

// A catalogue in WAL mode listing both services, with megabytes of rows.
void makeCatalogue(const fs::path& file, int megabytes, const std::vector<unsigned>& instances) {
    fs::create_directories(file.parent_path());
    sqlite3* database = nullptr;
    if (sqlite3_open(file.c_str(), &database) != SQLITE_OK) fail("cannot make " + file.string());
    exec(database,
         "PRAGMA journal_mode=WAL; CREATE TABLE tSyncServers (Server TEXT); CREATE TABLE tBench (id INTEGER "
         "PRIMARY KEY, name TEXT); CREATE TABLE tBulk (id INTEGER PRIMARY KEY, data BLOB);");
    for (const unsigned instance : instances)
        exec(database, "INSERT INTO tSyncServers VALUES ('" + listedName(instance) + "')");
    // Each row holds 65536 random bytes, so 16 rows make a megabyte: 400 MB is 6400 rows. A single
    // transaction spares a commit for every row.
    exec(database, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(megabytes * 16) +
                       ") INSERT INTO tBulk (data) SELECT randomblob(65536) FROM n; COMMIT;");
    // Closing the last connection moves the write-ahead log into the main file. The cp in main
    // takes that one file, so it would miss rows if the connection were still open.
    sqlite3_close(database);
}

// Returns as soon as the process exists, not when it is ready; callers find that out by connecting
// or by watching the log. The caller must also wait for the process in the end.
pid_t startService(unsigned instance, const fs::path& log) {
    const std::string program = (halvex::platform::runningProgram().parent_path() / "HalvexSync").string();
    std::vector<std::string> args{program,
                                  "-notservice",
                                  "-notspawncontrolserver",
                                  "-nologservice",
                                  "-nologconsole",
                                  "-loglevel",
                                  "6",
                                  "-logfile",
                                  log.string(),
                                  "-instance",
                                  std::to_string(instance)};
    // Holds pointers into args, so args must not change or go away before the spawn. The list has
    // to end with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Only standard output is discarded, which keeps the service's text out of the results;
    // standard error still reaches the terminal.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) fail("cannot start " + program);
    return pid;
}

// Reads the whole log on each call. A log that does not exist yet simply lacks the text, so
// polling may begin before the service has created it.
bool logged(const fs::path& log, const std::string& text) {
    std::ifstream in(log);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
}

// When the text first appears in the log, polled every 10 ms.
Clock::time_point waitForLine(const fs::path& log, const std::string& text, std::chrono::seconds limit) {
    // Passing the limit ends the benchmark. The time returned can be later than the line itself by
    // about one polling pause.
    const auto deadline = Clock::now() + limit;
    while (!logged(log, text)) {
        if (Clock::now() > deadline) fail("no \"" + text + "\" in " + log.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Clock::now();
}

// One write as the client saw it: sent plus seconds is the moment the answer came.
struct Write {
    Clock::time_point sent;
    double seconds;
};

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = readSettings(argc, argv);
    // Made before the environment variable points to it, and inside the run's folder, so the
    // values written for the services go away with it.
    fs::create_directories(settings.folder / "registry");
    ::setenv("HALVEX_REGISTRY_DIR", (settings.folder / "registry").c_str(), 1);
    // The elections and waits of both services shortened; the copy is not a wait.
    ::setenv("HALVEX_DELAY_SCALE", "0.1", 1);
    // The search starts between 40 and 139, depending on the process number: 4711 gives 51. This
    // makes it unlikely that two runs begin at the same instance.
    const unsigned primaryInstance = freeInstance(40 + static_cast<unsigned>(::getpid()) % 100);
    // Starting one above the primary's number guarantees that the two services differ.
    const unsigned backupInstance = freeInstance(primaryInstance + 1);
    // One value serves both services; the catalogues lie apart in a folder for each instance, as
    // catalogueOf builds them.
    tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Server", L"DBPath",
                                              tnUtils::Strings::ToWide((settings.folder / "Halvex.db").string()));
    const auto catalogueOf = [&](unsigned instance) {
        return settings.folder / ("Instance" + std::to_string(instance)) / "Halvex.db";
    };
    std::printf("load %s, %u cores; making a catalogue of %d MB...\n", halvex::bench::loadText().c_str(),
                std::thread::hardware_concurrency(), settings.megabytes);
    std::fflush(stdout);
    // Both services are entered before either starts, and the copy made next carries the same list
    // to the backup.
    makeCatalogue(catalogueOf(primaryInstance), settings.megabytes, {primaryInstance, backupInstance});
    fs::create_directories(catalogueOf(backupInstance).parent_path());
    // The same bytes copied by cp: the yardstick, and the backup's own older database.
    const auto cp = halvex::bench::timeProcess(
        {"cp", catalogueOf(primaryInstance).string(), catalogueOf(backupInstance).string()}, "/dev/null");
    // cp has just given the copy a newer time than the original, so without this the backup's
    // database would look like the more recent one.
    fs::last_write_time(catalogueOf(backupInstance), fs::file_time_type::clock::now() - std::chrono::hours(1));

    const fs::path primaryLog = settings.folder / "primary.log";
    const fs::path backupLog = settings.folder / "backup.log";
    // A log of its own for the second start. In the first log the waits below would find the line
    // left by the process that was killed.
    const fs::path againLog = settings.folder / "backup-again.log";
    const pid_t primary = startService(primaryInstance, primaryLog);
    pid_t backup = startService(backupInstance, backupLog);

    tnDBClient client;
    const std::wstring address =
        L"127.0.0.1:" + std::to_wstring(tnUtils::Instancing::instancePort(tnCom::kDatabasePort, primaryInstance));
    bool connected = false;
    // 3000 tries with pauses of 20 ms give the primary at least a minute to open its port.
    for (int attempt = 0; attempt < 3000 && !connected; ++attempt) {
        connected = client.connect(address) == 0;
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!connected) fail("the primary took no writes");
    // Guards writes, which the writer thread fills; stop and failures are atomic and need no lock.
    std::mutex lock;
    std::vector<Write> writes;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    // Works on main's variables by reference and uses the client alone until it is joined.
    std::thread writer([&] {
        // 200 writes a second give 5000 microseconds.
        const auto period = std::chrono::microseconds(1000000 / settings.rate);
        auto next = Clock::now();
        for (int n = 0; !stop; ++n) {
            std::this_thread::sleep_until(next);
            // The schedule moves by fixed steps, not from the last answer. After an answer that
            // took 50 ms at a period of 5 ms, the overdue writes follow without a pause, so the
            // average rate is kept where the primary can keep up.
            next += period;
            const auto sent = Clock::now();
            if (client.executeSql(L"INSERT INTO tBench (name) VALUES ('w" + std::to_wstring(n) + L"')") != 0)
                ++failures;
            const std::chrono::duration<double> took = Clock::now() - sent;
            // Taken after the time is measured, so waiting for the lock is not counted as part of
            // the answer.
            std::lock_guard hold(lock);
            writes.push_back({sent, took.count()});
        }
    });

    // Killed while its first copy arrives, then started again.
    waitForLine(backupLog, "Retrieving new database from remote Primary", std::chrono::seconds(120));
    // Gives the copy time to get under way, so that the kill leaves it unfinished.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(backup, SIGKILL);
    ::waitpid(backup, nullptr, 0);
    // Opens the window in which writes are counted, before the new process exists, so its start
    // and the waits before the copy are covered too.
    const auto restarted = Clock::now();
    // The killed process has been waited for, so the same instance can start again on its ports
    // and its folder.
    backup = startService(backupInstance, againLog);
    // The copy is timed from this line to the one below, which leaves out the service's start and
    // its election.
    const auto began = waitForLine(againLog, "Retrieving new database from remote Primary", std::chrono::seconds(120));
    const auto done = waitForLine(againLog, "New database retrieved from", std::chrono::seconds(1200));
    stop = true;
    // Must come before the disconnect, since the thread may still be in a write, and before its
    // records are read.
    writer.join();
    client.disconnect();

    double longest = 0;
    int during = 0;
    {
        std::lock_guard hold(lock);
        for (const auto& write : writes) {
            // Skips writes answered before the restart or sent after the copy ended. One that only
            // overlaps the window counts with its full time: sent 0.5 s before the restart and
            // answered after 0.8 s, it enters as 0.8 s.
            if (write.sent + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(write.seconds)) <
                    restarted ||
                write.sent > done)
                continue;
            ++during;
            longest = std::max(longest, write.seconds);
        }
    }
    const std::chrono::duration<double> copy = done - began;
    std::printf("catalogue %d MB: cp %.2f s; the backup's copy again after a kill %.2f s (ratio %.2f to cp)\n",
                settings.megabytes, cp.wall, copy.count(), copy.count() / cp.wall);
    // The count and the longest time belong to the window, while the failures are those of the
    // whole run, including the time before the kill.
    std::printf(
        "writes to the primary meanwhile: %d at %d a second, the longest answered in %.3f s (target under 2 s), "
        "%d failed\n",
        during, settings.rate, longest, failures.load());
    // Both are told to stop before either is waited for, so they shut down side by side. The
    // folder is removed only when both have gone, because their databases and logs lie in it.
    for (const pid_t pid : {primary, backup}) ::kill(pid, SIGTERM);
    for (const pid_t pid : {primary, backup}) ::waitpid(pid, nullptr, 0);
    fs::remove_all(settings.folder);
    // Any failed write, or one that took 2 seconds or more in the window, makes the exit code 1.
    // The copy's time against cp is only reported.
    return failures == 0 && longest < 2.0 ? 0 : 1;
}
