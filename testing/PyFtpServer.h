#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace halvex::test {

// A real FTP server (pyftpdlib) on a free port of 127.0.0.1, started as a
// child with a temporary root holding the folder "incoming"; it announces its
// port on its first line of output, so no test waits for it by the clock.
// Users: "writer" may do everything, "reader" may not write, "quota" may
// write no more than --quota bytes into any one file (password "secret").
class PyFtpServer {
public:
    static constexpr const char* kPython = "/usr/bin/python3";

    static bool available() {
        static const bool present = run({kPython, "-c", "import pyftpdlib"}).exitCode == 0;
        return present;
    }

    explicit PyFtpServer(std::vector<std::string> options = {})
        : m_folder(freshDir("ftp")), m_root(m_folder / "root"), m_log(m_folder / "server.log") {
        std::filesystem::create_directories(m_root / "incoming");
        writeFile(m_folder / "server.py", kScript);
        std::vector<std::string> argv{
            kPython, (m_folder / "server.py").string(), "--root", m_root.string(), "--log", m_log.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        m_child = std::make_unique<Child>(argv);
        const std::string line = m_child->readLine();
        if (line.rfind("PORT ", 0) == 0) m_port = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
    }

    std::uint16_t port() const { return m_port; }
    const std::filesystem::path& root() const { return m_root; }
    // How many commands of this kind the server has received.
    std::size_t received(const std::string& command) const {
        const std::string text = readFile(m_log);
        const std::string needle = "<- " + command;
        std::size_t count = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
        return count;
    }

private:
    static constexpr const char* kScript = R"(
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

    std::filesystem::path m_folder;
    std::filesystem::path m_root;
    std::filesystem::path m_log;
    std::unique_ptr<Child> m_child;
    std::uint16_t m_port = 0;
};

// Skips the test when pyftpdlib is missing, or fails it where outside tools
// are required (HALVEX_REQUIRE_TOOLS=1).
#define HALVEX_NEED_PYFTPDLIB()                                                           \
    if (!::halvex::test::PyFtpServer::available()) {                                      \
        if (::halvex::test::toolsRequired())                                              \
            GTEST_FAIL() << "python3-pyftpdlib missing, and HALVEX_REQUIRE_TOOLS is set"; \
        GTEST_SKIP() << "python3-pyftpdlib missing";                                      \
    }

}  // namespace halvex::test
