/*
 * Runs XSLT transforms on small files written to a fresh directory and checks the text, the result
 * code and the log lines they produce. The fixture writes one input document, and each test adds
 * the style sheets it needs. Successful output is compared with that of the xsltproc tool, while
 * failures must leave the caller's string as it was. The last test mixes the library's transform
 * with the program's own, as both use the same process-wide XML libraries.
 */
#include <gtest/gtest.h>

#include <string>

#include "CapturedLog.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "XSLT.h"
#include "XsltTransform.h"

using tnUtils::XSLT::XSLTtoString;
namespace fs = std::filesystem;

namespace {

// The first name holds two-byte and three-byte UTF-8 characters and the second an escaped
// ampersand, so errors in encoding or escaping show up in the output.
const char* const kTransfer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<transfer id=\"42\"><clip name=\"Caf\xc3\xa9 \xe2\x80\x93 late\" frames=\"250\"/><clip name=\"B&amp;C\" "
    "frames=\"25\"/></transfer>\n";

// Leaves the xsl:stylesheet element open. The helper stylesheet() appends the body and the closing
// tag.
const char* const kStylesheetHead =
    "<?xml version=\"1.0\"?>\n"
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n";

class XsltToString : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("xsltproc");
        dir = halvex::test::freshDir("xslt");
        halvex::test::writeFile(dir / "transfer.xml", kTransfer);
    }

    // Takes just the content of the style sheet, writes the complete file into the test's
    // directory and returns its path.
    fs::path stylesheet(const std::string& name, const std::string& body) {
        halvex::test::writeFile(dir / name, kStylesheetHead + body + "</xsl:stylesheet>\n");
        return dir / name;
    }

    // The transform takes wide paths, while the file helpers and xsltproc work with narrow ones.
    static std::wstring wide(const fs::path& path) { return tnUtils::Strings::ToWide(path.string()); }

    fs::path dir;
};

}  // namespace

TEST_F(XsltToString, OutputEqualsTheCommandLineProcessors) {
    const fs::path xml = stylesheet("xml.xsl",
                                    "<xsl:output method=\"xml\" indent=\"yes\" encoding=\"UTF-8\"/>\n"
                                    "<xsl:template match=\"/transfer\"><notice job=\"{@id}\">"
                                    "<xsl:for-each select=\"clip\"><item frames=\"{@frames}\">"
                                    "<xsl:value-of select=\"@name\"/></item></xsl:for-each></notice>"
                                    "</xsl:template>\n");
    // Covers text output and arithmetic: a clip of 250 frames gives a line ending in ";500", and
    // one of 25 frames gives "B&C;50".
    const fs::path text = stylesheet("text.xsl",
                                     "<xsl:output method=\"text\"/>\n"
                                     "<xsl:template match=\"/\"><xsl:for-each select=\"//clip\">"
                                     "<xsl:value-of select=\"concat(@name, ';', @frames * 2)\"/>"
                                     "<xsl:text>&#10;</xsl:text></xsl:for-each></xsl:template>\n");
    for (const auto& sheet : {xml, text}) {
        // The expected bytes come from a separate process run on the same two files, so no
        // hand-written copy has to follow the formatting of the XML library.
        const auto expected =
            halvex::test::run({"xsltproc", "--nonet", sheet.string(), (dir / "transfer.xml").string()});
        ASSERT_EQ(expected.exitCode, 0) << expected.err;
        std::string output;
        EXPECT_EQ(XSLTtoString(wide(dir / "transfer.xml"), wide(sheet), &output), 0);
        EXPECT_EQ(output, expected.out);
        // Equality alone would also hold if both sides had lost the non-ASCII text in the same
        // way, so the name is looked for by its exact bytes.
        EXPECT_NE(output.find("Caf\xc3\xa9 \xe2\x80\x93 late"), std::string::npos);
    }
}

