/*
 * Checks the functions that turn the text of an EDL tree into values: timecodes, shot lengths,
 * shot kinds and the layout version. Timecodes are tried as plain strings with a rate text; the
 * other tests parse a small document first and hand its nodes to the function under test. Failures
 * are expected as result codes, and for the timecodes as a log message too.
 */
#include <gtest/gtest.h>

#include <string>

#include "CapturedLog.h"
#include "StringUtilities.h"
#include "tnEDLValueReaders.h"
#include "tnErrorStringTable.h"
#include "tnXobjReader.h"

using halvex::test::CapturedLog;

namespace {

// Any parse failure gives a null pointer, so callers assert the tree before using it. The reader
// ends with this function; the tree lives on through the returned pointer.
CXOBJ::Ptr readTree(const std::string& text, const std::wstring& root = kEdlRootName) {
    tnXobjReader reader(root);
    if (reader.parse(text.data(), text.size()) != 0) return nullptr;
    return reader.root();
}

}  // namespace

TEST(EDLValueReaders, TimecodesReadAtTheDocumentsRateText) {
    // Drop-frame counting skips two frame numbers a minute except in each tenth minute, and four
    // at 59.94. So 10:00:00;00 is 36000 * 30 - 2 * 540 = 1078920, and 01:00:00;04 at 60DF is
    // 216000 + 4 - 4 * 54 = 215788. Digits alone are a frame count: 250 stays 250.
    const struct {
        const wchar_t* text;
        const wchar_t* rate;
        tnResult result;
        // Compared on success alone, like frames; the failing rows just fill both fields.
        EFrameRate readRate;
        std::uint32_t frames;
        // Part of the message expected in the log, or null where the row does not look at it.
        const char* logged;
    } cases[] = {
        {L"10:00:00;00", L"DF", TN_S_OK, TN_FR_29_97, 1078920, nullptr},
        {L"01:00:00;04", L"60DF", TN_S_OK, TN_FR_59_94, 215788, nullptr},
        {L"10:00:00:00", L"25", TN_S_OK, TN_FR_25, 900000, nullptr},
        {L"250", L"25", TN_S_OK, TN_FR_25, 250, nullptr},
        {L"10:00:00:00", L"DF", TN_E_EDL_DROPFRAME_MISMATCH, TN_FR_UNDEF, 0,
         "\"10:00:00:00\" contradicts dropframe state of \"29.97\""},
        {L"10:00:00;00", L"25", TN_E_EDL_DROPFRAME_MISMATCH, TN_FR_UNDEF, 0,
         "\"10:00:00;00\" contradicts dropframe state of \"25\""},
        {L"10;00", L"25", TN_E_EDL_INVALID_TC, TN_FR_UNDEF, 0,
         "Invalid timecode \"10;00\" format, expected hh:mm:ss;ff"},
        {L"10:0x:00:00", L"25", TN_E_EDL_INVALID_TC, TN_FR_UNDEF, 0,
         "Invalid timecode \"10:0x:00:00\" format, expected hh:mm:ss:ff"},
        {L"10:00:00:25", L"25", TN_E_EDL_INVALID_TC, TN_FR_UNDEF, 0,
         "Invalid timecode \"10:00:00:25\" and/or rate \"25\""},
        // Rate texts are compared exactly: "df" names no rate.
        {L"10:00:00;00", L"df", TN_E_EDL_INVALID_TC, TN_FR_UNDEF, 0,
         "Invalid timecode \"10:00:00;00\" and/or rate \"df\""},
        {L"10:00:00:00", L"", TN_E_EDL_INVALID_TC, TN_FR_UNDEF, 0, "Invalid timecode \"10:00:00:00\" and/or rate \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToUtf8(c.text) + " at " + tnUtils::Strings::ToUtf8(c.rate));
        // New for each row, so a message logged by an earlier row cannot satisfy this one.
        CapturedLog log;
        tnTimecode timecode;
        EXPECT_EQ(parseEdlTimecode(c.text, c.rate, timecode), c.result);
        if (c.result == TN_S_OK) {
            EXPECT_EQ(timecode.rate(), c.readRate);
            EXPECT_EQ(timecode.toFrames(), c.frames);
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
    EXPECT_EQ(edlFrameRateFromText(L"df"), TN_FR_UNDEF);
    EXPECT_EQ(edlFrameRateFromText(L"ndf"), TN_FR_UNDEF);
}

TEST(EDLValueReaders, AShotLastsFromItsSourceInThroughItsSourceOut) {
    const auto root = readTree(
        "<TolvernEDL version=\"2.0\"><FrameRate>25</FrameRate><Rates><A>DF</A></Rates><Sequence>"
        "<Shot><SourceUID>a</SourceUID><SourceIn>23:59:59:24</SourceIn><SourceOut>00:00:00:00</SourceOut></Shot>"
        "<Shot><SourceUID>a</SourceUID><SourceIn>10:00:00:00</SourceIn><SourceOut>10:00:00:00</SourceOut></Shot>"
        "<Shot><SourceUID>a</SourceUID><SourceIn>10:00:00:00</SourceIn><SourceOut>10:00:01:00</SourceOut></Shot>"
        "<Shot><SourceIn>10:00:00:00</SourceIn><SourceOut>10:00:01:00</SourceOut></Shot>"
        "<Shot><SourceUID>a</SourceUID><SourceOut>10:00:01:00</SourceOut></Shot>"
        "<Shot><SourceUID>a</SourceUID><SourceIn>10:00:00:00</SourceIn><SourceOut>10:00:01;00</SourceOut></Shot>"
        "<Shot><SourceUID>a</SourceUID><SourceIn>1O:00:00:00</SourceIn><SourceOut>10:00:01:00</SourceOut></Shot>"
        "</Sequence></TolvernEDL>");
    ASSERT_TRUE(root);
    const CXOBJ::Ptr rate = root->getChild(L"FrameRate");
    CXOBJ::List shots;
    root->getChild(L"Sequence")->getChildren(L"Shot", shots);
    ASSERT_EQ(shots.size(), 7u);
    // Both ends count: 10:00:00:00 to 10:00:01:00 at 25 is 25 + 1 = 26 frames, equal ends give 1,
    // and an out point before the in point runs on past midnight.
    const struct {
        tnResult result;
        std::uint32_t duration;
    } expected[] = {
        {TN_S_OK, 2},  // past midnight
        {TN_S_OK, 1},
        {TN_S_OK, 26},
        {TN_S_OK, 99},  // no SourceUID: no length, no failure
        {TN_S_OK, 99},  // no SourceIn
        {TN_E_EDL_DROPFRAME_MISMATCH, 99},
        {TN_E_EDL_INVALID_TC, 99},
    };
    for (std::size_t i = 0; i < shots.size(); ++i) {
        tnEDLShotRecord shot;
        // A value no shot here yields: finding 99 afterwards shows that the duration was left
        // alone, both on a failure and on a shot without a UID or in point.
        shot.duration = 99;
        EXPECT_EQ(readShotLength(*shots[i], rate.get(), shot), expected[i].result) << i;
        EXPECT_EQ(shot.duration, expected[i].duration) << i;
    }
    // The rate is the node's text: a drop-frame rate counts drop-frame.
    const auto dropFrame = readTree(
        "<TolvernEDL><Shot><SourceUID>a</SourceUID><SourceIn>00:00:59;29</SourceIn>"
        "<SourceOut>00:01:00;02</SourceOut></Shot></TolvernEDL>");
    ASSERT_TRUE(dropFrame);
    tnEDLShotRecord shot;
    // The rate node comes from the other tree and is not named FrameRate; its text DF is what
    // counts. Numbers ;00 and ;01 do not exist at 00:01:00, so 00:00:59;29 and 00:01:00;02 are
    // neighbours and the length is 2.
    EXPECT_EQ(readShotLength(*dropFrame->getChild(L"Shot"), root->getChild(L"Rates")->getChild(L"A").get(), shot), 0);
    EXPECT_EQ(shot.duration, 2u);
    // Without a rate node there is no rate to read at.
    EXPECT_EQ(readShotLength(*shots[0], nullptr, shot), TN_E_EDL_INVALID_TC);
}

// A different case, a leading space, an unknown text or no type at all gives filler. The
// attribute's name is looser than its value: Type is found just like type.
TEST(EDLValueReaders, ShotKindsComeFromTheExactTypeText) {
    const auto root = readTree(
        "<TolvernEDL><S type=\"Clip\"/><S type=\"clip\"/><S type=\"Transition\"/><S type=\"Black\"/>"
        "<S type=\"Graphic\"/><S type=\"\"/><S/><S type=\"Silence\"/><S Type=\"Graphic\"/><S type=\" Clip\"/>"
        "</TolvernEDL>");
    ASSERT_TRUE(root);
    const tnEDLShotKind expected[] = {kEdlShotClip,    kEdlShotFiller, kEdlShotTransition, kEdlShotBlack,
                                      kEdlShotGraphic, kEdlShotFiller, kEdlShotFiller,     kEdlShotFiller,
                                      kEdlShotGraphic, kEdlShotFiller};
    ASSERT_EQ(root->children().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(shotKindOf(*root->children()[i]), expected[i]) << i;
    }
}

// The layout test wants an attribute spelled version with the value 2.0 or 2.1 exactly, so a
// trailing space or 2.2 fails. The root's own name may differ in case: TOLVERNEDL is accepted.
TEST(EDLValueReaders, TheRootsVersionAttributeChoosesTheLayout) {
    const struct {
        const char* document;
        bool edl;
        bool version2;
    } cases[] = {
        {"<TolvernEDL version=\"2.0\"/>", true, true},
        {"<TOLVERNEDL version=\"2.1\"/>", true, true},
        {"<TolvernEDL version=\"2.1\" Version=\"1.0\"/>", true, true},
        {"<TolvernEDL version=\"2.0 \"/>", true, false},
        {"<TolvernEDL Version=\"2.0\"/>", true, false},
        {"<TolvernEDL version=\"2.2\"/>", true, false},
        {"<TolvernEDL/>", true, false},
        {"<Tolvern version=\"2.0\"/>", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        tnXobjReader reader(kEdlRootName);
        const std::string text = c.document;
        const tnResult result = reader.parse(text.data(), text.size());
        EXPECT_EQ(result, c.edl ? TN_S_OK : TN_E_XML_NO_BASE_OBJECT);
        ASSERT_EQ(reader.root() != nullptr, c.edl);
        if (c.edl) {
            EXPECT_EQ(isEdlVersion2(*reader.root()), c.version2);
        }
    }
}
