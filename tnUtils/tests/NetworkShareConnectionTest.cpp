#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <string>

#include "CapturedLog.h"
#include "FileTestSupport.h"
#include "NativePath.h"
#include "NetworkShareConnection.h"
#include "SrvrParam.h"
#include "tnException.h"

using namespace tnUtils::Storage;
namespace fs = std::filesystem;

namespace {

class Shares : public tnUtils::test::FileTest {
protected:
    void SetUp() override {
        FileTest::SetUp();
        fs::create_directories(dir / "media/news");
        ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\nas\\media", dir / "media"));
        destination.TransferCredentials.strHost = L"nas";
        destination.path = L"media\\news";
    }

    // Free bytes of the volume as a writer of the system sees them.
    std::uint64_t freeBytes() const {
        struct statvfs info {};
        EXPECT_EQ(::statvfs((dir / "media/news").c_str(), &info), 0);
        return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    }

    // The result of a check that needs the free bytes plus the extra, taken
    // while the volume's free space moved by less than half the extra (other
    // tests write to it too, and the system's own writers).
    tnResult checkAgainstFreeSpace(std::int64_t extra) {
        const std::uint64_t still = static_cast<std::uint64_t>(extra < 0 ? -extra : extra) / 2;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const std::uint64_t before = freeBytes();
            const std::uint64_t needed = extra < 0 && before < static_cast<std::uint64_t>(-extra) ? 0 : before + extra;
            const tnResult result = CheckForDiskSpace(&destination, needed);
            const std::uint64_t after = freeBytes();
            if ((after > before ? after - before : before - after) < still) return result;
        }
        ADD_FAILURE() << "the volume's free space never stood still";
        return TN_E_FAIL;
    }

    SrvrParam destination;
};

}  // namespace

TEST_F(Shares, ConnectingChecksTheShareOfThePath) {
    halvex::test::CapturedLog log;
    EXPECT_EQ(ConnectAsUserWithRetCode(tn::PathCreator(L"\\\\nas\\media\\news\\"), L"editor", L"s3cret!"), 0u);
    EXPECT_EQ(log.linesWith("Server : [\\\\nas\\] WNetAddConnection2 connecting to \"\\\\nas\\media\"").size(), 1u);
    EXPECT_TRUE(ConnectAsUser(tn::PathCreator(L"\\\\NAS\\Media"), L"editor", L"s3cret!"));

    EXPECT_EQ(ConnectAsUserWithRetCode(tn::PathCreator(L"\\\\nas\\other\\x\\"), L"editor", L"s3cret!"), 67u);
    EXPECT_EQ(ConnectAsUserWithRetCode(tn::PathCreator(L"\\\\nas\\"), nullptr, nullptr), 67u);
    fs::remove_all(dir / "media");
    EXPECT_EQ(ConnectAsUserWithRetCode(tn::PathCreator(L"\\\\nas\\media\\"), L"editor", L"s3cret!"), 53u);
    EXPECT_FALSE(ConnectAsUser(tn::PathCreator(L"\\\\nas\\media\\"), L"editor", L"s3cret!"));

    const auto failures = log.linesWith("WNetAddConnection2 failed, error (67), using username [editor]");
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_NE(log.text().find("editor"), std::string::npos);
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
}

TEST_F(Shares, AConnectionObjectThrowsWhenRefused) {
    {
        NetworkShareConnection connection(tn::PathCreator(L"\\\\nas\\media"), L"editor", L"pw");
        EXPECT_TRUE(connection.connected());
    }
    try {
        NetworkShareConnection connection(tn::PathCreator(L"\\\\nas\\missing\\"), L"editor", L"pw");
        ADD_FAILURE() << "nothing thrown";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_SERVER_OFFLINE);
        EXPECT_EQ(e.message(), L"Failed to connect to share \\\\nas\\missing\\");
        EXPECT_NE(e.file().find(L"NetworkShareConnection.cpp"), std::wstring::npos) << e.file();
    }
}

TEST_F(Shares, FreeSpaceAtItsBoundary) {
    halvex::test::CapturedLog log;
    // The exact boundary on a volume whose free space holds still: none free.
    ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\nas\\proc", "/proc"));
    SrvrParam full = destination;
    full.path = L"proc";
    EXPECT_EQ(CheckForDiskSpace(&full, 0), 0);
    EXPECT_EQ(log.linesWith("Available disk-space [0]MB, required [0]MB").size(), 1u) << log.text();
    EXPECT_EQ(CheckForDiskSpace(&full, 1), TN_E_DISK_SPACE);
    EXPECT_EQ(log.linesWith("Not enough available disk-space, remaining [0]MB, required [0]MB").size(), 1u);

    // The free space of a volume others write to, as the system's writers see it.
    constexpr std::int64_t kMargin = 64 << 20;
    EXPECT_EQ(checkAgainstFreeSpace(-kMargin), 0);
    EXPECT_EQ(checkAgainstFreeSpace(kMargin), TN_E_DISK_SPACE);
    EXPECT_EQ(CheckForDiskSpace(&destination, 0), 0);
    EXPECT_FALSE(log.linesWith("Not enough available disk-space, remaining [").empty());
    EXPECT_FALSE(log.linesWith("Available disk-space [").empty());
}

TEST_F(Shares, UnmeasurableSpaceIsNotAFailure) {
    halvex::test::CapturedLog log;
    destination.TransferCredentials.strHost = L"unmapped";
    EXPECT_EQ(CheckForDiskSpace(&destination, 1), TN_S_FREE_SPACE_UNKNOWN);
    EXPECT_EQ(log.linesWith("Could not determine available disk-space on destination, errcode = 3 (").size(), 1u);
    EXPECT_TRUE(log.linesWith("WNetAddConnection2").empty());

    // With a login it is still no logon failure: no connection is tried.
    destination.TransferCredentials.strUser = L"editor";
    destination.TransferCredentials.strPass = L"pw";
    EXPECT_EQ(CheckForDiskSpace(&destination, 1), TN_S_FREE_SPACE_UNKNOWN);
    EXPECT_TRUE(log.linesWith("WNetAddConnection2").empty());
}

// A writer checks the space before it makes the movie's folders: a folder not
// made yet is measured on the disk of the nearest folder above it.
TEST_F(Shares, AFolderNotMadeYetIsMeasuredWhereItWillBe) {
    halvex::test::CapturedLog log;
    destination.path = L"media\\news\\2026\\december";
    EXPECT_EQ(CheckForDiskSpace(&destination, 0), 0) << log.text();
    EXPECT_FALSE(fs::exists(dir / "media/news/2026")) << "nothing is made";
    std::uint32_t failure = 0;
    EXPECT_TRUE(FreeBytes(tn::Path::folder(L"\\nas\\media\\news\\2026\\"), failure).has_value()) << failure;
    EXPECT_TRUE(log.linesWith("Could not determine").empty()) << log.text();
}
