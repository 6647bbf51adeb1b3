/*
 * Exercises a callback sink that answers in place of a control server: it hands out clip ids,
 * answers questions and writes messages to the log. The tests call the sink directly and check
 * return values, output parameters and captured log lines. The id counter is shared beyond one
 * sink object, so the fixture restarts it before each test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "CapturedLog.h"
#include "tnTransferCBStandalone.h"

namespace {

class StandaloneSink : public ::testing::Test {
protected:
    // restartClipIds is called on the class, not on sink: without it, the ids expected to begin at
    // 1 would depend on the tests run before.
    void SetUp() override { tnTransferCBStandalone::restartClipIds(); }

    halvex::test::CapturedLog log;
    tnTransferCBStandalone sink;
};

TEST_F(StandaloneSink, ClipIdsCountFromOneAcrossBothWaysOfAddingAClip) {
    std::int32_t first = 0;
    EXPECT_EQ(sink.addMovieClip(5, 1, first, L"a", 10, 100, 0), 0);
    std::uint32_t start = 90000;
    std::uint32_t duration = 250;
    std::int32_t second = 0;
    // Filled beforehand, like internalName, so that the empty results prove the call cleared them.
    tnTransferCB::MediaObjectList objects(2);
    std::wstring internalName = L"stale";
    EXPECT_EQ(
        sink.addMovieClipEx(3, 5, L"clip two", 100, L"/src/b.mov", start, duration, second, objects, internalName), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_TRUE(objects.empty());
    EXPECT_TRUE(internalName.empty());
    EXPECT_EQ(start, 90000u) << "the timecode and duration go back unchanged";
    EXPECT_EQ(duration, 250u);
    EXPECT_TRUE(log.contains("Added new clip <2> to movie <5> (clip two)"));
}

TEST_F(StandaloneSink, ClipIdsStayDistinctWhenThreadsAddAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::vector<std::int32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the threads run. Each thread appends to
        // its own vector in ids, which is sized beforehand, so the threads contend for the sink
        // alone.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::int32_t id = 0;
                sink.addMovieClip(1, 0, id, L"c", 1, 1, 0);
                ids[t].push_back(id);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::int32_t> all;
    for (const auto& some : ids) all.insert(some.begin(), some.end());
    // 800 distinct ids from 1 to 800 leave room for neither a duplicate nor a gap.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), kThreads * kEach);
}

TEST_F(StandaloneSink, TransferErrorsNameTheClipOnlyWhenThereIsOne) {
    sink.transferError(7, 3, true, TN_E_WRITE_PLUGIN_LOAD);
    // Clip 0 means no clip: the line loses its ", clip" part.
    sink.transferError(7, 0, false, TN_E_WRITE_PLUGIN_LOAD);
    const auto lines = log.texts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "Got a transfer error message for movie 7, clip 3, err = 0x80c06002 (Transfer write plugin DLL could not "
              "be loaded.), isDeletingMovie = 1");
    EXPECT_EQ(lines[1],
              "Got a transfer error message for movie 7, err = 0x80c06002 (Transfer write plugin DLL could not be "
              "loaded.), isDeletingMovie = 0");
}

TEST_F(StandaloneSink, LogsWhatAControlServerWouldBeToldUnderItsModules) {
    sink.clipProgress(4, 2, 50, 75, 10, 5, 1200, 3);
    sink.movieProgress(4, 2);
    sink.movieComplete(4);
    sink.clipComplete(4, 2, 100, 0, true);
    sink.movieCancelled(4);
    EXPECT_TRUE(log.contains("Transfer clip progress - movie 4 50%, clip 2, 75%, 1200 KB/s, 3"));
    EXPECT_TRUE(log.contains("Transfer movie progress - movie 4, phase 2"));
    // Counting the lines also catches a message logged twice.
    EXPECT_EQ(log.linesWith("Transform Callback").size(), 3u);
    EXPECT_TRUE(log.contains("Movie completion message for MovieID 4"));
    EXPECT_TRUE(log.contains("Clip completion message for MovieID 4, ClipID 2, Intell 1"));
    EXPECT_TRUE(log.contains("Movie cancelled message for MovieID 4"));
}

TEST_F(StandaloneSink, AnswersEveryQuestionItselfAndNeverFindsAnEarlierClip) {
    EXPECT_EQ(sink.isMovieCancelled(4), 0);
    EXPECT_EQ(sink.isClipCancelled(4, 2), 0);
    std::uint32_t handles = 0;
    EXPECT_EQ(sink.getServerHandles(9, handles), 0);
    EXPECT_EQ(handles, 0xFFFF0000u);

    // Distinct starting values, so that a failed look-up writing to an output would show.
    std::int32_t clipId = 17;
    std::uint32_t status = 3;
    std::uint32_t start = 4;
    std::uint32_t duration = 5;
    tnTransferCB::MediaObjectList objects(1);
    std::wstring internalName = L"kept";
    EXPECT_EQ(sink.getClipMediaObject(4, L"c", L"look", clipId, status, start, duration, objects, internalName),
              TN_E_FAIL);
    EXPECT_EQ(clipId, 17);
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(start, 4u);
    EXPECT_EQ(duration, 5u);
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_EQ(internalName, L"kept");
    // SetUp set the counter back, so 1 is the first id still free.
    EXPECT_EQ(tnTransferCBStandalone::nextClipId(), 1) << "a failed look-up hands out no id";
}

}  // namespace
