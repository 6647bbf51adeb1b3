/*
 * Runs the program as a child process and questions it over HTTP on its instance's port. One test
 * takes a single run from the wait for a database through the election to a stop by request; the
 * other has a peer connection refused and reads the resulting log entries. Lines of the run's log
 * mark when a step is reached, and HTTP requests are repeated where an answer may lag behind its
 * log line. Bodies are compared as raw text where spelling or order matters and parsed where only
 * values do.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostName.h"
#include "SyncProgramSupport.h"
#include "tnVersion.h"

// The program's HTTP interface, judged by curl and jsoncpp: what it says
// before and after the election, what it refuses, and a stop through it.

using namespace syncTest;

namespace {

using SyncProgramHTTP = SyncProgramTest;

}  // namespace

TEST_F(SyncProgramHTTP, AnswersBeforeAndAfterTheElectionAndRefusesWhatItDoesNotKnow) {
    const unsigned instance = freeInstance(tnComTest::firstInstance());
    // The local variable hides the method of the same name, even in its own initializer, hence the
    // this->.
    const unsigned httpPort = this->httpPort(instance);
    // No database yet: it serves while it waits for one.
    SyncRun sync(syncProgram(), instance, {"-notspawncontrolserver"});
    ASSERT_TRUE(sync.waitFor("No database, waiting for a Primary to connect and sync one with us..."));
    // The log line does not promise that the HTTP port is open yet, so the request is repeated
    // until it is answered.
    ASSERT_TRUE(sync.whileLogging([&] { return http("GET", httpPort, "/version").status == 200; }));

    auto reply = http("GET", httpPort, "/version");
    EXPECT_EQ(reply.body, std::string(R"({"version":")") + tnVersion::kText + "\"}");
    EXPECT_EQ(http("GET", httpPort, "/status").json()["status"].asString(), "waiting to receive database");
    reply = http("GET", httpPort, "/primary");
    EXPECT_EQ(reply.status, 200);
    // With no primary known the reply keeps its form, with an empty host and instance 0, so a
    // client can parse it the same way at any stage.
    EXPECT_EQ(reply.body, R"({"host":"","instance":0,"is me":false})");
    EXPECT_EQ(http("GET", httpPort, "/warningserrors").body, "[]");

    // A path must match to the letter, including case and a trailing slash, and it belongs to one
    // method: /version to GET, /terminate to POST. Had one of the /terminate variants been
    // accepted, the run would stop and the requests after it would fail.
    const struct {
        const char* method;
        const char* path;
    } refused[] = {{"GET", "/version/"}, {"GET", "/Version"},    {"GET", "/"},         {"GET", "/terminate"},
                   {"POST", "/version"}, {"POST", "/Terminate"}, {"PUT", "/terminate"}};
    for (const auto& r : refused) {
        reply = http(r.method, httpPort, r.path);
        EXPECT_EQ(reply.status, 403) << r.method << " " << r.path;
        EXPECT_EQ(reply.body, "Forbidden") << r.method << " " << r.path;
    }
    reply = http("POST", httpPort, "/primecrash");
    EXPECT_EQ(reply.status, 200);
    // The body is a JSON string, so its quotes are part of it. The service carries on afterwards,
    // as the election below shows.
    EXPECT_EQ(reply.body, R"("OK")");

    // Alone in its list once the database is there: primary. Made aside and
    // moved in whole, as a copy arrives: the service looks for it meanwhile.
    const fs::path aside = halvex::test::freshDir("aside") / "Halvex.db";
    makeCatalogue(aside, {listedName(instance)});
    // The instance's folder has to exist before the rename, which also needs both folders on one
    // filesystem.
    fs::create_directories(catalogueOf(instance).parent_path());
    fs::rename(aside, catalogueOf(instance));
    ASSERT_TRUE(sync.waitFor("I am only Sync configured in this cluster so I will be Primary"));
    // The role is logged before the start-up is complete, so "ready" is awaited separately.
    ASSERT_TRUE(sync.whileLogging([&] { return http("GET", httpPort, "/status").json()["status"] == "ready"; }))
        << sync.tail();
    const std::string host = fullHostName();
    reply = http("GET", httpPort, "/primary");
    EXPECT_EQ(reply.body, R"({"host":")" + host + R"(","instance":)" + std::to_string(instance) + R"(,"is me":true})");

    const Json::Value process = http("GET", httpPort, "/process").json();
    const std::vector<std::string> members{"host",
                                           "instance",
                                           "description",
                                           "pid",
                                           "memPageFault",
                                           "memPeakWorkingSetSizeK",
                                           "memWorkingSetSizeK",
                                           "memQuotaPeakPagedPoolUsageK",
                                           "memQuotaPagedPoolUsageK",
                                           "memQuotaPeakNonPagedPoolUsageK",
                                           "memQuotaNonPagedPoolUsageK",
                                           "memPagefileUsageK",
                                           "memPeakPagefileUsageK"};
    // Equal counts together with the presence of each listed name leave no room for an extra
    // member.
    EXPECT_EQ(process.getMemberNames().size(), members.size());
    for (const auto& member : members) EXPECT_TRUE(process.isMember(member)) << member;
    EXPECT_EQ(process["host"].asString(), host);
    EXPECT_EQ(process["instance"].asUInt(), instance);
    EXPECT_EQ(process["description"].asString(), "Sync instance " + std::to_string(instance) + " on " + host);
    // The pid is that of the child we started, so the figures describe the sync process itself.
    EXPECT_EQ(process["pid"].asInt(), sync.child().pid());
    EXPECT_GT(process["memWorkingSetSizeK"].asUInt(), 0u);
    // The members in the interface's order.
    reply = http("GET", httpPort, "/process");
    // Searched in the raw text, because jsoncpp keeps members sorted by name and a parsed value no
    // longer shows the order they were sent in.
    EXPECT_LT(reply.body.find("\"description\""), reply.body.find("\"pid\""));
    EXPECT_LT(reply.body.find("\"memPagefileUsageK\""), reply.body.find("\"memPeakPagefileUsageK\""));

    reply = http("POST", httpPort, "/terminate");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"("OK")");
    // The reply arrived before the process ended. The log is examined after this wait, when its
    // last lines have been written.
    EXPECT_EQ(sync.wait(), 0);
    EXPECT_TRUE(sync.saw("Halvex Sync is shutting down"));
    EXPECT_TRUE(sync.saw("HalvexSync finished."));
}

TEST_F(SyncProgramHTTP, WarningsAndErrorsAreListedOldestFirstAndEachOnce) {
    const unsigned instance = freeInstance(tnComTest::firstInstance());
    makeCatalogue(catalogueOf(instance), {listedName(instance)});
    SyncRun sync(syncProgram(), instance, {"-notspawncontrolserver"});
    ASSERT_TRUE(sync.waitFor("Starting thread to accept connections from HalvexClients"));
    // Besides showing that the port answers, this request empties the list of whatever the
    // start-up left in it; without that, the count of two below could fail.
    ASSERT_TRUE(sync.whileLogging([&] { return http("GET", httpPort(instance), "/warningserrors").status == 200; }));
    // A peer connection from an address of no listed host: a warning, then an error.
    Peer stranger({"sync-client", std::to_string(tnCom::kSyncPeersInterface),
                   std::to_string(port(tnCom::kSyncPeersPort, instance)), "127.0.0.9"});
    // The connection itself succeeds; the refusal comes after the service has looked at the
    // address.
    ASSERT_EQ(stranger.line(), "CONNECTED");
    // The error follows the warning, so once it is in the log both entries are due in the list.
    ASSERT_TRUE(sync.waitFor("tnSyncReceiver: Failed to accept tnSyncClient"));

    const Json::Value list = http("GET", httpPort(instance), "/warningserrors").json();
    ASSERT_TRUE(list.isArray());
    ASSERT_EQ(list.size(), 2u) << list.toStyledString();
    // These names come back sorted, so they prove which members there are and not their order in
    // the body.
    EXPECT_EQ(list[0].getMemberNames(), (std::vector<std::string>{"msg", "severity"}));
    EXPECT_EQ(list[0]["severity"].asInt(), 4);
    EXPECT_NE(
        list[0]["msg"].asString().find("A connection from 127.0.0.9, no host of the sync server list, was refused"),
        std::string::npos);
    // The lower number is the graver one: 3 for the error, 4 for the warning before it.
    EXPECT_EQ(list[1]["severity"].asInt(), 3);
    EXPECT_NE(list[1]["msg"].asString().find("tnSyncReceiver: Failed to accept tnSyncClient"), std::string::npos);
    // Handed out: the next request has only what came since.
    EXPECT_EQ(http("GET", httpPort(instance), "/warningserrors").body, "[]");
    ASSERT_TRUE(sync.signal(SIGTERM));
    // Exit code 0 means the signal was handled and led to an orderly stop; a process killed by it
    // would give 128 + 15 = 143.
    EXPECT_EQ(sync.wait(), 0);
}
