/*
 * Checks the in-memory records without a catalogue: how CVolume normalises a root path, what a
 * fresh or cloned CServer holds, and how CSrvrParam combines a server, a volume id and a sub-path
 * into one block. volume() and serverWith() build the input, and they go through SetRootPath so
 * that the paths have the form the block expects. The block tests rely on volume 5 being the one
 * with an attribute, which shows whether the attributes came from the chosen volume.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CServer.h"
#include "CSrvrParam.h"
#include "StringUtilities.h"

// The control server's server and volume records and the browse block it
// builds from them for a server plug-in.

namespace {

// The caller owns the volume. The name follows from the id, so 6 gives vol6, and an attribute
// name, if there is one, is stored with the value 1.
std::unique_ptr<CVolume> volume(std::int32_t id, const std::wstring& rootPath, const wchar_t* attribute = nullptr) {
    auto v = std::make_unique<CVolume>();
    v->SetId(id);
    v->name = L"vol" + std::to_wstring(id);
    v->SetRootPath(rootPath);
    if (attribute) v->attributes.set(attribute, 1);
    return v;
}

// Most fields get a value that differs from that of a fresh record, so a field lost in a clone or
// in the block shows up as a mismatch. The host and transfer logins differ for the same reason.
CServer serverWith(const std::wstring& manufacturer,
                   std::initializer_list<std::pair<std::int32_t, std::wstring>> roots) {
    CServer server;
    server.SetId(12);
    server.displayName = L"Store";
    server.hostLogin = ServerLogin{L"store", L"WG", L"user", L"secret"};
    server.transferLogin = ServerLogin{L"xfer", L"", L"xuser", L"xsecret"};
    server.serverNameType = manufacturer;
    server.essenceHandlerName = L"Handler";
    server.serverType = SRVR_GENERIC_EDL;
    server.videoWrapper = 0x40;
    server.transportType = TRANSPORT_SMB;
    server.serverAttributes = L"BROWSE_TYPE=FLAT_FILE;";
    server.metadataTempPath = L"\\\\meta\\tmp";
    server.metadataOutputMode = METADATAOUTPUTEITHERAFTERTRANSFER;
    server.acceptsInPlace = true;
    server.AddExternalPlugin(3, ExternalPlugin{TYPE_PREPROCESSOR, L"tool", L"-x", 20});
    server.archiveDriveHostName = L"drive-host";
    server.archiveFileSystemName = L"fs";
    // The attribute goes to id 5 alone.
    for (const auto& [id, root] : roots) server.volumes.push_back(volume(id, root, id == 5 ? L"quota" : nullptr));
    return server;
}

}  // namespace

TEST(CVolume, RootPathsTakeALeadingSeparatorAndLoseATrailingOne) {
    struct Case {
        const wchar_t* stored;
        const wchar_t* root;
    };
    // A backslash goes in front unless the path already starts with a separator or holds a colon.
    // A separator at the end is dropped unless it is the whole path. The empty path shows both
    // rules: it becomes one backslash, and that one stays.
    const Case cases[] = {
        {L"media", L"\\media"},                    // relative: a backslash in front
        {L"media\\clips\\", L"\\media\\clips"},    //
        {L"\\\\srv\\share\\", L"\\\\srv\\share"},  // UNC: the trailing one dropped
        {L"D:\\media\\", L"D:\\media"},            // drive
        {L"D:media", L"D:media"},                  // a colon: nothing in front
        {L"/mnt/media/", L"/mnt/media"},           //
        {L"\\", L"\\"},                            // one backslash stays
        {L"", L"\\"},                              //
    };
    for (const Case& c : cases) {
        CVolume v;
        v.SetRootPath(c.stored);
        EXPECT_EQ(v.rootPath, c.root) << tnUtils::Strings::ToUtf8(c.stored);
    }
}

// The value -1 means no id, for the records and for the default destination alike. Asking a server
// without volumes for its first root path gives null, so callers have to test the pointer.
TEST(CServer, FreshRecords) {
    const CServer server;
    EXPECT_TRUE(server.isServer());
    EXPECT_EQ(server.GetId(), -1);
    EXPECT_TRUE(server.publishSequences);
    EXPECT_TRUE(server.publishFlat);
    EXPECT_EQ(server.defaultDestVolume, -1);
    EXPECT_FALSE(server.isOffline());
    EXPECT_EQ(server.GetVolumeRootPath(-1), nullptr);
    const CVolume v;
    EXPECT_TRUE(v.isVolume());
    EXPECT_EQ(v.GetId(), -1);
    EXPECT_EQ(v.serverId, -1);
    EXPECT_EQ(v.GetStatus(), 0);
}

TEST(CServer, ACopyIsWholeAndOwnsItsVolumes) {
    CServer server = serverWith(L"GenericFileServer", {{5, L"media"}, {6, L"D:\\other"}});
    // Moved away from their fresh values before the clone, since a copy that left them out would
    // otherwise still look right.
    server.publishFlat = false;
    server.setOffline(true);
    server.drainName = L"drain";
    // Clone hands over a new object through a base pointer, and the unique_ptr takes ownership of
    // it.
    const std::unique_ptr<CServer> copy(static_cast<CServer*>(server.Clone()));
    EXPECT_EQ(copy->GetId(), 12);
    EXPECT_EQ(copy->hostLogin, server.hostLogin);
    EXPECT_EQ(copy->transferLogin, server.transferLogin);
    // Nothing of the record is lost in a copy: a transfer built from it must
    // find the essence handler and the archive settings.
    EXPECT_EQ(copy->essenceHandlerName, L"Handler");
    EXPECT_EQ(copy->archiveDriveHostName, L"drive-host");
    EXPECT_EQ(copy->archiveFileSystemName, L"fs");
    EXPECT_FALSE(copy->publishFlat);
    EXPECT_TRUE(copy->isOffline());
    EXPECT_EQ(copy->drainName, L"drain");
    EXPECT_EQ(copy->externalPlugins, server.externalPlugins);
    ASSERT_EQ(copy->volumes.size(), 2u);
    // The volumes are copied too, not shared, so changing or destroying one server leaves the
    // other's volumes alone.
    EXPECT_NE(copy->volumes[0].get(), server.volumes[0].get());
    EXPECT_EQ(copy->volumes[1]->rootPath, L"D:\\other");
    const auto children = copy->GetChildren();
    ASSERT_EQ(children->size(), 2u);
    // The children are plain pointers to the copy's own volumes, so they are good no longer than
    // the copy is.
    EXPECT_EQ((*children)[0], copy->volumes[0].get());
    // A taken priority is refused.
    EXPECT_FALSE(server.AddExternalPlugin(3, ExternalPlugin{}));
    // The refused entry did not replace the first one.
    EXPECT_EQ(server.externalPlugins.at(3).binary, L"tool");
}

// The id -1 asks for the first volume in list order, here volume 5. An id the server does not have
// gives null from both lookups.
TEST(CServer, VolumesByIdAndTheFirstForMinusOne) {
    const CServer server = serverWith(L"GenericFileServer", {{5, L"media"}, {6, L"other"}});
    EXPECT_EQ(server.FindVolume(6)->name, L"vol6");
    EXPECT_EQ(server.FindVolume(7), nullptr);
    EXPECT_EQ(*server.GetVolumeRootPath(-1), L"\\media");
    EXPECT_EQ(*server.GetVolumeRootPath(6), L"\\other");
    EXPECT_EQ(server.GetVolumeRootPath(7), nullptr);
}

TEST(CSrvrParamFromServer, BuiltFromAServerAndOneOfItsVolumes) {
    // The field hosts tells whether the two host names are still in the block, and attributes
    // whether the volume's attributes were taken over.
    struct Case {
        const wchar_t* manufacturer;
        const wchar_t* root;
        std::int32_t volumeId;
        const wchar_t* subPath;
        const wchar_t* path;
        const wchar_t* dynamicPath;
        bool hosts;
        bool attributes;
    };
    // The path is the root, the sub-path and a closing backslash, with forward slashes turned
    // round: \\srv\share and news/today give \\srv\share\news\today\, and the dynamic part is
    // news\today\. INTERPLAY leaves the closing backslash off, and the comparison is
    // case-sensitive. The id -1 takes the path of the first volume but not its attributes, even
    // though that volume has some. An unknown id leaves the path empty and keeps the rest.
    const Case cases[] = {
        {L"GenericFileServer", L"D:\\media\\", 5, L"", L"D:\\media\\", L"", false, true},  // a drive is local
        {L"GenericFileServer", L"media", 5, L"", L"\\media\\", L"", true, true},           // a bare folder
        {L"INTERPLAY", L"media", 5, L"", L"\\media", L"", true, true},                     // as stored
        {L"Interplay", L"media", 5, L"", L"\\media\\", L"", true, true},                   // that word only
        {L"GenericFileServer", L"media", -1, L"", L"\\media\\", L"", true, false},         // the first volume
        {L"GenericFileServer", L"\\\\srv\\share", 5, L"news/today", L"\\\\srv\\share\\news\\today\\", L"news\\today\\",
         true, true},
        {L"GenericFileServer", L"media", 9, L"", L"", L"", true, false},  // not a volume of the server
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToUtf8(std::wstring(c.manufacturer) + L" " + c.root));
        const CServer server = serverWith(c.manufacturer, {{5, c.root}});
        const CSrvrParam block(&server, c.volumeId, c.subPath);
        EXPECT_EQ(block.m_path, c.path);
        EXPECT_EQ(block.m_dynamicPath, c.dynamicPath);
        EXPECT_EQ(block.m_primaryLogin.strHost.empty(), !c.hosts);
        EXPECT_EQ(block.m_transferLogin.strHost.empty(), !c.hosts);
        // A drive path clears the host names alone: the password and the user stay in the block.
        EXPECT_EQ(block.m_primaryLogin.strPass, L"secret");
        EXPECT_EQ(block.m_transferLogin.strUser, L"xuser");
        EXPECT_EQ(block.m_attributes.hasAttribute(L"quota"), c.attributes);
        // The id is kept as it was asked for, so -1 is not replaced by the id of the volume whose
        // path was used.
        EXPECT_EQ(block.m_volumeID, c.volumeId);
        EXPECT_EQ(block.m_serverID, 12);
        EXPECT_EQ(block.m_serverNameType, c.manufacturer);
        EXPECT_EQ(block.m_essenceHandlerNameType, L"Handler");
        EXPECT_EQ(block.m_serverType, SRVR_GENERIC_EDL);
        EXPECT_EQ(block.m_videoWrapper, 0x40u);
        EXPECT_EQ(block.m_transportType, TRANSPORT_SMB);
        EXPECT_EQ(block.m_serverAttributes, L"BROWSE_TYPE=FLAT_FILE;");
        EXPECT_EQ(block.m_metadataTempPath, L"\\\\meta\\tmp");
        EXPECT_EQ(block.m_metadataOutputMode, METADATAOUTPUTEITHERAFTERTRANSFER);
        EXPECT_TRUE(block.m_acceptsInPlace);
        EXPECT_EQ(block.m_plugins, server.externalPlugins);
        EXPECT_EQ(block.m_archiveDriverHostname, L"drive-host");
        EXPECT_EQ(block.m_archiveFileSystemName, L"fs");
        EXPECT_TRUE(block.m_refMoviePath.empty());
        EXPECT_EQ(block.m_videoStandards.size(), 0u);
    }
    // A null server is allowed and leaves the block empty, with server id 0 and not the -1 of a
    // fresh record.
    const CSrvrParam none(nullptr, 5);
    EXPECT_TRUE(none.m_path.empty());
    EXPECT_EQ(none.m_serverID, 0);
}
