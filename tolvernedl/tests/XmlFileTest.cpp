// The XML binding toolkit: one template tree read and written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapturedLog.h"
#include "LocalTime.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnXmlFile.h"

using tnUtils::Strings::ToWide;
using tolvernedl::test::localSeconds;
using tolvernedl::test::TimeZone;

namespace {

// A document with one template of each kind.
class Probe : public tnXmlFile {
public:
    Probe() { Probe::defineElements(); }

    void defineElements() override {
        // The templates are given the addresses of this object's members, so reading and writing
        // go straight to them. A copied or moved Probe would have templates that still point into
        // the first object.
        auto* root = new tnXmlContainer(L"probe", nullptr, {});
        setRootElement(root);
        root->addAttribute(new tnXmlAttribute(L"n", &number));
        root->addAttribute(new tnXmlAttribute(L"flag", &flag));
        // Bound to no variable: the setter ignores what is read and the getter yields an empty
        // string, so the attribute is written with an empty value.
        root->addAttribute(new tnXmlAttribute(
            L"empty", nullptr, [](void*, const std::wstring&) {},
            [](std::wstring& out, void*, void*) { out.clear(); }));
        root->addChild(new tnXmlLeaf(L"text", &text));
        root->addChild(new tnXmlLeaf(L"integer", &integer));
        root->addChild(new tnXmlLeaf(L"boolean", &boolean));
        // These two leaves take no name; the type of the target decides it, creationDate for the
        // 64-bit seconds and Start for the timecode.
        root->addChild(new tnXmlLeaf(&seconds));
        root->addChild(new tnXmlLeaf(&start));
        root->addChild(new tnXmlContainer(L"none", nullptr, {}))->addAttribute(new tnXmlAttribute(L"a", &text));
        // The items pass through one scratch string. Reading: the v leaf fills scratch and the
        // first callback appends it to list. Writing: the last callback rewinds position, then the
        // middle one copies the next entry into scratch and returns false once the list is used
        // up.
        auto* items = root->addChild(new tnXmlCollection(
            L"item", this, [this](tnXmlFile&) { list.push_back(scratch); },
            [this](void* context, void** data) {
                if (position == list.size()) return false;
                scratch = list[position++];
                *data = context;
                return true;
            },
            [this](void*) { position = 0; }));
        items->addChild(new tnXmlLeaf(L"v", &scratch));
        root->addChild(new tnXmlCollection(
            L"never", this, {}, [](void*, void**) { return false; }, [](void*) {}));
    }

    tnResult readText(const std::string& document) {
        return parseBytes(document.data(), document.size(), onStartElement, onEndElement, onCharacterData);
    }

    std::int32_t number = 0;
    std::uint8_t flag = 0;
    std::wstring text;
    std::int32_t integer = 0;
    bool boolean = false;
    std::int64_t seconds = 0;
    tnTimecode start;
    std::vector<std::wstring> list;
    std::wstring scratch;
    std::size_t position = 0;
};

// The same document, noting the size of every read the parser asks for.
class CountingProbe : public Probe {
public:
    // Records the bytes delivered, not the count asked for, so the end of the file shows as a 0.
    std::size_t read(void* buffer, std::size_t count) override {
        const std::size_t got = Probe::read(buffer, count);
        reads.push_back(got);
        return got;
    }
    std::vector<std::size_t> reads;
};

}  // namespace

