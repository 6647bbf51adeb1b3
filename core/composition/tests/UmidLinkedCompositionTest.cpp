/*
 * Checks which identifiers a composition takes over from a shared MobList and which it makes anew.
 * A first run fills the list; a later composition given the same list finds its records there if
 * the description matches, and otherwise appends its own. Running without a list and reading
 * linked sources through the description's callback are covered separately. The helpers build a
 * common description and flatten the list into tuples, so that contents and order compare in one
 * step.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "tnAuxDataSampling.h"
#include "tnUmidLinkedComposition.h"

namespace {

// One video track, three audio channels and one data sampling. Callers vary the duration, which
// takes part in deciding whether recorded identities are reused.
compositionInfo description(std::uint32_t duration) {
    compositionInfo info;
    info.name = L"Movie";
    info.fileName = L"Clip 7";
    info.duration = duration;
    info.timecodeRate = TN_FR_25;
    info.startTimecode = 0x10000000;  // 10:00:00:00
    info.videoTrackCount = 1;
    info.channelCount = 3;
    info.dataSamplings.resize(1);
    info.aspect = 2;
    info.bitsPerSample = 24;
    return info;
}

// The list keeps the position of the walk itself, so calling this moves it; a null record ends the
// loop.
std::vector<std::tuple<int, int, int>> identities(MobList& list) {
    std::vector<std::tuple<int, int, int>> out;
    for (MyMobID* mob = list.first(); mob; mob = list.next()) out.emplace_back(mob->kind, mob->index, mob->subIndex);
    return out;
}

tnUMID::Value valueOf(const std::unique_ptr<tnUMID>& umid) { return umid->value(); }

}  // namespace

TEST(UmidLinkedComposition, ASecondRunWithTheSameListReusesTheRecordedIdentities) {
    auto list = std::make_shared<MobList>();
    tnUmidLinkedComposition first(description(250));
    ASSERT_EQ(first.createMobIDs(&list), 0);
    // Six records, in order: one of kind 4 for each of the three channels, and one each of kinds
    // 1, 3 and 5.
    EXPECT_EQ(identities(*list), (std::vector<std::tuple<int, int, int>>{
                                     {1, 0, 0}, {3, 0, 0}, {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {5, 0, 0}}));
    EXPECT_EQ(list->name, L"Movie");
    EXPECT_EQ(list->packageName, L"Clip 7");
    EXPECT_EQ(list->aspect, 2);
    EXPECT_EQ(list->bitsPerSample, 24);
    EXPECT_EQ(list->audioSampleRate, 48000);
    ASSERT_TRUE(list->extra);
    EXPECT_EQ(list->extra->umid, first.extraUmid().value());
    // The packed start 10:00:00:00 becomes a frame count at 25 frames per second: 10 * 3600 * 25 =
    // 900000.
    EXPECT_EQ(list->first()->baseTimecode, 10 * 3600 * 25);
    EXPECT_EQ(list->first()->umid, first.materialPackageUmid().value());

    tnUmidLinkedComposition second(description(250));
    ASSERT_EQ(second.createMobIDs(&list), 0);
    EXPECT_EQ(identities(*list).size(), 6u);  // nothing appended
    EXPECT_EQ(second.materialPackageUmid().value(), first.materialPackageUmid().value());
    EXPECT_EQ(valueOf(second.videoUmids()[0]), valueOf(first.videoUmids()[0]));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(valueOf(second.audioUmids()[i]), valueOf(first.audioUmids()[i]));
        // The second set of audio identifiers is not taken from the list, so it differs between
        // runs although the first set matches.
        EXPECT_NE(valueOf(second.audioSecondUmids()[i]), valueOf(first.audioSecondUmids()[i]));
    }
    EXPECT_EQ(valueOf(second.dataUmids()[0]), valueOf(first.dataUmids()[0]));
    // The same holds for these packages and the extra identifier: they are new on each run.
    EXPECT_NE(second.secondPackageUmid().value(), first.secondPackageUmid().value());
    EXPECT_NE(second.videoPackageUmid().value(), first.videoPackageUmid().value());
    EXPECT_NE(second.extraUmid().value(), first.extraUmid().value());
    EXPECT_EQ(list->name, L"MovieMovie");  // appended each time
}

TEST(UmidLinkedComposition, AnotherDurationMakesEveryIdentityNew) {
    auto list = std::make_shared<MobList>();
    tnUmidLinkedComposition first(description(250));
    first.createMobIDs(&list);
    tnUmidLinkedComposition longer(description(300));
    longer.createMobIDs(&list);
    // The six records of the first run stay in the list and the longer composition appends six
    // more.
    EXPECT_EQ(identities(*list).size(), 12u);
    EXPECT_NE(longer.materialPackageUmid().value(), first.materialPackageUmid().value());
    EXPECT_NE(valueOf(longer.audioUmids()[2]), valueOf(first.audioUmids()[2]));
}

TEST(UmidLinkedComposition, WithoutAListEveryUmidIsFreshAndOfItsMaterialType) {
    // The pointer handed over is valid but the shared pointer behind it is null, and createMobIDs
    // must leave it so.
    std::shared_ptr<MobList> none;
    tnUmidLinkedComposition composition(description(250));
    ASSERT_EQ(composition.createMobIDs(&none), 0);
    EXPECT_FALSE(none);
    // Index 10 of the value holds the material type, which tells the kinds of identifier apart.
    EXPECT_EQ(composition.materialPackageUmid().value()[10], 0x0D);
    EXPECT_EQ(composition.secondPackageUmid().value()[10], 0x0D);
    EXPECT_EQ(composition.extraUmid().value()[10], 0x0E);
    EXPECT_EQ(composition.videoUmids()[0]->value()[10], 0x06);
    EXPECT_EQ(composition.audioUmids()[0]->value()[10], 0x08);
    EXPECT_EQ(composition.dataUmids()[0]->value()[10], 0x0E);
    EXPECT_EQ(composition.audioUmids().size(), 3u);
}

TEST(UmidLinkedComposition, TakesTheLinkedSourcesOfTheDescription) {
    compositionInfo info = description(10);
    // Counts the entries given out for each kind. The callback holds it by reference, so it must
    // outlive the callback's use.
    int calls[2] = {0, 0};
    info.sourceEnumerator = [&calls](int kind, compositionInfo::LinkedSource& entry) {
        // Ends after 2 - kind entries: two for kind 0 and one for kind 1, so swapped lists would
        // show up in the sizes.
        if (calls[kind] == 2 - kind) return false;
        entry.first = L"path" + std::to_wstring(kind);
        entry.second = std::to_wstring(calls[kind]++);
        return true;
    };
    tnUmidLinkedComposition composition(info);
    EXPECT_EQ(composition.firstLinkedSources().size(), 2u);
    EXPECT_EQ(composition.secondLinkedSources().size(), 1u);
    EXPECT_EQ(composition.secondLinkedSources().front().first, L"path1");
}
