/*
 * Runs the INI reader over one shared text and a few small ones, and compares the lookups with
 * tables of expected results. The same text is read both without regard to case and by exact
 * names, so the two tests show how the comparison alone changes which sections and keys are seen
 * as one. The last two tests cover the value limit and reading from disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ProfileFile.h"
#include "TestSupport.h"

using halvex::platform::ProfileFile;

namespace {

// Mixes both line endings and holds a comment, a line without '=', blanks inside a header, a key
// repeated in another case and a section repeated in another case. The tests below depend on the
// order of these lines.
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

// A lookup and what it finds.
struct LookupCase {
    const wchar_t* section;
    const wchar_t* key;
    // No value means the setting is absent; an empty string means it is present with nothing after
    // '='.
    std::optional<std::wstring> expected;
};

}  // namespace

TEST(ProfileFile, NamesCompareWithoutCaseAndTheFirstKeyWins) {
    const ProfileFile ini = ProfileFile::fromText(kText);
    const LookupCase cases[] = {
        {L"SCC_Source_FOlders", L"CC_FIELD_1", L"D:\\captions\\f1"},
        {L"scc_source_folders", L"cc_field_2", L""},  // present but empty
        {L"SCC_Source_FOlders", L"DTV_DATA", L"from the repeated section"},
        {L"File_Matching", L"movie", L"(.*)_v1\\.mxf"},  // quotes dropped
        {L"File_Matching", L"SCC", std::nullopt},
        {L"ServiceDescriptors", L"source", std::nullopt},
    };
    for (const LookupCase& c : cases) {
        EXPECT_EQ(ini.value(c.section, c.key), c.expected) << c.section << L" " << c.key;
    }
    EXPECT_EQ(ini.value(L"ServiceDescriptors", L"source", L"MXF"), L"MXF");
    // The fallback "none" must not appear, because the key exists with an empty value.
    EXPECT_EQ(ini.value(L"scc_source_folders", L"cc_field_2", L"none"), L"");
    // The header is written with blanks inside its brackets, which are not part of the name.
    EXPECT_TRUE(ini.hasSection(L"FILE_MATCHING"));
}

TEST(ProfileFile, ExactLookupsKeepSectionsAndKeysThatDifferOnlyInCaseApart) {
    using Match = ProfileFile::NameMatch;
    const ProfileFile ini = ProfileFile::fromText(kText);
    EXPECT_EQ(ini.sectionNames(),
              (std::vector<std::wstring>{L"SCC_Source_Folders", L"File_Matching", L"scc_source_folders"}));
    // DTV_DATA is missing here because it stands under the lower-case header, which is a section
    // of its own in this mode.
    EXPECT_EQ(ini.keyNames(L"SCC_Source_Folders", Match::exactCase),
              (std::vector<std::wstring>{L"cc_field_1", L"CC_FIELD_2", L"CC_FIELD_1"}));
    // Without regard to case the two spellings are one section, and a key
    // is listed once, as first spelt.
    EXPECT_EQ(ini.keyNames(L"SCC_SOURCE_FOLDERS"),
              (std::vector<std::wstring>{L"cc_field_1", L"CC_FIELD_2", L"DTV_DATA"}));
    // No header has this all-capitals spelling, so an exact lookup finds no keys.
    EXPECT_TRUE(ini.keyNames(L"SCC_SOURCE_FOLDERS", Match::exactCase).empty());
    const LookupCase cases[] = {
        {L"SCC_Source_Folders", L"cc_field_1", L"D:\\captions\\f1"},
        {L"SCC_Source_Folders", L"CC_FIELD_1", L"second wins nothing"},
        {L"SCC_Source_Folders", L"DTV_DATA", std::nullopt},  // the other spelling's
        {L"scc_source_folders", L"DTV_DATA", L"from the repeated section"},
        {L"SCC_Source_FOlders", L"cc_field_1", std::nullopt},
        {L"File_Matching", L"movie", std::nullopt},
    };
    for (const LookupCase& c : cases) {
        EXPECT_EQ(ini.value(c.section, c.key, Match::exactCase), c.expected) << c.section << L" " << c.key;
    }
    EXPECT_TRUE(ini.hasSection(L"File_Matching", Match::exactCase));
    EXPECT_FALSE(ini.hasSection(L"FILE_MATCHING", Match::exactCase));
}

TEST(ProfileFile, ValuesKeepAtMost259Characters) {
    // 300 characters exceed the limit by 41; the value is cut to 259, not rejected.
    const std::string longValue(300, 'x');
    const ProfileFile ini = ProfileFile::fromText("[a]\nk=" + longValue + "\n");
    // With an empty fallback, a key that was not found would give size 0 and fail the comparison.
    EXPECT_EQ(ini.value(L"a", L"k", L"").size(), ProfileFile::kMaxValueLength);
}

TEST(ProfileFile, ReadsAFileAndAMissingFileHasNoSettings) {
    const std::filesystem::path dir = halvex::test::freshDir("profile");
    halvex::test::writeFile(dir / "c.ini", "[ClosedCaptions]\nField1CaptureFolder=/tmp/x\n");
    const ProfileFile ini = ProfileFile::load((dir / "c.ini").wstring());
    EXPECT_EQ(ini.value(L"closedcaptions", L"field1capturefolder", L""), L"/tmp/x");
    // Loading a missing file still returns a usable object, so the lookup can be chained onto it
    // directly.
    EXPECT_FALSE(ProfileFile::load((dir / "missing.ini").wstring()).hasSection(L"ClosedCaptions"));
}
