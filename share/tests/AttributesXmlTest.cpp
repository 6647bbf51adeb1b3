/*
 * Tests the two XML forms of attribute sets, samplings (tnVS) and sampling lists (tnVSList). The
 * text form is a readable dump without escaping, which an Expat parser reads back; the archive
 * form is a Boost serialization document that the constructors read again and xmllint inspects.
 * Fixture helpers assemble archives by hand from a header cut out of a real one, so that single
 * parts can be damaged. Round trips are compared through the dump, because equality of sets lets
 * wildcards pass. Malformed or mismatched archives must throw an archive_exception.
 */
#include <gtest/gtest.h>

#include <expat.h>

#include <climits>
#include <string>
#include <vector>

#include <boost/archive/archive_exception.hpp>

#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnAttributes.h"
#include "tnVS.h"

namespace keys = tnAttributeKeys;
using tnUtils::Strings::ToUtf8;
using tnUtils::Strings::ToWide;

namespace {

// What an independent XML parser sees in a text form: the root element, the
// string and integer entries as a set, and the ids of entries without a value.
struct TextForm {
    bool wellFormed = false;
    std::string root;
    tnAttributes set;
    std::vector<std::wstring> keyOnly;
};

// Shared by the Expat callbacks. The id and content belong to the entry being read: the start tag
// resets them, character data adds to the content, and the end tag turns them into an entry of the
// form.
struct ParseState {
    TextForm* form;
    std::string element;
    std::wstring id;
    std::string content;
};

// Parses the text in one go and collects its entries. A document that is not well formed still
// returns a form, holding what was read before the error, so callers check wellFormed first.
TextForm parseTextForm(const std::wstring& text) {
    TextForm form;
    ParseState state{&form, {}, {}, {}};
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &state);
    // Expat takes plain function pointers, so the lambdas capture nothing and reach the state
    // through the user data pointer.
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto& s = *static_cast<ParseState*>(data);
            // The first element is the root: its name is kept and it is not treated as an entry.
            if (s.form->root.empty()) {
                s.form->root = name;
                return;
            }
            s.element = name;
            // Also throws away the line break that follows the previous entry.
            s.content.clear();
            s.id.clear();
            // Expat passes names and values in turn, ended by a null pointer, hence the step of
            // two.
            for (int i = 0; attributes[i]; i += 2) {
                if (std::string(attributes[i]) == "id") s.id = ToWide(attributes[i + 1]);
            }
        },
        [](void* data, const XML_Char* name) {
            auto& s = *static_cast<ParseState*>(data);
            const std::string element = name;
            // The value is stored at the end tag because only then is the content complete.
            if (element == "attr_str") s.form->set.set(s.id, ToWide(s.content));
            if (element == "attr_int") s.form->set.set(s.id, static_cast<std::int32_t>(std::stol(s.content)));
            if (element == "attr") s.form->keyOnly.push_back(s.id);
        });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* chars, int length) {
        // Expat may deliver one text in several pieces, and the characters are not
        // null-terminated, so they are appended by length.
        static_cast<ParseState*>(data)->content.append(chars, static_cast<std::size_t>(length));
    });
    const std::string bytes = ToUtf8(text);
    // The last argument marks this buffer as the final one, which makes an unclosed element an
    // error.
    form.wellFormed = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return form;
}

std::filesystem::path writeXml(const std::wstring& text) {
    const auto file = halvex::test::freshDir("xml") / "doc.xml";
    halvex::test::writeFile(file, ToUtf8(text));
    return file;
}

