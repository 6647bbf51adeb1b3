// The FTP client and the FTP essence against a scripted server: the faults and
// answers that a real server gives only rarely or never on demand.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CapturedLog.h"
#include "Delays.h"
#include "FakeFtpServer.h"
#include "tnEssenceFtp.h"
#include "tnFtp.h"
#include "tnStatCollector.h"

using namespace std::chrono_literals;
using halvex::platform::Ipv4Address;
using halvex::test::FakeFtpServer;
using Session = FakeFtpServer::Session;

namespace {

// Delays a test shortens; each is back to its standard length afterwards.
class FtpClient : public ::testing::Test {
protected:
    // The scripts answer exactly the commands they expect: keep-alives only
    // where a test asks for them.
    void SetUp() override { tnUtils::Delays::set(L"Ftp.KeepAliveInterval", 0ms); }
    // Runs even when an ASSERT has left the test early, so a shortened delay cannot leak into the
    // next test. A test that sets a further delay must have its name added to this list.
    void TearDown() override {
        for (const auto* name : {L"Ftp.ReplyWait", L"Ftp.KeepAliveInterval", L"Ftp.KeepAliveReplyWait",
                                 L"Ftp.DataSendWait", L"FtpEssence.FinalReplyWait", L"FtpEssence.AbortPause"}) {
            tnUtils::Delays::reset(name);
        }
    }
    // For a test that waits for a reply that never comes; set once every reply
    // the test does expect has arrived.
    static void shortReplyWait() { tnUtils::Delays::set(L"Ftp.ReplyWait", 100ms); }
};

// One reply in two lines: the dash after 220 announces more, and the space after the second 220
// ends it.
void greet(Session& s) { s.reply("220-Welcome\r\n220 ready\r\n"); }

// Plays the whole dialogue of a connect with login, so it fits only clients that log in as "user"
// with "secret". The order is fixed: the script reads one command, checks it, and answers it
// before reading the next.
void greetAndLogin(Session& s) {
    greet(s);
    EXPECT_EQ(s.command(), "USER user");
    s.reply("331 Password required\r\n");
    EXPECT_EQ(s.command(), "PASS secret");
    s.reply("230 Logged in\r\n");
    EXPECT_EQ(s.command(), "FEAT");
    s.reply("211-Features:\r\n MDTM\r\n UTF8\r\n211 End\r\n");
}

// The server side of an active-mode transfer: answers TYPE and PORT, then
// the transfer command with the reply given; the data connection when the
// reply opens one.
std::optional<halvex::platform::Socket> activeTransfer(Session& s, const std::string& command,
                                                       const std::string& reply) {
    // until answers the commands before PORT with 200, whichever they are. After PORT there is no
    // such tolerance: the very next command must be the transfer.
    const std::string port = s.until("PORT");
    s.reply("200 PORT OK\r\n");
    EXPECT_EQ(s.command(), command);
    s.reply(reply);
    // A first digit of 1 marks a preliminary reply, after which data flows. A refusal such as 550
    // opens no connection, so the caller gets nullopt.
    if (reply[0] != '1') return std::nullopt;
    return Session::connectToPort(port);
}

// The defaults log in with the password greetAndLogin expects. With login false the script has
// only the greeting to play before the test's own commands.
tnResult connectTo(tnFtp& ftp, const FakeFtpServer& server, bool login = true, const std::wstring& password = L"secret",
                   bool passive = false) {
    return ftp.connect(L"127.0.0.1", server.port(), L"user", password, login, passive);
}

TEST_F(FtpClient, LoginSendsPasswordOnlyInPassAndReadsTheFeatures) {
    // Set up ahead of the client so that the log of the whole conversation is searched for the
    // password at the end.
    halvex::test::CapturedLog log;
    // The greeting arrives in pieces, with a line that starts with four digits.
    const std::vector<std::string> greeting = {"22", "0-Hello\r\n2200 still the greeting\r\n", "220 ready\r\n"};
    // These tables are declared before the server because its thread reads them by reference; the
    // server's destructor joins that thread before they go away.
    const std::vector<std::pair<std::string, std::string>> dialogue = {
        {"USER user", "331 Password required\r\n"},
        {"PASS secret", "230 Logged in\r\n"},
        {"FEAT", "211-Features:\r\n UTF8\r\n211 End\r\n"},
        {"QUIT", "221 Bye\r\n"}};
    FakeFtpServer server([&](Session& s) {
        // The client has to join "22" and "0-Hello" into one line. "2200 still the greeting"
        // starts with 220, but its fourth character is neither a space nor a dash, so it must not
        // end the greeting.
        for (const auto& piece : greeting) s.reply(piece);
        for (const auto& [command, reply] : dialogue) {
            EXPECT_EQ(s.command(), command);
            s.reply(reply);
        }
    });
    auto& statistics = tnStatCollector::Singleton();
    // The collector is shared by the whole process, so only the difference from these starting
    // values belongs to this conversation.
    const std::uint64_t readBefore = statistics.GetStat(tnStatCollector::kBytesRead);
    const std::uint64_t writtenBefore = statistics.GetStat(tnStatCollector::kBytesWritten);
    tnFtp ftp;
    ASSERT_EQ(connectTo(ftp, server), 0);
    EXPECT_TRUE(ftp.utf8Names());
    EXPECT_FALSE(ftp.isPassive());
    EXPECT_EQ(ftp.quit(), 0);
    EXPECT_FALSE(ftp.isControlConnected());
    EXPECT_EQ(log.text().find("secret"), std::string::npos);
    // Every byte of the conversation is counted, each way.
    std::size_t read = 0;
    std::size_t written = 0;
    for (const auto& piece : greeting) read += piece.size();
    for (const auto& [command, reply] : dialogue) {
        // The 2 is the line end, which the table leaves out: "USER user" counts as 9 + 2 = 11
        // bytes.
        written += command.size() + 2;
        read += reply.size();
    }
    EXPECT_EQ(statistics.GetStat(tnStatCollector::kBytesRead) - readBefore, read);
    EXPECT_EQ(statistics.GetStat(tnStatCollector::kBytesWritten) - writtenBefore, written);
}

// A 230 straight after USER completes the login, so the next command has to be FEAT, not PASS. A
// server that refuses FEAT does not fail the connect; the client just goes without UTF-8 names.
TEST_F(FtpClient, UserAcceptedWithoutPasswordSendsNoPass) {
    FakeFtpServer server([](Session& s) {
        greet(s);
        EXPECT_EQ(s.command(), "USER user");
        s.reply("230 Welcome\r\n");
        EXPECT_EQ(s.command(), "FEAT");
        s.reply("500 Unknown command\r\n");
    });
    tnFtp ftp;
    EXPECT_EQ(connectTo(ftp, server, true, L""), 0);
    EXPECT_FALSE(ftp.utf8Names());
}

TEST_F(FtpClient, UnansweredOrRefusedLoginFails) {
    struct Case {
        const char* userReply;  // empty: none
        const char* passReply;
    };
    // In turn: silence after USER, silence after PASS, a refused password, a server closing down,
    // and a refused user. Each must end in the same login error.
    for (const Case c : {Case{"", ""}, Case{"331 Password\r\n", ""}, Case{"331 Password\r\n", "530 Wrong\r\n"},
                         Case{"331 Password\r\n", "421 Closing\r\n"}, Case{"530 No\r\n", ""}}) {
        SCOPED_TRACE(std::string(c.userReply) + "/" + c.passReply);
        // The previous round left the wait at 100 ms; the greeting of this round gets the standard
        // time again.
        tnUtils::Delays::reset(L"Ftp.ReplyWait");
        FakeFtpServer server([c](Session& s) {
            greet(s);
            s.command();
            if (*c.userReply) s.reply(c.userReply);
            // The password reply goes out only for a real PASS, because a client that has given up
            // after USER sends none.
            if (s.command() == "PASS secret" && *c.passReply) s.reply(c.passReply);
            s.command();  // the client closes
        });
        tnFtp ftp;
        ASSERT_EQ(connectTo(ftp, server, false), 0);
        shortReplyWait();
        EXPECT_EQ(ftp.login(L"user", L"secret"), TN_E_FTP_LOGIN);
        // Expected to succeed although the script has no reply for a QUIT.
        EXPECT_EQ(ftp.quit(), 0);
    }
}

// The result of one command that the server answers with the reply given
// (none when empty).
tnResult answered(const std::string& expected, const std::string& reply, const std::function<tnResult(tnFtp&)>& call) {
    // Runs several times within one test, so a wait shortened by an earlier call must be undone
    // before the greeting is awaited. At the end the client is destroyed before the server, which
    // closes the connection and lets the script's last command return; only then can the server's
    // destructor join its thread.
    tnUtils::Delays::reset(L"Ftp.ReplyWait");
    FakeFtpServer server([&](Session& s) {
        greet(s);
        EXPECT_EQ(s.command(), expected);
        if (!reply.empty()) s.reply(reply);
        s.command();
    });
    tnFtp ftp;
    if (connectTo(ftp, server, false) != 0) return TN_E_FAIL;
    // Only the silent cases are shortened, and only after the greeting has been read.
    if (reply.empty()) tnUtils::Delays::set(L"Ftp.ReplyWait", 100ms);
    return call(ftp);
}

// A CWD succeeds only when the server says so; a DELE also when the file is
// not there (550).
TEST_F(FtpClient, CommandsNeedAPositiveReply) {
    const std::function<tnResult(tnFtp&)> cwd = [](tnFtp& ftp) { return ftp.changeDir(std::wstring(L"/media/day 1")); };
    const std::function<tnResult(tnFtp&)> dele = [](tnFtp& ftp) { return ftp.deleteFile(L"a.mxf"); };
    // The same 550 is a failure for CWD and a success for DELE, while 553 and 450 fail a DELE. The
    // space in "day 1" must reach the server as it is, without quotes.
    const struct {
        const char* command;
        const std::function<tnResult(tnFtp&)>& call;
        const char* reply;
        tnResult result;
    } cases[] = {
        {"CWD /media/day 1", cwd, "250 OK\r\n", 0},
        {"CWD /media/day 1", cwd, "550 No such folder\r\n", TN_E_FTP_COMMAND},
        {"CWD /media/day 1", cwd, "530 Not logged in\r\n", TN_E_FTP_COMMAND},
        {"CWD /media/day 1", cwd, "", TN_E_FTP_COMMAND},
        {"DELE a.mxf", dele, "250 Deleted\r\n", 0},
        {"DELE a.mxf", dele, "550 No such file\r\n", 0},
        {"DELE a.mxf", dele, "553 Not allowed\r\n", TN_E_FTP_COMMAND},
        {"DELE a.mxf", dele, "450 Busy\r\n", TN_E_FTP_COMMAND},
        {"DELE a.mxf", dele, "", TN_E_FTP_COMMAND},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answered(c.command, c.reply, c.call), c.result) << c.command << " " << c.reply;
}

// setPath sends the folder part alone: "\incoming\day1\a.mxf" becomes "CWD /incoming/day1/", with
// slashes turned and one added at the end. A refused or unanswered CWD fails setPath, yet the last
// check shows that the new path is stored all the same.
TEST_F(FtpClient, EssenceChangesToThePathsFolderWithSlashes) {
    FakeFtpServer server([](Session& s) {
        greetAndLogin(s);
        EXPECT_EQ(s.command(), "CWD /incoming/day1/");
        s.reply("250 OK\r\n");
        EXPECT_EQ(s.command(), "CWD /incoming/");
        s.reply("550 No such folder\r\n");
        EXPECT_EQ(s.command(), "CWD /");
        // No reply.
        s.command();
    });
    tnBufferedEssenceFtp essence(0);
    ASSERT_EQ(essence.connect(L"127.0.0.1", server.port(), L"user", L"secret", true), 0);
    EXPECT_EQ(essence.setPath(tn::Path::file(L"\\incoming\\day1\\a.mxf")), 0);
    EXPECT_EQ(essence.getPath().str(), L"\\incoming\\day1\\a.mxf");
    EXPECT_EQ(essence.setPath(L"\\incoming", L"a.mxf"), TN_E_FTP_COMMAND);
    // The script stays silent on "CWD /", and the two earlier replies have arrived by now, so only
    // this wait is cut short.
    shortReplyWait();
    // An empty folder and a name: the name is the whole path.
    EXPECT_EQ(essence.setPath(L"", L"b.mxf"), TN_E_FTP_COMMAND);
    EXPECT_EQ(essence.getPath().str(), L"b.mxf");
}

TEST_F(FtpClient, ConnectKeepsALiveConnection) {
    FakeFtpServer server([](Session& s) {
        greet(s);
        EXPECT_EQ(s.command(), "NOOP");
        s.reply("200 OK\r\n");
        EXPECT_EQ(s.command(), "QUIT");
        s.reply("500 What?\r\n");
    });
    // SetUp has set the interval to 0; the standard one is needed here for the second connect to
    // probe with NOOP.
    tnUtils::Delays::reset(L"Ftp.KeepAliveInterval");
    tnFtp ftp;
    // Connects in passive mode, while the second call asks for active. The server accepts a single
    // conversation and greets once, so the second call can succeed only by reusing this
    // connection.
    ASSERT_EQ(connectTo(ftp, server, false, L"", true), 0);
    // Answers the NOOP: nothing else happens, the mode stays.
    EXPECT_EQ(connectTo(ftp, server, false, L"", false), 0);
    EXPECT_TRUE(ftp.isPassive());
    // The script answers QUIT with 500, and quit has to report that refusal.
    EXPECT_EQ(ftp.quit(), TN_E_FTP_COMMAND);
}

TEST_F(FtpClient, QuoteCommandGivesTheReplyText) {
    FakeFtpServer server([](Session& s) {
        greet(s);
        EXPECT_EQ(s.command(), "SYST");
        s.reply("215 UNIX Type: L8\r\n");
        EXPECT_EQ(s.command(), "SITE X");
        s.reply("500 No\r\n");
    });
    tnFtp ftp;
    ASSERT_EQ(connectTo(ftp, server, false), 0);
    char out[64];
    // Goes in as the room in the buffer and comes back as the length of the text without the reply
    // code: "UNIX Type: L8" is 13 characters. A refused command sets it to 0.
    std::uint32_t length = sizeof out;
    EXPECT_EQ(ftp.quoteCommand("SYST", out, &length), 0);
    EXPECT_STREQ(out, "UNIX Type: L8");
    EXPECT_EQ(length, 13u);
    EXPECT_EQ(ftp.quoteCommand("SITE X", out, &length), TN_E_FTP_COMMAND);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ftp.quoteCommand("", out, &length), TN_E_FTP_COMMAND);
}

