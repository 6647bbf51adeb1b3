// The clip metadata sidecar a source may come with: where the reader looks
// for it, what it takes from it, and when it deletes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "MetadataSidecar.h"
#include "ReaderTestSupport.h"
#include "StringUtilities.h"

using namespace readerTest;
using tnUtils::Strings::ToUtf8;
using tnUtils::Strings::ToWide;

namespace {

// The empty subclipID matters: it makes the reader fall back to the name, so the file name becomes
// "Goal". The attr element is the one user pair, Scene=12.
const char* const kSidecar =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<clipMetadata>\n  <name>Goal</name>\n  <clipID>C-7</clipID>\n"
    "  <subclipID></subclipID>\n  <projectName>Sport</projectName>\n"
    "  <creationDate>2023-04-07T09:05:30</creationDate>\n"
    "  <attr><key>Scene</key><value>12</value></attr>\n</clipMetadata>\n";

// Has a sub-clip identifier, which wins over the name, and no attr element, so no user metadata
// may come out of it.
const char* const kSidecarWithoutPairs =
    "<clipMetadata><name>Plain</name><subclipID>S-1</subclipID><clipID>C-1</clipID></clipMetadata>";

struct SearchCase {
    const char* name;
    std::vector<const char*> files;
    // The file found for the clip "clip.mov"; empty: none.
    const char* found;
};

class SidecarSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SidecarSearch, FindsTheFirstOfTheFourFormsThatIsThere) {
    const auto folder = halvex::test::freshDir("search");
    // The content plays no part in the search; the names of the files decide.
    for (const char* file : GetParam().files) halvex::test::writeFile(folder / file, kSidecar);
    std::wstring foundFolder;
    std::wstring foundName;
    const bool found = findMetadataSidecar(ToWide(folder.string()) + L"/", L"clip.mov", foundFolder, foundName);
    // The first character of an empty text is its terminating zero, so a row with "" expects that
    // nothing is found, and the next line then expects the name to stay empty.
    EXPECT_EQ(found, *GetParam().found != 0);
    EXPECT_EQ(ToUtf8(foundName), GetParam().found);
}

