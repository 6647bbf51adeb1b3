#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Registry.h"
#include "ServiceTable.h"
#include "SyncFrame.h"
#include "SyncTestSupport.h"

// The program HalvexSync itself, started as a process: its command line, its
// table entry, a run that stops at SIGTERM, and two instances electing one
// primary between them.

using namespace syncTest;

namespace {

constexpr const wchar_t* kLocationKey = L"Software\\Tolvern\\Halvex\\Server";

std::string program() { return (halvex::test::buildBin() / "HalvexSync").string(); }

// Reads the program's console until a line holds the text; false at the end
// of its output or after the time-out. The lines read are kept.
bool readUntil(halvex::test::Child& child, const std::string& text, std::vector<std::string>& seen,
               int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const std::string line = child.readLine(static_cast<int>(left.count()));
        if (line.empty()) return false;
        seen.push_back(line);
        if (line.find(text) != std::string::npos) return true;
    }
}

bool saw(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

class SyncProgram : public ::testing::Test {
protected:
    void SetUp() override {
        SYNC_NEED_TOOLS();
        m_folder = halvex::test::freshDir("sync");
        tnUtils::Registry::WriteLocalMachineValue(kLocationKey, L"DBPath", wide((m_folder / "Halvex.db").string()));
    }
    fs::path catalogueOf(unsigned instance) const {
        return m_folder / ("Instance" + std::to_string(instance)) / "Halvex.db";
    }
    // delayScale: an election of two needs both to start within its polls
    // (11 of 2 s, scaled); a cold start of a sanitized program can take longer
    // than 0.01 of them.
    std::unique_ptr<halvex::test::Child> start(unsigned instance, const char* delayScale = "0.01",
                                               std::vector<std::string> environment = {}) {
        environment.push_back(std::string("HALVEX_DELAY_SCALE=") + delayScale);
        return std::make_unique<halvex::test::Child>(
            std::vector<std::string>{program(), "-notservice", "-notspawncontrolserver", "-nologservice", "-instance",
                                     std::to_string(instance)},
            environment);
    }

    fs::path m_folder;
};

}  // namespace

TEST_F(SyncProgram, AloneInItsListItIsPrimaryListensWhereItShouldAndStopsAtSIGTERM) {
    const unsigned instance = freeInstance(tnComTest::firstInstance());
    makeCatalogue(catalogueOf(instance), {listedName(instance)});
    auto sync = start(instance);
    std::vector<std::string> lines;
    ASSERT_TRUE(readUntil(*sync, "I am only Sync configured in this cluster so I will be Primary", lines));
    ASSERT_TRUE(readUntil(*sync, "Starting thread to accept connections from HalvexClients", lines));
    // The writes from this machine only; clients and peers from anywhere.
    const auto listens = [&](unsigned base, const std::string& address) {
        const unsigned port = syncTest::port(base, instance);
        for (int i = 0; i < 2000 && listeningAddress(port).empty(); ++i) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(listeningAddress(port), address) << port;
    };
    listens(tnCom::kDatabasePort, "0100007F");
    listens(tnCom::kSyncPeersPort, "00000000");
    listens(tnCom::kClientSyncPort, "00000000");
    ASSERT_TRUE(sync->signal(SIGTERM));
    EXPECT_EQ(sync->wait(), 0);
    EXPECT_TRUE(readUntil(*sync, "HalvexSync finished.", lines)) << lines.back();
}

// The threads and resident memory of a process, from /proc.
struct ProcessFigures {
    long threads = 0;
    long residentKiB = 0;
    long peakResidentKiB = 0;
};

ProcessFigures figuresOf(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    ProcessFigures figures;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string name;
        long value = 0;
        fields >> name >> value;
        if (name == "Threads:") figures.threads = value;
        if (name == "VmRSS:") figures.residentKiB = value;
        if (name == "VmHWM:") figures.peakResidentKiB = value;
    }
    return figures;
}