// A line end closes a command on the control connection, so the first name would arrive as two
// commands, "DELE a.mxf" and "DELE b.mxf". A lone \n is refused as well. QUIT being the first
// command the script reads shows that nothing was sent.
TEST_F(FtpClient, NamesCannotCarryCommandsOfTheirOwn) {
    FakeFtpServer server([](Session& s) {
        greet(s);
        // Nothing of the refused commands reaches the server.
        EXPECT_EQ(s.command(), "QUIT");
        s.reply("221 Bye\r\n");
    });
    tnFtp ftp;
    ASSERT_EQ(connectTo(ftp, server, false), 0);
    EXPECT_EQ(ftp.deleteFile(L"a.mxf\r\nDELE b.mxf"), TN_E_FTP_COMMAND);
    EXPECT_EQ(ftp.changeDir(std::wstring(L"x\nRMD y")), TN_E_FTP_COMMAND);
    EXPECT_EQ(ftp.quit(), 0);
}

TEST_F(FtpClient, ActiveDataConnectionIsTakenOnlyFromTheServer) {
    const std::string data = "frame data of the upload";
    FakeFtpServer server([&](Session& s) {
        greet(s);
        const std::string port = s.until("PORT");
        s.reply("200 PORT OK\r\n");
        EXPECT_EQ(s.command(), "STOR a.mxf");
        s.reply("150 Opening\r\n");
        // Someone else reaches the listening socket first.
        auto rogue = Session::connectToPort(port, Ipv4Address(0x7F000002u));
        auto mine = Session::connectToPort(port);
        EXPECT_EQ(Session::readAll(rogue), "");
        EXPECT_EQ(Session::readAll(mine), data);
        s.reply("226 Done\r\n");
    });
    tnFtp ftp;
    ASSERT_EQ(connectTo(ftp, server, false), 0);
    ASSERT_EQ(ftp.store(L"a.mxf"), 0);
    // IoBuffer takes a non-const pointer even for sending, hence the casts.
    tnEssence::IoBuffer buffer{reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                               static_cast<std::uint32_t>(data.size())};
    std::uint32_t sent = 0;
    EXPECT_EQ(ftp.sendData(&buffer, 1, &sent, nullptr, false), 0);
    EXPECT_EQ(sent, data.size());
    // Must come before readReply: the script reads the data until the connection closes and sends
    // its 226 only then.
    ftp.closeData();
    EXPECT_EQ(ftp.readReply(), 226);
}