TEST(XmlFile, LeavesAndAttributesConvertByTheirRules) {
    const struct {
        const char* element;
        std::int32_t want;  // the target starts at 99
    } integers[] = {{"7", 7},    {"7.5", 8},   {"-7.5", -8}, {"7.4", 7}, {"7.", 7},
                    {"2.49", 2}, {" 12x", 12}, {"x7", 99},   {"", 99},   {"99999999999", 2147483647}};
    // A fraction rounds half away from zero, 7.5 to 8 and -7.5 to -8. Leading spaces and trailing
    // letters are passed over, a value too large stops at 2147483647, and text without a leading
    // number leaves the 99 in place.
    for (const auto& c : integers) {
        Probe probe;
        probe.integer = 99;
        ASSERT_EQ(probe.readText(std::string("<probe><integer>") + c.element + "</integer></probe>"), 0);
        EXPECT_EQ(probe.integer, c.want) << c.element;
    }
    const struct {
        const char* element;
        bool want;
    } booleans[] = {{"TRUE", true}, {"True", true}, {"true", true}, {"1", false}, {"yes", false}, {" true", false}};
    for (const auto& c : booleans) {
        Probe probe;
        // Starting from the opposite value, a leaf that did nothing would fail: text other than
        // true has to store false.
        probe.boolean = !c.want;
        ASSERT_EQ(probe.readText(std::string("<probe><boolean>") + c.element + "</boolean></probe>"), 0);
        EXPECT_EQ(probe.boolean, c.want) << c.element;
    }
    const struct {
        const char* element;
        const wchar_t* want;  // the target starts at 01:02:03:04 at 29.97
        EFrameRate rate;
    } timecodes[] = {{"10:00:00:00", L"10:00:00:00", TN_FR_25},
                     {"10:00:00;00", L"01:02:03;04", TN_FR_29_97},
                     {"10:00", L"01:02:03;04", TN_FR_29_97},
                     {"1:2:3:4", L"01:02:03:04", TN_FR_25},
                     {"257:0:0:0", L"01:00:00:00", TN_FR_25}};  // low 8 bits
    // This leaf takes colons only and sets 25 frames, replacing the 29.97 it started with.
    // Unreadable text leaves both digits and rate alone, and 257 hours wrap to 257 - 256 = 1.
    for (const auto& c : timecodes) {
        Probe probe;
        probe.start = tnTimecode(1, 2, 3, 4, TN_FR_29_97);
        ASSERT_EQ(probe.readText(std::string("<probe><Start>") + c.element + "</Start></probe>"), 0);
        EXPECT_EQ(probe.start.toText(), c.want) << c.element;
        EXPECT_EQ(probe.start.rate(), c.rate) << c.element;
    }
    Probe attributes;
    ASSERT_EQ(attributes.readText("<probe n=\" -5x\" flag=\"7\" unbound=\"1\"/>"), 0);
    EXPECT_EQ(attributes.number, -5);
    EXPECT_EQ(attributes.flag, 1);
    // The same object is read a second time, so the -5 from the first pass can show whether an
    // attribute without a number leaves its target alone. For the flag, 7 was stored as 1.
    ASSERT_EQ(attributes.readText("<probe n=\"none\" flag=\"0\"/>"), 0);
    EXPECT_EQ(attributes.number, -5) << "no number: unchanged";
    EXPECT_EQ(attributes.flag, 0);
}

TEST(XmlFile, EdlTimecodesTakeTheirRateFromTheSeparator) {
    const struct {
        const char* text;
        bool read;
        EFrameRate rate;
    } cases[] = {{"10:00:00;00", true, TN_FR_29_97},
                 {"10:00:00:00", true, TN_FR_25},
                 {"10:00:00.00", true, TN_FR_25},
                 {"10:00", false, TN_FR_UNDEF}};
    for (const auto& c : cases) {
        // Unlike the Start leaf above, this rule accepts the semicolon and the dot; of the
        // separators here, only the semicolon means 29.97. Too few fields give an empty optional.
        const auto value = tnXmlRules::readEdlTimecode(c.text);
        ASSERT_EQ(value.has_value(), c.read) << c.text;
        if (!value) continue;
        EXPECT_EQ(value->hours(), 10u);
        EXPECT_EQ(value->rate(), c.rate) << c.text;
    }
}

TEST(XmlFile, DateTimesAreLocalTimeBothWays) {
    const std::int64_t summer = localSeconds(2023, 7, 1, 12, 30, 5);
    EXPECT_EQ(tnXmlRules::formatDateTime(summer), L"2023-07-01T12:30:05");
    EXPECT_EQ(tnXmlRules::readDateTime("2023-7-1T12:30:5"), summer);
    EXPECT_FALSE(tnXmlRules::readDateTime("2023-07-01 12:30:05"));
    // tm_year counts from 1900, and subtracting that from the lowest 32-bit year would overflow,
    // so the text has to be refused.
    EXPECT_FALSE(tnXmlRules::readDateTime("-2147483648-1-1T0:0:0"));
    {
        // The inner scope ends UTC before London is set; TimeZone objects put back the zone they
        // found, so they have to be undone in reverse order.
        const TimeZone utc("UTC");
        EXPECT_EQ(tnXmlRules::formatDateTime(0), L"1970-01-01T00:00:00");
    }

    // Where summer time applies, a written summer date reads back as the
    // same moment, not an hour later.
    const TimeZone zone("Europe/London");
    const std::int64_t july = localSeconds(2023, 7, 1, 12, 0, 0);
    EXPECT_EQ(tnXmlRules::formatDateTime(july), L"2023-07-01T12:00:00");
    EXPECT_EQ(tnXmlRules::readDateTime("2023-07-01T12:00:00"), july);
    EXPECT_EQ(tnXmlRules::formatDateTime(1688212800), L"2023-07-01T13:00:00");  // 12:00 UTC
}

TEST(XmlFile, EscapesTheFiveCharactersInOrderAndDropsWhatXmlCannotHold) {
    // The ampersand has to be replaced first, or the ones brought in by the other entities would
    // be escaped again.
    EXPECT_EQ(tnXmlFile::escape(L"&<>'\""), L"&amp;&lt;&gt;&apos;&quot;");
    // Control character 1 and U+FFFE are not allowed in XML 1.0 and vanish; the tab is allowed and
    // stays.
    EXPECT_EQ(tnXmlFile::escape(L"a\x01\tb\xFFFE"), L"a\tb");
}

