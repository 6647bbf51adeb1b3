// The real module: its factory, what it exports, and tnMetadata.ini beside
// the test program naming the style sheets that transform the notification
// files, judged against xsltproc's output for the same inputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "Metadata.h"
#include "MetadataTestSupport.h"
#include "Module.h"
#include "TestSupport.h"
#include "tnErrorStringTable.h"
#include "tnMAMBase.h"

namespace {

namespace fs = std::filesystem;
using metadataTest::expectSameFile;
using metadataTest::Transfer;
using metadataTest::wide;
using metadataTest::xsltproc;

using Factory = tnMAMBase* (*)(std::int32_t, const std::wstring&);

// The module as the host loads it, from a folder.
struct LoadedModule {
    halvex::platform::Module module;
    Factory factory = nullptr;

    explicit LoadedModule(const fs::path& folder = halvex::test::buildBin())
        : module(halvex::platform::Module::load("tnMetadata.so", folder)),
          factory(module.function<Factory>("mamFactory")) {}

    std::unique_ptr<IMamPluginBase> plugin() const {
        std::unique_ptr<tnMAMBase> made(factory(0, L"tnMetadata"));
        auto* plugin = dynamic_cast<IMamPluginBase*>(made.get());
        if (plugin) made.release();
        return std::unique_ptr<IMamPluginBase>(plugin);
    }
};

// Puts tnMetadata.ini in a folder for the life of the object. Beside the test
// program it is the only one this process's plug-ins read; it appears whole.
class IniFile {
public:
    IniFile(const fs::path& folder, const std::string& text) : m_file(folder / "tnMetadata.ini") {
        const fs::path partial = folder / (".tnMetadata.ini." + std::to_string(::getpid()));
        halvex::test::writeFile(partial, text);
        fs::rename(partial, m_file);
    }
    ~IniFile() { fs::remove(m_file); }
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

private:
    fs::path m_file;
};

class MetadataTransform : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("xsltproc", "cmp");
        metadataTest::writeSheets(m_sheets);
    }

    std::string sheet(const char* name) const { return (m_sheets / name).string(); }

    // Sections differing only in case, and a key in lower case.
    std::string iniText() const {
        return "[Meta Dest]\r\n"
               "XML_END_SUCCESS=" +
               sheet("asset.xsl") +
               "\r\n"
               "xml_trans_fail=" +
               sheet("text.xsl") +
               "\r\n"
               "XML_START_SUCCESS=" +
               sheet("empty.xsl") +
               "\r\n"
               "[meta dest]\r\n"
               "XML_END_SUCCESS=" +
               sheet("text.xsl") +
               "\r\n"
               "XML_TRANS_FAIL=" +
               sheet("text.xsl") + "\r\n";
    }

    fs::path m_sheets = halvex::test::freshDir("sheets");
};

}  // namespace

TEST_F(MetadataTransform, TheIniBesideTheProgramNamesEachExactServersStyleSheets) {
    const IniFile ini(halvex::test::buildBin(), iniText());
    const LoadedModule loaded;
    const std::unique_ptr<IMamPluginBase> plugin = loaded.plugin();
    ASSERT_TRUE(plugin);

    struct Case {
        const wchar_t* server;
        bool failed;
        const char* stylesheet;  // null: a plain copy
    } cases[] = {
        {L"Meta Dest", false, "asset.xsl"}, {L"Meta Dest", true, nullptr},  // its key is in lower case
        {L"meta dest", false, "text.xsl"},  {L"meta dest", true, "text.xsl"},
        {L"META DEST", false, nullptr},  // no section of that exact name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << tnUtils::Strings::ToUtf8(c.server) << (c.failed ? " failed" : ""));
        Transfer transfer(METADATAOUTPUTEITHERAFTERTRANSFER, c.server);
        const fs::path message = transfer.message();
        const tnResult result =
            c.failed ? plugin->transferFailed(&transfer.record) : plugin->transferCompleted(&transfer.record);
        EXPECT_EQ(result, TN_S_OK);
        const fs::path delivered = (c.failed ? transfer.failure : transfer.success) / "clip.xml";
        expectSameFile(delivered, c.stylesheet ? xsltproc(message, sheet(c.stylesheet)) : message);
    }
}

TEST_F(MetadataTransform, AStyleSheetThatYieldsNothingDeliversNothing) {
    const IniFile ini(halvex::test::buildBin(), iniText());
    const LoadedModule loaded;
    const std::unique_ptr<IMamPluginBase> plugin = loaded.plugin();
    ASSERT_TRUE(plugin);
    Transfer transfer(METADATAOUTPUTSUCCESSBEFORETRANSFERFAILUREAFTER, L"Meta Dest");
    transfer.message();
    EXPECT_EQ(plugin->startedTransfer(&transfer.record), TN_E_METADATA_OUTPUT_DELIVER);
    EXPECT_TRUE(Transfer::files(transfer.success).empty());
    // So does a transform of no message file at all.
    Transfer completed(METADATAOUTPUTSUCCESSAFTERTRANSFER, L"Meta Dest");
    EXPECT_EQ(plugin->transferCompleted(&completed.record), TN_E_METADATA_OUTPUT_DELIVER);
    EXPECT_TRUE(Transfer::files(completed.success).empty());
}

TEST_F(MetadataTransform, TheIniBesideTheModuleIsNotRead) {
    // A copy of the module in a folder of its own, with an INI of its own.
    const fs::path folder = halvex::test::freshDir("module");
    fs::copy_file(halvex::test::buildBin() / "tnMetadata.so", folder / "tnMetadata.so");
    const IniFile besideModule(folder, "[Meta Dest]\nXML_END_SUCCESS=" + sheet("text.xsl") + "\n");
    const LoadedModule loaded(folder);
    const std::unique_ptr<IMamPluginBase> plugin = loaded.plugin();
    ASSERT_TRUE(plugin);
    Transfer transfer(METADATAOUTPUTSUCCESSAFTERTRANSFER, L"Meta Dest");
    const fs::path message = transfer.message();
    EXPECT_EQ(plugin->transferCompleted(&transfer.record), TN_S_OK);
    expectSameFile(transfer.success / "clip.xml", message);
}

TEST(MetadataModule, TheFactoryMakesThePluginForFeatureZeroOnly) {
    const LoadedModule loaded;
    std::unique_ptr<tnMAMBase> made(loaded.factory(0, L"Default metadata"));
    auto* plugin = dynamic_cast<IMamPluginBase*>(made.get());
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->pluginName(), L"Default metadata");
    EXPECT_TRUE(plugin->warnOnFailure());
    try {
        loaded.factory(1, L"tnMetadata");
        ADD_FAILURE() << "feature 1 made a plug-in";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_FAIL);
        EXPECT_EQ(e.message(), L"Unsupported MAM feature requested from default Metadata plugin");
    }
}

TEST(MetadataModule, ExportsOnlyTheFactory) {
    HALVEX_NEED_TOOLS("nm");
    const auto listed =
        halvex::test::run({"nm", "-D", "--defined-only", (halvex::test::buildBin() / "tnMetadata.so").string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::set<std::string> functions;
    std::istringstream lines(listed.out);
    for (std::string address, type, name; lines >> address >> type >> name;) {
        // The standard library's templates keep their own visibility.
        const bool standard = name.rfind("_ZNSt", 0) == 0 || name.rfind("_ZNKSt", 0) == 0 || name.rfind("_ZSt", 0) == 0;
        if ((type == "T" || type == "W" || type == "i") && !standard) functions.insert(name);
    }
    EXPECT_EQ(functions, std::set<std::string>{"mamFactory"});
}
