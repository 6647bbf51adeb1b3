/*
 * Checks how UNC paths become local ones, through drives mapped to shares and through shares of
 * this computer. The drive test uses the free function and the table the process keeps, while the
 * others build a LocalPathTable of their own, so its entries start empty. Besides the resulting
 * paths, the tests count log lines, which shows when a share was resolved afresh and when the
 * answer came from the table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapturedLog.h"
#include "ExternalProcess.h"
#include "FileTestSupport.h"
#include "LocalPathTable.h"
#include "NativePath.h"

using namespace tnUtils::Files;
namespace fs = std::filesystem;

namespace {

class LocalPaths : public tnUtils::test::FileTest {
protected:
    // A native folder as the system writes folders, with its closing backslash.
    static std::wstring sysFolder(const fs::path& native) {
        return tnUtils::Strings::ToBackslashes(native.wstring()) + L"\\";
    }
    static tn::Path unc(const std::wstring& text) { return tn::Path(text, tn::Path::eAuto); }

    const std::wstring host = tnUtils::Process::GetComputerNameW();
};

}  // namespace

TEST_F(LocalPaths, DrivesMappedToSharesGiveTheirDrive) {
    // Both mappings and the log capture must be in place before the first lookup, because that
    // call builds the table and writes the lines counted below.
    ASSERT_TRUE(halvex::platform::setDriveMapping(L"Z:", L"\\\\server\\share"));
    // Y: stands for a plain folder and not a share, so it must be logged as a failure without
    // keeping Z: from working.
    ASSERT_TRUE(halvex::platform::setDriveMapping(L"Y:", (dir / "y").wstring()));
    halvex::test::CapturedLog log;

    // The process's own table, built on this first call.
    EXPECT_EQ(uncToLocalPath(unc(L"\\\\SERVER\\Share\\a\\clip.mov")).str(), L"Z:\\a\\clip.mov");
    const tn::Path folder = uncToLocalPath(unc(L"\\\\server\\share\\a\\"));
    EXPECT_EQ(folder.str(), L"Z:\\a\\");
    EXPECT_EQ(folder.type(), tn::Path::eFolder);
    EXPECT_EQ(uncToLocalPath(unc(L"\\\\server\\share\\")).str(), L"Z:\\");
    // Three lookups have run by now, yet the mapping is reported once: the drives are not read
    // again for each call.
    EXPECT_EQ(log.linesWith("Local path [Z:\\] mapped to [\\\\server\\share]").size(), 1u);
    EXPECT_EQ(log.linesWith("Failed to map local path [Y:\\]: err=0x8ca").size(), 1u);

    // Unchanged: no host, no share, and another host's share nobody mapped.
    // Hosts of backslashes or colons alone name no computer.
    for (const std::wstring text : {L"D:\\media\\clip.mov", L"\\\\server\\", L"\\\\elsewhere.invalid\\media\\a.mov",
                                    L"\\\\\\a\\b", L"\\\\:\\share\\x", L"\\\\:8080\\share\\x"}) {
        EXPECT_EQ(uncToLocalPath(unc(text)).str(), unc(text).str());
    }
}

TEST_F(LocalPaths, SharesOfThisComputerGiveTheirFolderAndAreReportedOnce) {
    ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\" + host + L"\\Media", dir / "media"));
    LocalPathTable table;
    halvex::test::CapturedLog log;

    const tn::Path path = unc(L"\\\\" + host + L"\\media\\a\\clip.mov");
    const std::wstring expected = sysFolder(dir / "media") + L"a\\clip.mov";
    EXPECT_EQ(table.uncToLocalPath(path).str(), expected);
    // Asking for the very same path again adds no log line of either kind; only a different file
    // of the share, further down, logs that it was resolved.
    EXPECT_EQ(table.uncToLocalPath(path).str(), expected);
    EXPECT_EQ(log.linesWith("NetShareGetInfo resolved UNC").size(), 1u);
    EXPECT_TRUE(log.linesWith("Resolved UNC path").empty()) << log.text();
    // Another file of the share comes from the table.
    EXPECT_EQ(table.uncToLocalPath(unc(L"\\\\" + host + L"\\media\\c.mov")).str(), sysFolder(dir / "media") + L"c.mov");
    EXPECT_EQ(log.linesWith("Resolved UNC path").size(), 1u);

    // Another name of this computer for the same share.
    EXPECT_EQ(table.uncToLocalPath(unc(L"\\\\localhost\\MEDIA\\b.mov")).str(), sysFolder(dir / "media") + L"b.mov");

    // A share this computer does not have.
    const tn::Path missing = unc(L"\\\\" + host + L"\\nothere\\a.mov");
    // A share that cannot be resolved is no error for the caller, who gets the path back
    // unchanged.
    EXPECT_EQ(table.uncToLocalPath(missing).str(), missing.str());
    EXPECT_EQ(log.linesWith("NetShareGetInfo failed on").size(), 1u);
}

TEST_F(LocalPaths, TheTableKeepsTheNewest33Shares) {
    LocalPathTable table;
    for (int i = 0; i < 40; ++i) {
        const std::wstring share = L"share" + std::to_wstring(i);
        ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\localhost\\" + share, dir / "s" / share));
        EXPECT_EQ(table.uncToLocalPath(unc(L"\\\\localhost\\" + share + L"\\x.mov")).str(),
                  sysFolder(dir / "s" / share) + L"x.mov");
    }
    const auto entries = table.entries();
    // Of shares 0 to 39 the last 33 remain, so the oldest entry is share7 and share6 is the newest
    // one dropped. Entries run from oldest to newest.
    ASSERT_EQ(entries.size(), LocalPathTable::kMaxEntries);
    EXPECT_EQ(entries.front().uncRoot.str(), L"\\\\localhost\\share7\\");
    EXPECT_EQ(entries.back().uncRoot.str(), L"\\\\localhost\\share39\\");
    EXPECT_TRUE(table.lookup(L"\\\\localhost\\share6\\").empty());
    // Lookup ignores case and expects the share root with its closing backslash, the form in which
    // entries are stored.
    EXPECT_EQ(table.lookup(L"\\\\LOCALHOST\\Share39\\").str(), sysFolder(dir / "s" / "share39"));
}
