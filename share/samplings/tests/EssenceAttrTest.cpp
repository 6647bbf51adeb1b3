/*
 * Checks the starting values of tnEssenceAttr and that copying or assigning one carries over its
 * fields without sharing them. filled() supplies an object whose fields differ from the starting
 * values, and expectSameFields() compares two objects field by field. A last test checks the
 * starting content of tnAuxDataSampling.
 */
#include <gtest/gtest.h>

#include "tnAttributeKeys.h"
#include "tnEssenceAttr.h"

namespace keys = tnAttributeKeys;

namespace {

// Compares member by member, with samplings as their XML text. A member added to tnEssenceAttr has
// to be added here and in filled(), or a copy that drops it would go unnoticed.
void expectSameFields(const tnEssenceAttr& a, const tnEssenceAttr& b) {
    EXPECT_EQ(a.m_Valid, b.m_Valid);
    EXPECT_EQ(a.m_GroupLength, b.m_GroupLength);
    EXPECT_EQ(a.m_FrameBytes, b.m_FrameBytes);
    EXPECT_EQ(a.m_Aspect, b.m_Aspect);
    EXPECT_EQ(a.m_Afd, b.m_Afd);
    EXPECT_EQ(a.m_SampleRate, b.m_SampleRate);
    EXPECT_EQ(a.m_FrameRate, b.m_FrameRate);
    EXPECT_EQ(a.m_Sampling.toXmlText(), b.m_Sampling.toXmlText());
    EXPECT_EQ(a.m_Channels, b.m_Channels);
    EXPECT_EQ(a.m_AudioLayout, b.m_AudioLayout);
    EXPECT_EQ(a.m_ByteOrder, b.m_ByteOrder);
    EXPECT_EQ(a.m_Compressed, b.m_Compressed);
    EXPECT_EQ(a.m_SamplesPerPacket, b.m_SamplesPerPacket);
    // The loop below tests only the end of the first list, so different sizes must stop here
    // before the second iterator runs past its end.
    ASSERT_EQ(a.m_AuxSamplings.size(), b.m_AuxSamplings.size());
    for (auto x = a.m_AuxSamplings.begin(), y = b.m_AuxSamplings.begin(); x != a.m_AuxSamplings.end(); ++x, ++y) {
        EXPECT_EQ(x->toXmlText(), y->toXmlText());
    }
    EXPECT_EQ(a.m_BitsPerSample, b.m_BitsPerSample);
    EXPECT_EQ(a.m_BlockAlign, b.m_BlockAlign);
    EXPECT_EQ(a.m_FixedFrameBytes, b.m_FixedFrameBytes);
}

tnEssenceAttr filled() {
    tnEssenceAttr attr;
    attr.m_Valid = true;
    attr.m_GroupLength = 5;
    attr.m_FrameBytes = 144000;
    attr.m_Aspect = 2;
    // 8 x 8 + 4 = 68, distinct from the unset value 255.
    attr.m_Afd = (8 << 3) + 4;
    attr.m_SampleRate = 48000;
    attr.m_FrameRate = TN_FR_29_97;
    attr.m_Sampling = tnVS(L"dv", L"dvcpro50");
    attr.m_Channels = 4;
    attr.m_AudioLayout = 2;
    attr.m_ByteOrder = 2;
    attr.m_Compressed = true;
    attr.m_SamplesPerPacket = 1024;
    // Two entries with different types, so a lost or swapped entry shows.
    for (std::int32_t type : {1, 2}) {
        attr.m_AuxSamplings.emplace_back();
        attr.m_AuxSamplings.back().set(keys::kAuxTrackType, type);
    }
    attr.m_BitsPerSample = 24;
    attr.m_BlockAlign = 12;
    attr.m_FixedFrameBytes = 250000;
    return attr;
}

}  // namespace

TEST(EssenceAttr, NewObjectsHoldTheUnsetValues) {
    const tnEssenceAttr attr;
    EXPECT_FALSE(attr.m_Valid);
    EXPECT_EQ(attr.m_GroupLength, 1u);
    EXPECT_EQ(attr.m_FrameBytes, 0u);
    EXPECT_EQ(attr.m_Aspect, 0);
    // Unset is 255 here, not 0 as in most of the other numbers.
    EXPECT_EQ(attr.m_Afd, 255);
    EXPECT_EQ(attr.m_SampleRate, 0u);
    EXPECT_EQ(attr.m_FrameRate, TN_FR_UNDEF);
    EXPECT_TRUE(attr.m_Sampling.empty());
    EXPECT_EQ(attr.m_Channels, 0u);
    EXPECT_EQ(attr.m_AudioLayout, 0u);
    EXPECT_EQ(attr.m_ByteOrder, 0u);
    EXPECT_FALSE(attr.m_Compressed);
    EXPECT_EQ(attr.m_SamplesPerPacket, 0u);
    EXPECT_TRUE(attr.m_AuxSamplings.empty());
    EXPECT_EQ(attr.m_BitsPerSample, 0);
    EXPECT_EQ(attr.m_BlockAlign, 0u);
    EXPECT_EQ(attr.m_FixedFrameBytes, 0u);
    expectSameFields(attr, tnEssenceAttr());
}

TEST(EssenceAttr, CopiesAreDeepAndComplete) {
    const tnEssenceAttr source = filled();
    tnEssenceAttr copy(source);
    expectSameFields(copy, source);
    // Changes the copy and then reads the source: storage shared between the two would show the 9
    // there.
    copy.m_AuxSamplings.front().set(keys::kAuxTrackType, 9);
    copy.m_Sampling.set(keys::kCodec, L"dv25");
    EXPECT_TRUE(source.m_AuxSamplings.front().isEqual(keys::kAuxTrackType, 1));
    EXPECT_TRUE(source.m_Sampling.isEqual(keys::kCodec, L"dvcpro50"));

    // Built empty first, so the next statement runs the assignment operator and not the copy
    // constructor.
    tnEssenceAttr assigned;
    assigned = source;
    expectSameFields(assigned, source);
    assigned.m_AuxSamplings.back().set(keys::kAuxTrackType, 0);
    EXPECT_TRUE(source.m_AuxSamplings.back().isEqual(keys::kAuxTrackType, 2));
}

TEST(EssenceAttr, SelfAssignmentChangesNothing) {
    tnEssenceAttr attr = filled();
    const tnEssenceAttr& alias = attr;
    // Both sides are the same object; an operator that cleared its target before copying would
    // lose the samplings here.
    attr = alias;
    expectSameFields(attr, filled());
}

TEST(AuxDataSampling, StartsWithTrackTypeZero) {
    const tnAuxDataSampling aux;
    // The track type is present from the start, not merely read as a default.
    EXPECT_EQ(aux.size(), 1u);
    EXPECT_TRUE(aux.isEqual(keys::kAuxTrackType, 0));
}
