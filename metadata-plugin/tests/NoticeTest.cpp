// Which notice delivers which notification file in each metadata output mode,
// and how the message file is found, named and copied: judged by the files
// that appear in the destination's folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "Metadata.h"
#include "MetadataTestSupport.h"
#include "NativePath.h"
#include "TestSupport.h"
#include "tnErrorStringTable.h"

namespace {

namespace fs = std::filesystem;
using metadataTest::Transfer;
using metadataTest::wide;

constexpr tnResult kNotImplemented = IMamPluginBase::kNotImplemented;

// A plug-in with no style sheets configured.
TN_MAMPlugin plainPlugin() { return TN_MAMPlugin(L"tnMetadata", tnMAMSettings(L"")); }

struct NoticeName {
    tnResult (*notice)(IMamPluginBase&, const MAMTransferRecord*);
    const char* name;
};

const NoticeName kNotices[] = {
    {[](IMamPluginBase& p, const MAMTransferRecord* r) { return p.pendingTransfer(r); }, "pending"},
    {[](IMamPluginBase& p, const MAMTransferRecord* r) { return p.startedTransfer(r); }, "started"},
    {[](IMamPluginBase& p, const MAMTransferRecord* r) { return p.movieTransferred(r); }, "movie transferred"},
    {[](IMamPluginBase& p, const MAMTransferRecord* r) { return p.transferCompleted(r); }, "completed"},
    {[](IMamPluginBase& p, const MAMTransferRecord* r) { return p.transferFailed(r); }, "failed"},
};

}  // namespace

TEST(MetadataNotices, EachModeDeliversTheKindsItChoosesToTheirFolders) {
    // What each notice leaves, in modes 0 to 3 and 4: "" nothing, "S" the
    // file in the success folder, "F" in the failure folder, "-" E_NOTIMPL.
    struct Case {
        std::int32_t mode;
        const char* outcome[5];  // in the order of kNotices
    } cases[] = {
        {METADATAOUTPUTNOTCONFIGURED, {"-", "", "-", "", ""}},
        {METADATAOUTPUTSUCCESSAFTERTRANSFER, {"-", "", "-", "S", ""}},
        {METADATAOUTPUTSUCCESSBEFORETRANSFERFAILUREAFTER, {"-", "S", "-", "", "F"}},
        {METADATAOUTPUTEITHERAFTERTRANSFER, {"-", "", "-", "S", "F"}},
        {4, {"-", "", "-", "", ""}},
    };
    TN_MAMPlugin plugin = plainPlugin();
    for (const Case& c : cases) {
        for (std::size_t n = 0; n < std::size(kNotices); ++n) {
            SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", " << kNotices[n].name);
            Transfer transfer(c.mode);
            transfer.message();
            const tnResult result = kNotices[n].notice(plugin, &transfer.record);
            const std::string outcome = c.outcome[n];
            EXPECT_EQ(result, outcome == "-" ? kNotImplemented : TN_S_OK);
            const std::vector<std::string> delivered{"clip.xml"};
            EXPECT_EQ(Transfer::files(transfer.success), outcome == "S" ? delivered : std::vector<std::string>{});
            EXPECT_EQ(Transfer::files(transfer.failure), outcome == "F" ? delivered : std::vector<std::string>{});
            if (outcome == "S" || outcome == "F") {
                const fs::path folder = outcome == "S" ? transfer.success : transfer.failure;
                EXPECT_EQ(halvex::test::readFile(folder / "clip.xml"), metadataTest::kMessage);
            }
        }
    }
}

TEST(MetadataDelivery, TheMessageFileArrivesUnderTheDestinationsName) {
    struct Case {
        const wchar_t* destinationFile;
        const char* delivered;
    } cases[] = {
        {L"", "clip.xml"},                                                  // the source's name without "_TN.xml"
        {L"News: 10/11 *final*", "News- 10-11 -final-.xml"},                // made legal
        {L"Caf\u00e9 \u00c9t\u00e9", "Caf\xc3\xa9 \xc3\x89t\xc3\xa9.xml"},  // non-ASCII kept
    };
    TN_MAMPlugin plugin = plainPlugin();
    for (const Case& c : cases) {
        Transfer transfer(METADATAOUTPUTSUCCESSAFTERTRANSFER);
        transfer.message();
        transfer.record.params.dest.file = c.destinationFile;
        EXPECT_EQ(plugin.transferCompleted(&transfer.record), TN_S_OK);
        EXPECT_EQ(Transfer::files(transfer.success), std::vector<std::string>{c.delivered});
    }
}

