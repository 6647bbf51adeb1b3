/*
 * Checks how dropped AAF files become publish requests: the translation of media paths to network
 * paths, the values handed to a metadata capture, and the drop itself from acceptance to the
 * deleted file. The path and value tests call the map and the dialog's static functions directly.
 * The drop tests run a real drain against a fake control server, where accepting a drop only
 * queues it; the queue has to be run before the requests are read back. The last test replaces the
 * fake with a started service and reads the published files from disk. Recently published names
 * are process-wide, so they are cleared after a drop test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>

#include "CAAFBrowseData.h"
#include "CHalvexDlg.h"
#include "ClientDelays.h"
#include "DrainTestSupport.h"
#include "HostName.h"
#include "Instancing.h"
#include "NativePath.h"
#include "Registry.h"

using drainTest::DrainFixture;
using drainTest::FakeShares;
namespace fs = std::filesystem;

namespace {

// Folds the refusal and the result into one string so that table rows can hold either. A
// translated line ends in CR LF, so it cannot be mistaken for the "(unchanged)" marker.
std::wstring translated(const DrainShareMap& map, const std::wstring& path, bool editShare = false) {
    std::wstring line;
    if (!map.TranslatePath(path, editShare, line)) return L"(unchanged)";
    return line;
}

}  // namespace

// The rows cover matching that ignores case and slash direction, as "e:/media" finds "E:\Media".
// Paths that are already network paths come back as typed, with only the line end added.
TEST(DrainPaths, MediaPathsBecomeTheNetworkPathsOfTheirShares) {
    FakeShares shares;
    shares.m_shares = {
        {L"E:\\Media", L"Media"}, {L"E:\\", L"E"}, {L"E:\\Hidden", L"Hidden$"}, {L"/srv/cuts/", L"Cuts"}};
    shares.m_drives = {{L"Z:", L"\\\\srv\\share"}, {L"/mnt/nas", L"\\\\nas\\proj"}};
    DrainShareMap map;
    ASSERT_EQ(map.EnumerateSharedFolders(shares), TN_S_OK);
    ASSERT_EQ(map.EnumerateMappedDrives(shares), TN_S_OK);
    const struct {
        const wchar_t* path;
        const wchar_t* line;
    } cases[] = {
        {L"E:\\Media\\Clips\\a.mxf", L"\\\\WS1\\Media\\Clips\\a.mxf\r\n"},
        // The longer share wins; a drive root's share keeps its separator.
        {L"E:\\Other\\b.mxf", L"\\\\WS1\\E\\Other\\b.mxf\r\n"},
        {L"e:/media/c.mxf", L"\\\\WS1\\Media\\c.mxf\r\n"},
        {L"Z:\\Proj\\b.mxf", L"\\\\srv\\share\\Proj\\b.mxf\r\n"},
        {L"Z:\\b.mxf", L"\\\\srv\\share\\b.mxf\r\n"},
        // A hidden share is never a way in: the drive's share is.
        {L"E:\\Hidden\\h.mxf", L"\\\\WS1\\E\\Hidden\\h.mxf\r\n"},
        {L"C:\\Local\\f.mxf", L"(unchanged)"},
        {L"\\\\other\\x\\g.mxf", L"\\\\other\\x\\g.mxf\r\n"},
        {L"//server/share/a b.mxf", L"//server/share/a b.mxf\r\n"},
        // This host's own folders and its network mounts.
        {L"/srv/cuts/day1/h.mxf", L"\\\\WS1\\Cuts\\day1\\h.mxf\r\n"},
        {L"/mnt/nas/reel/i.mxf", L"\\\\nas\\proj\\reel\\i.mxf\r\n"},
        {L"/mnt/nasty/j.mxf", L"(unchanged)"},
    };
    // The path goes into the failure message because the rows share this one line.
    for (const auto& c : cases) EXPECT_EQ(translated(map, c.path), c.line) << c.path;
}

// "E:\Med" is a textual prefix of "E:\Media\a.mxf". A plain prefix test would turn that path into
// "\\WS1\Media\a.mxf" or similar, a share that was never listed, so the match must end at a
// separator.
TEST(DrainPaths, AShareMatchesWholeFolderNamesOnly) {
    FakeShares shares;
    shares.m_shares = {{L"E:\\Med", L"Med"}};
    DrainShareMap map;
    map.EnumerateSharedFolders(shares);
    EXPECT_EQ(translated(map, L"E:\\Media\\a.mxf"), L"(unchanged)");
    EXPECT_EQ(translated(map, L"E:\\Med\\a.mxf"), L"\\\\WS1\\Med\\a.mxf\r\n");
}

// Only a folder named exactly "1" directly below MXF is renamed, to the user's name and "_1". The
// folder "12" and a "1" below Audio show that neither a leading digit nor the number alone is
// enough.
TEST(DrainPaths, EditShareMediaGoesToTheUsersOwnFolder) {
    const struct {
        const wchar_t* text;
        const wchar_t* line;
    } cases[] = {
        {L"\\\\srv\\media\\MediaFiles\\MXF\\1\\clip.mxf", L"\\\\srv\\media\\MediaFiles\\MXF\\editor1_1\\clip.mxf\r\n"},
        {L"\\\\srv\\media\\MediaFiles\\MXF\\12\\clip.mxf", L"\\\\srv\\media\\MediaFiles\\MXF\\12\\clip.mxf\r\n"},
        {L"\\\\srv\\media\\MediaFiles\\Audio\\1\\take.wav", L"\\\\srv\\media\\MediaFiles\\Audio\\1\\take.wav\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(DrainShareMap::EditShareRewrite(c.text, L"editor1"), c.line) << c.text;
    FakeShares shares;
    shares.m_drives = {{L"Y:", L"\\\\srv\\media"}};
    DrainShareMap map;
    map.SetUserName(L"editor1");
    map.EnumerateMappedDrives(shares);
    // Two steps follow one another here: Y: is first replaced by "\\srv\media", then the resulting
    // network path gets the user's folder. The last argument asks for the second step.
    EXPECT_EQ(translated(map, L"Y:\\MediaFiles\\MXF\\1\\v.mxf", true),
              L"\\\\srv\\media\\MediaFiles\\MXF\\editor1_1\\v.mxf\r\n");
}

// The fake fills in its shares and still reports failure, as a listing that broke off part way
// would. The caller gets the error code, yet the entries received so far remain usable for
// translation.
TEST(DrainPaths, AFailedListingKeepsWhatWasListed) {
    FakeShares shares;
    shares.m_shares = {{L"E:\\Media", L"Media"}};
    shares.m_sharesListed = false;
    DrainShareMap map;
    EXPECT_EQ(map.EnumerateSharedFolders(shares), TN_E_SHARES_ENUMERATE);
    EXPECT_EQ(translated(map, L"E:\\Media\\a.mxf"), L"\\\\WS1\\Media\\a.mxf\r\n");
}

// In a mount table row the file system type and the source come after the lone "-". The ext4 row
// is local, "notunc" names no server, and the last row breaks off after its source; none of them
// is listed. "\040" is the table's octal form of a space, and "nas:/export/reels" is turned into a
// network path.
TEST(DrainPaths, TheMountTableGivesTheNetworkFileSystems) {
    const std::string table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:41 / /mnt/edit rw,relatime shared:20 - cifs //editstore/projects rw,vers=3.1.1\n"
        "41 22 0:42 / /mnt/my\\040reels rw - nfs4 nas:/export/reels rw\n"
        "42 22 0:43 / /mnt/bad rw - cifs notunc rw\n"
        "43 22 0:44 / /mnt/cut rw - smb3 //cutstore/day";
    const auto mounts = parseNetworkMounts(table);
    const IDrainShares::Entries expected = {{L"/mnt/edit", L"\\\\editstore\\projects"},
                                            {L"/mnt/my reels", L"\\\\nas\\export\\reels"}};
    EXPECT_EQ(mounts, expected);
}

TEST(DrainPaths, TheSystemSharesComeFromTheShareTableTheDrivesAndTheMounts) {
    namespace platform = halvex::platform;
    // A mount table of the test's own keeps the result independent of what the machine running the
    // test has mounted.
    const fs::path mounts = halvex::test::freshDir("mounts") / "mountinfo";
    halvex::test::writeFile(mounts, "40 22 0:41 / /mnt/edit rw - cifs //editstore/projects rw\n");
    const std::wstring here = platform::localHostName();
    // This share names the local host, so its folder counts as shared from here. The next one
    // belongs to another host, which is why "/mnt/other" stays unchanged below although it has a
    // mapping.
    ASSERT_TRUE(platform::setShareMapping(L"\\\\" + here + L"\\DrainMedia", "/srv/drain-media"));
    ASSERT_TRUE(platform::setShareMapping(L"\\\\elsewhere\\Other", "/mnt/other"));
    // Q: stands for a local folder and R: for a network path. Q:\drain-media therefore has to be
    // resolved to /srv/drain-media first and then found among the shares, while R: leads straight
    // to the other host.
    ASSERT_TRUE(platform::setDriveMapping(L"Q:", L"/srv"));
    ASSERT_TRUE(platform::setDriveMapping(L"R:", L"\\\\elsewhere\\Other"));
    SystemDrainShares shares(mounts.string());
    DrainShareMap map;
    EXPECT_EQ(map.EnumerateSharedFolders(shares), TN_S_OK);
    EXPECT_EQ(map.EnumerateMappedDrives(shares), TN_S_OK);
    // The mappings are taken away before the translations are checked, so the map must answer from
    // what it enumerated and not look them up again. It also leaves none behind for later tests.
    platform::removeShareMapping(L"\\\\" + here + L"\\DrainMedia");
    platform::removeShareMapping(L"\\\\elsewhere\\Other");
    platform::removeDriveMapping(L"Q:");
    platform::removeDriveMapping(L"R:");
    const std::wstring computer = L"\\\\" + map.ComputerName();
    EXPECT_EQ(translated(map, L"/srv/drain-media/a.mxf"), computer + L"\\DrainMedia\\a.mxf\r\n");
    EXPECT_EQ(translated(map, L"Q:\\drain-media\\b.mxf"), computer + L"\\DrainMedia\\b.mxf\r\n");
    EXPECT_EQ(translated(map, L"R:\\c.mxf"), L"\\\\elsewhere\\Other\\c.mxf\r\n");
    EXPECT_EQ(translated(map, L"/mnt/edit/d.mxf"), L"\\\\editstore\\projects\\d.mxf\r\n");
    EXPECT_EQ(translated(map, L"/mnt/other/e.mxf"), L"(unchanged)");
}

// At 25 frames a second, 90000 frames are 3600 seconds, hence 01:00:00:00. The end is the last
// frame, 90000 + 250 - 1 = 90249, or 01:00:09:24, and the value after it is 90250. In the midnight
// row 2159975 + 50 - 1 = 2160024 passes the day's 2160000 frames by 24.
TEST(DrainValues, TheSequencesTimesReachTheCaptureAsTimecodes) {
    const struct {
        EFrameRate rate;
        std::uint32_t start;
        std::uint64_t duration;
        const wchar_t* som;
        const wchar_t* eom;
        const wchar_t* eomPlus1;
        bool dropFrame;
        std::int64_t fps;
    } cases[] = {
        {TN_FR_25, 90000, 250, L"01:00:00:00", L"01:00:09:24", L"01:00:10:00", false, 25},
        // Past midnight the end comes round to the next day's hours.
        {TN_FR_25, 2159975, 50, L"23:59:59:00", L"00:00:00:24", L"00:00:01:00", false, 25},
        {TN_FR_29_97, 0, 1, L"00:00:00;00", L"00:00:00;00", L"00:00:00;01", true, 30},
        // A sequence without frames ends where it starts.
        {TN_FR_50, 100, 0, L"00:00:02:00", L"00:00:02:00", L"00:00:02:01", false, 50},
    };
    for (const auto& c : cases) {
        CAAFBrowseData data;
        data.setFileNames(L"/edits/Cut 1.aaf");
        data.setFrameRate(c.rate);
        data.setStart(c.start);
        data.setDuration(c.duration);
        MetadataValues values;
        CDrainDlg::FillSourceValues(data, values);
        EXPECT_EQ(values[L"SourceSOM"].getTimecode().toText(), c.som) << c.som;
        EXPECT_EQ(values[L"SourceEOM"].getTimecode().toText(), c.eom) << c.som;
        // This is one frame after the end value, not start plus duration: the empty sequence at
        // frame 100 ends at 100, and this value is 101.
        EXPECT_EQ(values[L"SourceEOMPlus1"].getTimecode().toText(), c.eomPlus1) << c.som;
        EXPECT_EQ(values[L"SourceDropframe"].getBoolean(), c.dropFrame) << c.som;
        EXPECT_EQ(values[L"SourceFramerate"].getInteger(), c.fps) << c.som;
        // The name is the file's, without folder and extension. No composition name was set, so
        // the sequence name below falls back to its placeholder.
        EXPECT_EQ(values[L"SourceName"].getString(), L"Cut 1");
        EXPECT_EQ(values[L"ClipID"].getString(), L"Cut 1");
        EXPECT_EQ(values[L"SourceSeqName"].getString(), L"Unknown Composition");
    }
}

// Both kinds of slash separate folders on every platform, and "." and ".." give an empty name
// since they denote folders.
TEST(DrainValues, PublishNamesAreBaseNames) {
    const struct {
        const wchar_t* name;
        const wchar_t* base;
    } cases[] = {{L"TAPE 1", L"TAPE 1"}, {L"..\\..\\etc\\cron.d\\x", L"x"}, {L"a/b", L"b"}, {L"..", L""}, {L".", L""}};
    for (const auto& c : cases) EXPECT_EQ(CDrainDlg::BaseName(c.name), c.base) << c.name;
}

namespace {

// Writes the two-digit form in which the fake's "bytes" command takes an answer: "A" (0x41)
// becomes "41". The loop variable is unsigned because a negative char would index before the digit
// table.
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Keeps the order of the request, so a comparison with the result also checks the order in which
// the files were sent.
std::vector<std::string> blobNames(const drainTest::Publish& publish) {
    std::vector<std::string> names;
    for (const auto& blob : publish.blobs) names.push_back(blob.first);
    return names;
}

// The result points into the given publish and lives only as long as it does. It is null when no
// blob has that name.
const std::string* blob(const drainTest::Publish& publish, const std::string& name) {
    for (const auto& [found, bytes] : publish.blobs)
        if (found == name) return &bytes;
    return nullptr;
}

class DrainDrops : public DrainFixture {
protected:
    void SetUp() override {
        // The window writes into the fixture's picture list, so the first entry there comes from
        // this call.
        m_drain.OnInitDialog(std::make_unique<drainTest::FakeWindow>(m_pictures));
        // No definition: nothing to capture.
        ASSERT_EQ(m_fake.command("bytes 176 -"), "OK");
    }
    // Dropped on the drain (as its window hands them over) and processed.
    bool dropFiles(const std::vector<fs::path>& files) {
        // Accepting a drop only posts its processing, and running the posted work finishes it
        // before this returns. The result says whether the drop was taken, not whether it was
        // published: a failed publish still gives true.
        std::vector<std::wstring> paths;
        for (const auto& file : files) paths.push_back(file.wstring());
        const bool taken = m_drain.OnDropFiles(paths);
        m_host.m_ui.runPosted();
        return taken;
    }
    // Replaces the empty answer from SetUp, so it must run before the drop. The fake wants the
    // definition in hex.
    void captureWith(const std::string& definition) {
        m_drain.m_capture = true;
        ASSERT_EQ(m_fake.command("bytes 176 " + hexOf(definition)), "OK");
    }
};

}  // namespace

TEST_F(DrainDrops, TheSamePathTwiceIsProcessedOnceAndANonAafFileNotAtAll) {
    TNCOM_NEED_PYTHON();
    const fs::path aaf = dropped("composition", "Twice.aaf");
    const fs::path mov = m_temp / "Clip.mov";
    halvex::test::writeFile(mov, "not an AAF file");
    // The drop is made without dropFiles, so that the busy state between accepting and processing
    // can be seen.
    ASSERT_TRUE(m_drain.OnDropFiles({aaf.wstring(), mov.wstring(), aaf.wstring()}));
    EXPECT_TRUE(m_drain.IsBusy());
    m_host.m_ui.runPosted();
    // Also guards against the duplicate: nextPublish reports a failure if a second publish request
    // turns up before its marker.
    const auto publish = nextPublish();
    ASSERT_TRUE(publish);
    EXPECT_EQ(publish->movie, "TAPE 1");
    // The ".mov" is left alone, but its name is remembered with the AAF's.
    EXPECT_TRUE(fs::exists(mov));
    EXPECT_FALSE(fs::exists(aaf));
    const auto& recent = CHalvexDlg::RecentlyPublishedMovies();
    EXPECT_TRUE(recent.count(L"Clip") == 1 && recent.count(L"Twice") == 1);
    EXPECT_FALSE(m_drain.IsBusy());
    // One pair for the whole drop: the heartbeat is stopped once and reset once, however many
    // paths were dropped.
    EXPECT_EQ(m_host.m_calls, (std::vector<std::wstring>{L"stop", L"reset"}));
}

TEST_F(DrainDrops, ABusyDrainAndADragWithoutFilesAreRefused) {
    TNCOM_NEED_PYTHON();
    const fs::path aaf = dropped("composition", "Busy.aaf");
    EXPECT_FALSE(m_drain.AcceptsDrag(false));
    EXPECT_TRUE(m_drain.AcceptsDrag(true));
    EXPECT_FALSE(m_drain.OnDropFiles({}));
    ASSERT_TRUE(m_drain.OnDropFiles({aaf.wstring()}));
    // Until the queued processing has ended, a second drop is refused.
    EXPECT_FALSE(m_drain.AcceptsDrag(true));
    EXPECT_FALSE(m_drain.OnDropFiles({aaf.wstring()}));
    m_host.m_ui.runPosted();
    // Reading up to the marker also fills m_requests, which the count below depends on.
    EXPECT_TRUE(nextPublish());
    // The refused drop fetched no definition of its own.
    EXPECT_EQ(std::count(m_requests.begin(), m_requests.end(), 176), 1);
    EXPECT_TRUE(m_drain.AcceptsDrag(true));
}

TEST_F(DrainDrops, AFileThatNeverBecomesReadableFailsTheDropAfterElevenTries) {
    TNCOM_NEED_PYTHON();
    const fs::path missing = m_temp / "Late.aaf";
    EXPECT_EQ(m_drain.ProcessDrop(missing.wstring()), TN_E_AAF_FILE_OPEN);
    // Pauses lie between tries, so a file that never appears costs one pause fewer than there are
    // tries.
    EXPECT_EQ(m_pauses, CDrainDlg::kFileWaitTries - 1);
    EXPECT_FALSE(nextPublish());
    // One that the editing application finishes while the drain waits is published.
    m_pauses = 0;
    // Takes the place of the fixture's sleeper and so has to count by itself. The file is made
    // during the third pause, the next try opens it, and the count stays at 3.
    m_drain.SetSleeper([&](std::chrono::milliseconds pause) {
        EXPECT_EQ(pause, clientDelays::kDrainFileRetry.get());
        if (++m_pauses == 3) drainTest::makeAaf("composition", missing);
    });
    EXPECT_EQ(m_drain.ProcessDrop(missing.wstring()), TN_S_OK);
    EXPECT_EQ(m_pauses, 3);
    EXPECT_TRUE(nextPublish());
    // Holds for both calls: a file that never became readable is reported by its code alone,
    // without a message box.
    EXPECT_TRUE(m_host.m_ui.m_messages.empty());
}

TEST_F(DrainDrops, AMediaListThatCannotBeWrittenPublishesNothing) {
    TNCOM_NEED_PYTHON();
    // The AAF has to be made before TMPDIR is redirected. Its own path does not depend on the
    // variable any more, and the fixture restores the old value at the end.
    const fs::path aaf = dropped("composition", "NoList.aaf");
    // A temporary folder that takes no files, whoever asks.
    setenv("TMPDIR", "/proc/self", 1);
    EXPECT_TRUE(tnFailed(m_drain.ProcessDrop(aaf.wstring())));
    EXPECT_FALSE(nextPublish());
    EXPECT_TRUE(fs::exists(aaf));
    EXPECT_TRUE(m_drain.IsInErrorState());
    ASSERT_EQ(m_host.m_ui.m_messages.size(), 1u);
    EXPECT_EQ(m_host.m_ui.m_messages[0].text, CDrainDlg::kPublishFailedText);
}

TEST(DrainPlacement, ASavedPlacementOfAllMinusOneCountsAsNone) {
    CClientConfig config;
    CDrainDlg drain(config);
    drain.m_sourceServerName = L"placed";
    CClientConfig::WindowRect saved;
    config.WriteWindowRect(drain.SettingsKey(), {-1, -1, -1, -1});
    EXPECT_FALSE(drain.GetSavedPosition(saved));
    // One value other than -1 is enough to make the placement count as saved. The first value is
    // the top edge.
    config.WriteWindowRect(drain.SettingsKey(), {10, -1, -1, -1});
    EXPECT_TRUE(drain.GetSavedPosition(saved));
    EXPECT_EQ(saved.top, 10);
}

TEST_F(DrainDrops, ADroppedAafIsPublishedInOneRequestAndThenDeleted) {
    TNCOM_NEED_PYTHON();
    HALVEX_NEED_TOOLS("iconv");
    ASSERT_EQ(m_fake.command("bytes 176 -"), "OK");
    const fs::path aaf = dropped("composition", "Sequence 1.aaf");
    // Read before the drop, because a published file is deleted.
    const std::string aafBytes = halvex::test::readFile(aaf);
    ASSERT_TRUE(dropFiles({aaf}));
    const auto publish = nextPublish();
    ASSERT_TRUE(publish);
    EXPECT_EQ(publish->server, "pub");
    EXPECT_EQ(publish->movie, "TAPE 1");
    EXPECT_EQ(publish->workstation, "WS1");
    EXPECT_EQ(blobNames(*publish), (std::vector<std::string>{".med", ".aaf"}));
    // The fake shows long blobs by their size only, so the expected bytes are brought into the
    // same form. For a file over 4096 bytes this compares lengths, not contents.
    EXPECT_EQ(*blob(*publish, ".aaf"), drainTest::shownBlob(aafBytes));
    const std::string med = *blob(*publish, ".med");
    // The byte order mark of little-endian UTF-16. With "UTF-16" as its source, iconv below picks
    // the byte order from this mark and drops it from the output.
    EXPECT_EQ(med.substr(0, 2), "\xFF\xFE");
    const fs::path medFile = m_temp / "published.med";
    halvex::test::writeFile(medFile, med);
    const auto read = halvex::test::run({"iconv", "-f", "UTF-16", "-t", "UTF-8", medFile.string()});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "\\\\WS1\\Media\\clip.mxf\r\n//server/share/a b.mxf\r\n");
    EXPECT_FALSE(fs::exists(aaf));
    EXPECT_FALSE(m_drain.IsInErrorState());
    EXPECT_TRUE(m_host.m_ui.m_messages.empty());
    // Nothing of the drop stays in the temporary folder.
    for (const auto& entry : fs::directory_iterator(m_temp))
        EXPECT_NE(entry.path().filename().string().rfind("Tolvern", 0), 0u) << entry.path();
}

TEST_F(DrainDrops, WithADefinitionTheCaptureFilesAreAddedAndTheNameGrows) {
    TNCOM_NEED_PYTHON();
    captureWith(
        R"(<TolvernMetadataCaptureDefinition version="1" getmdcd="..\..\aux.mdc"></TolvernMetadataCaptureDefinition>)");
    ASSERT_EQ(m_fake.command("bytes 236 " + hexOf("aux values")), "OK");
    const fs::path aaf = dropped("composition", "Captured.aaf");
    std::wstring seenDefinition;
    MetadataValues imported;
    // Stands in for the capture and runs inside dropFiles, so the locals it refers to are still
    // alive. The fixture's destructor removes it.
    CMetadataCaptureContainer::SetCaptureRunner(
        [&](const std::wstring& definition, MetadataCaptureRequest& request, std::wstring& text) {
            // Copies are kept because the definition file is gone by the time the drop has ended.
            seenDefinition = definition;
            imported = request.sourceValues;
            // As the capture's export writes it: beside the output path.
            const fs::path output(tnUtils::Strings::ToNarrow(request.secondFilePath));
            // For an output path "out/a.b" this writes "out/a_TN.xml". The part after the stem
            // becomes the blob's name in the request.
            halvex::test::writeFile(output.parent_path() / (output.stem().string() + "_TN.xml"), "<captured/>");
            text = L"_v2";
            return true;
        });
    ASSERT_TRUE(dropFiles({aaf}));
    const auto publish = nextPublish();
    ASSERT_TRUE(publish);
    // The text handed back by the capture is appended to the tape's name.
    EXPECT_EQ(publish->movie, "TAPE 1_v2");
    EXPECT_EQ(blobNames(*publish), (std::vector<std::string>{".med", "_TN.xml", ".aaf"}));
    EXPECT_EQ(*blob(*publish, "_TN.xml"), "<captured/>");
    EXPECT_EQ(fs::path(seenDefinition).filename(), "tnMDC_0000_tmp.xml");
    EXPECT_EQ(imported[L"ClipID"].getString(), L"Capturedr128.0 \u00e9");
    EXPECT_EQ(imported[L"SourceTapeID"].getString(), L"TAPE 1");
    // The auxiliary definition lands in the definitions' folder by its name alone.
    const fs::path aux = m_temp / "appdata" / "aux.mdc";
    // The answer arrives as plain bytes and is stored as UTF-16LE without a byte order mark.
    EXPECT_EQ(halvex::test::readFile(aux), tnUtils::Strings::ToUtf16LE(L"aux values"));
    // The fetched definition and the capture file went with the drop.
    EXPECT_FALSE(fs::exists(tnUtils::Strings::ToNarrow(seenDefinition)));
    EXPECT_TRUE(m_drain.DefinitionFilePath().empty());
    EXPECT_FALSE(fs::exists(aaf));
}

TEST_F(DrainDrops, ANameThatLeadsOutOfTheFolderIsSentAsItsBaseName) {
    TNCOM_NEED_PYTHON();
    captureWith(R"(<TolvernMetadataCaptureDefinition version="1"/>)");
    const fs::path aaf = dropped("composition", "Escaping.aaf");
    CMetadataCaptureContainer::SetCaptureRunner([](const std::wstring&, MetadataCaptureRequest&, std::wstring& text) {
        text = L"/../../etc/cron.d/evil";
        return true;
    });
    ASSERT_TRUE(dropFiles({aaf}));
    const auto publish = nextPublish();
    ASSERT_TRUE(publish);
    // The base name is taken after the text was joined to "TAPE 1". Cutting the text alone would
    // have given "TAPE 1evil".
    EXPECT_EQ(publish->movie, "evil");
}

// A runner that returns false means the user backed out. That is no error: there is no message and
// no error picture, and the file stays for another drop.
TEST_F(DrainDrops, CancellingTheCapturePublishesNothing) {
    TNCOM_NEED_PYTHON();
    captureWith(R"(<TolvernMetadataCaptureDefinition version="1"/>)");
    const fs::path aaf = dropped("composition", "Cancelled.aaf");
    CMetadataCaptureContainer::SetCaptureRunner(
        [](const std::wstring&, MetadataCaptureRequest&, std::wstring&) { return false; });
    ASSERT_TRUE(dropFiles({aaf}));
    EXPECT_FALSE(nextPublish());
    EXPECT_TRUE(m_host.m_ui.m_messages.empty());
    EXPECT_FALSE(m_drain.IsInErrorState());
    EXPECT_TRUE(fs::exists(aaf));
}

TEST_F(DrainDrops, WithoutATapeIdTheFilesOwnNameIsPublished) {
    TNCOM_NEED_PYTHON();
    ASSERT_EQ(m_fake.command("bytes 176 -"), "OK");
    const fs::path aaf = dropped("audio-four", "My Cut.aaf");
    ASSERT_TRUE(dropFiles({aaf}));
    const auto publish = nextPublish();
    ASSERT_TRUE(publish);
    // Without a tape name in the AAF, the movie is named after the file, less its extension.
    EXPECT_EQ(publish->movie, "My Cut");
    // A sequence without media files lists none.
    EXPECT_EQ(*blob(*publish, ".med"), "\xFF\xFE");
}

TEST_F(DrainDrops, AFailedPublishKeepsTheFileAndShowsTheErrorState) {
    TNCOM_NEED_PYTHON();
    ASSERT_EQ(m_fake.command("bytes 176 -"), "OK");
    // Only the answer to the publish request fails. The request itself still reaches the fake, so
    // nextPublish finds it below.
    ASSERT_EQ(m_fake.command("result 226 0x80004005"), "OK");
    const fs::path aaf = dropped("composition", "Refused.aaf");
    ASSERT_TRUE(dropFiles({aaf}));
    EXPECT_TRUE(nextPublish());
    EXPECT_TRUE(fs::exists(aaf));
    EXPECT_TRUE(m_drain.IsInErrorState());
    // The exact list shows that nothing else was drawn between the starting picture and the error.
    EXPECT_EQ(m_pictures, (std::vector<int>{CDrainDlg::kPictureDrain, CDrainDlg::kPictureError}));
    ASSERT_EQ(m_host.m_ui.m_messages.size(), 1u);
    EXPECT_EQ(m_host.m_ui.m_messages[0].text, CDrainDlg::kPublishFailedText);
    EXPECT_EQ(m_host.m_ui.m_messages[0].caption, L"Halvex");
    EXPECT_EQ(m_host.m_ui.m_messages[0].style,
              unsigned(IClientUi::kIconError | IClientUi::kTopmost | IClientUi::kSetForeground));
}

TEST_F(DrainDrops, AnAafOverItsLimitIsNotSentAndShowsTheErrorState) {
    TNCOM_NEED_PYTHON();
    ASSERT_EQ(m_fake.command("bytes 176 -"), "OK");
    const fs::path aaf = dropped("composition", "Huge.aaf");
    // Sparse: the AAF's bytes, then nothing up to one byte over the limit.
    fs::resize_file(aaf, std::uintmax_t{CDrainDlg::kAafLimit} + 1);
    // The drop is still taken, since the size matters only during processing. No publish request
    // may reach the server.
    ASSERT_TRUE(dropFiles({aaf}));
    EXPECT_FALSE(nextPublish());
    EXPECT_TRUE(m_drain.IsInErrorState());
    ASSERT_EQ(m_host.m_ui.m_messages.size(), 1u);
    EXPECT_EQ(m_host.m_ui.m_messages[0].text, CDrainDlg::kPublishFailedText);
    EXPECT_TRUE(fs::exists(aaf));
}

// The real control server (started by the sync service HalvexSync, alone and
// so primary) with a publish server of an editing system: a drop lands in
// its folder.
TEST(DrainPublishSystem, TheFilesLandInThePublishServersFolderUnderTheirNames) {
    TNCOM_NEED_PYTHON();
    HALVEX_NEED_TOOLS("sqlite3");
    // Ports are derived from the instance number, so an instance is picked whose five ports are
    // free.
    const unsigned instance = tnComTest::instanceWithFreePorts(
        tnComTest::firstInstance(), {tnCom::kDatabasePort, tnCom::kSyncPeersPort, tnCom::kClientSyncPort,
                                     tnCom::kObserverPort, tnCom::kObserverCBPort});
    const fs::path folder = halvex::test::freshDir("drainsystem");
    const fs::path publish = folder / "publish";
    fs::create_directories(publish);
    // The setting names a database directly in the folder, while the service of an instance uses
    // the one in its "Instance<n>" subfolder. Both have to be ready before the service starts.
    tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Server", L"DBPath",
                                              (folder / "Halvex.db").wstring());
    const fs::path catalogue = folder / ("Instance" + std::to_string(instance)) / "Halvex.db";
    fs::create_directories(catalogue.parent_path());
    // Runs its text in a sqlite3 process of its own, and a failing statement shows that tool's
    // error output.
    const auto sql = [&](const std::string& statement) {
        const auto done = halvex::test::run({"sqlite3", "-batch", catalogue.string(), statement});
        EXPECT_EQ(done.exitCode, 0) << done.err;
    };
    sql(halvex::test::catalogueSql());
    // The row must name this host with the port of the chosen instance, not the base port.
    sql("INSERT INTO tSyncServers (Server) VALUES ('" + tnUtils::Strings::ToUtf8(tnUtils::Host::GetLocalHostName()) +
        ":" + std::to_string(tnUtils::Instancing::instancePort(tnCom::kSyncPeersPort, instance)) +
        "');"
        // Type mask 0x8: an editing system's publish server, its folder the volume.
        "INSERT INTO tServerType VALUES (1, 'GenericFileServer');"
        "INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, displayname,"
        " ServerAttributes, transferGroup, maxSrcTransfers, maxDestTransfers) VALUES"
        " (1, 1, 9, 1, 0, 'Edit publish', '', 0, 1, 1);"
        "INSERT INTO tVolumes VALUES (1, 1, 'Publish', '" +
        publish.string() +
        "', NULL);"
        // The control server starts only with an engine to hand transfers to.
        "INSERT INTO tTransEngines (halvexhost, transferGroup) VALUES ('127.0.0.1', 0);");
    halvex::test::Child sync(
        {(halvex::test::buildBin() / "HalvexSync").string(), "-notservice", "-nologservice", "-nologconsole",
         "-logfile", (folder / "sync.log").string(), "-instance", std::to_string(instance)},
        {"HALVEX_DELAY_SCALE=0.01"});
    const unsigned observerPort = tnUtils::Instancing::instancePort(tnCom::kObserverPort, instance);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A port that is no longer free means the control server has taken it. If the time runs out,
    // the connect below fails and prints both logs.
    while (tnComTest::portFree(observerPort) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tnObserverClient observer;
    ASSERT_EQ(observer.connect(tnComTest::loopback(static_cast<std::uint16_t>(observerPort))), 0)
        << halvex::test::readFile(folder / "sync.log") << halvex::test::readFile(folder / "control.log");

    drainTest::DrainHost host;
    CClientConfig config;
    // Declared after the host and the observer it points to, so it is destroyed before them.
    CDrainDlg drain(config, &host);
    // Has to equal the display name inserted into tServers above.
    drain.m_sourceServerName = L"Edit publish";
    drain.m_destinationServerName = L"Edit publish";
    drain.m_observer = &observer;
    auto shares = std::make_unique<FakeShares>();
    shares->m_shares = {{L"D:\\Media Files", L"Media"}};
    drain.SetShares(std::move(shares));
    drain.SetDefinitionFolder((folder / "appdata").wstring());
    drain.OnInitDialog();
    const fs::path aaf = drainTest::makeAaf("composition", folder / "Sequence 1.aaf");
    const std::string aafBytes = halvex::test::readFile(aaf);
    ASSERT_TRUE(drain.OnDropFiles({aaf.wstring()}));
    host.m_ui.runPosted();
    EXPECT_TRUE(host.m_ui.m_messages.empty());
    // The server names a file by workstation, a dot, the movie and the blob's name: "WS1" and
    // "TAPE 1" with ".aaf" give this one. Here the full contents are compared, whatever the size.
    EXPECT_EQ(halvex::test::readFile(publish / "WS1.TAPE 1.aaf"), aafBytes);
    const std::string med = halvex::test::readFile(publish / "WS1.TAPE 1.med");
    EXPECT_EQ(med, std::string("\xFF\xFE", 2) + tnUtils::Strings::ToUtf16LE(L"\\\\WS1\\Media\\clip.mxf\r\n"
                                                                            L"//server/share/a b.mxf\r\n"));
    EXPECT_FALSE(fs::exists(aaf));
    // The service is expected to end in an orderly way on this signal, which the exit code 0
    // confirms.
    sync.signal(SIGTERM);
    EXPECT_EQ(sync.wait(), 0);
    // This test has no fixture whose destructor would clear the shared names.
    CHalvexDlg::RecentlyPublishedMovies().clear();
}
