// The FTP client and the FTP essence against a real FTP server on loopback
// (pyftpdlib), started for each test with a temporary root and its own users.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "Delays.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEssenceFtp.h"
#include "tnFtp.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Both the check for pyftpdlib and the server itself run under this interpreter, so a successful
// check holds for the server too.
constexpr const char* kPython = "/usr/bin/python3";

// Users: "writer" may do everything, "reader" may not write, "quota" may
// write no more than --quota bytes into any one file.
constexpr const char* kServerScript = R"(
import argparse, errno, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--quota", type=int, default=0)
parser.add_argument("--masquerade")
args = parser.parse_args()

class QuotaFile:
    def __init__(self, file, limit):
        self.file, self.left = file, limit
    def write(self, data):
        self.left -= len(data)
        if self.left < 0:
            raise OSError(errno.EDQUOT, "Disk quota exceeded")
        return self.file.write(data)
    def __getattr__(self, name):
        return getattr(self.file, name)

class QuotaFS(AbstractedFS):
    def open(self, filename, mode):
        file = super().open(filename, mode)
        if "w" in mode and self.cmd_channel.username == "quota":
            return QuotaFile(file, args.quota)
        return file

class Handler(FTPHandler):
    pass

authorizer = DummyAuthorizer()
authorizer.add_user("writer", "secret", args.root, perm="elradfmwMT")
authorizer.add_user("reader", "secret", args.root, perm="elr")
authorizer.add_user("quota", "secret", args.root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.abstracted_fs = QuotaFS
Handler.auth_failed_timeout = 0.01
if args.masquerade:
    Handler.masquerade_address = args.masquerade
logging.basicConfig(filename=args.log, level=logging.DEBUG)
server = FTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.socket.getsockname()[1], flush=True)
server.serve_forever()
)";

bool havePyftpdlib() {
    // A function-local static, so the interpreter is started for this check once per test process
    // and later calls reuse the answer.
    static const bool present = halvex::test::run({kPython, "-c", "import pyftpdlib"}).exitCode == 0;
    return present;
}

// Runs the script as a child process with a folder of its own. The system picks the port, which
// the script prints as its first line; port() stays 0 when that line does not come, so tests
// assert on it before connecting.
class FtpServer {
public:
    explicit FtpServer(std::vector<std::string> options = {})
        : m_folder(halvex::test::freshDir("ftp")), m_root(m_folder / "root"), m_log(m_folder / "server.log") {
        // Has to come before the child starts, since pyftpdlib refuses a user whose home folder
        // does not exist. This call creates the root as well as "incoming".
        fs::create_directories(m_root / "incoming");
        halvex::test::writeFile(m_folder / "server.py", kServerScript);
        std::vector<std::string> argv{kPython, (m_folder / "server.py").string(), "--root", m_root.string(),
                                      "--log", m_log.string()};
        // Extra options follow the fixed ones, for instance "--quota" and a byte count as two
        // separate entries.
        argv.insert(argv.end(), options.begin(), options.end());
        m_child = std::make_unique<halvex::test::Child>(argv);
        // The script prints the line after its socket is bound and listening, so a client may
        // connect as soon as this returns.
        const std::string line = m_child->readLine();
        // "PORT 40123" gives 40123: rfind at position 0 tests the prefix and the offset of 5 steps
        // over it. Any other text, such as an empty line, leaves the port at 0.
        if (line.rfind("PORT ", 0) == 0) m_port = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
    }

    std::uint16_t port() const { return m_port; }
    const fs::path& root() const { return m_root; }
    // How many commands of this kind the server has received.
    std::size_t received(const std::string& command) const {
        const std::string text = halvex::test::readFile(m_log);
        // The server logs each command at debug level behind this arrow. The match is on a prefix,
        // so the caller may add an argument, as in "DELE absent.mxf", to count one file only.
        const std::string needle = "<- " + command;
        std::size_t count = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
        return count;
    }

private:
    fs::path m_folder;
    fs::path m_root;
    fs::path m_log;
    std::unique_ptr<halvex::test::Child> m_child;
    std::uint16_t m_port = 0;
};

