/*
 * Checks how a media path of an EDL is matched to one of the configured servers, and what the
 * matching server then writes into the transfer parameters. LocateEssenceServer settles a single
 * path and may rewrite it in place; LocateEssence does so for the files of a clip and fills a
 * SrvrParam. The file server cases run against real folders that the fixture makes, with server
 * roots pointing into them. The archive cases depend on an environment variable that has to be set
 * before the lookup.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LocateEssence.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAssetItem.h"
#include "tnErrorStringTable.h"
#include "tnException.h"

// The stand-in archives tnpDIVA.so and tnpS3CLOUD.so (tests/plugins) hold the
// movies EDL_TEST_HELD_MOVIES lists.

namespace fs = std::filesystem;

namespace {

// Expected and actual texts both pass through here, so a failed comparison prints as UTF-8 text.
std::string narrow(const std::wstring& text) { return tnUtils::Strings::ToUtf8(text); }

// A folder of this machine as the system writes it: rooted at a backslash.
std::wstring systemText(const fs::path& folder) {
    std::wstring text = folder.wstring();
    for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
    }
    return text;
}

// The handler name and the user "mover" are values a test can recognise later in the parameters,
// which shows which server they were taken from. The primary login gets the host alone, so a user
// found there must have come from elsewhere.
TNServer serverOf(const std::wstring& type, const std::vector<std::wstring>& roots, const std::wstring& host = {},
                  const std::wstring& attributes = {}) {
    TNServer server;
    server.strManufacturer = type;
    server.strEssenceHandlerManufacturer = type + L"Handler";
    server.TransferCredentials.strHost = host;
    server.TransferCredentials.strUser = L"mover";
    server.PrimaryCredentials.strHost = host;
    server.m_serverAttributes = attributes;
    for (const std::wstring& root : roots) {
        TNVolume volume;
        volume.strRootPath = root;
        server.volumeDeque.push_back(volume);
    }
    return server;
}

// Start 10 and 20 frames are the numbers behind the source duration of 30 expected further down.
std::shared_ptr<tnAssetItem> assetOf(const std::vector<std::wstring>& files) {
    auto item = std::make_shared<tnAssetItem>();
    item->uid = L"clip";
    item->start = 10;
    item->durationFrames.set(20);
    for (const std::wstring& file : files) item->addMediaFile(tn::Path(file, tn::Path::eAuto), 0, 2);
    return item;
}

class LocateEssenceTest : public ::testing::Test {
protected:
    // The volumes start out empty; each test puts in the files its cases need.
    LocateEssenceTest() : m_dir(halvex::test::freshDir("locate")) {
        for (const char* volume : {"vol1", "vol2", "vol3"}) fs::create_directories(m_dir / volume);
    }
    // The variable belongs to the whole process, so it is cleared here, where a test that stopped
    // at a failed assertion passes as well. Left set, it would make the archives hold movies in
    // later tests.
    ~LocateEssenceTest() override { ::unsetenv("EDL_TEST_HELD_MOVIES"); }

    std::wstring root(const char* volume) const { return systemText(m_dir / volume); }
    void touch(const char* volume, const char* name) const { halvex::test::writeFile(m_dir / volume / name, "x"); }

    fs::path m_dir;
};

// GenericFileServer with an unchanged path is also the answer when no server claims the file, as
// the relative AAF shows with an empty server list. The cases in which a root is searched
// therefore check the rewritten path as well as the type.
TEST_F(LocateEssenceTest, EachFileGoesToTheFirstBackEndThatClaimsIt) {
    touch("vol2", "a.mxf");
    touch("vol1", "b.mov");
    // b.xml lies beside b.mov and c.xml lies alone: asking for b.mxf has to give the movie, and
    // asking for c.mxf has to give nothing.
    touch("vol1", "b.xml");
    touch("vol1", "c.xml");
    // vol3 is no root of the server below. The file really exists, so the climbing cases would
    // find it if the dots were followed out of vol1.
    touch("vol3", "x.mxf");
    const std::wstring greywell = std::wstring(ServerAttributes::Keys::KXR_GREYWELL_ESSENCE_SRVR) + L"=1;";
    const TNServer files = serverOf(L"GenericFileServer", {root("vol1"), root("vol2")});
    const struct {
        const char* what;
        std::vector<TNServer> servers;
        std::wstring file;
        std::wstring type;
        // Empty: the path stays as the EDL gave it.
        std::wstring located;
    } cases[] = {
        {"a drive path against another host's volume",
         {serverOf(L"GenericFileServer", {L"media"}, L"srv")},
         L"D:\\media\\a.mxf",
         L"GenericFileServer",
         L""},
        {"a path on a host's volume",
         {serverOf(L"GenericFileServer", {L"media"}, L"srv:2100")},
         L"\\\\srv\\media\\a.mxf",
         L"GenericFileServer",
         L""},
        {"a relative name under the second root", {files}, L"a.mxf", L"GenericFileServer", root("vol2") + L"\\a.mxf"},
        {"another extension of the name, never a sidecar",
         {files},
         L"b.mxf",
         L"GenericFileServer",
         root("vol1") + L"\\b.mov"},
        {"a sidecar alone is no essence", {files}, L"c.mxf", L"GenericFileServer", L""},
        {"a Greywell archive before a Nexio server claims all",
         {serverOf(L"GenericEssenceArchive", {L"arc"}, L"", greywell), serverOf(L"LEITCH", {L"nexio"})},
         L"clip0001",
         L"GenericEssenceArchive",
         L""},
        {"a Nexio server claims a bare name", {serverOf(L"LEITCH", {root("vol1")})}, L"clip0001", L"LEITCH", L""},
        {"AVI in any case", {}, L"movie.AVI", L"AVI", L""},
        {"a rooted AAF", {}, L"\\\\srv\\media\\movie.aaf", L"Avid", L""},
        {"a relative AAF", {}, L"movie.aaf", L"GenericFileServer", L""},
        {"a name climbing out of the root", {files}, L"..\\vol3\\x.mxf", L"GenericFileServer", L""},
        {"a rooted path climbing out of the root",
         {files},
         root("vol1") + L"\\..\\vol3\\x.mxf",
         L"GenericFileServer",
         L""},
        {"a Greywell archive never claims a climbing name",
         {serverOf(L"GENERICESSENCEARCHIVE", {L"arc"}, L"", greywell)},
         L"..\\x",
         L"GenericFileServer",
         L""},
        {"a wildcard is no name", {files}, L"*.mxf", L"GenericFileServer", L""},
        {"nor is a wildcard folder", {files}, L"a*/.", L"GenericFileServer", L""},
        {"nor a wildcard folder of a name", {files}, L"vol?\\a", L"GenericFileServer", L""},
        {"nor dots", {files}, L"..", L"GenericFileServer", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SrvrParam params;
        // The order of the list matters: in the Greywell case both servers would take the bare
        // name, and the one listed first is expected.
        params.m_EssenceSrvrs.assign(c.servers.begin(), c.servers.end());
        tn::Path file(c.file, tn::Path::eAuto);
        std::shared_ptr<EdlEssenceSrvr> backEnd;
        EXPECT_EQ(LocateEssenceServer(params, file, backEnd), TN_S_OK);
        // Stops the test here, as the next line reads through the pointer.
        ASSERT_TRUE(backEnd);
        EXPECT_EQ(narrow(backEnd->server().strManufacturer), narrow(c.type));
        // An unchanged path is compared with the EDL's text after the same tn::Path parsing, so a
        // difference in separators made by that parsing does not count as a rewrite.
        EXPECT_EQ(narrow(file.str()), narrow(c.located.empty() ? tn::Path(c.file, tn::Path::eAuto).str() : c.located));
    }
}

