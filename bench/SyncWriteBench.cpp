// Times catalogue writes made the control server's way, through tnDBClient to
// a running HalvexSync (which runs each on its catalogue file and answers),
// beside the same rows inserted by SQLite itself into a WAL file of the same
// schema with the same synchronous setting, one statement to a transaction
// and ten to a transaction. Prints both rates and their ratios (target: the
// service at 0.5 of plain SQLite or better).
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// The defaults hold for options that are not given; an empty folder means the system's temporary
// directory.
struct Settings {
    int runs = 5;
    int rows = 2000;
    fs::path folder;
};

// Does not return, so callers need no handling after it. Its exit status 2 tells a bad command
// line from a failed run, which ends with 1.
void usage() {
    std::fprintf(stderr, "usage: syncWriteBench [--runs N] [--rows R (100 or more)] [--dir FOLDER]\n");
    std::exit(2);
}

Settings readSettings(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Options come in pairs, so a last option without a value stops here and the read of argv
        // below stays in range.
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (option == "--runs") {
            settings.runs = std::atoi(value);
        } else if (option == "--rows") {
            settings.rows = std::atoi(value);
        } else if (option == "--dir") {
            settings.folder = value;
        } else {
            usage();
        }
    }
    if (settings.runs < 1 || settings.rows < 100) usage();
    // The process id gives this run a subfolder of its own, even under a folder given with --dir.
    // The removal at the end of main therefore takes only what the run created and leaves the
    // caller's folder alone.
    settings.folder = (settings.folder.empty() ? fs::temp_directory_path() : settings.folder) /
                      ("sync-write-bench-" + std::to_string(::getpid()));
    return settings;
}

// Ends the program on an SQLite error, so code after a call to it can count on success. The
// message is read from the connection and must be fetched before another call on it replaces the
// text.
void check(int result, sqlite3* database, const char* what) {
    if (result == SQLITE_OK) return;
    std::fprintf(stderr, "%s: %s\n", what, database ? sqlite3_errmsg(database) : "no connection");
    std::exit(1);
}

// A catalogue in WAL mode: the table the rows go into and the cluster's list.
void makeCatalogue(const fs::path& file, const std::string& syncServer) {
    sqlite3* database = nullptr;
    check(sqlite3_open(file.c_str(), &database), database, "open");
    // WAL mode is stored in the database file, so connections opened later use it without asking.
    // The tables are created without IF NOT EXISTS, so the file must be new.
    const std::string schema =
        "PRAGMA journal_mode=WAL; CREATE TABLE tBench (id INTEGER PRIMARY KEY, name TEXT, "
        "n INTEGER); CREATE TABLE tSyncServers (Server TEXT); INSERT INTO tSyncServers "
        "VALUES ('" +
        syncServer + "');";
    check(sqlite3_exec(database, schema.c_str(), nullptr, nullptr, nullptr), database, "schema");
    sqlite3_close(database);
}

// The id is left out and SQLite assigns it. The only value put into the text is an integer, so
// nothing needs quoting.
std::string insertOf(int row) {
    return "INSERT INTO tBench (name, n) VALUES ('row " + std::to_string(row) + "', " + std::to_string(row) + ")";
}

