/*
 * Exercises slots from allocation to retirement: separate values per thread, values forgotten on
 * free, and refusal of numbers that are not allocated. Slots are shared by the process, so each
 * test frees what it took. The test that counts the capacity needs this, because one slot still
 * held elsewhere would make its count fall short.
 */
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "tnFileManagerSlot.h"

namespace {

// Managers are only stored, never used: any distinct addresses do.
FileManager* manager(int n) { return reinterpret_cast<FileManager*>(0x1000 * n); }

TEST(FileManagerSlot, EachThreadHasItsOwnValue) {
    const std::int32_t slot = tnFileManagerSlot::alloc();
    ASSERT_NE(slot, tnFileManagerSlot::kNone);
    EXPECT_EQ(tnFileManagerSlot::get(slot), nullptr);
    ASSERT_TRUE(tnFileManagerSlot::set(slot, manager(1)));
    EXPECT_EQ(tnFileManagerSlot::get(slot), manager(1));

    // The async policy forces a second thread. A deferred call would run inside get() on this
    // thread and find manager(1) instead of null.
    auto other = std::async(std::launch::async, [slot] {
        FileManager* before = tnFileManagerSlot::get(slot);
        tnFileManagerSlot::set(slot, manager(2));
        return std::make_pair(before, tnFileManagerSlot::get(slot));
    });
    const auto [before, after] = other.get();
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(after, manager(2));
    EXPECT_EQ(tnFileManagerSlot::get(slot), manager(1));
    tnFileManagerSlot::free(slot);
}

TEST(FileManagerSlot, AFreedSlotForgetsEveryValue) {
    const std::int32_t slot = tnFileManagerSlot::alloc();
    ASSERT_TRUE(tnFileManagerSlot::set(slot, manager(3)));
    tnFileManagerSlot::free(slot);
    EXPECT_EQ(tnFileManagerSlot::get(slot), nullptr);
    EXPECT_FALSE(tnFileManagerSlot::set(slot, manager(3)));

    // The number comes back empty when given out again.
    std::vector<std::int32_t> taken;
    // Parks other numbers in taken until the freed one returns, so the test assumes no order of
    // allocation. Should it never return, kNone ends the loop and the comparison below fails.
    std::int32_t again = tnFileManagerSlot::kNone;
    while ((again = tnFileManagerSlot::alloc()) != tnFileManagerSlot::kNone && again != slot) taken.push_back(again);
    EXPECT_EQ(again, slot);
    EXPECT_EQ(tnFileManagerSlot::get(again), nullptr);
    for (std::int32_t s : taken) tnFileManagerSlot::free(s);
    tnFileManagerSlot::free(again);
}

TEST(FileManagerSlot, SlotsRunOutAndBadNumbersHoldNothing) {
    std::vector<std::int32_t> taken;
    for (std::int32_t s = tnFileManagerSlot::alloc(); s != tnFileManagerSlot::kNone; s = tnFileManagerSlot::alloc()) {
        taken.push_back(s);
    }
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(tnFileManagerSlot::kCapacity));
    for (std::int32_t s : taken) tnFileManagerSlot::free(s);

    // -1 is kNone, and kCapacity is one past the last valid number.
    for (std::int32_t bad : {-1, -7, tnFileManagerSlot::kCapacity}) {
        EXPECT_EQ(tnFileManagerSlot::get(bad), nullptr);
        EXPECT_FALSE(tnFileManagerSlot::set(bad, manager(4)));
        tnFileManagerSlot::free(bad);
    }
}

}  // namespace
