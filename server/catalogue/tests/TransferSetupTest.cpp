/*
 * Checks the database reads that prepare media transfers, and the version check behind the
 * configuration object. Each test writes its rows with sql(), calls static CHalvexDB functions or
 * CHalvexCfg::Instance(), and compares the result, what was filled in and, in places, the log.
 * Output containers are often passed in with stale contents, to show that a read replaces them
 * instead of adding to them. The Slot stands for the database connection, and several tests end by
 * checking that it was left closed.
 */
#include <gtest/gtest.h>

#include <set>

#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CServer.h"
#include "CapturedLog.h"
#include "CatalogueTestSupport.h"
#include "TransferEngines.h"
#include "tnAttributeKeys.h"
#include "tnMasterCodecList.h"
#include "tnVS.h"

// What the transfer set-up reads from rows the sqlite3 shell wrote: engine
// slots and server limits, a destination's codecs from the master codec
// list, external plug-ins, and the essence files of clips and movies.

using namespace catalogueTest;
namespace keys = tnAttributeKeys;

namespace {

using Slots = std::vector<TransferEngineSlot>;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class TransferSetup : public CatalogueFixture {};

}  // namespace

// A group gets as many slots as the smaller of its summed source and destination limits, and its
// hosts are dealt out in turn until the slots run out. In the first case 2 + 3 + 1 sources and 4 +
// 0 + 1 destinations give 5 slots, so A is used three times and B twice.
TEST_F(TransferSetup, EngineSlotsFollowTheGroupsLimitsAndHostsInTurn) {
    struct Case {
        const char* name;
        const char* servers;  // (serverid, transferGroup, maxSrcTransfers, maxDestTransfers), ...
        const char* engines;  // (halvexhost, transferGroup), ...
        // An empty server table gives 0 as well; 2 means that servers exist but no engines, and 3
        // that an engine's group is NULL.
        int result;
        Slots slots;
    };
    const Case cases[] = {
        // Group 1 sums to 5 sources, 4 destinations; group 0 adds 1 and 1.
        {"min(6, 5) slots, hosts in turn", "(1, 1, 2, 4), (2, 1, 3, 0), (3, 0, 1, 1)", "('A', 1), ('B', 1)", 0,
         Slots{{1, L"A"}, {1, L"B"}, {1, L"A"}, {1, L"B"}, {1, L"A"}}},
        {"a group no server uses", "(1, 1, 1, 1)", "('A', 1), ('X', 2)", 0, Slots{{1, L"A"}}},
        {"group 0 servers use every group", "(1, 0, 1, 1)", "('A', 1), ('B', 2)", 0, Slots{{1, L"A"}, {2, L"B"}}},
        {"three hosts, two slots", "(1, 1, 2, 2)", "('A', 1), ('B', 1), ('C', 1)", 0, Slots{{1, L"A"}, {1, L"B"}}},
        {"NULL limits count as 0", "(1, 1, NULL, 3), (2, 1, 1, NULL)", "('A', 1)", 0, Slots{{1, L"A"}}},
        {"negative limits count as 0", "(1, 1, -5, 2), (2, 1, 1, 2)", "('A', 1)", 0, Slots{{1, L"A"}}},
        {"the host text as stored", "(1, 1, 1, 1)", "(NULL, 1), ('eng:6000', 1)", 0, Slots{{1, L""}}},
        {"no engines", "(1, 1, 1, 1)", "", 2, {}},
        // Read as group 0, whose hosts a NULL group is not one of.
        {"an engine without a group", "(1, 0, 1, 1)", "('A', NULL)", 3, {}},
        {"no servers", "", "('A', 1)", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables are emptied first, so that server ids can repeat from case to case.
        sql("DELETE FROM tServers; DELETE FROM tTransEngines;");
        // An empty text means no rows. The INSERT is then left out, because VALUES with nothing
        // after it is not valid SQL; the engines are treated alike.
        if (*c.servers) {
            sql(std::string(
                    "INSERT INTO tServers (serverid, transferGroup, maxSrcTransfers, maxDestTransfers) VALUES ") +
                c.servers);
        }
        if (*c.engines) sql(std::string("INSERT INTO tTransEngines (halvexhost, transferGroup) VALUES ") + c.engines);
        CHalvexDB::Slot slot;
        Slots slots;
        EXPECT_EQ(CHalvexDB::GetTransferEngines(slot, slots), c.result);
        EXPECT_EQ(slots, c.slots);
        // Holds for the results 2 and 3 too: a read that ends early must still close its
        // connection.
        EXPECT_FALSE(slot.isOpen());
    }
}

// One log spans three stages: no rows, a server without engines, and engines of which one has a
// group without servers. Each stage has its own message, so a line from an earlier stage cannot
// satisfy a later check.
TEST_F(TransferSetup, EngineSlotReadsLogWhatTheyMissed) {
    halvex::test::CapturedLog log;
    CHalvexDB::Slot slot;
    Slots slots;
    EXPECT_EQ(CHalvexDB::GetTransferEngines(slot, slots), 0);
    EXPECT_TRUE(log.contains("No transfer engine groups and/or media servers configured - transfer engines disabled"));

    sql("INSERT INTO tServers (serverid, transferGroup, maxSrcTransfers, maxDestTransfers) VALUES (1, 1, 1, 1)");
    EXPECT_EQ(CHalvexDB::GetTransferEngines(slot, slots), 2);
    EXPECT_TRUE(log.contains("HalvexDB: GetTransferEngines - Failed to retrieve Transfer Group information."));

    // Server 1 is in group 1 and no server is in group 0, so nothing can use group 7. Its engine
    // is passed over, and the call still returns 0.
    sql("INSERT INTO tTransEngines (halvexhost, transferGroup) VALUES ('A', 1), ('B', 7)");
    EXPECT_EQ(CHalvexDB::GetTransferEngines(slot, slots), 0);
    EXPECT_TRUE(log.contains("HalvexDB: GetTransferEngines - Skipping Transfer Group 7 since no Servers will use it."));
}

TEST_F(TransferSetup, ServerLimitsAndGroups) {
    sql("INSERT INTO tServers (serverid, transferGroup, maxSrcTransfers, maxDestTransfers) VALUES "
        "(1, 2, 3, 4), (2, 0, NULL, -1)");
    std::map<std::int32_t, ServerTransferLimits> limits;
    limits[1] = ServerTransferLimits{1, 9, 9, 9, 5, 5};  // replaced, counts and all
    CHalvexDB::Slot slot;
    ASSERT_EQ(CHalvexDB::GetServerTransferLimits(slot, limits), 0);
    ASSERT_EQ(limits.size(), 2u);
    const auto& first = limits.at(1);
    EXPECT_EQ(first.transferGroup, 2);
    EXPECT_EQ(first.maxSrcTransfers, 3);
    EXPECT_EQ(first.maxDestTransfers, 4);
    // The row gives no running counts, so the 5s set above must be back at 0.
    EXPECT_EQ(first.runningSrcTransfers, 0);
    EXPECT_EQ(first.runningDestTransfers, 0);
    // The NULL and the -1 of server 2 both read as 0.
    EXPECT_EQ(limits.at(2).maxSrcTransfers, 0);
    EXPECT_EQ(limits.at(2).maxDestTransfers, 0);

    EXPECT_EQ(CHalvexDB::GetServerTransferGroup(slot, 1), 2);
    EXPECT_EQ(CHalvexDB::GetServerTransferGroup(slot, 2), 0);
    // A server without a row gives -1, since 0 is a group in its own right, as server 2 shows.
    EXPECT_EQ(CHalvexDB::GetServerTransferGroup(slot, 3), -1);
    EXPECT_FALSE(slot.isOpen());
}

TEST_F(TransferSetup, ServerCodecsAreMasterEntriesWithTheRowsOverrides) {
    // Two configurations of the master list: one of the proxy kind, one not.
    const tnMasterCodecList master;
    // Both point into the entries of master, which lives until the test ends.
    const tnVS* proxy = nullptr;
    const tnVS* plain = nullptr;
    for (const auto& entry : master.entries()) {
        const bool isProxy = entry.sampling.hasAttribute(keys::kH264Proxy);
        if (isProxy && !proxy) proxy = &entry.sampling;
        // The plain entry must have a bit rate and a chroma sampling, so that the checks that they
        // stay unchanged have values to compare.
        if (!isProxy && !plain && entry.sampling.hasAttribute(keys::kBitRate) &&
            entry.sampling.hasAttribute(keys::kChromaSampling)) {
            plain = &entry.sampling;
        }
    }
    ASSERT_TRUE(proxy && plain);
    const std::string proxyName = utf8(proxy->getString(keys::kConfigName, L""));
    const std::string plainName = utf8(plain->getString(keys::kConfigName, L""));
    const tnVS* master0 = plain;
    // The values are server id, configuration name, default flag, bit rate, chroma sampling and
    // preset level. A rate of 0 and an empty chroma override nothing. A level of -1 leaves a plain
    // entry's preset alone but gives a proxy preset 0, while NULL gives preset 0 to a plain entry
    // too.
    sql("INSERT INTO tServerCodecLink VALUES "
        "(5, '" +
        plainName +
        "', 1, 0, '', -1),"  // the entry's rate and chroma stay
        "(5, '" +
        plainName +
        "', 0, 12345, '4:4:4', 3),"  // each override taken
        "(5, '" +
        proxyName +
        "', 0, 0, NULL, -1),"  // a proxy without a level: preset 0
        "(5, '" +
        plainName +
        "', 0, 0, NULL, NULL),"  // a NULL level: preset 0
        "(6, '" +
        plainName +
        "', 0, 0, NULL, -1),"
        "(6, 'No such configuration', 0, 0, NULL, NULL),"
        "(6, '" +
        plainName + "', 0, 0, NULL, NULL)");

    CHalvexDB::Slot slot;
    tnVSList codecs;
    // Must be gone after the read; if it stayed, the size would be 5 and the indexes below would
    // be off by one.
    codecs.add(tnVS(L"left", L"over"));
    ASSERT_EQ(CHalvexDB::GetServerCodecs(slot, 5, codecs), 0);
    ASSERT_EQ(codecs.size(), 4u);
    const tnVS& kept = *codecs.at(0);
    EXPECT_EQ(kept.getInt(keys::kConfigDefault, -1), 1);
    EXPECT_TRUE(kept.get(keys::kBitRate) == master0->get(keys::kBitRate));
    EXPECT_TRUE(kept.get(keys::kChromaSampling) == master0->get(keys::kChromaSampling));
    EXPECT_EQ(kept.hasAttribute(keys::kH264Preset), master0->hasAttribute(keys::kH264Preset));
    const tnVS& overridden = *codecs.at(1);
    EXPECT_EQ(overridden.getInt(keys::kConfigDefault, -1), 0);
    EXPECT_EQ(overridden.getInt(keys::kBitRate, 0), 12345);
    EXPECT_EQ(overridden.getString(keys::kChromaSampling, L""), L"4:4:4");
    EXPECT_EQ(overridden.getInt(keys::kH264Preset, -1), 3);
    EXPECT_EQ(codecs.at(2)->getInt(keys::kH264Preset, -1), 0);
    EXPECT_EQ(codecs.at(3)->getInt(keys::kH264Preset, -1), 0);

    halvex::test::CapturedLog log;
    // Server 6 has a good row, an unknown name and another good row. The read stops at the unknown
    // name with result 1: the codec before it stays in the list, and the one after it is not
    // added.
    EXPECT_EQ(CHalvexDB::GetServerCodecs(slot, 6, codecs), 1);
    EXPECT_EQ(codecs.size(), 1u);  // the first codec only
    EXPECT_TRUE(log.contains("HalvexDB: Config \"No such configuration\" not found in master codec list!"));
    EXPECT_FALSE(slot.isOpen());
}

TEST_F(TransferSetup, ExternalPluginsJoinTheirServersByPriority) {
    auto source = std::make_shared<CServer>();
    source->SetId(1);
    auto destination = std::make_shared<CServer>();
    destination->SetId(2);
    sql("INSERT INTO tExternalPlugins VALUES "
        "(1, 1, 1, 10, 'before', '-a', 30),"
        "(2, 2, 2, 10, 'after', '-b', 40),"
        "(3, 2, 5, 20, 'odd type', '', 5),"
        "(4, 2, 1, 10, 'same priority', '', 5),"
        "(5, 9, 1, 10, 'unconfigured server', '', 5)");
    halvex::test::CapturedLog log;
    // The row for server 9, which is in neither list, does not make the call fail.
    EXPECT_EQ(CHalvexDB::GetExternalPlugins({source}, {destination}), 0);
    ASSERT_EQ(source->externalPlugins.size(), 1u);
    EXPECT_EQ(source->externalPlugins.at(10), (ExternalPlugin{TYPE_PREPROCESSOR, L"before", L"-a", 30}));
    ASSERT_EQ(destination->externalPlugins.size(), 2u);
    EXPECT_EQ(destination->externalPlugins.at(10), (ExternalPlugin{TYPE_POSTPROCESSOR, L"after", L"-b", 40}));
    // Type 5 is neither of the two known kinds, yet the plug-in is kept, with TYPE_NONE, instead
    // of being dropped.
    EXPECT_EQ(destination->externalPlugins.at(20).type, TYPE_NONE);
    // Plug-ins are keyed by priority, and rows 2 and 4 both give server 2 priority 10. The first
    // keeps the place, and the second is logged and left out.
    EXPECT_EQ(log.linesWith("Failed to add external plugin same priority").size(), 1u);

    // One server read with its own.
    CServer alone;
    alone.SetId(2);
    CHalvexDB::Slot slot;
    // This call works on a connection that the caller opens and closes around it.
    ASSERT_EQ(CHalvexDB::_openDB(slot, "test"), 0);
    EXPECT_EQ(CHalvexDB::_getExternalPluginsForServer(slot, alone), 0);
    CHalvexDB::_closeDB(slot);
    EXPECT_EQ(alone.externalPlugins, destination->externalPlugins);
}

TEST_F(TransferSetup, EssenceFilesOfClipsAndMovies) {
    // Movie 1: clips 7 and 8; movie 2: clip 9 sharing clip 7's file 100.
    // Clip 8's files 101 and 102 are its own; 103 has no name.
    sql("INSERT INTO tMovieClips (clipid, movieid) VALUES (7, 1), (8, 1), (9, 2);"
        "INSERT INTO tEssenceFiles (essenceID, name, avidworkspace) VALUES (100, 'shared.mxf', ''),"
        "(101, 'a.mxf', 'space'), (102, 'b.mxf', 'other'), (103, '', '');"
        "INSERT INTO tClipEssenceLink VALUES (7, 100), (8, 101), (8, 102), (8, 103), (9, 100);");
    CHalvexDB::Slot slot;
    std::vector<std::wstring> files{L"left over"};
    // Clip 8 links to three files, but 103 has an empty name and is left out.
    EXPECT_TRUE(CHalvexDB::GetEssenceFiles(slot, 8, files));
    EXPECT_EQ(files, (std::vector<std::wstring>{L"a.mxf", L"b.mxf"}));

    std::multimap<std::int32_t, std::wstring> movieFiles;
    std::wstring workspace;
    EXPECT_TRUE(CHalvexDB::GetMovieEssenceFiles(slot, 1, movieFiles, workspace));
    // Multimaps compare entry by entry in order, so the two files of clip 8 must also arrive in
    // this order.
    EXPECT_EQ(movieFiles,
              (std::multimap<std::int32_t, std::wstring>{{7, L"shared.mxf"}, {8, L"a.mxf"}, {8, L"b.mxf"}}));
    EXPECT_EQ(workspace, L"space");  // the first not empty
    // A workspace passed in with text is kept, although the files would supply "space".
    workspace = L"given";
    EXPECT_TRUE(CHalvexDB::GetMovieEssenceFiles(slot, 1, movieFiles, workspace));
    EXPECT_EQ(workspace, L"given");

    std::set<std::int32_t> shared{42};
    EXPECT_TRUE(CHalvexDB::WhichClipsUseSharedEssence(slot, 1, shared));
    // Clip 7 shares file 100 with clip 9 of movie 2. Only the clip of the movie asked about is
    // returned, not its partner 9.
    EXPECT_EQ(shared, (std::set<std::int32_t>{7}));
    // Two clips of one movie on one file share nothing with another movie.
    sql("INSERT INTO tMovieClips (clipid, movieid) VALUES (10, 3), (11, 3);"
        "INSERT INTO tEssenceFiles (essenceID, name) VALUES (104, 'own.mxf');"
        "INSERT INTO tClipEssenceLink VALUES (10, 104), (11, 104);");
    EXPECT_TRUE(CHalvexDB::WhichClipsUseSharedEssence(slot, 3, shared));
    // Also shows that the 7 from the call before was cleared.
    EXPECT_TRUE(shared.empty());
    EXPECT_FALSE(slot.isOpen());
}

TEST_F(TransferSetup, AFailedVersionCheckLeavesNoConfigurationAndTheNextCallChecksAgain) {
    sql("DELETE FROM tVersion; INSERT INTO tVersion VALUES (3, 30)");
    EXPECT_EQ(CHalvexCfg::Instance(), nullptr);
    // Must fail again: the first failure may not leave a half-made object behind for later
    // callers.
    EXPECT_EQ(CHalvexCfg::Instance(), nullptr);
    sql("DELETE FROM tVersion; INSERT INTO tVersion VALUES (3, 31)");
    // Succeeds only if the version is read anew, since a remembered failure would still give null.
    const auto made = CHalvexCfg::Instance();
    ASSERT_NE(made, nullptr);
    // After a success the object is kept, and the next call returns the same one.
    EXPECT_EQ(CHalvexCfg::Instance(), made);
}
