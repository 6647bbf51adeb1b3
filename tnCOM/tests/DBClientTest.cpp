/*
 * Drives tnDBClient against a python peer and compares the bytes of each request as well as the
 * statements the peer read from them. The fixture starts the peer, reads its port and connects;
 * command then changes how the peer answers, and nextRequest takes the report of one request.
 * Reports and the OK of a command arrive on the same stream of lines, so a test has to read the
 * pending reports before it sends another command.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "ProtocolTestSupport.h"
#include "StringUtilities.h"
#include "tnComResults.h"
#include "tnDBClient.h"

// The database-write client against the sync service's end in the python3
// peer (tnCOM_peer.py, mode sync-database), which reads each request from the
// byte layouts and prints its body and its statements.

using namespace tnComTest;

namespace {

// A text item as it travels, in hexadecimal.
std::string itemHex(const std::wstring& text) {
    // The terminator is part of the item and of its count. For "a" the units are 61 00 00 00, the
    // count is 2, and the whole item is 20 00 02 00 00 00 61 00 00 00.
    const std::string units = tnUtils::Strings::ToUtf16LE(text) + std::string(2, '\0');
    const auto count = static_cast<std::uint32_t>(units.size() / 2);
    // Listed as characters because a string built from a plain literal would end before its zero
    // byte.
    std::string bytes = {'\x20', '\x00'};
    // The count travels as four bytes, lowest first.
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((count >> shift) & 0xFF);
    bytes += units;
    return halvex::test::hexText(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// GoogleTest builds a new fixture for each test, so a result set by command in one test cannot
// reach another.
class DBClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        TNCOM_NEED_PYTHON();
        m_peer.emplace(
            std::vector<std::string>{"python3", peerScript(), "sync-database", std::to_string(firstInstance())},
            std::vector<std::string>{}, true);
        // The peer's first line is "PORT <number>". A fatal failure in SetUp keeps the test body
        // from running, so the tests can rely on a connected client.
        std::istringstream line(m_peer->readLine());
        std::string word;
        unsigned port = 0;
        line >> word >> port;
        ASSERT_EQ(word, "PORT");
        ASSERT_EQ(m_client.connect(loopback(static_cast<std::uint16_t>(port))), 0);
    }
    void TearDown() override {
        // m_peer is still empty if SetUp ended before starting the child.
        if (m_peer) m_peer->writeLine("quit");
    }

    void command(const std::string& line) {
        // A fatal assertion in a helper leaves the helper, not the test that called it, so the
        // test goes on after a failed command.
        ASSERT_TRUE(m_peer->writeLine(line));
        ASSERT_EQ(m_peer->readLine(), "OK") << line;
    }
    struct Request {
        std::string head;  // "REQ <id> <body in hex>"
        std::string read;  // "SQL ..." or "BATCH ..."
    };
    Request nextRequest() {
        // A request is reported in two lines, and both are taken even where a test looks at one.
        // Some tests call this and drop the result for the same reason: an unread report would be
        // mistaken for the next answer.
        Request request;
        request.head = m_peer->readLine();
        request.read = m_peer->readLine();
        return request;
    }

    std::optional<halvex::test::Child> m_peer;
    tnDBClient m_client;
};

}  // namespace

TEST_F(DBClientTest, AStatementAndABatchTravelInTheirBodies) {
    const std::wstring insert = L"INSERT INTO tWorkstations (name) VALUES ('EDIT \u00e9')";
    EXPECT_EQ(m_client.executeSql(insert), 0);
    auto request = nextRequest();
    // The last six bytes are a number item, 16 00 and then four bytes lowest first. It holds the
    // result of the previous exchange, 0 here.
    EXPECT_EQ(request.head, "REQ 100 " + itemHex(insert) + "160000000000");
    EXPECT_EQ(request.read, "SQL 0 " + std::to_string(insert.size()) + " " + tnUtils::Strings::ToUtf8(insert));

    // The sync service's answer is the result, and the next request carries it.
    command("result 100 0x80806010");
    // A result set by command serves one answer: this statement gets the refusal, and the next one
    // succeeds.
    EXPECT_EQ(m_client.executeSql(L"DELETE FROM tMovies"), TN_E_SQL_STATEMENT);
    nextRequest();
    EXPECT_EQ(m_client.executeSql(L"DELETE FROM tClips"), 0);
    // The refusal just received travels as a signed number: 0x80806010 is 2155896848 unsigned, and
    // less 4294967296 that is -2139070448. The 18 is the statement's length without its
    // terminator.
    EXPECT_EQ(nextRequest().read, "SQL -2139070448 18 DELETE FROM tClips");

    m_client.beginTransaction();
    EXPECT_EQ(m_client.executeSql(L"DELETE FROM a"), 0);
    // %I64d is the Microsoft form for a 64-bit integer. 1LL << 40 has its low 32 bits all zero, so
    // an argument cut to 32 bits would come out as 0 instead of 1099511627776.
    EXPECT_EQ(m_client.executeSqlFormatted(L"UPDATE b SET n=%d WHERE s='%s' AND t=%I64d", -3, L"x\u00e9", 1LL << 40),
              0);
    EXPECT_EQ(m_client.commitTransaction(), 0);
    request = nextRequest();
    // A batch puts its statement count first, 16 00 02 00 00 00 for two, then the text items in
    // the order they were collected, then the previous result.
    EXPECT_EQ(request.head, "REQ 132 160002000000" + itemHex(L"DELETE FROM a") +
                                itemHex(L"UPDATE b SET n=-3 WHERE s='x\u00e9' AND t=1099511627776") + "160000000000");
    EXPECT_EQ(request.read, "BATCH 0 2 DELETE FROM a|UPDATE b SET n=-3 WHERE s='x\u00e9' AND t=1099511627776");
}

TEST_F(DBClientTest, ATransactionCollectsUntilItsFlushOrCommit) {
    // An empty commit sends nothing: the next request the service sees is 100.
    m_client.beginTransaction();
    EXPECT_TRUE(m_client.inTransaction());
    EXPECT_EQ(m_client.commitTransaction(), 0);
    EXPECT_FALSE(m_client.inTransaction());
    EXPECT_EQ(m_client.executeSql(L"one"), 0);
    EXPECT_EQ(nextRequest().read, "SQL 0 3 one");

    // Collected statements answer 0 even where the service would refuse them.
    command("result 100 0x80806010");
    m_client.beginTransaction();
    EXPECT_EQ(m_client.executeSql(L"two"), 0);
    // A flush sends what was collected so far and keeps the transaction open, so the statements
    // after it form a batch of their own.
    EXPECT_EQ(m_client.flushBatch(), 0);
    EXPECT_EQ(nextRequest().read, "BATCH 0 1 two");
    EXPECT_TRUE(m_client.inTransaction());
    EXPECT_EQ(m_client.executeSql(L"three"), 0);
    EXPECT_EQ(m_client.executeSql(L"four"), 0);
    EXPECT_EQ(m_client.flushBatch(), 0);
    EXPECT_EQ(nextRequest().read, "BATCH 0 2 three|four");
    EXPECT_EQ(m_client.flushBatch(), 0);
    EXPECT_EQ(m_client.commitTransaction(), 0);
    // Outside a transaction a flush sends nothing either.
    EXPECT_EQ(m_client.flushBatch(), 0);
    // The refusal set for 100 is still waiting here, because the requests sent since then were
    // batches with the id 132.
    EXPECT_EQ(m_client.executeSql(L"five"), TN_E_SQL_STATEMENT);
    EXPECT_EQ(nextRequest().read, "SQL 0 4 five");
}

TEST_F(DBClientTest, AFailedBatchReachesTheCaller) {
    halvex::test::CapturedLog log;
    command("result 132 0x80806010");
    m_client.beginTransaction();
    EXPECT_EQ(m_client.executeSql(L"a"), 0);
    // A failed flush reports the service's code but does not end the transaction. Its statements
    // are not kept for another try: the commit below sends b alone.
    EXPECT_EQ(m_client.flushBatch(), TN_E_SQL_STATEMENT);
    nextRequest();
    command("result 132 0x80806011");
    EXPECT_EQ(m_client.executeSql(L"b"), 0);
    EXPECT_EQ(m_client.commitTransaction(), TN_E_SQL_NO_DATA);
    // The leading 0 shows that a batch does not carry the failure of the batch before it, while a
    // single statement after a failed one does carry that result.
    EXPECT_EQ(nextRequest().read, "BATCH 0 1 b");
    EXPECT_EQ(log.linesWith("tnDBClient: Transaction of 1 statements failed (0x80806010)").size(), 1u);
    EXPECT_EQ(log.linesWith("tnDBClient: Transaction of 1 statements failed (0x80806011)").size(), 1u);
}

TEST_F(DBClientTest, AFormattedStatementGoesWholeOrNotAtAll) {
    halvex::test::CapturedLog log;
    // The 8192-character buffer holds 8191 and the terminator.
    const std::wstring longest(8182, L'x');
    // The format adds 9 characters, 8 before the text and the closing quote, so 8182 + 9 fills the
    // 8191 exactly. One more x makes 8192 and is refused.
    EXPECT_EQ(m_client.executeSqlFormatted(L"SELECT '%s'", longest), 0);
    EXPECT_EQ(nextRequest().read, "SQL 0 8191 SELECT '" + std::string(8182, 'x') + "'");
    EXPECT_EQ(m_client.executeSqlFormatted(L"SELECT '%s'", longest + L"x"), tnCom::kStringTooLong);
    // Arguments that do not fit the format: neither the bare format nor a guess goes out.
    EXPECT_EQ(m_client.executeSqlFormatted(L"DELETE FROM t WHERE id=%d AND v=%d", 1), tnDBClient::kFormatMismatch);
    // Counted before the transaction below, which refuses another text that is too long.
    EXPECT_EQ(log.linesWith("does not fit in 8191; not sent").size(), 1u);
    EXPECT_EQ(log.linesWith("do not match the statement format").size(), 1u);

    // Inside a transaction a refused statement fails the whole of it.
    m_client.beginTransaction();
    EXPECT_EQ(m_client.executeSql(L"DELETE FROM tClips WHERE movie=1"), 0);
    EXPECT_EQ(m_client.executeSqlFormatted(L"DELETE FROM tMovies WHERE name='%s'", longest), tnCom::kStringTooLong);
    // A statement after the refused one still answers 0, so a caller learns of the refusal from
    // that call itself or from the flush or commit.
    EXPECT_EQ(m_client.executeSql(L"DELETE FROM tEssence WHERE movie=1"), 0);
    EXPECT_EQ(m_client.flushBatch(), tnCom::kStringTooLong);
    EXPECT_EQ(m_client.commitTransaction(), tnCom::kStringTooLong);
    // The 2 counts the collected statements without the refused one, and the flush and the commit
    // together log the failure once.
    EXPECT_EQ(log.linesWith("Transaction of 2 statements not sent: one was refused (0x81406005)").size(), 1u);
    // Nothing of it went: the next request is the one after.
    m_client.beginTransaction();
    EXPECT_EQ(m_client.executeSql(L"after"), 0);
    EXPECT_EQ(m_client.commitTransaction(), 0);
    // The commit also ended the refusal, so the next transaction is sent as usual.
    EXPECT_EQ(nextRequest().read, "BATCH 0 1 after");
}

TEST_F(DBClientTest, AStatementItsCallerRefusedFailsItsTransaction) {
    halvex::test::CapturedLog log;
    const tnResult refused = TN_E_INVALIDARG;
    // Outside a transaction nothing is sent and nothing is remembered.
    EXPECT_EQ(m_client.refuseStatement(refused), refused);
    EXPECT_EQ(m_client.executeSql(L"first"), 0);
    EXPECT_EQ(nextRequest().read, "SQL 0 5 first");

    m_client.beginTransaction();
    EXPECT_EQ(m_client.executeSql(L"a"), 0);
    // The call returns the code it was given, as it does outside a transaction, but here the code
    // is also kept and becomes the result of the commit.
    EXPECT_EQ(m_client.refuseStatement(refused), refused);
    EXPECT_EQ(m_client.executeSql(L"b"), 0);
    EXPECT_EQ(m_client.commitTransaction(), refused);
    EXPECT_EQ(log.linesWith("Transaction of 2 statements not sent: one was refused (0x80070057)").size(), 1u);
    EXPECT_EQ(m_client.executeSql(L"after"), 0);
    EXPECT_EQ(nextRequest().read, "SQL 0 5 after");
}

TEST_F(DBClientTest, AReplyUnderAnotherIdFails) {
    command("reply-as 100 103");
    EXPECT_EQ(m_client.executeSql(L"x"), tnCom::kWrongMethod);
    // The peer had read and reported the request before its reply was refused, so the report is
    // still there to be taken.
    nextRequest();
}

TEST_F(DBClientTest, ExchangesGoInTheOrderTheyWereQueuedWhoeverSendsThem) {
    // queueSql takes a place in the order without sending; the exchange happens in send.
    tnDBClient::Queued first = m_client.queueSql(L"first");
    tnDBClient::Queued given = m_client.queueSql(L"given up");
    m_client.beginTransaction();
    tnDBClient::Queued collected = m_client.queueSql(L"collected");
    // Inside a transaction the statement is only collected, so it takes no place and there is
    // nothing to send for it.
    EXPECT_FALSE(collected.pending());
    tnDBClient::Queued batch = m_client.queueCommit();
    std::atomic<bool> batchSent{false};
    // The batch has to be sent from another thread, since its send blocks until the two places
    // ahead of it are used or given up.
    std::jthread sending([&] {
        EXPECT_EQ(batch.send(), 0);
        batchSent = true;
    });
    // The pause can miss a batch that goes too early, but it cannot fail a correct order, as the
    // batch stays blocked however long this takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(batchSent) << "sent before the exchanges queued ahead of it";
    EXPECT_EQ(first.send(), 0);
    // A place given up passes on: the batch does not wait for it.
    { tnDBClient::Queued dropped = std::move(given); }
    // The join returns only once the batch was sent. If the dropped place did not pass on its
    // turn, the test would hang here.
    sending.join();
    EXPECT_EQ(nextRequest().read, "SQL 0 5 first");
    EXPECT_EQ(nextRequest().read, "BATCH 0 1 collected");
    EXPECT_EQ(m_client.executeSql(L"after"), 0);
    EXPECT_EQ(nextRequest().read, "SQL 0 5 after");
}

TEST(DBClientUnconnected, AStatementFailsAtOnce) {
    tnDBClient client;
    EXPECT_EQ(client.getPort(), tnUtils::Instancing::instancePort(tnCom::kDatabasePort));
    EXPECT_EQ(client.executeSql(L"SELECT 1"), tnCom::kNotConnected);
    client.beginTransaction();
    // Collecting needs no connection, so the missing one is first noticed by the commit.
    EXPECT_EQ(client.executeSql(L"SELECT 1"), 0);
    EXPECT_EQ(client.commitTransaction(), tnCom::kNotConnected);
}
