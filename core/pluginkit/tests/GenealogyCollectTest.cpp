// A source track's genealogy shots as the entries of a genealogy report.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "StringUtilities.h"
#include "tnGenealogyCollect.h"
#include "tnGenealogyShot.h"
#include "tnTrack.h"

namespace {

// Sets only the span. kind, alternate and the rest keep the shot's defaults, which the first entry
// in the field test relies on.
std::shared_ptr<tnGenealogyShot> shot(std::uint32_t inPoint, std::uint32_t length, std::uint32_t position) {
    auto made = std::make_shared<tnGenealogyShot>();
    made->setInPoint(inPoint);
    made->setLength(length);
    made->setPosition(position);
    return made;
}

std::string text(const tnTimecode& timecode) { return tnUtils::Strings::ToUtf8(timecode.toText()); }

struct SpanCase {
    EFrameRate rate;
    std::uint32_t inPoint;
    std::uint32_t length;
    const char* sourceIn;
    const char* sourceOut;
};

class GenealogySpans : public ::testing::TestWithParam<SpanCase> {};

TEST_P(GenealogySpans, AShotRunsFromItsFirstSourceFrameToItsLast) {
    const SpanCase& c = GetParam();
    tnTrack track;
    track.setType(tnTrack::kVideo);
    // The rate comes from the track, not the shot: it decides both the timecode base and whether
    // labels are dropped.
    track.essenceAttr().m_FrameRate = c.rate;
    track.addClip(shot(c.inPoint, c.length, 0));
    tnGenealogyTrack collected;
    collectGenealogy(track, collected);
    ASSERT_EQ(collected.shots.size(), 1u);
    EXPECT_EQ(text(collected.shots.front().sourceIn), c.sourceIn);
    // sourceOut is the last frame of the shot, not the one after it: in point + length - 1. A shot
    // of length 1 therefore starts and ends on the same timecode.
    EXPECT_EQ(text(collected.shots.front().sourceOut), c.sourceOut);
}

// In the 29.97 row the last frame is 1798 + 30 - 1 = 1827. Two labels were skipped before it, so
// it reads as label 1829, which is 00:01:00;29. In the last row 90000 / 25 is 3600 seconds, and
// the 25th frame from there is 24.
INSTANTIATE_TEST_SUITE_P(Table, GenealogySpans,
                         ::testing::Values(SpanCase{TN_FR_25, 0, 1, "00:00:00:00", "00:00:00:00"},
                                           // Frames 1800 and 1801 are skipped at the minute.
                                           SpanCase{TN_FR_29_97, 1798, 30, "00:00:59;28", "00:01:00;29"},
                                           SpanCase{TN_FR_25, 90000, 25, "01:00:00:00", "01:00:00:24"}));

TEST(Genealogy, OnlyGenealogyShotsBecomeEntriesInClipOrderWithTheirFields) {
    tnTrack track;
    track.setType(tnTrack::kAudio);
    track.essenceAttr().m_FrameRate = TN_FR_25;
    auto first = shot(10, 5, 0);
    first->sourceUid = L"UID-1";
    first->sourceTrack = 2;
    first->carriedNumber = 9;
    track.addClip(first);
    // This clip is no genealogy shot and must be passed over without leaving an empty entry
    // between the two shots.
    track.addClip(std::make_shared<tnDumbClip>());
    auto second = shot(100, 50, 5);
    second->kind = tnGenealogyShot::Effect;
    second->effect = L"Dissolve";
    second->renderUid = L"R-7";
    // Differs from the length of 50 on purpose. The end must still come from the length: 100 + 50
    // - 1 = 149, or 5 seconds and 24 frames, where 75 would give 00:00:06:24.
    second->offspeedDuration = 75;
    second->alternate = 1;
    track.addClip(second);

    tnGenealogyTrack collected;
    collectGenealogy(track, collected);
    EXPECT_EQ(collected.type, 4);
    ASSERT_EQ(collected.shots.size(), 2u);
    const tnEDLShot& a = collected.shots.front();
    EXPECT_EQ(a.sourceUid, L"UID-1");
    EXPECT_EQ(a.sourceTrack, 2);
    EXPECT_EQ(a.carriedNumber, 9u);
    EXPECT_EQ(a.kind, tnEDLShot::Clip);
    // The shot's numeric alternate becomes a flag here: untouched it reads false, and the 1 set on
    // the second shot reads true.
    EXPECT_FALSE(a.alternative);
    const tnEDLShot& b = collected.shots.back();
    EXPECT_EQ(b.timelinePosition, 5u);
    EXPECT_EQ(b.kind, tnEDLShot::Effect);
    EXPECT_EQ(b.effect, L"Dissolve");
    EXPECT_EQ(b.renderUid, L"R-7");
    EXPECT_EQ(b.offspeedDuration, 75u);
    EXPECT_TRUE(b.alternative);
    EXPECT_EQ(text(b.sourceOut), "00:00:05:24");
}

TEST(Genealogy, ATrackOfOrdinaryClipsGivesItsTypeAndNoEntries) {
    tnTrack track;
    track.setType(tnTrack::kVideo);
    track.addClip(std::make_shared<tnDumbClip>());
    tnGenealogyTrack collected;
    // Cleared first, so the 3 expected below can only come from the call, which sets the type even
    // when no entry is made.
    collected.type = 0;
    collectGenealogy(track, collected);
    EXPECT_EQ(collected.type, 3);
    EXPECT_TRUE(collected.shots.empty());
}

}  // namespace
