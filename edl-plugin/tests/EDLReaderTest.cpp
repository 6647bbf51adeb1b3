/*
 * Runs tnEDLReader alone, from text in memory or a file to the element tree under its root,
 * without building a composition. Each case uses a new reader, parses once, then checks the result
 * code, the detected layout and the tree.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "tnEDLReader.h"
#include "tnErrorStringTable.h"

namespace {

tnResult read(tnEDLReader& reader, const std::string& text) { return reader.parse(text.data(), text.size()); }

}  // namespace

// The layout test itself is tolvernedl's (isEdlVersion2); the reader applies
// it to the root it read, when it read one.
TEST(EDLReader, ReadsAnEdlUnderItsRootAndTellsTheLayout) {
    // The root's tag matches in any case, but the attribute must be spelled "version": "Version"
    // reads without error and is not taken as version 2. The unclosed last document fails and
    // still reports its layout.
    const struct {
        const char* document;
        tnResult result;
        bool version2;
    } cases[] = {
        {"<TOLVERNEDL version=\"2.1\"><FrameRate>25</FrameRate></TOLVERNEDL>", TN_S_OK, true},
        {"<TolvernEDL Version=\"2.0\"/>", TN_S_OK, false},
        // Another root is no EDL.
        {"<Transform version=\"2.0\"/>", TN_E_XML_NO_BASE_OBJECT, false},
        {"<TolvernEDL version=\"2.0\">", TN_E_XML_PARSE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        tnEDLReader reader;
        EXPECT_EQ(read(reader, c.document), c.result);
        EXPECT_EQ(reader.isVersion2(), c.version2);
        EXPECT_EQ(reader.lastShotKind, 0);
        EXPECT_EQ(reader.longestTrack, 0);
        EXPECT_EQ(reader.sourceAttributes.GetCount(), 0u);
    }
}

TEST(EDLReader, ElementTextsAreTrimmedAndCommentsKept) {
    tnEDLReader reader;
    ASSERT_EQ(read(reader,
                   "<TolvernEDL version=\"2.0\"><!-- made by hand --><Sequence>"
                   "<Start>  01:00:00:00\r\n</Start></Sequence></TolvernEDL>"),
              TN_S_OK);
    // Lookups ignore case, here "sequence" and "START" for Sequence and Start.
    EXPECT_EQ(reader.root()->getChild(L"sequence")->childTextOr(L"START"), L"01:00:00:00");
    // Comments are children like any other, so code walking children() has to expect them.
    EXPECT_EQ(reader.root()->children().front()->tag(), L"comment");
}

TEST(EDLReader, ReadsAFile) {
    const auto folder = halvex::test::freshDir("edlreader");
    halvex::test::writeFile(folder / "a.xml", "<?xml version=\"1.0\"?>\n<TolvernEDL version=\"2.1\"/>\n");
    tnEDLReader reader;
    EXPECT_EQ(reader.parseFile((folder / "a.xml").wstring()), TN_S_OK);
    EXPECT_TRUE(reader.isVersion2());
}
