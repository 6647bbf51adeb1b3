/*
 * Holds a conversation with a tnTransferServer over a loopback connection: a control end marshals
 * requests, the server's receiver answers them, and the tests compare the unmarshalled replies
 * with the server's own state and its log. Conversation sets the connection up in a fixed order:
 * listen, connect while the server accepts, check the peer, start the receiver. Tests create the
 * captured log first, so it is destroyed after the conversation.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "CapturedLog.h"
#include "ProtocolTestSupport.h"
#include "StringUtilities.h"
#include "tnComResults.h"
#include "tnEPIBase.h"
#include "tnTransferServer.h"

using namespace std::chrono_literals;
using halvex::platform::Socket;

namespace {

// Gives the server the runner it is constructed with. Every transfer answers TN_E_NOTIMPL, so one
// started by mistake could not pass for a success.
class NoTransfers : public tnTransferRunner {
public:
    void installCallback(std::shared_ptr<CCallback>) override {}
    bool isCopyReader(const tnEPIBase&) const override { return false; }
    tnResult transformCopy(tnTransferServer&, std::int32_t, std::int32_t, SrvrParam&, SrvrParam&) override {
        return TN_E_NOTIMPL;
    }
    tnResult transformFlattened(tnTransferServer&, std::int32_t, std::int32_t, SrvrParam&, SrvrParam&, bool) override {
        return TN_E_NOTIMPL;
    }
    tnResult transformEDL(tnTransferServer&, std::int32_t, std::int32_t, SrvrParam&, SrvrParam&) override {
        return TN_E_NOTIMPL;
    }
};

// The control server's end: the request bodies written, the replies read,
// through the conversation's own marshal operation.
class ControlEnd : public tnTransfer {
public:
    // These overrides do nothing, because the tests reach the server through ask() and read the
    // fields that the inherited marshalling fills.
    tnResult Init(const std::wstring&, std::uint8_t) override { return 0; }
    tnResult Transform(EMovieType, std::int32_t, std::int32_t, std::int32_t, SrvrParam&, SrvrParam&, bool) override {
        return 0;
    }
    tnResult getTransferVersion(std::int32_t&) override { return 0; }
    tnResult GetResults(ResultLines&) override { return 0; }

    // One request and its reply (false when none came).
    bool ask(tnSocketBase& socket, std::uint16_t methodId) {
        tnMarshalBuffer request;
        marshalMessage(methodId, request);
        if (socket.sendPacket(methodId, request) != 0) return false;
        tnMarshalBuffer reply;
        std::uint16_t replyId = 0;
        if (socket.receivePacket(replyId, reply) != 0) return false;
        // A reply carries the request's id plus one; a different id is reported, but the body is
        // still unmarshalled.
        EXPECT_EQ(replyId, methodId + 1);
        unmarshalMessage(replyId, reply);
        return true;
    }

    // Returned by reference so that a test can fill in the request before ask() marshals it.
    std::wstring& pluginName() { return m_requestPluginName; }
    std::uint8_t& logLevel() { return m_logLevel; }
    std::int32_t version() const { return m_version; }
    std::int32_t result() const { return m_result; }
    const ResultLines& lines() const { return m_resultLines; }
};

struct Conversation {
    Conversation() : server(std::make_unique<NoTransfers>()), control(tnCom::kTransferInterface, 0, false) {
        const auto found = tnComTest::listenOnInstance(listening, tnCom::kTransferPort);
        // ASSERT macros cannot be used in a constructor, so a setup that fails throws and
        // GoogleTest reports the exception.
        if (!found) throw std::runtime_error("no free instance port");
        // The connect needs its own thread because accept() runs on this one. The thread borrows
        // control and found by reference and is joined before the result is judged: throwing with
        // a joinable thread would terminate the program.
        std::thread connecting([&] { control.connect(L"127.0.0.1:" + std::to_wstring(*found)); });
        const tnResult accepted = server.accept(listening, 30, false);
        connecting.join();
        if (accepted != 0) throw std::runtime_error("accept failed");
        if (!server.isPeerAllowed()) throw std::runtime_error("loopback refused");
        if (server.startReceiver() != 0) throw std::runtime_error("no receiver");
    }

    Socket listening;
    tnTransferServer server;
    tnSocketBase control;
    ControlEnd end;
};

}  // namespace

TEST(TransferServer, VersionInitAndResultsOverTheConnection) {
    halvex::test::CapturedLog log;
    Conversation c;
    ASSERT_TRUE(c.end.ask(c.control, tnTransfer::MSHL_METHOD_GET_TRANSFER_VERSION));
    EXPECT_EQ(c.end.version(), 62);
    EXPECT_EQ(c.end.result(), 0);

    c.end.pluginName() = L"NoSuchServer";
    c.end.logLevel() = 7;
    ASSERT_TRUE(c.end.ask(c.control, tnTransfer::MSHL_METHOD_TRANSFER_INIT));
    EXPECT_EQ(c.end.result(), tnTransferServer::kWritePluginNotLoaded);
    EXPECT_EQ(c.server.pluginName(), L"NoSuchServer");

    // The failed Init does not end the conversation; the same connection goes on to deliver the
    // error lines, with a result of 0.
    ASSERT_TRUE(c.end.ask(c.control, tnTransfer::MSHL_METHOD_GET_TRANSFER_REULTS));
    EXPECT_EQ(c.end.result(), 0);
    bool named = false;
    for (const auto& line : c.end.lines()) {
        named = named || line.find(L"Failed to LoadLibrary for tnpNoSuchServer.so") != std::wstring::npos;
    }
    EXPECT_TRUE(named) << "the error lines come back";
    EXPECT_EQ(log.linesWith("tnTransferServer::Init (NoSuchServer)").size(), 1u);
}

TEST(TransferServer, AnUnknownRequestGetsNoReplyAndEndsTheConversation) {
    halvex::test::CapturedLog log;
    Conversation c;
    tnMarshalBuffer empty;
    // Sent straight through the socket, since ask() would first marshal a body for the method.
    ASSERT_EQ(c.control.sendPacket(310, empty), 0);
    while (c.server.isReceiverRunning()) std::this_thread::yield();
    tnException error;
    // The receiver has stopped by now, so the error and the log line can be read without racing
    // it.
    c.server.isReceiverRunning(&error);
    EXPECT_EQ(error.code(), tnCom::kWrongMethod);
    EXPECT_EQ(log.linesWith("TransferServer: Invalid MethodID (310)").size(), 1u);
    std::uint16_t replyId = 0;
    tnMarshalBuffer reply;
    EXPECT_NE(c.control.receivePacket(replyId, reply), 0) << "closed without a reply";
}

TEST(TransferServer, PeersOfOtherHostsAreRefusedByDefault) {
    EXPECT_TRUE(tnTransferServer::isPeerAllowed(L"127.0.0.1"));
    EXPECT_TRUE(tnTransferServer::isPeerAllowed(L"127.0.1.1"));
    EXPECT_FALSE(tnTransferServer::isPeerAllowed(L"192.0.2.7"));
    EXPECT_FALSE(tnTransferServer::isPeerAllowed(L""));
}
