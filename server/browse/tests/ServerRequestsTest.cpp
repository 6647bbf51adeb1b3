/*
 * Checks the calls CServerRequests makes to a server's plug-in for a single request: whether a
 * movie exists, deleting it, validating it, listing its URN entries, and connecting to a shared
 * server. The server's type picks the library, which is loaded for the call, asked through the
 * volume's browser between Init and UnInit, and let go again. The tests follow a call that stops
 * at each stage of that path and compare its answer, its log lines, the recorded questions and
 * whether the library is still mapped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BrowseTestSupport.h"
#include "CServer.h"
#include "CServerRequests.h"
#include "CTNMovie.h"
#include "CapturedLog.h"
#include "CatalogueRecords.h"
#include "TestSupport.h"

// A server's per-request plug-in calls against stand-in server plug-ins built
// beside the test program: tnpRequestBrowse (browsing) and tnpRequestDeleteOnly
// (category 1 holds only bit 5), whose browser records each question.

namespace {

using browseTest::moduleMapped;

class ServerRequests : public ::testing::Test {
protected:
    void SetUp() override {
        m_record = halvex::test::freshDir("requests") / "calls.txt";
        ::setenv("HALVEX_SERVER_TEST_RECORD", m_record.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("HALVEX_SERVER_TEST_RECORD"); }

    // The type becomes part of the library's name: "RequestBrowse" leads to tnpRequestBrowse.so.
    // The volume has id 5, which the tests pass with their requests, and its serverId must match
    // the server's own id of 3. The server owns the volume once it is moved in.
    static std::unique_ptr<CServer> server(const std::wstring& type) {
        auto made = std::make_unique<CServer>();
        made->SetId(3);
        made->displayName = L"Source";
        made->serverNameType = type;
        made->hostLogin.strHost = L"mediahost";
        auto volume = std::make_unique<CVolume>();
        volume->SetId(5);
        volume->serverId = 3;
        volume->name = L"Media";
        volume->rootPath = L"\\media";
        made->volumes.push_back(std::move(volume));
        return made;
    }
    // Returns the whole file each time, so a later look in the same test repeats the earlier
    // lines. With no file yet, the result is empty.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(m_record);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    std::filesystem::path m_record;
};

}  // namespace

TEST_F(ServerRequests, OnlyAnMxfPathInAnyCaseReachesThePlugin) {
    halvex::test::CapturedLog log;
    const auto browsing = server(L"RequestBrowse");
    std::deque<TNURNEntry> entries;
    // The file type is checked before anything is loaded, which is why there is neither a recorded
    // call nor a mapped library afterwards.
    EXPECT_EQ(CServerRequests::GetURNList(*browsing, L"\\media\\clip.mov", entries, 5), CServerRequests::kNotSupported);
    EXPECT_EQ(log.linesWith("NOT Getting URN list for \\media\\clip.mov - not an MXF file type").size(), 1u);
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(moduleMapped("tnpRequestBrowse.so"));

    EXPECT_EQ(CServerRequests::GetURNList(*browsing, L"\\media\\clip.MXF", entries, 5), 0);
    // The same list went through the refused call above, so the single entry shows that the
    // refusal added nothing.
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(calls(), (std::vector<std::string>{"GetURNList 5 \\media\\clip.MXF", "UnInit 1 "}));
    EXPECT_EQ(log.linesWith("Calling GetURNList on (mediahost)").size(), 1u);
    // Loaded for the one call only.
    EXPECT_FALSE(moduleMapped("tnpRequestBrowse.so"));
}

TEST_F(ServerRequests, AMissingLibraryAnswersEachCallAsItsOwnFailure) {
    halvex::test::CapturedLog log;
    const auto missing = server(L"RequestMissing");
    CTNMovie movie;
    movie.m_volumeID = 5;
    std::deque<TNURNEntry> entries;
    // The four operations answer a missing library differently: ValidateMovie gives 0, GetURNList
    // gives kNotSupported, and the other two give false. A caller cannot tell this 0 from a
    // successful validation; the log line is what shows it.
    EXPECT_EQ(CServerRequests::ValidateMovie(*missing, L"news", L"", 0, 5), 0);
    EXPECT_EQ(
        log.linesWith("Could not ValidateMovie on server \"RequestMissing\" because it does not support browsing!")
            .size(),
        1u);
    EXPECT_EQ(CServerRequests::GetURNList(*missing, L"a.mxf", entries, 5), CServerRequests::kNotSupported);
    EXPECT_EQ(log.linesWith("server RequestMissing does not support browsing.").size(), 1u);
    // Silent but for the answer.
    EXPECT_FALSE(CServerRequests::MovieExists(*missing, L"news", 5, {}));
    EXPECT_FALSE(CServerRequests::DeleteMovie(*missing, movie, 1, {}));
    EXPECT_EQ(log.linesWith("MovieExists returning FALSE").size(), 1u);
    EXPECT_EQ(log.linesWith("deleteMovie returning FALSE").size(), 1u);
    // The "failed :" wording belongs to a library that was loaded and then could not serve the
    // call, so it must not appear here.
    EXPECT_TRUE(log.linesWith("failed :").empty());
    // A type that is no plain name loads nothing, as a missing one.
    const auto steered = server(L"../bin/tnpRequestBrowse");
    EXPECT_FALSE(CServerRequests::MovieExists(*steered, L"news", 5, {}));
    EXPECT_TRUE(calls().empty());
}

TEST_F(ServerRequests, APluginWithoutItsEntryPointsAnswersNo) {
    halvex::test::CapturedLog log;
    CTNMovie movie;
    movie.m_volumeID = 5;
    std::deque<TNURNEntry> entries;
    // This library loads but has no factory. The message names the file, because there is no
    // plug-in object to ask for a display name.
    const auto noFactory = server(L"RequestNoFactory");
    EXPECT_FALSE(CServerRequests::MovieExists(*noFactory, L"news", 5, {}));
    EXPECT_FALSE(CServerRequests::DeleteMovie(*noFactory, movie, 1, {}));
    EXPECT_EQ(log.linesWith("MovieExists failed : \"tnpRequestNoFactory.so\" does not have a factory.").size(), 1u);
    EXPECT_EQ(log.linesWith("DeleteMovie failed : \"tnpRequestNoFactory.so\" does not have a factory.").size(), 1u);
    EXPECT_EQ(log.linesWith("MovieExists returning FALSE").size(), 1u);
    EXPECT_EQ(log.linesWith("deleteMovie returning FALSE").size(), 1u);

    // Without Init and UnInit the answer comes at once, without its last line.
    const auto noEntries = server(L"RequestNoEntries");
    EXPECT_FALSE(CServerRequests::MovieExists(*noEntries, L"news", 5, {}));
    EXPECT_FALSE(CServerRequests::DeleteMovie(*noEntries, movie, 1, {}));
    // The plug-in exists by now, so the messages use its own name instead of the file's.
    EXPECT_EQ(
        log.linesWith("MovieExists failed : \"Request Test Server\" did not provide browsing entry points").size(), 1u);
    EXPECT_EQ(log.linesWith("Failed to get browser entry points for server \"Request Test Server\"").size(), 1u);
    // Still 1, counted over both servers: the line came from the call without a factory, and the
    // calls without entry points added none.
    EXPECT_EQ(log.linesWith("MovieExists returning FALSE").size(), 1u);
    EXPECT_EQ(log.linesWith("deleteMovie returning FALSE").size(), 1u);
    EXPECT_EQ(CServerRequests::ValidateMovie(*noEntries, L"news", L"", 0, 5), 0);
    // Here the answer is 0, although a missing library gives kNotSupported for the same request.
    EXPECT_EQ(CServerRequests::GetURNList(*noEntries, L"a.mxf", entries, 5), 0);
    // One line comes from ValidateMovie and one from GetURNList, which share this wording.
    EXPECT_EQ(log.linesWith("failed to get browser entry points for server RequestNoEntries").size(), 2u);
}

TEST_F(ServerRequests, AnExceptionOfThePluginIsTheCallsFailure) {
    // Its code lives in the library, which each call lets go: it must end
    // inside the call.
    ::setenv("HALVEX_SERVER_TEST_INIT_THROW", "1", 1);
    halvex::test::CapturedLog log;
    const auto browsing = server(L"RequestBrowse");
    CTNMovie movie;
    movie.m_volumeID = 5;
    std::deque<TNURNEntry> entries;
    EXPECT_FALSE(CServerRequests::MovieExists(*browsing, L"news", 5, {}));
    EXPECT_FALSE(CServerRequests::DeleteMovie(*browsing, movie, 1, {}));
    EXPECT_EQ(CServerRequests::ValidateMovie(*browsing, L"news", L"", 0, 5), 0);
    EXPECT_EQ(CServerRequests::GetURNList(*browsing, L"a.mxf", entries, 5), CServerRequests::kNotSupported);
    ::unsetenv("HALVEX_SERVER_TEST_INIT_THROW");
    // The four operations catch the exception themselves and log its text and code under their own
    // name, then give their usual failure answer.
    for (const char* operation : {"MovieExists", "DeleteMovie", "ValidateMovie", "GetURNList"}) {
        EXPECT_EQ(log.linesWith(std::string(operation) +
                                " failed : \"tnpRequestBrowse.so\" raised \"No browser for this volume\" (0x80e06011)")
                      .size(),
                  1u)
            << operation;
    }
    // The exception comes before a question is put to the browser, so neither a question nor an
    // UnInit is recorded.
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(moduleMapped("tnpRequestBrowse.so"));
}

TEST_F(ServerRequests, APluginThatMayOnlyDeleteIsAskedToDeleteButNotWhetherAMovieExists) {
    halvex::test::CapturedLog log;
    const auto deleteOnly = server(L"RequestDeleteOnly");
    CTNMovie movie;
    movie.m_volumeID = 5;
    movie.m_name = L"news";
    // Deleting and browsing are checked separately: the delete goes through to the browser, while
    // MovieExists is turned away before the browser is asked. The recorded lines therefore hold
    // the delete and its UnInit alone.
    EXPECT_TRUE(CServerRequests::DeleteMovie(*deleteOnly, movie, 1, {}));
    EXPECT_FALSE(CServerRequests::MovieExists(*deleteOnly, L"news", 5, {}));
    EXPECT_EQ(log.linesWith("MovieExists failed : \"Request Test Server\" does not support browsing.").size(), 1u);
    EXPECT_EQ(log.linesWith("deleteMovie returning TRUE").size(), 1u);
    EXPECT_EQ(calls(), (std::vector<std::string>{"deleteMovie 5 news", "UnInit 1 "}));
}

TEST_F(ServerRequests, ABrowsingPluginAnswersThroughTheVolumesBrowser) {
    // The type is in lower case here and still finds the library.
    const auto browsing = server(L"requestbrowse");
    EXPECT_TRUE(CServerRequests::MovieExists(*browsing, L"news", 5, {}));
    // The result differs from the 0 given when no plug-in can be asked, so it shows that the
    // browser's answer gets through.
    EXPECT_EQ(CServerRequests::ValidateMovie(*browsing, L"news", L"", 0, 5), TN_S_PARTIAL_AUDIO_1);
    // Every Init matched by its UnInit: the plug-in's count is back at 0
    // after each call.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"movieExists 5 news", "UnInit 1 ", "ValidateMovie 5 news", "UnInit 1 "}));
}

TEST_F(ServerRequests, ConnectingASharedServerIsTriedOnlyWhereItIsReachedByShare) {
    struct Case {
        const wchar_t* type;
        std::int32_t transport;
        const wchar_t* user;
        std::size_t attempts;
    };
    // An attempt takes three things together: a type reached by share, SMB as the transport, and a
    // user name. The first three rows fail on the type, the fourth on the transport and the fifth
    // on the empty user, which leaves the last row with its one attempt.
    const Case cases[] = {
        {L"LEITCH", TRANSPORT_SMB, L"ops", 0},  {L"Interplay", TRANSPORT_SMB, L"ops", 0},
        {L"s3cloud", TRANSPORT_SMB, L"ops", 0}, {L"Generic", TRANSPORT_FTP, L"ops", 0},
        {L"Generic", TRANSPORT_SMB, L"", 0},    {L"Generic", TRANSPORT_SMB, L"ops", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToUtf8(c.type) + " " + std::to_string(c.transport));
        halvex::test::CapturedLog log;
        auto made = server(c.type);
        made->transportType = c.transport;
        made->hostLogin.strUser = c.user;
        // The answer is true for all six rows, even where the attempt fails, so the log is what
        // tells the rows apart.
        EXPECT_TRUE(CServerRequests::Connect(*made));
        // No share of that host is mapped here, so an attempt fails.
        EXPECT_EQ(log.linesWith("Failed to establish connection to server [mediahost] as user [ops]").size(),
                  c.attempts);
    }
}
