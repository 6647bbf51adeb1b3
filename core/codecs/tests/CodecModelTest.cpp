/*
 * Fixes the behaviour of the null codec and of the sensing steps that codecs share. The null codec
 * hands out default attributes with a false result until some are assigned, and it refuses to
 * validate. The sensing tests drive the shared open and probe steps against a scripted essence
 * that records its calls and can be told to fail, so no media file is needed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "CapturedLog.h"
#include "ScriptedEssence.h"
#include "tnAttributeKeys.h"
#include "tnCodec.h"

namespace keys = tnAttributeKeys;

namespace {

// Lets the tests reach the sensing steps every codec shares.
class ProbingCodec : public tnNullCodec {
public:
    using tnCodec::openForSensing;
    using tnCodec::readProbe;
};

// These values differ from the defaults, so a test can tell assigned attributes from untouched
// ones.
tnEssenceAttr videoAttr() {
    tnEssenceAttr attr;
    attr.m_FrameRate = TN_FR_25;
    attr.m_FrameBytes = 144000;
    attr.m_Sampling.set(keys::kFamily, L"dv");
    return attr;
}

TEST(NullCodec, AnswersFalseUntilItsAttributesAreAssignedAndItsCloneStartsOver) {
    tnNullCodec codec;
    tnEssenceAttr out;
    // A marker value: it must be overwritten with 0 even though the call returns false, so callers
    // cannot count on their old contents surviving a failure.
    out.m_FrameBytes = 7;
    tnVS sampling;
    EXPECT_FALSE(codec.getEssenceAttr(out));
    EXPECT_FALSE(codec.getVideoSampling(sampling));
    // The default attributes are copied out all the same.
    EXPECT_EQ(out.m_FrameBytes, 0u);

    codec.assignEssenceAttr(videoAttr());
    ASSERT_TRUE(codec.getEssenceAttr(out));
    EXPECT_EQ(out.m_FrameBytes, 144000u);
    EXPECT_EQ(out.m_FrameRate, TN_FR_25);
    ASSERT_TRUE(codec.getVideoSampling(sampling));
    EXPECT_EQ(sampling.getString(keys::kFamily, L""), L"dv");

    // Setting through the base operations has no effect on a null codec.
    tnEssenceAttr other = videoAttr();
    other.m_FrameBytes = 1;
    codec.setEssenceAttr(other);
    codec.getEssenceAttr(out);
    EXPECT_EQ(out.m_FrameBytes, 144000u);

    // The clone is again a null codec but does not carry the assigned attributes over; it answers
    // false and copies out defaults, like a new one.
    const auto clone = codec.clone();
    EXPECT_EQ(clone->number(), tnCodec::kNumberNull);
    EXPECT_FALSE(clone->getEssenceAttr(out));
    EXPECT_EQ(out.m_FrameBytes, 0u);
}

TEST(NullCodec, ValidateFailsWithoutTouchingTheEssence) {
    halvex::test::CapturedLog log;
    tnNullCodec codec;
    ScriptedEssence essence({1, 2, 3});
    EXPECT_EQ(codec.validate(TN_FR_25, essence), tnCodec::kNullCodecValidate);
    // An empty call list means the essence was not even opened before the refusal.
    EXPECT_TRUE(essence.calls.empty());
    EXPECT_FALSE(codec.validated());
    EXPECT_TRUE(log.contains("Attempt to validate with nullCodec (most likely unsupported video)"));
}

TEST(NullCodec, DefaultsOfTheBaseOperations) {
    tnNullCodec codec;
    EXPECT_EQ(codec.number(), 0);
    EXPECT_EQ(codec.formatCode(), 0);
    EXPECT_EQ(codec.probeBytes(), 0u);
    EXPECT_EQ(codec.essenceHint(), 10);
    EXPECT_EQ(codec.dataOffset(), 0u);
}

TEST(CodecSensing, OpensAClosedEssenceAsTheCodecsKindAndLeavesAnOpenOneAlone) {
    ScriptedEssence essence;
    EXPECT_EQ(ProbingCodec::openForSensing(essence, 5), TN_S_OK);
    EXPECT_EQ(essence.essenceKind(), 5u);
    // Asking for kind 4 on an essence already open as kind 5 succeeds without reopening it, so the
    // call list still holds a single open.
    EXPECT_EQ(ProbingCodec::openForSensing(essence, 4), TN_S_OK);
    EXPECT_EQ(essence.calls, (std::vector<std::string>{"open 5"}));

    ScriptedEssence refusing;
    // The source's own error code is not passed on; the caller sees only that nothing was sensed.
    refusing.openResult = TN_E_SOURCE_OPEN;
    EXPECT_EQ(ProbingCodec::openForSensing(refusing, 4), tnCodec::kNotSensed);
}

TEST(CodecSensing, AProbeSeesZerosWhereTheEssenceDeliveredNothing) {
    ScriptedEssence shortFile({'F', 'O', 'R', 'M'});
    // The buffer has the requested length whatever arrives: 4 bytes delivered out of 64 leave 60
    // zeros.
    auto bytes = ProbingCodec::readProbe(shortFile, 64);
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(bytes[3], 'M');
    EXPECT_EQ(std::count(bytes.begin() + 4, bytes.end(), 0), 60);

    ScriptedEssence failing({'F', 'O', 'R', 'M'});
    // A failed read is not reported separately. It gives 64 zeros, although the essence holds four
    // bytes.
    failing.failReads = true;
    bytes = ProbingCodec::readProbe(failing, 64);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 64);
}

}  // namespace