TEST(MetadataDelivery, AShareFolderGetsTheFileWithoutItsSuffix) {
    // \\host\share\md for the message file clip_TN.xml gives \\host\share\md\clip.xml.
    Transfer transfer(METADATAOUTPUTSUCCESSAFTERTRANSFER);
    transfer.message();
    ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\host\\share", transfer.root));
    fs::create_directories(transfer.root / "md");
    transfer.record.params.dest.metadataSuccessPath = L"\\\\host\\share\\md";
    EXPECT_EQ(plainPlugin().transferCompleted(&transfer.record), TN_S_OK);
    EXPECT_EQ(halvex::test::readFile(transfer.root / "md" / "clip.xml"), metadataTest::kMessage);
    // The folder text as a forward-slash folder with a trailing separator.
    transfer.record.params.dest.metadataSuccessPath = wide(transfer.success) + L"//";
    EXPECT_EQ(plainPlugin().transferCompleted(&transfer.record), TN_S_OK);
    EXPECT_EQ(Transfer::files(transfer.success), std::vector<std::string>{"clip.xml"});
}

TEST(MetadataDelivery, TheServersMessageFileIsTakenWhenThePlainOneIsMissing) {
    Transfer transfer(METADATAOUTPUTSUCCESSAFTERTRANSFER);
    transfer.message("$SRV.clip_TN.xml", "<from-the-server/>\n");
    EXPECT_EQ(plainPlugin().transferCompleted(&transfer.record), TN_S_OK);
    EXPECT_EQ(Transfer::files(transfer.success), std::vector<std::string>{"clip.xml"});
    EXPECT_EQ(halvex::test::readFile(transfer.success / "clip.xml"), "<from-the-server/>\n");
    // The plain one wins when both are there.
    transfer.message();
    EXPECT_EQ(plainPlugin().transferCompleted(&transfer.record), TN_S_OK);
    EXPECT_EQ(halvex::test::readFile(transfer.success / "clip.xml"), metadataTest::kMessage);
}

TEST(MetadataDelivery, FindingTriesThePlainNameThenTheServersName) {
    const fs::path folder = halvex::test::freshDir("find");
    const std::wstring plain = wide(folder / "clip_TN.xml");
    const std::wstring server = wide(folder / "$SRV.clip_TN.xml");
    EXPECT_EQ(TN_MAMPlugin::_findMetadataFile(plain), tn::Path(server, tn::Path::eFile).str());
    halvex::test::writeFile(folder / "clip_TN.xml", "x");
    EXPECT_EQ(TN_MAMPlugin::_findMetadataFile(plain), plain);
    EXPECT_EQ(TN_MAMPlugin::_findMetadataFile(L""), L"");
}

TEST(MetadataDelivery, ATargetNamedAfterTheServersMessageFileLosesThePrefix) {
    const fs::path folder = halvex::test::freshDir("prefix");
    halvex::test::writeFile(folder / "$SRV.clip_TN.xml", "m");
    const tnResult result =
        TN_MAMPlugin::_copyMetadataFile(wide(folder / "$SRV.clip_TN.xml"), wide(folder) + L"\\$SRV.clip", L"", L".xml");
    EXPECT_EQ(result, TN_S_OK);
    EXPECT_TRUE(fs::exists(folder / "clip.xml"));
}

TEST(MetadataDelivery, NoMessageFileIsNoFailureOfACopy) {
    halvex::test::CapturedLog log;
    Transfer transfer(METADATAOUTPUTEITHERAFTERTRANSFER);
    EXPECT_EQ(plainPlugin().transferFailed(&transfer.record), TN_S_OK);
    EXPECT_TRUE(Transfer::files(transfer.failure).empty());
    EXPECT_EQ(log.linesWith("No TN metadata file to copy").size(), 1u);
}

TEST(MetadataDelivery, AnOlderFileIsReplacedWhole) {
    Transfer transfer(METADATAOUTPUTSUCCESSAFTERTRANSFER);
    transfer.message();
    halvex::test::writeFile(transfer.success / "clip.xml", std::string(4096, 'o'));
    EXPECT_EQ(plainPlugin().transferCompleted(&transfer.record), TN_S_OK);
    EXPECT_EQ(halvex::test::readFile(transfer.success / "clip.xml"), metadataTest::kMessage);
    // Nothing else is left behind in the folder.
    EXPECT_EQ(Transfer::files(transfer.success), std::vector<std::string>{"clip.xml"});
}

TEST(MetadataDelivery, AFolderThatCannotTakeTheFileFails) {
    halvex::test::CapturedLog log;
    Transfer transfer(METADATAOUTPUTSUCCESSAFTERTRANSFER);
    transfer.message();
    // A missing folder is not a missing message file.
    transfer.record.params.dest.metadataSuccessPath = wide(transfer.root / "gone");
    EXPECT_EQ(plainPlugin().transferCompleted(&transfer.record), TN_E_METADATA_OUTPUT_DELIVER);
    EXPECT_EQ(log.linesWith("Failed to copy TN metadata file, error = 2").size(), 1u);
    EXPECT_TRUE(log.linesWith("No TN metadata file to copy").empty());
    // No folder at all would mean the top of the file system.
    transfer.record.params.dest.metadataSuccessPath = L"";
    EXPECT_EQ(plainPlugin().transferCompleted(&transfer.record), TN_E_METADATA_OUTPUT_DELIVER);
    EXPECT_FALSE(fs::exists("/clip.xml"));
}
