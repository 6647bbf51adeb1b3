/*
 * Tests how clip lengths, frame counts and times become the percentages, seconds left and data
 * rates sent to a control server. The usual order is setNumberOfClips, clipParsed for a clip,
 * progress calls for it, then finishClip; the misuse test breaks that order and expects a specific
 * exception. Times are plain seconds passed in by the tests, so the estimates are exact. Messages
 * go from the messenger through a CCallback to a RecordingCallbacks, whose last line of a kind is
 * compared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RecordingCallbacks.h"
#include "TransferProgressMessenger.h"
#include "tnBaseComposition.h"

namespace {

constexpr std::uint32_t kMovie = 12;

class TransferProgress : public ::testing::Test {
protected:
    void SetUp() override { messenger.setCallback(std::make_shared<CCallback>(&server)); }
    // The last message of the kind.
    std::string last(const std::string& name) const {
        // Gives an empty string when no such call was recorded, since back() must not be called on
        // an empty vector.
        const auto found = server.callsOf(name);
        return found.empty() ? std::string() : found.back();
    }

    // Declared before messenger, and so destroyed after it: the messenger's CCallback was given
    // the address of this object.
    RecordingCallbacks server;
    TransferProgressMessenger messenger;
};

// Runs the call and tells the expected exception from other tnExceptions, so a wrong type fails
// with a readable text. Handlers are tried in order, and one for a base type listed first would
// take the derived types as well. Exceptions of other kinds pass through.
template <typename Exception>
const char* thrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception&) {
        return "thrown";
    } catch (const tnException&) {
        return "another exception";
    }
    return "nothing";
}

}  // namespace

TEST_F(TransferProgress, MisuseThrowsItsExceptionWithEFail) {
    auto& m = messenger;
    struct Row {
        const char* name;
        std::function<void()> call;
        // Type-erased, so rows that expect different exception types fit in one vector.
        std::function<const char*(std::function<void()>)> check;
    };
    // The tag is passed for its type alone: decltype turns it into the template argument of
    // thrownBy.
    auto expect = [](auto tag) {
        using Exception = decltype(tag);
        return [](std::function<void()> call) { return thrownBy<Exception>(call); };
    };
    // Rows run in order on one messenger. The first needs that no clip count was set yet; the
    // later ones begin with setNumberOfClips, which starts the figures afresh, so clip 5 can be
    // parsed again in the next row.
    const std::vector<Row> rows = {
        {"parse before any clip count", [&] { m.clipParsed(kMovie, 5, 10); },
         expect(tnTransferProgressNoClipsException(L""))},
        {"progress with zero clips",
         [&] {
             m.setNumberOfClips(0);
             m.clipFrameProgress(5, 100, 1, 0);
         },
         expect(tnTransferProgressNoClipsException(L""))},
        {"a third clip of two",
         [&] {
             m.setNumberOfClips(2);
             m.clipParsed(kMovie, 5, 10);
             m.clipParsed(kMovie, 6, 10);
             m.clipParsed(kMovie, 7, 10);
         },
         expect(tnTransferProgressInvalidClipException(L""))},
        {"a clip parsed twice",
         [&] {
             m.setNumberOfClips(2);
             m.clipParsed(kMovie, 5, 10);
             m.clipParsed(kMovie, 5, 10);
         },
         expect(tnTransferClipAlreadyParsedException(L""))},
        {"a clip of no frames",
         [&] {
             m.setNumberOfClips(2);
             m.clipParsed(kMovie, 5, 0);
         },
         expect(tnTransferProgressClipWithZeroLength(L""))},
        {"another movie",
         [&] {
             m.setNumberOfClips(2);
             m.clipParsed(kMovie, 5, 10);
             m.clipParsed(kMovie + 1, 6, 10);
         },
         expect(tnTransferMixedMovieIDException(L""))},
        {"progress of another clip than the current",
         [&] {
             m.setNumberOfClips(2);
             m.clipParsed(kMovie, 5, 10);
             m.clipParsed(kMovie, 7, 10);
             m.clipFrameProgress(5, 100, 1, 0);
             // Clip 5 became the current one with its first progress and has not been finished.
             m.clipFrameProgress(7, 100, 1, 0);
         },
         expect(tnTransferMixedClipIDException(L""))},
        {"progress of a clip never parsed",
         [&] {
             m.setNumberOfClips(2);
             m.clipFrameProgress(5, 100, 1, 0);
         },
         expect(tnTransferProgressUnparsedClipUseException(L""))},
        {"progress of a completed clip",
         [&] {
             m.setNumberOfClips(2);
             m.clipParsed(kMovie, 5, 10);
             m.finishClip(5, 100, false, false);
             // One of two clips is still due, so the complaint is about clip 5 itself; in the next
             // row none is due and the exception is a different one.
             m.clipFrameProgress(5, 101, 1, 0);
         },
         expect(tnTransferClipAlreadyTransferredException(L""))},
        {"progress after the last clip completed",
         [&] {
             m.setNumberOfClips(1);
             m.clipParsed(kMovie, 5, 10);
             m.finishClip(5, 100, false, false);
             m.clipFrameProgress(5, 101, 1, 0);
         },
         expect(tnTransferProgressInvalidClipException(L""))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.check(row.call), "thrown");
    }
    try {
        m.setNumberOfClips(0);
        m.clipPercentProgress(1, 1, 1);
        FAIL() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_FAIL);
        // Thrown where the calculator met the misuse.
        EXPECT_NE(e.file().find(L"TransferProgressCalculator.cpp"), std::wstring::npos) << e.file();
    }
}

TEST_F(TransferProgress, AnIntelligentCompletionMayRepeatACompletedClip) {
    messenger.setNumberOfClips(2);
    messenger.clipParsed(kMovie, 5, 10);
    messenger.finishClip(5, 100, false, false);
    // With the third argument true the repeat is accepted and counted: two completions among two
    // clips give 100 %, though clip 5 alone was parsed.
    EXPECT_NO_THROW(messenger.finishClip(5, 101, true, false));
    EXPECT_EQ(last("clipComplete"), "clipComplete 12 5 100 -1 1");
}

TEST_F(TransferProgress, OneClipFromHalfWayToComplete) {
    messenger.setNumberOfClips(1);
    messenger.clipParsed(kMovie, 3, 100);
    // The arguments are clip, time in seconds, frames done and KB done.
    EXPECT_EQ(messenger.clipFrameProgress(3, 1000, 50, 400), 0);
    // First progress: nothing elapsed, no estimates, no rate.
    EXPECT_EQ(last("clipProgress"), "clipProgress 12 3 50 50 -1 -1 0 5");
    messenger.clipFrameProgress(3, 1010, 75, 4400);
    // 75 frames in 10 s: 3 s left of the clip and the movie; 4400 KB over 10 s.
    EXPECT_EQ(last("clipProgress"), "clipProgress 12 3 75 75 3 3 440 5");
    // 250 frames count as 100, which leaves 0 s; 4500 KB over 11 s are 409 KB/s, rounded down.
    messenger.clipFrameProgress(3, 1011, 250, 4500);
    EXPECT_EQ(last("clipProgress"), "clipProgress 12 3 100 100 0 0 409 5") << "frames beyond the length count as it";
    EXPECT_EQ(messenger.finishClip(3, 1012, false, false), 0);
    EXPECT_EQ(last("clipComplete"), "clipComplete 12 3 100 0 0");
}

// A transport stream states no length: its frames are counted, but no
// share of the clip and no time left until it ends.
TEST_F(TransferProgress, AClipOfNoKnownLengthCountsItsFramesAlone) {
    messenger.setNumberOfClips(1);
    messenger.clipParsed(kMovie, 3, tnBaseComposition::kUnknownDuration);
    messenger.clipFrameProgress(3, 1000, 50, 400);
    messenger.clipFrameProgress(3, 1010, 75, 4400);
    EXPECT_EQ(last("clipProgress"), "clipProgress 12 3 0 0 -1 -1 440 5");
    // The unknown length comes back as 0, next to the 75 frames done.
    EXPECT_EQ(messenger.currentClipFrames(), std::make_pair(75u, 0u));
    EXPECT_EQ(messenger.finishClip(3, 1012, false, false), 0);
    EXPECT_EQ(last("clipComplete"), "clipComplete 12 3 100 0 0");
}

TEST_F(TransferProgress, ClipsCompletedBeforeAllWereParsedCountAsEqualShares) {
    messenger.setNumberOfClips(4);
    messenger.clipParsed(kMovie, 1, 10);
    messenger.finishClip(1, 100, false, false);
    // Not all lengths are known yet, so one clip of four counts as 100 / 4.
    EXPECT_EQ(messenger.moviePercent(), 25u);
    messenger.clipParsed(kMovie, 2, 10);
    messenger.clipParsed(kMovie, 3, 20);
    messenger.clipParsed(kMovie, 4, 30);
    // The other 75 by frames: 30 of the 60 left done gives half of them.
    messenger.clipFrameProgress(2, 101, 10, 0);
    messenger.finishClip(2, 102, false, false);
    messenger.clipFrameProgress(3, 103, 20, 0);
    // Whole-number arithmetic: 30 * 75 / 60 is 37, so the movie stands at 62.
    EXPECT_EQ(messenger.moviePercent(), 25u + 30u * 75u / 60u);
}

TEST_F(TransferProgress, ClipPercentagesGiveTheClipEstimate) {
    messenger.setNumberOfClips(1);
    messenger.clipParsed(kMovie, 3, 100);
    messenger.clipPercentProgress(3, 1000, 0);
    messenger.clipPercentProgress(3, 1005, 0);
    EXPECT_EQ(last("clipProgress"), "clipProgress 12 3 0 0 -1 -1 0 5") << "0 % gives no estimate";
    // The 20 s run from the first progress at 1000, not from the second at 1005.
    messenger.clipPercentProgress(3, 1020, 40);
    // 40 % in 20 s: 30 s left. The movie's percentage goes by frames while
    // the clip has a length left.
    EXPECT_EQ(last("clipProgress"), "clipProgress 12 3 0 40 30 30 0 5");
}

TEST_F(TransferProgress, AnUnchangedPhaseSendsNothing) {
    messenger.setNumberOfClips(1);
    messenger.clipParsed(kMovie, 3, 100);
    const auto before = server.calls().size();
    // 5 is the phase the clip already has, as the progress lines above end in 5.
    EXPECT_EQ(messenger.setClipPhase(3, 5), 0);
    EXPECT_EQ(server.calls().size(), before);
    EXPECT_EQ(messenger.setClipPhase(3, 6), 0);
    EXPECT_EQ(last("clipProgress"), "clipProgress 12 3 0 0 -1 -1 0 6");
}

TEST_F(TransferProgress, APhaseChangeNeverTakesTheCountsBelowZero) {
    messenger.setNumberOfClips(1);
    messenger.clipParsed(kMovie, 3, 100);
    messenger.clipFrameProgress(3, 1000, 10, 0);
    // The 10 frames done so far become the new zero, so the movie falls back to 0 %.
    messenger.setClipPhase(3, 6);
    EXPECT_EQ(messenger.moviePercent(), 0u);
    messenger.clipFrameProgress(3, 1000, 20, 0);
    // 30 frames less the 10 from before the change are 20.
    messenger.clipFrameProgress(3, 1010, 30, 0);
    // The movie's estimate starts again from the 20 frames done since the
    // change: 10 s for 20 frames, 80 left of the 100.
    ASSERT_TRUE(messenger.movieSecondsRemaining());
    EXPECT_EQ(*messenger.movieSecondsRemaining(), 40u);
}

TEST_F(TransferProgress, ServerAnswersComeBackAndNoHolderIsEFail) {
    messenger.setNumberOfClips(1);
    messenger.clipParsed(kMovie, 3, 100);
    server.progressAnswer = TN_S_CANCELLED;
    EXPECT_EQ(messenger.clipFrameProgress(3, 1000, 10, 0), TN_S_CANCELLED);
    // Two ways of having no server: no holder at all, and below a holder around a null pointer.
    messenger.setCallback(nullptr);
    EXPECT_EQ(messenger.clipFrameProgress(3, 1001, 20, 0), TN_E_FAIL);
    messenger.setCallback(std::make_shared<CCallback>(nullptr));
    EXPECT_EQ(messenger.clipFrameProgress(3, 1002, 30, 0), TN_E_FAIL);
    // 30 of 100 frames, although the last two messages failed to go out.
    EXPECT_EQ(messenger.moviePercent(), 30u) << "the figures move on without a holder";
}
