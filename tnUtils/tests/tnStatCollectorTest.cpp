/*
 * Tests the statistics collector together with three smaller utilities: a shared counter, the
 * server type tables and the scope timer. The collector's JSON is read back by python3, so the
 * checks cover its validity and order as well as its values. The timer is tested through the
 * tnutils-probe program, whose console output is searched for the log line.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "Counter.h"
#include "ElapsedTimeLogger.h"
#include "Servers.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnException.h"
#include "tnStatCollector.h"

namespace {
// The collector's JSON as python3 reads it: its members in document order,
// re-rendered compactly in ASCII.
std::string asPythonSees(tnStatCollector& stats) {
    // The text goes through a UTF-8 file to an independent parser. Printing the items as a list
    // keeps their order visible, and python escapes non-ASCII characters, so the expected strings
    // can be plain ASCII.
    const auto file = halvex::test::freshDir("json") / "stats.json";
    halvex::test::writeFile(file, tnUtils::Strings::ToUtf8(stats.asJson()));
    const auto result = halvex::test::run({"python3", "-c",
                                           "import json,sys\n"
                                           "doc = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                           "assert isinstance(doc, dict)\n"
                                           "print(json.dumps(list(doc.items()), separators=(',', ':')))",
                                           file.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}
}  // namespace

TEST(tnStatCollector, FreshCollectorRendersTheFiveNamedStatistics) {
    tnStatCollector stats;
    EXPECT_EQ(asPythonSees(stats),
              "[[\"BytesRead\",0],[\"BytesWritten\",0],[\"FramesTransferred\",0],[\"Transcoded\",0],"
              "[\"TransferStatus\",0]]\n");
}

TEST(tnStatCollector, SumsAreSixtyFourBitAndUnnamedEntriesShareTheEmptyKey) {
    tnStatCollector stats;
    // Two additions of 4000000000 make 8000000000, which is beyond the 32-bit limit of 4294967295.
    // A narrower sum would wrap.
    stats.AddStat(tnStatCollector::kBytesRead, 4000000000u);
    stats.AddStat(tnStatCollector::kBytesRead, 4000000000u);
    EXPECT_EQ(stats.GetStat(tnStatCollector::kBytesRead), 8000000000ull);
    stats.AddStat(tnStatCollector::kBytesWritten, std::uint64_t{1} << 40);
    stats.SetStat(tnStatCollector::kTransferStatus, 7u);
    // SetStat replaces where AddStat adds: after 7 and then 3 the JSON shows 3, not 10.
    stats.SetStat(tnStatCollector::kTransferStatus, 3u);

    EXPECT_EQ(stats.GetStat(1), 0u) << "an id never named reads 0";
    // Id 2 is given a value but no name, so its 9 appears under the empty key.
    stats.SetStat(2, 9u);
    // The name holds an accented letter and quotation marks, so the JSON must escape it correctly
    // to be readable.
    stats.SetStatName(0x20000, L"Caf\u00E9 \"q\"");
    stats.AddStat(0x20000, 5u);
    EXPECT_EQ(asPythonSees(stats),
              "[[\"\",9],[\"BytesRead\",8000000000],[\"BytesWritten\",1099511627776],[\"Caf\\u00e9 \\\"q\\\"\",5],"
              "[\"FramesTransferred\",0],[\"Transcoded\",0],[\"TransferStatus\",3]]\n");
}

TEST(tnStatCollector, ThreadsAddWithoutLosingCountsAndCopiesAreSeparate) {
    tnStatCollector& stats = tnStatCollector::Singleton();
    EXPECT_EQ(&stats, &tnStatCollector::Singleton());
    // The singleton is shared by the whole process and may already hold a count, so the test
    // compares differences: 4 threads of 5000 additions give 20000.
    const std::uint64_t before = stats.GetStat(tnStatCollector::kFramesTransferred);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&stats] {
            for (int i = 0; i < 5000; ++i) stats.AddStat(tnStatCollector::kFramesTransferred, 1u);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(stats.GetStat(tnStatCollector::kFramesTransferred), before + 20000);

    // The copy takes over the current count and then goes its own way: its extra addition must not
    // reach the singleton.
    tnStatCollector copy(stats);
    copy.AddStat(tnStatCollector::kFramesTransferred, 1u);
    EXPECT_EQ(stats.GetStat(tnStatCollector::kFramesTransferred), before + 20000);
    EXPECT_EQ(copy.GetStat(tnStatCollector::kFramesTransferred), before + 20001);
}

TEST(Counter, OnlyTheLastDecrementReportsZero) {
    tnUtils::counter a;
    tnUtils::counter b;
    a.Increment(tnUtils::counter::DNxHDCodecWrappers);
    b.Increment(tnUtils::counter::DNxHDCodecWrappers);
    // Two increments through different objects leave a count of 2, so the first decrement gives 1
    // and returns false, and the second gives 0 and returns true.
    EXPECT_FALSE(b.Decrement(tnUtils::counter::DNxHDCodecWrappers));
    EXPECT_TRUE(a.Decrement(tnUtils::counter::DNxHDCodecWrappers)) << "the counters are shared, not per object";
    // The cast forces in an id the counter does not accept, which must throw rather than be
    // counted.
    EXPECT_THROW(a.Increment(static_cast<tnUtils::counter::CounterIDs>(1)), tnException);
}

TEST(Servers, ArchiveSupportByServerType) {
    // Goes through the numbers 0 to 30, so that types without archive support are checked too.
    // Type 13 is the one that expects 2.
    for (int type = 0; type <= 30; ++type) {
        const auto t = static_cast<EServerType>(type);
        const int expected = type == 13 ? 2
                             : (type == 1 || type == 2 || type == 7 || type == 8 || type == 9 || type == 12 ||
                                type == 17 || type == 18 || type == 19)
                                 ? 1
                                 : 0;
        EXPECT_EQ(tnUtils::Servers::getArchiveSupport(t), expected) << "type " << type;
        // Type 22 is the one combining archive, yet the check above expects 0 for its archive
        // support.
        EXPECT_EQ(tnUtils::Servers::isCombiningArchive(t), type == 22) << "type " << type;
    }
}

TEST(ElapsedTimeLogger, LogsTheMillisecondsOfItsScope) {
    // The probe sends its log to the console, so the line written when its timer goes out of scope
    // can be read from the output of the process.
    const auto result = halvex::test::run({(halvex::test::buildBin() / "tnutils-probe").string(), "elapsed"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(std::regex_search(result.out, std::regex(" probe .*Elapsed time : [0-9]+\n"))) << result.out;
}
