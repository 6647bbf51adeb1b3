// A clip's metadata sidecar as the client writes it and the engine reads it.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "CapturedLog.h"
#include "LocalTime.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnXmlFile.h"
#include "userMetadataFile.h"

namespace {

using tnUtils::Strings::ToWide;
using tolvernedl::test::localSeconds;

tnResult parseSidecar(userMetadataFile& file, const std::string& text) { return file.parse(text.data(), text.size()); }

// Index 0 lists the attr pairs and 1 the xmlAttr pairs. nextAttribute keeps its own position and
// starts over after returning false, so the loop has to run to the end for the next caller to
// begin at the first pair.
std::vector<std::pair<std::wstring, std::wstring>> pairs(userMetadataFile& file, int which) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    std::wstring key;
    std::wstring value;
    while (file.nextAttribute(which, key, value)) out.emplace_back(key, value);
    return out;
}

// Holds what the reader has to cope with: an entity, an empty field, an unpadded date, a repeated
// key, an unknown element, and an xmlValue with markup as well as one with text alone.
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
    ASSERT_EQ(parseSidecar(file, kWritten), 0);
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
    // The count is of distinct keys and the listing of pairs as read: three entries for two keys,
    // the third showing 12 in place of its own 99. The key inside unknown leaves no trace.
    EXPECT_EQ(pairs(file, 0), (Pairs{{L"Scene", L"12"}, {L"Take", L"3"}, {L"Scene", L"12"}}));
    EXPECT_EQ(pairs(file, 0).size(), 3u) << "the enumeration starts again after its end";
    EXPECT_EQ(file.xmlAttributeCount(), 2u);
    // Markup keeps its entities, so the fragment stays well-formed.
    EXPECT_EQ(pairs(file, 1), (Pairs{{L"Rights", L"<r owner= \"A &amp; B\">text<n></n><![CDATA[<raw>]]></r>"},
                                     {L"Plain", L"only <text>"}}));
}

