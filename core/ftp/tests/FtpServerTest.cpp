// The FTP client and the FTP essence against a real FTP server on loopback
// (pyftpdlib), started for each test with a temporary root and its own users.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "Delays.h"
#include "PyFtpServer.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEssenceFtp.h"
#include "tnFtp.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using FtpServer = halvex::test::PyFtpServer;

std::string media(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 random(20);
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

class FtpWithServer : public ::testing::Test {
protected:
    void SetUp() override { HALVEX_NEED_PYFTPDLIB(); }
    void TearDown() override { tnUtils::Delays::reset(L"Ftp.KeepAliveInterval"); }

    // Uploads into "incoming" as the copy writer does, in pieces of odd
    // sizes: the first failure, else the result of close.
    static tnResult upload(const FtpServer& server, const char* user, const wchar_t* name, const std::string& data,
                           std::uint32_t bufferSize) {
        tnBufferedEssenceFtp essence(bufferSize);
        for (const tnResult step :
             {essence.connect(L"127.0.0.1", server.port(), tnUtils::Strings::ToWide(user), L"secret", true),
              essence.setPath(L"\\incoming", name), essence.create()}) {
            if (tnFailed(step)) return step;
        }
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t piece = std::min<std::size_t>(65537, data.size() - at);
            if (const tnResult result = essence.write(data.data() + at, static_cast<std::uint32_t>(piece));
                tnFailed(result)) {
                essence.close();
                return result;
            }
            at += piece;
        }
        if (const tnResult closed = essence.close(); tnFailed(closed)) return closed;
        return essence.disconnect();
    }

    static std::string download(tnEssenceFtp& essence, std::size_t size) {
        std::string got(size, '\0');
        for (std::size_t at = 0; at < size;) {
            const std::size_t piece = std::min<std::size_t>(100000, size - at);
            if (tnFailed(essence.read(got.data() + at, static_cast<std::uint32_t>(piece)))) return {};
            at += piece;
        }
        return got;
    }
};

TEST_F(FtpWithServer, ActiveUploadArrivesWholeAndReadsBack) {
    FtpServer server;
    ASSERT_NE(server.port(), 0);
    const std::string data = media(5 << 20);
    ASSERT_EQ(upload(server, "writer", L"clip.mxf", data, 200000), 0);
    EXPECT_TRUE(halvex::test::readFile(server.root() / "incoming" / "clip.mxf") == data);

    tnBufferedEssenceFtp essence(0);
    ASSERT_EQ(essence.connect(L"127.0.0.1", server.port(), L"writer", L"secret", true), 0);
    ASSERT_EQ(essence.setPath(L"\\incoming", L"clip.mxf"), 0);
    EXPECT_TRUE(essence.exists());
    // The file is there: create refuses it and sends no STOR.
    EXPECT_EQ(essence.create(), TN_E_FILE_CREATE);
    EXPECT_EQ(server.received("STOR"), 1u);
    tnEssenceFtp& reader = essence;
    ASSERT_EQ(reader.open(0), 0);
    EXPECT_TRUE(download(reader, data.size()) == data);
    EXPECT_EQ(essence.close(), 0);

    // Removed, it is gone; removing it again still succeeds.
    EXPECT_EQ(essence.remove(), 0);
    EXPECT_FALSE(fs::exists(server.root() / "incoming" / "clip.mxf"));
    EXPECT_FALSE(essence.exists());
    EXPECT_EQ(essence.remove(), 0);
    EXPECT_EQ(server.received("DELE"), 2u);
    EXPECT_EQ(essence.disconnect(), 0);
}

