/*
 * Each test builds a private program folder, runs the tool there as a child process with the
 * catalogue's path and a list of words, and then checks the exit code, the error text and the rows
 * in the file. SetUp leaves the catalogue unmade, so a test's first run creates it. The three
 * tests cover a full set-up, a name used before the server that holds it is described, and words
 * that must be refused without a trace in the file.
 */
#include "ModelTestSupport.h"

// The set-up program halvex-catalogue, run as a script runs it: a copy in a
// folder of the test's own beside the system's libraries and a stand-in
// plug-in of the file-server type, its catalogue judged by the sqlite3 shell.

using namespace modelTest;

namespace {

class CatalogueTool : public ModelFixture {
protected:
    // The base fixture goes first, because m_folder is used for the paths below.
    void SetUp() override {
        ModelFixture::SetUp();
        m_programs = m_folder / "bin";
        fs::create_directories(m_programs);
        const fs::path built = halvex::test::buildBin();
        fs::copy_file(built / "halvex-catalogue", m_programs / "halvex-catalogue");
        for (const auto& entry : fs::directory_iterator(built)) {
            const std::string name = entry.path().filename().string();
            // Linked names begin with "lib", so none of them can pass for a "tnp" plug-in; the
            // library copied below is the one server type on offer.
            if (name.starts_with("lib") && name.ends_with(".so")) fs::create_symlink(entry.path(), m_programs / name);
        }
        // The new name is what registers the type: without "tnp" and ".so" and in upper case it
        // reads GENERICFILESERVER.
        fs::copy_file(built / "cfgTypeDescribed.so", m_programs / "tnpGenericFileServer.so");
        m_file = m_folder / "Halvex.db";
    }

    // The catalogue's path always comes first, so a call with no words still names a file and
    // makes an empty catalogue.
    halvex::test::RunResult tool(const std::vector<std::string>& words) {
        std::vector<std::string> argv = {(m_programs / "halvex-catalogue").string(), m_file.string()};
        argv.insert(argv.end(), words.begin(), words.end());
        return halvex::test::run(argv);
    }

    fs::path m_programs;
    fs::path m_file;
};

}  // namespace