// The fixed seed gives the same bytes on every run, and noise makes a lost, repeated or swapped
// piece show up in a comparison, which a constant fill would hide.
std::string media(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 random(20);
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

class FtpWithServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!havePyftpdlib()) {
            // Only the value "1" turns a missing server into a failure; unset or otherwise set,
            // the tests are skipped. Either way the test body does not run.
            if (const char* required = std::getenv("HALVEX_REQUIRE_TOOLS"); required && std::string(required) == "1") {
                FAIL() << "python3-pyftpdlib missing, and HALVEX_REQUIRE_TOOLS is set";
            }
            GTEST_SKIP() << "python3-pyftpdlib missing";
        }
    }
    // Runs after a failed assertion too, so the 1 ms interval that one test sets cannot leak into
    // the tests after it.
    void TearDown() override { tnUtils::Delays::reset(L"Ftp.KeepAliveInterval"); }

    // Uploads into "incoming" as the copy writer does, in pieces of odd
    // sizes: the first failure, else the result of close.
    static tnResult upload(const FtpServer& server, const char* user, const wchar_t* name, const std::string& data,
                           std::uint32_t bufferSize) {
        tnBufferedEssenceFtp essence(bufferSize);
        // The braced list is evaluated from left to right, and completely, before the loop looks
        // at any result. All three calls have therefore been made when the earliest failure is
        // returned.
        for (const tnResult step : {essence.connect(L"127.0.0.1", server.port(), tnUtils::Strings::ToWide(user),
                                                    L"secret", true),
                                    essence.setPath(L"\\incoming", name), essence.create()}) {
            if (tnFailed(step)) return step;
        }
        for (std::size_t at = 0; at < data.size();) {
            // 65537 does not divide the buffer sizes used, so writes straddle buffer ends: with
            // 200000 bytes the fourth piece starts at 196611 and crosses over. The 5 MiB of data
            // make 79 full pieces and one of 65457 bytes.
            const std::size_t piece = std::min<std::size_t>(65537, data.size() - at);
            if (const tnResult result = essence.write(data.data() + at, static_cast<std::uint32_t>(piece));
                tnFailed(result)) {
                // The result of this close is dropped so that the caller sees the write error that
                // came first.
                essence.close();
                return result;
            }
            at += piece;
        }
        // A transfer can still fail here, after every write was accepted, so this result is
        // checked before the session is ended.
        if (const tnResult closed = essence.close(); tnFailed(closed)) return closed;
        return essence.disconnect();
    }

    // Reads exactly size bytes from an essence that is already open for reading. A failed read
    // gives an empty string, which cannot equal the non-empty data the caller compares with.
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
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of binary data on a
    // mismatch.
    EXPECT_TRUE(halvex::test::readFile(server.root() / "incoming" / "clip.mxf") == data);

    tnBufferedEssenceFtp essence(0);
    ASSERT_EQ(essence.connect(L"127.0.0.1", server.port(), L"writer", L"secret", true), 0);
    ASSERT_EQ(essence.setPath(L"\\incoming", L"clip.mxf"), 0);
    EXPECT_TRUE(essence.exists());
    // The file is there: create refuses it and sends no STOR.
    EXPECT_EQ(essence.create(), tnCode(0x80E06019));
    // The one STOR is from the upload above; the server log spans both sessions.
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
    // Two, because the second remove also sends its command instead of relying on the earlier
    // outcome.
    EXPECT_EQ(server.received("DELE"), 2u);
    EXPECT_EQ(essence.disconnect(), 0);
}

