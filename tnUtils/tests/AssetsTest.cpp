/*
 * Tests the choice of a numbered media folder that still has room, and the walk over a list of mob
 * records. The folder tests work on real directories: they fill Media1, Media2 and so on and check
 * the number returned for the common prefix, also from several threads at once. The record test
 * builds a MobList in memory, walks it from first to last and reads values from its first record,
 * with the log captured to count one message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "Assets.h"
#include "CapturedLog.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The prefix ends in the start of a folder name, not in a folder: with the number 1 added it names
// Media1 inside dir.
std::wstring prefixIn(const fs::path& dir) { return tnUtils::Strings::ToWide(dir.string()) + L"/Media"; }

// File names start again at f0 on each call, so a second call for the same folder writes over the
// first files.
void addFiles(const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) halvex::test::writeFile(folder / ("f" + std::to_string(i)), "x");
}

}  // namespace

TEST(AvidFolders, FillsEachFolderToTheMaximumAndNeverGoesBack) {
    const auto dir = halvex::test::freshDir("avid");
    const std::wstring prefix = prefixIn(dir);
    // A new prefix whose folder 1 does not exist: 1, created.
    EXPECT_EQ(get_avid_path_number(prefix, 4), L"1");
    EXPECT_TRUE(fs::is_directory(dir / "Media1"));
    addFiles(dir / "Media1", 2);  // four entries with . and ..
    EXPECT_EQ(get_avid_path_number(prefix, 4), L"1");
    // Leaves three files, not five. With . and .. that makes five entries, above the maximum of 4,
    // so the next number is due.
    addFiles(dir / "Media1", 3);
    EXPECT_EQ(get_avid_path_number(prefix, 4), L"2");
    EXPECT_TRUE(fs::is_directory(dir / "Media2"));
    addFiles(dir / "Media2", 3);
    EXPECT_EQ(get_avid_path_number(prefix, 4), L"3");
    // Number 1 is free again, yet the answer must stay at 3, because the number for a prefix does
    // not fall.
    fs::remove_all(dir / "Media1");
    EXPECT_EQ(get_avid_path_number(prefix, 4), L"3");
}

TEST(AvidFolders, ConcurrentCallersNeverSeeTheNumberGoBack) {
    const auto dir = halvex::test::freshDir("avid");
    const std::wstring prefix = prefixIn(dir);
    // Each of the five folders holds five entries with . and .., so 6 is the first number with
    // room.
    for (int n = 1; n <= 5; ++n) addFiles(dir / ("Media" + std::to_string(n)), 3);
    std::vector<std::thread> threads;
    // Sized before the threads start, so that each thread writes its own element and nothing
    // moves; the answers are read only after the joins.
    std::vector<std::wstring> answers(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] { answers[t] = get_avid_path_number(prefix, 4); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, L"6");
    EXPECT_EQ(get_avid_path_number(prefix, 4), L"6");
}

TEST(AssetMobs, WalkTheRecordsAndAnswerFromTheFirst) {
    halvex::test::CapturedLog log;
    EXPECT_EQ(tnUtils::Assets::getDuration(nullptr), 0u);
    auto list = std::make_shared<MobList>();
    EXPECT_EQ(tnUtils::Assets::getDuration(list), 0u);
    for (std::int32_t kind : {1, 3, 4}) {
        MyMobID mob;
        mob.kind = kind;
        mob.duration = 100;
        mob.baseTimecode = 90000;
        list->addMob(mob);
    }
    std::vector<std::int32_t> kinds;
    // The next call gets only the list, so the place in the walk is not kept by the caller; the
    // first call has to come before it.
    for (MyMobID* mob = tnUtils::Assets::getFirstMobID(list); mob; mob = tnUtils::Assets::getNextMobID(list)) {
        kinds.push_back(mob->kind);
    }
    EXPECT_EQ(kinds, (std::vector<std::int32_t>{1, 3, 4}));
    EXPECT_EQ(tnUtils::Assets::getNextMobID(list), nullptr);
    EXPECT_EQ(tnUtils::Assets::getBaseTC(list), 90000u);
    EXPECT_EQ(tnUtils::Assets::getDuration(list), 100u);
    // Spoils the first record's mark, so the duration falls back to 0 and one message is logged.
    // The count of exactly 1 also shows that the null and the empty list above did not log it.
    tnUtils::Assets::getFirstMobID(list)->magic = 0;
    EXPECT_EQ(tnUtils::Assets::getDuration(list), 0u);
    const auto texts = log.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "*** Get first mob not a valid mob"), 1);
}
