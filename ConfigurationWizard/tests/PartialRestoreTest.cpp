/*
 * Drives the set-up from the discovery of the server types to a saved catalogue, then reads the
 * outcome back with SQL, so that what is judged is what reached the file and not what the store
 * holds in memory. setUpAndSave keeps the order the steps depend on: Discover fills in the types,
 * validateWorkingRoot brings the root into its final form, and the set-up takes both before the
 * store is saved. servers() turns the database into text, and fiveServers() builds the text to
 * expect from constants. Messages to the user are collected in m_messages instead of being shown.
 */
#include "ConfigurationRegistry.h"
#include "ModelTestSupport.h"
#include "PartialRestore.h"
#include "TableTestSupport.h"

// The partial-restore set-up on a temporary root reached as \\<host>\kxr\...
// through the share table: its folders, and its five servers judged by the
// sqlite3 shell once the store is saved; the working root's checks; and the
// servers and their movies kept over a second save.

using namespace modelTest;
using namespace ConfigurationWizard;

namespace {

class PartialRestoreSetUp : public ModelFixture {
protected:
    // The base comes first, since it makes the plug-in folder that installRestoreTypes copies
    // into. The plug-ins are in place before the store loads, so that Discover can find their
    // types afterwards.
    void SetUp() override {
        ModelFixture::SetUp();
        m_share = m_folder / "share";
        fs::create_directories(m_share);
        ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\" + host() + L"\\kxr", m_share));
        installRestoreTypes();
        setMessageHandler([this](const std::wstring& text, const std::wstring& caption) {
            m_messages.push_back(caption + L": " + text);
        });
        m_store = std::make_unique<FileStore>(catalogue());
        m_store->Load();
    }
    void TearDown() override {
        // The handler holds a pointer to this fixture, so it has to go before the fixture is
        // destroyed; a later message would otherwise be written to a dead m_messages.
        setMessageHandler({});
        ModelFixture::TearDown();
    }

    // With the share mapped to m_share, this root is the folder m_share/KXR on disk. It already
    // ends in a backslash, as validateWorkingRoot would leave it, so it can also go straight to
    // the set-up.
    std::wstring root() const { return L"\\\\" + host() + L"\\kxr\\KXR\\"; }
    fs::path catalogue() const { return m_folder / "KXR.db"; }

    // The set-up on the root, saved.
    void setUpAndSave() {
        // Discover runs on each call, so a second call in one test sees the store as it is by
        // then. A failed assertion below leaves only this helper: the calling test goes on, with
        // nothing saved.
        m_types.Discover(*m_store);
        std::wstring working = root();
        ASSERT_TRUE(validateWorkingRoot(working));
        ASSERT_TRUE(setUpPartialRestore(*m_store, m_types, working));
        m_store->Save();
    }

    // The rows of the five servers and their links, with the host's name as
    // <host>.
    std::string servers() {
        // The shell prints the five queries one after another, a line per row with | between the
        // columns, so the columns here and in kFiveServers must keep the same order. The join
        // drops a server whose type has no row in tServertype, which then shows as a missing line.
        std::string rows = sql(catalogue(),
                               "SELECT s.serverid, s.displayname, t.manufacturer, s.typemask, s.hostname, s.isvisible,"
                               " s.isBrowsable, s.maxSrcTransfers, s.maxDestTransfers, s.autoTransfer,"
                               " s.deleteOnCompletion, s.videoWrapper, s.MetadataOutputMode, s.MetadataSuccessPath,"
                               " s.MetadataFailurePath, s.MetadataTempPath, s.ServerAttributes"
                               " FROM tServers s JOIN tServertype t ON t.typeid = s.servertype ORDER BY s.serverid;"
                               "SELECT * FROM tVolumes ORDER BY volumeid;"
                               "SELECT srcserverid, destvolid, isactive FROM tDefaultSrcDestVols ORDER BY srcserverid;"
                               "SELECT * FROM tEDLEssenceVolumes ORDER BY serverid;"
                               "SELECT serverID, codecConfigName, isDefault, bitRate FROM tServerCodecLink;");
        for (std::size_t at; (at = rows.find(hostText())) != std::string::npos;) {
            rows.replace(at, hostText().size(), "<host>");
        }
        return rows;
    }

