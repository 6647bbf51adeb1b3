// A clip's metadata sidecar as the engine reads it.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "CapturedLog.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "userMetadataFile.h"

namespace {

using tnUtils::Strings::ToWide;

tnResult parseText(userMetadataFile& file, const std::string& text) { return file.parse(text.data(), text.size()); }

std::vector<std::pair<std::wstring, std::wstring>> pairs(userMetadataFile& file, int which) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    std::wstring key;
    std::wstring value;
    while (file.nextAttribute(which, key, value)) out.emplace_back(key, value);
    return out;
}

std::int64_t localSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    when.tm_isdst = 0;
    return static_cast<std::int64_t>(std::mktime(&when));
}

const char* const kWritten =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n\r\n"
    "<clipMetadata>\r\n"
    "  <name>Goal</name>\r\n"
    "  <clipID>C-1</clipID>\r\n"
    "  <subclipID></subclipID>\r\n"
    "  <projectName>Sport &amp; News</projectName>\r\n"
    "  <creationDate>2023-4-7T9:05:30</creationDate>\r\n"
    "  <attr>\r\n    <key>Scene</key>\r\n    <value>12</value>\r\n  </attr>\r\n"
    "  <attr>\r\n    <key>Take</key>\r\n    <value>3</value>\r\n  </attr>\r\n"
    "  <attr>\r\n    <key>Scene</key>\r\n    <value>99</value>\r\n  </attr>\r\n"
    "  <unknown><key>lost</key></unknown>\r\n"
    "  <xmlAttr>\r\n    <xmlKey>Rights</xmlKey>\r\n"
    "    <xmlValue><r owner=\"A &amp; B\">text<n/><![CDATA[<raw>]]></r></xmlValue>\r\n  </xmlAttr>\r\n"
    "  <xmlAttr><xmlKey>Plain</xmlKey><xmlValue>only &lt;text&gt;</xmlValue></xmlAttr>\r\n"
    "</clipMetadata>\r\n";

}  // namespace

TEST(UserMetadataFile, ReadsTheClipFieldsAndBothKindsOfPairs) {
    userMetadataFile file;
    ASSERT_EQ(parseText(file, kWritten), 0);
    std::wstring name;
    std::wstring clip;
    std::wstring subclip;
    std::wstring project;
    std::int64_t created = 0;
    EXPECT_TRUE(file.getClipInfo(name, clip, subclip, created, project));
    EXPECT_EQ(name, L"Goal");
    EXPECT_EQ(clip, L"C-1");
    EXPECT_EQ(subclip, L"");
    EXPECT_EQ(project, L"Sport & News");
    EXPECT_EQ(created, localSeconds(2023, 4, 7, 9, 5, 30));

    // A key given twice keeps its first value and is listed twice.
    EXPECT_EQ(file.attributeCount(), 2u);
    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    EXPECT_EQ(pairs(file, 0), (Pairs{{L"Scene", L"12"}, {L"Take", L"3"}, {L"Scene", L"12"}}));
    EXPECT_EQ(pairs(file, 0).size(), 3u) << "the enumeration starts again after its end";
    EXPECT_EQ(file.xmlAttributeCount(), 2u);
    EXPECT_EQ(pairs(file, 1), (Pairs{{L"Rights", L"<r owner= \"A & B\">text<n></n><![CDATA[<raw>]]></r>"},
                                     {L"Plain", L"only <text>"}}));
}

TEST(UserMetadataFile, AnotherRootChangesNothingAndIsNoError) {
    userMetadataFile file;
    EXPECT_EQ(parseText(file, "<TolvernEDL><clipMetadata><name>x</name></clipMetadata><name>y</name></TolvernEDL>"), 0);
    EXPECT_EQ(file.name(), L"");
    EXPECT_EQ(file.attributeCount() + file.xmlAttributeCount(), 0u);
}

struct BadDocument {
    const char* text;
    tnResult result;
};

class UserMetadataFileFaults : public ::testing::TestWithParam<BadDocument> {};

TEST_P(UserMetadataFileFaults, AreReportedWithTheirCodeAndKeepWhatWasRead) {
    halvex::test::CapturedLog log;
    userMetadataFile file;
    file.setPath(L"\\tmp\\", L"clip_TNMD.xml");
    EXPECT_EQ(parseText(file, GetParam().text), GetParam().result);
    EXPECT_EQ(log.linesWith("Problem with XML parse clip_TNMD.xml: ").size(), 1u) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserMetadataFileFaults,
    ::testing::Values(BadDocument{"", userMetadataFile::kNoElement},
                      BadDocument{"<?xml version=\"1.0\"?>\n", userMetadataFile::kNoElement},
                      // expat reports a document cut short as one without its element.
                      BadDocument{"<clipMetadata><name>a</name><attr>", userMetadataFile::kNoElement},
                      BadDocument{"<clipMetadata><name>a</nme></clipMetadata>", userMetadataFile::kParseProblem}));

TEST(UserMetadataFile, WhatWasReadBeforeAFaultStays) {
    userMetadataFile file;
    EXPECT_EQ(parseText(file, "<clipMetadata><name>a</name><clipID>b</clipID><attr><key>k</kee>"),
              userMetadataFile::kParseProblem);
    EXPECT_EQ(file.name(), L"a");
    EXPECT_EQ(file.clipId(), L"b");
    EXPECT_EQ(file.attributeCount(), 0u);
}

TEST(UserMetadataFile, LoadsFromItsFolderAndNameAndRefusesAMissingFile) {
    const auto folder = halvex::test::freshDir("sidecar");
    halvex::test::writeFile(folder / "clip_TNMD.xml", kWritten);
    userMetadataFile file;
    file.setPath(ToWide(folder.string()), L"clip_TNMD.xml");
    ASSERT_TRUE(file.exists());
    EXPECT_EQ(file.load(), 0);
    EXPECT_EQ(file.name(), L"Goal");
    EXPECT_FALSE(file.isOpen());

    userMetadataFile missing;
    missing.setPath(ToWide(folder.string()), L"none_TNMD.xml");
    EXPECT_FALSE(missing.exists());
    EXPECT_EQ(missing.load(), userMetadataFile::kCannotOpen);
}