TEST(UserMetadataFile, AnotherRootChangesNothingAndIsNoError) {
    userMetadataFile file;
    // The root decides: with a foreign root neither the nested clipMetadata nor the name beside it
    // is read, and the result is still 0.
    EXPECT_EQ(parseSidecar(file, "<TolvernEDL><clipMetadata><name>x</name></clipMetadata><name>y</name></TolvernEDL>"),
              0);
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
    // Parsing is from memory; the path is set because the logged message names the file.
    file.setPath(L"\\tmp\\", L"clip_TNMD.xml");
    EXPECT_EQ(parseSidecar(file, GetParam().text), GetParam().result);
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
    // The name and clipID elements ended before the wrong end tag stops the parser, so they are
    // kept. The pair is not added, as its attr never ended.
    EXPECT_EQ(parseSidecar(file, "<clipMetadata><name>a</name><clipID>b</clipID><attr><key>k</kee>"),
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
    // load() has to close the file it opened; the caller makes no close() call.
    EXPECT_FALSE(file.isOpen());

    userMetadataFile missing;
    missing.setPath(ToWide(folder.string()), L"none_TNMD.xml");
    EXPECT_FALSE(missing.exists());
    EXPECT_EQ(missing.load(), userMetadataFile::kCannotOpen);
}

TEST(UserMetadataFile, XmlValuesAreCapturedAsWellFormedMarkup) {
    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    // Content is what stands inside xmlValue, and fragment is what has to be stored. In the first
    // row the single quotes around y become double ones, so the quote inside must stay an entity
    // or it would end the attribute early. CDATA sections are kept as such, because their raw text
    // would not be well-formed outside them.
    const struct {
        const char* content;
        const wchar_t* fragment;
    } cases[] = {
        {"<a x=\"1 &lt; 2\" y='&quot;'>b &amp; c<d/>e</a>", L"<a x= \"1 &lt; 2\" y= \"&quot;\">b &amp; c<d></d>e</a>"},
        {"<a><![CDATA[1 < 2 & 3]]></a>", L"<a><![CDATA[1 < 2 & 3]]></a>"},
        // Text before the markup is escaped with it; text after the first
        // element is not part of the fragment.
        {"x &amp; y<a/>tail", L"x &amp; y<a></a>"},
        {"<![CDATA[<raw>]]>", L"<![CDATA[<raw>]]>"},
        // Text alone is the fragment as it stands: what the writer writes.
        {"&lt;a&gt;b &amp;amp; c&lt;/a&gt;", L"<a>b &amp; c</a>"},
    };
    for (const auto& c : cases) {
        userMetadataFile file;
        const std::string document = std::string("<clipMetadata><xmlAttr><xmlKey>k</xmlKey><xmlValue>") + c.content +
                                     "</xmlValue></xmlAttr></clipMetadata>";
        ASSERT_EQ(parseSidecar(file, document), 0) << document;
        EXPECT_EQ(pairs(file, 1), (Pairs{{L"k", c.fragment}})) << c.content;
    }
}

TEST(UserMetadataFile, WritesItsLayout) {
    userMetadataFile file;
    EXPECT_TRUE(file.setClipInfo(L"n", L"", L"s", 0));
    // Second 0 prints differently by time zone, so the expected head takes the text from the same
    // formatter.
    const std::string head =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n\r\n<clipMetadata>\r\n"
        "  <name>n</name>\r\n  <clipID></clipID>\r\n  <subclipID>s</subclipID>\r\n"
        "  <projectName></projectName>\r\n  <creationDate>" +
        tnUtils::Strings::ToUtf8(tnXmlRules::formatDateTime(0)) + "</creationDate>\r\n";
    EXPECT_EQ(file.documentText(), head + "</clipMetadata>\r\n") << "no pairs: no attr and no xmlAttr";

    // A key added again takes the new value and is written once more.
    file.addAttribute(L"k", L"1");
    file.addAttribute(L"k", L"2");
    file.addXmlAttribute(L"x", L"<a>&</a>");
    // One key, but two additions: the key is listed twice and both entries show the value given
    // last. Reading differs, as there the first value stays.
    EXPECT_EQ(file.attributeCount(), 1u);
    // The xmlAttr value is escaped as plain text, so raw markup such as a lone ampersand cannot
    // break the document around it.
    EXPECT_EQ(file.documentText(), head +
                                       "  <attr>\r\n    <key>k</key>\r\n    <value>2</value>\r\n  </attr>\r\n"
                                       "  <attr>\r\n    <key>k</key>\r\n    <value>2</value>\r\n  </attr>\r\n"
                                       "  <xmlAttr>\r\n    <xmlKey>x</xmlKey>\r\n"
                                       "    <xmlValue>&lt;a&gt;&amp;&lt;/a&gt;</xmlValue>\r\n  </xmlAttr>\r\n"
                                       "</clipMetadata>\r\n");
}

TEST(UserMetadataFile, AWrittenFileIsReadByOutsideReadersAndReadsBackEqual) {
    HALVEX_NEED_TOOLS("xmllint", "python3");
    const auto folder = halvex::test::freshDir("sidecar");
    userMetadataFile source;
    ASSERT_EQ(parseSidecar(source, kWritten), 0);
    const std::int64_t created = localSeconds(2024, 1, 2, 3, 4, 5);
    // No project is passed, so Sport & News from the parsed document stays, as the python output
    // below shows.
    source.setClipInfo(L"Goal & <Save>", L"C-1", L"S-\"2\"", created);
    // Take is already in the document, so this changes its value to 4 in both entries and makes
    // the listing Scene, Take, Scene, Take.
    source.addAttribute(L"Take", L"4");
    // Spelled with a space after the equals sign, the form in which the reader rebuilds
    // attributes; otherwise the text read back would differ from the stored one.
    source.addXmlAttribute(L"Notes", L"<n a= \"x &amp; y\"><![CDATA[1 < 2 & 3]]></n>");
    source.setPath(ToWide(folder.string()), L"clip_TNMD.xml");
    ASSERT_EQ(source.write(), 0);
    source.close();

    const auto path = folder / "clip_TNMD.xml";
    const std::string bytes = halvex::test::readFile(path);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    // Steps from one line feed to the next and stops at the first one not preceded by a carriage
    // return.
    for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
        ASSERT_EQ(bytes[at - 1], '\r') << "line feed without a carriage return at " << at;
    }
    ASSERT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    const auto lint = halvex::test::run({"xmllint", "--noout", path.string()});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;

    // Every stored fragment is itself well-formed, and comes back as stored.
    const char* script = R"(
import sys, xml.etree.ElementTree as E
root = E.parse(sys.argv[1]).getroot()
print(root.tag)
for name in ('name', 'clipID', 'subclipID', 'projectName', 'creationDate'):
    print(name + '|' + root.findtext(name))
for pair in root.findall('attr'):
    print('attr|' + pair.findtext('key') + '|' + pair.findtext('value'))
for pair in root.findall('xmlAttr'):
    fragment = pair.findtext('xmlValue')
    if fragment.startswith('<'):
        E.fromstring(fragment)
    print('xmlAttr|' + pair.findtext('xmlKey') + '|' + fragment)
)";
    // The text after -c is the program and the path becomes its argv[1]. ElementTree undoes one
    // level of escaping, so a stored fragment appears as markup again, and E.fromstring raises on
    // a malformed one, which makes the exit code nonzero.
    const auto python = halvex::test::run({"python3", "-c", script, path.string()});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    EXPECT_EQ(python.out,
              "clipMetadata\n"
              "name|Goal & <Save>\nclipID|C-1\nsubclipID|S-\"2\"\nprojectName|Sport & News\n"
              "creationDate|2024-01-02T03:04:05\n"
              "attr|Scene|12\nattr|Take|4\nattr|Scene|12\nattr|Take|4\n"
              "xmlAttr|Rights|<r owner= \"A &amp; B\">text<n></n><![CDATA[<raw>]]></r>\n"
              "xmlAttr|Plain|only <text>\n"
              "xmlAttr|Notes|<n a= \"x &amp; y\"><![CDATA[1 < 2 & 3]]></n>\n");

    userMetadataFile back;
    back.setPath(ToWide(folder.string()), L"clip_TNMD.xml");
    ASSERT_EQ(back.load(), 0);
    EXPECT_EQ(back.name(), L"Goal & <Save>");
    EXPECT_EQ(back.clipId(), L"C-1");
    EXPECT_EQ(back.subclipId(), L"S-\"2\"");
    EXPECT_EQ(back.projectName(), L"Sport & News");
    EXPECT_EQ(back.creationDate(), created);
    // Both lists hold four entries with repeats, so this compares order and duplicates, which the
    // count of distinct keys below does not.
    EXPECT_EQ(pairs(back, 0), pairs(source, 0));
    EXPECT_EQ(pairs(back, 1), pairs(source, 1));
    EXPECT_EQ(back.attributeCount(), 2u);
}
