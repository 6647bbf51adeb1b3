// Notices of eight transfer threads at once through one plug-in object, some
// transformed, some resolving to one destination name: every file arrives
// whole (run under ThreadSanitizer by scripts/tsan.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Metadata.h"
#include "MetadataTestSupport.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using metadataTest::Transfer;
using metadataTest::wide;

constexpr int kThreads = 8;
constexpr int kRounds = 12;

// A message file of its own for each thread, large enough that a torn write
// would show.
std::string messageOf(int thread) {
    const std::string filler(64 * 1024, static_cast<char>('a' + thread));
    return "<?xml version=\"1.0\"?>\n<TolvernEDL><Clip><Name>clip" + std::to_string(thread) + "</Name><Duration>" +
           std::to_string(thread) + "</Duration><Note>" + filler + "</Note></Clip></TolvernEDL>\n";
}

}  // namespace

TEST(MetadataThreads, NoticesOfEightThreadsDeliverEveryFileWhole) {
    HALVEX_NEED_TOOLS("xsltproc");
    Transfer shared(METADATAOUTPUTEITHERAFTERTRANSFER, L"Plain");
    const fs::path sheets = halvex::test::freshDir("sheets");
    metadataTest::writeSheets(sheets);
    halvex::test::writeFile(sheets / "tnMetadata.ini",
                            "[Transformed]\nXML_TRANS_FAIL=" + (sheets / "text.xsl").string() + "\n");
    tnMAMSettings settings(wide(sheets / "tnMetadata.ini"));
    settings.load();
    TN_MAMPlugin plugin(L"tnMetadata", settings);

    std::vector<std::string> messages;
    for (int t = 0; t < kThreads; ++t) {
        messages.push_back(messageOf(t));
        shared.message("clip" + std::to_string(t) + "_TN.xml", messages.back());
    }
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            MAMTransferRecord own = shared.record;
            own.params.source.file = tnUtils::Strings::ToWide("clip" + std::to_string(t) + ".mxf");
            MAMTransferRecord common = own;
            common.params.dest.file = L"shared";
            MAMTransferRecord transformed = own;
            transformed.serverName = L"Transformed";
            for (int round = 0; round < kRounds; ++round) {
                failures[t] += plugin.transferCompleted(&own) != TN_S_OK;
                failures[t] += plugin.transferCompleted(&common) != TN_S_OK;
                failures[t] += plugin.transferFailed(&transformed) != TN_S_OK;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));

    for (int t = 0; t < kThreads; ++t) {
        const std::string name = "clip" + std::to_string(t) + ".xml";
        EXPECT_EQ(halvex::test::readFile(shared.success / name), messages[t]) << name;
        const fs::path message = shared.messages / ("clip" + std::to_string(t) + "_TN.xml");
        EXPECT_EQ(halvex::test::readFile(shared.failure / name),
                  halvex::test::readFile(metadataTest::xsltproc(message, (sheets / "text.xsl").string())))
            << name;
    }
    const std::string common = halvex::test::readFile(shared.success / "shared.xml");
    EXPECT_NE(std::find(messages.begin(), messages.end(), common), messages.end()) << "a torn shared.xml";
    // Only the delivered files: nothing half-written left beside them.
    EXPECT_EQ(Transfer::files(shared.success).size(), static_cast<std::size_t>(kThreads + 1));
    EXPECT_EQ(Transfer::files(shared.failure).size(), static_cast<std::size_t>(kThreads));
}
