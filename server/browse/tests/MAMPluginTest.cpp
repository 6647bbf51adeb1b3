/*
 * Checks how asset-management plug-ins are loaded, configured and notified, and how CBrowseCfg
 * holds a movie's transfer record between its notices. A test gets plug-ins from the fixture's
 * loader, sends notices to them directly, through a plug-in set or through the registry, and then
 * compares three things: the answer, the captured log, and the lines the plug-ins wrote to the
 * record file. Reading those lines uses them up, so a check sees what was written since the
 * previous look, and the order of the checks matters. The closing test covers internal clip ids
 * and needs no plug-in.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BrowseTestSupport.h"
#include "CBrowseCfg.h"
#include "CapturedLog.h"
#include "TestSupport.h"
#include "tnMAMLoader.h"

// The asset-management plug-in loader, the notices to the plug-in set and the
// registry's transfer records, with stand-in plug-in modules built beside the
// test program (tests/plugins/MamTestPlugin.cpp). Each plug-in appends every
// call it gets to the file HALVEX_MAM_TEST_RECORD names.

namespace {

using browseTest::moduleMapped;

// Gives a test its own record file, its own loader and a count of the record lines already read.
// The variable naming the file is set before the test body loads a plug-in.
class MAMPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        m_record = halvex::test::freshDir("mam") / "calls.txt";
        ::setenv("HALVEX_MAM_TEST_RECORD", m_record.c_str(), 1);
    }
    // The environment belongs to the whole process, so without this the variable would outlive the
    // test and still name its file.
    void TearDown() override { ::unsetenv("HALVEX_MAM_TEST_RECORD"); }

    // The calls the plug-ins recorded since the last look.
    std::vector<std::string> calls() {
        // The file is read from its start on each look and the lines already handed out are
        // skipped. With m_seen at 1 and three lines in the file, the second and third are returned
        // and m_seen becomes 3. A file that does not exist yet gives an empty result.
        std::vector<std::string> out;
        std::ifstream in(m_record);
        std::string line;
        std::size_t index = 0;
        while (std::getline(in, line)) {
            if (index++ >= m_seen) out.push_back(line);
        }
        m_seen = index;
        return out;
    }

    // Takes ownership of what the loader hands out and sets its warn flag, which decides whether a
    // failed call is logged and passed over or becomes an answer. A library that does not load is
    // a test failure here but does not stop the test, so a caller that goes on to use the pointer
    // must check it.
    std::shared_ptr<IMamPluginBase> plugin(const std::wstring& library, bool warn = false) {
        std::shared_ptr<IMamPluginBase> made(m_loader.getMAMPlugin(library));
        EXPECT_TRUE(made) << tnUtils::Strings::ToUtf8(library);
        if (made) made->setWarnOnFailure(warn);
        return made;
    }

    std::filesystem::path m_record;
    std::size_t m_seen = 0;
    // Plug-ins held by a test body's own variables are released before this loader, which lives as
    // long as the fixture.
    tnMAMLoader m_loader;
};

// Builds a record with fixed server and volume names, which the recorder writes as "Dest|Media|"
// after the movie id. The part after the last bar stays empty unless a failure's text fills it.
MAMTransferRecord transfer(std::int32_t movieId) {
    TransferParams params;
    params.movieID = movieId;
    MAMTransferRecord record(params);
    record.serverName = L"Dest";
    record.volumeName = L"Media";
    return record;
}

}  // namespace

TEST_F(MAMPlugins, ALibraryIsLoadedOnceForItsNameInAnyCase) {
    auto first = plugin(L"mamRecorder");
    auto second = plugin(L"MAMRECORDER");
    ASSERT_TRUE(first && second);
    // One library gives a new object per request. Each object keeps the spelling it was asked for
    // by, while the loader's list keeps the spelling of the first request.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->pluginName(), L"mamRecorder");
    EXPECT_EQ(second->pluginName(), L"MAMRECORDER");
    EXPECT_EQ(m_loader.loaded(), std::vector<std::wstring>{L"mamRecorder"});
    EXPECT_TRUE(moduleMapped("mamRecorder.so"));
    // A second loader loads it again, and the first one's objects stay good.
    tnMAMLoader other;
    std::shared_ptr<IMamPluginBase> third(other.getMAMPlugin(L"mamrecorder"));
    ASSERT_TRUE(third);
    // A null record is accepted here, and the recorded line then has no id or names after the
    // call's name.
    EXPECT_EQ(first->pendingTransfer(nullptr), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"mamRecorder pendingTransfer"});
}

TEST_F(MAMPlugins, WhatDoesNotGiveAPluginGivesNullAndLeavesNothingLoaded) {
    // A library without a factory, one that does not exist, a name with a path, one with a space
    // and an empty one all have to end the same way: null, and no entry in the loader's list.
    for (const wchar_t* name : {L"mamBare", L"mamMissing", L"../bin/mamRecorder", L"mam Recorder", L""}) {
        SCOPED_TRACE(tnUtils::Strings::ToUtf8(name));
        EXPECT_EQ(m_loader.getMAMPlugin(name), nullptr);
    }
    EXPECT_TRUE(m_loader.loaded().empty());
    // The library without a factory was loaded and given back.
    EXPECT_FALSE(moduleMapped("mamBare.so"));
}

TEST_F(MAMPlugins, APluginThatCannotBeConfiguredIsLoggedAndRemoved) {
    halvex::test::CapturedLog log;
    // A braced list is evaluated from left to right, so the set's order is recorder, refusing,
    // failing, and the configure calls below are expected in that order.
    MAMPluginSet set{plugin(L"mamRecorder"), plugin(L"mamRefusing"), plugin(L"mamFailing")};
    configureMAMPlugins(set, nullptr);
    // The set is changed in place: the refusing plug-in is taken out and the other two keep their
    // order. The failing one stays because it fails on notices, not on configuration.
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0]->pluginName(), L"mamRecorder");
    EXPECT_EQ(set[1]->pluginName(), L"mamFailing");
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"mamRecorder configure", "mamRefusing configure", "mamFailing configure"}));
    const auto failed = log.linesWith("mamRefusing failed to load: No asset-management host configured [File: ");
    ASSERT_EQ(failed.size(), 1u);
    // The logged line must end with the source file and a line number that does not start with 0,
    // so a missing position would not match.
    EXPECT_TRUE(std::regex_search(failed[0], std::regex(R"(MamTestPlugin\.cpp, Line: [1-9][0-9]*\]$)"))) << failed[0];
    EXPECT_EQ(log.linesWith("Failed to load MAM plugin [mamRefusing] - check configuration").size(), 1u);
}

// Every plug-in in the set is called, and the last one's result is the answer. Failing then
// recorder gives TN_E_FAIL and then 0, so 0; the reverse order gives TN_E_FAIL. A flagged failure
// counts as 0 and is logged, and a plug-in that does not implement the notice counts as 0 without
// a log line.
TEST_F(MAMPlugins, ANoticeReachesEveryPluginAndAnswersByTheLastOne) {
    struct Case {
        const char* name;
        std::vector<std::pair<const wchar_t*, bool>> plugins;  // library, warn flag
        tnResult expected;
        // The number of log lines expected to name mamFailing as the plug-in that could not be
        // reached.
        std::size_t warnings;
    };
    const Case cases[] = {
        {"empty set", {}, 0, 0},
        {"first failing unflagged, second succeeding", {{L"mamFailing", false}, {L"mamRecorder", false}}, 0, 0},
        {"last failing unflagged", {{L"mamRecorder", false}, {L"mamFailing", false}}, TN_E_FAIL, 0},
        {"failing flagged", {{L"mamFailing", true}}, 0, 1},
        {"not implemented", {{L"mamNotImpl", false}}, 0, 0},
    };
    using Send = tnResult (*)(const MAMPluginSet&, const MAMTransferRecord&);
    // The five functions share one signature, so the five cases run against all of them, 25
    // combinations in all. The text beside a function is the notice's name as the log spells it.
    const std::pair<Send, const char*> notices[] = {
        {sendMAMPendingTransfer, "Pending Transfer"},   {sendMAMStartedTransfer, "Started Transfer"},
        {sendMAMMovieTransferred, "Movie Transferred"}, {sendMAMTransferCompleted, "Transfer Completed"},
        {sendMAMTransferFailed, "Transfer Failed"},
    };
    for (const auto& c : cases) {
        MAMPluginSet set;
        for (const auto& [library, warn] : c.plugins) set.push_back(plugin(library, warn));
        for (const auto& [send, noticeName] : notices) {
            SCOPED_TRACE(std::string(c.name) + ": " + noticeName);
            // A new capture for each notice keeps the warnings of the previous one out of the
            // count.
            halvex::test::CapturedLog log;
            EXPECT_EQ(send(set, transfer(42)), c.expected);
            // A failing plug-in does not end the round: one line per plug-in is expected, whatever
            // it answered.
            EXPECT_EQ(calls().size(), c.plugins.size());
            EXPECT_EQ(
                log.linesWith(std::string("Failed to send \"") + noticeName + "\" message using mamFailing MAM Plugin")
                    .size(),
                c.warnings);
        }
    }
}

TEST_F(MAMPlugins, TheExternalIdIsAskedOnlyOfPluginsThatAnswerIt) {
    halvex::test::CapturedLog log;
    // The recorder does not answer this question, so it is passed over without being called and
    // the result stays 0.
    EXPECT_EQ(getMAMExternalID({plugin(L"mamRecorder")}, 5, 6), 0);
    EXPECT_TRUE(calls().empty());
    // The recorder comes last but is skipped, so the failure of mamQuery remains the answer.
    // Without the warn flag that failure leaves no log line.
    EXPECT_EQ(getMAMExternalID({plugin(L"mamQuery"), plugin(L"mamRecorder")}, 5, 6), TN_E_FAIL);
    EXPECT_EQ(calls(), std::vector<std::string>{"mamQuery getExternalID 5 ||"});
    EXPECT_TRUE(log.linesWith("External ID").empty());
    // With the flag set the same failure turns into a warning and an answer of 0.
    EXPECT_EQ(getMAMExternalID({plugin(L"mamQuery", true)}, 7, 8), 0);
    EXPECT_EQ(log.linesWith("Failed to retrieve \"External ID\" using mamQuery MAM Plugin").size(), 1u);
}

TEST_F(MAMPlugins, WithoutPluginsEveryNoticeAnswersNoAssetManagement) {
    CBrowseCfg registry;
    halvex::test::CapturedLog log;
    // Both forms of TransferFailed and the configure call are in the list, which makes the seven
    // log lines counted below.
    const std::function<tnResult()> notices[] = {
        [&] { return registry.PendingTransfer(transfer(1)); }, [&] { return registry.StartedTransfer(1); },
        [&] { return registry.MovieTransferred(1); },          [&] { return registry.TransferCompleted(1); },
        [&] { return registry.TransferFailed(transfer(1)); },  [&] { return registry.TransferFailed(1, TN_E_FAIL); },
        [&] { return registry.ConfigureMAMPlugins(); },
    };
    for (const auto& notice : notices) EXPECT_EQ(notice(), CBrowseCfg::kNoAssetManagement);
    EXPECT_EQ(log.linesWith("MAM Transfer Message - No asset management system connected").size(), 7u);
    // The clip id question gives the same code but logs under its own wording, so it does not add
    // to the seven.
    EXPECT_EQ(registry.GetExternalClipID(1, 2), CBrowseCfg::kNoAssetManagement);
    EXPECT_EQ(log.linesWith("MAM Plugin Message - No asset management system connected").size(), 1u);
    EXPECT_FALSE(registry.hasMAMPlugins());
    // The pending notice kept no record.
    EXPECT_THROW(registry.TakeTransferRecord(1, false), NoTransferParamsException);
}

TEST_F(MAMPlugins, ATransferRecordLivesFromPendingToItsLastNotice) {
    halvex::test::CapturedLog log;
    {
        // The inner scope ends the registry before the calls are read, so the closing unconfigure
        // line is among them.
        CBrowseCfg registry;
        registry.addMAMPlugin(plugin(L"mamRecorder"));
        EXPECT_EQ(registry.PendingTransfer(transfer(42)), 0);
        // A second pending notice for the movie keeps the first record.
        auto again = transfer(42);
        // The plug-in hears this notice with "Other", but the later notices for movie 42 carry
        // "Dest" from the record kept first.
        again.serverName = L"Other";
        EXPECT_EQ(registry.PendingTransfer(again), 0);
        EXPECT_EQ(registry.StartedTransfer(42), 0);
        EXPECT_EQ(registry.MovieTransferred(42), 0);
        EXPECT_EQ(registry.TransferCompleted(42), 0);
        // Taken out: a second last notice has nothing to send, and says so
        // instead of throwing into the transfer's thread.
        EXPECT_EQ(registry.TransferCompleted(42), CBrowseCfg::kNoTransferRecord);
        EXPECT_EQ(registry.StartedTransfer(43), CBrowseCfg::kNoTransferRecord);
        EXPECT_EQ(log.linesWith("MAM Transfer Message - No transfer record for movie 42").size(), 1u);
        EXPECT_EQ(log.linesWith("MAM Transfer Message - No transfer record for movie 43").size(), 1u);

        EXPECT_EQ(registry.PendingTransfer(transfer(7)), 0);
        // A failure is also a last notice and takes the record out. The code reaches the plug-in
        // as its message text, in the part after the last bar.
        EXPECT_EQ(registry.TransferFailed(7, TN_E_NOT_SUPPORTED_BY_SERVER), 0);
        EXPECT_EQ(registry.TransferFailed(7, TN_E_NOT_SUPPORTED_BY_SERVER), CBrowseCfg::kNoTransferRecord);
    }
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "mamRecorder pendingTransfer 42 Dest|Media|",
                           "mamRecorder pendingTransfer 42 Other|Media|",
                           "mamRecorder startedTransfer 42 Dest|Media|",
                           "mamRecorder movieTransferred 42 Dest|Media|",
                           "mamRecorder transferCompleted 42 Dest|Media|",
                           "mamRecorder pendingTransfer 7 Dest|Media|",
                           "mamRecorder transferFailed 7 Dest|Media|The Requested Operation is Not Supported by this "
                           "Server Type",
                           "mamRecorder unconfigure",
                       }));
}

TEST_F(MAMPlugins, TransferRecordsOfManyThreadsStayWhole) {
    CBrowseCfg registry;
    // This plug-in answers that nothing is implemented, which the registry turns into 0, so a
    // result other than 0 in the threads points to a lost or mixed-up record.
    registry.addMAMPlugin(plugin(L"mamNotImpl"));
    ::unsetenv("HALVEX_MAM_TEST_RECORD");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // The ranges do not overlap: thread 2 uses 2000 to 2099. No thread can therefore
                // take out another's record.
                const std::int32_t id = t * 1000 + i;
                // The comparison adds 1 for a wrong answer and 0 otherwise. Checking the sum after
                // the join keeps the test's assertions out of the threads.
                failures += registry.PendingTransfer(transfer(id)) != 0;
                failures += registry.StartedTransfer(id) != 0;
                failures += registry.TransferCompleted(id) != 0;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(MAMPlugins, TheDefaultPluginIsTheRealModulesForFeatureZero) {
    auto metadata = plugin(L"tnMetadata", true);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->pluginName(), L"tnMetadata");
    // A destination without metadata output gets nothing, and the notices
    // the plug-in does not act on answer E_NOTIMPL.
    const MAMTransferRecord record = transfer(5);
    // Called on the object itself, so the raw code is seen. Sent through a plug-in set, the same
    // answer would count as 0.
    EXPECT_EQ(metadata->pendingTransfer(&record), IMamPluginBase::kNotImplemented);
    EXPECT_EQ(metadata->movieTransferred(&record), IMamPluginBase::kNotImplemented);
    EXPECT_EQ(metadata->startedTransfer(&record), 0);
    EXPECT_EQ(metadata->transferCompleted(&record), 0);
    EXPECT_EQ(metadata->transferFailed(&record), 0);
}

TEST_F(MAMPlugins, TheSetIsLoadedFromTheDefaultAndTheConfiguredNames) {
    halvex::test::CapturedLog log;
    CBrowseCfg registry;
    // The configured names get "mam" put in front and keep their case, so "RECORDER" is asked for
    // as "mamRECORDER". The default tnMetadata is loaded without being listed. The final argument
    // is the warn flag for the set.
    registry.loadMAMPlugins({L"Failing", L"Missing", L"refusing", L"RECORDER"}, false);
    EXPECT_TRUE(log.linesWith("Failed to load \"tnMetadata\" ").empty());
    EXPECT_EQ(log.linesWith("Failed to load \"mamMissing\" - mamPlugin will not be utilised, although it is configured")
                  .size(),
              1u);
    EXPECT_EQ(log.linesWith("Failed to load MAM plugin [mamrefusing] - check configuration").size(), 1u);
    EXPECT_TRUE(registry.hasMAMPlugins());
    // A missing library has no line here, while the refusing plug-in was asked once before it was
    // removed.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"mamFailing configure", "mamrefusing configure", "mamRECORDER configure"}));
    // The configured warn flag: the failing plug-in's failure is not the
    // answer, since the recorder comes last.
    EXPECT_EQ(registry.PendingTransfer(transfer(3)), 0);
    // The two lines come from mamFailing and mamRECORDER. The refusing plug-in is no longer in the
    // set, and tnMetadata writes nothing to the record file.
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_TRUE(log.linesWith("Failed to send \"Pending Transfer\"").empty());
}

TEST(ClipIds, TwoIdsDifferAndAreTheSecondsSince1970AndTwoDigits) {
    CBrowseCfg registry;
    std::wstring first, second;
    // The clock is read before and after the ids are made, since a second may pass in between. The
    // seconds in an id must lie within these two readings.
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_EQ(registry.GetInternalClipID(first), 0);
    EXPECT_EQ(registry.GetInternalClipID(second), 0);
    const auto after =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Both ids may fall in the same second, and then the last two digits have to tell them apart.
    EXPECT_NE(first, second);
    for (const auto& id : {first, second}) {
        const std::string text = tnUtils::Strings::ToUtf8(id);
        ASSERT_TRUE(std::regex_match(text, std::regex("[0-9]{12,}"))) << text;
        // Dropping the last two digits leaves the seconds: 170000000042 gives 1700000000.
        const long long seconds = std::stoll(text.substr(0, text.size() - 2));
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, after);
    }
}