// Letter case counts in folder names but not in the host name or in the last part of the path. So
// sub\C.MXF finds c.mxf while SUB\c.mxf does not, and \\SRV\media matches the volume on srv while
// \\srv\MEDIA does not. The wildcard in sub\C.* is not expanded, although c.mxf would fit it.
TEST_F(LocateEssenceTest, FoldersInAnotherLetterCaseAreOtherFolders) {
    touch("vol1", "a.mxf");
    fs::create_directories(m_dir / "vol1" / "sub");
    touch("vol1", "sub/c.mxf");
    SrvrParam params;
    // Neither server has the type GenericFileServer, so in this table that name means that no
    // server claimed the path.
    params.m_EssenceSrvrs = {serverOf(L"Files", {root("vol1")}), serverOf(L"Share", {L"media"}, L"srv")};
    const struct {
        std::wstring file;
        const char* type;
    } cases[] = {
        {tnUtils::Strings::ToUpper(root("vol1")) + L"\\a.mxf", "GenericFileServer"},
        {root("vol1") + L"\\a.mxf", "Files"},
        {L"SUB\\c.mxf", "GenericFileServer"},
        {L"sub\\C.*", "GenericFileServer"},
        {L"sub\\C.MXF", "Files"},
        {L"\\\\SRV\\media\\a.mxf", "Share"},
        {L"\\\\srv\\MEDIA\\a.mxf", "GenericFileServer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.file));
        tn::Path file(c.file, tn::Path::eAuto);
        std::shared_ptr<EdlEssenceSrvr> backEnd;
        LocateEssenceServer(params, file, backEnd);
        EXPECT_EQ(narrow(backEnd->server().strManufacturer), c.type);
    }
}

// The three files lie on three different servers. The file list keeps each file under the root
// where it was found, but a record has room for one server's type, login and folder, and those
// come from the third.
TEST_F(LocateEssenceTest, TheClipsRecordTakesTheServerOfItsLastFile) {
    touch("vol1", "one.mxf");
    touch("vol2", "two.wav");
    touch("vol3", "three.wav");
    SrvrParam params;
    // Values left from an earlier use of the record. The workgroup has to end up empty rather than
    // stay "group", the plug-in list has to be cleared and delMovie has to fall back to 0; a fill
    // that skipped empty fields would leave the old ones behind.
    params.TransferCredentials = {L"old-host", L"group", L"old-user", L"old-pass"};
    params.plugins[1] = {};
    params.delMovie = 1;
    params.m_EssenceSrvrs = {serverOf(L"First", {root("vol1")}), serverOf(L"Second", {root("vol2")}),
                             serverOf(L"Third", {root("vol3")}, L"", L"THIRD=3;")};
    // Set on the last server only, so finding it in the record again points to the third server.
    params.m_EssenceSrvrs.back().m_ArchiveDriverHostname = L"driver";
    auto asset = assetOf({L"one.mxf", L"two.wav", L"three.wav"});
    asset->endFrame = 0;
    asset->startTimecode = 0x01000000;

    EXPECT_EQ(LocateEssence(params, *asset), TN_S_OK);
    EXPECT_EQ(narrow(params.serverNameType), "Third");
    EXPECT_EQ(narrow(params.essenceHandlerNameType), "ThirdHandler");
    EXPECT_EQ(narrow(params.TransferCredentials.strUser), "mover");
    EXPECT_EQ(narrow(params.TransferCredentials.strWorkgroup), "");
    EXPECT_EQ(narrow(params.m_ArchiveDriverHostname), "driver");
    EXPECT_TRUE(params.plugins.empty());
    EXPECT_EQ(params.delMovie, 0);
    // The expected path is the folder of the last file's volume, without a drive or host and
    // rooted at one backslash.
    EXPECT_EQ(narrow(params.path), narrow(L"\\" + tn::Path::folder(root("vol3") + L"\\").components().dir()));
    ASSERT_EQ(params.fileList.size(), 3u);
    EXPECT_EQ(narrow(params.fileList[0].path.str()), narrow(root("vol1") + L"\\one.mxf"));
    EXPECT_EQ(narrow(params.fileList[2].path.str()), narrow(root("vol3") + L"\\three.wav"));
    // No part of the clip is selected at this stage: in point and duration are both -1, while the
    // source duration is start 10 plus 20 frames, 30.
    EXPECT_EQ(params.inPoint, -1);
    EXPECT_EQ(params.m_Duration, -1);
    EXPECT_EQ(params.srcDuration, 30);
    EXPECT_EQ(params.startTimecode, 0x01000000);
    // The entry that disables the record test comes before the server's own attributes.
    EXPECT_EQ(narrow(params.serverAttributes), "DISABLE_RECORD_TEST=1;THIRD=3;");
}

// Traced for the third case: "A=1;" is there already, "DISABLE_RECORD_TEST=1;" is added since the
// name is absent, and the server's "NEXIO=2;" goes last. An entry already present keeps its value,
// even 0. For a recording clip nothing is appended, not even the server's attributes.
TEST_F(LocateEssenceTest, TheRecordTestIsDisabledUnlessTheClipIsRecording) {
    const struct {
        const char* what;
        std::wstring before;
        bool recording;
        std::wstring serverAttributes;
        std::wstring after;
    } cases[] = {
        {"added", L"", false, L"", L"DISABLE_RECORD_TEST=1;"},
        {"a value there stays", L"DISABLE_RECORD_TEST=0;", false, L"", L"DISABLE_RECORD_TEST=0;"},
        {"the server's attributes follow", L"A=1;", false, L"NEXIO=2;", L"A=1;DISABLE_RECORD_TEST=1;NEXIO=2;"},
        {"a recording clip keeps the text", L"A=1;", true, L"NEXIO=2;", L"A=1;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SrvrParam params;
        params.serverAttributes = c.before;
        params.m_EssenceSrvrs = {serverOf(L"LEITCH", {L"v"}, L"nexio", c.serverAttributes)};
        auto asset = assetOf({L"clip0001"});
        asset->transferWhileRecord = c.recording;
        EXPECT_EQ(LocateEssence(params, *asset), TN_S_OK);
        EXPECT_EQ(narrow(params.serverAttributes), narrow(c.after));
    }
}

// The login replaces the "mover" that serverOf puts into the transfer credentials. Without
// attributes the user is "sub-user" with an empty password; NEXIO_SUB_USER and
// NEXIO_SUB_USER_PASSWORD override the two.
TEST_F(LocateEssenceTest, ANexioClipIsReadByFtpWithTheSubUsersLogin) {
    const struct {
        std::wstring attributes;
        const char* user;
        const char* password;
    } cases[] = {{L"", "sub-user", ""}, {L"NEXIO_SUB_USER=ingest;NEXIO_SUB_USER_PASSWORD=pw;", "ingest", "pw"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.attributes));
        SrvrParam params;
        params.m_EssenceSrvrs = {serverOf(L"Leitch", {L"v"}, L"nexio:21", c.attributes)};
        auto asset = assetOf({L"clip0001"});
        // The attribute text of a recording clip is left alone, yet the login is still read from
        // the server's own attributes.
        asset->transferWhileRecord = true;
        EXPECT_EQ(LocateEssence(params, *asset), TN_S_OK);
        EXPECT_EQ(params.transportType, TRANSPORT_FTP);
        EXPECT_EQ(narrow(params.path), "\\");
        // The port stays part of the host text.
        EXPECT_EQ(narrow(params.TransferCredentials.strHost), "nexio:21");
        EXPECT_EQ(narrow(params.TransferCredentials.strUser), c.user);
        EXPECT_EQ(narrow(params.TransferCredentials.strPass), c.password);
        EXPECT_EQ(narrow(params.file), "clip0001");
    }
}

// In the first case each side brings 603 characters, 1206 together. In the second the record's own
// text has 1013 characters before the 22 of the record test entry are counted. The two failures
// carry different codes, so a caller can tell which text was at fault.
TEST_F(LocateEssenceTest, AttributeTextsThatDoNotFitAreRefusedNotCut) {
    const std::wstring longValue(600, L'v');
    const struct {
        const char* what;
        std::wstring before;
        std::wstring serverAttributes;
        tnResult code;
    } cases[] = {
        {"together too long", L"A=" + longValue + L";", L"B=" + longValue + L";", TN_E_FAIL},
        {"the first alone too long", L"A=" + std::wstring(1010, L'v') + L";", L"", TN_E_INVALID_PARAMETERS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SrvrParam params;
        params.serverAttributes = c.before;
        params.m_EssenceSrvrs = {serverOf(L"LEITCH", {L"v"}, L"", c.serverAttributes)};
        auto asset = assetOf({L"clip0001"});
        try {
            LocateEssence(params, *asset);
            // Reached only when the call returns normally; without it a text that was silently cut
            // would pass the test.
            ADD_FAILURE() << "no failure";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), c.code);
        }
    }
    // No server is configured here, so the refusal comes from the empty name itself and not from a
    // server's answer.
    SrvrParam params;
    auto unnamed = assetOf({L""});
    try {
        LocateEssence(params, *unnamed);
        ADD_FAILURE() << "an empty name was located";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_EDL_MISSING_CLIP_UID);
    }
}

