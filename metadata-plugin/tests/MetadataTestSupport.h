#pragma once

#include <gtest/gtest.h>
#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

#include "Metadata.h"
#include "StringUtilities.h"
#include "TestSupport.h"

// A transfer whose source reader left its message file "clip_TN.xml" in a
// metadata folder of its own, and whose destination has a success and a
// failure folder, each a fresh folder of the test.
namespace metadataTest {

namespace fs = std::filesystem;

inline std::wstring wide(const fs::path& path) { return tnUtils::Strings::ToWide(path.string()); }

inline constexpr char kMessage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<TolvernEDL version=\"2.0\"><Clip><Name>clip</Name><Duration>250</Duration></Clip></TolvernEDL>\n";

// Style sheets: one writing XML, one writing text, one writing nothing.
inline constexpr char kAssetSheet[] = R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" indent="yes" encoding="UTF-8"/>
  <xsl:template match="/TolvernEDL">
    <Asset name="{Clip/Name}"><Frames><xsl:value-of select="Clip/Duration"/></Frames></Asset>
  </xsl:template>
</xsl:stylesheet>
)";

inline constexpr char kTextSheet[] = R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="/">clip=<xsl:value-of select="//Name"/>;frames=<xsl:value-of select="//Duration"/>
</xsl:template>
</xsl:stylesheet>
)";

inline constexpr char kEmptySheet[] = R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="/"/>
</xsl:stylesheet>
)";

// asset.xsl, text.xsl and empty.xsl in the folder.
inline void writeSheets(const fs::path& folder) {
    halvex::test::writeFile(folder / "asset.xsl", kAssetSheet);
    halvex::test::writeFile(folder / "text.xsl", kTextSheet);
    halvex::test::writeFile(folder / "empty.xsl", kEmptySheet);
}

// What xsltproc makes of the message file with the style sheet.
inline fs::path xsltproc(const fs::path& message, const std::string& stylesheet) {
    const fs::path out = halvex::test::freshDir("xsltproc") / "expected.xml";
    const auto result =
        halvex::test::run({"xsltproc", "--nonet", "--novalid", "-o", out.string(), stylesheet, message.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return out;
}

inline void expectSameFile(const fs::path& delivered, const fs::path& expected) {
    const auto result = halvex::test::run({"cmp", delivered.string(), expected.string()});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

struct Transfer {
    fs::path root = halvex::test::freshDir("metadata");
    fs::path messages = root / "messages";
    fs::path success = root / "success";
    fs::path failure = root / "failure";
    MAMTransferRecord record;

    explicit Transfer(std::int32_t mode = METADATAOUTPUTEITHERAFTERTRANSFER, const std::wstring& server = L"Dest") {
        for (const auto& folder : {messages, success, failure}) fs::create_directories(folder);
        record.params.source.metadataTempPath = wide(messages);
        record.params.source.file = L"clip.mxf";
        record.params.dest.metadataOutputMode = mode;
        record.params.dest.metadataSuccessPath = wide(success);
        record.params.dest.metadataFailurePath = wide(failure);
        record.serverName = server;
    }

    fs::path message(const std::string& name = "clip_TN.xml", const std::string& bytes = kMessage) const {
        halvex::test::writeFile(messages / name, bytes);
        return messages / name;
    }
    // The files of a folder, by name.
    static std::vector<std::string> files(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace metadataTest
