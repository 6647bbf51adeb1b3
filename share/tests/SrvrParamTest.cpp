/*
 * Checks the SrvrParam record, which describes one side of a transfer: its defaults, its
 * fixed-width texts, what a copy carries, and how host, path, dynamicPath, file and fileList
 * combine into the files to read. setFileList stores entries in either file or fileList, and
 * sourceFiles and firstFile turn those fields into paths. The root rules of tn::Path, on which the
 * expected results rest, have a test of their own. TransferParams holds a source and a dest
 * record, so defaults and copying are checked through it as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SrvrParam.h"
#include "TransferParams.h"
#include "tnErrorStringTable.h"

namespace {

SrvrParam::FileEntry entry(const std::wstring& path, std::int32_t startFrame) {
    return SrvrParam::FileEntry{tn::Path(path, tn::Path::eAuto), startFrame};
}

}  // namespace

// srcDuration starts at -1 but m_Duration at 0, so the two need different tests for a value that
// was never set.
TEST(SrvrParam, FreshRecord) {
    const SrvrParam fresh;
    EXPECT_EQ(fresh.transportType, TRANSPORT_SMB);
    EXPECT_EQ(fresh.srcDuration, -1);
    EXPECT_EQ(fresh.inPoint, 0);
    EXPECT_EQ(fresh.m_Duration, 0);
    EXPECT_EQ(fresh.eSrvrType, SRVR_UNKNOWN);
    EXPECT_TRUE(fresh.path.empty());
    EXPECT_TRUE(fresh.fileList.empty());

    const TransferParams transfer;
    EXPECT_EQ(transfer.source.transportType, TRANSPORT_SMB);
    EXPECT_EQ(transfer.dest.srcDuration, -1);
    EXPECT_FALSE(transfer.bMetadata);
    EXPECT_FALSE(transfer.bAllowMixed);
}

// Assignment cuts without an error: 600 characters become 511 in one field, and 1500 become 1023
// in the other. A caller that must not lose text has to check the length beforehand.
TEST(SrvrParam, FixedTextsAreCutToTheirFields) {
    SrvrParam record;
    record.serverNameType = std::wstring(600, L'n');
    record.serverAttributes = std::wstring(1500, L'a');
    // The explicit length brings the NUL and the text behind it into the string: 8 characters, the
    // NUL and 6 more make 15. The field ends at the NUL.
    record.file = std::wstring(L"clip.mxf\0hidden", 15);
    EXPECT_EQ(record.serverNameType.size(), 511u);
    EXPECT_EQ(record.serverAttributes.size(), 1023u);
    EXPECT_EQ(record.file, L"clip.mxf");

    // A text of exactly the field's width is kept whole.
    record.movieName = std::wstring(511, L'm');
    EXPECT_EQ(record.movieName.size(), 511u);

    // The width counts UTF-16 units, as the field is on the wire: a character
    // beyond U+FFFF takes two and is never cut in half.
    const wchar_t astral = static_cast<wchar_t>(0x1F3AC);
    // 255 characters of two units take 510 of the 511 units, and the one left over stays unused
    // because half a pair may not be stored. With the `x` in front, 1 + 510 fills the field
    // exactly.
    record.urn = std::wstring(300, astral);
    EXPECT_EQ(record.urn.str(), std::wstring(255, astral));
    record.urn = std::wstring(L"x") + std::wstring(300, astral);
    EXPECT_EQ(record.urn.str(), L"x" + std::wstring(255, astral));
}

// Both kinds of copy leave out fileList, with different results: assignment keeps the list the
// target already had, while copy construction starts with an empty one. Code that needs the list
// in a copy has to set it separately.
TEST(SrvrParam, CopiesLeaveTheFileListToItsRecord) {
    SrvrParam sender;
    sender.file = L"clip.mxf";
    sender.inPoint = 25;
    sender.plugins[3] = ExternalPlugin{TYPE_PREPROCESSOR, L"tool", L"-x", 20};
    sender.fileList.push_back(entry(L"a.mxf", 0));

    SrvrParam target;
    target.fileList.push_back(entry(L"own.mxf", 5));
    target = sender;
    EXPECT_EQ(target.file, L"clip.mxf");
    EXPECT_EQ(target.inPoint, 25);
    EXPECT_EQ(target.plugins, sender.plugins);
    // The target must neither take over `a.mxf` from the sender nor lose its own entry.
    ASSERT_EQ(target.fileList.size(), 1u);
    EXPECT_EQ(target.fileList.front().path.str(), L"own.mxf");

    const SrvrParam copy(sender);
    EXPECT_EQ(copy.file, L"clip.mxf");
    EXPECT_TRUE(copy.fileList.empty());

    // A transfer record copied into a queue carries its sides the same way.
    TransferParams transfer;
    transfer.source = sender;
    // The assignment above brought no list along, so an entry is added here; without it the check
    // for an empty list in the copy would prove nothing.
    transfer.source.fileList.push_back(entry(L"b.mxf", 0));
    const TransferParams queued = transfer;
    EXPECT_EQ(queued.source.file, L"clip.mxf");
    EXPECT_TRUE(queued.source.fileList.empty());

    // The accepted standards are the copy's own: changing them leaves the sender's alone.
    SrvrParam destination;
    destination.possibleOutputVideoTypes.add(tnVS());
    destination.volumeAttributes.set(L"k", 1);
    SrvrParam copied(destination);
    ASSERT_EQ(copied.possibleOutputVideoTypes.size(), 1u);
    // Different addresses show that the element itself was cloned and not merely its pointer.
    EXPECT_NE(copied.possibleOutputVideoTypes.at(0).get(), destination.possibleOutputVideoTypes.at(0).get());
    EXPECT_EQ(copied.volumeAttributes, destination.volumeAttributes);

    // Moving a record is not copying it: nothing is lost.
    const SrvrParam moved(std::move(sender));
    // The entry is `a.mxf`, which the copies above had left with the sender.
    EXPECT_EQ(moved.fileList.size(), 1u);
}

// A relative file is joined as host, path, dynamicPath and file. A rooted file stands alone, and a
// rooted path takes the place of the host and drops the dynamic folder, so `D:\media\` with
// `clip.mxf` gives `D:\media\clip.mxf` without `news`. A non-empty list wins over file, which is
// why `ignored.mxf` does not appear in the result.
TEST(SrvrParam, SourceFiles) {
    struct Case {
        const char* what;
        std::wstring host, path, dynamicPath, file;
        std::vector<SrvrParam::FileEntry> list;
        std::vector<std::pair<std::wstring, std::int32_t>> expected;
    };
    const std::vector<Case> cases = {
        {"relative file below the transfer folder and the dynamic folder",
         L"srv",
         L"media",
         L"news\\today",
         L"clip.mxf",
         {},
         {{L"\\\\srv\\media\\news\\today\\clip.mxf", 0}}},
        {"rooted file taken as it is",
         L"srv",
         L"media",
         L"news",
         L"\\\\arch\\vault\\clip.mxf",
         {},
         {{L"\\\\arch\\vault\\clip.mxf", 0}}},
        {"a file from the top of the file system taken as it is",
         L"",
         L"\\media\\",
         L"",
         L"\\vol\\media\\clip.mxf",
         {},
         {{L"\\vol\\media\\clip.mxf", 0}}},
        {"a list entry from the top of the file system keeps the list",
         L"",
         L"\\media\\",
         L"",
         L"",
         {entry(L"\\vol\\a.mxf", 0), entry(L"\\vol\\b.wav", 3)},
         {{L"\\vol\\a.mxf", 0}, {L"\\vol\\b.wav", 3}}},
        {"rooted volume joined with the file",
         L"srv",
         L"D:\\media\\",
         L"news",
         L"clip.mxf",
         {},
         {{L"D:\\media\\clip.mxf", 0}}},
        {"list entries keep their start frames",
         L"srv",
         L"media",
         L"",
         L"ignored.mxf",
         {entry(L"a\\v1.mxf", 10), entry(L"a\\v2.mxf", 20)},
         {{L"\\\\srv\\media\\a\\v1.mxf", 10}, {L"\\\\srv\\media\\a\\v2.mxf", 20}}},
        {"one rooted entry makes the list rooted",
         L"srv",
         L"media",
         L"x",
         L"",
         {entry(L"rel.mxf", 1), entry(L"E:\\abs.mxf", 2)},
         {{L"rel.mxf", 1}, {L"E:\\abs.mxf", 2}}},
        {"nothing to read", L"srv", L"media", L"news", L"", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SrvrParam record;
        record.TransferCredentials.strHost = c.host;
        record.path = c.path;
        record.dynamicPath = c.dynamicPath;
        record.file = c.file;
        // The fields are set directly and not through setFileList, so that a case can hold a file
        // and a list at once.
        record.fileList = c.list;
        const auto files = record.sourceFiles();
        // The sizes must agree before the loop uses one index for both vectors.
        ASSERT_EQ(files.size(), c.expected.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].path.str(), c.expected[i].first);
            EXPECT_EQ(files[i].startFrame, c.expected[i].second);
        }
        // firstFile must match the first element of sourceFiles, and give an empty path where
        // there is none.
        EXPECT_EQ(record.firstFile().str(), c.expected.empty() ? L"" : c.expected.front().first);
    }
}

TEST(SrvrParam, PathRootsDecideWhatAFileNameKeeps) {
    using tn::Path;
    const struct {
        const wchar_t* path;
        bool absolute;
    } absolutes[] = {
        {L"D:\\media\\clip.mxf", true},
        {L"\\\\srv\\share\\clip.mxf", true},
        // On this platform a path at the top of the file system is rooted too.
        {L"\\srv\\media\\clip.mxf", true},
        {L"media\\clip.mxf", false},
        {L"clip.mxf", false},
    };
    for (const auto& c : absolutes) EXPECT_EQ(Path(c.path, Path::eAuto).isAbsolute(), c.absolute) << c.path;

    // Roots are compared without regard to case and with or without a closing backslash. `Nexs`
    // differs from `News` in one letter, so nothing is removed and the path comes back whole. An
    // empty root counts as common but also removes nothing.
    const struct {
        const wchar_t* path;
        const wchar_t* root;
        bool common;
        const wchar_t* rest;
    } roots[] = {
        {L"D:\\Media\\News\\a.mxf", L"d:\\media\\news", true, L"a.mxf"},
        {L"D:\\Media\\News\\a.mxf", L"D:\\Media\\Nexs", false, L"D:\\Media\\News\\a.mxf"},
        {L"D:\\Media\\News\\a.mxf", L"", true, L"D:\\Media\\News\\a.mxf"},
        {L"news\\a.mxf", L"NEWS\\", true, L"a.mxf"},
        {L"a.mxf", L"news\\", false, L"a.mxf"},
    };
    for (const auto& c : roots) {
        const Path path(c.path, Path::eAuto);
        const Path root(c.root, Path::eFolder);
        EXPECT_EQ(path.hasCommonRoot(root), c.common) << c.path << " " << c.root;
        EXPECT_EQ(path.removeCommonRoot(root).str(), c.rest) << c.path << " " << c.root;
    }
}

// A single entry goes into file unless a list is forced; several always form a list. The dynamic
// folder is taken off relative entries, but one absolute entry makes all of them stay as given,
// since sourceFiles does not join a list with a rooted entry to any folder.
TEST(SrvrParam, SetFileListFillsTheFileOrTheList) {
    // The name has 507 + 4 = 511 characters and `news\` adds 5, so the text fits the file field
    // only after the folder is removed.
    const std::wstring tooLong = std::wstring(L"news\\") + std::wstring(507, L'x') + L".mxf";
    const struct {
        const char* what;
        std::vector<SrvrParam::FileEntry> entries;
        // Forcing a list preserves the start frame of a single entry: 7 survives in the list,
        // whereas a file has no start frame and is read from 0.
        bool forceList;
        tnResult result;
        std::wstring file;
        std::vector<std::pair<std::wstring, std::int32_t>> list;
    } cases[] = {
        {"one relative entry names the file", {entry(L"news\\a.mxf", 7)}, false, 0, L"a.mxf", {}},
        {"forced, it is a list of one", {entry(L"news\\a.mxf", 7)}, true, 0, L"", {{L"a.mxf", 7}}},
        {"an absolute entry stays as it is", {entry(L"D:\\news\\a.mxf", 0)}, false, 0, L"D:\\news\\a.mxf", {}},
        {"two relative entries",
         {entry(L"news\\v.mxf", 1), entry(L"NEWS\\a.wav", 2)},
         false,
         0,
         L"",
         {{L"v.mxf", 1}, {L"a.wav", 2}}},
        {"one absolute entry keeps every entry",
         {entry(L"news\\v.mxf", 1), entry(L"\\\\srv\\share\\a.wav", 2)},
         false,
         0,
         L"",
         {{L"news\\v.mxf", 1}, {L"\\\\srv\\share\\a.wav", 2}}},
        {"nothing", {}, false, 0, L"", {}},
        // 511 characters fit once the root is gone; the same path with its
        // root does not, and is refused rather than cut into another name.
        {"fits without its root", {entry(tooLong, 0)}, false, 0, tooLong.substr(5), {}},
        {"too long for the file", {entry(L"D:\\" + tooLong, 0)}, false, TN_E_INVALID_PARAMETERS, L"", {}},
        {"a list has no such limit", {entry(L"D:\\" + tooLong, 3)}, true, 0, L"", {{L"D:\\" + tooLong, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SrvrParam record;
        // `news` is the root to be removed. The old file and list must both be gone after the
        // call, even when it is given no entries or refuses a path that is too long, so a failed
        // call does not leave the former files in place.
        record.dynamicPath = L"news";
        record.file = L"old.mxf";
        record.fileList = {entry(L"old.wav", 9)};
        EXPECT_EQ(record.setFileList(c.entries, c.forceList), c.result);
        EXPECT_EQ(record.file.str(), c.file);
        ASSERT_EQ(record.fileList.size(), c.list.size());
        for (std::size_t i = 0; i < c.list.size(); ++i) {
            EXPECT_EQ(record.fileList[i].path.str(), c.list[i].first);
            EXPECT_EQ(record.fileList[i].startFrame, c.list[i].second);
        }
    }
}
