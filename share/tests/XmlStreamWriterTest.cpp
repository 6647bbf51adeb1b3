/*
 * Checks the exact text tnXmlStreamWriter produces from a sequence of tokens and texts, including
 * line breaks, indentation and escaping. Each sequence runs through written(), which lets the
 * writer end before it takes the output, because elements still open are closed only then. Where
 * the result must also be legal XML, expat parses it as a second judge. The last test sends the
 * entries of a tnVS through the same writer.
 */
#include <gtest/gtest.h>

#include <expat.h>

#include <functional>
#include <sstream>
#include <string>

#include "tnAttributeKeys.h"
#include "tnVS.h"
#include "tnXmlStreamWriter.h"

namespace keys = tnAttributeKeys;
using T = tnXmlToken;

namespace {

std::string written(const std::function<void(tnXmlStreamWriter&)>& steps) {
    std::ostringstream out;
    {
        // The inner block ends the writer before the text is taken. Many cases leave elements open
        // and rely on this: without it their end tags would be absent from the result.
        tnXmlStreamWriter writer(out);
        steps(writer);
    }
    return out.str();
}

bool wellFormed(const std::string& document) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    // The last argument marks the data as the complete document, so an element left open counts as
    // an error and not as input still to come.
    const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

}  // namespace

TEST(XmlStreamWriter, WritesWhatTheTokensSay) {
    const struct {
        const char* what;
        std::function<void(tnXmlStreamWriter&)> steps;
        std::string want;
    } cases[] = {
        {"empty element", [](auto& w) { w.write(T::tag(std::wstring(L"a"))).write(T::endTag()); }, "\n<a/>"},
        {"empty element with an attribute",
         [](auto& w) {
             // A text right after an attribute becomes its value. As nothing follows inside the
             // element, the end tag shortens it to the empty form.
             w.write(T::tag(std::string("a"))).write(T::attribute(std::string("x"))).text("1");
             w.write(T::endTag(std::string("a")));
         },
         "\n<a x=\"1\"/>"},
        {"attributes and content",
         [](auto& w) {
             w.write(T::tag(std::string("a"))).write(T::attribute(std::wstring(L"x"))).text(L"1");
             // closeStartTag decides where a text goes: "2" before it is the value of `y`, and "c"
             // after it is content.
             w.write(T::attribute(std::string("y"))).text("2").write(T::closeStartTag()).text("c");
             w.write(T::endTag());
         },
         "\n<a x=\"1\" y=\"2\">c</a>"},
        {"attributes with their values",
         [](auto& w) {
             w.write(T::tag(std::string("attr"))).write(T::attributeText(L"key", L"a&b\"c"));
             w.write(T::attributeInt(L"type", -1)).write(T::endTag(std::wstring(L"attr")));
         },
         "\n<attr key=\"a&amp;b&quot;c\" type=\"-1\"/>"},
        {"an attribute outside a start tag is ignored",
         [](auto& w) { w.write(T::attribute(std::string("x"))).write(T::element(L"e", 5)); }, "\n<e>5</e>"},
        {"one declaration, before any element",
         [](auto& w) {
             // The second declaration is dropped because one has been written, and the third comes
             // after an element has begun. Neither `a` nor `b` gets an end tag here; both are
             // closed with the writer.
             w.write(T::declaration()).write(T::declaration()).write(T::tag(std::string("a")));
             w.write(T::declaration()).write(T::tag(std::string("b")));
         },
         "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<a>\n\t<b/></a>"},
        {"declaration without encoding", [](auto& w) { w.write(T(T::DeclarationWithoutEncoding)); },
         "<?xml version=\"1.0\" ?>"},
        {"an end tag three levels up closes the inner elements",
         [](auto& w) {
             for (const char* name : {"a", "b", "c", "d"}) w.write(T::tag(std::string(name)));
             // Ending `b` first closes `d` and `c`, which are open inside it. Element `a` stays
             // open, so `e` is indented by one tab, as `b` was.
             w.write(T::endTag(std::string("b"))).write(T::element(std::string("e"), std::string("x")));
         },
         "\n<a>\n\t<b>\n\t\t<c>\n\t\t\t<d/></c></b>\n\t<e>x</e></a>"},
        {"an end tag of no open element closes them all",
         [](auto& w) {
             w.write(T::tag(std::string("a"))).write(T::tag(std::string("b")));
             // No `z` is open, so `b` and `a` are both closed and `c` starts again at the
             // outermost level, without a tab.
             w.write(T::endTag(std::string("z"))).write(T::tag(std::string("c")));
         },
         "\n<a>\n\t<b/></a>\n<c/>"},
        {"texts are escaped", [](auto& w) { w.write(T::element(L"e", L"<&>\"'")); },
         "\n<e>&lt;&amp;&gt;&quot;&apos;</e>"},
        {"CDATA is written as it is",
         [](auto& w) { w.write(T::tag(std::string("e"))).write(T::closeStartTag()).text("<![CDATA[a<b&c]]>"); },
         "\n<e><![CDATA[a<b&c]]></e>"},
        {"raw lines and comments",
         [](auto& w) {
             // A raw line keeps its markup unescaped, while the comment's text is escaped. Both
             // stand on indented lines of their own, and the end tag of `a` then goes on a new
             // line too, unlike after child elements.
             w.write(T::tag(std::string("a"))).write(T(T::RawLine, "<x y='1'/>"));
             w.write(T(T::Comment, {}, "a<b"));
         },
         "\n<a>\n\t<x y='1'/>\n\t<!--a&lt;b-->\n</a>"},
        {"UTF-8 without a byte-order mark", [](auto& w) { w.write(T::element(L"\u00e9", L"\u6f22\U0001F3AC")); },
         "\n<\xC3\xA9>\xE6\xBC\xA2\xF0\x9F\x8E\xAC</\xC3\xA9>"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.steps), c.want) << c.what;
}

