/*
 * Feeds XML texts and files to tnXobjReader and checks the CXOBJ tree, the result codes, the
 * exceptions and the log lines that come out. A typical case parses, asserts the result 0 and then
 * walks down from reader.root(); the assertion has to come first, because a failed parse may leave
 * no root to follow. Cases that check log lines create their CapturedLog before the work that
 * logs. The retry delay and the share mapping are set by name outside the reader, so the cases
 * that change them restore them at their end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "CapturedLog.h"
#include "Delays.h"
#include "NativePath.h"
#include "SharedFile.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnException.h"
#include "tnXobjReader.h"

using halvex::test::CapturedLog;

namespace {

// The length is passed along with the pointer, so an empty text reaches the parser as zero bytes.
tnResult parseText(tnXobjReader& reader, const std::string& text) { return reader.parse(text.data(), text.size()); }

// Runs the work on a thread of its own whose file accesses are checked as
// those of an unprivileged user, so that a file without read rights refuses
// it even when the tests run as root.
template <typename Work>
void withoutFileRights(Work work) {
    // On Linux the file-system user id belongs to the calling thread, so the change ends with this
    // thread and the other tests keep their rights. Moving it away from root also takes away
    // root's override of file modes. A run that is not root needs no change, since a file of mode
    // 0 already refuses its owner.
    std::thread thread([&work] {
        if (::geteuid() == 0) ::setfsuid(65534);
        work();
    });
    // Joining before the return keeps the captured references valid and makes what the work wrote
    // visible to the caller.
    thread.join();
}

}  // namespace

TEST(XobjReader, BuildsTheTreeUnderTheNamedRootIgnoringCase) {
    // The name asked for differs in case from the document's TOLVERNEDL; the node's tag keeps the
    // document's spelling.
    tnXobjReader reader(L"TolvernEDL");
    const std::string doc =
        "<?xml version=\"1.0\"?><Outer><Before><x/></Before>"
        "<TOLVERNEDL version=\"2.0\"><ClipList><Clip usewholeclip=\"true\"><UID> c1 "
        "</UID></Clip></ClipList></TOLVERNEDL>"
        "</Outer>";
    ASSERT_EQ(parseText(reader, doc), 0);
    const auto root = reader.root();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->tag(), L"TOLVERNEDL");
    EXPECT_EQ(root->attribute(L"VERSION"), L"2.0");
    EXPECT_FALSE(root->findRecursive(L"x"));  // before the root: in no tree
    const auto clip = root->getClipRecursive();
    EXPECT_TRUE(clip->boolAttribute(L"UseWholeClip"));
    // The document holds " c1 " with blanks around it, so this also checks that element text is
    // trimmed.
    EXPECT_EQ(clip->getChild(L"uid")->text(), L"c1");
    EXPECT_EQ(clip->parent(), root->findChild(L"cliplist"));
}

TEST(XobjReader, AnswersItsCodesForEachKindOfFailure) {
    CapturedLog log;
    struct Case {
        const char* doc;
        tnResult code;
    };
    // The first document is well formed but has no element of the root's name, which is a code of
    // its own. The other three break XML itself (no element, a repeated attribute, a wrong end
    // tag) and share one code, so the log is what tells them apart.
    const Case cases[] = {
        {"<Other><a/></Other>", tnXobjReader::kNoBaseObject},
        {"", tnXobjReader::kParseProblem},
        {"<TolvernEDL a=\"1\" a=\"2\"/>", tnXobjReader::kParseProblem},
        {"<TolvernEDL><Clip></TolvernEDL>", tnXobjReader::kParseProblem},
    };
    for (const auto& c : cases) {
        tnXobjReader reader(L"TolvernEDL");
        EXPECT_EQ(parseText(reader, c.doc), c.code) << c.doc;
    }
    // expat's own numbers and texts go to the log.
    EXPECT_NE(log.text().find("Failed to parse XML at line 1 (0xffffffff byteoffset) - error 3 (\"no element found\")"),
              std::string::npos)
        << log.text();
    // Comes from the third document, where the attribute a appears twice.
    EXPECT_NE(log.text().find("error 8 (\"duplicate attribute\")"), std::string::npos) << log.text();
}

TEST(XobjReader, KeepsTextBeforeTheFirstChildAndDropsTextAfterIt) {
    // Without a root name the document's outermost element becomes the root.
    tnXobjReader reader;
    // The line breaks and blanks before x are trimmed away, and "z" is lost because it follows the
    // child b.
    ASSERT_EQ(parseText(reader, "<a>\n\n  x<b>y</b>z\n</a>"), 0);
    EXPECT_EQ(reader.root()->text(), L"x");
    EXPECT_EQ(reader.root()->getChild(L"b")->text(), L"y");
}

TEST(XobjReader, AttributeLookupsFollowTheirRules) {
    tnXobjReader reader;
    // XML names are case-sensitive, so Name and name may stand on one element without being a
    // duplicate.
    ASSERT_EQ(parseText(reader,
                        "<a Name=\"upper\" name=\"lower\" t=\"true\" T1=\"TRUE\" y=\"yes\" z=\"0\" one=\"1\""
                        " n=\"  -42x\" big=\"99999999999999999999\" e=\"\" side=\"Source\"/>"),
              0);
    const auto a = reader.root();
    // A capital N sorts before a small n, so the lookup that ignores case meets "upper" first.
    EXPECT_EQ(a->nameAttribute(), L"upper");  // first in map order
    struct BoolCase {
        const wchar_t* name;
        bool value;
    };
    // As an attribute, "true" and "1" count as true in exactly that form: "TRUE" and "yes" are
    // false here, although CXOBJ::readBool accepts both.
    for (const BoolCase c :
         {BoolCase{L"t", true}, {L"one", true}, {L"T1", false}, {L"y", false}, {L"z", false}, {L"missing", false}}) {
        EXPECT_EQ(a->boolAttribute(c.name), c.value) << c.name;
    }
    // Leading blanks are skipped and reading stops at the x.
    EXPECT_EQ(a->intAttribute(L"n"), -42);
    EXPECT_EQ(a->intAttribute(L"e"), 0);
    // Attributes are read in 64 bits and stop at the limit; CXOBJ::readInt turns the same digits
    // into -1.
    EXPECT_EQ(a->intAttribute(L"big"), INT64_MAX);
    EXPECT_EQ(a->intAttribute(L"missing"), 0);
    EXPECT_TRUE(a->hasAttributeValue(L"side", L"SOURCE"));
    // Here the attribute's name must match exactly and its value in any case, while attribute()
    // ignores case in the name.
    EXPECT_FALSE(a->hasAttributeValue(L"SIDE", L"Source"));
}

TEST(XobjReader, RecursiveSearchPrefersADirectChild) {
    tnXobjReader reader;
    // The deep Clip comes first in the document, so a plain walk in document order would return
    // the wrong one.
    ASSERT_EQ(parseText(reader, "<r><a><Clip n=\"deep\"/></a><Clip n=\"direct\"/></r>"), 0);
    EXPECT_EQ(reader.root()->findRecursive(L"clip")->attribute(L"n"), L"direct");
    CXOBJ::List all;
    reader.root()->findAllRecursive(L"Clip", all);
    ASSERT_EQ(all.size(), 2u);
    // The list follows the same preference: the direct child stands ahead of the one that comes
    // earlier in the text.
    EXPECT_EQ(all[0]->attribute(L"n"), L"direct");
    EXPECT_EQ(all[1]->attribute(L"n"), L"deep");
}

TEST(XobjReader, MissingRequiredChildrenThrowWithTheirTexts) {
    tnXobjReader reader(L"TolvernEDL");
    ASSERT_EQ(parseText(reader, "<TolvernEDL><ClipList><Clip/></ClipList></TolvernEDL>"), 0);
    try {
        // The Clip is found, so the exception must come from the missing Title and name Clip as
        // its parent.
        reader.root()->getClipRecursive()->getChild(L"Title");
        FAIL();
    } catch (const tnXOBJException& e) {
        EXPECT_EQ(e.code(), TN_E_XML_PARSE);
        EXPECT_EQ(e.message(), L"Child tag \"Title\" not found under \"Clip\"");
        EXPECT_NE(e.file().find(L"CXOBJ.cpp"), std::wstring::npos) << e.file();
    }
    // A root without children makes the recursive search itself fail, which has a message of its
    // own.
    tnXobjReader empty(L"TolvernEDL");
    ASSERT_EQ(parseText(empty, "<TolvernEDL/>"), 0);
    try {
        empty.root()->getClipRecursive();
        FAIL();
    } catch (const tnXOBJException& e) {
        EXPECT_EQ(e.message(), L"Child tag \"Clip\" not found recursively under \"TolvernEDL\"");
    }
}

TEST(XobjReader, CommentsJoinTheirElementOrOnlyTheList) {
    tnXobjReader reader(L"r");
    ASSERT_EQ(parseText(reader, "<!--before--><r><a><!--inside--></a></r><!--after-->"), 0);
    // All three comments are in the list, but "before" has no element to join, as the root has not
    // yet begun.
    ASSERT_EQ(reader.comments().size(), 3u);
    // A comment is stored as a child node with the tag "comment", so the ordinary child lookups
    // find it.
    const auto inside = reader.root()->getChild(L"a")->getChild(L"comment");
    EXPECT_EQ(inside->kind(), CXOBJ::Comment);
    EXPECT_EQ(inside->text(), L"inside");
    // After the root ended the current element is the root.
    EXPECT_EQ(reader.root()->children().back()->text(), L"after");
}

TEST(XobjReader, TreeEditsKeepParentLinks) {
    auto root = CXOBJ::createElement(L"r");
    auto child = root->addChild(CXOBJ::createElement(L"c"));
    EXPECT_EQ(child->parent(), root);
    // setAttribute returns the node, which allows the chain; the second call replaces the value
    // instead of adding an entry.
    root->setAttribute(L"a", L"1")->setAttribute(L"a", L"2");
    EXPECT_EQ(root->attributes().size(), 1u);
    EXPECT_EQ(root->attribute(L"a"), L"2");
    // Removal goes by the node itself, not by its tag, so a stranger with the same tag changes
    // nothing.
    root->removeChild(CXOBJ::createElement(L"c"));  // another node with the tag
    EXPECT_EQ(root->children().size(), 1u);
    root->removeChild(child);
    EXPECT_TRUE(root->children().empty());
    // The removed child is still held here, and its link to the old parent must be gone.
    EXPECT_FALSE(child->parent());
}

TEST(XobjReader, ADeeplyNestedDocumentIsReadAndFreedWithoutRecursion) {
    // Deep enough that one stack frame per level would likely exhaust the stack. Freeing is tested
    // by the reader going out of scope, so a recursive release would end the process instead of
    // failing an expectation.
    constexpr int kDepth = 200000;
    std::string doc;
    for (int i = 0; i < kDepth; ++i) doc += "<e>";
    doc += "<Clip/>";
    for (int i = 0; i < kDepth; ++i) doc += "</e>";
    tnXobjReader reader;
    ASSERT_EQ(parseText(reader, doc), 0);
    // The Clip is innermost, so the search has to go down through every level.
    EXPECT_TRUE(reader.root()->findRecursive(L"Clip"));
}

TEST(XobjReader, ParseFileReadsAFileAndRefusesAMissingOne) {
    CapturedLog log;
    const auto dir = halvex::test::freshDir("xobj");
    halvex::test::writeFile(dir / "a.xml", "<TolvernEDL><FrameRate>25</FrameRate></TolvernEDL>");
    tnXobjReader reader(L"TolvernEDL");
    ASSERT_EQ(reader.parseFile((dir / "a.xml").wstring()), 0);
    EXPECT_EQ(reader.root()->getChild(L"FrameRate")->text(), L"25");

    tnXobjReader missing(L"TolvernEDL");
    // A file that cannot be opened has its own code, apart from those for content that does not
    // parse.
    EXPECT_EQ(missing.parseFile((dir / "none.xml").wstring()), tnXobjReader::kCannotOpen);
    EXPECT_NE(log.text().find("Failed to open XML file"), std::string::npos);
}

TEST(XobjReader, AFileHeldOpenForWritingIsWaitedForABoundedTime) {
    CapturedLog log;
    // The reader waits this long between its tries on a busy file; one millisecond keeps the case
    // short.
    ASSERT_TRUE(tnUtils::Delays::set(L"XobjReader.InUseRetry", std::chrono::milliseconds(1)));
    const auto dir = halvex::test::freshDir("xobj");
    const auto file = dir / "busy.xml";
    halvex::test::writeFile(file, "<r/>");
    std::error_code error;
    const halvex::platform::OpenMode writer{false, true, true, false, halvex::platform::Creation::OpenExisting};
    {
        // The file stays open for writing until the block ends. The parse inside has to give up
        // after its retries, and the one after the block must succeed on the same file.
        const auto held = halvex::platform::openShared(file, writer, error);
        ASSERT_FALSE(error);
        tnXobjReader reader;
        EXPECT_EQ(reader.parseFile(file.wstring()), tnXobjReader::kCannotOpen);
        EXPECT_NE(log.text().find("is in use - will retry"), std::string::npos);
    }
    tnXobjReader reader;
    EXPECT_EQ(reader.parseFile(file.wstring()), 0);
    // Puts the usual delay back for the tests that follow.
    tnUtils::Delays::reset(L"XobjReader.InUseRetry");
}

TEST(XobjReader, TypedChildReadsTakeTheFirstChildOrTheDefault) {
    tnXobjReader reader(L"r");
    // N and n differ only in case, so a lookup of either name matches both and the first, " 42abc
    // ", decides.
    ASSERT_EQ(parseText(reader, "<r><N> 42abc </N><n>7</n><Flag>Yes</Flag><Word>  two words </Word><Empty/></r>"), 0);
    const auto root = reader.root();
    EXPECT_EQ(root->childInt(L"n"), 42);  // the first of two, any case
    EXPECT_EQ(root->childText(L"word"), L"two words");
    EXPECT_TRUE(root->childBool(L"FLAG"));
    EXPECT_EQ(root->childText(L"Empty"), L"");
    EXPECT_EQ(root->childTextOr(L"missing", L"dflt"), L"dflt");
    EXPECT_EQ(root->childTextOr(L"missing"), L"");
    EXPECT_EQ(root->childTextOr(L"Empty", L"dflt"), L"");  // present, though empty
    EXPECT_EQ(root->childIntOr(L"missing", -1), -1);
    EXPECT_EQ(root->childIntOr(L"n", -1), 42);
    EXPECT_FALSE(root->childBoolOr(L"missing"));
    // Empty is present, so its empty text is read, and that is false; the default is for a missing
    // child.
    EXPECT_FALSE(root->childBoolOr(L"Empty"));
    // Wrapping the reads as functions without a result lets three different return types go
    // through one check.
    for (const auto& read : std::initializer_list<std::function<void()>>{[&] { root->childText(L"missing"); },
                                                                         [&] { root->childInt(L"missing"); },
                                                                         [&] { root->childBool(L"missing"); }}) {
        try {
            read();
            // Records the failure without leaving the test, so the remaining reads are still
            // tried.
            ADD_FAILURE() << "no exception";
        } catch (const tnXOBJException& e) {
            EXPECT_EQ(e.code(), TN_E_XML_PARSE);
            EXPECT_EQ(e.message(), L"Child tag \"missing\" not found under \"r\"");
        }
    }
}

TEST(XobjReader, IntegerAndBooleanTextsReadAsJobFilesGiveThem) {
    // 4294967297 is 2 to the power of 32 plus 1, so its low 32 bits give 1. "- 5" gives 0 because
    // the digits must follow the sign directly.
    const struct {
        const wchar_t* text;
        std::int32_t value;
    } ints[] = {
        {L"42abc", 42}, {L"abc", 0},
        {L" -7", -7},   {L"+12", 12},
        {L"", 0},       {L"4294967297", 1},
        {L"-0", 0},     {L"\t\n 9x9", 9},
        {L"- 5", 0},    {L"99999999999999999999", -1}};  // saturates at the 64-bit limit, then keeps the low 32 bits
    for (const auto& c : ints) EXPECT_EQ(CXOBJ::readInt(c.text), c.value) << tnUtils::Strings::ToUtf8(c.text);
    // Element texts are read more freely than attributes: "yes" and "true" count in any case, but
    // "y" and "2" do not.
    const struct {
        const wchar_t* text;
        bool value;
    } bools[] = {{L"yes", true}, {L"True", true}, {L"1", true}, {L"TRUE", true}, {L"0", false},
                 {L"no", false}, {L"2", false},   {L"", false}, {L"y", false}};
    for (const auto& c : bools) EXPECT_EQ(CXOBJ::readBool(c.text), c.value) << tnUtils::Strings::ToUtf8(c.text);
}

TEST(XobjReader, RecursiveChildSearchTriesDirectChildrenFirst) {
    tnXobjReader reader(L"Transform");
    ASSERT_EQ(parseText(reader, "<Transform><a><src n=\"deep\"/></a><SRC n=\"direct\"/></Transform>"), 0);
    EXPECT_EQ(reader.root()->getChildRecursive(L"src")->attribute(L"n"), L"direct");
    try {
        // Where findRecursive gives an empty result, getChildRecursive throws, with the tag as it
        // was asked for.
        reader.root()->getChildRecursive(L"dest");
        FAIL();
    } catch (const tnXOBJException& e) {
        EXPECT_EQ(e.code(), TN_E_XML_PARSE);
        EXPECT_EQ(e.message(), L"Child tag \"dest\" not found recursively under \"Transform\"");
    }
}

TEST(XobjReader, TheFileConstructorReadsAtOnceAndThrowsWithTheResult) {
    const auto dir = halvex::test::freshDir("xobj");
    halvex::test::writeFile(dir / "a.xml", "<TolvernEDL><FrameRate>25</FrameRate></TolvernEDL>");
    const tnXobjReader reader((dir / "a.xml").wstring(), L"TolvernEDL");
    EXPECT_EQ(reader.root()->getChild(L"FrameRate")->text(), L"25");

    // The first file does not exist; the second can be read but holds no Transform element. Both
    // throw the same exception code, so the reader's own result shows only in the message.
    const struct {
        const char* file;
        const wchar_t* code;
    } failures[] = {{"none.xml", L"80e0600e"}, {"a.xml", L"80e0607a"}};
    for (const auto& c : failures) {
        const std::wstring path = (dir / c.file).wstring();
        try {
            tnXobjReader failing(path, L"Transform");
            ADD_FAILURE() << c.file << " read";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_FAIL);
            EXPECT_EQ(e.message(), L"Parsing " + path + L" failed, error 0x" + c.code);
            EXPECT_NE(e.file().find(L"tnXobjReader"), std::wstring::npos) << tnUtils::Strings::ToUtf8(e.file());
        }
    }
}

TEST(XobjReader, AFileThatRefusesAccessIsTriedOnceMoreAfterTheShareIsConnected) {
    CapturedLog log;
    const auto dir = halvex::test::freshDir("xobj");
    std::filesystem::create_directories(dir / "media");
    // Maps the share's name to a local directory, so the path on the share reaches locked.xml
    // without a network.
    ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\nas\\media", dir / "media"));
    halvex::test::writeFile(dir / "media" / "locked.xml", "<r><a>1</a></r>");
    ::chmod((dir / "media" / "locked.xml").c_str(), 0);
    const std::wstring onShare = L"\\\\nas\\media\\locked.xml";
    tnResult result = 0;
    // The lambda writes the result by reference; it can be read below because withoutFileRights
    // joins its thread.
    withoutFileRights([&] { result = tnXobjReader().parseFileWithLogin(onShare, L"", L""); });
    EXPECT_EQ(result, tnXobjReader::kCannotOpen);
    EXPECT_FALSE(log.contains("WNetAddConnection2")) << "no user, no connection";
    EXPECT_EQ(log.linesWith("Failed to open XML file \"\\\\nas\\media\\locked.xml\", error 0x5").size(), 1u)
        << log.text();

    withoutFileRights([&] { result = tnXobjReader().parseFileWithLogin(onShare, L"editor", L"s3cret!"); });
    // Connecting a share changes no rights here: the second try is refused too.
    EXPECT_EQ(result, tnXobjReader::kCannotOpen);
    EXPECT_EQ(log.linesWith("WNetAddConnection2 connecting to \"\\\\nas\\media\"").size(), 1u) << log.text();
    // The log still holds the line of the first call, so two lines mean that this call added one,
    // although it tried to open the file twice.
    EXPECT_EQ(log.linesWith("Failed to open XML file \"\\\\nas\\media\\locked.xml\", error 0x5").size(), 2u)
        << log.text();
    EXPECT_FALSE(log.contains("invalid login credentials"));

    // A local file has no share to connect.
    const std::wstring local = (dir / "media" / "locked.xml").wstring();
    // Same file by its local path: the login is attempted, fails and is logged, and the result
    // stays that of the refused open.
    withoutFileRights([&] { result = tnXobjReader().parseFileWithLogin(local, L"editor", L"s3cret!"); });
    EXPECT_EQ(result, tnXobjReader::kCannotOpen);
    EXPECT_EQ(log.linesWith("invalid login credentials, errcode = 67").size(), 1u) << log.text();

    ::chmod((dir / "media" / "locked.xml").c_str(), 0644);
    // The file has its read rights back, so the same call with the same login now succeeds.
    tnXobjReader readable;
    EXPECT_EQ(readable.parseFileWithLogin(onShare, L"editor", L"s3cret!"), 0);
    EXPECT_EQ(readable.root()->getChild(L"a")->text(), L"1");
    // Removes the mapping so that later tests do not find the share.
    halvex::platform::removeShareMapping(L"\\\\nas\\media");
}

TEST(XobjReader, ADumpLogsEveryNodeIndentedByItsDepth) {
    CapturedLog log;
    tnXobjReader reader;
    ASSERT_EQ(parseText(reader, "<r><a>x</a><b>y<c/></b></r>"), 0);
    dumpXobjTree(reader.root());
    // The count line appears only for nodes with children, one blank deeper than the node itself;
    // a node without text ends at "=" with no brackets. Comparing the whole list also proves that
    // the parse logged nothing.
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"<r>=", " Children 2 ", " <a>=[x]", " <b>=[y]", "  Children 1 ", "  <c>="}));
}
