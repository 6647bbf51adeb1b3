/*
 * Checks the table that rewrites the host in a network path to a shorter, lower-case name the name
 * service knows. A fake resolver with a fixed set of names replaces the real service and counts
 * the questions, so the tests can tell a learned host from one asked about again. The last test
 * uses the shared instance and its real resolver.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tnHostAliasMap.h"

namespace {
// A name service that knows a fixed set of names and counts the questions.
struct FakeNames {
    std::set<std::string> known;
    // Atomic because the concurrent test calls the resolver from several threads at once.
    std::atomic<int> lookups{0};
    tnHostAliasMap::Resolver resolver() {
        // The function keeps a pointer to this object, so a FakeNames has to outlive the table
        // that uses it.
        return [this](const std::string& host) {
            ++lookups;
            return known.count(host) > 0;
        };
    }
};

struct Case {
    std::string path;
    bool changed;
    std::string after;
};

// The cases run in order on one table, so a host learned in an earlier case affects the later
// ones.
void expectRewrites(tnHostAliasMap& table, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // substitute edits its argument in place, so it is given a copy and the case stays whole
        // for the messages.
        std::string path = c.path;
        EXPECT_EQ(table.substitute(path), c.changed) << c.path;
        EXPECT_EQ(path, c.after) << c.path;
    }
}
}  // namespace

// Only the host changes case: the rest of the path names a file, and on this
// platform A.mxf and a.mxf are two files.
TEST(HostAliasMap, LearnsAShortenedHostThatResolves) {
    FakeNames names{{"mediasrv", "good"}};
    tnHostAliasMap table(names.resolver());
    expectRewrites(table, {
                              {"D:\\media\\a.mxf", false, "D:\\media\\a.mxf"},
                              {"\\\\MEDIASRV01\\Share\\A.mxf", true, "\\\\mediasrv\\Share\\A.mxf"},
                              {"\\\\Good\\X\\Clip.MXF", true, "\\\\good\\X\\Clip.MXF"},
                              {"\\\\nobody\\x\\a.mxf", false, "\\\\nobody\\x\\a.mxf"},
                              {"\\\\", false, "\\\\"},
                          });
    // Learned hosts are rewritten without asking the name service again.
    const int asked = names.lookups;
    // These hosts match in any letter case, with nothing after the host, and with a domain after a
    // learned name: GOOD.corp.example becomes good.
    expectRewrites(table, {
                              {"\\\\MediaSrv01\\Other\\B.mxf", true, "\\\\mediasrv\\Other\\B.mxf"},
                              {"\\\\mediasrv01", true, "\\\\mediasrv"},
                              {"\\\\GOOD.corp.example\\x\\A", true, "\\\\good\\x\\A"},
                          });
    EXPECT_EQ(names.lookups, asked);
}

TEST(HostAliasMap, MatchesWholeHostNamesOnly) {
    FakeNames names{{"s", "srv2"}};
    tnHostAliasMap table(names.resolver());
    // The name srv is not known and is shortened to s. For srv2 the result is true though the path
    // stays the same, so true means that the host was recognised, not that the text differs.
    expectRewrites(table, {
                              {"\\\\SRV\\A", true, "\\\\s\\A"},
                              // \\srv is learned as \\s, but \\srv2 is another host.
                              {"\\\\srv2\\x", true, "\\\\srv2\\x"},
                              {"\\\\srvx.example\\x", false, "\\\\srvx.example\\x"},
                              {"\\\\srv\\b", true, "\\\\s\\b"},
                          });
}

TEST(HostAliasMap, ConcurrentCallersShareOneTable) {
    FakeNames names;
    // The names are filled in before any thread starts; afterwards the set is only read and needs
    // no lock.
    for (int i = 0; i < 8; ++i) names.known.insert("host" + std::to_string(i));
    tnHostAliasMap table(names.resolver());
    std::vector<std::thread> threads;
    std::atomic<int> rewritten{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                // Thread 3 asks for HOST399, which must become host3. The round number at the end
                // shows that the rest of the path is kept.
                std::string path = "\\\\HOST" + std::to_string(i) + "99\\share\\" + std::to_string(round);
                if (table.substitute(path) &&
                    path == "\\\\host" + std::to_string(i) + "\\share\\" + std::to_string(round)) {
                    ++rewritten;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(rewritten, 8 * 50);
}

TEST(HostAliasMap, TheModuleTableAsksTheNameService) {
    std::string path = "\\\\LOCALHOST\\Media\\A.mxf";
    // Needs a machine whose name service resolves localhost, as no fake resolver stands in here.
    EXPECT_TRUE(tnHostAliasMap::instance().substitute(path));
    EXPECT_EQ(path, "\\\\localhost\\Media\\A.mxf");
}