TEST(XmlFile, WritesEveryTemplateKindInItsLayout) {
    Probe probe;
    probe.number = 3;
    probe.flag = 1;
    probe.text = L"a&b";
    probe.integer = -7;
    probe.boolean = true;
    probe.seconds = localSeconds(2024, 2, 29, 8, 5, 0);
    probe.start = tnTimecode(10, 0, 0, 0, TN_FR_25);
    probe.list = {L"x", L"<y>"};
    // Attributes and children follow the order in which defineElements added them. An element
    // without children closes itself, the list gives one item per entry, and the collection
    // without records leaves nothing behind.
    EXPECT_EQ(probe.documentText(),
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n\r\n"
              "<probe n=\"3\" flag=\"1\" empty=\"\">\r\n"
              "  <text>a&amp;b</text>\r\n"
              "  <integer>-7</integer>\r\n"
              "  <boolean>true</boolean>\r\n"
              "  <creationDate>2024-02-29T08:05:00</creationDate>\r\n"
              "  <Start>10:00:00:00</Start>\r\n"
              "  <none a=\"a&amp;b\" />\r\n"
              "  <item>\r\n    <v>x</v>\r\n  </item>\r\n"
              "  <item>\r\n    <v>&lt;y&gt;</v>\r\n  </item>\r\n"
              "</probe>\r\n");

    // What was written reads back through the same templates.
    Probe read;
    const std::string text = probe.documentText();
    ASSERT_EQ(read.readText(text), 0);
    EXPECT_EQ(read.number, 3);
    EXPECT_EQ(read.text, L"a&b");
    EXPECT_EQ(read.integer, -7);
    EXPECT_TRUE(read.boolean);
    EXPECT_EQ(read.seconds, probe.seconds);
    EXPECT_EQ(read.start.toText(), L"10:00:00:00");
    EXPECT_EQ(read.list, probe.list);
}

TEST(XmlFile, ElementsWithoutTemplatesArePassedOverWithWhatTheyHold) {
    Probe probe;
    // Text before and after the unknown b is joined to ac. The text element inside b is ignored
    // despite its known name, as templates match only at their own place in the tree.
    ASSERT_EQ(probe.readText("<probe><text>a<b>dropped<text>deeper</text></b>c</text>"
                             "<other><integer>5</integer></other></probe>"),
              0);
    EXPECT_EQ(probe.text, L"ac");
    EXPECT_EQ(probe.integer, 0);
    Probe foreign;
    ASSERT_EQ(foreign.readText("<root><probe><text>x</text></probe></root>"), 0);
    EXPECT_EQ(foreign.text, L"");
}

TEST(XmlFile, ADocumentOfOneWholeBlockIsReadAsAShorterOne) {
    const auto folder = halvex::test::freshDir("xmlfile");
    std::string document = "<probe><text>v</text></probe><!--";
    // The opening part is 33 bytes and the comment's end is 3, so 65500 filler characters bring
    // the document to exactly 65536.
    document += std::string(tnXmlFile::kBlockSize - document.size() - 3, 'p') + "-->";
    ASSERT_EQ(document.size(), 65536u);
    halvex::test::writeFile(folder / "block.xml", document);
    CountingProbe probe;
    probe.setPath(ToWide(folder.string()), L"block.xml");
    EXPECT_EQ(probe.parse(tnXmlFile::onStartElement, tnXmlFile::onEndElement, tnXmlFile::onCharacterData), 0);
    EXPECT_EQ(probe.text, L"v");
    // A full first block does not tell the reader that the file has ended; it takes the second
    // read, of 0 bytes, to finish the parse.
    EXPECT_EQ(probe.reads, (std::vector<std::size_t>{65536, 0}));
    EXPECT_FALSE(probe.isOpen());
}

TEST(XmlFile, FailuresGiveTheirCodes) {
    halvex::test::CapturedLog log;
    const auto folder = halvex::test::freshDir("xmlfile");
    halvex::test::writeFile(folder / "empty.xml", "");
    halvex::test::writeFile(folder / "bad.xml", "<probe><text>x</txet></probe>");
    const struct {
        const wchar_t* name;
        tnResult result;
    } cases[] = {{L"empty.xml", tnXmlFile::kNoElement},
                 {L"bad.xml", tnXmlFile::kParseProblem},
                 {L"missing.xml", tnXmlFile::kCannotOpen}};
    for (const auto& c : cases) {
        Probe probe;
        probe.setPath(ToWide(folder.string()), c.name);
        EXPECT_EQ(probe.parse(tnXmlFile::onStartElement, tnXmlFile::onEndElement, tnXmlFile::onCharacterData),
                  c.result);
    }
    EXPECT_EQ(log.linesWith("Problem with XML parse empty.xml: no element found").size(), 1u) << log.text();
    EXPECT_EQ(log.linesWith("Problem with XML parse bad.xml: mismatched tag").size(), 1u) << log.text();

    Probe unwritable;
    unwritable.setPath(ToWide((folder / "no" / "such").string()), L"x.xml");
    EXPECT_EQ(unwritable.write(), tnXmlFile::kCannotCreate);
    EXPECT_EQ(log.linesWith("unable to create file").size(), 1u) << log.text();
}