    fs::path m_share;
    // Held by pointer so that a test can replace it with a new store on the same file.
    std::unique_ptr<FileStore> m_store;
    KxrServerTypes m_types;
    std::vector<std::wstring> m_messages;
};

// The five servers on a new catalogue, their volumes (both numbered 1 to 5),
// the requests' destinations and EDL essence volumes.
constexpr const char* kFiveServers =
    R"(1|KXR CACHE|GENERICESSENCEARCHIVE|268435969|<host>|1|0|5|0|0|0|0|-1||||KXR_GREYWELL_ESSENCE_SRVR=yes;
2|Results QT|GENERICFILESERVER|515|<host>|1|1|1|999|0|0|2|3|\\<host>\kxr\KXR\KXR-RESULTS\QT\success\|\\<host>\kxr\KXR\KXR-RESULTS\QT\..\temp\||ALLOW_MOVIE_REPLACE=NoDelMedia;KEEP_SRC_AUDIO_LAYOUT=yes;NO_PART_TRANSCODE=1;PREVENT_OVERWRITE=1;PURGE_STALE_DEST_MOVIES=1;PURGE_STALE_MOVIES_TIME=2;USE_LOCK_FILES=1;
3|KXR Requests QT|TOLVERN|4609|<host>|1|1|5|0|2|1|0|-1|||\\<host>\kxr\KXR\KXR-REQUEST\temp\|BROWSE_THROUGH_LOCAL_PATHS=1;FAILED_FILE_LOCATION=\\\\<host>\\kxr\\KXR\\KXR-REQUEST\\QT\\fail\\;QT_NO_ESSENCE_VALIDATION_ON_PARSE=1;SRC_DOLBY_E=1;USE_LOCK_FILES=1;
4|Results MXF|GENERICFILESERVER|515|<host>|1|1|1|999|0|0|131072|3|\\<host>\kxr\KXR\KXR-RESULTS\MXF\success\|\\<host>\kxr\KXR\KXR-RESULTS\MXF\..\temp\||ALLOW_MOVIE_REPLACE=NoDelMedia;KEEP_SRC_AUDIO_LAYOUT=yes;MXF_PRESET=XDCAM;NO_PART_TRANSCODE=1;PREVENT_OVERWRITE=1;PURGE_STALE_DEST_MOVIES=1;PURGE_STALE_MOVIES_TIME=2;TRANSCODE_J2K=copy;USE_LOCK_FILES=1;
5|KXR Requests MXF|TOLVERN|4609|<host>|1|1|5|0|2|1|0|-1|||\\<host>\kxr\KXR\KXR-REQUEST\temp\|BROWSE_THROUGH_LOCAL_PATHS=1;FAILED_FILE_LOCATION=\\\\<host>\\kxr\\KXR\\KXR-REQUEST\\MXF\\fail\\;QT_NO_ESSENCE_VALIDATION_ON_PARSE=1;SRC_DOLBY_E=1;USE_LOCK_FILES=1;
1|1|KXR CACHE|\\<host>\kxr\KXR\|
2|2|Results QT - kxr|kxr\KXR\KXR-RESULTS\QT\|
3|3|KXR Requests QT|kxr\KXR\KXR-REQUEST\QT\|
4|4|Results MXF - kxr|kxr\KXR\KXR-RESULTS\MXF\|
5|5|KXR Request MXF|kxr\KXR\KXR-REQUEST\MXF\|
3|2|0
5|4|0
1|3
1|5
)";

// The codec links of each results server (2 and 4), in master list order:
// what their type's standards match (standard-definition MPEG-2 and 720-line
// JPEG 2000), those without a choice of rate as they are, MPEG-2 with one at
// any rate, and no other with one (JPEG 2000 720p).
constexpr const char* kResultsCodecs = R"(MPEG2 IMX 30000000b|0|30000000
MPEG2 IMX 40000000b|0|40000000
MPEG2 IMX 50000000b|0|50000000
MPEG2 SD|0|2147483647
MPEG2 IFrame SD|0|2147483647
Jpeg 2000 (Lossless) 720p|0|2147483647
MPEG2 720 progressive pass-through|0|0
MPEG2 1080 interlace pass-through|0|0
MPEG2 1080 progressive pass-through|0|0
)";

