/*
 * Runs the control server's host as a child process and checks it from outside, with curl for the
 * HTTP side and with lines on the child's streams for commands such as "warn" and "pass". Each
 * fixture test gets its own instance, port, catalogue and host: SetUp fills the catalogue, starts
 * the host and returns once /version answers, and TearDown ends a host that the test left running.
 * Tests that end the host themselves read its last line and its exit status. The last test needs
 * no host and calls the reply function directly, in the test's own process.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ControlHTTP.h"
#include "CurlRequest.h"
#include "Instancing.h"
#include "ProtocolTestSupport.h"
#include "ServerTestSupport.h"
#include "TestSupport.h"
#include "tnException.h"
#include "tnVersion.h"

// The control server's HTTP control, run by its test host (the interface as
// the control server runs it, over a catalogue the sqlite3 shell made) and
// judged through curl.

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace controlHttpTest {

using HttpReply = halvex::test::HttpResult;

// The catalogue (volumes News with two movies, Empty without, and
// "Late News"), the test host serving on a free instance, and its port.
class ControlHTTPTest : public ::testing::Test {
protected:
    // The order matters: the instance gives the port and names the catalogue, and the rows are in
    // place before the host starts on them. A failed ASSERT here skips the test body, but TearDown
    // still runs, so it has to cope with a host that was never started.
    void SetUp() override {
        HALVEX_NEED_TOOLS("sqlite3", "curl");
        m_instance = tnComTest::instanceWithFreePorts(tnComTest::firstInstance(), {kControlHttpPort});
        m_port = tnUtils::Instancing::instancePort(kControlHttpPort, m_instance);

        const fs::path file = serverTest::makeCatalogue(m_instance, "control-http");
        serverTest::sqlite(file,
                           "INSERT INTO tServers (serverid, servertype, typemask, isvisible, hostname, displayname)"
                           " VALUES (1, 1, 2, 1, 'media01', 'Dest');"
                           "INSERT INTO tVolumes VALUES (10, 1, 'News', '\\news', NULL),"
                           " (20, 1, 'Empty', '\\empty', NULL), (30, 1, 'Late News', '\\late', NULL);"
                           "INSERT INTO tMovies VALUES"
                           " (100, 10, 'Headlines', 'headlines.mxf', 0, 0, 250, 0, 1, 0, 1, 0, 0, 0),"
                           " (101, 10, 'Weather', 'weather.mxf', 0, 0, 250, 0, 1, 0, 1, 0, 0, 0);");

        m_host.emplace(std::vector<std::string>{(halvex::test::buildBin() / "server_control_host").string(),
                                                "-instance", std::to_string(m_instance)},
                       std::vector<std::string>{}, true);
        ASSERT_EQ(m_host->readLine(), "STARTED");
        // The STARTED line does not yet prove that the port answers, so /version is asked every 20
        // ms until it gives 200. After 20 s the set-up fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (get("/version").status != 200) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the host never served";
            std::this_thread::sleep_for(20ms);
        }
    }
    void TearDown() override {
        // m_host is empty when SetUp stopped before starting it. Signal 0 asks only whether the
        // process is still there, so a host that a test has already crashed or terminated is
        // neither posted to nor waited for again.
        if (m_host && m_host->signal(0)) {
            post("/terminate");
            m_host->wait();
        }
        // The instance is state of the whole test process, so it is put back to 0 for whichever
        // test runs next.
        tnUtils::Instancing::setInstance(0);
    }

    HttpReply request(const std::string& method, const std::string& path) const {
        return halvex::test::curl(method, m_port, path);
    }
    HttpReply get(const std::string& path) const { return request("GET", path); }
    // No body and an empty body are different things here: without one, /primedcrashes answers
    // 400, so the default must stay nullopt and not become an empty string.
    HttpReply post(const std::string& path, const std::optional<std::string>& body = std::nullopt) const {
        return halvex::test::curl("POST", m_port, path, body);
    }
    // A command to the host and its answer.
    std::string command(const std::string& line) {
        // One line out, one line back: commands and answers stay paired only while each answer is
        // read before the next command. A host that dies on the command gives an empty string,
        // which the primed crash test relies on.
        EXPECT_TRUE(m_host->writeLine(line));
        return m_host->readLine();
    }

    unsigned m_instance = 0;
    unsigned m_port = 0;
    // Optional because the child can be started only after the catalogue exists, which is later
    // than the fixture's construction.
    std::optional<halvex::test::Child> m_host;
};

}  // namespace controlHttpTest

using controlHttpTest::ControlHTTPTest;
using controlHttpTest::HttpReply;

TEST_F(ControlHTTPTest, AnswersItsVersionStatusAndProcessFigures) {
    EXPECT_EQ(get("/version").body, std::string(R"({"version":")") + tnVersion::kText + "\"}");
    EXPECT_TRUE(get("/status").json()["status"].isString());

    const Json::Value process = get("/process").json();
    // jsoncpp returns member names sorted, so this list is alphabetical. The whole vector is
    // compared, so a new member in the reply fails the test until it is added here in its place.
    const std::vector<std::string> members{"instance",
                                           "memPageFault",
                                           "memPagefileUsageK",
                                           "memPeakPagefileUsageK",
                                           "memPeakWorkingSetSizeK",
                                           "memQuotaNonPagedPoolUsageK",
                                           "memQuotaPagedPoolUsageK",
                                           "memQuotaPeakNonPagedPoolUsageK",
                                           "memQuotaPeakPagedPoolUsageK",
                                           "memWorkingSetSizeK",
                                           "pid"};
    EXPECT_EQ(process.getMemberNames(), members);
    EXPECT_EQ(process["instance"].asUInt(), m_instance);
    // The pid ties the reply to the child started by this test and not to some other server that
    // might hold the port.
    EXPECT_EQ(process["pid"].asInt(), m_host->pid());
    EXPECT_GT(process["memWorkingSetSizeK"].asUInt(), 0u);
}

// The first request throws away whatever the host logged while starting; otherwise the size check
// below would count those entries too. Reading the list empties it, which is why the same request
// can be used to clear it and why the last one finds nothing.
TEST_F(ControlHTTPTest, RecentWarningsAndErrorsAreHandedOutOnce) {
    get("/warningserrors");
    // Waiting for WARNED makes sure that the warning is logged before the list is fetched.
    ASSERT_EQ(command("warn Volume News is nearly full"), "WARNED");
    const Json::Value list = get("/warningserrors").json();
    ASSERT_TRUE(list.isArray()) << list.toStyledString();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["severity"].asInt(), 4);
    EXPECT_NE(list[0]["msg"].asString().find("Volume News is nearly full"), std::string::npos);
    // Nothing logged since: null, not an empty list.
    EXPECT_EQ(get("/warningserrors").body, "null");
}

TEST_F(ControlHTTPTest, VolumesAndTheirMoviesByName) {
    // The order is that of the volume ids 10, 20 and 30; sorted by name, Empty would come first.
    const Json::Value names = get("/volumesbyname").json();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].asString(), "News");
    EXPECT_EQ(names[1].asString(), "Empty");
    EXPECT_EQ(names[2].asString(), "Late News");

    // The path has one backslash in the catalogue and two in the body, since JSON escapes it; the
    // raw string shows the body exactly as sent.
    EXPECT_EQ(get("/volumesbyname/News").body, R"({"id":10,"name":"News","path":"\\news"})");
    // The name as the HTTP library decoded it.
    EXPECT_EQ(get("/volumesbyname/Late%20News").json()["id"].asInt(), 30);
    const Json::Value movies = get("/moviesbyvolumename/News").json();
    ASSERT_EQ(movies.size(), 2u) << movies.toStyledString();
    EXPECT_EQ(movies[0]["id"].asInt(), 100);
    EXPECT_EQ(movies[0]["name"].asString(), "Headlines");
    EXPECT_EQ(movies[0]["internal name"].asString(), "headlines.mxf");
    EXPECT_EQ(movies[1]["id"].asInt(), 101);
    EXPECT_EQ(get("/moviesbyvolumename/Empty").body, "null");
    // The name may follow any text before it.
    EXPECT_EQ(get("/any/moviesbyvolumename/News").json().size(), 2u);

    // An unknown volume is refused with 403, unlike the known but empty volume above, which
    // answers 200-style content of "null".
    for (const char* unknown : {"/volumesbyname/Sport", "/moviesbyvolumename/Sport"}) {
        const HttpReply reply = get(unknown);
        EXPECT_EQ(reply.status, 403) << unknown;
        EXPECT_EQ(reply.body, "Forbidden") << unknown;
    }
}

TEST_F(ControlHTTPTest, EveryNearMissIsForbidden) {
    // Each row is one step away from a request that is served: a trailing slash, another case,
    // extra letters, an empty volume name or the wrong method. Together they hold the matching to
    // the exact path, its case and its method.
    const struct {
        const char* method;
        const char* path;
    } refused[] = {{"GET", "/version/"},        {"GET", "/Version"},   {"GET", "/"},         {"GET", "/statusx"},
                   {"GET", "/volumesbyname/"},  {"GET", "/terminate"}, {"POST", "/version"}, {"POST", "/Terminate"},
                   {"POST", "/primedcrashes/"}, {"PUT", "/terminate"}};
    for (const auto& r : refused) {
        const HttpReply reply = request(r.method, r.path);
        EXPECT_EQ(reply.status, 403) << r.method << " " << r.path;
        EXPECT_EQ(reply.body, "Forbidden") << r.method << " " << r.path;
    }
    // Here path and method are right and only the body is absent, so the answer is 400 and not the
    // 403 of an unknown request.
    const HttpReply noBody = post("/primedcrashes");
    EXPECT_EQ(noBody.status, 400);
    EXPECT_EQ(noBody.body, "Bad Request");
}

TEST_F(ControlHTTPTest, APrimedCrashEndsTheServerWhereItIsPlaced) {
    const std::string place = "halvexcontrol/test/place";
    const struct {
        std::string body;
        const char* reply;
    } requests[] = {
        {R"({"enabled": true, "location": "halvexcontrol/test/place"})", R"("OK - crash primed")"},
        {R"({"enabled": true, "location": "halvexcontrol/test/other"})", R"("OK - crash primed")"},
        // Comments are allowed; a body that is no JSON object defuses nothing
        // but the empty place.
        {"/* defuse */ {\"enabled\": false, \"location\": \"HalvexControl/Test/Other\"}", R"("OK - crash defused")"},
        {"not json at all", R"("OK - crash defused")"},
        {R"([true, "halvexcontrol/test/place"])", R"("OK - crash defused")"},
    };
    // Sent in this order, the first two requests prime two places and the third takes "other"
    // back, although it spells the place in another case. The last two are answered as defusing
    // too, yet must leave "place" primed.
    for (const auto& r : requests) {
        const HttpReply reply = post("/primedcrashes", r.body);
        EXPECT_EQ(reply.status, 200) << r.body;
        EXPECT_EQ(reply.body, r.reply) << r.body;
    }
    // The defused place is passed first, because passing the primed one ends the host and no
    // further command could be answered.
    EXPECT_EQ(command("pass halvexcontrol/test/other"), "PASSED");
    // The empty answer means that the host ended before it could write a line; the exit status 1
    // below tells this end from the 0 of an orderly /terminate.
    EXPECT_EQ(command("pass " + place), "");
    EXPECT_EQ(m_host->wait(), 1);
}

