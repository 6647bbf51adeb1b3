// The definition model's copies and look-ups.
#include <gtest/gtest.h>

#include "CMDCModel.h"

TEST(DefinitionModel, AGroupCopyKeepsEachDescriptorsClass) {
    CMDCGroup group;
    group.m_label = L"g";
    group.m_drawbox = false;
    auto list = std::make_unique<CMDCListControl>();
    list->m_height = 80;
    list->m_dataSetName = L"set";
    list->m_state = 2;
    group.m_controls.push_back(std::move(list));
    auto text = std::make_unique<CMDCTextControl>();
    text->m_lengthLimit = 12;
    group.m_controls.push_back(std::move(text));
    // The object is a text control, but its kind is set to a number no descriptor has. The copy
    // goes by m_kind, so this control is left out: three go in and two come out.
    auto stray = std::make_unique<CMDCTextControl>();
    stray->m_kind = 42;
    group.m_controls.push_back(std::move(stray));

    const CMDCGroup copy(group);
    EXPECT_EQ(copy.m_label, L"g");
    EXPECT_FALSE(copy.m_drawbox);
    ASSERT_EQ(copy.m_controls.size(), 2u);
    const auto* copiedList = dynamic_cast<const CMDCListControl*>(copy.m_controls.front().get());
    ASSERT_NE(copiedList, nullptr);
    EXPECT_EQ(copiedList->m_kind, CMDCControl::kList);
    EXPECT_EQ(copiedList->m_height, 80);
    EXPECT_EQ(copiedList->m_dataSetName, L"set");
    EXPECT_EQ(copiedList->m_state, 2);
    // The copy owns descriptors of its own, so changing one group's controls leaves the other's
    // alone.
    EXPECT_NE(copiedList, group.m_controls.front().get());
    const auto* copiedText = dynamic_cast<const CMDCTextControl*>(copy.m_controls.back().get());
    ASSERT_NE(copiedText, nullptr);
    EXPECT_EQ(copiedText->m_lengthLimit, 12);
}

TEST(DefinitionModel, ResetReturnsTheDefaultsButKeepsTheWindowAndState) {
    CMDCListControl list;
    list.m_height = 5;
    list.m_editable = false;
    list.m_visible = false;
    list.m_fieldID = L"f";
    list.m_state = 4;
    // Reset puts back the values a definition can set, here height 30, editable, visible and no
    // field id, but leaves m_state at 4. Code that reuses a descriptor must clear the state
    // itself.
    list.reset();
    EXPECT_EQ(list.m_height, 30);
    EXPECT_TRUE(list.m_editable);
    EXPECT_TRUE(list.m_visible);
    EXPECT_EQ(list.m_fieldID, L"");
    EXPECT_EQ(list.m_state, 4);
}

TEST(DefinitionModel, ChoiceLookupsSeeOnlyTheirKindAndTheFirstListWins) {
    CMDCChoiceData data;
    auto tiered = std::make_unique<CMDCTieredChoiceListData>();
    tiered->m_fieldID = L"tiers";
    data.m_lists.push_back(std::move(tiered));
    // Two lists share one field id; the captions tell which of them a lookup returned.
    for (const wchar_t* caption : {L"first", L"second"}) {
        auto single = std::make_unique<CMDCSimpleChoiceListData>();
        single->m_fieldID = L"dup";
        single->addText(caption, caption);
        data.m_lists.push_back(std::move(single));
    }
    // The id exists but belongs to a tiered list, so the single lookup passes over it.
    EXPECT_EQ(data.findSingle(L"tiers"), nullptr);
    ASSERT_NE(data.findTiered(L"tiers"), nullptr);
    EXPECT_EQ(data.findTiered(L"dup"), nullptr);
    // Field ids are compared with case.
    EXPECT_EQ(data.findSingle(L"Dup"), nullptr);
    ASSERT_NE(data.findSingle(L"dup"), nullptr);
    EXPECT_EQ(data.findSingle(L"dup")->first()->m_caption, L"first");
}

TEST(DefinitionModel, ASingleListReadsThroughItsCursor) {
    CMDCSimpleChoiceListData empty;
    EXPECT_EQ(empty.first(), nullptr);
    // Calling next on an empty list is allowed and gives null.
    EXPECT_EQ(empty.next(), nullptr);

    CMDCSimpleChoiceListData list;
    list.m_fieldID = L"n";
    list.addInteger(L"one", 1);
    list.addText(L"two", L"2");
    CMDCSimpleChoiceListData copy(list);
    // Emptying the original after the copy shows that the copy holds entries of its own.
    list.reset();
    EXPECT_EQ(list.first(), nullptr);
    auto& reading = copy;
    const CMDCChoiceDataValue* one = reading.first();
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->m_valueKind, CMDCChoiceDataValue::kInteger);
    EXPECT_EQ(one->m_integerValue, 1);
    const CMDCChoiceDataValue* two = reading.next();
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->m_textValue, L"2");
    EXPECT_EQ(reading.next(), nullptr);
    // Calling first again rewinds the cursor even after the end was reached, and gives the same
    // entry object as before.
    EXPECT_EQ(reading.first(), one);
}
