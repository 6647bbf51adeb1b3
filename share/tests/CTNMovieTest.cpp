/*
 * Covers movie records that own their clips: how a movie derives its status and type text from
 * them, and what copying, assigning and clearing do to ids, parents and clip lists. A builder
 * makes a movie with one clip per given status; the status table and the copy test both start from
 * it. Clips are made with new and handed to addClip, and from then on they belong to the movie, so
 * the tests do not delete them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CTNMovie.h"

namespace {

std::unique_ptr<CTNMovie> movieWith(std::int32_t transferStatus, const std::vector<std::uint32_t>& clipStatuses) {
    auto movie = std::make_unique<CTNMovie>();
    movie->SetTransferStatus(transferStatus);
    for (std::uint32_t status : clipStatuses) {
        auto* clip = new CTNMovieClip;
        clip->m_status = status;
        movie->addClip(clip);
    }
    return movie;
}

// The status set on the movie, those of its clips in order, and what GetStatus makes of them.
struct StatusCase {
    std::int32_t transfer;
    std::vector<std::uint32_t> clips;
    std::int32_t effective;
};

class EffectiveStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(EffectiveStatus, AddsUpTheClips) {
    const StatusCase& c = GetParam();
    // The movie is a temporary that lives to the end of this statement, which is long enough for
    // GetStatus to look at its clips.
    EXPECT_EQ(movieWith(c.transfer, c.clips)->GetStatus(), c.effective);
}

// With a transfer status of 0 the clips decide, and the rows show a ranking. 1 beats the rest,
// then comes busy, reported as 3 even when no clip holds that value: 9 and 17 give 3. 17 goes
// before 16, and 16 before a failed 4. Among other values the first one counts, so 5, 6, 4 give 5.
// A transfer status of 12, 18 or 1 stands whatever the clips in its row say.
INSTANTIATE_TEST_SUITE_P(CTNMovie, EffectiveStatus,
                         ::testing::Values(StatusCase{5, {}, 5},        // no clips: the transfer's
                                           StatusCase{12, {2, 4}, 12},  // the transfer says more
                                           StatusCase{18, {1}, 18}, StatusCase{1, {4}, 1},
                                           StatusCase{0, {4, 11}, 4},    // failed and skipped
                                           StatusCase{0, {11, 11}, 11},  // all skipped
                                           StatusCase{0, {4, 3, 4}, 3},  // one busy among failed
                                           StatusCase{0, {2, 7, 1}, 1},  // 1 wins even after busy clips
                                           StatusCase{0, {9, 17}, 3}, StatusCase{0, {16, 17, 4}, 17},
                                           StatusCase{0, {16, 4}, 16}, StatusCase{0, {5, 6, 4}, 5},  // the first other
                                           StatusCase{6, {0, 11}, 6},   // an ignored clip spoils "all skipped"
                                           StatusCase{7, {0, 0}, 7}));  // nothing said: the transfer's

// The two kinds start with different ids, -1 for a movie and 0 for a clip, so one check for a new
// record does not fit both.
TEST(CTNMovie, FreshRecords) {
    const CTNMovie movie;
    EXPECT_EQ(movie.GetKind(), 2);
    EXPECT_TRUE(movie.isMovie());
    EXPECT_EQ(movie.GetId(), -1);
    EXPECT_EQ(movie.m_secondId, -1);
    const CTNMovieClip clip;
    EXPECT_TRUE(clip.isClip());
    EXPECT_EQ(clip.GetId(), 0);
    // A clip has no children but still returns a list, an empty one, so callers can ask for its
    // size without a null check.
    EXPECT_EQ(clip.GetChildren()->size(), 0u);
}

TEST(CTNMovie, CopyOwnsCopiesOfTheClipsInOrder) {
    auto movie = movieWith(0, {3, 4, 11});
    movie->m_name = L"clip";
    movie->m_internalName = L"sub/clip.mov";
    movie->m_duration = 250;
    movie->m_clips[1]->m_name = L"second";
    // The id is set after the clips were added, and the clips of the copy must carry it all the
    // same.
    movie->SetId(42);

    const std::unique_ptr<CTNMovie> copy(static_cast<CTNMovie*>(movie->Clone()));
    EXPECT_EQ(copy->m_name, L"clip");
    EXPECT_EQ(copy->m_internalName, L"sub/clip.mov");
    EXPECT_EQ(copy->m_duration, 250);
    EXPECT_EQ(copy->GetId(), 42);
    ASSERT_EQ(copy->m_clips.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The clips must be different objects: both movies own theirs, and a shared one would be
        // deleted twice.
        EXPECT_NE(copy->m_clips[i], movie->m_clips[i]);
        // Both ways back to the movie have to lead to the copy; links left on the original would
        // dangle once that is gone.
        EXPECT_EQ(copy->m_clips[i]->m_movie, copy.get());
        EXPECT_EQ(copy->m_clips[i]->GetParent(), copy.get());
        EXPECT_EQ(copy->m_clips[i]->m_status, movie->m_clips[i]->m_status);
        EXPECT_EQ(copy->m_clips[i]->m_movieID, 42);
    }
    EXPECT_EQ(copy->m_clips[1]->m_name, L"second");
    const auto children = copy->GetChildren();
    ASSERT_EQ(children->size(), 3u);
    EXPECT_EQ((*children)[2], copy->m_clips[2]);
}

TEST(CTNMovie, TypeTextByMovieType) {
    struct Case {
        std::int32_t type;
        std::uint32_t archiveSource, archiveType;
        bool withClip;
        const wchar_t* text;
    };
    // EDL and MXF rows have a named clip, yet the fixed text wins. An archive's text depends on
    // source and type: 1 with 2 is the Avid full copy, 2 with 1 the FCP one, and two zeros leave
    // the bare word. A plain file and the unlisted type 7 fall back to the first clip, or to an
    // empty text without one.
    const Case cases[] = {
        {CTNMovie::kEdl, 0, 0, true, L"EDL"},
        {CTNMovie::kMxf, 0, 0, true, L"MXF"},
        {CTNMovie::kBundle, 0, 0, false, L"Bundle"},
        {CTNMovie::kArchive, 1, 2, true, L"Avid Archive Full Copy"},
        {CTNMovie::kArchive, 2, 1, false, L"FCP Archive"},
        {CTNMovie::kArchive, 0, 0, false, L"Archive"},
        {CTNMovie::kPlainFile, 0, 0, true, L"DNxHD 120"},  // the first clip's
        {CTNMovie::kPlainFile, 0, 0, false, L""},
        {7, 0, 0, true, L"DNxHD 120"},
    };
    for (const Case& c : cases) {
        CTNMovie movie;
        movie.m_movieType = c.type;
        movie.m_archiveSource = c.archiveSource;
        movie.m_archiveType = c.archiveType;
        if (c.withClip) {
            movie.addClip(new CTNMovieClip);
            // The second clip has another text, so taking the last clip instead of the first would
            // be noticed.
            movie.addClip(new CTNMovieClip);
            movie.m_clips[0]->m_videoTypeName = L"DNxHD 120";
            movie.m_clips[1]->m_videoTypeName = L"second";
        }
        EXPECT_EQ(movie.GetTypeText(), c.text) << c.type;
    }
}

TEST(CTNMovie, FirstClipVideoTypeTextAndClearingTheClips) {
    CTNMovie movie;
    // Without a clip the call does nothing; in particular it does not create one to hold the text.
    movie.setFirstClipVideoTypeText(L"nothing to change");
    EXPECT_TRUE(movie.m_clips.empty());
    EXPECT_EQ(movie.toMovieInfo().m_startTimecode, 0);
    EXPECT_TRUE(movie.toMovieInfo().m_clips.empty());

    movie.addClip(new CTNMovieClip);
    movie.addClip(new CTNMovieClip);
    // The movie's info takes its start timecode from the first clip, which is why it was 0 while
    // there were no clips.
    movie.m_clips[0]->m_startTimecode = 90000;
    movie.setFirstClipVideoTypeText(L"XDCAM HD 50");
    EXPECT_EQ(movie.m_clips[0]->m_videoTypeName, L"XDCAM HD 50");
    EXPECT_TRUE(movie.m_clips[1]->m_videoTypeName.empty());
    EXPECT_EQ(movie.toMovieInfo().m_startTimecode, 90000);
    movie.clearClips();
    EXPECT_TRUE(movie.m_clips.empty());
    EXPECT_TRUE(movie.toMovieInfo().m_clips.empty());
}

TEST(CTNMovieClip, AssignmentKeepsTheTargetsIdentityAndACloneItsMovie) {
    CTNMovie movie;
    auto* clip = new CTNMovieClip;
    movie.addClip(clip);
    clip->SetId(5);
    // Gives the self-assignment that follows something to lose, should it clear the target before
    // copying.
    clip->m_name = L"take";
    *clip = *clip;
    EXPECT_EQ(clip->m_name, L"take");
    EXPECT_EQ(clip->m_movie, &movie);

    CTNMovieClip other;
    // Assignment brings over the name but not the id: other stays 9 although the source has 5.
    other.SetId(9);
    other = *clip;
    EXPECT_EQ(other.GetId(), 9);
    EXPECT_EQ(other.m_name, L"take");
    // Clone, unlike assignment, takes the id and the parent as well. The caller owns the result,
    // so it is released here and not by the movie it points to.
    const std::unique_ptr<CHalvexEntity> clone(clip->Clone());
    EXPECT_EQ(clone->GetId(), 5);
    EXPECT_EQ(clone->GetParent(), &movie);
}

}  // namespace