// The server's side of an upload of "a.mxf" into "/out" by a buffered
// essence, up to the end of its data: the bytes received.
std::string receiveUpload(Session& s) {
    // The LIST answered with 550 tells the client that the file is not there yet, and STOR
    // follows. Reading returns when the client closes the data connection, so the final reply is
    // left to the caller, who can confirm, refuse or stay silent.
    greetAndLogin(s);
    EXPECT_EQ(s.command(), "CWD /out/");
    s.reply("250 OK\r\n");
    EXPECT_FALSE(activeTransfer(s, "LIST a.mxf", "550 No such file\r\n"));
    auto socket = activeTransfer(s, "STOR a.mxf", "150 Opening\r\n");
    EXPECT_TRUE(socket);
    return socket ? Session::readAll(*socket) : std::string();
}

// An upload counts only once the server confirms it: writing succeeds in all four rounds, and
// close alone brings the verdict. The 300000 bytes exceed the essence's 200000, so data also goes
// out before the close.
TEST_F(FtpClient, RefusedOrUnconfirmedUploadFailsTheClose) {
    const std::string data(300000, 'x');
    for (const char* finalReply : {"226 Transfer complete\r\n", "452 Insufficient storage\r\n",
                                   "426 Connection closed; transfer aborted\r\n", ""}) {
        SCOPED_TRACE(finalReply);
        tnUtils::Delays::reset(L"FtpEssence.FinalReplyWait");
        FakeFtpServer server([&](Session& s) {
            // Every byte arrives, and still the server may refuse the file.
            EXPECT_TRUE(receiveUpload(s) == data);
            if (*finalReply) s.reply(finalReply);
            s.command();
        });
        tnBufferedEssenceFtp essence(200000);
        ASSERT_EQ(essence.connect(L"127.0.0.1", server.port(), L"user", L"secret", true), 0);
        ASSERT_EQ(essence.setPath(L"\\out", L"a.mxf"), 0);
        ASSERT_EQ(essence.create(), 0);
        EXPECT_EQ(essence.write(data.data(), static_cast<std::uint32_t>(data.size())), 0);
        // Shortened just before close, and only for the round in which no final reply comes.
        if (!*finalReply) tnUtils::Delays::set(L"FtpEssence.FinalReplyWait", 100ms);
        // Tests the first digit: 226 gives 0, while 452, 426 and the empty string give TN_E_WRITE.
        // The position still counts every byte written.
        EXPECT_EQ(essence.close(), *finalReply == '2' ? 0 : TN_E_WRITE);
        EXPECT_EQ(essence.position(), data.size());
    }
}