void expectXmllintAccepts(const std::wstring& text) {
    HALVEX_NEED_TOOLS("xmllint");
    const auto result = halvex::test::run({"xmllint", "--noout", writeXml(text).string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

std::string xpath(const std::wstring& text, const std::string& expression) {
    auto result = halvex::test::run({"xmllint", "--xpath", expression, writeXml(text).string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Drops the one line break that xmllint may print after the result.
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
}

// The declaration, document type and root element exactly as our archive
// writer makes them, so hand-made fixtures pass the reader's signature check.
std::wstring archiveHeader() {
    // One entry is needed: an empty set has no archive text, so there would be no header to cut
    // out.
    tnAttributes one;
    one.set(keys::kCodec, L"x");
    const std::wstring text = one.toXml();
    return text.substr(0, text.find(L"<attributes"));
}

// The count is passed as text and is not derived from the items, so tests can make it wrong or not
// a number.
std::wstring archiveOf(const std::wstring& count, const std::wstring& items) {
    return archiveHeader() + L"<attributes class_id=\"0\" tracking_level=\"0\" version=\"0\">\n<count>" + count +
           L"</count>\n" + items + L"</attributes>\n</boost_serialization>\n";
}

// Boost writes the class information only on the first object of a class, so the first item of an
// archive needs first = true and the later ones must leave it out. Type 0 goes with a valstr item,
// 1 with valint, and 2 has no value item.
std::wstring attrItem(const std::wstring& key, int type, const std::wstring& valueItem, bool first = false) {
    return std::wstring(first ? L"<attr class_id=\"1\" tracking_level=\"0\" version=\"0\">" : L"<attr>") + L"<key>" +
           key + L"</key><type>" + std::to_wstring(type) + L"</type>" + valueItem + L"</attr>\n";
}

// Filled out of key order, so that sorted output can't come from the order of insertion.
tnAttributes sampleSet() {
    tnAttributes set;
    set.set(keys::kFamily, L"mpeg2");
    set.set(keys::kBitRate, 50000000);
    set.set(keys::kConfigName, L"XDCAM HD422 50Mb 1080 interlace");
    set.set(keys::kBitDepth, tnAttributes::kWildcardInt);
    return set;
}

}  // namespace

TEST(AttributesXml, TextFormIsOneLinePerEntryInKeyOrder) {
    const std::wstring text = sampleSet().toXmlText();
    EXPECT_EQ(text,
              L"<tnAttr>\n"
              L"<attr_int id=\"bit depth\">2147483647</attr_int>\n"
              L"<attr_int id=\"bit rate\">50000000</attr_int>\n"
              L"<attr_str id=\"config name\">XDCAM HD422 50Mb 1080 interlace</attr_str>\n"
              L"<attr_str id=\"family\">mpeg2</attr_str>\n"
              L"</tnAttr>\n");
    // With no entries the dump still has its root element, unlike the archive form of an empty
    // set.
    EXPECT_EQ(tnAttributes().toXmlText(), L"<tnAttr>\n</tnAttr>\n");
}

TEST(AttributesXml, TextFormReadsBackWithAnXmlParser) {
    tnAttributes set = sampleSet();
    set.set(keys::kYuvType, L"v210 \u00e9\u6f22");
    set.set(keys::kH264Level, -1);
    const std::wstring text = set.toXmlText();
    const TextForm form = parseTextForm(text);
    ASSERT_TRUE(form.wellFormed);
    EXPECT_EQ(form.root, "tnAttr");
    // The dump of the parsed set must equal the text it came from, which checks keys, types and
    // values at once.
    EXPECT_EQ(form.set.toXmlText(), text);
    expectXmllintAccepts(text);
}

// Markup in a value goes into the dump unchanged, so such a dump is not well-formed XML. Only the
// archive form escapes values.
TEST(AttributesXml, TextFormIsADumpWithoutEscaping) {
    tnAttributes set;
    set.set(keys::kConfigName, L"a<b&c");
    EXPECT_NE(set.toXmlText().find(L"\">a<b&c</attr_str>\n"), std::wstring::npos);
}

TEST(AttributesXml, ArchiveRoundTripsEveryKindOfValue) {
    // The largest ordinary number is INT_MAX - 1, as INT_MAX itself is the wildcard.
    const struct {
        const char* what;
        std::vector<std::pair<std::wstring, std::wstring>> texts;
        std::vector<std::pair<std::wstring, std::int32_t>> numbers;
    } cases[] = {
        {"plain", {{keys::kFamily, L"dv"}}, {{keys::kBitDepth, 8}}},
        {"wildcards", {{keys::kCodec, L"*"}}, {{keys::kStoredWidth, tnAttributes::kWildcardInt}}},
        {"extreme numbers", {}, {{keys::kBitRateLo, INT_MIN}, {keys::kBitRateHi, INT_MAX - 1}, {keys::kH264Level, 0}}},
        {"markup and quotes", {{keys::kConfigName, L"<a href=\"x\">&amp; 'q'</a>"}}, {}},
        {"non-ASCII", {{keys::kConfigName, L"Gr\u00fc\u00dfe \u6f22\u5b57 \U0001F3AC"}}, {}},
        {"empty text and spaces", {{keys::kBrand, L""}, {keys::kCodec, L"  two  spaces "}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tnAttributes set;
        for (const auto& [key, text] : c.texts) set.set(key, text);
        for (const auto& [key, number] : c.numbers) set.set(key, number);
        const std::wstring archive = set.toXml();
        ASSERT_FALSE(archive.empty());
        expectXmllintAccepts(archive);
        const tnAttributes back(archive);
        // The dump compares exactly: equality alone would let a wildcard pass.
        EXPECT_EQ(back.toXmlText(), set.toXmlText());
    }
}

// An empty set is written as an empty text and read back from one. Samplings and lists differ:
// they write a document even when empty, and they throw on an empty text.
TEST(AttributesXml, EmptySetHasNoArchiveText) {
    EXPECT_EQ(tnAttributes().toXml(), L"");
    EXPECT_TRUE(tnAttributes(std::wstring()).empty());
}

TEST(AttributesXml, ArchiveReadingLowerCasesKeysAndKeepsTheFirst) {
    const std::wstring archive =
        archiveOf(L"5", attrItem(L"Codec", 0, L"<valstr>dv</valstr>", true) +
                            attrItem(L"codec", 0, L"<valstr>h264</valstr>") + attrItem(L"SCAN", 2, L"") +
                            attrItem(L"Bit Depth", 1, L"<valint>10</valint>") + attrItem(L"odd", 7, L""));
    const tnAttributes set(archive);
    // Five items leave four entries: "Codec" and "codec" become the same key, and the first one
    // read keeps its value, whereas set would replace it.
    EXPECT_EQ(set.size(), 4u);
    EXPECT_TRUE(set.isEqual(keys::kCodec, L"dv"));
    EXPECT_TRUE(set.isEqual(keys::kBitDepth, 10));
    EXPECT_EQ(set.get(keys::kScan).type(), tnAttributes::Value::None);
    // An unknown type number is kept in the set, although the dump leaves the entry out.
    EXPECT_EQ(set.get(L"odd").type(), 7);
    // A key without a value is dumped as an empty element; an unknown type not at all.
    EXPECT_EQ(set.toXmlText(),
              L"<tnAttr>\n<attr_int id=\"bit depth\">10</attr_int>\n<attr_str id=\"codec\">dv</attr_str>\n"
              L"<attr id=\"scan\"/>\n</tnAttr>\n");
    // A key without a value is never a wildcard and equals no text.
    tnAttributes interlaced;
    interlaced.set(keys::kScan, L"interlace");
    EXPECT_FALSE(interlaced.matches(set));
    EXPECT_FALSE(set.hasWildcards());
}

TEST(AttributesXml, ArchiveWritesOnlyTheValueItemOfTheType) {
    HALVEX_NEED_TOOLS("xmllint");
    const tnAttributes read(archiveOf(L"3", attrItem(L"scan", 2, L"", true) +
                                                attrItem(L"codec", 0, L"<valstr>dv</valstr>") +
                                                attrItem(L"bit depth", 1, L"<valint>10</valint>")));
    const std::wstring archive = read.toXml();
    // The items were given as scan, codec, bit depth and are written in key order, so attr[1] is
    // the bit depth. The counts of 0 show that no value item of the other type is written, and the
    // closing 2 counts the two children of scan, its key and its type.
    EXPECT_EQ(xpath(archive,
                    "concat(/boost_serialization/attributes/count, '|', count(//attr), '|',"
                    " //attr[1]/key, ':', //attr[1]/type, ':', //attr[1]/valint, ':', count(//attr[1]/valstr), '|',"
                    " //attr[2]/key, ':', //attr[2]/type, ':', //attr[2]/valstr, ':', count(//attr[2]/valint), '|',"
                    " //attr[3]/key, ':', //attr[3]/type, ':', count(//attr[3]/*))"),
              "3|3|bit depth:1:10:0|codec:0:dv:0|scan:2:2");
    EXPECT_EQ(tnAttributes(archive).toXmlText(), read.toXmlText());
}

TEST(AttributesXml, UnrepresentableCharactersBecomeUnderscores) {
    tnAttributes set;
    // 0xD800 is half of a surrogate pair and stands for no character by itself, so it has no valid
    // UTF-8 form.
    set.set(keys::kConfigName, std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"b");
    const tnAttributes back(set.toXml());
    EXPECT_TRUE(back.isEqual(keys::kConfigName, L"a_b"));
}

// Each text departs from a valid archive in one respect, or is no archive at all. Reading must end
// in an exception, so no partly filled set reaches the caller.
TEST(AttributesXml, MalformedArchivesThrowAndReturnNothing) {
    const std::wstring good = archiveOf(L"1", attrItem(L"codec", 0, L"<valstr>dv</valstr>", true));
    const struct {
        const char* what;
        std::wstring text;
    } cases[] = {
        {"not XML", L"codec=dv;"},
        {"truncated", good.substr(0, good.size() / 2 + 20)},
        {"a list of samplings", archiveHeader() +
                                    L"<vslist class_id=\"0\" tracking_level=\"0\" version=\"0\">\n<count>1</count>\n"
                                    L"<vs class_id=\"1\" tracking_level=\"0\" version=\"0\"><count>0</count></vs>\n"
                                    L"</vslist>\n</boost_serialization>\n"},
        {"foreign signature",
         [&] {
             std::wstring t = good;
             // Replaces 22 characters, the length of "serialization::archive". The document stays
             // well formed and only the signature differs.
             t.replace(t.find(L"serialization::archive"), 22, L"something::else");
             return t;
         }()},
        {"fewer items than counted", archiveOf(L"2", attrItem(L"codec", 0, L"<valstr>dv</valstr>", true))},
        {"huge count", archiveOf(L"2147483647", attrItem(L"codec", 0, L"<valstr>dv</valstr>", true))},
        {"count is not a number", archiveOf(L"two", L"")},
        {"int value is not a number", archiveOf(L"1", attrItem(L"bit depth", 1, L"<valint>ten</valint>", true))},
        {"value item of the wrong type", archiveOf(L"1", attrItem(L"codec", 0, L"<valint>5</valint>", true))},
        {"long item name in place of a short one",
         archiveOf(L"1", L"<attr class_id=\"1\" tracking_level=\"0\" version=\"0\"><" + std::wstring(63, L'k') +
                             L">codec</" + std::wstring(63, L'k') + L"></attr>\n")},
        {"document ends after the object", good.substr(0, good.rfind(L"</boost_serialization>"))},
        {"closing tag cut short", good.substr(0, good.rfind(L"</boost_serialization>")) + L"</boost_ser"},
        {"closing tag replaced by text", good.substr(0, good.rfind(L"</boost_serialization>")) + L"x"},
        {"overlong item name",
         archiveOf(L"1", L"<attr class_id=\"1\" tracking_level=\"0\" version=\"0\"><" + std::wstring(64, L'k') +
                             L">codec</" + std::wstring(64, L'k') + L"></attr>\n")},
    };
    // Proves that the undamaged archive can be read, so the exceptions below come from the damage
    // and not from the fixture.
    ASSERT_EQ(tnAttributes(good).size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(tnAttributes{c.text}, boost::archive::archive_exception);
    }
}

namespace {

// Seven entries in key order: bit depth, bit rate, brand, codec, config default, config name,
// family. The constructor supplies family and codec. Tests rely on the count and on config name
// being the sixth.
tnVS sampleSampling() {
    tnVS vs(L"mpeg2", L"mpeg2");
    vs.set(keys::kBitRate, 50000000);
    vs.set(keys::kConfigName, L"XDCAM <HD> & 'more'");
    vs.set(keys::kBitDepth, tnAttributes::kWildcardInt);
    vs.set(keys::kConfigDefault, 1);
    vs.setKeyOnly(keys::kBrand);
    return vs;
}

std::wstring replaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
    // The search goes on behind the inserted text; otherwise replacing "&" by "&amp;" would find
    // its own ampersand for ever.
    for (auto at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

TEST(VideoSamplingXml, SamplingRoundTripsThroughBothForms) {
    const tnVS vs = sampleSampling();
    const std::wstring archive = vs.toXml();
    expectXmllintAccepts(archive);
    EXPECT_EQ(xpath(archive,
                    "concat(name(/boost_serialization/*), '|', /boost_serialization/vs/count, '|',"
                    " count(/boost_serialization/vs/attr), '|', /boost_serialization/vs/attr[6]/key, '|',"
                    " /boost_serialization/vs/attr[6]/valstr)"),
              "vs|7|7|config name|XDCAM <HD> & 'more'");
    const tnVS back(archive);
    EXPECT_EQ(back.toXmlText(), vs.toXmlText());

    // The text form read by an XML parser gives the same entries, bar the one
    // without a value, which it lists by name.
    const TextForm form = parseTextForm(replaceAll(replaceAll(vs.toXmlText(), L"&", L"&amp;"), L"<HD>", L"&lt;HD&gt;"));
    ASSERT_TRUE(form.wellFormed);
    EXPECT_EQ(form.root, "tnVS");
    // Copying into the base type makes the dump start with tnAttr, the same root that the parsed
    // set writes.
    tnAttributes withoutBrand = vs;
    withoutBrand.remove(keys::kBrand);
    EXPECT_EQ(form.set.toXmlText(), withoutBrand.toXmlText());
    EXPECT_EQ(form.keyOnly, std::vector<std::wstring>{keys::kBrand});
}

TEST(VideoSamplingXml, ASamplingIsArchivedExactlyAsAnAttributeSet) {
    const tnVS vs = sampleSampling();
    // The static type selects the root item: through the base reference toXml writes "attributes",
    // on the sampling itself "vs". A sampling handed on as its base would be written as a document
    // that tnVS refuses to read.
    const tnAttributes& asSet = vs;
    EXPECT_EQ(replaceAll(replaceAll(asSet.toXml(), L"<attributes ", L"<vs "), L"</attributes>", L"</vs>"), vs.toXml());
}

TEST(VideoSamplingXml, EmptySamplingsAndListsStillWriteADocument) {
    const std::wstring sampling = tnVS().toXml();
    EXPECT_EQ(xpath(sampling, "concat(name(/boost_serialization/*), ':', /boost_serialization/vs/count)"), "vs:0");
    EXPECT_TRUE(tnVS(sampling).empty());
    const std::wstring list = tnVSList().toXml();
    EXPECT_EQ(xpath(list, "concat(name(/boost_serialization/*), ':', /boost_serialization/vslist/count)"), "vslist:0");
    EXPECT_TRUE(tnVSList(list).empty());
}

TEST(VideoSamplingXml, ListRoundTripsInOrder) {
    tnVSList list;
    list.add(sampleSampling());
    tnVS dv(L"dv", L"dv25");
    dv.set(keys::kBitDepth, 8);
    list.add(dv);
    const std::wstring archive = list.toXml();
    expectXmllintAccepts(archive);
    // The second sampling has three entries, family and codec from the constructor plus the bit
    // depth, which comes first in key order.
    EXPECT_EQ(
        xpath(archive,
              "concat(/boost_serialization/vslist/count, '|', count(/boost_serialization/vslist/vs), '|',"
              " /boost_serialization/vslist/vs[1]/count, '|', /boost_serialization/vslist/vs[2]/count, '|',"
              " /boost_serialization/vslist/vs[2]/attr[1]/key, '=', /boost_serialization/vslist/vs[2]/attr[1]/valint)"),
        "2|2|7|3|bit depth=8");
    const tnVSList back(archive);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.at(0)->toXmlText(), list.at(0)->toXmlText());
    EXPECT_EQ(back.at(1)->toXmlText(), dv.toXmlText());
    // Writing the list again must give the same document, character for character.
    EXPECT_EQ(back.toXml(), archive);
}

TEST(VideoSamplingXml, OtherTextsThrow) {
    tnVSList two;
    two.add(tnVS(L"dv", L"dv25"));
    two.add(tnVS(L"dv", L"dvcpro50"));
    const std::wstring list = two.toXml();
    const std::wstring sampling = tnVS(L"dv", L"dv25").toXml();
    // The first sampling carries class information in its tag, so the bare "<vs>" finds the second
    // one. Cutting there leaves one sampling under a count of two.
    const std::wstring firstOnly = list.substr(0, list.find(L"<vs>")) + L"</vslist>\n</boost_serialization>\n";
    std::wstring countedRight = firstOnly;
    // Each sampling here also has two entries and thus the same count text. The list's own count
    // comes first in the document, so find hits the right one.
    countedRight.replace(countedRight.find(L"<count>2</count>"), 16, L"<count>1</count>");
    // Shows that the shortened list is valid once its count is right, so only the count can make
    // firstOnly throw below.
    ASSERT_EQ(tnVSList(countedRight).size(), 1u);

    EXPECT_THROW(tnVS{std::wstring()}, boost::archive::archive_exception);
    EXPECT_THROW(tnVSList{std::wstring()}, boost::archive::archive_exception);
    // The braces matter: as a statement, tnVS(list) would declare a variable called list and read
    // nothing.
    EXPECT_THROW(tnVS{list}, boost::archive::archive_exception);
    EXPECT_THROW(tnVSList{sampling}, boost::archive::archive_exception);
    // The bodies are the same: only the root item tells these documents apart.
    EXPECT_THROW(tnVS(sampleSampling().tnAttributes::toXml()), boost::archive::archive_exception);
    EXPECT_THROW(tnAttributes(sampleSampling().toXml()), boost::archive::archive_exception);
    EXPECT_THROW(tnVS(replaceAll(sampling, L"<vs ", L"<vsx ")), boost::archive::archive_exception);
    EXPECT_THROW(tnVSList{firstOnly}, boost::archive::archive_exception);  // fewer samplings than counted
}
