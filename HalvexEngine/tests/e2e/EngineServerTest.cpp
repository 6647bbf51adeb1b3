/*
 * Runs the engine as a child process and talks to it as its control server would, judging it by
 * its replies, its log lines, its exit code and the events it sets. In the fixture's tests
 * startEngine comes first: it picks the instance that gives the request and callback ports, and
 * waits for the ready event. A python3 script or a bare socket then connects. The script takes one
 * command per line and prints replies, callbacks and the closing of the connection as lines. The
 * tests outside the fixture start engines of their own, to cover taken ports, a missing ready
 * event and endless runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>

#include "EngineTestSupport.h"
#include "KnownFolders.h"
#include "NamedEvent.h"
#include "RegistryStore.h"
#include "StringUtilities.h"
#include "tnErrorStringTable.h"

using halvex::platform::NamedEvent;
using halvex::platform::ResetMode;
using halvex::test::Child;
using namespace engineTest;

namespace {

// Pads to eight lower-case digits, the form of the codes in the script's REPLY lines, so that the
// two compare as text: 0 gives 0x00000000. That is ten characters and the terminator, which the 16
// bytes hold.
std::string hexCode(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", code);
    return text;
}

// The known folder the engine saves a job's XML in, a fresh one for the test.
struct ProgramDataFolder {
    // Both members are initialised before this body runs, so the folder exists when its path is
    // stored. A key that could not be made fails the test here without a null access.
    ProgramDataFolder() {
        EXPECT_TRUE(known && known->setValue(L"ProgramData", halvex::platform::RegValue::fromString(
                                                                 tnUtils::Strings::ToWide(folder.string()))));
    }
    // The redirection must not outlive the object, or engines started later would save into this
    // test's folder.
    ~ProgramDataFolder() {
        if (known) known->deleteValue(L"ProgramData");
    }
    const std::filesystem::path folder = halvex::test::freshDir("program-data");
    std::optional<halvex::platform::RegKey> known =
        halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine, halvex::platform::kKnownFoldersKey);
};

// One engine of a free instance, started with -oneshot and a ready event the
// test waits on before it connects.
class ServedEngine : public ::testing::Test {
protected:
    void SetUp() override { HALVEX_NEED_TOOLS("python3"); }

    // Starts the engine on the first instance whose ports are free; an
    // engine that loses a port to a test running beside this one ends at
    // once, and the next free instance is tried. False when none said it
    // listens.
    bool startEngine(std::vector<std::string> extra = {}) {
        // Each attempt searches from one past the instance just tried, so an instance that lost
        // its ports is not picked twice.
        unsigned first = 2;
        for (int attempt = 0; attempt < 20; ++attempt) {
            instance = freeInstance(first);
            first = instance + 1;
            // The instance and this process's id keep the name apart from those of other attempts
            // and of tests running at the same time. The event has to exist before the engine
            // starts, because the engine only opens it by name.
            const std::string readyName = "engine-ready-" + std::to_string(instance) + "-" + std::to_string(::getpid());
            ready.emplace(NamedEvent::create(tnUtils::Strings::ToWide(readyName), ResetMode::Manual));
            std::vector<std::string> arguments{"-oneshot",  "-nologservice",          "-loglevel", "7",
                                               "-instance", std::to_string(instance), "-ready",    readyName};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            // Replaces the engine of a failed attempt, if there was one, by the new one.
            engine.emplace(arguments);
            if (waitUntilListening()) return true;
        }
        return false;
    }

    // True once the engine set its ready event; false when it ended first.
    bool waitUntilListening() {
        // 3000 rounds of 10 ms give the engine about 30 seconds. The event is looked at before the
        // exit code, so an engine that signalled and then ended at once still counts as having
        // listened.
        for (int i = 0; i < 3000; ++i) {
            if (ready->wait(std::chrono::milliseconds(10))) return true;
            // A wait of zero only polls; -1 stands for an engine that is still running.
            if (engine->exitCode(std::chrono::milliseconds(0)) != -1) return false;
        }
        return false;
    }

    // The python3 control server, connected to both ports.
    Child& connectControlServer() {
        // Needs a startEngine that succeeded, since the ports are worked out from its instance.
        // Commands are written only after CONNECTED, when both connections stand.
        control.emplace(
            std::vector<std::string>{"python3", (halvex::test::buildBin() / "engine_control.py").string(),
                                     std::to_string(requestPort(instance)), std::to_string(callbackPort(instance))},
            std::vector<std::string>{}, true);
        EXPECT_TRUE(control->waitForLine("CONNECTED"));
        return *control;
    }

    // The lines the control server prints up to and including the one that
    // starts with the piece.
    std::vector<std::string> linesUntil(const std::string& start) {
        // An empty line is taken as the end of the script's output, so the result may be empty or
        // lack the wanted line. Callers therefore check that it is not empty and then look at its
        // last line.
        std::vector<std::string> lines;
        for (;;) {
            std::string line = control->readLine();
            if (line.empty()) break;
            lines.push_back(line);
            // Searching backwards from position 0 can match only at the start of the line, which
            // makes this a prefix test.
            if (line.rfind(start, 0) == 0) break;
        }
        return lines;
    }

    // Set by startEngine. The members below are destroyed in reverse order: the control server
    // first, then the engine, and the ready event last.
    unsigned instance = 0;
    std::optional<NamedEvent> ready;
    std::optional<EngineProcess> engine;
    std::optional<Child> control;
};

TEST_F(ServedEngine, VersionInitErrorsAndAnUnknownRequestEndTheRun) {
    ASSERT_TRUE(startEngine());
    Child& peer = connectControlServer();
    peer.writeLine("version");
    EXPECT_EQ(peer.readLine(), "REPLY 307 62 0x00000000");
    // A plug-in that cannot be loaded fails only its own request: the same connection then accepts
    // an init that names a real one.
    peer.writeLine("init NoSuchServerType 7");
    EXPECT_EQ(peer.readLine(), "REPLY 301 " + hexCode(TN_E_WRITE_PLUGIN_LOAD));
    peer.writeLine("init GenericFileServer 7");
    EXPECT_EQ(peer.readLine(), "REPLY 301 0x00000000");

    peer.writeLine("results");
    const auto lines = linesUntil("REPLY 309 ");
    ASSERT_FALSE(lines.empty());
    // The last ten characters are the status, 0x and eight digits; whatever else the reply carries
    // is not compared.
    EXPECT_EQ(lines.back().substr(lines.back().size() - 10), "0x00000000");
    std::size_t loadFailures = 0;
    // Stops before the last element, which is the reply itself and not a log line.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("WARNING"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("ERROR"), std::string::npos) << "only error lines come back: " << lines[i];
        if (lines[i].find("Failed to LoadLibrary for tnpNoSuchServerType") != std::string::npos) ++loadFailures;
    }
    EXPECT_EQ(loadFailures, 1u);

    // The unknown number ends the conversation, yet the run still counts as a normal one with exit
    // code 0.
    peer.writeLine("raw 310");
    EXPECT_EQ(peer.readLine(), "CLOSED") << "no reply to an unknown request";
    EXPECT_EQ(engine->exitCode(), 0);
    EXPECT_EQ(engine->count("TransferServer: Invalid MethodID (310)"), 1u) << engine->output();
    EXPECT_EQ(engine->count("Deferred from socket receiver: "), 1u) << "the receiver's end is reported";
    EXPECT_EQ(
        engine->count("Unable to signal HalvexEngineSrvr - perhaps it is not running? Continuing transfer anyway."), 1u)
        << "no engine service made the accepted event";
    EXPECT_EQ(engine->count("Halvex Engine finished. Shutting down."), 1u);
}

TEST_F(ServedEngine, JobXmlRequestCopiesAMovieAndLeavesNoJobFile) {
    HALVEX_NEED_TOOLS("ffmpeg", "cmp");
    // Made before the engine starts, so that the engine finds the redirected folder when it saves
    // the job. It is undone at the end of the test body, after the engine's exit was awaited.
    const ProgramDataFolder programData;
    const auto source = halvex::test::freshDir("src");
    const auto destination = halvex::test::freshDir("dest");
    auto args = halvex::test::ffmpegPattern("320x240", "25", "1");
    halvex::test::ffmpegMake(args, source / "movie.mov");
    const auto job = halvex::test::freshDir("job") / "job.xml";
    halvex::test::writeFile(job, folderCopyJob(source, "movie.mov", destination));

    ASSERT_TRUE(startEngine());
    Child& peer = connectControlServer();
    peer.writeLine("init GenericFileServer 7");
    EXPECT_EQ(peer.readLine(), "REPLY 301 0x00000000");
    peer.writeLine("xml " + job.string());
    const auto lines = linesUntil("REPLY 305 ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "REPLY 305 0x00000000") << engine->output();
    // The copy reports its start, then the clip's completion.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "CB 432 12|2");
    // The job copies a single clip, so exactly one completion may arrive among the callbacks.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("CB 414 ", 0) == 0; }), 1);
    EXPECT_EQ(
        halvex::test::run({"cmp", (source / "movie.mov").string(), (destination / "movie.mov").string()}).exitCode, 0);
    // Searched after the reply but before quit, so the saved job has to be gone once the request
    // is answered, not merely when the engine ends. The search is recursive because the test does
    // not fix the subfolder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(programData.folder)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << "the job file with its passwords is gone: " << entry.path();
    }
    peer.writeLine("quit");
    EXPECT_EQ(engine->exitCode(), 0);
    EXPECT_EQ(engine->count("All done."), 1u);
}

// A control server that stops in the middle of a request (its host gone
// without closing): the engine closes the conversation once nothing came for
// its idle limit, and the run ends.
TEST_F(ServedEngine, ControlServerSilentWithinARequestIsClosed) {
    ASSERT_TRUE(startEngine());
    Child& peer = connectControlServer();
    peer.writeLine("version");
    EXPECT_EQ(peer.readLine(), "REPLY 307 62 0x00000000");
    // Sends a message whose stated body is 100 bytes but delivers 40 of them, hence the 60 still
    // missing in the log line expected below.
    peer.writeLine("partial body");
    ASSERT_EQ(peer.readLine(), "CLOSED") << engine->output();
    EXPECT_EQ(engine->exitCode(), 0);
    EXPECT_EQ(engine->count("within a message; closing the connection"), 1u) << engine->output();
    EXPECT_EQ(
        engine->count(
            "Deferred from socket receiver: Didn't receive all of packet body, need another 60 (out of 100) bytes"),
        1u)
        << engine->output();
    EXPECT_EQ(engine->count("Halvex Engine finished. Shutting down."), 1u);
}

TEST_F(ServedEngine, WaitingRunEndsWhenTheParentDies) {
    // A sleeping process plays the parent, so the test can choose the moment it dies. No control
    // server connects here: the engine is still waiting for one.
    Child parent({"sleep", "600"});
    ASSERT_TRUE(parent.started());
    ASSERT_TRUE(startEngine({"-parent", std::to_string(parent.pid())}));
    parent.signal(SIGKILL);
    // Reaps the killed process. Until then it would remain as a zombie whose process id still
    // exists.
    parent.wait();
    EXPECT_TRUE(engine->waitFor("Parent process died -- terminating")) << engine->output();
    EXPECT_TRUE(engine->waitFor("Unable to accept incoming connections"));
    EXPECT_EQ(engine->exitCode(), 0);
}

TEST_F(ServedEngine, ServingRunEndsWhenTheParentDies) {
    Child parent({"sleep", "600"});
    ASSERT_TRUE(parent.started());
    const std::string acceptedName = "engine-accepted-" + std::to_string(::getpid());
    // The test plays the engine service by making the accepted event itself, before the engine
    // starts. Being manual-reset, it stays set, so waiting for it only after the version reply
    // cannot miss it.
    auto accepted = NamedEvent::create(tnUtils::Strings::ToWide(acceptedName), ResetMode::Manual);
    ASSERT_TRUE(startEngine({"-parent", std::to_string(parent.pid()), "-accepted", acceptedName}));
    Child& peer = connectControlServer();
    peer.writeLine("version");
    EXPECT_EQ(peer.readLine(), "REPLY 307 62 0x00000000");
    EXPECT_TRUE(accepted.wait(std::chrono::seconds(10))) << "the engine service hears of the transfer";
    parent.signal(SIGKILL);
    parent.wait();
    // The wording differs from that of an engine still waiting for a connection ("has died"
    // against "died"), so this shows that the serving side noticed the death.
    EXPECT_TRUE(engine->waitFor("Parent process has died -- terminating")) << engine->output();
    EXPECT_EQ(engine->exitCode(), 0);
    EXPECT_EQ(engine->count("Unable to signal HalvexEngineSrvr"), 0u);
}

TEST_F(ServedEngine, ControlServerThatConnectsOnlyTheRequestPortIsGivenUp) {
    ASSERT_TRUE(startEngine());
    // The socket stays open until the test ends, so what the engine gives up on is the missing
    // callback connection, not a closed request connection.
    auto socket = halvex::platform::Socket::tcp();
    socket.connect({halvex::platform::Ipv4Address::loopback(), static_cast<std::uint16_t>(requestPort(instance))});
    EXPECT_TRUE(engine->waitFor("Unable to accept incoming connections")) << engine->output();
    EXPECT_EQ(engine->exitCode(), 0);
}

TEST_F(ServedEngine, PeerTheSettingDoesNotAllowIsClosedUnread) {
    auto settings =
        halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex");
    ASSERT_TRUE(settings);
    // The address comes from a range reserved for documentation, so the loopback peer used below
    // does not match it. It is set before the engine starts.
    ASSERT_TRUE(settings->setValue(L"Engine Allowed Peers", halvex::platform::RegValue::fromString(L"192.0.2.1")));
    // Deletes the setting even when a failed ASSERT leaves the test early; otherwise later engines
    // would refuse their control servers.
    struct Restore {
        halvex::platform::RegKey& key;
        ~Restore() { key.deleteValue(L"Engine Allowed Peers"); }
    } restore{*settings};
    // A refused peer does not end the run, so the parent's death is what lets the test finish.
    Child parent({"sleep", "600"});
    ASSERT_TRUE(startEngine({"-parent", std::to_string(parent.pid())}));
    auto socket = halvex::platform::Socket::tcp();
    socket.connect({halvex::platform::Ipv4Address::loopback(), static_cast<std::uint16_t>(requestPort(instance))});
    std::array<std::byte, 16> buffer{};
    // Zero bytes received on a stream socket mean that the other end closed it. The test sends
    // nothing itself.
    EXPECT_EQ(socket.receive(buffer, std::chrono::seconds(30)), std::optional<std::size_t>(0))
        << "closed by the engine";
    EXPECT_TRUE(engine->waitFor("Refusing connection from 127.0.0.1")) << engine->output();
    parent.signal(SIGKILL);
    parent.wait();
    EXPECT_TRUE(engine->waitFor("Parent process died -- terminating")) << "still waiting for an allowed peer";
    EXPECT_EQ(engine->exitCode(), 0);
}

TEST(EngineListeners, SecondEngineOfAnInstanceCannotListenAndEndsItsRun) {
    const unsigned instance = freeInstance(2);
    // Holds the request port on all addresses for the whole test, so the engine's own listen must
    // fail. Error 98 is Linux's "address already in use".
    auto taken = halvex::platform::Socket::tcp();
    taken.bind({halvex::platform::Ipv4Address::any(), static_cast<std::uint16_t>(requestPort(instance))});
    taken.listen(1);
    EngineProcess engine({"-oneshot", "-nologservice", "-instance", std::to_string(instance)});
    EXPECT_EQ(engine.exitCode(), 0);
    // The port and the system's words name the cause.
    EXPECT_EQ(engine.count("Unable to listen for TransferServer connection [Error:98] on port " +
                           std::to_string(requestPort(instance)) + " (Address already in use)"),
              1u)
        << engine.output();
    EXPECT_EQ(engine.count("Waiting for Connection"), 0u);
}

// An endless engine whose port is taken tries again after each failed run
// but says so once a notice interval at most (a minute, 600 ms at the tests'
// scale): never more often than the time it ran allows.
TEST(EngineListeners, AnEndlessEngineWhosePortIsTakenSaysSoOnceAMinuteAtMost) {
    const unsigned instance = freeInstance(2);
    auto taken = halvex::platform::Socket::tcp();
    taken.bind({halvex::platform::Ipv4Address::any(), static_cast<std::uint16_t>(requestPort(instance))});
    taken.listen(1);
    const auto started = std::chrono::steady_clock::now();
    EngineProcess engine({"-endless", "-nologservice", "-loglevel", "5", "-instance", std::to_string(instance)});
    // Seeing the eighth start means that seven runs have already ended, enough to show whether
    // notices are held back.
    constexpr int kRuns = 8;
    for (int run = 0; run < kRuns; ++run) {
        ASSERT_TRUE(engine.waitFor("Starting Halvex Transfer Engine")) << engine.output();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::size_t said = engine.count("Unable to listen for TransferServer connection [Error:98]");
    EXPECT_GE(said, 1u) << engine.output();
    // One notice at the start and one for each full interval since: 1.5 seconds allow floor(2.5) +
    // 1 = 3, at 0, 0.6 and 1.2 seconds.
    EXPECT_LE(static_cast<double>(said), std::floor(seconds / 0.6) + 1.0)
        << said << " in " << seconds << " s over " << kRuns << " runs:\n"
        << engine.output();
}

}  // namespace

namespace {

TEST(EngineRuns, MissingReadyEventIsLoggedAndTheRunGoesOn) {
    Child parent({"sleep", "600"});
    ASSERT_TRUE(parent.started());
    // A test running beside this one may take the probed instance's ports
    // before the engine listens: that engine ends, and the next is tried.
    unsigned first = 2;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const unsigned instance = freeInstance(first);
        first = instance + 1;
        EngineProcess engine({"-oneshot", "-nologservice", "-loglevel", "5", "-instance", std::to_string(instance),
                              "-ready", "no-such-ready-event", "-parent", std::to_string(parent.pid())});
        // The engine listens before it opens the ready event: a run that lost
        // its ports never gets as far as the event.
        if (!engine.waitFor("Waiting for Connection ...")) {
            // Only a lost port excuses an engine that never waited for a connection; any other
            // cause fails the test here instead of being retried.
            ASSERT_EQ(engine.count("Unable to listen for"), 1u) << engine.output();
            continue;
        }
        EXPECT_EQ(engine.count("Failed to open ready event: [no-such-ready-event]"), 1u) << engine.output();
        // The parent is killed only once an engine got this far, so it is still alive for every
        // retry.
        parent.signal(SIGKILL);
        parent.wait();
        EXPECT_EQ(engine.exitCode(), 0);
        return;
    }
    // Reached only when all twenty attempts lost their ports.
    FAIL() << "no instance's ports stayed free";
}

TEST(EngineRuns, EndlessEngineStartsAnotherRunAfterEachOne) {
    Child parent({"sleep", "600"});
    ASSERT_TRUE(parent.started());
    // Killed and reaped before the engine starts, so the process id handed over is already that of
    // a dead parent.
    parent.signal(SIGKILL);
    parent.wait();
    // Every run ends at once: its parent is gone.
    EngineProcess engine({"-endless", "-nologservice", "-loglevel", "5", "-instance", std::to_string(freeInstance(2)),
                          "-parent", std::to_string(parent.pid())});
    // Each pass waits for a start and then for the end of that run, so three passes show three
    // whole runs. No exit code is asked for, as an endless engine goes on to the next run.
    for (int run = 0; run < 3; ++run) {
        EXPECT_TRUE(engine.waitFor("Starting Halvex Transfer Engine")) << engine.output();
        EXPECT_TRUE(engine.waitFor("Parent process died -- terminating"));
    }
}

}  // namespace