// Keep-alives whose replies come only after the upload: their 200 is not the
// upload's confirmation, which is the refusal that follows it.
TEST_F(FtpClient, ALateKeepAliveReplyIsNotTakenForTheUploadsFinalReply) {
    // An interval of 1 ms makes keep-alives due during the upload, and a reply wait of 0 lets the
    // client carry on without their answers, so a reply is still owed when the data ends.
    tnUtils::Delays::set(L"Ftp.KeepAliveInterval", 1ms);
    tnUtils::Delays::set(L"Ftp.KeepAliveReplyWait", 0ms);
    // 8 MiB, so that the upload lasts long enough for a keep-alive to fall due.
    const std::string data(8 << 20, 'k');
    FakeFtpServer server([&](Session& s) {
        EXPECT_TRUE(receiveUpload(s) == data);
        EXPECT_EQ(s.command(), "NOOP");
        // Both replies go out together. A client that took the first for the upload's result would
        // report success for a file the server refused.
        s.reply("200 NOOP ok\r\n452 Insufficient storage\r\n");
        // Further keep-alives may be queued; they are read and dropped until the client closes.
        while (!s.command().empty()) {}
    });
    tnBufferedEssenceFtp essence(65536);
    ASSERT_EQ(essence.connect(L"127.0.0.1", server.port(), L"user", L"secret", true), 0);
    ASSERT_EQ(essence.setPath(L"\\out", L"a.mxf"), 0);
    ASSERT_EQ(essence.create(), 0);
    EXPECT_EQ(essence.write(data.data(), static_cast<std::uint32_t>(data.size())), 0);
    EXPECT_EQ(essence.close(), TN_E_WRITE);
}

