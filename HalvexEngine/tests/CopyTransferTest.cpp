#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EngineTransfers.h"
#include "MediaProbe.h"
#include "RecordingCallbacks.h"
#include "TestSupport.h"
#include "tnPluginLibraryCache.h"
#include "tnTransferServer.h"

// The file-server plug-in (tnpGenericFileServer.so) lies beside the test
// program; the movies are made by ffmpeg and judged by ffprobe and cmp.

using engineTest::probeStreams;

namespace {

SrvrParam folderServer(const std::filesystem::path& folder, const std::wstring& file) {
    SrvrParam record;
    record.serverNameType = L"GenericFileServer";
    record.path = folder.wstring();
    record.file = file;
    record.videoWrapper = 0;
    record.inPoint = record.m_Duration = -1;
    record.transportType = TRANSPORT_SMB;
    return record;
}

class CopyTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "cmp");
        sourceFolder = halvex::test::freshDir("copysrc");
        destinationFolder = halvex::test::freshDir("copydest");
        auto arguments = halvex::test::ffmpegPattern("320x240", "25", "2");
        for (const char* more : {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v",
                                 "mpeg4", "-c:a", "pcm_s16le", "-shortest"}) {
            arguments.emplace_back(more);
        }
        movie = halvex::test::ffmpegMake(arguments, sourceFolder / "movie.mov");
        server.setCallback(&callbacks);
    }

    tnResult copy(SrvrParam source, SrvrParam destination) {
        return server.Transform(MOVIE_TYPE_FLAT, 11, -1, 12, source, destination, false);
    }

    std::filesystem::path sourceFolder;
    std::filesystem::path destinationFolder;
    std::filesystem::path movie;
    RecordingCallbacks callbacks;
    tnTransferServer server{makeEngineTransfers()};
};

}  // namespace

TEST_F(CopyTransfer, AMovieCopiedBetweenTwoFolderServersIsTheSameFile) {
    ASSERT_EQ(server.Init(L"GenericFileServer", 6), 0);
    ASSERT_EQ(copy(folderServer(sourceFolder, L"movie.mov"), folderServer(destinationFolder, L"movie.mov")), 0);

    const auto copied = destinationFolder / "movie.mov";
    ASSERT_TRUE(std::filesystem::exists(copied));
    EXPECT_EQ(probeStreams(copied), "video,50\naudio,94\n2.000000\n");
    EXPECT_EQ(probeStreams(copied), probeStreams(movie));
    EXPECT_EQ(halvex::test::run({"cmp", movie.string(), copied.string()}).exitCode, 0);

    const auto calls = callbacks.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "movieProgress 12 2");
    const std::uint64_t messages = (std::filesystem::file_size(movie) + 199987) / 199988 + 1;
    EXPECT_EQ(callbacks.callsOf("addMovieClip"),
              std::vector<std::string>{"addMovieClip 12 1 " + std::to_string(messages) + " 200000"});
    EXPECT_EQ(callbacks.callsOf("addEssenceFile"), std::vector<std::string>{"addEssenceFile 12 1"});
    EXPECT_EQ(calls.back().rfind("clipComplete 12 1 100 ", 0), 0u) << calls.back();
    EXPECT_TRUE(callbacks.callsOf("transferError").empty());
    EXPECT_TRUE(callbacks.callsOf("movieComplete").empty());
}

TEST_F(CopyTransfer, ACancelFromTheServerEndsTheCopyWithoutCompletionOrError) {
    callbacks.progressAnswer = TN_S_CANCELLED;
    EXPECT_EQ(copy(folderServer(sourceFolder, L"movie.mov"), folderServer(destinationFolder, L"movie.mov")),
              TN_S_CANCELLED);
    EXPECT_FALSE(std::filesystem::exists(destinationFolder / "movie.mov")) << "a cancelled copy leaves nothing";
    EXPECT_EQ(callbacks.callsOf("movieCancelled"), std::vector<std::string>{"movieCancelled 12"});
    EXPECT_TRUE(callbacks.callsOf("clipComplete").empty());
    EXPECT_TRUE(callbacks.callsOf("transferError").empty());
}

TEST_F(CopyTransfer, AMissingSourceFileFailsTheParseAndIsReported) {
    const tnResult result =
        copy(folderServer(sourceFolder, L"absent.mov"), folderServer(destinationFolder, L"absent.mov"));
    EXPECT_TRUE(tnFailed(result));
    const auto errors = callbacks.callsOf("transferError");
    ASSERT_FALSE(errors.empty());
    EXPECT_TRUE(callbacks.callsOf("clipComplete").empty());
}

TEST_F(CopyTransfer, MissingPluginsAnswerTheirCodesWithoutCallbacks) {
    auto runner = makeEngineTransfers();
    SrvrParam source = folderServer(sourceFolder, L"movie.mov");
    SrvrParam destination = folderServer(destinationFolder, L"movie.mov");
    destination.serverNameType = L"NoSuchServer";
    EXPECT_EQ(runner->transformCopy(server, 11, 12, source, destination), tnTransferServer::kWritePluginNotLoaded);

    source.serverNameType = L"NoSuchSource";
    destination.serverNameType = L"GenericFileServer";
    tnTransferServer fresh(makeEngineTransfers());
    EXPECT_EQ(runner->transformCopy(fresh, 11, 12, source, destination), tnTransferServer::kReadPluginNotLoaded);
    EXPECT_TRUE(fresh.pluginCache().loaded().empty()) << "the destination's plug-in is never loaded";
    EXPECT_TRUE(callbacks.calls().empty());
}

TEST_F(CopyTransfer, InitWithTheFileServerLoadsItsCapabilities) {
    EXPECT_EQ(server.Init(L"NoSuchServer", 6), tnTransferServer::kWritePluginNotLoaded);
    EXPECT_EQ(server.Init(L"GenericFileServer", 6), 0);
    EXPECT_EQ(server.pluginName(), L"GenericFileServer");
    EXPECT_NE(server.capabilities(), nullptr);
}