// The order is the whole name, the name without extension, then each of these behind a prefix and
// a dot. Of two files with the same form the alphabetically first wins: "aa." beats "zz." although
// it is written later. "xclip_TNMD.xml" does not count, as its prefix has no dot.
INSTANTIATE_TEST_SUITE_P(
    Table, SidecarSearch,
    ::testing::Values(
        SearchCase{"WholeName", {"clip.mov_TNMD.xml", "clip_TNMD.xml"}, "clip.mov_TNMD.xml"},
        SearchCase{"WithoutExtension", {"clip_TNMD.xml", "a.clip.mov_TNMD.xml"}, "clip_TNMD.xml"},
        SearchCase{"PrefixedWholeName",
                   {"zz.clip.mov_TNMD.xml", "aa.clip.mov_TNMD.xml", "a.clip_TNMD.xml"},
                   "aa.clip.mov_TNMD.xml"},
        SearchCase{"PrefixedWithoutExtension", {"take2.clip_TNMD.xml", "clipmov_TNMD.xml"}, "take2.clip_TNMD.xml"},
        SearchCase{"None", {"other_TNMD.xml", "clip.mov.xml", "xclip_TNMD.xml"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class Sidecar : public ::testing::Test {
protected:
    // Reads through a temp folder set on an otherwise ordinary source record, and fills the
    // fixture's info, which keeps its values between two loads of the same test.
    tnResult load(const std::wstring& tempPath, const std::wstring& name, const std::wstring& attributes = L"") {
        SrvrParam source = sourceRecord(attributes);
        source.metadataTempPath = tempPath;
        return rig.reader.loadMetadataSidecar(source, info, name);
    }

    std::filesystem::path folder = halvex::test::freshDir("sidecar");
    ReaderRig rig;
    compositionInfo info;
};

}  // namespace

TEST_F(Sidecar, ItsClipFieldsAndPairsGoIntoTheDescription) {
    halvex::test::writeFile(folder / "clip_TNMD.xml", kSidecar);
    // Set beforehand to show that the sidecar replaces a file name already there.
    info.fileName = L"source.mxf";
    ASSERT_EQ(load(ToWide(folder.string()) + L"/", L"clip.mov"), 0);
    // The fields cross over: the project name becomes the description's name, while the clip's
    // name goes into fileName.
    EXPECT_EQ(info.name, L"Sport");
    EXPECT_EQ(info.fileName, L"Goal") << "no sub-clip identifier: the name";
    EXPECT_EQ(info.uid, L"C-7");
    EXPECT_NE(info.creationTime, 0);
    ASSERT_TRUE(info.userMetadata);
    std::wstring key;
    std::wstring value;
    // The pairs are fetched by index, starting at 0. The first index past the last pair returns
    // false, which is how a caller knows to stop.
    ASSERT_TRUE(info.userMetadata(0, key, value));
    EXPECT_EQ(key + L"=" + value, L"Scene=12");
    EXPECT_FALSE(info.userMetadata(0, key, value));
    EXPECT_TRUE(std::filesystem::exists(folder / "clip_TNMD.xml")) << "kept without a deleting setting";
}

TEST_F(Sidecar, AFolderWithoutItsTrailingSeparatorIsSearchedTheSame) {
    halvex::test::writeFile(folder / "x.clip.mov_TNMD.xml", kSidecarWithoutPairs);
    // No separator follows the folder here, so the reader has to add it; otherwise folder and file
    // name would run together.
    ASSERT_EQ(load(ToWide(folder.string()), L"clip.mov"), 0);
    EXPECT_EQ(info.fileName, L"S-1");
    EXPECT_FALSE(info.userMetadata) << "no pairs: no user metadata for the writers";
}

// Both loads use the same folder: first it is empty, and the description stays as it was, then it
// holds a file whose closing tag does not match its opening one.
TEST_F(Sidecar, AMissingSidecarIsNoErrorAndAMalformedOneFailsWithTheParse) {
    halvex::test::CapturedLog log;
    info.fileName = L"kept";
    EXPECT_EQ(load(ToWide(folder.string()), L"clip.mov"), 0);
    EXPECT_EQ(info.fileName, L"kept");
    EXPECT_EQ(log.linesWith("No need to load metadata, file [").size(), 1u);
    halvex::test::writeFile(folder / "clip_TNMD.xml", "<clipMetadata><name>x</nam></clipMetadata>");
    EXPECT_EQ(load(ToWide(folder.string()), L"clip.mov"), TN_E_XML_PARSE);
}

TEST_F(Sidecar, WithoutATempFolderItLiesBesideTheSourceFile) {
    halvex::test::writeFile(folder / "source_TNMD.xml", kSidecar);
    SrvrParam source = sourceRecord();
    source.path = ToWide(folder.string());
    source.file = L"source.mxf";
    // The name passed in is not used for the search in this case. The sidecar is found by the
    // source's own file, "source.mxf" without its extension.
    ASSERT_EQ(rig.reader.loadMetadataSidecar(source, info, L"whatever.mov"), 0);
    EXPECT_EQ(info.uid, L"C-7");
}

struct DeleteCase {
    const wchar_t* attributes;
    bool deleted;
};

class SidecarDeletion : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(SidecarDeletion, FollowsTheSourcesSettings) {
    const auto folder = halvex::test::freshDir("sidecardel");
    halvex::test::writeFile(folder / "clip_TNMD.xml", kSidecar);
    ReaderRig rig;
    SrvrParam source = sourceRecord(GetParam().attributes);
    source.metadataTempPath = ToWide(folder.string());
    compositionInfo info;
    ASSERT_EQ(rig.reader.loadMetadataSidecar(source, info, L"clip.mov"), 0);
    // The fields must have been read in the rows that delete as well, so the file may go only
    // after its content was taken.
    EXPECT_EQ(info.uid, L"C-7");
    EXPECT_EQ(!std::filesystem::exists(folder / "clip_TNMD.xml"), GetParam().deleted);
}

// Deleting is off by default and switched on by VORN_DEL_METADATA_SRC=1. In the last row the feed
// source has the file deleted even though that setting is 0.
INSTANTIATE_TEST_SUITE_P(Table, SidecarDeletion,
                         ::testing::Values(DeleteCase{L"", false}, DeleteCase{L"VORN_DEL_METADATA_SRC=0;", false},
                                           DeleteCase{L"VORN_DEL_METADATA_SRC=1;", true},
                                           DeleteCase{L"VORN_METADATA_SOURCE=feed;VORN_DEL_METADATA_SRC=0;", true}));