// The server's five transfers pair in order with the first five fileExists calls below. A listing
// of another file, an error text that merely mentions the name, and a 550 all mean no; a full
// listing line and a bare name mean yes. The empty name has no transfer in the script.
TEST_F(FtpClient, ExistenceNeedsTheNameInTheListing) {
    FakeFtpServer server([](Session& s) {
        greet(s);
        for (const char* listing : {"-rw-r--r-- 1 ftp ftp 10 Jan 1 00:00 other.mxf\r\n",
                                    "-rw-r--r-- 1 ftp ftp 10 Jan 1 00:00 a.mxf\r\n", "ERROR: a.mxf\r\n"}) {
            auto data = activeTransfer(s, "LIST a.mxf", "150 Here it comes\r\n");
            ASSERT_TRUE(data);
            Session::sendText(*data, listing);
            // The listing ends when the data connection closes, so this comes before the 226.
            data->close();
            s.reply("226 Done\r\n");
        }
        // A server that has opened the data connection on PORT says 125.
        auto data = activeTransfer(s, "LIST a.mxf", "125 Already open\r\n");
        ASSERT_TRUE(data);
        Session::sendText(*data, "a.mxf\r\n");
        data->close();
        s.reply("226 Done\r\n");
        EXPECT_FALSE(activeTransfer(s, "LIST a.mxf", "550 No such file\r\n"));
        s.command();
    });
    tnFtp ftp;
    ASSERT_EQ(connectTo(ftp, server, false), 0);
    EXPECT_FALSE(ftp.fileExists(L"a.mxf"));
    EXPECT_TRUE(ftp.fileExists(L"a.mxf"));
    EXPECT_FALSE(ftp.fileExists(L"a.mxf"));
    EXPECT_TRUE(ftp.fileExists(L"a.mxf"));
    EXPECT_FALSE(ftp.fileExists(L"a.mxf"));
    EXPECT_FALSE(ftp.fileExists(L""));
}