TEST_F(FtpWithServer, PassiveUploadGoesToTheServerWhateverItAnnounces) {
    // The server names an address that is not its own in its PASV replies.
    FtpServer server({"--masquerade", "192.0.2.1"});
    ASSERT_NE(server.port(), 0);
    const std::string data = media(5 << 20);
    tnFtp ftp;
    ASSERT_EQ(ftp.connect(L"127.0.0.1", server.port(), L"writer", L"secret", true, true), 0);
    ASSERT_EQ(ftp.changeDir(std::wstring(L"/incoming")), 0);
    ASSERT_EQ(ftp.store(L"passive.mxf"), 0);
    // Overlapped sends from two buffers in turn, as the buffered essence sends.
    constexpr std::size_t kPiece = 1 << 20;
    std::uint32_t slots[2] = {0, 0};
    for (std::size_t at = 0, n = 0; at < data.size(); at += kPiece, ++n) {
        std::uint32_t transferred = 0;
        std::uint32_t flags = 0;
        if (n >= 2) {
            ASSERT_EQ(ftp.getOverlappedResult(slots[n % 2], &transferred, true, &flags), 0);
        }
        tnEssence::IoBuffer buffer{reinterpret_cast<unsigned char*>(const_cast<char*>(data.data() + at)),
                                   static_cast<std::uint32_t>(std::min(kPiece, data.size() - at))};
        std::uint32_t sent = 0;
        ASSERT_EQ(ftp.sendData(&buffer, 1, &sent, &slots[n % 2], true), 0);
        EXPECT_EQ(slots[n % 2], n % 2);
    }
    for (const std::uint32_t slot : slots) {
        std::uint32_t transferred = 0;
        std::uint32_t flags = 0;
        ASSERT_EQ(ftp.getOverlappedResult(slot, &transferred, true, &flags), 0);
        EXPECT_EQ(transferred, kPiece);
    }
    ftp.closeData();
    EXPECT_EQ(ftp.readReply(), 226);
    EXPECT_TRUE(halvex::test::readFile(server.root() / "incoming" / "passive.mxf") == data);

    ASSERT_EQ(ftp.retrieve(L"passive.mxf"), 0);
    std::string got(data.size(), '\0');
    tnEssence::IoBuffer buffers[3] = {{reinterpret_cast<unsigned char*>(got.data()), 1000},
                                      {reinterpret_cast<unsigned char*>(got.data() + 1000), 3 << 20},
                                      {reinterpret_cast<unsigned char*>(got.data() + 1000 + (3 << 20)),
                                       static_cast<std::uint32_t>(data.size() - 1000 - (3 << 20))}};
    std::uint32_t received = 0;
    EXPECT_EQ(ftp.receiveData(buffers, 3, &received), 0);
    EXPECT_EQ(received, data.size());
    EXPECT_TRUE(got == data);
    ftp.closeData();
    EXPECT_EQ(ftp.readReply(), 226);
    EXPECT_EQ(ftp.quit(), 0);
}

TEST_F(FtpWithServer, MissingFilesAndFolders) {
    FtpServer server;
    ASSERT_NE(server.port(), 0);
    tnBufferedEssenceFtp essence(200000);
    ASSERT_EQ(essence.connect(L"127.0.0.1", server.port(), L"writer", L"secret", true), 0);
    EXPECT_EQ(essence.setPath(L"\\missing", L"a.mxf"), TN_E_FTP_COMMAND);
    ASSERT_EQ(essence.setPath(L"\\incoming", L"absent.mxf"), 0);
    EXPECT_FALSE(essence.exists());
    // DELE of a file that is not there is answered 550 and counts as done.
    EXPECT_EQ(essence.remove(), 0);
    EXPECT_EQ(server.received("DELE absent.mxf"), 1u);
    EXPECT_EQ(essence.ftp().retrieve(L"absent.mxf"), TN_E_FTP_PERMISSIONS);
    EXPECT_FALSE(essence.isOpen());
    EXPECT_EQ(essence.ftp().login(L"writer", L"wrong"), TN_E_FTP_LOGIN);
}

TEST_F(FtpWithServer, KeepAlivesFlowDuringAnUpload) {
    tnUtils::Delays::set(L"Ftp.KeepAliveInterval", 1ms);
    FtpServer server;
    ASSERT_NE(server.port(), 0);
    const std::string data = media(5 << 20);
    ASSERT_EQ(upload(server, "writer", L"kept.mxf", data, 200000), 0);
    EXPECT_TRUE(halvex::test::readFile(server.root() / "incoming" / "kept.mxf") == data);
    // At the standard interval of ten minutes there would be one at most.
    EXPECT_GE(server.received("NOOP"), 2u);
}

TEST_F(FtpWithServer, RefusedUploadsFail) {
    const std::string data = media(5 << 20);
    {
        // No permission to write: STOR is refused.
        FtpServer server;
        ASSERT_NE(server.port(), 0);
        EXPECT_EQ(upload(server, "reader", L"refused.mxf", data, 200000), TN_E_FTP_PERMISSIONS);
        EXPECT_FALSE(fs::exists(server.root() / "incoming" / "refused.mxf"));
    }
    // The server's quota ends before the file does: whether a send or the
    // final reply tells, the upload is not reported as written.
    FtpServer server({"--quota", std::to_string(data.size() - 1000)});
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(upload(server, "quota", L"big.mxf", data, 1048576), tnFtp::kWriteFailed);
}

}  // namespace
