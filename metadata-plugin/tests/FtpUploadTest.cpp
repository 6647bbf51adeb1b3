// Notification files uploaded to an "ftp://" folder: a real FTP server on
// loopback (pyftpdlib) with a login, plain and transformed files judged by
// what lands in the server's folder; the failures of each step; and how the
// address is taken apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CapturedLog.h"
#include "Metadata.h"
#include "MetadataTestSupport.h"
#include "PyFtpServer.h"
#include "Socket.h"
#include "TestSupport.h"
#include "tnErrorStringTable.h"

namespace {

namespace fs = std::filesystem;
using metadataTest::Transfer;
using metadataTest::wide;

constexpr char kPassword[] = "secret";

class MetadataUpload : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_PYFTPDLIB();
        m_server = std::make_unique<halvex::test::PyFtpServer>();
        ASSERT_NE(m_server->port(), 0);
        fs::create_directories(m_server->root() / "in");
    }
    void TearDown() override {
        // Whatever failed, no line names the login's password.
        if (m_log) {
            EXPECT_EQ(m_log->text().find(kPassword), std::string::npos) << m_log->text();
        }
    }

    std::wstring folder(const std::wstring& login = L"writer:secret@", const std::wstring& path = L"/in") const {
        return L"ftp://" + login + L"127.0.0.1:" + std::to_wstring(m_server->port()) + path;
    }
    // A transfer completing in mode 1 to the FTP folder.
    Transfer transfer(const std::wstring& ftpFolder) const {
        Transfer made(METADATAOUTPUTSUCCESSAFTERTRANSFER);
        made.record.params.dest.metadataSuccessPath = ftpFolder;
        return made;
    }
    fs::path uploaded() const { return m_server->root() / "in" / "clip.xml"; }

    std::unique_ptr<halvex::test::CapturedLog> m_log = std::make_unique<halvex::test::CapturedLog>();
    std::unique_ptr<halvex::test::PyFtpServer> m_server;
};

}  // namespace

TEST_F(MetadataUpload, TheFileReplacesAnOlderOnePlainAndTransformed) {
    HALVEX_NEED_TOOLS("xsltproc", "cmp");
    halvex::test::writeFile(uploaded(), "an older notification, longer than the new one: " + std::string(4096, 'x'));
    Transfer plain = transfer(folder());
    const fs::path message = plain.message();
    EXPECT_EQ(TN_MAMPlugin(L"tnMetadata", tnMAMSettings(L"")).transferCompleted(&plain.record), TN_S_OK);
    EXPECT_EQ(halvex::test::readFile(uploaded()), metadataTest::kMessage);
    EXPECT_EQ(m_server->received("DELE"), 1u);
    EXPECT_EQ(m_log->linesWith("removing previously existing metadata file of the same name").size(), 1u);
    EXPECT_EQ(m_log->linesWith("metadata file successfully written on the ftp server").size(), 1u);

    // The server's style sheet, from an INI file of the test's own.
    const fs::path sheets = halvex::test::freshDir("sheets");
    metadataTest::writeSheets(sheets);
    halvex::test::writeFile(sheets / "tnMetadata.ini", "[Dest]\nXML_END_SUCCESS=" + (sheets / "asset.xsl").string());
    tnMAMSettings settings(wide(sheets / "tnMetadata.ini"));
    settings.load();
    Transfer transformed = transfer(folder());
    transformed.message();
    EXPECT_EQ(TN_MAMPlugin(L"tnMetadata", settings).transferCompleted(&transformed.record), TN_S_OK);
    metadataTest::expectSameFile(uploaded(), metadataTest::xsltproc(message, (sheets / "asset.xsl").string()));
    EXPECT_EQ(m_server->received("DELE"), 2u);

    // A style sheet that yields nothing uploads nothing.
    halvex::test::writeFile(sheets / "tnMetadata.ini", "[Dest]\nXML_END_SUCCESS=" + (sheets / "empty.xsl").string());
    tnMAMSettings empty(wide(sheets / "tnMetadata.ini"));
    empty.load();
    const std::size_t stored = m_server->received("STOR");
    EXPECT_EQ(TN_MAMPlugin(L"tnMetadata", empty).transferCompleted(&transformed.record), TN_E_METADATA_OUTPUT_DELIVER);
    EXPECT_EQ(m_server->received("STOR"), stored);
    EXPECT_EQ(m_server->received("USER"), 2u);
}