// Two thousand idle clients and eight local peers each sending 24 MiB into a
// 200 MiB body: the program holds a thread only for the connections its
// listener takes (256 at once) and no more memory for the bodies than its
// budget (64 MiB here), refusing the rest with one line.
TEST_F(SyncProgram, AnIdleCrowdAndLargeBodiesStayWithinItsLimits) {
    const unsigned instance = freeInstance(tnComTest::firstInstance());
    makeCatalogue(catalogueOf(instance), {listedName(instance)});
    tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex", L"Receiving Bodies Budget MB",
                                              std::uint32_t{64});
    // The memory a body gave back is given back to the system at once, so
    // the peak is the program's, not the sanitizer's quarantine.
    const char* asan = std::getenv("ASAN_OPTIONS");
    auto sync = start(instance, "0.01", {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":quarantine_size_mb=0"});
    std::vector<std::string> lines;
    ASSERT_TRUE(readUntil(*sync, "Starting thread to accept connections from HalvexClients", lines));
    const unsigned clients = syncTest::port(tnCom::kClientSyncPort, instance);
    const unsigned writes = syncTest::port(tnCom::kDatabasePort, instance);
    for (int i = 0; i < 2000 && (listeningAddress(clients).empty() || listeningAddress(writes).empty()); ++i)
        std::this_thread::sleep_for(5ms);
    const ProcessFigures before = figuresOf(sync->pid());

    const auto crowd = [](unsigned port, std::uint16_t interfaceId, int count, int bytes, int body) {
        return std::make_unique<halvex::test::Child>(
            std::vector<std::string>{"python3", tnComTest::peerScript(), "hold", std::to_string(port),
                                     std::to_string(interfaceId), std::to_string(count), std::to_string(bytes),
                                     std::to_string(body)},
            std::vector<std::string>{}, true);
    };
    auto idle = crowd(clients, tnCom::kClientSyncInterface, 2000, 0, 0);
    EXPECT_EQ(idle->readLine(60000), "HELD 2000 0");
    auto bodies = crowd(writes, tnCom::kDatabaseInterface, 8, (24 << 20) + 10, 200 << 20);
    const std::string held = bodies->readLine(60000);
    EXPECT_TRUE(held.starts_with("HELD 8 ")) << held;

    // Every place of the client listener is taken; no more than that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (figuresOf(sync->pid()).threads < before.threads + 256 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const ProcessFigures during = figuresOf(sync->pid());
    EXPECT_LE(during.threads, before.threads + 256 + 8 + 4) << "before: " << before.threads;
#if !defined(__SANITIZE_THREAD__)
    // (The race checker's own memory grows with every thread: there only the
    // threads tell.)
    EXPECT_LE(during.peakResidentKiB, before.residentKiB + (64 + 48) * 1024)
        << "before: " << before.residentKiB << " KiB, now " << during.residentKiB << " KiB";
#endif

    idle->writeLine("quit");
    bodies->writeLine("quit");
    ASSERT_TRUE(sync->signal(SIGTERM));
    EXPECT_EQ(sync->wait(60000), 0);
}

