#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "ChildProcess.h"
#include "ControlServer.h"
#include "SyncProgramSupport.h"

// The control server a primary runs: its command line, and the program
// HalvexSync run from a folder beside the tests' stand-in control server,
// which records how it was started and waits for its quit event, or ends
// when told.

using namespace syncTest;

TEST(SyncControlServerLine, HasEveryOptionOfTheLogSettingsInItsOrder) {
    struct Case {
        bool logToService;
        bool logToFile;
        // The same launch in two forms: the bare argument list, and one line in which the two
        // paths stand in quotes while the options, the numbers and the braced name do not.
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::string uuid = "{0a1b2c3d-0001-11ef-8000-0123456789ab}";
    // The two log switches work in opposite ways: service logging adds -nologservice when it is
    // off, while file logging adds -logfile when it is on. The remaining combination, no service
    // log but a file, is what the program test further down expects.
    const Case cases[] = {
        {true,
         true,
         {"/opt/halvex/bin/HalvexSrvr", "-quiteventname", uuid, "-instance", "1", "-loglevel", "5", "-nologconsole",
          "-logfile", "/var/log/halvex/control.log"},
         "\"/opt/halvex/bin/HalvexSrvr\" -quiteventname " + uuid +
             " -instance 1 -loglevel 5 -nologconsole -logfile \"/var/log/halvex/control.log\""},
        {true,
         false,
         {"/opt/halvex/bin/HalvexSrvr", "-quiteventname", uuid, "-instance", "1", "-loglevel", "5", "-nologconsole"},
         "\"/opt/halvex/bin/HalvexSrvr\" -quiteventname " + uuid + " -instance 1 -loglevel 5 -nologconsole"},
        {false,
         false,
         {"/opt/halvex/bin/HalvexSrvr", "-quiteventname", uuid, "-instance", "1", "-nologservice", "-loglevel", "5",
          "-nologconsole"},
         "\"/opt/halvex/bin/HalvexSrvr\" -quiteventname " + uuid +
             " -instance 1 -nologservice -loglevel 5 -nologconsole"},
    };
    for (const Case& c : cases) {
        ControlServerLaunch launch;
        launch.program = "/opt/halvex/bin/HalvexSrvr";
        launch.quitEventName = wide(uuid);
        launch.instance = 1;
        launch.logToService = c.logToService;
        launch.logLevel = 5;
        if (c.logToFile) launch.logFile = "/var/log/halvex/control.log";
        EXPECT_EQ(controlServerArguments(launch), c.arguments);
        EXPECT_EQ(utf8(controlServerCommandLine(launch)), c.line);
    }
}

TEST(SyncControlServerLine, TakesThisProcesssLogSettingsAndAFreshSequentialName) {
    halvex::test::CapturedLog log;
    tnUtils::Instancing::setInstance(1);
    TL_ConfigChanged(5);
    const std::wstring first = newQuitEventName();
    const std::wstring second = newQuitEventName();
    const std::regex form("\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}");
    EXPECT_TRUE(std::regex_match(utf8(first), form)) << utf8(first);
    EXPECT_NE(first, second);
    // Time-based: the same node field, the low time field moving on.
    EXPECT_EQ(first.substr(25), second.substr(25));

    const ControlServerLaunch launch = currentControlServerLaunch(first);
    EXPECT_EQ(launch.program, halvex::test::buildBin() / "HalvexSrvr");
    EXPECT_EQ(launch.instance, 1u);
    EXPECT_EQ(launch.logLevel, 5);
    EXPECT_FALSE(launch.logToService);
    // The captured log's file: control.log in its folder.
    ASSERT_TRUE(launch.logFile);
    EXPECT_EQ(launch.logFile->filename(), "control.log");
    // Finding captured.log in the same folder shows that the path follows the log in use and is
    // not a fixed one.
    EXPECT_TRUE(fs::exists(launch.logFile->parent_path() / "captured.log"));
    tnUtils::Instancing::setInstance(0);
}

TEST(SyncControlServerMonitor, AMonitorStartedAfterAStepDownWatchesItsControlServer) {
    halvex::test::CapturedLog log;
    ShortDelays delays{{L"HalvexSync.MonitorStopWait", 50ms}, {L"HalvexSync.ThreadReapWait", 50ms}};
    SyncService service(tn::Path::file(L"/nonexistent/Halvex.db"), true);
    // startMonitor is called without the service having been started, so the state it meets is set
    // by hand: running, with the stop event still set.
    service.running = true;
    // A step down set the monitor-stop event; a later promotion starts a new
    // monitor over a control server (here any child process).
    service.monitorStop.set();
    service.controlServer.process = std::make_shared<halvex::platform::ChildProcess>(
        halvex::platform::ChildProcess::spawn(halvex::platform::SpawnOptions({"sleep", "30"})));
    // Kept now because the monitor puts another process in its place after the kill, and the last
    // checks compare the two.
    const pid_t child = service.controlServer.process->pid();
    // The restart is the real control server beside the tests, of an
    // instance whose sync service is nowhere: it waits for one until its
    // quit event.
    tnUtils::Instancing::setInstance(freeInstance(tnComTest::firstInstance()));
    ASSERT_TRUE(startMonitor(service));
    ASSERT_TRUE(log.waitForLines("HalvexMonitorThread: Waiting for Control Server to terminate", 1));
    // A monitor that obeyed the leftover stop event would have left at once; the waiting line
    // without an exit line shows that it took up its watch.
    EXPECT_TRUE(log.linesWith("HalvexMonitorThread: Exiting").empty());
    ::kill(child, SIGKILL);
    // It sees the end, restarts it and watches the new one.
    EXPECT_TRUE(log.waitForLines("Control Server appears to have failed - restarting attempt #1 of 5", 1));
    // The count covers the whole log: one line for the first child and one for its replacement.
    EXPECT_TRUE(log.waitForLines("HalvexMonitorThread: Waiting for Control Server to terminate", 2));
    pid_t restarted = 0;
    {
        // The monitor thread is still running and may change the process pointer, so the pid is
        // read under the lock. The block ends before the stop calls, which may need the lock
        // themselves.
        std::lock_guard hold(service.controlServer.lock);
        if (service.controlServer.process) restarted = service.controlServer.process->pid();
    }
    EXPECT_NE(restarted, 0);
    EXPECT_NE(restarted, child);
    // The monitor has to stop first: while it watches, it takes the end of the control server for
    // a failure and starts another.
    stopMonitor(service);
    stopControlServer(service);
    tnUtils::Instancing::setInstance(0);
}

namespace {

class SyncProgramControlServer : public SyncProgramTest {
protected:
    void SetUp() override {
        SyncProgramTest::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to look for it
        // before it makes any folders.
        if (IsSkipped()) return;
        m_run = runFolder();
        m_standIn = halvex::test::freshDir("standin") / "standin.log";
        m_instance = freeInstance(tnComTest::firstInstance());
    }
    std::unique_ptr<SyncRun> start(const std::string& mode, const std::vector<std::string>& cluster) {
        makeCatalogue(catalogueOf(m_instance), cluster);
        return std::make_unique<SyncRun>(
            (m_run / "HalvexSync").string(), m_instance, std::vector<std::string>{},
            std::vector<std::string>{"HALVEX_STANDIN_LOG=" + m_standIn.string(), "HALVEX_STANDIN_MODE=" + mode});
    }
    // Collects the ARG lines between the first START and the second, so a restart's arguments do
    // not mix in: START, ARG a, ARG b, START, ARG c gives a and b. Without a START the list is
    // empty.
    std::vector<std::string> argumentsOfFirstStart() const {
        std::vector<std::string> arguments;
        bool first = false;
        for (const auto& line : standInLines(m_standIn)) {
            if (line.starts_with("START ")) {
                if (first) break;
                first = true;
            } else if (first && line.starts_with("ARG ")) {
                arguments.push_back(line.substr(4));
            }
        }
        return arguments;
    }

    fs::path m_run;
    fs::path m_standIn;
    unsigned m_instance = 0;
};

}  // namespace

TEST_F(SyncProgramControlServer, APrimaryStartsItWithItsCommandLineAndEndsItThroughItsQuitEvent) {
    auto sync = start("wait", {listedName(m_instance)});
    ASSERT_TRUE(sync->whileLogging([&] { return standInStarts(m_standIn).size() == 1; })) << sync->tail();
    const auto arguments = argumentsOfFirstStart();
    // The program, four options with a value and two without: 1 + 8 + 2 = 11. Stopping here on
    // another count also keeps arguments[2] below within range.
    ASSERT_EQ(arguments.size(), 11u);
    // The quit event's name is new at each start, so the list borrows it from the result and the
    // pattern check below judges it by itself.
    const std::vector<std::string> expected{(m_run / "HalvexSrvr").string(),
                                            "-quiteventname",
                                            arguments[2],
                                            "-instance",
                                            std::to_string(m_instance),
                                            "-nologservice",
                                            "-loglevel",
                                            "7",
                                            "-nologconsole",
                                            "-logfile",
                                            (sync->logFile().parent_path() / "control.log").string()};
    EXPECT_EQ(arguments, expected);
    EXPECT_TRUE(std::regex_match(arguments[2], std::regex("\\{[0-9a-f-]{36}\\}"))) << arguments[2];
    ASSERT_TRUE(sync->waitFor("Assigned process to job"));
    EXPECT_TRUE(sync->saw("HalvexMonitorThread: Waiting for Control Server to terminate"));

    ASSERT_TRUE(sync->signal(SIGTERM));
    EXPECT_EQ(sync->wait(), 0);
    // Told through its quit event, it ended by itself, within its 5 s.
    const auto lines = standInLines(m_standIn);
    // QUIT carries the pid that START recorded, so the process started first is the one that was
    // told; as the last line, it also shows that no other was started afterwards.
    EXPECT_EQ(lines.back(), "QUIT " + std::to_string(standInStarts(m_standIn).front()));
    EXPECT_TRUE(sync->saw("Signalling Control Server to exit cleanly"));
    EXPECT_TRUE(sync->saw("HalvexMonitorThread: Exiting"));
    EXPECT_FALSE(sync->saw("Control Server appears to have failed"));
}

TEST_F(SyncProgramControlServer, AloneItRestartsAFailingControlServerFiveTimesThenGivesUp) {
    auto sync = start("exit", {listedName(m_instance)});
    ASSERT_TRUE(sync->waitFor("Exiting due to giving up restarting Control Server after 5 attempts"));
    EXPECT_EQ(sync->wait(), 0);
    // The first start and five restarts: 1 + 5 = 6.
    EXPECT_EQ(standInStarts(m_standIn).size(), 6u);
    for (int attempt = 1; attempt <= 5; ++attempt) {
        EXPECT_TRUE(sync->saw("restarting attempt #" + std::to_string(attempt) + " of 5"));
    }
    EXPECT_TRUE(sync->saw("HalvexSync finished."));
}

TEST_F(SyncProgramControlServer, WithPeersItsControlServersFirstEndStopsItForAPeerToTakeOver) {
    // A peer that never answers: after the election's polls it is primary.
    auto sync = start("wait", {listedName(m_instance), silentPeer(m_instance + 1)});
    ASSERT_TRUE(sync->whileLogging([&] { return standInStarts(m_standIn).size() == 1; })) << sync->tail();
    ASSERT_TRUE(sync->waitFor("HalvexMonitorThread: Waiting for Control Server to terminate"));
    ::kill(standInStarts(m_standIn).front(), SIGKILL);
    ASSERT_TRUE(sync->waitFor("Exiting due to abnormal termination of Control Server, inducing failover"));
    EXPECT_EQ(sync->wait(), 0);
    // Counted after the program has ended, so a late restart could not be missed.
    EXPECT_EQ(standInStarts(m_standIn).size(), 1u);
}

TEST_F(SyncProgramControlServer, AKilledSyncServiceTakesItsControlServerWithIt) {
    auto sync = start("wait", {listedName(m_instance)});
    ASSERT_TRUE(sync->whileLogging([&] { return standInStarts(m_standIn).size() == 1; })) << sync->tail();
    // The kill must not fall between the control server's start and its assignment to the job.
    ASSERT_TRUE(sync->waitFor("Assigned process to job"));
    const pid_t controlServer = standInStarts(m_standIn).front();
    EXPECT_FALSE(processEnded(controlServer));
    ASSERT_TRUE(sync->signal(SIGKILL));
    // A death by signal is reported the way a shell does it, as 128 plus the signal's number: 128
    // + 9 = 137.
    EXPECT_EQ(sync->wait(), 128 + SIGKILL);
    // Polled, because the two processes end separately and the control server may go a moment
    // later.
    EXPECT_TRUE(eventually([&] { return processEnded(controlServer); }, 5s));
    // Killed, not told: it never saw its quit event.
    EXPECT_EQ(standInLines(m_standIn).back().rfind("QUIT", 0), std::string::npos);
}
