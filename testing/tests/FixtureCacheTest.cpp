/*
 * Checks that fixtures are made once, kept apart by ffmpeg version and pruned by age. Each making
 * runs in a separate halvex-fixture-maker process whose environment puts a fake ffmpeg first on
 * PATH and points the cache into the test's own folder. The fake logs one line per making, so the
 * tests tell a cached copy from a new making by counting lines, and tell versions apart by the
 * text in the output. The concurrency test also holds the fake at a pair of named pipes until a
 * second maker is seen waiting for a lock.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FdWait.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace halvex::test;

namespace {

// An ffmpeg of the test's own on PATH: it names its version from
// FAKE_FFMPEG_VERSION, writes that into the file it makes and notes each
// making in FAKE_FFMPEG_LOG. With FAKE_FFMPEG_GATE (a folder of two pipes) it
// says "made" on the pipe "started" and waits for a line on "go" before writing.
constexpr const char* kFakeFfmpeg = R"(#!/bin/sh
if [ "$1" = -version ]; then echo "ffmpeg version $FAKE_FFMPEG_VERSION"; exit 0; fi
for output; do :; done
echo made >> "$FAKE_FFMPEG_LOG"
if [ -n "$FAKE_FFMPEG_GATE" ]; then
  echo made > "$FAKE_FFMPEG_GATE/started"
  read line < "$FAKE_FFMPEG_GATE/go"
fi
printf 'fixture %s' "$FAKE_FFMPEG_VERSION" > "$output"
)";

// Shared by all makers, so two requests differ only in output path and ffmpeg version, and a
// second making cannot be due to other arguments.
const std::vector<std::string> kArguments{"-f", "lavfi", "-i", "testsrc=duration=1", "-frames:v", "1"};

class FixtureCache : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = freshDir("fixture-cache");
        fs::create_directories(m_dir / "bin");
        writeFile(m_dir / "bin" / "ffmpeg", kFakeFfmpeg);
        // The fake must be executable to be run from PATH.
        fs::permissions(m_dir / "bin" / "ffmpeg", fs::perms::owner_all);
        m_cache = m_dir / "cache";
        m_log = m_dir / "made.log";
    }

    // The test's bin folder comes before the inherited PATH, so the fake hides a real ffmpeg. An
    // empty gate makes the script's -n test fail, and it writes without waiting.
    std::vector<std::string> environment(const std::string& version, const std::string& gate = {}) const {
        const char* path = std::getenv("PATH");
        return {"PATH=" + (m_dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
                "HALVEX_FIXTURE_CACHE=" + m_cache.string(), "FAKE_FFMPEG_VERSION=" + version,
                "FAKE_FFMPEG_LOG=" + m_log.string(), "FAKE_FFMPEG_GATE=" + gate};
    }

    std::vector<std::string> makerArgv(const fs::path& output) const {
        std::vector<std::string> argv{(buildBin() / "halvex-fixture-maker").string(), output.string()};
        argv.insert(argv.end(), kArguments.begin(), kArguments.end());
        return argv;
    }

    // Makes the fixture in a process of its own; its exit code.
    int make(const fs::path& output, const std::string& version) {
        Child maker(makerArgv(output), environment(version));
        return maker.wait();
    }

    // The script answers -version and exits before it logs, so version queries do not count as
    // makings.
    int makings() const {
        const std::string log = readFile(m_log);
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }

    // Directory order is unspecified, so the answer is definite only while the cache holds one
    // version's folder. Empty when there is none.
    fs::path versionFolder() const {
        for (const auto& entry : fs::directory_iterator(m_cache)) {
            if (entry.is_directory() && entry.path().filename().string().starts_with("ffmpeg-")) return entry.path();
        }
        return {};
    }

    fs::path m_dir;
    fs::path m_cache;
    fs::path m_log;
};

// True once the process waits for a file lock another holds (/proc/locks
// lists a waiter with "->" before its lock).
bool waitsForLock(int pid) {
    const std::string locks = readFile("/proc/locks");
    // The space after the pid ends the number, so that a search for 12 does not match a waiter
    // with pid 123.
    const std::string waiting = "-> FLOCK  ADVISORY  WRITE " + std::to_string(pid) + " ";
    return locks.find(waiting) != std::string::npos;
}

// Takes single bytes so that nothing after the newline is consumed. One 30-second deadline covers
// the whole line; on a timeout, end of file or error, whatever has arrived so far is returned,
// possibly nothing.
std::string readPipeLine(int fd) {
    std::string line;
    const halvex::platform::PollDeadline deadline(std::chrono::seconds(30));
    char c = 0;
    while (halvex::platform::waitForFdEvents(fd, POLLIN, deadline) != 0 && ::read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// Lets every gated maker go on, whatever state the test left them in.
void openGate(const fs::path& gate) {
    // Opening a pipe for writing with O_NONBLOCK fails at once when nobody has it open for
    // reading, where a plain open would hang the test. Each script's read takes one line, so eight
    // newlines leave spares should a second ffmpeg have been started by mistake.
    const int go = ::open((gate / "go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (go < 0) return;
    const std::string lines(8, '\n');
    [[maybe_unused]] const auto written = ::write(go, lines.data(), lines.size());
    ::close(go);
}

}  // namespace

TEST_F(FixtureCache, TwoProcessesAskingAtOnceGetOneMaking) {
    const fs::path gate = m_dir / "gate";
    fs::create_directories(gate);
    ASSERT_EQ(::mkfifo((gate / "started").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((gate / "go").c_str(), 0600), 0);
    // Opened before the first maker starts: a non-blocking open for reading succeeds without a
    // writer, while the script's own open of the pipe blocks until a reader exists.
    const int started = ::open((gate / "started").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(started, 0);

    Child first(makerArgv(m_dir / "first.mov"), environment("v1", gate.string()));
    ASSERT_EQ(readPipeLine(started), "made") << "the first maker never started ffmpeg";
    // Started only after the first ffmpeg has reported, so the two requests are certain to
    // overlap.
    Child second(makerArgv(m_dir / "second.mov"), environment("v1", gate.string()));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!waitsForLock(second.pid()) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    // EXPECT rather than ASSERT, so that a failure still reaches openGate; without it the first
    // fake ffmpeg would stay blocked on its read.
    EXPECT_TRUE(waitsForLock(second.pid())) << "the second maker did not wait for the first";
    openGate(gate);
    ::close(started);

    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(makings(), 1);
    EXPECT_EQ(readFile(m_dir / "first.mov"), "fixture v1");
    EXPECT_EQ(readFile(m_dir / "second.mov"), "fixture v1");
}

TEST_F(FixtureCache, AnotherFfmpegMakesTheFixtureAgain) {
    ASSERT_EQ(make(m_dir / "a.mov", "v1"), 0);
    ASSERT_EQ(make(m_dir / "b.mov", "v1"), 0);
    EXPECT_EQ(makings(), 1);
    ASSERT_EQ(make(m_dir / "c.mov", "v2"), 0);
    EXPECT_EQ(makings(), 2);
    EXPECT_EQ(readFile(m_dir / "c.mov"), "fixture v2");
    // Going back to the first keeps its own fixture.
    ASSERT_EQ(make(m_dir / "d.mov", "v1"), 0);
    // Still two: the v1 fixture was kept beside the v2 one, not replaced by it.
    EXPECT_EQ(makings(), 2);
    EXPECT_EQ(readFile(m_dir / "d.mov"), "fixture v1");
}

TEST_F(FixtureCache, FixturesUnusedForThirtyDaysArePrunedAndUsedOnesKept) {
    ASSERT_EQ(make(m_dir / "a.mov", "v1"), 0);
    const fs::path folder = versionFolder();
    ASSERT_FALSE(folder.empty());
    std::vector<fs::path> used;
    for (const auto& entry : fs::directory_iterator(folder)) used.push_back(entry.path());
    ASSERT_FALSE(used.empty());

    const auto now = fs::file_time_type::clock::now();
    const auto daysAgo = [&](int days) { return now - std::chrono::hours(24 * days); };
    // The time is set after the write, since writing would make the file new again.
    const auto place = [&](const fs::path& file, int days) {
        fs::create_directories(file.parent_path());
        writeFile(file, "x");
        fs::last_write_time(file, daysAgo(days));
    };
    // 29 days here and 31 for the stale files below bracket the limit of thirty from both sides.
    for (const auto& file : used) fs::last_write_time(file, daysAgo(29));
    const fs::path stale = folder / "0123456789abcdef.mov";
    const fs::path staleLock = folder / "0123456789abcdef.lock";
    const fs::path stalePart = folder / "0123456789abcdef.part-99.mov";
    const fs::path otherFfmpeg = m_cache / "ffmpeg-aaaaaaaaaaaaaaaa";
    for (const auto& file : {stale, staleLock, stalePart, otherFfmpeg / "fedcba9876543210.mxf"}) place(file, 31);
    // Files the cache did not make are never its to remove.
    const fs::path foreign = m_cache / "notes.txt";
    const fs::path foreignInFolder = folder / "keep-me.txt";
    place(foreign, 90);
    place(foreignInFolder, 90);

    // A request served from the cache must still prune, as this one does without a new making. The
    // other version's folder held nothing but a stale file and is expected to go with it.
    ASSERT_EQ(make(m_dir / "b.mov", "v1"), 0);
    EXPECT_EQ(makings(), 1) << "a fixture used 29 days ago was made again";
    for (const auto& file : {stale, staleLock, stalePart, otherFfmpeg}) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(foreignInFolder));
    // Used now: its time is fresh again.
    for (const auto& file : used) EXPECT_GT(fs::last_write_time(file), daysAgo(1)) << file;
}