TEST_F(ControlHTTPTest, TerminateAnswersThenSetsTheQuitEvent) {
    // The reply must reach curl in full although the request ends the server. Only then are the
    // host's QUIT line and its exit status read, and the last request shows that nothing serves
    // the port any more.
    const HttpReply reply = post("/terminate");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"("OK")");
    EXPECT_EQ(m_host->readLine(), "QUIT");
    EXPECT_EQ(m_host->wait(), 0);
    EXPECT_NE(get("/version").status, 200);
}

// The handlers alone, without a server: what the fuzz target calls too.
TEST(ControlHTTPReplies, PostsNameWhatTheyEnd) {
    // The flag is deliberately not reset between the calls: it is true after /terminate, so the
    // check after /primedcrashes proves that postReply writes false itself and does not merely
    // leave the flag alone.
    bool terminate = false;
    EXPECT_EQ(ControlHTTP::postReply("/terminate", std::nullopt, terminate), Json::Value("OK"));
    EXPECT_TRUE(terminate);
    EXPECT_EQ(ControlHTTP::postReply("/primedcrashes", std::string("{}"), terminate),
              Json::Value("OK - crash defused"));
    EXPECT_FALSE(terminate);
    // Caught by hand because both the code and the message of the exception are checked;
    // ADD_FAILURE covers the case where nothing is thrown.
    try {
        ControlHTTP::postReply("/primedcrashes", std::nullopt, terminate);
        ADD_FAILURE() << "a request without a body was answered";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), 400);
        EXPECT_EQ(e.message(), L"Bad Request");
    }
}
