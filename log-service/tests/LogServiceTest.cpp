/*
 * Checks the log service from two sides: the built program runs as a child process, driven by
 * arguments, signals and datagrams, and its classes are called directly in the test process.
 * RunningService gives a child its logs folder and port 0, takes the chosen port from the child's
 * first output line, then watches the folder for expected text. The start line in the log file
 * shows that the service is up, so tests wait for it before they send or signal. Client functions
 * called in the test process read the same environment settings, which is why setenv and unsetenv
 * surround those calls.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <sstream>

#include "CLogFile.h"
#include "CPortMonitor.h"
#include "CServiceModule.h"
#include "FdWait.h"
#include "NamedEvent.h"
#include "ServiceTable.h"
#include "Socket.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "TolvernLog.h"

namespace fs = std::filesystem;
using halvex::test::readFile;

namespace {

// A final line end adds no empty entry: "a\n" gives one line and "a\n\n" two, so the tests can
// count lines exactly.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Takes the date from CLogFile's own clock function. tm_mon counts from 0 and tm_year from 1900,
// so 5 March 2026 (2 and 126) gives "Tolvern 05-03-2026.log".
std::string todaysLogName() {
    const std::tm now = CLogFile::localNow();
    char name[64];
    std::snprintf(name, sizeof name, "Tolvern %02d-%02d-%4d.log", now.tm_mday, now.tm_mon + 1, now.tm_year + 1900);
    return name;
}

// Waits, without polling, until something changes in a folder and the condition holds.
bool waitInFolder(const fs::path& folder, const std::function<bool()>& condition, int timeoutMs = 10000) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_DELETE | IN_CLOSE_WRITE);
    const halvex::platform::PollDeadline deadline{std::chrono::milliseconds(timeoutMs)};
    // The first check must come after the watch is set: a change between check and wait is then
    // already queued and ends the wait at once. In the other order it could be missed until the
    // timeout.
    bool met = condition();
    while (!met && !deadline.passed()) {
        if (halvex::platform::waitForFdEvents(fd, POLLIN, deadline) != 0) {
            char events[4096];
            // Empties the queue, or the next wait would return at once for old events. The
            // descriptor is non-blocking, so read fails when nothing is left and the loop ends.
            while (::read(fd, events, sizeof events) > 0) {}
        }
        // Checked after a wait without events too, so a condition that came true by the deadline
        // still counts.
        met = condition();
    }
    ::close(fd);
    return met;
}

bool contains(const fs::path& file, const std::string& text) { return readFile(file).find(text) != std::string::npos; }

// Matches the shape of a stamp such as "Mar  5 23:59:09", where a one-digit day is padded with a
// blank. It doesn't check that the value is a real time.
const std::string kStamp =
    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]";

// The real program in a Logs folder of the test's own, on a free port it
// chooses and reports.
struct RunningService {
    explicit RunningService(const std::vector<std::string>& verbs = {}, std::vector<std::string> env = {})
        : logs(halvex::test::freshDir("logs")),
          file(logs / todaysLogName()),
          child(program(verbs), withSettings(std::move(env))),
          port(reportedPort(child)) {}

    // 0 when the program reported none (it stopped before listening).
    static std::uint16_t reportedPort(halvex::test::Child& child) {
        const std::string line = child.readLine();
        const std::string prefix = "Listening on 127.0.0.1:";
        return line.starts_with(prefix) ? static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size()))) : 0;
    }

    std::vector<std::string> program(const std::vector<std::string>& verbs) const {
        std::vector<std::string> argv{(halvex::test::buildBin() / "TolvernLogService").string()};
        argv.insert(argv.end(), verbs.begin(), verbs.end());
        return argv;
    }
    std::vector<std::string> withSettings(std::vector<std::string> env) const {
        // Port 0 makes the service take a free port and print it, which reportedPort relies on.
        env.push_back("HALVEX_LOG_SERVICE_PORT=0");
        env.push_back("HALVEX_LOG_DIR=" + logs.string());
        // Named objects of its own unless a test asks otherwise, so that the
        // sweep at start-up never finds what another test's killed children
        // left and adds its line.
        const bool ownSpace = std::none_of(
            env.begin(), env.end(), [](const std::string& e) { return e.starts_with("HALVEX_OBJECT_NAMESPACE="); });
        // An entry passed by the caller wins. The sweep test uses this to put the service in the
        // same namespace as the events it must find.
        if (ownSpace)
            env.push_back("HALVEX_OBJECT_NAMESPACE=" + logs.filename().string() + "-" + std::to_string(::getpid()));
        return env;
    }
    // Watches the folder, not the file, because the service may not have created the file yet.
    bool waitFor(const std::string& text) {
        return waitInFolder(logs, [&] { return contains(file, text); });
    }

    // The order of these fields matters, since members are initialised in declaration order: file
    // and the child's environment are built from logs, and port is read from the running child.
    fs::path logs;
    fs::path file;
    halvex::test::Child child;
    std::uint16_t port;
};

}  // namespace

TEST(LogServiceProgram, WritesEveryLineItReceivesAndItsOwnStartAndStop) {
    ASSERT_TRUE(halvex::test::haveTool("python3"));
    RunningService service;
    ASSERT_TRUE(service.child.started());
    ASSERT_NE(service.port, 0);
    ASSERT_TRUE(service.waitFor("Log Service started.")) << "no start line in " << service.file;

    // The sizes sit on both sides of the limit: 4096 bytes must be written whole, 4097 must be
    // replaced by the service's own message, and the empty datagram must leave no trace.
    const auto sent = halvex::test::run({"python3", "-c",
                                         "import socket,sys\n"
                                         "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                         "a=('127.0.0.1',int(sys.argv[1]))\n"
                                         "for d in [b'first line from python', b'x'*4096, b'y'*4097, b'']:\n"
                                         "    s.sendto(d,a)\n",
                                         std::to_string(service.port)});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;

    ::setenv("HALVEX_LOG_SERVICE_PORT", std::to_string(service.port).c_str(), 1);
    // The client reads the port during this call, so the setting must be in place before it. The
    // call returns false if a service socket is already open; level 5 lets the notices below
    // through.
    ASSERT_TRUE(TL_Initialise(static_cast<char>(5)));
    TL_WriteLog(5, L"Probe", L"client line %d", 7);
    // Level 8 makes the client send a datagram of no bytes, whatever the text, and the service
    // must write nothing for it.
    TL_SendMessage(8, L"Probe", L"");
    TL_WriteLog(5, L"Probe", L"last client line");
    // Closes the client's socket, so a later TL_Initialise in this process can connect to another
    // port.
    TL_SetLogToService(false);
    ::unsetenv("HALVEX_LOG_SERVICE_PORT");
    // The last line sent also shows that the service has worked through the datagrams queued
    // before it, so the stop signal cannot cut them off.
    ASSERT_TRUE(service.waitFor("last client line"));

    ASSERT_TRUE(service.child.signal(SIGTERM));
    EXPECT_EQ(service.child.wait(), 0);

    const std::vector<fs::path> files{fs::directory_iterator(service.logs), fs::directory_iterator()};
    // The day's file must be the only entry in the folder.
    ASSERT_EQ(files, std::vector<fs::path>{service.file});
    const std::string text = readFile(service.file);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos) << "lines end with LF";
    const auto got = lines(text);
    // Start line, two python lines, the "too long" message, two client lines and the stop line
    // make seven; the two empty datagrams add none.
    ASSERT_EQ(got.size(), 7u) << text.substr(0, 2000);
    EXPECT_TRUE(std::regex_match(got[0], std::regex("<13>" + kStamp + " TolvernSysLog: Log Service started\\.")))
        << got[0];
    EXPECT_EQ(got[1], "first line from python");
    EXPECT_EQ(got[2], std::string(4096, 'x'));
    EXPECT_TRUE(std::regex_match(
        got[3], std::regex("<10>" + kStamp + " TolvernSysLog: Ignored msg that was too long \\(>4K\\)")))
        << got[3];
    // The client pads the level name to 14 characters, so the 11 of "     notice" gain three
    // blanks before " : ". The brackets hold the thread id, then the process id.
    EXPECT_TRUE(std::regex_match(got[4], std::regex("     notice    : .* Probe \\[[0-9]+:[0-9]+\\] : client line 7")))
        << got[4];
    EXPECT_TRUE(got[5].ends_with(" : last client line")) << "an empty datagram writes nothing";
    EXPECT_TRUE(std::regex_match(got[6], std::regex("<13>" + kStamp + " TolvernSysLog: Log Service stopped\\.")))
        << got[6];
}

TEST(LogServiceProgram, WritesTheFileTheClientNames) {
    RunningService service;
    ASSERT_TRUE(service.child.started());
    ASSERT_TRUE(service.waitFor("Log Service started.")) << "no start line in " << service.file;
    ::setenv("HALVEX_LOG_DIR", service.logs.c_str(), 1);
    // TL_GetCurrentLogFileName is given no size and may fill kPathChars characters, closing NUL
    // included, so the buffer must be this large.
    wchar_t named[tolvernlog::kPathChars];
    TL_GetCurrentLogFileName(named);
    ::unsetenv("HALVEX_LOG_DIR");
    EXPECT_EQ(fs::path(tnUtils::Strings::ToNarrow(named)), service.file);
}

TEST(LogServiceProgram, SweepsTheNamedEventsOfKilledProgramsAsItStarts) {
    // The process id keeps the name apart from that of another test run at the same time.
    const std::wstring name = L"terminate_sweep" + std::to_wstring(::getpid());
    {
        halvex::test::Child killed({(halvex::test::buildBin() / "platform_events_helper").string(), "hold",
                                    tnUtils::Strings::ToUtf8(name), "auto"});
        // Waiting for "created" makes sure the event exists before the kill. SIGKILL cannot be
        // handled, so the helper gets no chance to clean up.
        ASSERT_EQ(killed.readLine(), "created");
        killed.signal(SIGKILL);
        killed.wait();
    }
    // Without a file left behind, its absence after the sweep would prove nothing.
    ASSERT_TRUE(fs::exists(halvex::platform::NamedEvent::fileFor(name)));
    // Passes on the test process's namespace; in one of its own the service would not see the
    // killed helper's event.
    RunningService service({}, {std::string("HALVEX_OBJECT_NAMESPACE=") + std::getenv("HALVEX_OBJECT_NAMESPACE")});
    ASSERT_TRUE(service.waitFor("named events left by ended processes")) << readFile(service.file);
    EXPECT_FALSE(fs::exists(halvex::platform::NamedEvent::fileFor(name)));
}

TEST(LogServiceProgram, ServiceModeKeepsAPidFileAndStopsOnInterrupt) {
    const fs::path run = halvex::test::freshDir("run");
    RunningService service({"-Service"}, {"HALVEX_RUN_DIR=" + run.string()});
    ASSERT_TRUE(service.waitFor("Log Service started."));
    EXPECT_EQ(readFile(run / "Tolvern Log Service.pid"), std::to_string(service.child.pid()) + "\n");

    // A second service process of the host refuses to run and leaves the file alone.
    RunningService second({"-Service"}, {"HALVEX_RUN_DIR=" + run.string()});
    // Both processes ask for a free port, so a taken port cannot be what stops the second; what
    // they share is the run folder with the pid file.
    EXPECT_EQ(second.child.wait(), 1);
    EXPECT_EQ(readFile(run / "Tolvern Log Service.pid"), std::to_string(service.child.pid()) + "\n");

    ASSERT_TRUE(service.child.signal(SIGINT));
    EXPECT_EQ(service.child.wait(), 0);
    // The process has ended by now, so its stop line and the removal of the pid file are checked
    // directly, without waiting.
    EXPECT_TRUE(contains(service.file, "TolvernSysLog: Log Service stopped.\n"));
    EXPECT_FALSE(fs::exists(run / "Tolvern Log Service.pid"));
}

TEST(LogServiceProgram, AKeyPressOnTheConsoleStopsAPlainStart) {
    ASSERT_TRUE(halvex::test::haveTool("python3"));
    // RunningService does not fit here: the service is python's child, and its "Listening" line
    // goes to the terminal, where the script reads and discards it.
    const fs::path logs = halvex::test::freshDir("logs");
    // python3 plays the console: a terminal whose first key is already typed.
    halvex::test::Child console(
        {"python3", "-c",
         "import os,pty,sys,termios\n"
         "pid,fd=pty.fork()\n"
         "if pid==0:\n"
         "    os.execv(sys.argv[1],[sys.argv[1]])\n"
         "os.write(fd,b'q')\n"
         "try:\n"
         "    while os.read(fd,1024): pass\n"
         "except OSError: pass\n"
         "_,status=os.waitpid(pid,0)\n"
         "print(os.waitstatus_to_exitcode(status),bool(termios.tcgetattr(fd)[3]&termios.ICANON),flush=True)\n",
         (halvex::test::buildBin() / "TolvernLogService").string()},
        {"HALVEX_LOG_SERVICE_PORT=0", "HALVEX_LOG_DIR=" + logs.string()});
    // The first word is the service's exit code. The second tells whether ICANON, the terminal's
    // line-by-line input mode, is on after the service has ended.
    EXPECT_EQ(console.readLine(), "0 True") << "a clean stop that gives the terminal its settings back";
    EXPECT_EQ(console.wait(), 0);
    const auto got = lines(readFile(logs / todaysLogName()));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].ends_with("TolvernSysLog: Log Service started."));
    EXPECT_TRUE(got[1].ends_with("TolvernSysLog: Log Service stopped."));
}

TEST(LogServiceProgram, StopsWithAnErrorWhenThePortIsTaken) {
    RunningService first;
    ASSERT_NE(first.port, 0);
    ASSERT_TRUE(first.waitFor("Log Service started."));
    const fs::path logs = halvex::test::freshDir("logs");
    halvex::test::Child second(
        {(halvex::test::buildBin() / "TolvernLogService").string()},
        {"HALVEX_LOG_SERVICE_PORT=" + std::to_string(first.port), "HALVEX_LOG_DIR=" + logs.string()});
    EXPECT_EQ(second.wait(), 1);
    const auto got = lines(readFile(logs / todaysLogName()));
    // The last two lines are checked from the end, as others may come before them. This assertion
    // keeps the unsigned size() - 2 from wrapping round.
    ASSERT_GE(got.size(), 2u);
    EXPECT_TRUE(
        std::regex_match(got[got.size() - 2], std::regex("<10>" + kStamp + " TolvernSysLog: Unable to bind socket\\.")))
        << got[got.size() - 2];
    // The port is named, with the system's words for the refusal.
    EXPECT_TRUE(got.back().ends_with(" TolvernSysLog: Port " + std::to_string(first.port) +
                                     " on 127.0.0.1: Address already in use"))
        << got.back();
}

TEST(LogServiceProgram, RegistrationVerbsAddAndRemoveTheTableEntry) {
    const fs::path units = halvex::test::freshDir("units");
    ::setenv("HALVEX_SYSTEMD_UNIT_DIR", units.c_str(), 1);
    const std::string program = (halvex::test::buildBin() / "TolvernLogService").string();
    const fs::path unit = units / "tolvern-log-service.service";

    ASSERT_EQ(halvex::test::run({program, "-RegServer"}).exitCode, 0);
    const auto entry = halvex::platform::findService(L"Tolvern Log Service");
    ASSERT_TRUE(entry);
    // The table must hold the canonical path, with symbolic links resolved, so the expected entry
    // is built from that and not from program as given.
    EXPECT_EQ(*entry, CServiceModule::serviceEntry(fs::canonical(program)));
    EXPECT_EQ(entry->description, L"Provides Logging for Tolvern Applications");
    EXPECT_EQ(entry->dependencies, std::vector<std::wstring>{L"RPCSS"});
    EXPECT_TRUE(contains(unit, "-Service"));

    // Registered already: nothing changes, not even a removed unit.
    fs::remove(unit);
    // The other prefix and lower case must mean the same verb. Had this call registered again, the
    // unit removed above would be back.
    ASSERT_EQ(halvex::test::run({program, "/regserver"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(unit));
    // Counts the whole table, so this holds only while the test environment has no other service
    // in it.
    EXPECT_EQ(halvex::platform::listServices().size(), 1u);

    // Unregistering must remove the unit file even when its content is not what registration
    // wrote.
    halvex::test::writeFile(unit, "stale");
    ASSERT_EQ(halvex::test::run({program, "-UnregServer"}).exitCode, 0);
    EXPECT_FALSE(halvex::platform::findService(L"Tolvern Log Service"));
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_EQ(halvex::test::run({program, "-UnregServer"}).exitCode, 0) << "removing twice is no fault";
    ::unsetenv("HALVEX_SYSTEMD_UNIT_DIR");

    const auto help = halvex::test::run({program, "-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out,
              "\nUsage: TolvernLogService -option\n\nWhere option is one of\n\tService \t- to register the service\n"
              "\tUnregServer \t- to unregister the service\n\n");
}

// Each '-' or '/' may start the verb, and the whole rest of the line must then match it, in any
// case. In "/opt/x -RegServer" both slashes fail because more text follows, and the minus matches;
// "-Service now" fails because of its tail.
TEST(LogServiceVerbs, FirstMinusOrSlashFollowedByAWholeVerb) {
    using Verb = CServiceModule::Verb;
    const std::pair<std::string, Verb> cases[] = {
        {"-Service", Verb::Service},
        {"/regserver", Verb::RegServer},
        {"-UNREGSERVER", Verb::UnregServer},
        {"-h", Verb::Help},
        {"", Verb::None},
        {"Service", Verb::None},
        {"-Service now", Verb::None},
        {"--Service", Verb::Service},
        {"/opt/x -RegServer", Verb::RegServer},
        {"-Servic", Verb::None},
    };
    for (const auto& [line, verb] : cases) EXPECT_EQ(CServiceModule::parseVerb(line), verb) << line;
}

TEST(LogServiceFile, OwnLinesAndTheFileOfTheDay) {
    const fs::path logs = halvex::test::freshDir("logs");
    std::tm now{};
    now.tm_year = 2026 - 1900;
    now.tm_mon = 2;
    now.tm_mday = 5;
    now.tm_hour = 23;
    now.tm_min = 59;
    now.tm_sec = 9;
    // The clock captures now by reference, so changing its fields below moves the file's time
    // without waiting for a real midnight.
    CLogFile file(logs, [&] { return now; });
    // The number in front is 8 plus the level, as in syslog's user facility: level 5 gives <13>,
    // and level 2 further down gives <10>.
    file.logMessage(5, "Log Service started.");
    file.writeLine("a line as received");
    EXPECT_EQ(file.currentFile(), logs / "Tolvern 05-03-2026.log");

    // The first line after midnight opens the new day's file.
    now.tm_mon = 11;
    now.tm_mday = 25;
    now.tm_hour = 0;
    now.tm_min = 0;
    now.tm_sec = 1;
    file.logMessage(2, "Ignored msg that was too long (>4K)");
    // Only logMessage adds number, stamp and program name; writeLine's text stands as given. The
    // day is padded with a blank here but with a zero in the file name.
    EXPECT_EQ(readFile(logs / "Tolvern 05-03-2026.log"),
              "<13>Mar  5 23:59:09 TolvernSysLog: Log Service started.\na line as received\n");
    EXPECT_EQ(readFile(logs / "Tolvern 25-12-2026.log"),
              "<10>Dec 25 00:00:01 TolvernSysLog: Ignored msg that was too long (>4K)\n");
}

TEST(LogServiceFile, LinesAreLostUntilTheFileCanBeOpenedThenWritten) {
    // Two folder levels are absent, "missing" and "Logs", one more than CLogFile makes itself.
    const fs::path logs = halvex::test::freshDir("logs") / "missing" / "Logs";
    CLogFile file(logs);
    file.writeLine("lost");
    EXPECT_FALSE(file.ensureOpen()) << "only one folder level is made";
    fs::create_directories(logs.parent_path());
    // With the parent in place, this write tries the opening again and succeeds. The earlier line
    // was not kept for later, so the file holds "kept" alone.
    file.writeLine("kept");
    EXPECT_EQ(readFile(logs / todaysLogName()), "kept\n");
}

TEST(LogServicePort, ListensOnLoopbackOnlyAndANulEndsALine) {
    const fs::path logs = halvex::test::freshDir("logs");
    CLogFile file(logs);
    CPortMonitor monitor(file, 0);
    EXPECT_EQ(monitor.port(), 0) << "not open yet";
    ASSERT_TRUE(monitor.open());
    const auto bound = monitor.socket().localEndpoint();
    EXPECT_EQ(bound.address, halvex::platform::Ipv4Address::loopback()) << "listens on the loopback interface only";
    EXPECT_NE(bound.port, 0);
    EXPECT_EQ(monitor.port(), bound.port);

    auto sender = halvex::platform::Socket::udp();
    // The length is given because a plain C string would end at the NUL: 4 + 1 + 6 = 11 bytes.
    const std::string_view datagram("text\0hidden", 11);
    sender.sendTo(std::as_bytes(std::span(datagram)), bound);
    // sendTo may return before the datagram can be read, so drain is called only once the socket
    // reports it.
    ASSERT_TRUE(monitor.socket().waitReadable(std::chrono::seconds(10)));
    EXPECT_TRUE(monitor.drain());
    EXPECT_EQ(readFile(logs / todaysLogName()), "text\n");
}

TEST(LogServicePort, WhatEachDatagramWrites) {
    const struct {
        const char* name;
        // received holds the bytes that were read and wholeSize the datagram's full length. 4096
        // of 4097 bytes means the end was cut off, and such a datagram is dropped, not written in
        // part.
        std::string received;
        std::size_t wholeSize;
        std::string written;  // without the stamp of the service's own lines
    } cases[] = {
        {"a line", "a line", 6, "a line\n"},
        {"empty: nothing", "", 0, ""},
        {"a NUL ends the line", std::string("ab\0cd", 5), 5, "ab\n"},
        {"a NUL first: an empty line", std::string("\0cd", 3), 3, "\n"},
        {"4096 bytes: whole", std::string(4096, 'x'), 4096, std::string(4096, 'x') + "\n"},
        {"cut: dropped", std::string(4096, 'y'), 4097, " TolvernSysLog: Ignored msg that was too long (>4K)\n"},
        {"more than the buffer: dropped", std::string(5000, 'z'), 5000,
         " TolvernSysLog: Ignored msg that was too long (>4K)\n"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so the file holds that case's output alone.
        const fs::path logs = halvex::test::freshDir("logs");
        CLogFile file(logs);
        CPortMonitor monitor(file, 0);
        // Called directly, without open(), so the cases need no socket and can state sizes freely.
        monitor.writeDatagram(c.received, c.wholeSize);
        const std::string text = readFile(logs / todaysLogName());
        // The service's own line carries a changing stamp, so only its beginning and end are
        // compared; received text must match exactly.
        if (c.written.starts_with(" TolvernSysLog")) {
            EXPECT_TRUE(text.starts_with("<10>") && text.ends_with(c.written)) << c.name << ": " << text;
        } else {
            EXPECT_EQ(text, c.written) << c.name;
        }
    }
}
