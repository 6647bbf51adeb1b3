/*
 * Seeds servers and volumes through the sqlite3 shell and checks what a transfer is told about
 * them. The rows tie EDL server 50 through its essence volume 400 to server 4, whose type then
 * decides which servers are listed. SrvrParam carries the list from call to call: a successful
 * call replaces it, and a name that is not found leaves it alone. The archive kind test fills in
 * its own TransferParams instead.
 */
#include <gtest/gtest.h>

#include "CHalvexDB.h"
#include "CServer.h"
#include "CapturedLog.h"
#include "CatalogueTestSupport.h"
#include "EssenceServers.h"
#include "ServerAttributes.h"
#include "TransferParams.h"

// The descriptions of the servers holding a transfer source's essence: a
// server record as the message protocol describes it, the lists read for an
// EDL server and for a display name, and a sequence's archive kind.

using namespace catalogueTest;

namespace {

class EssenceServers : public CatalogueFixture {
protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // 50 an EDL server whose essence volume 400 lies on 4 (type 1);
        // 51 an EDL server without one; 5 another source of type 1.
        sql("INSERT INTO tServerType VALUES (1, 'GenericFileServer'), (2, 'Edl');"
            "INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, displayname) VALUES "
            "(4, 1, 1, 1, 1, 'four'), (5, 1, 1, 1, 1, 'five'), (50, 2, 1, 1, 1, 'edl'), (51, 2, 1, 1, 1, 'bare');"
            "INSERT INTO tVolumes VALUES (400, 4, 'a', 'media\\a', NULL), (401, 4, 'b', 'media\\b', NULL),"
            "(500, 5, 'c', 'c', NULL);"
            "INSERT INTO tEDLEssenceVolumes VALUES (400, 50);");
    }
    // Keeps the order of the list, so comparisons check the order as well as the names.
    static std::vector<std::wstring> namesOf(const SrvrParam& side) {
        std::vector<std::wstring> names;
        for (const TNServer& server : side.m_EssenceSrvrs) names.push_back(server.strName);
        return names;
    }
};

}  // namespace

TEST_F(EssenceServers, AServerIsDescribedWithItsVolumesInOrder) {
    CHalvexDB::Slot slot;
    std::shared_ptr<CServer> server;
    ASSERT_EQ(CHalvexDB::GetServer(slot, 4, server), 0);
    // These changes are made on the object alone, so the description has to come from it and not
    // from the rows. The second volume is 401, whose attribute must turn up in the second entry
    // below.
    server->metadataDlgFile = L"dialog.xml";
    server->setOffline(true);
    server->volumes[1]->attributes.set(L"quota", 5);
    const TNServer info = server->toServerInfo();
    EXPECT_EQ(info.strName, L"four");
    EXPECT_EQ(info.serverID, 4);
    // This is the text of the server's type: server 4 has type 1, which tServerType names.
    EXPECT_EQ(info.strManufacturer, L"GenericFileServer");
    EXPECT_EQ(info.status, SVR_OFFLINE);
    EXPECT_TRUE(info.bSupportsMetadata);
    EXPECT_EQ(info.defVolumeID, -1);
    ASSERT_EQ(info.volumeDeque.size(), 2u);
    EXPECT_EQ(info.volumeDeque[0].volID, 400);
    // The row holds the path without a leading backslash; the description adds one.
    EXPECT_EQ(info.volumeDeque[0].strRootPath, L"\\media\\a");
    EXPECT_EQ(info.volumeDeque[1].strName, L"b");
    EXPECT_TRUE(info.volumeDeque[1].attributes.isEqual(L"quota", 5));
    server->setOffline(false);
    // The status is worked out at each call, so no earlier description is reused.
    EXPECT_EQ(server->toServerInfo().status, SVR_ONLINE);
}

TEST_F(EssenceServers, AnEdlServersEssenceServersAndOneByName) {
    SrvrParam side;
    side.serverID = 50;
    // A blank entry put in beforehand shows that the call replaces the list and does not add to
    // it.
    side.m_EssenceSrvrs.push_back(TNServer{});
    // Server 50 leads to volume 400, that to server 4, and its type 1 to servers 4 and 5. Servers
    // 50 and 51 are of type 2 and stay out.
    EXPECT_EQ(side.setConfiguredEssenceServers(), 0);
    // Every source of the essence server's type.
    EXPECT_EQ(namesOf(side), (std::vector<std::wstring>{L"four", L"five"}));

    side.serverID = 51;  // no essence volume: none, and no failure
    EXPECT_EQ(side.setConfiguredEssenceServers(), 0);
    EXPECT_TRUE(side.m_EssenceSrvrs.empty());

    EXPECT_EQ(side.setEssenceServerByName(L"five"), 0);
    EXPECT_EQ(namesOf(side), (std::vector<std::wstring>{L"five"}));
    // The entry comes with its volumes: server 5 has just volume 500.
    ASSERT_EQ(side.m_EssenceSrvrs[0].volumeDeque.size(), 1u);

    halvex::test::CapturedLog log;
    EXPECT_EQ(side.setEssenceServerByName(L"nobody"), TN_E_EDL_SOURCE_SERVERS);
    EXPECT_TRUE(log.contains("Failed to get serverID \"nobody\" from database"));
    EXPECT_EQ(namesOf(side), (std::vector<std::wstring>{L"five"}));  // left as it was
}

TEST_F(EssenceServers, ASequencesArchiveKindComesFromItsSource) {
    struct Case {
        const wchar_t* type;
        const wchar_t* attributes;
        std::int32_t source;
        std::int32_t archiveType;
    };
    // The cases keep bare pointers into these two strings, so both must outlive the loop and stay
    // unchanged after the table is built.
    std::wstring fullCopy;
    ServerAttributes::SetBoolValue(fullCopy, L"SEQUENCE_FULL_COPY", true);
    std::wstring notFullCopy;
    ServerAttributes::SetBoolValue(notFullCopy, L"SEQUENCE_FULL_COPY", false);
    // The full copy attribute turns the pair from 1, 1 into 2, 2; set to false it gives the same
    // pair as no attribute does for the first type. GenericFileServer gives source 0 but still
    // archive type 1.
    const Case cases[] = {
        {L"Shared AVID Store", L"", 1, 1},
        {L"FcpServer", fullCopy.c_str(), 2, 2},
        {L"AvidFcp", notFullCopy.c_str(), 1, 1},
        {L"GenericFileServer", L"", 0, 1},
    };
    for (const Case& c : cases) {
        TransferParams transfer;
        transfer.source.serverNameType = c.type;
        transfer.source.serverAttributes = c.attributes;
        // The type is printed on failure, as it is what tells the rows of the table apart.
        EXPECT_EQ(getSequenceArchiveKind(transfer), std::make_pair(c.source, c.archiveType)) << utf8(c.type);
    }
}