TEST(XmlStreamWriter, ADocumentIsWellFormed) {
    // No end tag is written for `root`, `empty` or `inner`, so the parser accepts the document
    // only if the writer closes them in the right order.
    const std::string document = written([](tnXmlStreamWriter& w) {
        w.write(T::declaration()).write(T::tag(std::string("root")));
        w.write(T::attributeText(L"name", L"<\"quoted\" & 'apos'>"));
        w.write(T::element(L"e", L"a&b")).write(T::tag(std::string("empty")));
        w.write(T::tag(std::string("inner"))).write(T::attribute(std::string("v"))).text(L"x>y");
        w.write(T::closeStartTag()).text(L"\u00e9");
    });
    EXPECT_TRUE(wellFormed(document)) << document;
}

TEST(XmlStreamWriter, OnlyOneWholeCdataSectionIsWrittenRawAndForbiddenCharactersAreLeftOut) {
    // The literal with control characters is split because `b` and `d` would otherwise be read as
    // further hex digits of the escape before them. Tab, carriage return and line feed are legal
    // in XML and stay; the bytes EF BF BE encode U+FFFE, which is not, and a lone FF is never
    // valid UTF-8.
    const struct {
        std::string text;
        std::string want;
    } cases[] = {
        {"<![CDATA[a<b]]>", "<![CDATA[a<b]]>"},
        {"<![CDATA[a]]>b<c", "&lt;![CDATA[a]]&gt;b&lt;c"},  // text after the section
        {"<![CDATA[a]]>]]>", "&lt;![CDATA[a]]&gt;]]&gt;"},  // an inner end
        {"<![CDATA[open", "&lt;![CDATA[open"},              // never closed
        {"<![CDATA", "&lt;![CDATA"},
        {std::string("a\x01"
                     "b\x1F\tc\r\n\xEF\xBF\xBE"
                     "d\xFF",
                     13),
         "ab\tc\r\nd"},
        {"<![CDATA[x\x02y]]>", "<![CDATA[xy]]>"},
        {"\xED\xA0\x80z", "z"},  // an encoded surrogate is no character
    };
    for (const auto& c : cases) {
        const std::string out = written(
            [&](tnXmlStreamWriter& w) { w.write(T::tag(std::string("e"))).write(T::closeStartTag()).text(c.text); });
        EXPECT_EQ(out, "\n<e>" + c.want + "</e>") << c.text;
        // Comparing texts alone would not show that the expected text is itself legal XML, so the
        // parser judges it too.
        EXPECT_TRUE(wellFormed(out)) << out;
    }
    // Attribute values and element texts, from wide text too.
    const std::string out = written([](tnXmlStreamWriter& w) {
        w.write(T::tag(std::string("e"))).write(T::attributeText(L"a", std::wstring(L"x\u0001y")));
        // U+0008 and U+FFFF are left out and the rest of the text stays. The start tag of `e`
        // needs no closeStartTag here; writing a child element closes it.
        w.write(T::element(L"f", std::wstring(L"\u0008\uFFFF!")));
    });
    EXPECT_EQ(out, "\n<e a=\"xy\">\n\t<f>!</f></e>");
}

TEST(XmlStreamWriter, SamplingEntriesAsElements) {
    tnVS vs(L"dv", L"dv25");
    // The codec is removed, so only the family remains of the two constructor values.
    vs.remove(keys::kCodec);
    vs.set(keys::kBitDepth, 8);
    // An entry without a value gives no element: no key for it appears in the expected text.
    vs.setKeyOnly(keys::kScan);
    vs.set(keys::kConfigName, L"a&b");
    const std::string out = written([&](tnXmlStreamWriter& w) {
        w.write(T::tag(std::string("vs")));
        // writeXml writes only the `attr` elements, so the caller opens the element around them.
        // They come out in key order and not in the order they were set. A number carries type 1
        // and `valint`, a text type 0 and `valstr`.
        vs.writeXml(w);
    });
    EXPECT_EQ(out,
              "\n<vs>"
              "\n\t<attr key=\"bit depth\" type=\"1\" valint=\"8\"/>"
              "\n\t<attr key=\"config name\" type=\"0\" valstr=\"a&amp;b\"/>"
              "\n\t<attr key=\"family\" type=\"0\" valstr=\"dv\"/></vs>");
    EXPECT_TRUE(wellFormed(out));
}
