/*
 * Checks that the delay table has its defaults until set, that a set table is read back, and that
 * readers never see a mix of two tables. The table is shared by the process, so each test saves it
 * first and puts it back at the end. The first test depends on that, since it expects the defaults
 * whichever test ran before.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "tnEssenceFileTiming.h"

using namespace std::chrono_literals;

namespace {

// A table whose three delays all follow from one number, so a mix of two
// tables shows.
tnEssenceFileTiming tableOf(int n) {
    tnEssenceFileTiming timing;
    timing.pollInterval = std::chrono::milliseconds(n);
    timing.stallLimit = std::chrono::seconds(n);
    timing.recordTestPause = std::chrono::milliseconds(2 * n);
    return timing;
}

// tableOf(7) gives 7 ms, 7 s and 14 ms and passes; 7 ms beside 8 s would be a mix.
bool whole(const tnEssenceFileTiming& timing) {
    const auto n = timing.pollInterval.count();
    return timing.stallLimit.count() == n && timing.recordTestPause.count() == 2 * n;
}

}  // namespace

TEST(EssenceFileTiming, TheDefaultsUntilSetAndTheTableSetAfterwards) {
    const tnEssenceFileTiming defaults = tnEssenceFileTiming::current();
    EXPECT_EQ(defaults.pollInterval, 950ms);
    EXPECT_EQ(defaults.stallLimit, 15s);
    EXPECT_EQ(defaults.recordTestPause, 2000ms);
    tnEssenceFileTiming::setCurrent(tableOf(7));
    EXPECT_TRUE(whole(tnEssenceFileTiming::current()));
    EXPECT_EQ(tnEssenceFileTiming::current().pollInterval, 7ms);
    tnEssenceFileTiming::setCurrent(defaults);
}

TEST(EssenceFileTiming, ReadersSeeOneWholeTableWhileOthersSetIt) {
    const tnEssenceFileTiming saved = tnEssenceFileTiming::current();
    tnEssenceFileTiming::setCurrent(tableOf(1));
    std::atomic<bool> stop{false};
    std::vector<std::future<int>> readers;
    for (int r = 0; r < 3; ++r) {
        readers.push_back(std::async(std::launch::async, [&stop] {
            int torn = 0;
            while (!stop) torn += whole(tnEssenceFileTiming::current()) ? 0 : 1;
            return torn;
        }));
    }
    for (int n = 1; n <= 20000; ++n) tnEssenceFileTiming::setCurrent(tableOf(n));
    // Must come before the get() calls: the readers loop until they see it, and get() waits for
    // them.
    stop = true;
    for (auto& reader : readers) EXPECT_EQ(reader.get(), 0);
    tnEssenceFileTiming::setCurrent(saved);
}
