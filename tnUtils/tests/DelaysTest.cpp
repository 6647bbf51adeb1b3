/*
 * Tests the process-wide table of named delays, which one scale shortens or lengthens and which
 * can also be fixed one by one. A delay's length is worked out when it is read, so changing the
 * table affects objects declared earlier. The fixture puts scale and lengths back after each test,
 * since the tests share the table. The last test starts a separate program to see the scale taken
 * from the environment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Delays.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
namespace Delays = tnUtils::Delays;

namespace {

// The three lengths reach different rules at a scale of 0.01: 30 s becomes 300 ms, 40 ms would be
// 0.4 ms and is raised to 1 ms, and 0 stays 0.
const Delays::Delay kRetry{L"DelaysTest.Retry", 30s};
const Delays::Delay kPoll{L"DelaysTest.Poll", 40ms};
const Delays::Delay kNone{L"DelaysTest.None", 0ms};

// Leaves the process's table as it found it.
class DelayTable : public ::testing::Test {
protected:
    void TearDown() override {
        Delays::setScale(m_scale);
        for (const auto* delay : {&kRetry, &kPoll, &kNone}) Delays::reset(delay->name());
    }

private:
    // Read when the fixture is built, before the test's body runs, so it holds the scale from
    // before the test.
    double m_scale = Delays::scale();
};

std::chrono::milliseconds inTable(const std::wstring& name) {
    for (const auto& [entry, length] : Delays::table()) {
        if (entry == name) return length;
    }
    // No entry can have this length, as the table refuses negative ones, so it clearly marks a
    // missing name.
    return -1ms;
}

}  // namespace

TEST_F(DelayTable, AScaleShortensEveryDelayThatIsNotFixed) {
    ASSERT_TRUE(Delays::setScale(1));
    EXPECT_EQ(kRetry.get(), 30s);
    EXPECT_EQ(inTable(L"DelaysTest.Poll"), 40ms);

    ASSERT_TRUE(Delays::setScale(0.01));
    EXPECT_EQ(kRetry.get(), 300ms);
    EXPECT_EQ(kPoll.get(), 1ms) << "never below a millisecond";
    EXPECT_EQ(kNone.get(), 0ms);
    EXPECT_EQ(inTable(L"DelaysTest.Retry"), 300ms);

    // One delay fixed by a test stays as it was set; the others keep the scale.
    ASSERT_TRUE(Delays::set(L"DelaysTest.Retry", 5ms));
    EXPECT_EQ(kRetry.get(), 5ms);
    // The floor of one millisecond applies to scaled lengths only; a length fixed by hand may be
    // 0.
    ASSERT_TRUE(Delays::set(L"DelaysTest.Poll", 0ms));
    EXPECT_EQ(kPoll.get(), 0ms);
    // Reset drops the fixed length but not the scale: the delay goes back to 300 ms, not to the
    // declared 30 s.
    ASSERT_TRUE(Delays::reset(L"DelaysTest.Retry"));
    EXPECT_EQ(kRetry.get(), 300ms);

    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_FALSE(Delays::setScale(bad)) << bad;
    }
    // None of the refused values may have touched the scale set before.
    EXPECT_EQ(Delays::scale(), 0.01);
    EXPECT_FALSE(Delays::set(L"DelaysTest.Nobody", 1ms));
    EXPECT_FALSE(Delays::reset(L"DelaysTest.Nobody"));
    EXPECT_FALSE(Delays::set(L"DelaysTest.Poll", -1ms));
}

// The same name declared again (static code in two modules) is one delay.
TEST_F(DelayTable, ANameDeclaredTwiceIsOneDelay) {
    // Declared with another length on purpose: both objects must still follow the one entry.
    const Delays::Delay again{L"DelaysTest.Retry", 1s};
    ASSERT_TRUE(Delays::set(L"DelaysTest.Retry", 7ms));
    EXPECT_EQ(again.get(), 7ms);
    EXPECT_EQ(kRetry.get(), 7ms);
    std::set<std::wstring> names;
    for (const auto& [name, length] : Delays::table()) EXPECT_TRUE(names.insert(name).second);
}

// Engine threads read delays while a test changes them.
TEST_F(DelayTable, ReadsFromManyThreadsWhileTheTableChanges) {
    ASSERT_TRUE(Delays::setScale(1));
    auto reader = std::async(std::launch::async, [] {
        int odd = 0;
        for (int i = 0; i < 2000; ++i) {
            const auto length = kRetry.get();
            // Only three lengths are possible: 30 s at scale 1, 15 s at scale 0.5, and 3 ms while
            // fixed. Another value would mean a read caught the table halfway through a change.
            if (length != 30s && length != 15s && length != 3ms) ++odd;
        }
        return odd;
    });
    for (int i = 0; i < 200; ++i) {
        Delays::setScale(i % 2 ? 1 : 0.5);
        if (i % 3 == 0) Delays::set(L"DelaysTest.Retry", 3ms);
        if (i % 3 == 1) Delays::reset(L"DelaysTest.Retry");
    }
    // Waits for the reader to finish, so the fixture restores the table only after the last read.
    EXPECT_EQ(reader.get(), 0);
}

// A program reads the scale from its environment when it starts.
TEST(Delays, AProgramTakesItsScaleFromTheEnvironment) {
    // Needs a process of its own, as the variable is read at program start and setting it here
    // would come too late.
    const auto probe = (halvex::test::buildBin() / "tnutils-probe").string();
    // The probe's delay is 1000 ms unscaled. Zero, words, an empty text and a number with text
    // after it all leave it there.
    const struct {
        const char* setting;
        std::string expected;
    } cases[] = {
        {"HALVEX_DELAY_SCALE=0.01", "Probe.Wait=10"},   {"HALVEX_DELAY_SCALE=2", "Probe.Wait=2000"},
        {"HALVEX_DELAY_SCALE=0", "Probe.Wait=1000"},    {"HALVEX_DELAY_SCALE=fast", "Probe.Wait=1000"},
        {"HALVEX_DELAY_SCALE=0.5x", "Probe.Wait=1000"}, {"HALVEX_DELAY_SCALE=", "Probe.Wait=1000"},
    };
    for (const auto& c : cases) {
        halvex::test::Child child({probe, "delays"}, {c.setting});
        std::vector<std::string> lines;
        for (std::string line = child.readLine(); !line.empty(); line = child.readLine()) lines.push_back(line);
        EXPECT_EQ(child.wait(), 0);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.expected), lines.end()) << c.setting;
    }
}