TEST_F(SyncProgram, AnOptionWithoutItsValueEndsWithItsUsage) {
    struct Case {
        std::vector<std::string> arguments;
        std::string usage;
    };
    const Case cases[] = {
        {{"-instance", "3", "-loglevel"}, "Expected number after -loglevel\n"},
        {{"-LOGLEVEL"}, "Expected number after -loglevel\n"},
        {{"-instance"}, "Expected number after -instance\n"},
        {{"-logfile"}, "Expected file path after -logfile\n"},
        {{"-crash"}, "Expected string after -crash\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{program()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = halvex::test::run(argv);
        EXPECT_EQ(result.exitCode, 1) << c.usage;
        EXPECT_EQ(result.err, c.usage);
    }
}

TEST_F(SyncProgram, TheServiceVerbsWriteAndRemoveItsTableEntry) {
    // The verb ends the program before the options after it are read.
    auto result = halvex::test::run({program(), "-SERVICE", "-nobonjour"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find("Bonjour will be disabled"), std::string::npos);
    const auto entry = halvex::platform::findService(L"HalvexSync");
    ASSERT_TRUE(entry);
    EXPECT_EQ(utf8(entry->displayName), "Halvex Synchronisation Service");
    EXPECT_EQ(fs::canonical(utf8(entry->program)), fs::canonical(program()));
    EXPECT_EQ(entry->startType, halvex::platform::ServiceStartType::Automatic);
    EXPECT_EQ(halvex::test::run({program(), "-service"}).exitCode, 2);
    EXPECT_EQ(halvex::test::run({program(), "-unregserver"}).exitCode, 0);
    EXPECT_FALSE(halvex::platform::findService(L"HalvexSync"));
    EXPECT_EQ(halvex::test::run({program(), "-unregserver"}).exitCode, 0);
}

TEST_F(SyncProgram, TwoInstancesElectOnePrimaryTheOneWithTheLaterDatabase) {
    const unsigned first = freeInstance(tnComTest::firstInstance());
    const unsigned second = freeInstance(first + 1);
    const std::vector<std::string> cluster{listedName(first), listedName(second)};
    makeCatalogue(catalogueOf(first), cluster);
    makeCatalogue(catalogueOf(second), cluster);
    // The first's catalogue was written an hour before the second's.
    fs::last_write_time(catalogueOf(first), fs::file_time_type::clock::now() - std::chrono::hours(1));

    auto older = start(first, "0.1");
    auto later = start(second, "0.1");
    std::vector<std::string> olderLines, laterLines;
    ASSERT_TRUE(readUntil(*later, "I am Primary", laterLines));
    ASSERT_TRUE(readUntil(*older, "says that they are primary", olderLines));
    EXPECT_TRUE(saw(olderLines, "\"" + listedName(second) + "\" says that they are primary"));
    ASSERT_TRUE(readUntil(*older, "Starting thread to accept connections from HalvexClients", olderLines));
    ASSERT_TRUE(readUntil(*later, "Starting thread to accept connections from HalvexClients", laterLines));
    EXPECT_FALSE(saw(olderLines, "I am primary"));
    EXPECT_FALSE(saw(olderLines, "I am Primary"));
    EXPECT_TRUE(saw(olderLines, "We're not primary, will be a backup of Primary instead"));

    ASSERT_TRUE(older->signal(SIGTERM));
    ASSERT_TRUE(later->signal(SIGTERM));
    EXPECT_EQ(older->wait(), 0);
    EXPECT_EQ(later->wait(), 0);
}

TEST_F(SyncProgram, ASecondServiceOfARunningInstanceSaysWhichPortAndWhyAndEndsWithOneBeforeAnyElection) {
    const unsigned instance = freeInstance(tnComTest::firstInstance());
    makeCatalogue(catalogueOf(instance), {listedName(instance)});
    auto first = start(instance);
    std::vector<std::string> firstLines;
    ASSERT_TRUE(readUntil(*first, "I am only Sync configured in this cluster", firstLines));

    // It ends by itself: its errors go to the standard error stream.
    const auto second = halvex::test::run(
        {program(), "-notservice", "-notspawncontrolserver", "-nologservice", "-instance", std::to_string(instance)});
    EXPECT_EQ(second.exitCode, 1);
    const std::string port = std::to_string(tnUtils::Instancing::instancePort(tnCom::kSyncPeersPort, instance));
    const std::string said = second.out + second.err;
    EXPECT_NE(said.find("Unable to listen on port " + port), std::string::npos) << said;
    EXPECT_NE(said.find("Address already in use"), std::string::npos);
    EXPECT_EQ(said.find("Establishing who is Primary"), std::string::npos);
    EXPECT_EQ(said.find("I am only Sync configured in this cluster"), std::string::npos);

    // The first goes on as it was.
    ASSERT_TRUE(first->signal(SIGTERM));
    EXPECT_EQ(first->wait(), 0);
}