// DIVA is asked for the bare name: E:\x\held.mxf loses its folder and extension and is looked up
// as "held" under the server's root, and the path itself stays as it was. S3 keeps the extension
// and turns a relative name into a full one, so a.mxf becomes \\s3\bucket\a.mxf.
TEST_F(LocateEssenceTest, ArchivesAreAskedThroughTheirOwnPlugins) {
    const std::wstring bucket = L"bucket";
    ::setenv("EDL_TEST_HELD_MOVIES", "\\diva\\root|held;bucket\\|a.mxf;bucket\\deep\\|b.mxf", 1);
    const struct {
        const char* what;
        TNServer server;
        std::wstring file;
        bool claimed;
        std::wstring located;
    } cases[] = {
        {"DIVA holds the name without its extension", serverOf(L"DIVA", {L"\\diva\\root"}), L"E:\\x\\held.mxf", true,
         L""},
        {"DIVA lacks it", serverOf(L"DIVA", {L"\\diva\\root"}), L"other.mxf", false, L""},
        {"DIVA never asked a climbing name", serverOf(L"DIVA", {L"\\diva\\root"}), L"..\\held.mxf", false, L""},
        {"S3 relative in its bucket", serverOf(L"S3CLOUD", {bucket}, L"s3"), L"a.mxf", true, L"\\\\s3\\bucket\\a.mxf"},
        {"S3 rooted on its host", serverOf(L"S3CLOUD", {bucket}, L"s3"), L"\\\\s3\\bucket\\deep\\b.mxf", true,
         L"\\\\s3\\bucket\\deep\\b.mxf"},
        {"S3 another host", serverOf(L"S3CLOUD", {bucket}, L"s3"), L"\\\\other\\bucket\\a.mxf", false, L""},
        {"S3 climbing out of the bucket", serverOf(L"S3CLOUD", {bucket}, L"s3"), L"..\\other\\a.mxf", false, L""},
        {"an archive without a plug-in claims nothing", serverOf(L"NoSuchArchive", {L"\\none"}), L"held", false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SrvrParam params;
        params.m_EssenceSrvrs = {c.server};
        tn::Path file(c.file, tn::Path::eAuto);
        // Taken before the call, because the lookup may rewrite the path it is given.
        const std::wstring before = file.str();
        std::shared_ptr<EdlEssenceSrvr> backEnd;
        LocateEssenceServer(params, file, backEnd);
        // A file that is not claimed still gets a back end, only one of another type, so the type
        // tells whether the archive took it.
        EXPECT_EQ(backEnd->server().strManufacturer == c.server.strManufacturer, c.claimed);
        EXPECT_EQ(narrow(file.str()), narrow(c.located.empty() ? before : c.located));
    }
}

TEST_F(LocateEssenceTest, AnS3ClipIsReadWithTheTransferLoginAsItsPrimaryOne) {
    ::setenv("EDL_TEST_HELD_MOVIES", "bucket\\|a.mxf", 1);
    TNServer server = serverOf(L"S3CLOUD", {L"bucket"}, L"s3");
    // Differs from the primary host "s3" that serverOf sets, so the checks below can tell which
    // login was copied.
    server.TransferCredentials = {L"s3-transfer", L"group", L"key", L"secret"};
    SrvrParam params;
    // Host, user and password are overwritten while the workgroup is not: "kept" survives although
    // the transfer login carries "group".
    params.PrimaryCredentials.strWorkgroup = L"kept";
    params.m_EssenceSrvrs = {server};
    auto asset = assetOf({L"a.mxf"});
    EXPECT_EQ(LocateEssence(params, *asset), TN_S_OK);
    EXPECT_EQ(narrow(params.serverNameType), "S3CLOUD");
    EXPECT_EQ(narrow(params.PrimaryCredentials.strHost), "s3-transfer");
    EXPECT_EQ(narrow(params.PrimaryCredentials.strUser), "key");
    EXPECT_EQ(narrow(params.PrimaryCredentials.strPass), "secret");
    EXPECT_EQ(narrow(params.PrimaryCredentials.strWorkgroup), "kept");
    // For S3 the file field holds the full located path, unlike the Nexio clip above, which keeps
    // its bare name.
    EXPECT_EQ(narrow(params.file), "\\\\s3\\bucket\\a.mxf");
}

}  // namespace