TEST_F(FtpClient, BufferedWritesGoOutAsTheBuffersFill) {
    std::string data(500000, '\0');
    // i * 7 alone would repeat every 256 bytes. The i / 251 term shifts the pattern, so byte 0 is
    // 0 but byte 256 is 1, and blocks sent out of order show up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    FakeFtpServer server([&](Session& s) {
        greet(s);
        EXPECT_FALSE(activeTransfer(s, "LIST a.mxf", "550 No such file\r\n"));
        auto socket = activeTransfer(s, "STOR a.mxf", "150 Opening\r\n");
        ASSERT_TRUE(socket);
        // In order and whole, though the sends overlapped.
        EXPECT_TRUE(Session::readAll(*socket) == data);
        s.reply("226 Done\r\n");
        s.command();
    });
    tnBufferedEssenceFtp essence(200000);
    // This script knows no CWD, so the essence must not send one.
    essence.enableChangeDir(false);
    ASSERT_EQ(essence.connect(L"127.0.0.1", server.port(), L"", L"", false), 0);
    ASSERT_EQ(essence.setPath(L"", L"a.mxf"), 0);
    ASSERT_EQ(essence.create(), 0);
    // A small write first, so that the large one starts inside a partly filled buffer and runs
    // across buffer ends.
    EXPECT_EQ(essence.write(data.data(), 1000), 0);
    EXPECT_EQ(essence.write(data.data() + 1000, static_cast<std::uint32_t>(data.size() - 1000)), 0);
    EXPECT_EQ(essence.position(), data.size());
    EXPECT_TRUE(essence.isOpen());
    EXPECT_EQ(essence.close(), 0);
    EXPECT_FALSE(essence.isOpen());
}

