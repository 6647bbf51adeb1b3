/*
 * Drives tnSimpleFile through its path arithmetic and its life on disk. The path tests touch no
 * files: they set a folder and name, then compare the folder, file name and full path derived from
 * them. The disk test needs its order of calls, as each step relies on what the one before left:
 * absent, written, open for reading, removed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "CapturedLog.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnSimpleFile.h"

namespace fs = std::filesystem;

TEST(SimpleFile, PathsSplitAndJoinWithBackslashes) {
    const struct {
        std::wstring folder;
        const wchar_t* name;  // null: the one-argument form
        std::wstring wantFolder;
        std::wstring wantName;
        std::wstring wantFull;
    } cases[] = {
        {L"D:/out/a.xml", nullptr, L"D:\\out\\", L"a.xml", L"D:\\out\\a.xml"},
        {L"D:\\out", L"a.xml", L"D:\\out\\", L"a.xml", L"D:\\out\\a.xml"},
        {L"D:\\out\\\\", L"a.xml", L"D:\\out\\\\", L"a.xml", L"D:\\out\\a.xml"},
        {L"D:\\media\\\\/", L"a.xml", L"D:\\media\\\\\\", L"a.xml", L"D:\\media\\a.xml"},
        {L"clip.xml", nullptr, L"", L"clip.xml", L"clip.xml"},
        {L"\\\\", L"x", L"\\\\", L"x", L"x"},
    };
    for (const auto& c : cases) {
        tnSimpleFile file;
        if (c.name) {
            file.setPath(c.folder, c.name);
        } else {
            file.setPath(c.folder);
        }
        EXPECT_EQ(file.folder(), c.wantFolder);
        EXPECT_EQ(file.fileName(), c.wantName);
        EXPECT_EQ(file.fullPath(), c.wantFull);
    }
    EXPECT_EQ(trimTrailingChars(L"\\/\\", L"\\/"), L"");
}

TEST(SimpleFile, ExtensionsAndDerivedNames) {
    tnSimpleFile file;
    file.setPath(L"D:\\media\\clip.xml");
    file.setExtension(L"mov");
    EXPECT_EQ(file.fileName(), L"clip.mov");
    tnSimpleFile bare;
    bare.setPath(L"clip");
    bare.setExtension(L"mov");
    EXPECT_EQ(bare.fileName(), L"clip.mov");
    tnSimpleFile derived;
    derived.copyNameFrom(file, L"other", L"take2", L"xml");
    // Unlike after setPath, the folder has no trailing backslash here.
    EXPECT_EQ(derived.folder(), L"D:\\media\\other");
    EXPECT_EQ(derived.fileName(), L"take2.xml");
}

TEST(SimpleFile, OpensExistsAndRemoves) {
    halvex::test::CapturedLog log;
    const fs::path dir = halvex::test::freshDir("simple");
    tnSimpleFile file;
    file.setPath(tnUtils::Strings::ToWide(dir.string()), L"a.xml");
    EXPECT_FALSE(file.exists());
    EXPECT_TRUE(log.contains("File \"" + tnUtils::Strings::ToUtf8(file.fullPath()) + "\" does not exist (0x2)"));
    ASSERT_TRUE(file.openForWrite());
    std::fputs("<a/>", file.handle());
    file.close();
    EXPECT_TRUE(file.exists());
    EXPECT_FALSE(file.isOpen());
    // The file is still open when remove() is called, which has to close the handle too.
    ASSERT_TRUE(file.openForRead());
    EXPECT_TRUE(file.isOpen());
    ::chmod((dir / "a.xml").c_str(), 0444);  // read-only: removed all the same
    EXPECT_TRUE(file.remove());
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(fs::exists(dir / "a.xml"));
    // A failed unlink is reported.
    EXPECT_FALSE(file.remove());

    tnSimpleFile nowhere;
    EXPECT_FALSE(nowhere.openForWrite());
    tnSimpleFile deep;
    // Missing parent folders are not created, so opening fails and is logged.
    deep.setPath(tnUtils::Strings::ToWide((dir / "no" / "such").string()), L"x.xml");
    EXPECT_FALSE(deep.openForWrite());
    EXPECT_NE(log.text().find("unable to create file"), std::string::npos);
}
