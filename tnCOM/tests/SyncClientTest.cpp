/*
 * Drives tnSyncClient over a real loopback connection and compares the bytes that arrive at a
 * python3 child with hexadecimal text built here. The child's output is the only view of its side:
 * PORT, then ACCEPTED, then one or two lines for a request and OK for a command. A test has to
 * read them in that order or it compares the wrong line. The last test needs no child: it listens
 * itself and stays silent until the client's wait runs out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "Delays.h"
#include "Instancing.h"
#include "ProtocolTestSupport.h"
#include "StringUtilities.h"
#include "tnComResults.h"
#include "tnMessageHeader.h"
#include "tnSyncClient.h"

// The peer conversation's connecting end against another sync service played
// by the python3 peer (mode sync-backup), which prints each request's body and
// what it read from it.

using namespace tnComTest;
using namespace std::chrono_literals;

namespace {

std::string hexText(const std::string& bytes) {
    return halvex::test::hexText(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A text item as it travels, in hexadecimal.
std::string textItem(const std::wstring& text) {
    // The two zero bytes are the terminator, and the count below includes it: L"a" gives 61 00 00
    // 00, so a count of 2 and the item 20000200000061000000.
    const std::string units = tnUtils::Strings::ToUtf16LE(text) + std::string(2, '\0');
    const auto count = static_cast<std::uint32_t>(units.size() / 2);
    std::string bytes = {'\x20', '\x00'};
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((count >> shift) & 0xFF);
    return hexText(bytes + units);
}

class SyncClient : public ::testing::Test {
protected:
    void SetUp() override {
        TNCOM_NEED_PYTHON();
        m_peer.emplace(
            std::vector<std::string>{"python3", peerScript(), "sync-backup", std::to_string(firstInstance())},
            std::vector<std::string>{}, true);
        std::istringstream line(m_peer->readLine());
        std::string word;
        line >> word >> m_port;
        ASSERT_EQ(word, "PORT");
        // The instance is worked out from the port the child printed, so the client cannot exist
        // before that line is read.
        m_client.emplace(tnUtils::Instancing::instanceFromPort(m_port));
        ASSERT_EQ(m_client->connect(loopback(static_cast<std::uint16_t>(m_port))), 0);
        ASSERT_EQ(m_peer->readLine(), "ACCEPTED");
    }
    void TearDown() override {
        if (m_peer) m_peer->writeLine("quit");
    }
    void command(const std::string& line) {
        ASSERT_TRUE(m_peer->writeLine(line));
        ASSERT_EQ(m_peer->readLine(), "OK") << line;
    }
    // "REQ <id> <body in hex>", then what the peer read, when it read anything.
    std::pair<std::string, std::string> request(bool withReading = true) {
        // Passing false matters for a request about which the peer prints no second line: another
        // read would take a line that belongs to a later step.
        const std::string head = m_peer->readLine();
        return {head, withReading ? m_peer->readLine() : std::string()};
    }

    unsigned m_port = 0;
    std::optional<halvex::test::Child> m_peer;
    std::optional<tnSyncClient> m_client;
};

}  // namespace

TEST_F(SyncClient, EveryCallTravelsInItsBodyAndReturnsThePeersResult) {
    EXPECT_EQ(m_client->RegisterReciprocalServer(L"host.example:60794"), 0);
    auto sent = request();
    // The trailing 1600 tags a 32-bit integer, and the zeros after it are its value.
    EXPECT_EQ(sent.first, "REQ 127 " + textItem(L"host.example:60794") + "160000000000");
    EXPECT_EQ(sent.second, "RECIPROCAL host.example:60794");

    const std::wstring statement = L"UPDATE tWorkstations SET name = 'O''Brien \u00e9'";
    EXPECT_EQ(m_client->ExecuteSQL(statement), 0);
    sent = request();
    EXPECT_EQ(sent.first, "REQ 100 " + textItem(statement) + "160000000000");
    EXPECT_EQ(sent.second, "SQL " + tnUtils::Strings::ToUtf8(statement));
    command("result 100 0x80806016");
    EXPECT_EQ(m_client->ExecuteSQL(L"DELETE FROM tMovies"), TN_E_DB_SYNC_FILES);
    // The lines are read only to take them off the pipe, so that the next request() sees its own.
    request();

    // The trailing result item carries the last call's result, which the peer does not use.
    EXPECT_EQ(m_client->ExecuteTransactionSQL({L"a", L"b"}), 0);
    sent = request();
    // The first integer counts the statements, 2; the last holds 0x80806016 low byte first, left
    // by the failed ExecuteSQL above.
    EXPECT_EQ(sent.first, "REQ 132 160002000000" + textItem(L"a") + textItem(L"b") + "160016608080");
    EXPECT_EQ(sent.second, "BATCH 2 a|b");

    // No trailing result on 110; the answer comes back through the arguments.
    command("role 1");
    command("time 99");
    std::int32_t role = 2;
    // Eight different bytes make a wrong byte order visible: they travel as 08 07 down to 01.
    std::uint64_t time = 0x0102030405060708ull;
    EXPECT_EQ(m_client->NegotiatePrimary(role, time), 0);
    sent = request();
    EXPECT_EQ(sent.first, "REQ 110 14000807060504030201160002000000");
    EXPECT_EQ(sent.second, "NEGOTIATE 72623859790382856 2");
    EXPECT_EQ(role, 1);
    EXPECT_EQ(time, 99u);

    EXPECT_EQ(m_client->StartDatabaseTransfer(), 0);
    EXPECT_EQ(request(false).first, "REQ 112 ");
    // The chunk starts full so that its being empty afterwards can only come from the call; none
    // of its bytes are sent, as the empty body of 114 shows.
    std::vector<std::uint8_t> chunk(8192, 1);
    EXPECT_EQ(m_client->ContinueDatabaseTransfer(chunk), 0);
    EXPECT_EQ(request(false).first, "REQ 114 ");
    EXPECT_TRUE(chunk.empty());
    command("result 116 0x80004005");
    EXPECT_EQ(m_client->EndDatabaseTransfer(), TN_E_FAIL);
    EXPECT_EQ(request(false).first, "REQ 116 ");
    std::int32_t version = 0;
    EXPECT_EQ(m_client->GetVersion(version), 0);
    EXPECT_EQ(version, 55);
    EXPECT_EQ(request(false).first, "REQ 122 ");
}

TEST(SyncClientWaits, APeerThatNeverAnswersLosesTheConnectionAndTheCallFails) {
    ASSERT_TRUE(tnUtils::Delays::set(L"tnCOM.SyncReplyWait", 200ms));
    halvex::platform::Socket listening;
    const auto port = listenOnInstance(listening, tnCom::kSyncPeersPort);
    ASSERT_TRUE(port);
    tnSyncClient client(tnUtils::Instancing::instanceFromPort(*port));
    ASSERT_EQ(client.connect(loopback(*port)), 0);
    // The accepted socket must live to the end of the test; if it closed, the client would see a
    // lost connection instead of a wait running out.
    auto accepted = listening.accept(std::chrono::seconds(5));
    ASSERT_TRUE(accepted);
    const auto start = std::chrono::steady_clock::now();
    std::int32_t version = 0;
    EXPECT_EQ(client.GetVersion(version), tnCom::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(client.isOpen());
    // The next call fails at once, without waiting.
    EXPECT_EQ(client.ExecuteSQL(L"x"), tnCom::kNotConnected);
    // The delay is set by name and not on the client, so it is put back for tests that run later
    // in this process.
    tnUtils::Delays::reset(L"tnCOM.SyncReplyWait");
}
