/*
 * Exercises the client's model of servers, volumes and movies, from the record a server is built
 * from to its rows in a tree view and the parameter record made for one volume. A server holds its
 * volumes and a volume its movies. FindVolume, FirstVolume and NextVolume share one cursor, and
 * FirstMember and NextMember of the overall view walk in the same way, so the order of calls
 * counts. AddMovie takes over a movie, and RemoveMovie or ClearMovies destroys it, after which
 * pointers to it must not be used.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CServer.h"
#include "CSrvrParam.h"
#include "CapturedLog.h"
#include "FakeTreeView.h"
#include "ObserverRecords.h"
#include "StringUtilities.h"

namespace {

using clientTest::FakeTreeView;

// The name is also stored as the Folder attribute, so a test can tell from the attributes which
// volume they came from.
TNVolume volumeRecord(std::int32_t id, const std::wstring& name, const std::wstring& root) {
    TNVolume volume{id, name, root, {}, true};
    volume.attributes.set(L"Folder", name);
    return volume;
}

ServerInfo serverRecord() {
    ServerInfo server;
    server.strName = L"Edit";
    server.PrimaryCredentials = {L"edit-host", L"WORKGROUP", L"operator", L"host-secret"};
    server.strManufacturer = L"GenericFileServer";
    server.strEssenceHandlerManufacturer = L"GenericFileServer";
    server.strMetadataTempPath = L"\\\\edit-host\\metadata";
    server.serverType = SRVR_LANSHARE;
    server.storageType = SRVR_LANSHARE;
    server.volumeDeque = {volumeRecord(4, L"Media", L"\\media"), volumeRecord(5, L"Archive", L"\\archive")};
    server.serverID = 12;
    // The default is the second volume, so it cannot be mistaken for the fallback to the first.
    server.defVolumeID = 5;
    server.bAllowDelete = true;
    // One of the bits that mean MXF: the server gets OUTPUT_TYPE_MXF from it, while its own
    // m_videoWrapper stays 0.
    server.m_videoWrapper = 0x40;
    server.bSupportsMetadata = true;
    server.transportType = TRANSPORT_SMB;
    server.bAcceptsInPlace = true;
    server.m_serverAttributes = L"PUBLISH_FLAT_ONLY=1;";
    server.metadataOutputMode = 2;
    server.plugins[1] = ExternalPlugin{TYPE_PREPROCESSOR, L"/opt/check", L"-q", 30};
    server.m_ArchiveDriverHostname = L"archive-host";
    server.m_archiveFileSystemName = L"tape";
    server.strDrainName = L"drain";
    return server;
}

// No parent is set here; a test that needs one sets it before handing the movie over.
std::unique_ptr<CTNMovie> movieWithId(std::int32_t id) {
    auto movie = std::make_unique<CTNMovie>();
    movie->SetId(id);
    movie->m_name = L"movie " + std::to_wstring(id);
    return movie;
}

TEST(ClientServer, BuiltFromItsRecord) {
    const CServer server(serverRecord());
    EXPECT_TRUE(server.isServer());
    EXPECT_EQ(server.GetId(), 12);
    EXPECT_EQ(server.GetName(), L"Edit");
    EXPECT_EQ(server.GetServer(), &server);
    EXPECT_EQ(server.GetParent(), nullptr);
    // No transfer host: the host login for both.
    EXPECT_EQ(server.GetTransferLogin(), server.GetHostLogin());
    // The record's flags change form on the way: true becomes the text "yes" here and the number 1
    // in m_allowDelete.
    EXPECT_EQ(server.m_metadataSupport, L"yes");
    EXPECT_EQ(server.m_videoWrapper, 0u);
    EXPECT_EQ(server.m_outputType, OUTPUT_TYPE_MXF);
    EXPECT_EQ(server.m_allowDelete, 1);
    EXPECT_EQ(server.m_furtherText, L"drain");
    EXPECT_EQ(server.m_defaultVolumeId, 5);
    ASSERT_EQ(server.m_volumes.size(), 2u);
    const auto children = server.GetChildren();
    ASSERT_EQ(children->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const CVolume& volume = *server.m_volumes[i];
        EXPECT_EQ((*children)[i], &volume);
        EXPECT_TRUE(volume.isVolume());
        EXPECT_EQ(volume.GetServer(), &server);
        EXPECT_EQ(volume.GetParent(), &server);
        // The position in the record is not taken over as a number: both volumes have -1.
        EXPECT_EQ(volume.m_number, -1);
        EXPECT_TRUE(volume.m_active);
    }
    EXPECT_EQ(server.m_volumes[1]->m_attributes.getString(L"Folder", L""), L"Archive");

    ServerInfo withTransferHost = serverRecord();
    // With a transfer host given, the transfer login is used, even though one of its fields is
    // empty.
    withTransferHost.TransferCredentials = {L"mover-host", L"", L"mover", L"mover-secret"};
    EXPECT_EQ(CServer(withTransferHost).GetTransferLogin().strUser, L"mover");
}

TEST(ClientServer, VolumesByIdDefaultAndPath) {
    CServer server(serverRecord());
    struct Case {
        std::int32_t defaultVolume;
        std::int32_t pathOf;
        const wchar_t* defaultName;  // null: none
        const wchar_t* path;         // null: none
    };
    // Each row tests two separate lookups, the default volume and the path of an id.
    // GetDefaultVolume falls back to the first volume, whereas GetVolumePath returns null for an
    // unknown id such as 9.
    const Case cases[] = {
        {5, 4, L"Archive", L"\\media"},
        {-1, -1, L"Media", L"\\media"},  // no default: the first volume; -1: the first volume's path
        {9, 5, L"Media", L"\\archive"},  // a default that names no volume
        {4, 9, L"Media", nullptr},
    };
    for (const Case& c : cases) {
        server.m_defaultVolumeId = c.defaultVolume;
        const CVolume* volume = server.GetDefaultVolume();
        ASSERT_TRUE(volume);
        EXPECT_EQ(volume->GetName(), c.defaultName) << c.defaultVolume;
        const std::wstring* path = server.GetVolumePath(c.pathOf);
        // Null on either side is turned into the same marker text, so the two compare without
        // following a null pointer.
        EXPECT_EQ(path ? *path : L"<none>", c.path ? c.path : L"<none>") << c.pathOf;
    }
    EXPECT_EQ(server.FindVolume(5)->GetName(), L"Archive");
    EXPECT_EQ(server.NextVolume(), nullptr);  // the cursor ended after the volume found
    EXPECT_EQ(server.FindVolume(6), nullptr);
    // FirstVolume puts the cursor back to the start, whatever the searches before it left behind.
    EXPECT_EQ(server.FirstVolume()->GetName(), L"Media");
    EXPECT_EQ(server.NextVolume()->GetName(), L"Archive");
    EXPECT_EQ(server.NextVolume(), nullptr);

    CServer empty;
    EXPECT_EQ(empty.GetId(), -1);
    EXPECT_EQ(empty.m_defaultVolumeId, -1);
    EXPECT_EQ(empty.GetDefaultVolume(), nullptr);
    // -1 asks for the first volume's path, and with no volumes that too is null.
    EXPECT_EQ(empty.GetVolumePath(-1), nullptr);
    EXPECT_EQ(empty.FirstVolume(), nullptr);
}

TEST(ClientServer, CopiesHaveVolumesOfTheirOwnWithoutMovies) {
    CServer server(serverRecord());
    server.m_metadataSuccessPath = L"\\\\edit-host\\ok";
    // Set after construction, so the clone must copy the server as it is now and not just what its
    // record gave.
    server.m_volumes[0]->AddMovie(movieWithId(1));
    const std::unique_ptr<CHalvexEntity> clone(server.Clone());
    const auto& copy = static_cast<const CServer&>(*clone);
    EXPECT_EQ(copy.m_metadataSuccessPath, L"\\\\edit-host\\ok");
    EXPECT_EQ(copy.m_externalPlugins, server.m_externalPlugins);
    ASSERT_EQ(copy.m_volumes.size(), 2u);
    EXPECT_NE(copy.m_volumes[0].get(), server.m_volumes[0].get());
    EXPECT_TRUE(copy.m_volumes[0]->GetMovies().empty());
    // The copied volume still leads to the original server, not to the clone.
    EXPECT_EQ(copy.m_volumes[0]->GetServer(), &server);
    EXPECT_EQ(copy.m_volumes[0]->m_rootPath, L"\\media");

    CServer assigned;
    assigned = copy;
    EXPECT_EQ(assigned.m_volumes.size(), 2u);
    EXPECT_EQ(assigned.GetId(), 12);
}

TEST(ClientVolume, TwoHundredAndFiftyMoviesFoundById) {
    CServer server(serverRecord());
    CVolume& volume = *server.m_volumes[0];
    for (std::int32_t id = 1; id <= 250; ++id) {
        // The ids run in steps of 3, from 3 to 750, so id * 3 + 1 below is never in use.
        auto movie = movieWithId(id * 3);
        // The parent has to be set before the move, which leaves the local pointer empty.
        movie->m_parent = &volume;
        EXPECT_TRUE(volume.AddMovie(std::move(movie)));
    }
    for (std::int32_t id = 1; id <= 250; ++id) {
        CTNMovie* movie = volume.FindMovie(id * 3);
        ASSERT_TRUE(movie) << id;
        EXPECT_EQ(movie->GetName(), L"movie " + std::to_wstring(id * 3));
        EXPECT_EQ(movie->GetServer(), &server);
        EXPECT_EQ(volume.FindMovie(id * 3 + 1), nullptr);
    }
    EXPECT_EQ(volume.GetChildren()->size(), 250u);

    CTNMovie* removed = volume.FindMovie(30);
    // RemoveMovie also destroys the movie, so the pointer must not be used after this line.
    volume.RemoveMovie(removed);
    EXPECT_EQ(volume.FindMovie(30), nullptr);  // its id stays known
    EXPECT_EQ(volume.GetMovies().size(), 249u);
    // False means that the id was known already, not that the movie was refused: the next line
    // finds it.
    EXPECT_FALSE(volume.AddMovie(movieWithId(30)));
    EXPECT_TRUE(volume.FindMovie(30));
}

// Two movies may share an id: the later one hides the earlier until it is removed.
TEST(ClientVolume, TheMovieAddedLastIsFound) {
    CServer server(serverRecord());
    CVolume& volume = *server.m_volumes[1];
    auto placeholder = std::make_unique<CMoviePlaceholder>();
    placeholder->SetId(40);
    CTNMovie* shown = placeholder.get();
    EXPECT_TRUE(volume.AddMovie(std::move(placeholder)));
    EXPECT_EQ(volume.FindMovie(40), shown);
    auto real = movieWithId(40);
    CTNMovie* known = real.get();
    EXPECT_FALSE(volume.AddMovie(std::move(real)));
    EXPECT_EQ(volume.FindMovie(40), known);
    volume.RemoveMovie(known);
    EXPECT_EQ(volume.FindMovie(40), shown);
    // A movie the volume never held is destroyed all the same.
    volume.RemoveMovie(movieWithId(41).release());
    EXPECT_EQ(volume.GetMovies().size(), 1u);
}

TEST(ClientVolume, RemovedAndClearedMoviesLeaveTheirTreesAndAreFreed) {
    // Declared before the server, so it is destroyed after it and the entities here do not outlive
    // the view that shows them.
    FakeTreeView tree;
    auto server = std::make_unique<CServer>(serverRecord());
    CVolume& volume = *server->m_volumes[0];
    const TreeItemHandle serverRow = tree.AddItem(server.get(), server->GetName(), 0);
    const TreeItemHandle volumeRow = tree.AddItem(&volume, volume.GetName(), serverRow);
    for (std::int32_t id = 1; id <= 3; ++id) {
        auto movie = movieWithId(id);
        movie->m_parent = &volume;
        // The row is added first, as the local pointer is empty once the movie has been moved into
        // the volume.
        tree.AddItem(movie.get(), movie->GetName(), volumeRow);
        volume.AddMovie(std::move(movie));
    }
    // One server, one volume and three movies. Removing a movie takes its row along and leaves 4;
    // clearing the rest leaves the first two.
    ASSERT_EQ(tree.m_rows.size(), 5u);
    volume.RemoveMovie(volume.FindMovie(2));
    EXPECT_EQ(tree.m_rows.size(), 4u);
    volume.ClearMovies();
    EXPECT_TRUE(volume.GetMovies().empty());
    EXPECT_EQ(volume.FindMovie(1), nullptr);
    EXPECT_EQ(tree.childrenOf(volumeRow).size(), 0u);
    // Unforced, the server and volume rows stay: the trees delete them with force.
    server->RemoveFromAllTrees();
    volume.RemoveFromAllTrees();
    EXPECT_EQ(tree.m_rows.size(), 2u);
    tree.DeleteItem(volumeRow, true);
    tree.DeleteItem(serverRow, true);
    EXPECT_TRUE(tree.m_rows.empty());
    EXPECT_FALSE(server->IsInAnyTree());
}

TEST(OverallView, GroupsTheDestinationServers) {
    const auto view = makeOverallView();
    EXPECT_EQ(view->GetName(), L"Overall View");
    EXPECT_EQ(view->m_serverType, SRVR_TOLVERN_OVERALL);
    EXPECT_EQ(view->m_serverSubType, SRVR_TOLVERN_OVERALL);
    EXPECT_EQ(view->m_serverTypeName, L"Tolvern");
    EXPECT_EQ(view->GetId(), -1);
    EXPECT_EQ(view->m_allowDelete, 1);
    EXPECT_TRUE(view->isServer());
    EXPECT_EQ(view->FirstMember(), nullptr);
    EXPECT_EQ(view->NextMember(), nullptr);

    CServer first(serverRecord()), second(serverRecord());
    view->m_members = {&first, &second};
    EXPECT_EQ(view->FirstMember(), &first);
    EXPECT_EQ(view->NextMember(), &second);
    EXPECT_EQ(view->NextMember(), nullptr);
    // Past the end the answer stays null until FirstMember starts the walk again.
    EXPECT_EQ(view->NextMember(), nullptr);
    EXPECT_EQ(view->FirstMember(), &first);
}

TEST(ClientServer, BrowseRecordOfAVolume) {
    CServer server(serverRecord());
    server.m_metadataSuccessPath = L"\\\\edit-host\\ok";
    server.m_genealogyOutputPath = L"\\\\edit-host\\genealogy";
    const CSrvrParam param(&server, 5);
    EXPECT_EQ(param.m_primaryLogin, server.GetHostLogin());
    EXPECT_EQ(param.m_transferLogin, server.GetTransferLogin());
    EXPECT_EQ(param.m_serverNameType, L"GenericFileServer");
    EXPECT_EQ(param.m_essenceHandlerNameType, L"GenericFileServer");
    EXPECT_EQ(param.m_serverType, SRVR_LANSHARE);
    EXPECT_EQ(param.m_serverID, 12);
    EXPECT_EQ(param.m_volumeID, 5);
    EXPECT_EQ(param.m_attributes.getString(L"Folder", L""), L"Archive");
    EXPECT_EQ(param.m_videoWrapper, 0u);  // a server from a record has none
    EXPECT_EQ(param.m_transportType, TRANSPORT_SMB);
    EXPECT_EQ(param.m_serverAttributes, L"PUBLISH_FLAT_ONLY=1;");
    // The volume's root path gets a closing backslash.
    EXPECT_EQ(param.m_path, L"\\archive\\");
    EXPECT_TRUE(param.m_dynamicPath.empty());
    EXPECT_EQ(param.m_metadataTempPath, L"\\\\edit-host\\metadata");
    EXPECT_EQ(param.m_metadataSuccessPath, L"\\\\edit-host\\ok");
    EXPECT_EQ(param.m_metadataOutputMode, 2);
    EXPECT_EQ(param.m_genealogyOutputPath, L"\\\\edit-host\\genealogy");
    EXPECT_TRUE(param.m_acceptsInPlace);
    EXPECT_EQ(param.m_plugins, server.m_externalPlugins);
    EXPECT_EQ(param.m_archiveDriverHostname, L"archive-host");
    EXPECT_EQ(param.m_archiveFileSystemName, L"tape");
    EXPECT_TRUE(param.m_refMoviePath.empty());
    EXPECT_TRUE(param.m_furtherServers.empty());

    // The first volume's path and no volume attributes for -1; a drive path is local.
    server.m_volumes[0]->m_rootPath = L"D:\\media";
    const CSrvrParam first(&server, -1);
    EXPECT_EQ(first.m_path, L"D:\\media\\");
    EXPECT_TRUE(first.m_primaryLogin.strHost.empty());
    // The first volume does have a Folder attribute, so its absence here shows that -1 takes over
    // the path alone.
    EXPECT_FALSE(first.m_attributes.hasAttribute(L"Folder"));
    // A long root path is never cut.
    server.m_volumes[1]->m_rootPath = L"\\" + std::wstring(300, L'm');
    // One backslash, 300 letters and the closing backslash make 302.
    EXPECT_EQ(CSrvrParam(&server, 5).m_path.size(), 302u);
    EXPECT_TRUE(CSrvrParam(nullptr, 5).m_path.empty());
}

TEST(ClientServer, NoLogLineShowsAPassword) {
    // Capturing starts before the server is built, so lines written by the constructor are
    // searched too.
    halvex::test::CapturedLog log;
    ServerInfo record = serverRecord();
    record.TransferCredentials = {L"mover-host", L"", L"mover", L"transfer-secret"};
    CServer server(record);
    // Key 2 is free. Key 1 is taken by the record's plugin, so the second call is refused and the
    // plugin already there stays.
    EXPECT_TRUE(server.AddExternalPlugin(2, ExternalPlugin{TYPE_PREPROCESSOR, L"/opt/second", L"", 10}));
    EXPECT_FALSE(server.AddExternalPlugin(1, ExternalPlugin{TYPE_PREPROCESSOR, L"/opt/again", L"", 10}));
    EXPECT_EQ(server.m_externalPlugins.at(1).binary, L"/opt/check");
    // The parameter record and the clone are made so that whatever they log is searched as well.
    const CSrvrParam param(&server, 4);
    const std::unique_ptr<CHalvexEntity> clone(server.Clone());
    // This line must be there, which shows that the log was really captured; with an empty log the
    // search below would pass for nothing.
    EXPECT_TRUE(log.contains("Failed to add external plugin /opt/again")) << log.text();
    // Both passwords contain the word searched for, so one search covers the two.
    EXPECT_EQ(log.text().find("secret"), std::string::npos) << log.text();
}

}  // namespace