TEST_F(MetadataUpload, EachFailingStepAnswersItsCode) {
    halvex::platform::Socket closed = halvex::platform::Socket::tcp();
    closed.bind({halvex::platform::Ipv4Address::loopback(), 0});
    const std::wstring unreachable =
        L"ftp://writer:secret@127.0.0.1:" + std::to_wstring(closed.localEndpoint().port) + L"/in";
    struct Case {
        const char* what;
        std::wstring folder;
        const char* message;  // the message file's bytes; null for none
        tnResult expected;
        const char* reason;
    } cases[] = {
        {"wrong password", folder(L"writer:wrong@"), metadataTest::kMessage, TN_E_FTP_LOGIN,
         "failed to login to ftp server"},
        {"nothing listening", unreachable, metadataTest::kMessage, TN_E_FTP_CONNECT, "failed to connect to ftp server"},
        {"no remote folder", folder(L"writer:secret@", L"/missing"), metadataTest::kMessage, TN_E_FTP_COMMAND,
         "failed to change to the metadata folder on ftp server"},
        {"no permission", folder(L"reader:secret@"), metadataTest::kMessage, TN_E_FTP_COMMAND,
         "failed to create metadata file on ftp server"},
        {"no message file", folder(), nullptr, TN_E_SOURCE_OPEN, "Failed to open source metdata file"},
        {"empty message file", folder(), "", TN_E_READ, "Metadata file contains no data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transfer failing = transfer(c.folder);
        if (c.message) failing.message("clip_TN.xml", c.message);
        const auto before = m_log->linesWith("Failed to output metadata file to ftp server.  Reason: ").size();
        EXPECT_EQ(TN_MAMPlugin(L"tnMetadata", tnMAMSettings(L"")).transferCompleted(&failing.record), c.expected);
        EXPECT_EQ(
            m_log->linesWith(std::string("Failed to output metadata file to ftp server.  Reason: ") + c.reason).size(),
            1u);
        EXPECT_EQ(m_log->linesWith("Failed to output metadata file to ftp server.  Reason: ").size(), before + 1);
        EXPECT_FALSE(fs::exists(uploaded()));
    }
}

TEST(MetadataFtpTarget, TheAddressSplitsIntoLoginServerFolderAndName) {
    struct Case {
        const wchar_t* target;
        tnMetadataFtpTarget expected;
    } cases[] = {
        {L"user:pw@host:2121/in\\clip", {L"host", 2121, L"user", L"pw", L"\\in\\", L"clip.xml"}},
        {L"host/in\\clip", {L"host", 21, L"", L"", L"\\in\\", L"clip.xml"}},  // no port: 21
        {L"user@10.1.2.3/in/deep\\clip", {L"10.1.2.3", 21, L"user", L"", L"\\in\\deep\\", L"clip.xml"}},
        {L"user:p:w@host:x/in\\clip", {L"host", 21, L"user", L"p:w", L"\\in\\", L"clip.xml"}},
        {L"host:2121/in\\clip.v1", {L"host", 2121, L"", L"", L"\\in\\", L"clip.xml"}},  // no extension
        {L"host\\clip", {L"host", 21, L"", L"", L"\\", L"clip.xml"}},                   // no remote folder: the top
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToUtf8(c.target));
        const tnMetadataFtpTarget got = splitFtpTarget(c.target, L".xml");
        EXPECT_EQ(got.host, c.expected.host);
        EXPECT_EQ(got.port, c.expected.port);
        EXPECT_EQ(got.user, c.expected.user);
        EXPECT_EQ(got.password, c.expected.password);
        EXPECT_EQ(got.remoteFolder, c.expected.remoteFolder);
        EXPECT_EQ(got.remoteName, c.expected.remoteName);
    }
}