// A client that took the address from the PASV reply would not reach the loopback server, so the
// transfers succeed only if the data connection goes to the host already connected to.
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
    // Five pieces of 1 MiB use the slots 0, 1, 0, 1, 0. From the third piece on, the send that
    // last used a slot must be completed before the slot is reused, so at most two are
    // outstanding.
    for (std::size_t at = 0, n = 0; at < data.size(); at += kPiece, ++n) {
        std::uint32_t transferred = 0;
        std::uint32_t flags = 0;
        if (n >= 2) {
            ASSERT_EQ(ftp.getOverlappedResult(slots[n % 2], &transferred, true, &flags), 0);
        }
        // The buffer type wants a mutable pointer even for sending. It points straight into data,
        // which therefore has to stay in place until the overlapped results are collected.
        tnEssence::IoBuffer buffer{reinterpret_cast<unsigned char*>(const_cast<char*>(data.data() + at)),
                                   static_cast<std::uint32_t>(std::min(kPiece, data.size() - at))};
        std::uint32_t sent = 0;
        ASSERT_EQ(ftp.sendData(&buffer, 1, &sent, &slots[n % 2], true), 0);
        EXPECT_EQ(slots[n % 2], n % 2);
    }
    // The loop leaves the last two sends pending, piece 4 in slot 0 and piece 3 in slot 1. Both
    // are full pieces, since 5 MiB is a multiple of kPiece.
    for (const std::uint32_t slot : slots) {
        std::uint32_t transferred = 0;
        std::uint32_t flags = 0;
        ASSERT_EQ(ftp.getOverlappedResult(slot, &transferred, true, &flags), 0);
        EXPECT_EQ(transferred, kPiece);
    }
    // Closing the data connection is what marks the end of the file in a stream-mode upload, so it
    // must come before waiting for the 226 reply.
    ftp.closeData();
    EXPECT_EQ(ftp.readReply(), 226);
    EXPECT_TRUE(halvex::test::readFile(server.root() / "incoming" / "passive.mxf") == data);

    ASSERT_EQ(ftp.retrieve(L"passive.mxf"), 0);
    std::string got(data.size(), '\0');
    // Three adjoining parts of very different size, 1000, 3145728 and 2096152 bytes, have to be
    // filled in order by a single call and add up to the whole file.
    tnEssence::IoBuffer buffers[3] = {{reinterpret_cast<unsigned char*>(got.data()), 1000},
                                      {reinterpret_cast<unsigned char*>(got.data() + 1000), 3 << 20},
                                      {reinterpret_cast<unsigned char*>(got.data() + 1000 + (3 << 20)),
                                       static_cast<std::uint32_t>(data.size() - 1000 - (3 << 20))}};
    std::uint32_t received = 0;
    EXPECT_EQ(ftp.receiveData(buffers, 3, &received), 0);
    EXPECT_EQ(received, data.size());
    EXPECT_TRUE(got == data);
    ftp.closeData();
    // The completion reply has to be taken off the control connection before quit, which would
    // otherwise find it in place of its own.
    EXPECT_EQ(ftp.readReply(), 226);
    EXPECT_EQ(ftp.quit(), 0);
}

TEST_F(FtpWithServer, MissingFilesAndFolders) {
    FtpServer server;
    ASSERT_NE(server.port(), 0);
    tnBufferedEssenceFtp essence(200000);
    ASSERT_EQ(essence.connect(L"127.0.0.1", server.port(), L"writer", L"secret", true), 0);
    // A missing folder is reported by setPath itself, while a missing file passes setPath and
    // shows only in exists. The session stays usable after the failure.
    EXPECT_EQ(essence.setPath(L"\\missing", L"a.mxf"), tnCode(0x80E0605A));
    ASSERT_EQ(essence.setPath(L"\\incoming", L"absent.mxf"), 0);
    EXPECT_FALSE(essence.exists());
    // DELE of a file that is not there is answered 550 and counts as done.
    EXPECT_EQ(essence.remove(), 0);
    // The bare name in the command shows that setPath moved the server into the folder and that
    // the file is addressed relative to it.
    EXPECT_EQ(server.received("DELE absent.mxf"), 1u);
    EXPECT_EQ(essence.ftp().retrieve(L"absent.mxf"), tnCode(0x80E0605D));
    EXPECT_FALSE(essence.isOpen());
    // Comes last because a new login on a live session gives up the writer's, so no file command
    // could follow. The script's short auth_failed_timeout keeps the refusal quick.
    EXPECT_EQ(essence.ftp().login(L"writer", L"wrong"), tnCode(0x80E06060));
}

TEST_F(FtpWithServer, KeepAlivesFlowDuringAnUpload) {
    // Set before the upload connects, so the short interval holds for the whole session.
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
        // The reader's permissions, "elr", lack the one for storing. The code is the same one a
        // refused retrieve gives.
        EXPECT_EQ(upload(server, "reader", L"refused.mxf", data, 200000), tnCode(0x80E0605D));
        EXPECT_FALSE(fs::exists(server.root() / "incoming" / "refused.mxf"));
    }
    // The server's quota ends before the file does: whether a send or the
    // final reply tells, the upload is not reported as written.
    FtpServer server({"--quota", std::to_string(data.size() - 1000)});
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(upload(server, "quota", L"big.mxf", data, 1048576), tnFtp::kWriteFailed);
}

}  // namespace
