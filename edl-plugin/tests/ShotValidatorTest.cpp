// The media a transition needs on both sides of its cut.
#include <gtest/gtest.h>

#include "EDLTestSupport.h"
#include "tnErrorStringTable.h"
#include "tnShotValidator.h"

using namespace edltest;

namespace {

struct Outcome {
    tnResult result = TN_S_OK;
    // The child that failed; -1 when all passed.
    int failedAt = -1;
};

// Runs the validation over the children of one track, as a track is read.
Outcome validateTrack(const std::string& shots) {
    const std::string text = document("<Track>" + shots + "</Track>");
    tnEDLReader reader;
    EXPECT_EQ(reader.parse(text.data(), text.size()), TN_S_OK);
    const auto track = reader.root()->findChild(L"Track");
    const auto frameRate = reader.root()->findChild(L"FrameRate");
    tnShotValidationState state;
    Outcome outcome;
    for (std::size_t i = 0; i < track->children().size(); ++i) {
        outcome.result = validateShot(track->children()[i], frameRate, state);
        if (outcome.result != TN_S_OK) {
            outcome.failedAt = static_cast<int>(i);
            break;
        }
    }
    return outcome;
}

}  // namespace

TEST(ShotValidator, ATransitionNeedsMediaOnBothSides) {
    const struct {
        const char* name;
        std::string shots;
        tnResult result;
        int failedAt;
    } cases[] = {
        {"10 10 10", shotOf("Clip", "a", 10) + shotOf("Transition", "t", 10) + shotOf("Clip", "b", 10), TN_S_OK, -1},
        {"10 11", shotOf("Clip", "a", 10) + shotOf("Transition", "t", 11), TN_E_EDL_TRANSITION_MEDIA, 1},
        {"20 10 9", shotOf("Clip", "a", 20) + shotOf("Transition", "t", 10) + shotOf("Clip", "b", 9),
         TN_E_EDL_TRANSITION_MEDIA, 2},
        // Black and graphic shots are standard shots.
        {"black after", shotOf("Clip", "a", 20) + shotOf("Transition", "t", 10) + shotOf("Black", "", 10), TN_S_OK, -1},
        {"black before", shotOf("Black", "", 10) + shotOf("Transition", "t", 11), TN_E_EDL_TRANSITION_MEDIA, 1},
        {"graphic", shotOf("Graphic", "g", 10) + shotOf("Transition", "t", 10) + shotOf("Graphic", "g", 9),
         TN_E_EDL_TRANSITION_MEDIA, 2},
        // A shot of no kind is skipped and does not reset the state.
        {"untyped between", shotOf("Clip", "a", 10) + shotOf("Silence", "", 1) + shotOf("Transition", "t", 10), TN_S_OK,
         -1},
        {"comment between", shotOf("Clip", "a", 10) + "<!-- x -->" + shotOf("Transition", "t", 10), TN_S_OK, -1},
        {"opening transition", shotOf("Transition", "t", 1), TN_E_EDL_TRANSITION_MEDIA, 0},
        {"two transitions", shotOf("Clip", "a", 10) + shotOf("Transition", "t", 5) + shotOf("Transition", "t", 5),
         TN_E_EDL_TRANSITION_MEDIA, 2},
        // Lengths run over midnight as every span does.
        {"over midnight", shot("Clip", "a", "23:59:59:20", "00:00:00:04") + shotOf("Transition", "t", 10), TN_S_OK, -1},
        {"no source uid", shotOf("Clip", "a", 10) + "<Shot><SourceIn>0</SourceIn><SourceOut>9</SourceOut></Shot>",
         TN_E_EDL_SHOT_NO_SOURCE_UID, 1},
        {"bad timecode", shot("Clip", "a", "00:00:00;00", "9"), TN_E_EDL_DROPFRAME_MISMATCH, 0},
        // Without an in or an out point there is no length to check: the
        // shot passes here and its track refuses it.
        {"no out point",
         shotOf("Clip", "a", 10) + shotOf("Transition", "t", 10) +
             "<Shot><SourceIn>0</SourceIn><SourceUID type=\"Clip\">b</SourceUID></Shot>",
         TN_S_OK, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = validateTrack(c.shots);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.failedAt, c.failedAt);
    }
}

// The state is taken before the comparison: a failing shot leaves its own
// length behind.
TEST(ShotValidator, TheStateTakesEveryMeasuredShot) {
    const std::string text = document("<Track>" + shotOf("Clip", "a", 20) + shotOf("Transition", "t", 30) + "</Track>");
    tnEDLReader reader;
    ASSERT_EQ(reader.parse(text.data(), text.size()), TN_S_OK);
    const auto& shots = reader.root()->findChild(L"Track")->children();
    const auto frameRate = reader.root()->findChild(L"FrameRate");
    tnShotValidationState state;
    EXPECT_EQ(validateShot(shots[0], frameRate, state), TN_S_OK);
    EXPECT_EQ(state.lastShotLength, 20u);
    EXPECT_EQ(state.lastTransitionLength, 0u);
    EXPECT_EQ(validateShot(shots[1], frameRate, state), TN_E_EDL_TRANSITION_MEDIA);
    EXPECT_EQ(state.lastShotLength, 0u);
    EXPECT_EQ(state.lastTransitionLength, 30u);
}

// A track the validation refuses is not made, and its reason is logged.
TEST(ShotValidator, ARefusedTrackIsNotMade) {
    const Parsed parsed = parse(sequenceDocument(videoTrack(shotOf("Clip", "a", 10)) +
                                                 videoTrack(shotOf("Clip", "a", 10) + shotOf("Transition", "t", 11))));
    EXPECT_EQ(parsed.result, TN_E_EDL_TRANSITION_MEDIA);
    EXPECT_EQ(parsed.composition->getVideoTrackCount(), 1u);
}