TEST_F(FtpClient, UnbufferedWriteSendsAtOnceAndKeepsThePosition) {
    const std::string data = "metadata file";
    FakeFtpServer server([&](Session& s) {
        greet(s);
        EXPECT_FALSE(activeTransfer(s, "LIST a.xml", "550 No such file\r\n"));
        auto socket = activeTransfer(s, "STOR a.xml", "150 Opening\r\n");
        ASSERT_TRUE(socket);
        // The bytes are here before the essence is closed.
        std::string got;
        char piece[64];
        // Counts bytes instead of reading until the connection closes, since waiting for the close
        // would not show that write had already sent them.
        while (got.size() < data.size()) {
            const auto n = socket->receive(std::as_writable_bytes(std::span(piece)), std::chrono::minutes(1));
            if (!n || *n == 0) break;
            got.append(piece, *n);
        }
        EXPECT_EQ(got, data);
        s.reply("226 Done\r\n");  // a server may confirm as the data ends
        s.command();
    });
    tnBufferedEssenceFtp essence(0);
    essence.enableChangeDir(false);
    ASSERT_EQ(essence.connect(L"127.0.0.1", server.port(), L"", L"", false), 0);
    ASSERT_EQ(essence.setPath(L"", L"a.xml"), 0);
    ASSERT_EQ(essence.create(), 0);
    EXPECT_EQ(essence.write(data.data(), static_cast<std::uint32_t>(data.size())), 0);
    // Unlike the buffered essence, one made with 0 leaves its position alone: 13 bytes are sent
    // and it still reads 0.
    EXPECT_EQ(essence.position(), 0u);
    EXPECT_EQ(essence.close(), 0);
}