bool portFree(unsigned port) {
    try {
        // The socket is a temporary that lives only for this statement; a refused bind arrives as
        // a system_error and counts as a port in use.
        halvex::platform::Socket::tcp().bind({halvex::platform::Ipv4Address::any(), static_cast<std::uint16_t>(port)});
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

unsigned freeInstance() {
    // Starting from the process id spreads benches that run at the same time: process 1234 starts
    // at instance 74, and the start lies between 40 and 139. From there it counts up until an
    // instance has its three ports free together.
    for (unsigned instance = 40 + static_cast<unsigned>(::getpid()) % 100;; ++instance) {
        bool free = true;
        for (const unsigned base : {tnCom::kDatabasePort, tnCom::kSyncPeersPort, tnCom::kClientSyncPort}) {
            free = free && portFree(tnUtils::Instancing::instancePort(base, instance));
        }
        if (free) return instance;
    }
}

// Rows per second for the rows, batch statements to a transaction, written
// by the function given one statement at a time.
template <typename Begin, typename Write, typename Commit>
double rate(int rows, int batch, int first, Begin begin, Write write, Commit commit) {
    const auto start = std::chrono::steady_clock::now();
    for (int row = 0; row < rows; row += batch) {
        // With a batch of 1 neither begin nor commit is called, so each statement is a transaction
        // of its own. With 2000 rows and a batch of 10 there are 200 transactions.
        if (batch > 1) begin();
        // Building the statement text is inside the timed span, at the same cost for both sides.
        for (int i = 0; i < batch; ++i) write(insertOf(first + row + i));
        if (batch > 1) commit();
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    return rows / wall.count();
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = readSettings(argc, argv);
    // The registry folder must exist and the variable be set before the registry value is written
    // below, and before the service starts, because the service receives this process's
    // environment.
    fs::create_directories(settings.folder / "registry");
    ::setenv("HALVEX_REGISTRY_DIR", (settings.folder / "registry").c_str(), 1);
    const unsigned instance = freeInstance();
    tnUtils::Instancing::setInstance(instance);

    // The service's catalogue (the registry names it; the instance's folder
    // holds it) and the plain one.
    const fs::path serviceFile = settings.folder / ("Instance" + std::to_string(instance)) / "Halvex.db";
    fs::create_directories(serviceFile.parent_path());
    // Host name and peer port of the service about to start. It goes into the server list of both
    // catalogues, so the two files begin with the same content.
    const std::string ownName = tnUtils::Strings::ToNarrow(tnUtils::Host::GetLocalHostName()) + ":" +
                                std::to_string(tnUtils::Instancing::instancePort(tnCom::kSyncPeersPort, instance));
    makeCatalogue(serviceFile, ownName);
    const fs::path plainFile = settings.folder / "plain.db";
    makeCatalogue(plainFile, ownName);
    tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Server", L"DBPath",
                                              tnUtils::Strings::ToWide((settings.folder / "Halvex.db").string()));

    const std::string program = (halvex::platform::runningProgram().parent_path() / "HalvexSync").string();
    std::vector<std::string> args{
        program, "-notservice", "-notspawncontrolserver", "-nologservice", "-nologconsole", "-loglevel",
        "3",     "-instance",   std::to_string(instance)};
    // These pointers lead into the strings of args, so args must stay unchanged until the spawn.
    // The null pointer at the end marks the end of the list for posix_spawn.
    std::vector<char*> argv2;
    for (auto& arg : args) argv2.push_back(arg.data());
    argv2.push_back(nullptr);
    // Its echo of the options is of no interest here.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Only descriptor 1 is redirected; the service's error output still reaches the terminal.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t service = 0;
    // posix_spawn returns the error number itself, so zero means started.
    const int spawned = posix_spawn(&service, program.c_str(), &quiet, nullptr, argv2.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        return 1;
    }
    tnDBClient client;
    const std::wstring address =
        L"127.0.0.1:" + std::to_wstring(tnUtils::Instancing::instancePort(tnCom::kDatabasePort, instance));
    bool connected = false;
    // The service needs time after the spawn before it accepts connections. The pauses add up to
    // at most 500 times 20 ms, 10 seconds, plus the time the attempts take.
    for (int attempt = 0; attempt < 500 && !connected; ++attempt) {
        connected = client.connect(address) == 0;
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The child would outlive this process, so it is killed before giving up.
    if (!connected) {
        std::fprintf(stderr, "HalvexSync did not take writes\n");
        ::kill(service, SIGKILL);
        return 1;
    }

    sqlite3* plain = nullptr;
    check(sqlite3_open(plainFile.c_str(), &plain), plain, "open");
    // Read back from the connection that does the plain inserts, so the heading shows the value
    // really in force there.
    sqlite3_stmt* synchronous = nullptr;
    sqlite3_prepare_v2(plain, "PRAGMA synchronous", -1, &synchronous, nullptr);
    sqlite3_step(synchronous);
    const int syncSetting = sqlite3_column_int(synchronous, 0);
    sqlite3_finalize(synchronous);
    // A failed plain statement ends the program at once, while a failed service write only sets
    // the failed flag and is reported after the last run.
    const auto plainExec = [&](const std::string& sql) {
        check(sqlite3_exec(plain, sql.c_str(), nullptr, nullptr, nullptr), plain, "insert");
    };

    std::printf("load %s, %u cores, %d rows a run, %d runs, WAL, synchronous=%d in both\n",
                halvex::bench::loadText().c_str(), std::thread::hardware_concurrency(), settings.rows, settings.runs,
                syncSetting);
    bool failed = false;
    // Number of the first row of the run. Both sides write the same row numbers, so it moves on
    // only after both turns. With the defaults it ends at 2 batches times 5 runs times 2000 rows,
    // 20000, which is also the count expected in the service's catalogue.
    int next = 0;
    for (const int batch : {1, 10}) {
        std::vector<double> serviceRates, plainRates, ratios;
        for (int run = 0; run < settings.runs; ++run) {
            // Turns of order, so neither always goes first.
            double rates[2] = {0, 0};
            for (int turn = 0; turn < 2; ++turn) {
                const bool serviceTurn = (turn + run) % 2 == 0;
                if (serviceTurn) {
                    rates[0] = rate(
                        settings.rows, batch, next, [&] { client.beginTransaction(); },
                        [&](const std::string& sql) {
                            if (client.executeSql(tnUtils::Strings::ToWide(sql)) != 0) failed = true;
                        },
                        [&] {
                            if (client.commitTransaction() != 0) failed = true;
                        });
                } else {
                    rates[1] = rate(
                        settings.rows, batch, next, [&] { plainExec("BEGIN"); }, plainExec,
                        [&] { plainExec("COMMIT"); });
                }
            }
            next += settings.rows;
            serviceRates.push_back(rates[0]);
            plainRates.push_back(rates[1]);
            // The ratio is taken within a run, where both sides met similar load, and the median
            // is taken of these. Runs of 50/100, 90/100 and 80/200 give 0.50, although the medians
            // of the rates, 80 and 100, would give 0.80.
            ratios.push_back(rates[0] / rates[1]);
        }
        std::printf(
            "%2d statement%s a transaction: HalvexSync %8.0f rows/s, SQLite %8.0f rows/s, ratio %.2f "
            "(target 0.5)\n",
            batch, batch == 1 ? " " : "s", halvex::bench::median(serviceRates), halvex::bench::median(plainRates),
            halvex::bench::median(ratios));
    }
    sqlite3_close(plain);
    client.disconnect();
    ::kill(service, SIGTERM);
    // Waiting for the service to end comes before the count, so the file is read after its last
    // write.
    int status = 0;
    ::waitpid(service, &status, 0);

    // Every row reached the service's catalogue.
    sqlite3* check = nullptr;
    sqlite3_open(serviceFile.c_str(), &check);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(check, "SELECT count(*) FROM tBench", -1, &count, nullptr);
    sqlite3_step(count);
    const int stored = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(check);
    // Removed before the result is judged, so the folder goes on failure too.
    fs::remove_all(settings.folder);
    if (failed || stored != next) {
        std::fprintf(stderr, "writes failed: %d rows of %d stored\n", stored, next);
        return 1;
    }
    // Prints -1 when a signal ended the service instead of a normal exit.
    std::printf("HalvexSync stopped with %d; every row stored\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