// The type is written in three different cases and must come out as one tServertype row, with all
// three servers pointing to id 1.
TEST_F(CatalogueTool, MakesTheCatalogueFromNothingWithTheServersTheWordsName) {
    const auto made = tool({"server",
                            "Source",
                            "GenericFileServer",
                            "typemask=1",
                            "attributes=FILE_GROW_INTERVAL=1;",
                            "volume",
                            "Source",
                            "/media/source",
                            "server",
                            "QuickTime",
                            "genericfileserver",
                            "typemask=2",
                            "browsable=0",
                            "wrapper=2",
                            "default-codec=DNxHD 1242",
                            "volume",
                            "QuickTime",
                            "/media/qt",
                            "server",
                            "Recorder",
                            "GENERICFILESERVER",
                            "typemask=1",
                            "autotransfer=2",
                            "maxsrc=3",
                            "group=2",
                            "host=rec1",
                            "destination=QuickTime",
                            "volume",
                            "Recorder",
                            "/media/rec",
                            "engine",
                            "127.0.0.1:60790",
                            "0",
                            "sync",
                            "peer:60794"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Compares the whole schema text, so a table or index that is missing, added or worded
    // differently fails here.
    EXPECT_EQ(sql(m_file, ".schema") + "\n", halvex::test::readFile(halvex::test::buildBin() / "catalogue.sql") + "\n");
    // Limits that the words leave out follow the typemask: Source with 1 gets one source transfer
    // and no destination transfer, QuickTime with 2 the reverse. Recorder's maxsrc=3 replaces that
    // 1. Its destination=QuickTime becomes 3|2|1: server 3 sends to volume 2, active. The single
    // engine row shows that a named engine leaves no default one beside it.
    EXPECT_EQ(sql(m_file,
                  "SELECT * FROM tServertype;"
                  "SELECT serverid, servertype, typemask, hostname, displayname, isvisible, isBrowsable, autoTransfer,"
                  " transferGroup, maxSrcTransfers, maxDestTransfers, videoWrapper, ServerAttributes FROM tServers;"
                  "SELECT * FROM tVolumes; SELECT srcserverid, destvolid, isactive FROM tDefaultSrcDestVols;"
                  "SELECT serverID, codecConfigName, isDefault FROM tServerCodecLink;"
                  "SELECT halvexhost, transferGroup FROM tTransEngines; SELECT Server FROM tSyncServers;"
                  "SELECT major, minor FROM tVersion"),
              "1|GENERICFILESERVER\n"
              "1|1|1||Source|1|1|0|0|1|0|0|FILE_GROW_INTERVAL=1;\n"
              "2|1|2||QuickTime|1|0|0|0|0|1|2|\n"
              "3|1|1|rec1|Recorder|1|1|2|2|3|0|0|\n"
              "1|1|Source|/media/source|\n2|2|QuickTime|/media/qt|\n3|3|Recorder|/media/rec|\n"
              "3|2|1\n"
              "2|DNxHD 1242|1\n"
              "127.0.0.1:60790|0\n"
              "peer:60794\n"
              "3|31\n");
}

// The volume is described after the server that refers to it, so names can be resolved only once
// the words for all servers are known.
TEST_F(CatalogueTool, AnEdlServerLooksForItsMediaOnTheEssenceVolumeNamed) {
    // The archive is named after the EDL server that refers to it.
    const auto made = tool({"server", "Edls", "GenericFileServer", "typemask=4097", "essence=Archive", "volume",
                            "Requests", "/media/requests", "server", "Archive", "GenericFileServer", "typemask=1",
                            "volume", "Index", "/media/index", "volume", "Archive", "/media/archive"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The Archive server's first volume is Index, so taking a server's first volume instead of the
    // one named would give "Index|Edls".
    EXPECT_EQ(sql(m_file,
                  "SELECT v.name, s.displayname FROM tEDLEssenceVolumes e JOIN tVolumes v USING (volumeid)"
                  " JOIN tServers s ON s.serverid = e.serverid;"),
              "Archive|Edls\n");
}

TEST_F(CatalogueTool, AWordItCannotFollowChangesNothing) {
    // Makes the empty catalogue that each refused run is measured against.
    ASSERT_EQ(tool({}).exitCode, 0);
    const std::string made = dump(m_file);
    struct Case {
        std::vector<std::string> words;
        int exitCode;
        std::string said;
    };
    // Exit code 1 is for well-formed words that name something unknown, such as a type, codec or
    // volume; 2 is for words that cannot be parsed or stand in the wrong place.
    const Case cases[] = {
        {{"server", "A", "Archive"}, 1, "no server type Archive"},
        {{"server", "A", "GenericFileServer", "codec=No Such Codec"}, 1, "no codec configuration is named No Such"},
        {{"server", "A", "GenericFileServer", "destination=Nowhere"}, 1, "no volume is named Nowhere"},
        {{"server", "A", "GenericFileServer", "essence=Nowhere"}, 1, "no volume is named Nowhere"},
        {{"volume", "V", "/v"}, 2, "volume before any server"},
        {{"server", "A", "GenericFileServer", "typemask=two"}, 2, "typemask takes a number"},
        {{"server", "A", "GenericFileServer", "visible=yes"}, 2, "visible takes 0 or 1"},
        {{"server", "A", "GenericFileServer", "colour=red"}, 2, "unknown setting colour"},
        {{"server", "A"}, 2, "missing server type"},
        {{"servers"}, 2, "unknown word 'servers'"},
    };
    for (const Case& c : cases) {
        const auto result = tool(c.words);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.said;
        // A substring search, so the table may hold just the start of a message, as with "No
        // Such".
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
    // One dump after all the cases is enough: a change by any of them would still show. Several
    // begin with an acceptable server, so this also proves that nothing is written before the
    // later words are checked.
    EXPECT_EQ(dump(m_file), made);
    // Run without even a file name, unlike tool({}), which passes one and succeeds.
    EXPECT_EQ(halvex::test::run({(m_programs / "halvex-catalogue").string()}).exitCode, 2);
}