// The stream can only be read forwards, so seeking ahead means dropping bytes and seeking back is
// refused. Of the 5000 bytes, the first read takes 1000, the skip drops 3000 and the next read
// takes the last 1000. Position counts reads and seeks but not skips, so it ends at 2000.
TEST_F(FtpClient, ReadingAStreamThatEndsEarly) {
    const std::string data(5000, 'r');
    FakeFtpServer server([&](Session& s) {
        greet(s);
        auto socket = activeTransfer(s, "RETR a.mxf", "150 Opening\r\n");
        ASSERT_TRUE(socket);
        Session::sendText(*socket, data);
        socket->close();
        s.reply("226 Done\r\n");
        auto again = activeTransfer(s, "RETR a.mxf", "150 Opening\r\n");
        ASSERT_TRUE(again);
        Session::sendText(*again, data);
        again->close();
        s.command();
    });
    tnEssenceFtp essence;
    ASSERT_EQ(essence.connect(L"127.0.0.1", server.port(), L"", L"", false), 0);
    ASSERT_EQ(essence.setPath(L"", L"a.mxf"), 0);
    ASSERT_EQ(essence.open(0), 0);
    char buffer[1000];
    EXPECT_EQ(essence.read(buffer, 1000), 0);
    EXPECT_EQ(essence.seek(1000), 0);
    EXPECT_EQ(essence.seek(999), TN_E_FTP_SEEK_BACKWARDS);
    EXPECT_EQ(essence.skip(3000), 0);  // 4000 read or dropped; skipping does not move the position
    EXPECT_EQ(essence.position(), 1000u);
    EXPECT_EQ(essence.read(buffer, 1000), 0);
    // The stream has ended: short reads and skips fail.
    EXPECT_EQ(essence.read(buffer, 1000), TN_E_READ);
    EXPECT_EQ(essence.skip(10), TN_E_SEEK);
    EXPECT_EQ(essence.position(), 2000u);

    // Closes the finished transfer before open starts a second RETR, which begins again at
    // position 0. Seeking to 6000 then runs past the 5000 bytes sent and fails.
    essence.ftp().closeData();
    ASSERT_EQ(essence.open(0), 0);
    EXPECT_EQ(essence.position(), 0u);
    EXPECT_EQ(essence.seek(6000), TN_E_SEEK);
}

TEST_F(FtpClient, WaitingForASendStillInFlight) {
    // More than the loopback buffers hold, so the send waits for a reader.
    const std::string data(32 << 20, 'w');
    FakeFtpServer server([&](Session& s) {
        greet(s);
        auto socket = activeTransfer(s, "STOR a.mxf", "150 Opening\r\n");
        ASSERT_TRUE(socket);
        // The data socket stays open but unread until QUIT arrives, which keeps the client's 32
        // MiB send pending.
        EXPECT_EQ(s.command(), "QUIT");  // the data is never read
    });
    tnUtils::Delays::set(L"Ftp.KeepAliveInterval", 0ms);
    tnFtp ftp;
    ASSERT_EQ(connectTo(ftp, server, false), 0);
    ASSERT_EQ(ftp.store(L"a.mxf"), 0);
    tnEssence::IoBuffer buffer{reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                               static_cast<std::uint32_t>(data.size())};
    std::uint32_t sent = 0;
    // Starts at 7 so that the 0 checked below must have been written by sendData.
    std::uint32_t slot = 7;
    // The overlapped send returns success while bytes are still on their way, so data must outlive
    // it; it is declared before the client for that reason.
    ASSERT_EQ(ftp.sendData(&buffer, 1, &sent, &slot, true), 0);
    EXPECT_EQ(slot, 0u);
    std::uint32_t transferred = 0;
    std::uint32_t flags = 0;
    // The send is still pending, so asking for its result reports failure instead of blocking.
    EXPECT_EQ(ftp.getOverlappedResult(slot, &transferred, false, &flags), TN_E_FAIL);
    // Ending the data connection ends the send; it did not all go.
    ftp.closeData();
    // Releases the script, which is waiting for this command. It gets no reply, so the result is
    // not checked.
    ftp.quit();
}

}  // namespace
