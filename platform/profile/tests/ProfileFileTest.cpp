#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ProfileFile.h"
#include "TestSupport.h"

using halvex::platform::ProfileFile;

namespace {

constexpr char kText[] =
    "; caption insert\r\n"
    "[SCC_Source_Folders]\r\n"
    "  cc_field_1 = D:\\captions\\f1  \r\n"
    "CC_FIELD_2=\r\n"
    "CC_FIELD_1=second wins nothing\r\n"
    "not a setting\r\n"
    "[ File_Matching ]\n"
    "Movie=\"(.*)_v1\\.mxf\"\n"
    "[scc_source_folders]\n"
    "DTV_DATA=from the repeated section\n";

}  // namespace

TEST(ProfileFile, NamesCompareWithoutCaseAndTheFirstKeyWins) {
    const ProfileFile ini = ProfileFile::fromText(kText);
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        std::optional<std::wstring> expected;
    } cases[] = {
        {L"SCC_Source_FOlders", L"CC_FIELD_1", L"D:\\captions\\f1"},
        {L"scc_source_folders", L"cc_field_2", L""},  // present but empty
        {L"SCC_Source_FOlders", L"DTV_DATA", L"from the repeated section"},
        {L"File_Matching", L"movie", L"(.*)_v1\\.mxf"},  // quotes dropped
        {L"File_Matching", L"SCC", std::nullopt},
        {L"ServiceDescriptors", L"source", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.value(c.section, c.key), c.expected) << c.section << L" " << c.key;
    }
    EXPECT_EQ(ini.value(L"ServiceDescriptors", L"source", L"MXF"), L"MXF");
    EXPECT_EQ(ini.value(L"scc_source_folders", L"cc_field_2", L"none"), L"");
    EXPECT_TRUE(ini.hasSection(L"FILE_MATCHING"));
}

TEST(ProfileFile, ValuesKeepAtMost259Characters) {
    const std::string longValue(300, 'x');
    const ProfileFile ini = ProfileFile::fromText("[a]\nk=" + longValue + "\n");
    EXPECT_EQ(ini.value(L"a", L"k", L"").size(), ProfileFile::kMaxValueLength);
}

TEST(ProfileFile, ReadsAFileAndAMissingFileHasNoSettings) {
    const std::filesystem::path dir = halvex::test::freshDir("profile");
    halvex::test::writeFile(dir / "c.ini", "[ClosedCaptions]\nField1CaptureFolder=/tmp/x\n");
    const ProfileFile ini = ProfileFile::load((dir / "c.ini").wstring());
    EXPECT_EQ(ini.value(L"closedcaptions", L"field1capturefolder", L""), L"/tmp/x");
    EXPECT_FALSE(ProfileFile::load((dir / "missing.ini").wstring()).hasSection(L"ClosedCaptions"));
}
