#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CHalvexDB.h"
#include "CatalogueWritePeer.h"

// A write waits for the sync service's answer with the catalogue lock let go:
// a slow sync service holds back only the writes queued after it.

using namespace catalogueTest;
using namespace std::chrono;

namespace {

class SlowSync : public CatalogueWritePeer {};

}  // namespace

TEST_F(SlowSync, AWriteWaitingForItsAnswerHoldsNoReaderAndTheNextWriteGoesAfterIt) {
    constexpr auto kAnswerDelay = milliseconds(1500);
    command("delay 100 " + std::to_string(kAnswerDelay.count()));
    std::atomic<tnResult> first{-1};
    std::atomic<bool> firstDone{false};
    const auto start = steady_clock::now();
    std::jthread writing([&] {
        // Inside a caller's own level of the lock, as the catalogue's
        // compound writes hold it.
        tnCritSectionGuard hold(CHalvexDB::_lock(), "SlowSync::writing", 7);
        first = CHalvexDB::_executeSQL(L"insert into tWorkstations (name) values (?)", {std::wstring(L"one")});
        firstDone = true;
    });
    // On the wire: the write now waits for its answer.
    EXPECT_EQ(next().statements, std::vector<std::string>{"insert into tWorkstations (name) values ('one')"});

    const auto asked = steady_clock::now();
    CHalvexDB::Slot slot;
    EXPECT_EQ(CHalvexDB::GetMovieIDByInternalName(slot, L"none.mxf", 1), -1);
    EXPECT_LT(steady_clock::now() - asked, milliseconds(500)) << "a read waited for the sync service";
    EXPECT_FALSE(firstDone);

    std::atomic<tnResult> second{-1};
    std::jthread following([&] {
        second = CHalvexDB::_executeSQL(L"insert into tWorkstations (name) values (?)", {std::wstring(L"two")});
    });
    EXPECT_EQ(next().statements, std::vector<std::string>{"insert into tWorkstations (name) values ('two')"});
    following.join();
    EXPECT_TRUE(firstDone) << "the second write was answered before the first";
    writing.join();
    EXPECT_GE(steady_clock::now() - start, kAnswerDelay);
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 0);
    EXPECT_EQ(sql("select name from tWorkstations order by rowid"), "one\ntwo\n");
}
