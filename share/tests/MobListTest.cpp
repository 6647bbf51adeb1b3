/*
 * Checks a list of mob records: adding, refusing duplicates, and walking with first and next. The
 * list marks each record it takes in, and a walk ends with an error at a record whose mark is
 * gone.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "MobList.h"

namespace {

MyMobID record(std::int32_t kind, std::int32_t index, std::uint8_t umidByte) {
    MyMobID mob;
    mob.magic = 0;  // addMob marks it
    mob.kind = kind;
    mob.index = index;
    mob.duration = 250;
    mob.baseTimecode = 90000;
    mob.umid[31] = umidByte;
    return mob;
}

}  // namespace

TEST(MobList, AddsCopiesAndRefusesADuplicateIdentityWithTheListedRecord) {
    halvex::test::CapturedLog log;
    MobList list;
    EXPECT_TRUE(list.addMob(record(4, 0, 1)));
    EXPECT_TRUE(list.addMob(record(4, 1, 2)));
    // Has the kind and index of the second record but another umid and name, so kind and index
    // alone make it a duplicate.
    MyMobID twin = record(4, 1, 9);
    twin.name = L"other name";
    try {
        list.addMob(twin);
        FAIL();
    } catch (const tnMobExists& e) {
        EXPECT_EQ(e.existing().umid[31], 2);  // the listed record, not the offered one
        // Where addMob threw it.
        EXPECT_NE(e.file().find(L"MobList.cpp"), std::wstring::npos) << e.file();
        EXPECT_GT(e.line(), 0);
    }
    EXPECT_TRUE(log.contains("Trying to add a new mob to list - found a duplicate"));
    const MyMobID* first = list.first();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->magic, MyMobID::kMagic);
    // first puts the walk at the start and next moves it on, ending with a null pointer after the
    // last record.
    EXPECT_EQ(list.next()->index, 1);
    EXPECT_EQ(list.next(), nullptr);
}

TEST(MobList, AnInvalidRecordStopsTheWalkWithAnError) {
    halvex::test::CapturedLog log;
    MobList list;
    list.addMob(record(1, 0, 1));
    list.addMob(record(3, 0, 2));
    // first points to the list's own record, so this clears the mark inside the list.
    list.first()->magic = 0;
    EXPECT_EQ(list.first(), nullptr);
    EXPECT_TRUE(log.contains("*** Get first mob not a valid mob"));
    // The duplicate search ends there too: the invalid record matches nothing.
    EXPECT_TRUE(list.addMob(record(1, 0, 3)));
}