// What servers() shows of the set-up on a new catalogue.
std::string fiveServers() {
    std::string rows = kFiveServers;
    for (const char* server : {"2|", "4|"}) {
        const std::string codecs = kResultsCodecs;
        // Puts the server's id before each codec line, so the first becomes "2|MPEG2 IMX
        // 30000000b|0|30000000"; nine lines for two servers give 18 rows. The text must end in a
        // newline: the last step then lands on its size and ends the loop, whereas a failed find
        // plus one would be 0 and start it over.
        for (std::size_t line = 0; line < codecs.size(); line = codecs.find('\n', line) + 1) {
            rows += server + codecs.substr(line, codecs.find('\n', line) + 1 - line);
        }
    }
    return rows;
}

}  // namespace

TEST_F(PartialRestoreSetUp, TheFoldersAndTheFiveServersOfTheWorkingRoot) {
    setUpAndSave();
    const fs::path kxr = m_share / "KXR";
    // The empty name stands for the root folder itself.
    for (const char* folder : {"", "KXR-INDEX", "KXR-REQUEST", "KXR-REQUEST/success", "KXR-REQUEST/fail",
                               "KXR-REQUEST/QT", "KXR-REQUEST/QT/fail", "KXR-REQUEST/MXF", "KXR-REQUEST/MXF/fail",
                               "KXR-REQUEST/temp", "KXR-RESULTS/MXF", "KXR-RESULTS/QT"}) {
        EXPECT_TRUE(fs::is_directory(kxr / folder)) << folder;
    }
    EXPECT_EQ(servers(), fiveServers());
    // Discover leaves this id unset on a store without servers, so the set-up has filled it in: 1
    // is the volume of KXR CACHE.
    EXPECT_EQ(m_types.m_archiveVolumeId.get(), 1);
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(PartialRestoreSetUp, ASecondSaveKeepsTheServersIdsAndTheArchivedMoviesRows) {
    setUpAndSave();
    // The movie and its clip lie on volume 1, the archive's, so they show whether a second save
    // leaves that volume's contents alone.
    sql(catalogue(),
        "INSERT INTO tMovies (movieid, volumeid, name, internalid, MovieType) VALUES (40, 1, 'archived', 'a.tar', 3);"
        "INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid) VALUES (41, 40, 1, 'archived', 'a');");
    // As the configurator's next run: the file loaded anew, a server of
    // another kind added, then the set-up saved again.
    m_store = std::make_unique<FileStore>(catalogue());
    m_store->Load();
    // This server is only in memory when the set-up runs. The archive loaded from the file is
    // there beside it, so Discover accepts the store.
    CCfgServer other;
    other.m_displayName = L"Other";
    other.m_serverTypeId = m_store->GetServerTypeList().front().m_typeId;
    other.m_volumes.push_back(std::make_shared<CCfgVolume>());
    other.m_volumes.front()->m_volumeId = m_store->GetNewVolumeID();
    m_store->AddServer(&other);
    setUpAndSave();
    EXPECT_EQ(servers(), fiveServers());
    // Five and not six: the set-up has dropped the added server, while its own five kept their
    // ids.
    EXPECT_EQ(m_store->size(), 5u);
    EXPECT_EQ(sql(catalogue(), "SELECT movieid, volumeid FROM tMovies; SELECT clipid FROM tMovieClips"), "40|1\n41\n");
}

TEST_F(PartialRestoreSetUp, TheWorkingRootIsAUncFolderEndingInABackslash) {
    const std::wstring share = L"\\\\" + host() + L"\\kxr\\";
    struct Case {
        std::wstring typed;
        bool accepted;
        std::wstring root;
    };
    const Case cases[] = {
        {share + L"KXR", true, share + L"KXR\\"},
        {share + L"KXR/", true, share + L"KXR\\"},
        {share + L"KXR\\KXR-INDEX", true, share + L"KXR\\"},
        {share + L"KXR\\KXR-INDEX\\", true, share + L"KXR\\"},
        {share + L"KXR\\kxr-index\\", true, share + L"KXR\\kxr-index\\"},
        {L"", false, L""},
        {L"C:\\KXR\\", false, L"C:\\KXR\\"},
        {L"/srv/kxr", false, L"/srv/kxr\\"},
    };
    for (const Case& c : cases) {
        // The list belongs to the fixture, so without this a second refusal would be compared
        // along with the first one's message.
        m_messages.clear();
        std::wstring root = c.typed;
        EXPECT_EQ(validateWorkingRoot(root), c.accepted) << tnUtils::Strings::ToUtf8(c.typed);
        EXPECT_EQ(root, c.root) << tnUtils::Strings::ToUtf8(c.typed);
        const std::vector<std::wstring> refused = {
            L"Invalid configuration: You must specify a UNC Path e.g.\n    \\\\server\\share\\KXR\\"};
        EXPECT_EQ(m_messages, c.accepted ? std::vector<std::wstring>{} : refused) << tnUtils::Strings::ToUtf8(c.typed);
    }
}

TEST_F(PartialRestoreSetUp, FoldersThatCannotBeMadeLeaveTheStoreAsItWas) {
    setUpAndSave();
    // A plain file under the folder's name makes creating the folder fail. The real folder has to
    // go first to free the name.
    fs::remove_all(m_share / "KXR" / "KXR-RESULTS");
    halvex::test::writeFile(m_share / "KXR" / "KXR-RESULTS", "in the way");
    // The same address afterwards shows that the server list was not rebuilt, which equal contents
    // alone would not.
    const CCfgServer* before = m_store->GetServerList().front().get();
    EXPECT_FALSE(setUpPartialRestore(*m_store, m_types, root()));
    EXPECT_EQ(m_store->GetServerList().front().get(), before);
    EXPECT_EQ(m_store->size(), 5u);
    ASSERT_EQ(m_messages.size(), 1u);
    // Only the beginning is compared, which leaves the error code at the end open.
    const std::wstring expected = L"Invalid configuration: Failed to create KXR Working folder structures:\n    " +
                                  root() + L"\n    " + root() + L"KXR-REQUEST\\\nErrorCode: ";
    EXPECT_TRUE(m_messages.front().starts_with(expected)) << tnUtils::Strings::ToUtf8(m_messages.front());
    EXPECT_EQ(tableTest::levelsOf(m_log, "Failed to create ["), (std::vector<std::string>{"ERROR"}));
}

TEST_F(PartialRestoreSetUp, ACatalogueWithoutTheTypesOrWithServersButNoArchiveIsInvalid) {
    m_types.Discover(*m_store);
    EXPECT_FALSE(m_types.m_archiveVolumeId.isSet()) << "no servers yet: the set-up makes the archive";
    EXPECT_EQ(m_types.m_logLevel, 6);
    EXPECT_EQ(m_types.m_fileServerType.get().m_name, L"GENERICFILESERVER");

    // One server that is no archive is enough to make the catalogue invalid, whereas the empty
    // store above passed.
    CCfgServer plain;
    plain.m_serverTypeId = m_types.m_fileServerTypeId.get();
    m_store->AddServer(&plain);
    EXPECT_THROW(m_types.Discover(*m_store), tnDatabaseInvalidException);
    EXPECT_EQ(tableTest::levelsOf(m_log, "is invalid - no archive server"), (std::vector<std::string>{"CRITICAL"}));

    // Save is not called in this test, so the new store does not get the plain server from the
    // file, and the missing type alone is what Discover rejects.
    fs::remove(m_plugins / "tnpAVI.so");
    FileStore without(catalogue());
    without.Load();
    // Caught by hand because the exception must also name the catalogue it was thrown for.
    try {
        KxrServerTypes().Discover(without);
        ADD_FAILURE() << "discovered without the AVI type";
    } catch (const tnDatabaseInvalidException& e) {
        EXPECT_EQ(e.database(), tn::Path::file(wide(catalogue())));
    }
    EXPECT_EQ(tableTest::levelsOf(m_log, "is invalid - missing server type"), (std::vector<std::string>{"CRITICAL"}));
    // An id that was not discovered throws when read, so it cannot pass for a real one.
    EXPECT_THROW(KxrServerTypes().m_edlTypeId.get(), tnUnsetValueException);
}
