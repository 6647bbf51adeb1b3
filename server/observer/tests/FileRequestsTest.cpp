/*
 * Drives the publish and file-fetch requests from end to end and holds the endpoint to exact
 * replies. The fixture fills the folders and the catalogue, then connects one peer client to a
 * fresh endpoint. A test sends a line of request words, compares the whole printed reply, and then
 * looks at the folders and the captured log for what the endpoint did. Two tests need no fixture
 * and call the path helpers publishFolder and isPlainFileName directly. The share mapping and the
 * catalogue rows have to agree with the folders on disk, so they are all made in one set-up.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CBrowseCfg.h"
#include "CObserverEndpoint.h"
#include "CServer.h"
#include "CapturedLog.h"
#include "ObserverFiles.h"
#include "ObserverTestSupport.h"

// Publishing and the files clients fetch, asked on the wire by the python3
// peer, against folders of a temporary tree: an editing system's publish
// share of the host "H" mapped to a folder, publish and metadata roots given
// as absolute paths, and the capture-definition, client, reference and media
// folders. The requests only read the catalogue, which the sqlite3 shell made.

namespace {

namespace fs = std::filesystem;
using observerTest::ObserverFixture;

// The length goes along with the pointer, so zero bytes inside the content are kept. Expected
// replies are built with this because the peer prints file blocks as hex.
std::string hexOf(const std::string& bytes) {
    return halvex::test::hexText({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A native path in the system's form: the same folder, rooted at "\".
std::string systemForm(const fs::path& path) {
    // For example /tmp/t/ref/news.mxf becomes \tmp\t\ref\news.mxf. Only the separators change, so
    // the result still names the same place once the endpoint turns it back into a native path.
    std::string text = path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Lists one level only and counts directories as names too, which the failure tests rely on. A set
// makes the comparison independent of the order in which the system lists a folder.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class ObserverFileRequests : public ObserverFixture {
protected:
    // The order matters: the base makes the temporary tree and the catalogue, then come folders,
    // files and rows, and the client connects last, when everything a request can ask for is in
    // place.
    void SetUp() override {
        ObserverFixture::SetUp();
        // A skip in the base set-up only leaves that function, so without this check the steps
        // below would run with an empty m_folder.
        if (IsSkipped()) return;
        TNCOM_NEED_PYTHON();
        // The folder is deliberately not called Publish: a file can only arrive here through the
        // share mapping made below, not by a path that happens to match.
        m_editShare = m_folder / "H-Publish";
        m_sequences = m_editShare / "Seq";
        m_fcpPublish = m_folder / "fcp-publish";
        m_metadata = m_folder / "meta";
        m_definitions = m_folder / "mdcd";
        m_defaults = m_folder / "client" / "Client Defaults";
        m_references = m_folder / "ref";
        for (const auto& folder : {m_sequences, m_fcpPublish, m_metadata, m_definitions, m_defaults, m_references})
            fs::create_directories(folder);
        halvex::platform::setShareMapping(L"\\\\H\\Publish", m_editShare);

        // Lies one level above the definitions folder and two above the client defaults, which is
        // where ..\secret.txt and ..\..\secret.txt would lead from them. The refusals are
        // therefore about the name and not about a missing file.
        halvex::test::writeFile(m_folder / "secret.txt", "not for clients");
        halvex::test::writeFile(m_definitions / "capture.xml", "<capture/>");
        halvex::test::writeFile(m_definitions / "capture.ini", "[capture]");
        halvex::test::writeFile(m_definitions / "extra.ini", "[extra]");
        halvex::test::writeFile(m_defaults / "prefs.xml", "<prefs/>");
        // 102401 bytes are 100 * 1024 + 1. The file exists and has a plain name, so only its size
        // can make the request for it fail.
        halvex::test::writeFile(m_defaults / "huge.xml", std::string(102401, 'x'));
        halvex::test::writeFile(m_references / "news.mxf", "reference news");
        fs::create_directories(m_media / "pfc");
        fs::create_directories(m_media / "genealogy");
        // The reports are named after the movie's file: news.mxf has only a pfc report, both.mxf
        // has one in each folder, so the tests can tell a missing genealogy report from a missing
        // movie.
        halvex::test::writeFile(m_media / "pfc" / "news.xml", "<pfc news/>");
        halvex::test::writeFile(m_media / "pfc" / "both.xml", "<pfc both/>");
        halvex::test::writeFile(m_media / "genealogy" / "both.xml", "<genealogy/>");

        // Type masks: 0x4000000 an editing system's publish server (type 20),
        // 0x80000 a publish server of type 14, 0x40000 type 13; 2 a destination.
        std::string statements = R"(
            INSERT INTO tServerType VALUES (1, 'ObserverRecorder');
            INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, hostname, displayname,
                                  MetadataTempPath, MetadataDlgFile) VALUES
              (1, 1, 1, 1, 1, 'HOST', 'Source', NULL, 'capture.xml'),
              (20, 1, 67108866, 1, 0, 'H', 'Interplay Publish', NULL, NULL),
              (14, 1, 524290, 1, 0, '', 'FCP Publish', NULL, NULL),
              (13, 1, 262146, 1, 0, 'HOST', 'FCP', 'META', NULL),
              (15, 1, 262146, 1, 0, 'HOST', 'FCP bare', NULL, NULL),
              (30, 1, 67108866, 1, 0, 'H', 'Empty', NULL, NULL);
            INSERT INTO tVolumes VALUES (10, 1, 'Ingest', 'media', NULL), (200, 20, 'Seq', '\Publish\Seq\', NULL),
              (140, 14, 'P', 'P14', NULL), (130, 13, 'F', 'media', NULL), (150, 15, 'F', 'media', NULL);
            INSERT INTO tPaths VALUES (1, 'CLIENT'), (3, 'MDCD');
            INSERT INTO tReferenceVolumes VALUES (10, 'REF');
            INSERT INTO tMovies VALUES (100, 10, 'News', 'news.mxf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (102, 10, 'Both', 'both.mxf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0);
        )";
        // Values known only at run time. P14 ends with a backslash and belongs to the server with
        // an empty host, whose root is taken as it stands.
        const std::pair<std::string, std::string> placeholders[] = {
            {"HOST", observerTest::utf8(host())},     {"META", systemForm(m_metadata)},
            {"P14", systemForm(m_fcpPublish) + "\\"}, {"CLIENT", systemForm(m_folder / "client")},
            {"MDCD", systemForm(m_definitions)},      {"REF", systemForm(m_references)},
        };
        // The quotes are part of the search, so only a whole SQL literal matches and a path
        // already put in that happens to contain REF or META is left alone. Replacing from at + 1
        // keeps the quotes.
        for (const auto& [name, text] : placeholders) {
            for (std::size_t at; (at = statements.find("'" + name + "'")) != std::string::npos;)
                statements.replace(at + 1, name.size(), text);
        }
        sql(statements);
        m_endpoint = std::make_unique<CObserverEndpoint>(std::make_shared<CBrowseCfg>());
        // Last on purpose: a fatal failure inside connect returns only from connect, and nothing
        // after it may count on a connected client.
        m_client.connect(*m_endpoint);
    }
    // The endpoint goes before the mapping and before the base's instance and catalogue state,
    // because its requests use all of them. The client stays until the fixture itself is
    // destroyed.
    void TearDown() override {
        m_endpoint.reset();
        halvex::platform::removeShareMapping(L"\\\\H\\Publish");
        ObserverFixture::TearDown();
    }
    // Words are the request's number and its fields, with single quotes around a field that has
    // spaces or is empty, and file contents in hex. The reply carries the number plus one, the
    // fields parted by bars, and the result code last.
    std::string request(const std::string& words) { return m_client.request(words); }

    fs::path m_editShare, m_sequences, m_fcpPublish, m_metadata, m_definitions, m_defaults, m_references;
    std::unique_ptr<CObserverEndpoint> m_endpoint;
    observerTest::PeerClient m_client;
};

}  // namespace

TEST(PublishFolder, TheFirstVolumesRootBehindTheHost) {
    struct Case {
        const wchar_t* host;
        const wchar_t* root;
        const wchar_t* folder;
    };
    const Case cases[] = {
        {L"H", L"\\Publish\\Seq\\", L"\\\\H\\Publish\\Seq\\"},
        {L"H", L"/Publish\\Seq/", L"\\\\H\\Publish\\Seq\\"},
        {L"H", L"\\Publish", L"\\\\H\\Publish\\"},
        // Without a host, the root keeps its start: never a relative folder.
        {L"", L"\\srv\\publish\\", L"\\srv\\publish\\"},
        {L"", L"X:\\publish", L"X:\\publish\\"},
    };
    for (const auto& c : cases) {
        CServer server;
        server.hostLogin.strHost = c.host;
        server.volumes.push_back(std::make_unique<CVolume>());
        server.volumes.back()->rootPath = c.root;
        // A second volume is present in each case to show that its root has no influence on the
        // result.
        server.volumes.push_back(std::make_unique<CVolume>());
        server.volumes.back()->rootPath = L"\\second";
        EXPECT_EQ(halvexObserver::publishFolder(server), c.folder) << c.root;
    }
    // Without a volume there is no root to build on, and the answer is empty text instead of a
    // bare host.
    EXPECT_EQ(halvexObserver::publishFolder(CServer()), L"");
}

// Dots are harmless inside a name, so a..b.xml passes, but a name that is just one or two dots is
// refused, as are the empty name, either slash, a colon and an embedded zero character.
TEST(PlainFileName, OnlyANameInsideItsFolder) {
    for (const wchar_t* name : {L"extra.ini", L"a..b.xml", L"~x", L"Name with spaces.xml"})
        EXPECT_TRUE(halvexObserver::isPlainFileName(name)) << name;
    // The strings are std::wstring because of the last one: its length of 3 is given explicitly,
    // while a plain pointer would end at the zero and test the acceptable name "a".
    for (const std::wstring& name : std::vector<std::wstring>{L"", L".", L"..", L"..\\x", L"../x", L"sub\\x", L"sub/x",
                                                              L"C:x", L"\\x", std::wstring(L"a\0b", 3)})
        EXPECT_FALSE(halvexObserver::isPlainFileName(name)) << observerTest::utf8(name);
}

TEST_F(ObserverFileRequests, AnEditingSystemsPublishFolderGetsItsFiles) {
    halvex::test::CapturedLog log;
    // Slash and colon in the movie name become hyphens and the prefix is joined with a dot, so
    // a/b:c with PRJ gives PRJ.a-b-c. The three blocks then become the main file, the _TN.xml file
    // and the .med file.
    EXPECT_EQ(request("190 'Interplay Publish' a/b:c PRJ 0a0b 0c 0d"), "REPLY 191 0x00000000");
    EXPECT_EQ(halvex::test::readFile(m_sequences / "PRJ.a-b-c.aaf"), "\x0a\x0b");
    EXPECT_EQ(halvex::test::readFile(m_sequences / "PRJ.a-b-c_TN.xml"), "\x0c");
    EXPECT_EQ(halvex::test::readFile(m_sequences / "PRJ.a-b-c.med"), "\x0d");
    EXPECT_TRUE(log.contains("Publishing movie \"a-b-c\" to publish server \"Interplay Publish\""));

    // No description: two files.
    EXPECT_EQ(request("190 'Interplay Publish' Promo '' 01 02 ''"), "REPLY 191 0x00000000");
    // The files of the first publish are still there. An empty prefix leaves out the dot as well,
    // hence Promo.aaf.
    EXPECT_EQ(namesIn(m_sequences), (std::set<std::string>{"PRJ.a-b-c.aaf", "PRJ.a-b-c_TN.xml", "PRJ.a-b-c.med",
                                                           "Promo.aaf", "Promo_TN.xml"}));

    // A server without a host: its root as it stands.
    EXPECT_EQ(request("190 'FCP Publish' Promo '' 01 02 03"), "REPLY 191 0x00000000");
    // The main file ends in .xml on this server of type 14, where the editing system's server got
    // .aaf.
    EXPECT_EQ(namesIn(m_fcpPublish), (std::set<std::string>{"Promo.xml", "Promo_TN.xml", "Promo.med"}));
    EXPECT_EQ(halvex::test::readFile(m_fcpPublish / "Promo.xml"), "\x01");
}

TEST_F(ObserverFileRequests, ARefusedPublishWritesNothing) {
    halvex::test::CapturedLog log;
    struct Case {
        const char* server;
        const char* line;
    };
    // One case for each reason to refuse: a type that takes no such publish, an unknown name, and
    // server 30, which has no row in tVolumes. The client sees the same code for all three, so the
    // log line is what tells them apart.
    const Case cases[] = {
        {"FCP", "Unexpected publish server type 13 - error 0x80004005"},
        {"Nope", "Unexpected publish server name Nope - error 0x80004005"},
        {"Empty", "No volumes on publish server Empty - error 0x80004005"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request(std::string("190 '") + c.server + "' Seq PRJ 01 02 03"), "REPLY 191 0x80004005");
        EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
    // SetUp leaves these three folders empty, so a single stray file from a refused request would
    // show.
    for (const auto& folder : {m_sequences, m_fcpPublish, m_metadata}) EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ObserverFileRequests, AFailedPublishTakesBackOnlyWhatItWrote) {
    // The main file cannot be written: the two written before it go.
    fs::create_directory(m_sequences / "PRJ.fail.aaf");
    // A directory with the file's name blocks the write, whatever rights the test runs with. Only
    // a code other than zero is asked for, not a particular one.
    EXPECT_NE(request("190 'Interplay Publish' fail PRJ 01 02 03"), "REPLY 191 0x00000000");
    // The blocking directory is the one name left: clean-up removes what this publish wrote and
    // leaves what was in its way.
    EXPECT_EQ(namesIn(m_sequences), std::set<std::string>{"PRJ.fail.aaf"});

    // A file published before and not written this time stays.
    halvex::test::writeFile(m_sequences / "PRJ.keep.aaf", "published before");
    fs::create_directory(m_sequences / "PRJ.keep_TN.xml");
    EXPECT_NE(request("190 'Interplay Publish' keep PRJ 01 02 03"), "REPLY 191 0x00000000");
    // The content is compared, not just the existence, so a file that had been opened and emptied
    // would be noticed.
    EXPECT_EQ(halvex::test::readFile(m_sequences / "PRJ.keep.aaf"), "published before");
    EXPECT_FALSE(fs::exists(m_sequences / "PRJ.keep.med"));
    // A file of an earlier publish that this one cannot open stays as it was:
    // a program running from it refuses every writer, root's too.
    const fs::path busy = m_sequences / "PRJ.busy.aaf";
    // A real program is needed, since it must be started from this path; copy_file brings the
    // execute permission along.
    fs::copy_file("/bin/sleep", busy);
    const pid_t running = ::fork();
    if (running == 0) {
        ::execl(busy.c_str(), busy.c_str(), "30", nullptr);
        ::_exit(127);
    }
    // A failed fork gives -1, and the kill below with -1 would signal every process this user may
    // signal.
    ASSERT_GT(running, 0);
    // Until the exec has happened the child still runs the test program, and the copy could be
    // written. The link /proc/<pid>/exe changes to the copy at that moment. Failures to read it
    // give an empty path and count as not yet, for ten seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    while (fs::read_symlink("/proc/" + std::to_string(running) + "/exe", error) != busy &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto size = fs::file_size(busy);
    EXPECT_NE(request("190 'Interplay Publish' busy PRJ 01 02 03"), "REPLY 191 0x00000000");
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    // The child is already killed and reaped here, so leaving the test at this check does not
    // leave a process behind.
    ASSERT_TRUE(fs::exists(busy));
    EXPECT_EQ(fs::file_size(busy), size);
    EXPECT_FALSE(fs::exists(m_sequences / "PRJ.busy_TN.xml"));
    EXPECT_FALSE(fs::exists(m_sequences / "PRJ.busy.med"));
}

TEST_F(ObserverFileRequests, PublishItemsAreWrittenInListOrder) {
    // Each item is an ending and its bytes in hex, parted by commas. The ending is put straight
    // after the name and cleaned like it, so _x:y.xml gives PRJ.Seq1_x-y.xml.
    EXPECT_EQ(request("226 'Interplay Publish' Seq1 PRJ .aaf=0a,_x:y.xml=,.med=0b"), "REPLY 227 0x00000000");
    EXPECT_EQ(namesIn(m_sequences), (std::set<std::string>{"PRJ.Seq1.aaf", "PRJ.Seq1_x-y.xml", "PRJ.Seq1.med"}));
    // An item without bytes still makes an empty file, unlike an empty description in request 190,
    // which makes none.
    EXPECT_EQ(halvex::test::readFile(m_sequences / "PRJ.Seq1_x-y.xml"), "");
    EXPECT_EQ(halvex::test::readFile(m_sequences / "PRJ.Seq1.med"), "\x0b");

    // Other servers take the items in their metadata folder; one without it
    // takes none.
    EXPECT_EQ(request("226 FCP Seq2 '' .xml=01"), "REPLY 227 0x00000000");
    EXPECT_EQ(namesIn(m_metadata), std::set<std::string>{"Seq2.xml"});
    EXPECT_EQ(request("226 'FCP bare' Seq2 '' .xml=01"), "REPLY 227 0x80004005");

    fs::create_directory(m_sequences / "PRJ.Seq3.med");
    // The first item is written before the blocked second one fails, and has to be taken back.
    EXPECT_NE(request("226 'Interplay Publish' Seq3 PRJ .aaf=01,.med=02"), "REPLY 227 0x00000000");
    EXPECT_FALSE(fs::exists(m_sequences / "PRJ.Seq3.aaf"));
}

TEST_F(ObserverFileRequests, CaptureDefinitionsOnlyFromTheirFolder) {
    halvex::test::CapturedLog log;
    EXPECT_EQ(request("176 Source"), "REPLY 177 " + hexOf("<capture/>") + "|0x00000000");
    // This server's MetadataDlgFile is NULL. Request 176 reports that with a code of its own,
    // while 236 below answers an empty block and success.
    EXPECT_EQ(request("176 'Interplay Publish'"), "REPLY 177 |0x01806012");
    EXPECT_EQ(request("176 Nope"), "REPLY 177 |0x80004005");
    EXPECT_TRUE(log.contains("\"Nope\" is not a server name"));
    // The row names only capture.xml, yet the reply holds capture.ini: the name is the same with
    // the other ending.
    EXPECT_EQ(request("236 Source"), "REPLY 237 " + hexOf("[capture]") + "|0x00000000");
    EXPECT_EQ(request("236 'Interplay Publish'"), "REPLY 237 |0x00000000");

    EXPECT_EQ(request("180 extra.ini"), "REPLY 181 " + hexOf("[extra]") + "|0x00000000");
    EXPECT_EQ(request("180 missing.ini"), "REPLY 181 |0x8180600a");
    // Names that would reach files beside or above the folder, which exist.
    for (const std::string& name :
         std::vector<std::string>{"'..\\secret.txt'", "../secret.txt", "..", "''", "'C:extra.ini'",
                                  "'" + systemForm(m_definitions / "extra.ini") + "'"})
        EXPECT_EQ(request("180 " + name), "REPLY 181 |0x8180600a") << name;
    EXPECT_TRUE(log.contains("Unable to locate auxiliary MDCD \"..\\secret.txt\""));

    // The same request succeeded above, so the folder is looked up for each request and not
    // remembered.
    sql("DELETE FROM tPaths WHERE pathtype = 3");
    EXPECT_EQ(request("180 extra.ini"), "REPLY 181 |0x01806012");
}

TEST_F(ObserverFileRequests, ReferenceMoviesAndTheirPaths) {
    const std::string news = systemForm(m_references / "news.mxf");
    EXPECT_EQ(request("188 100"), "REPLY 189 " + hexOf("reference news") + "|0x00000000");
    // Movie 102 exists but both.mxf is not in the reference folder; 999 on the next line is no
    // movie at all. Both give the same code.
    EXPECT_EQ(request("188 102"), "REPLY 189 |0x80004005");
    EXPECT_EQ(request("188 999"), "REPLY 189 |0x80004005");
    // Paths are put together from the catalogue without looking at the disk, so both.mxf is listed
    // although there is no such file.
    EXPECT_EQ(request("238 100,102"),
              "REPLY 239 [" + news + "," + systemForm(m_references / "both.mxf") + "]|0x00000000");
    // The list stops at the first unknown movie: the path before it is kept, and 102 after it is
    // not reached.
    EXPECT_EQ(request("238 100,999,102"), "REPLY 239 [" + news + "]|0x80004005");
}

TEST_F(ObserverFileRequests, ClientDefaultsOnlyFromTheirFolderAndWithinTheirSize) {
    halvex::test::CapturedLog log;
    EXPECT_EQ(request("194 prefs.xml x"), "REPLY 195 " + hexOf("<prefs/>") + "|0x00000000");
    // A name that leads out of the folder gets the same code as a missing file, so the reply does
    // not reveal that secret.txt exists.
    for (const std::string name : {"missing.xml", "'..\\..\\secret.txt'", "../../secret.txt", ".."})
        EXPECT_EQ(request("194 " + name + " x"), "REPLY 195 |0x00000002") << name;
    EXPECT_EQ(request("194 huge.xml x"), "REPLY 195 |0x80004005");
    sql("DELETE FROM tPaths WHERE pathtype = 1");
    EXPECT_EQ(request("194 prefs.xml x"), "REPLY 195 |0x80004005");
    EXPECT_FALSE(log.linesWith("GetFilePath for path type 1 failed - error 0x80004005").empty());
}

TEST_F(ObserverFileRequests, PreflightCheckReportsOfAMovie) {
    halvex::test::CapturedLog log;
    EXPECT_EQ(request("218 102"), "REPLY 219 " + hexOf("<pfc both/>") + "|" + hexOf("<genealogy/>") + "|0x00000000");
    // Without a genealogy report: the XML, an empty block and the read's code.
    EXPECT_EQ(request("218 100"), "REPLY 219 " + hexOf("<pfc news/>") + "||0x80004005");
    EXPECT_FALSE(log.linesWith("Unable to read genealogy file - ").empty());
    EXPECT_EQ(request("218 999"), "REPLY 219 ||0x80004005");
    EXPECT_TRUE(log.contains("Unable to find movie ID 999 in database"));

    // The number after the movie picks the report: 0 the pfc one, 1 the genealogy one. 3 is
    // refused even though this movie has both.
    EXPECT_EQ(request("220 102 0 sig"), "REPLY 221 " + hexOf("<pfc both/>") + "|0x00000000");
    EXPECT_EQ(request("220 102 1 sig"), "REPLY 221 " + hexOf("<genealogy/>") + "|0x00000000");
    EXPECT_EQ(request("220 102 3 sig"), "REPLY 221 |0x80004005");
    EXPECT_EQ(request("220 100 1 sig"), "REPLY 221 |0x80004005");
}
