/*
 * Builds a small composition in memory, has tnWriteComposition put its clip list into a
 * tnEDLWriter, and reads the resulting text back with tnXobjReader to check the clips. One asset
 * is intact, the second has a spoiled first mob, and a third use belongs to no listed item. The
 * log is captured before anything is written, since the message about the spoiled mob is part of
 * what is checked.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "CapturedLog.h"
#include "tnEDLWriter.h"
#include "tnWriteComposition.h"
#include "tnXobjReader.h"

namespace {

std::shared_ptr<tnAssetItem> asset(tnCompositionData& data, std::int32_t listIndex, const std::wstring& name) {
    auto item = std::make_shared<tnAssetItem>();
    item->listIndex = listIndex;
    auto mobs = std::make_shared<MobList>();
    mobs->name = name;
    mobs->packageName = name + L" package";
    std::int32_t channel = 0;
    // The two mobs of kind 4 take channels 0 and 1 and match the two audio tracks expected below;
    // the others keep index 0.
    for (std::int32_t kind : {1, 3, 4, 4}) {
        MyMobID mob;
        mob.kind = kind;
        mob.index = kind == 4 ? channel++ : 0;
        mob.duration = 50;
        mob.baseTimecode = 90000;
        mob.umid[0] = 0x06;
        mob.umid[4] = 0x10;
        mob.umid[31] = 0xAB;
        mobs->addMob(mob);
    }
    item->setMobList(mobs);
    data.items.push_back(item);
    data.cells.push_back(std::make_shared<tnAssetCell>(tnAssetCell{item}));
    return item;
}

}  // namespace

TEST(ClipList, OneClipPerAssetInListOrder) {
    halvex::test::CapturedLog log;
    compositionInfo info;
    info.timecodeRate = TN_FR_25;
    tnWriteComposition composition(info);
    auto& data = composition.compositionData();
    asset(data, 0, L"First");
    auto broken = asset(data, 1, L"Second");
    // Spoils the mob, not the item: the clip is still written with its title and track counts, but
    // without a UID.
    broken->mobList()->first()->magic = 0;
    // A use whose item carries no index of the list: its index is skipped.
    auto stray = std::make_shared<tnAssetItem>();
    data.cells.push_back(std::make_shared<tnAssetCell>(tnAssetCell{stray}));

    tnEDLWriter writer(L"");
    EXPECT_TRUE(composition.writeClipList(writer, L".mxf"));
    std::ostringstream out;
    writer.getText(&out);
    tnXobjReader reader(L"TolvernEDL");
    ASSERT_EQ(reader.parse(out.str().data(), out.str().size()), 0) << out.str();
    EXPECT_EQ(reader.root()->getChild(L"FrameRate")->text(), L"25");
    CXOBJ::List clips;
    reader.root()->getChild(L"ClipList")->getChildren(L"Clip", clips);
    ASSERT_EQ(clips.size(), 2u);

    const auto& first = clips[0];
    // Eight words of four bytes, low byte first and without leading zeros: byte 0 is 06 and gives
    // 6, byte 31 is the top of the last word and gives ab000000.
    EXPECT_EQ(first->getChild(L"UID")->text(), L"6-10-0-0-0-0-0-ab000000");
    EXPECT_EQ(first->getChild(L"Title")->text(), L"First");
    EXPECT_EQ(first->getChild(L"File")->text(), L"First.mxf");
    EXPECT_EQ(first->getChild(L"ParentID")->text(), L"First package");
    EXPECT_EQ(first->getChild(L"Start")->text(), L"01:00:00:00");
    EXPECT_EQ(first->getChild(L"End")->text(), L"01:00:01:24");  // start + 50 - 1
    EXPECT_EQ(first->getChild(L"NumberVideoTracks")->text(), L"1");
    EXPECT_EQ(first->getChild(L"NumberAudioTracks")->text(), L"2");

    const auto& second = clips[1];
    EXPECT_FALSE(second->findChild(L"UID"));
    EXPECT_EQ(second->getChild(L"Title")->text(), L"Second");
    EXPECT_EQ(second->getChild(L"ParentID")->text(), L"Second package");
    EXPECT_EQ(second->getChild(L"NumberAudioTracks")->text(), L"2");
    EXPECT_TRUE(log.contains("*** Get first mob not a valid mob"));
}