TEST_F(XsltToString, AStylesheetReadsNothingFromOutside) {
    halvex::test::writeFile(dir / "secret.txt", "TOP-SECRET");
    const std::string secretUri = "file://" + (dir / "secret.txt").string();
    const fs::path byEntity = dir / "entity.xsl";
    halvex::test::writeFile(byEntity, "<?xml version=\"1.0\"?>\n<!DOCTYPE xsl:stylesheet [<!ENTITY s SYSTEM \"" +
                                          secretUri + "\">]>\n" + kStylesheetHead +
                                          "<xsl:output method=\"text\"/><xsl:template match=\"/\">[&s;]"
                                          "</xsl:template></xsl:stylesheet>\n");
    // Each document() call stands in its own pair of brackets, one for a network address and one
    // for a local file. If both loads yield nothing, the output is "[][]".
    const fs::path byNetwork = stylesheet("network.xsl",
                                          "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                          "[<xsl:value-of select=\"document('http://127.0.0.1:9/x.xml')\"/>]"
                                          "[<xsl:value-of select=\"document('" +
                                              secretUri +
                                              "')\"/>]"
                                              "</xsl:template>\n");
    for (const auto& sheet : {byEntity, byNetwork}) {
        // A marker value: if the transform fails, finding it intact shows that the output was not
        // touched.
        std::string output = "unchanged";
        const tnResult result = XSLTtoString(wide(dir / "transfer.xml"), wide(sheet), &output);
        EXPECT_EQ(output.find("TOP-SECRET"), std::string::npos) << output;
        // Two outcomes are accepted. A transform that succeeds may print nothing but the brackets,
        // and one that fails must report its error code and leave the marker in place.
        if (result == 0) {
            EXPECT_EQ(output.find_first_not_of("[]"), std::string::npos) << output;
        } else {
            EXPECT_EQ(result, TN_E_METADATA_OUTPUT);
            EXPECT_EQ(output, "unchanged");
        }
    }
}

TEST_F(XsltToString, FailuresLeaveTheOutputAlone) {
    const fs::path good = stylesheet("good.xsl", "<xsl:template match=\"/\">x</xsl:template>\n");
    // The clip element is never closed, so the document fails to parse.
    halvex::test::writeFile(dir / "broken.xml", "<transfer><clip></transfer>");
    halvex::test::writeFile(dir / "broken.xsl", std::string(kStylesheetHead) + "<xsl:template match=\"/\">");
    // This sheet is well-formed XML, but "///" is not a valid match pattern. It therefore fails
    // when the style sheet is compiled, not when it is parsed.
    const fs::path bad = stylesheet("bad.xsl", "<xsl:template match=\"///\">x</xsl:template>\n");
    halvex::test::CapturedLog log;
    struct Case {
        fs::path xml, sheet;
        std::string logged;
    };
    // The logged path must be that of the file at fault: the document in the first and fourth
    // cases, the style sheet in the others.
    const std::vector<Case> cases = {
        {dir / "broken.xml", good, "XSLT transform failed : " + (dir / "broken.xml").string()},
        {dir / "transfer.xml", dir / "broken.xsl", "XSLT transform failed : " + (dir / "broken.xsl").string()},
        {dir / "transfer.xml", bad, "XSLT transform failed : " + bad.string()},
        {dir / "missing.xml", good, "XSLT transform failed : " + (dir / "missing.xml").string()},
        {dir / "transfer.xml", dir / "missing.xsl", "XSLT transform failed : " + (dir / "missing.xsl").string()},
    };
    for (const auto& c : cases) {
        std::string output = "unchanged";
        EXPECT_EQ(XSLTtoString(wide(c.xml), wide(c.sheet), &output), TN_E_METADATA_OUTPUT);
        EXPECT_EQ(output, "unchanged");
        // The log is captured across the whole loop, so a count of 1 works because the five cases
        // name five different paths.
        EXPECT_EQ(log.linesWith(c.logged).size(), 1u) << c.logged << "\n" << log.text();
    }
    // Both files are good here. The missing output pointer alone makes the call fail, with the
    // same code as a failed transform.
    EXPECT_EQ(XSLTtoString(wide(dir / "transfer.xml"), wide(good), nullptr), TN_E_METADATA_OUTPUT);
    EXPECT_EQ(XSLTtoString(L"Q:\\transfer.xml", wide(good), nullptr), TN_E_METADATA_OUTPUT);
}

// The library and this program share the process's one set-up of the XML
// libraries: after the library's first transform, a transform of the program
// still reads the documents beside its style sheet and still hears what the
// libraries report.
TEST_F(XsltToString, TheProgramsTransformsKeepTheirSetUpAfterTheLibrarysFirst) {
    halvex::test::writeFile(dir / "lookup.xml", "<codes><code id=\"a\">alpha</code></codes>\n");
    const fs::path plain = stylesheet("plain.xsl", "<xsl:template match=\"/\"><o/></xsl:template>\n");
    // The relative name in document() is resolved against the location of the style sheet, which
    // is why lookup.xml is written beside it.
    const fs::path lookup = stylesheet("lookup.xsl",
                                       "<xsl:output method=\"text\"/>\n"
                                       "<xsl:template match=\"/\"><xsl:value-of "
                                       "select=\"document('lookup.xml')/codes/code[@id='a']\"/></xsl:template>\n");
    const fs::path bad = stylesheet("bad.xsl", "<xsl:template match=\"///\">x</xsl:template>\n");
    // The order matters: a transform by the program, one by the library, then the program's again.
    // The checks after the library's call would show whether it had replaced settings the program
    // relies on.
    ASSERT_TRUE(halvex::platform::transformString("<a/>", plain).ok());
    std::string output;
    ASSERT_EQ(XSLTtoString(wide(dir / "transfer.xml"), wide(plain), &output), 0u);

    const auto read = halvex::platform::transformString("<a/>", lookup);
    EXPECT_TRUE(read.ok()) << read.errors;
    EXPECT_EQ(read.output, "alpha") << read.errors;
    // Needs a failing sheet, because the error text is what shows that messages still reach the
    // program's own transform.
    const auto failed = halvex::platform::transformString("<a/>", bad);
    EXPECT_EQ(failed.status, halvex::platform::XsltResult::Status::StylesheetFailed);
    EXPECT_NE(failed.errors.find("///"), std::string::npos) << "the compiler's complaint: " << failed.errors;
}
