/*
 * Runs the client's connection sequence against a fake control server, from the stored server list
 * to open request and callback connections. The first test connects from stored settings and
 * compares the fake's trace with the client's log to check the order of events. The second goes
 * through Connect, where a scripted chooser supplies servers until one answers or its answers run
 * out. Both clear the stored servers before connecting, since leftovers would change which server
 * is tried.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CHalvexApp.h"
#include "CapturedLog.h"
#include "FakeControlServer.h"
#include "StringUtilities.h"
#include "tnClientStartup.h"

// The client program's start against the python fake control server and
// its sync services: the connect loop, the stored lists, the chooser.

namespace {

using Texts = std::vector<std::wstring>;

class ScriptedChooser : public IServerChooser {
public:
    bool ConfigClient(std::wstring& server, const std::wstring& message, int icon) override {
        // Recorded before the answers are looked at, so the call that ends in giving up is counted
        // too.
        m_messages.push_back(message);
        m_icons.push_back(icon);
        if (m_answers.empty()) return false;
        server = m_answers.front();
        m_answers.erase(m_answers.begin());
        return true;
    }
    // Used up from the front; once it is empty, ConfigClient returns false, as when the user
    // cancels.
    Texts m_answers;
    Texts m_messages;
    std::vector<int> m_icons;
};

// The list and the single server name are stored separately, so both have to be emptied.
void clearServers(CClientConfig& config) {
    config.WriteMultiString(CClientConfig::kServersKey, {});
    config.WriteString(CClientConfig::kServerKey, L"Name", L"");
}

}  // namespace

TEST(ClientStart, TheWireShowsSyncThenBothConversationsThenTheLocations) {
    TNCOM_NEED_PYTHON();
    halvex::test::CapturedLog log;
    tnComTest::FakeControlServer fake;
    const std::wstring old = fake.startSync("52", "x|y");
    const std::wstring service = fake.startSync("53", "a:61000|b");
    ASSERT_EQ(fake.command("trace"), "OK");
    CHalvexApp app;
    clearServers(app.Config());
    // The service with the older version comes first, so the connect loop has to reject it and go
    // on to the second.
    app.Config().SetServers(old + L"|" + service);
    ScriptedChooser chooser;
    ASSERT_TRUE(app.ConnectToServer(tnCom::kNoConfiguredServer));
    // The stored list has been replaced by the one that the answering service handed out.
    EXPECT_EQ(app.Config().GetServers(), (Texts{L"a:61000", L"b"}));
    EXPECT_TRUE(log.contains("CliSync interface version mis-match, client version=53, server version=52"));

    // The service that answers: 122, then 104, then 102; both conversations
    // accepted by the fake.
    const std::string port = tnUtils::Strings::ToUtf8(service.substr(service.find(L':') + 1));
    std::vector<std::string> requests;
    int accepted = 0;
    // Request and accept lines can arrive mixed, so the loop reads on until it has three requests
    // and two accepts.
    while (requests.size() < 3 || accepted < 2) {
        const std::string line = fake.nextLine();
        ASSERT_FALSE(line.empty()) << "the fake fell silent";
        // The port with a space after it leaves out requests to the other service and ports that
        // merely begin with the same digits; the last word of the line is the request number.
        if (line.rfind("SYNC-REQ " + port + " ", 0) == 0) requests.push_back(line.substr(line.rfind(' ') + 1));
        if (line.rfind("ACCEPT ", 0) == 0) ++accepted;
    }
    EXPECT_EQ(requests, (std::vector<std::string>{"122", "104", "102"}));
    // On the client's side the request connection went before the callback connection.
    const auto lines = log.lines();
    const auto connected = [&](std::uint16_t to) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("Successfully connected") != std::string::npos &&
                   line.find(":" + std::to_string(to)) != std::string::npos;
        });
    };
    // Both lines must be found first: a missing callback line would be the end position, which
    // counts as later than any real line.
    ASSERT_NE(connected(fake.observerPort), lines.end());
    ASSERT_NE(connected(fake.callbackPort), lines.end());
    EXPECT_LT(connected(fake.observerPort), connected(fake.callbackPort));
    EXPECT_TRUE(app.Observer().isOpen());
    EXPECT_TRUE(app.Callbacks().isOpen());
    app.CloseConnections();
    EXPECT_FALSE(app.Observer().isOpen());
}

TEST(ClientStart, TheChooserHearsWhyUntilAServerAnswers) {
    TNCOM_NEED_PYTHON();
    tnComTest::FakeControlServer fake;
    const std::wstring service = fake.startSync("53", "a");
    CHalvexApp app;
    clearServers(app.Config());
    ScriptedChooser chooser;
    // First start: no server; then one that nothing listens on; then the fake's.
    chooser.m_answers = {L"127.0.0.1:1", service};
    ASSERT_TRUE(app.Connect(chooser));
    // One message for each time the chooser was asked; the second answer connects, so no third
    // follows.
    EXPECT_EQ(chooser.m_messages, (Texts{L"This new installation requires a connection to a Halvex Server.",
                                         L"Failed to connect to selected server."}));
    EXPECT_EQ(chooser.m_icons, (std::vector<int>{128, 128}));
    EXPECT_EQ(app.Config().GetServers(), Texts{L"a"});
    app.CloseConnections();

    // A stored server that answers no more, and the user gives up.
    CHalvexApp again;
    again.Config().WriteString(CClientConfig::kServerKey, L"Name", L"127.0.0.1:1");
    // With the list empty, the stored name is the one server left to try.
    again.Config().WriteMultiString(CClientConfig::kServersKey, {});
    ScriptedChooser giveUp;
    EXPECT_FALSE(again.Connect(giveUp));
    EXPECT_EQ(giveUp.m_messages, Texts{L"Failed to connect to selected server."});
}
