#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CapturedLog.h"
#include "Delays.h"
#include "PeerLimits.h"
#include "ProtocolTestSupport.h"
#include "StringUtilities.h"
#include "tnComResults.h"
#include "tnMessageHeader.h"
#include "tnSocketServer.h"

// A message's bytes against the python3 peer (tnCOM_peer.py): a peer that
// stops within a message loses the conversation once nothing came for the
// idle limit after its last byte; one that keeps sending, however slowly, is
// served; a body's store grows with the bytes that came, not with the length
// a header claims.

using namespace tnComTest;
using namespace std::chrono_literals;
using halvex::platform::Socket;

namespace {

constexpr std::uint16_t kDeadlineInterface = tnCom::kTransferInterface;

// Echoes every message back as its reply (method id + 1).
class EchoServer : public tnSocketServer {
public:
    explicit EchoServer(std::uint16_t port) : tnSocketServer(kDeadlineInterface, port) {}
    ~EchoServer() override { stopReceiver(); }

protected:
    void dispatch(std::uint16_t methodId, tnMarshalBuffer& body) override {
        tnMarshalBuffer reply(body.capacity(), body.data());
        sendPacket(static_cast<std::uint16_t>(methodId + 1), reply);
    }
};

// The idle limit of a message for the life of the object.
struct IdleLimit {
    explicit IdleLimit(std::chrono::milliseconds length) {
        EXPECT_TRUE(tnUtils::Delays::set(L"tnCOM.MessageIdleLimit", length));
    }
    ~IdleLimit() { tnUtils::Delays::reset(L"tnCOM.MessageIdleLimit"); }
};

// The peer, started with its arguments after the port our end listens on.
struct PeerConnection {
    explicit PeerConnection(const std::vector<std::string>& mode) {
        const auto found = listenOnInstance(listening, tnCom::kTransferPort);
        if (!found) throw std::runtime_error("no free instance port");
        port = *found;
        std::vector<std::string> argv{"python3", peerScript(), mode.front(), std::to_string(port)};
        argv.insert(argv.end(), mode.begin() + 1, mode.end());
        peer.emplace(argv, std::vector<std::string>{}, true);
    }

    Socket listening;
    std::uint16_t port = 0;
    std::optional<halvex::test::Child> peer;
};

tnException receiverEnd(tnSocketServer& server) {
    while (server.isReceiverRunning()) std::this_thread::yield();
    tnException error;
    EXPECT_FALSE(server.isReceiverRunning(&error));
    return error;
}

}  // namespace

TEST(MessageDeadline, APeerSilentWithinAMessageLosesTheConversation) {
    TNCOM_NEED_PYTHON();
    const struct {
        const char* part;
        tnResult code;
        std::string text;
    } cases[] = {
        {"header", tnCom::kConnectionReset, "was reset (recv returned -1, error \"error 110\")"},
        {"body", tnCom::kReceiveFailed, "Didn't receive all of packet body, need another 60 (out of 100) bytes"},
    };
    const IdleLimit limit(200ms);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        halvex::test::CapturedLog log;
        PeerConnection connection({"partial", c.part, "silent"});
        EchoServer server(connection.port);
        ASSERT_EQ(server.accept(connection.listening, 30, false), 0);
        ASSERT_EQ(server.startReceiver(), 0);
        EXPECT_EQ(connection.peer->readLine(), "SENT");
        // The peer sees our end close the connection it keeps open.
        ASSERT_EQ(connection.peer->readLine(), "CLOSED");
        const tnException error = receiverEnd(server);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_NE(tnUtils::Strings::ToUtf8(error.message()).find(c.text), std::string::npos)
            << tnUtils::Strings::ToUtf8(error.message());
        EXPECT_EQ(log.linesWith("for 200 ms within a message; closing the connection").size(), 1u) << log.text();
        EXPECT_FALSE(server.isOpen());
        EXPECT_EQ(connection.peer->wait(), 0);
    }
}

