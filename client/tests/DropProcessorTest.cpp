/*
 * Puts the drop worker between a scripted control server and a recording host, and checks the
 * request text that goes out and the placeholder rows that come back. A test queues items on its
 * own thread, the worker sends them over the observer connection, and its results wait in the host
 * until the test's thread runs them. Scripted results and holds have to be set before the item is
 * queued, since the worker may send it at once. Reading a request from the fake consumes it, so
 * expectations follow the order of sending.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CDropProcessor.h"
#include "DropTestSupport.h"
#include "FakeControlServer.h"
#include "ListTestSupport.h"
#include "StringUtilities.h"
#include "tnErrorStringTable.h"
#include "tnObserverClient.h"

using tnComTest::FakeControlServer;

namespace {

// Members go in reverse order, so the observer is destroyed before the fake it is connected to.
// The host keeps plain pointers to the server owned here. A processor declared after the fixture
// ends before the observer and host it was given.
struct DropFixture {
    FakeControlServer fake;
    tnObserverClient observer;
    clientTest::RecordingDropHost host;
    std::unique_ptr<CServer> server = clientTest::makeServer(L"dest", {L"v1", L"v2"});
    std::unique_ptr<CServer> source = clientTest::makeServer(L"src", {L"s"});
    std::string workstation = tnUtils::Strings::ToNarrow(CDropProcessor::workstationName());

    DropFixture() {
        EXPECT_EQ(observer.connect(tnComTest::loopback(fake.observerPort)), 0);
        host.m_servers = {server.get()};
    }
    // Takes a zero-based index, whereas drop items carry volume ids: id 1 is volume(0) and id 2 is
    // volume(1).
    CVolume& volume(int n) { return *server->m_volumes[static_cast<std::size_t>(n)]; }
    // Marks of -1 stand for the whole movie, and an empty name leaves the name field of the
    // request empty. The container holds a clone, so the local movie may go when this returns.
    std::unique_ptr<CDropItem> movieItem(std::int32_t volumeId, std::int32_t movieId, std::int64_t markIn = -1,
                                         std::int64_t duration = -1, std::wstring name = {}) {
        CTNMovie movie(CHalvexEntity::kMovie);
        movie.SetId(movieId);
        movie.m_name = L"movie" + std::to_wstring(movieId);
        movie.m_movieType = CTNMovie::kPlainFile;
        return std::make_unique<CDropItem>(
            nullptr, volumeId, std::make_unique<CTNEntityContainer>(movie, markIn, duration), std::move(name));
    }
    // Both ids are needed, because request 228 names the movie and then the clip, as in 7|70.
    std::unique_ptr<CDropItem> clipItem(std::int32_t volumeId, std::int32_t movieId, std::int32_t clipId) {
        CTNMovieClip clip;
        clip.SetId(clipId);
        clip.m_movieID = movieId;
        clip.m_name = L"clip" + std::to_wstring(clipId);
        return std::make_unique<CDropItem>(nullptr, volumeId, std::make_unique<CTNEntityContainer>(clip),
                                           std::wstring());
    }
    std::string next() {
        const FakeControlServer::Request request = fake.nextRequest();
        return std::to_string(request.id) + " " + request.args;
    }
};

}  // namespace

TEST(DropProcessor, ItemsAreSentInDropOrderAndShownAsPendingPlaceholders) {
    TNCOM_NEED_PYTHON();
    DropFixture f;
    CDropProcessor processor(f.observer, f.host);
    processor.Queue(f.movieItem(1, 5));
    processor.Queue(f.movieItem(2, 6, 250, 500, L"renamed"));
    processor.Queue(f.clipItem(1, 7, 70));
    processor.Queue(f.movieItem(1, 8));
    processor.Queue(f.movieItem(1, 9));
    ASSERT_TRUE(f.host.pumpUntil([&] { return f.host.m_shown.size() == 5; }));
    const std::string& ws = f.workstation;
    EXPECT_EQ(f.next(), "168 " + ws + "|1|5||-1|-1|||0");
    EXPECT_EQ(f.next(), "168 " + ws + "|2|6||250|500|renamed||0");
    // A clip goes out under its own name although the item has no new one; a movie without a new
    // name leaves that field empty.
    EXPECT_EQ(f.next(), "228 " + ws + "|1|7|70||-1|-1|clip70||0");
    EXPECT_EQ(f.next(), "168 " + ws + "|1|8||-1|-1|||0");
    EXPECT_EQ(f.next(), "168 " + ws + "|1|9||-1|-1|||0");
    const auto shown = f.host.m_shown;
    const std::vector<std::wstring> names = {L"movie5", L"movie6", L"clip70", L"movie8", L"movie9"};
    for (std::size_t n = 0; n < names.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(shown[n]->isPlaceholder());
        EXPECT_EQ(shown[n]->m_name, names[n]);
        EXPECT_EQ(shown[n]->GetStatus(), 2);
        EXPECT_EQ(shown[n]->m_workstation, CDropProcessor::workstationName());
        // The fake answers the new movie's id from the request's.
        EXPECT_EQ(shown[n]->GetId(), n == 2 ? 22800 : 16800);
        EXPECT_EQ(shown[n]->m_parent, &f.volume(n == 1 ? 1 : 0));
    }
    EXPECT_TRUE(processor.Stop(std::chrono::seconds(30)));
}

TEST(DropProcessor, AResubmittedTransferPutsTheMovieAndItsFailedClipsBackToPending) {
    TNCOM_NEED_PYTHON();
    DropFixture f;
    // The fake answers request 168 with id 16800, so this movie is the one the reply points at.
    // Its clips start as failed, finished, failed.
    CTNMovie* earlier = clientTest::addMovie(f.volume(0), 16800, L"earlier", CTNMovie::kPlainFile, {1, 4, 1});
    earlier->SetStatus(1);
    CDropProcessor processor(f.observer, f.host);
    ASSERT_EQ(f.fake.command("result 168 0x00C06001"), "OK");
    processor.Queue(f.movieItem(1, 5));
    ASSERT_TRUE(f.host.pumpUntil([&] { return earlier->GetTransferStatus() == 2; }));
    std::vector<std::uint32_t> statuses;
    for (const CTNMovieClip* clip : earlier->m_clips) statuses.push_back(clip->m_status);
    // Only the clips at 1 go to 2; the one at 4 keeps its status.
    EXPECT_EQ(statuses, (std::vector<std::uint32_t>{2, 4, 2}));
    EXPECT_TRUE(f.host.m_shown.empty());
    // The same for a movie the dialog cannot find: nothing changes.
    f.volume(0).RemoveMovie(earlier);
    EXPECT_EQ(f.next(), "168 " + f.workstation + "|1|5||-1|-1|||0");
    // The scripted result serves one request. Movie 6 uses it up and finds no movie 16800 to
    // reset, while movie 7 gets the normal reply and its placeholder.
    ASSERT_EQ(f.fake.command("result 168 0x00C06001"), "OK");
    processor.Queue(f.movieItem(1, 6));
    processor.Queue(f.movieItem(1, 7));
    ASSERT_TRUE(f.host.pumpUntil([&] { return f.host.m_shown.size() == 1; }));
    // Only the third drop made a placeholder.
    EXPECT_EQ(f.host.m_shown[0]->m_name, L"movie7");
    EXPECT_EQ(f.volume(0).GetMovies().size(), 1u);
    EXPECT_TRUE(processor.Stop(std::chrono::seconds(30)));
}

TEST(DropProcessor, ARefusedStartLeavesAFailedPlaceholderWithItsCode) {
    TNCOM_NEED_PYTHON();
    DropFixture f;
    CDropProcessor processor(f.observer, f.host);
    ASSERT_EQ(f.fake.command("result 168 0x80C06001"), "OK");
    ASSERT_EQ(f.fake.command("result 228 0x80C06001"), "OK");
    processor.Queue(f.movieItem(1, 5));
    processor.Queue(f.clipItem(2, 7, 70));
    // A volume no server of the dialog lists: sent, shown nowhere.
    processor.Queue(f.movieItem(99, 8));
    ASSERT_TRUE(f.host.pumpUntil([&] { return f.host.m_shown.size() == 2; }));
    // The wait ends at two rows, when the third drop may still be queued; stopping here gets it
    // sent before its request is read below.
    EXPECT_TRUE(processor.Stop(std::chrono::seconds(30)));
    const CTNMovie& movie = *f.host.m_shown[0];
    EXPECT_EQ(movie.GetStatus(), 1);
    EXPECT_EQ(movie.m_errorCode, TN_E_TRANSFER);
    EXPECT_EQ(movie.m_name, L"movie5");
    const CTNMovie& clip = *f.host.m_shown[1];
    EXPECT_EQ(clip.GetStatus(), 1);
    EXPECT_EQ(clip.m_errorCode, TN_E_TRANSFER);
    EXPECT_EQ(clip.m_name, L"clip70");
    // The reply's id is taken over even when the start is refused.
    EXPECT_EQ(clip.GetId(), 22800);
    EXPECT_EQ(f.next(), "168 " + f.workstation + "|1|5||-1|-1|||0");
    EXPECT_EQ(f.next(), "228 " + f.workstation + "|2|7|70||-1|-1|clip70||0");
    EXPECT_EQ(f.next(), "168 " + f.workstation + "|99|8||-1|-1|||0");
}

TEST(DropProcessor, WithoutAServerTheDropFailsAsAPlaceholderWithTheConnectionsCode) {
    clientTest::RecordingDropHost host;
    auto server = clientTest::makeServer(L"dest", {L"v1"});
    host.m_servers = {server.get()};
    tnObserverClient observer;  // never connected
    CDropProcessor processor(observer, host);
    CTNMovie movie(CHalvexEntity::kMovie);
    movie.SetId(5);
    movie.m_name = L"m";
    processor.Queue(std::make_unique<CDropItem>(nullptr, 1, std::make_unique<CTNEntityContainer>(movie), L""));
    ASSERT_TRUE(host.pumpUntil([&] { return host.m_shown.size() == 1; }));
    EXPECT_EQ(host.m_shown[0]->GetStatus(), 1);
    EXPECT_LT(host.m_shown[0]->m_errorCode, 0);
    EXPECT_TRUE(processor.Stop(std::chrono::seconds(30)));
}

TEST(DropProcessor, QueuingNeverWaitsForTheServerAndStoppingSendsWhatIsQueued) {
    TNCOM_NEED_PYTHON();
    DropFixture f;
    auto processor = std::make_unique<CDropProcessor>(f.observer, f.host);
    ASSERT_EQ(f.fake.command("hold 168"), "OK");
    processor->Queue(f.movieItem(1, 5));
    // The server holds its reply: the next drops still only queue.
    EXPECT_EQ(f.next(), "168 " + f.workstation + "|1|5||-1|-1|||0");
    // Waiting for this line makes sure the worker is inside its call before the next drops are
    // timed.
    EXPECT_EQ(f.fake.nextLine(), "HELD 168");
    const auto before = std::chrono::steady_clock::now();
    processor->Queue(f.movieItem(1, 6));
    processor->Queue(f.movieItem(1, 7));
    // If Queue waited for the worker's call, it would block until the go command, which comes only
    // later.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_TRUE(f.host.m_shown.empty());
    // An exit that sees no progress for its whole wait gives up, bounded.
    EXPECT_FALSE(processor->Stop(std::chrono::milliseconds(300)));
    ASSERT_EQ(f.fake.command("go 168"), "OK");
    // A Stop that gave up can be repeated, and succeeds once the held reply lets the worker run
    // on.
    EXPECT_TRUE(processor->Stop(std::chrono::seconds(30)));
    // What was queued was still sent; the user interface had gone, so
    // nothing was shown.
    EXPECT_EQ(f.next(), "168 " + f.workstation + "|1|6||-1|-1|||0");
    EXPECT_EQ(f.next(), "168 " + f.workstation + "|1|7||-1|-1|||0");
    EXPECT_TRUE(f.host.m_shown.empty());
    processor.reset();
}

TEST(DropProcessor, AStopAfterQueuingSendsEverythingAndShowsIt) {
    TNCOM_NEED_PYTHON();
    DropFixture f;
    CDropProcessor* processor = CDropProcessor::GetInstance(&f.observer, &f.host);
    ASSERT_NE(processor, nullptr);
    // Once an instance exists the arguments are ignored, so null pointers still return the same
    // processor.
    EXPECT_EQ(CDropProcessor::GetInstance(nullptr, nullptr), processor);
    for (int n = 0; n < 4; ++n) processor->Queue(f.movieItem(1, 10 + n));
    // The exit runs the worker's hand-overs while it waits.
    EXPECT_TRUE(CDropProcessor::DestroyInstance(std::chrono::seconds(30)));
    EXPECT_EQ(CDropProcessor::Instance(), nullptr);
    EXPECT_EQ(f.host.m_shown.size(), 4u);
    // All four replies carry id 16800, yet each drop adds a placeholder of its own to the volume.
    EXPECT_EQ(f.volume(0).GetMovies().size(), 4u);
}
