/*
 * Tests a re-entrant lock that logs its holder each time a waiting thread has used up another time
 * slice, and a plain re-entrant lock beside it. The test thread holds the lock through guards
 * while a Contender tries to enter from a thread of its own. That thread's flags cannot show that
 * it is blocked, so the tests wait for its log lines first and only then check that it has not
 * entered. Exclusion is measured separately, by counting the steps that survive four competing
 * threads.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "tnDiagCritSection.h"

using halvex::test::CapturedLog;

namespace {

constexpr const char* kBlocked = "Blocked at critical section for ";

// The kernel's thread number, which is how the log lines name a holder; std::thread::id has no
// such portable number.
std::string ownThreadId() { return std::to_string(::gettid()); }

// A thread that enters the lock once, records that it got in, and leaves.
class Contender {
public:
    Contender(tnDiagCritSection& lock, const char* activity)
        : m_thread([this, &lock, activity] {
              // Set before the attempt to enter, so it tells that the thread runs, not that it is
              // already waiting.
              m_started = true;
              tnCritSectionGuard guard(lock, activity, 7);
              m_entered = true;
          }) {}
    ~Contender() { join(); }
    void join() {
        // A test may join early and the destructor joins again; without the check the second join
        // would throw.
        if (m_thread.joinable()) m_thread.join();
    }
    bool started() const { return m_started; }
    bool entered() const { return m_entered; }

private:
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_entered{false};
    // Must stay the last member: the thread starts while it is being constructed and writes both
    // flags, which have to exist by then.
    std::thread m_thread;
};

// Four threads each add 5000 to a plain counter, every step inside the given
// locked section; only the lock keeps steps from getting lost.
long countInFourThreads(const std::function<void(const std::function<void()>&)>& locked) {
    long counter = 0;
    const std::function<void()> increment = [&counter] {
        // Reading and writing are separate steps so that a missing lock shows: two threads that
        // both read 41 both store 42, and one step is lost.
        const long seen = counter;
        counter = seen + 1;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) locked(increment);
        });
    }
    for (auto& t : threads) t.join();
    return counter;
}

}  // namespace

TEST(DiagCritSection, BlockedThreadNamesTheHolderEverySlice) {
    CapturedLog log;
    tnDiagCritSection lock(0x6C6D7374, 20);
    const std::string holderActivity = "CTSMovieList1::dirList with a very long activity text";
    // The parentheses have a meaning in regular expressions, so they are escaped before this text
    // goes into the pattern below.
    const std::string waiterActivity = "CPollingFolderWatcher::WatchThread (waiting side, in full)";
    {
        // The optional lets the guard go in the middle of the block, while the waiter is still
        // alive.
        std::optional<tnCritSectionGuard> guard(std::in_place, lock, holderActivity.c_str(), 7);
        Contender waiter(lock, waiterActivity.c_str());
        ASSERT_TRUE(log.waitForLines(kBlocked, 2));
        EXPECT_FALSE(waiter.entered());
        // The lock has to be free before the join, as the waiter's thread cannot end until it has
        // got in.
        guard.reset();
        waiter.join();
        EXPECT_TRUE(waiter.entered());
    }
    const auto lines = log.linesWith(kBlocked);
    ASSERT_GE(lines.size(), 2u);
    // The holder's activity is kept to 31 characters; the waiter's is shown whole.
    const std::regex shape(
        std::string(".*     debug     : .* : Blocked at critical section for ([0-9]+)ms trying to \"") +
        std::regex_replace(waiterActivity, std::regex(R"([()])"), R"(\$&)") + "\" because thread " + ownThreadId() +
        " is \"" + holderActivity.substr(0, 31) + "\"");
    // The n-th line comes after n whole slices of waiting.
    int slices = 0;
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        // The first line must report at least 20 ms, the second at least 40. There is no upper
        // limit, because a busy machine may wake the waiter late.
        EXPECT_GE(std::stoi(match[1]), 20 * ++slices) << line;
    }
}

TEST(DiagCritSection, HolderMustLeaveAsOftenAsItEntered) {
    CapturedLog log;
    tnDiagCritSection lock(0x57465043, 5);
    // Separate guards on the heap, so the three entries can be left one at a time.
    std::vector<std::unique_ptr<tnCritSectionGuard>> levels;
    for (const char* activity : {"outer", "middle", "inner"}) {
        levels.push_back(std::make_unique<tnCritSectionGuard>(lock, activity, 6));
    }
    Contender waiter(lock, "waiter");
    ASSERT_TRUE(log.waitForLines(kBlocked, 1));
    levels.pop_back();
    levels.pop_back();
    // Still blocked after two of three leaves: it keeps reporting the holder.
    const auto before = log.linesWith(kBlocked).size();
    // Two lines beyond the count: the first may have been under way during the leaves, the second
    // ends a slice that ran after them.
    ASSERT_TRUE(log.waitForLines(kBlocked, before + 2));
    EXPECT_FALSE(waiter.entered());
    for (const auto& line : log.linesWith(kBlocked)) {
        // Re-entering only counts: the activity stays the one of the first entry.
        EXPECT_NE(line.find("because thread " + ownThreadId() + " is \"outer\""), std::string::npos) << line;
    }
    levels.pop_back();
    waiter.join();
    EXPECT_TRUE(waiter.entered());
}

TEST(DiagCritSection, NoLineWhenTheLockComesFreeWithinTheFirstSlice) {
    CapturedLog log;
    // A slice of a minute is far longer than the test holds the lock, so no slice can run out in
    // normal running.
    tnDiagCritSection lock(0, 60000);
    {
        std::optional<tnCritSectionGuard> guard(std::in_place, lock, "holder", 7);
        Contender waiter(lock, "waiter");
        while (!waiter.started()) std::this_thread::yield();
        // The other thread runs by now but may not have reached the lock yet; the test holds in
        // both cases.
        guard.reset();
        waiter.join();
        EXPECT_TRUE(waiter.entered());
    }
    EXPECT_TRUE(log.linesWith(kBlocked).empty());
}

TEST(DiagCritSection, ExcludesOtherThreads) {
    tnDiagCritSection lock(0, 1000);
    // The second guard enters again on the same thread, which would hang if the lock were not
    // re-entrant. Four threads with 5000 steps each must give 20000.
    EXPECT_EQ(countInFourThreads([&lock](const std::function<void()>& increment) {
                  tnCritSectionGuard outer(lock, "outer", 7);
                  tnCritSectionGuard inner(lock, "inner", 7);
                  increment();
              }),
              20000);
}

// The same count for the plain lock, which takes neither a slice nor an activity text.
TEST(CritSection, ReentrantAndExclusive) {
    tnCritSection section;
    EXPECT_EQ(countInFourThreads([&section](const std::function<void()>& increment) {
                  tnCritSectionLock outer(section);
                  tnCritSectionLock inner(section);
                  increment();
              }),
              20000);
}