// Twenty bytes 100 ms apart: two seconds for the message, never two seconds
// without a byte (a margin a busy test machine cannot eat up).
TEST(MessageDeadline, APeerThatKeepsSendingSlowlyIsServed) {
    TNCOM_NEED_PYTHON();
    const IdleLimit limit(2000ms);
    PeerConnection connection({"trickle", "100"});
    EchoServer server(connection.port);
    ASSERT_EQ(server.accept(connection.listening, 30, false), 0);
    ASSERT_EQ(server.startReceiver(), 0);
    EXPECT_EQ(connection.peer->readLine(), "REPLY 501 00010203040506070809");
    EXPECT_EQ(connection.peer->wait(), 0);
    // The peer closed after the reply: the receiver ends with that, not
    // with the limit.
    EXPECT_EQ(receiverEnd(server).code(), tnCom::kConnectionReset);
}

// A header that claims 200 MiB, 64 KiB of body, and the end of the
// connection: the store held no more than about the bytes that came.
TEST(MessageDeadline, ABodyIsNotReservedBeforeItsBytesCome) {
    TNCOM_NEED_PYTHON();
    PeerConnection connection({"partial", "large", "close"});
    tnSocketBase end(kDeadlineInterface, connection.port, false);
    ASSERT_EQ(end.accept(connection.listening, 30, false), 0);
    EXPECT_EQ(connection.peer->readLine(), "SENT");
    EXPECT_EQ(connection.peer->wait(), 0);
    tnMarshalBuffer body;
    std::uint16_t methodId = 500;
    halvex::test::CapturedLog log;
    EXPECT_EQ(end.receivePacket(methodId, body), tnCom::kReceiveFailed);
    EXPECT_EQ(log.linesWith(" (out of 209715200) bytes").size(), 1u) << log.text();
    EXPECT_LE(body.capacity(), 2u * (64u << 10));
}

// Two bodies being received pass the program's budget: the larger one is
// refused and its connection closed, though the smaller one grew last; the
// smaller one goes on.
TEST(MessageDeadline, TheLargestBodyBeingReceivedIsRefusedBeyondTheProgramsBudget) {
    TNCOM_NEED_PYTHON();
    auto& budget = halvex::platform::BodyBudget::program();
    const struct Limit {
        explicit Limit(std::size_t bytes) { halvex::platform::BodyBudget::program().setLimit(bytes); }
        ~Limit() { halvex::platform::BodyBudget::program().setLimit(halvex::platform::receivingBodiesBudget()); }
    } limit(12u << 20);
    const auto interfaceId = std::to_string(kDeadlineInterface);
    PeerConnection large({"hold", interfaceId, "1", std::to_string(5 << 20), std::to_string(8 << 20)});
    EchoServer first(large.port);
    ASSERT_EQ(first.accept(large.listening, 30, false), 0);
    ASSERT_EQ(first.startReceiver(), 0);
    EXPECT_EQ(large.peer->readLine(), "HELD 1 0");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (budget.held() != (8u << 20) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(budget.held(), 8u << 20);

    PeerConnection small({"hold", interfaceId, "1", std::to_string(3 << 20), std::to_string((3 << 20) + 1)});
    EchoServer second(small.port);
    ASSERT_EQ(second.accept(small.listening, 30, false), 0);
    ASSERT_EQ(second.startReceiver(), 0);
    EXPECT_EQ(small.peer->readLine(), "HELD 1 0");
    const tnException error = receiverEnd(first);
    EXPECT_EQ(error.code(), tnCom::kReceiveFailed);
    EXPECT_NE(tnUtils::Strings::ToUtf8(error.message())
                  .find("Packet body of 8388608 bytes refused: the bodies being received would hold more than the "
                        "budget of 12582912 bytes"),
              std::string::npos)
        << tnUtils::Strings::ToUtf8(error.message());
    EXPECT_TRUE(second.isReceiverRunning());
    // Once its store has grown (the old one copied and freed), it holds it alone.
    const auto grown = std::chrono::steady_clock::now() + 20s;
    while (budget.held() != (3u << 20) + 1 && std::chrono::steady_clock::now() < grown)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(budget.held(), (3u << 20) + 1);

    EXPECT_TRUE(small.peer->writeLine("quit"));
    EXPECT_EQ(receiverEnd(second).code(), tnCom::kReceiveFailed);
    EXPECT_EQ(budget.held(), 0u);
}
