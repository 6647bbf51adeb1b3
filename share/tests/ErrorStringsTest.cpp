/*
 * Checks how result codes become texts: the built-in entries, the numbers behind the code names,
 * the text generated for a code of no entry, and texts added at run time. Lookups go through the
 * single table that getInstance returns, so what one test adds or causes to be generated is still
 * there for the tests that run after it. For that reason the tests that add texts for new codes
 * use code ranges of their own. They share one rule: the first text stored for a code stays, also
 * when several threads ask and add at once.
 */
#include <gtest/gtest.h>

#include <iomanip>
#include <latch>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tnErrorStringTable.h"
#include "tnErrorStrings.h"

namespace {

struct Case {
    std::uint32_t code;
    const wchar_t* text;
};

// Returns a std::wstring so that EXPECT_EQ compares characters; getText gives a pointer, and two
// pointers would be compared by address.
std::wstring textOf(std::uint32_t code) { return tnErrorStrings::getInstance().getText(tnCode(code)); }

// Builds the expected text without help from the table. Fill and width give eight digits, so 0x5
// becomes 0x00000005, and std::hex writes letters in lower case, as in 0x8fe0000a. std::setw holds
// for the next output only, so it has to come after the prefix.
std::wstring generatedText(std::uint32_t code) {
    std::wostringstream text;
    text << L"Unexpected Error: 0x" << std::hex << std::setw(8) << std::setfill(L'0') << code;
    return text.str();
}

}  // namespace

TEST(ErrorStrings, BuiltInTableIsCompleteAndUnique) {
    const auto table = tnBuiltInErrorStrings();
    // The published table's 538, three standard codes the system returns,
    // the AAF reader's own (the object layer's answers and its failures), and
    // the transfers' own: a source cut short, one that is its destination, a
    // transfer a restart interrupted.
    EXPECT_EQ(table.size(), 557u);
    std::set<std::uint32_t> codes;
    for (const auto& entry : table) {
        // The second member is false when the code is already in the set. As this is an EXPECT,
        // the loop goes on and names further duplicates too.
        EXPECT_TRUE(codes.insert(entry.code).second) << std::hex << entry.code << " occurs twice";
        // A null text has to end the test here, because the next check reads its first character.
        ASSERT_NE(entry.text, nullptr);
        EXPECT_NE(entry.text[0], L'\0') << std::hex << entry.code;
        // Ties the list of built-in entries to what getText finds: each entry must be reachable by
        // its code with its own text.
        EXPECT_EQ(textOf(entry.code), entry.text) << std::hex << entry.code;
    }
}

// The top bit is part of the key: 0x80806001 is a database error, while 0x00806001 is "Cached
// unchanged". Two codes may share a text, as 0x00000001 and 0x8000000B do, so a text does not lead
// back to one code.
TEST(ErrorStrings, TextsStandAsPublished) {
    // At least one code of every facility, failure and success classes, and the
    // texts with quotes and apostrophes.
    // result-code literals begin: the table's own numbers, as logs show them
    const Case cases[] = {
        {0x00000000, L"OK"},
        {0x00000001, L"Timed out"},
        {0x8000000B, L"Timed out"},
        {0x00000002, L"Not found"},
        {0x8000000C, L"Not found"},
        {0x80004005, L"Unexpected failure"},
        {0x80070005, L"Access denied"},
        {0x80206002, L"Failed to enumerate local shared paths"},
        {0x80406001, L"Pending / Priority change failed. Transfer may have already started."},
        {0x80406002, L"Error accessing $HALVEX$ folder."},
        {0x80606005, L"Attempted multiple connections to server."},
        {0x80806001, L"Database error retrieving movie(s)."},
        {0x00806001, L"Cached unchanged"},
        {0x00A08001, L"Super User"},
        {0x80B06001, L"EDL Validate error - missing clip UID"},
        {0x00B06005, L"EDL run off end of DRM events"},
        {0x80C0601C, L"Failed to open \"EssenceServerList.dat\"."},
        {0x80C06029, L"Destination doesn't support AS-02 bundles."},
        {0x80C0602A, L"Can't transfer AS-02 bundles."},
        {0x00C06001, L"Retrying."},
        {0x80D06001, L"Unknown GXF Packet"},
        {0x00D00002, L"DMS set not found in dictionary"},
        {0x80E06001, L"Unknown error occurred."},
        {0x80E06034, L"Failed to read."},
        {0x80E07120, L"AAF parse error. Audio Effects not rendered."},
        {0x80E07302, L"AMT error. Can't find matching XML format."},
        {0x00E08021, L"Pre-charge video frame (H.264)"},
        {0x80F06004, L"Selected transport not supported"},
        {0x81006002, L"Error - Invalid subclip - outside the bounds of underlying composition."},
        {0x81206007, L"Unable to archive object to DIVArchive"},
        {0x01207003, L"DIVA archive in progress"},
        {0x81306001, L"Unable to connect to MVCP interface"},
        {0x8140700C, L"Version mis-match (tnCom)"},
        {0x01806013, L"User cancelled the metadata capture dialog."},
        {0x81A06003, L"There was a problem whilst writing to the registry (user=administrator permissions?)"},
        {0x81C0000B, L"Failed to Open XML - at file level"},
        {0x81D00009, L"Failed to initialise Application Specific MXF metadata DLL"},
        {0x81E00001, L"Unable to determine the Primary Server - system may be deciding, try again later."},
        {0x81F00002, L"Failed to retreive file details from Interplay"},
        {0x82000002, L"External Process Failed"},
        {0x82100000, L"Unable to communicate with Halvex"},
        {0x82200002, L"Zero-conf failure"},
        {0x82300004, L"No Archive input"},
        {0x82400004, L"Unable to find index table in MXF"},
        {0x82500001, L"Archive verification error"},
        {0x82600000, L"Missing Server Attribute"},
        {0x82700002, L"Error TMD Missing Program"},
        {0x82800001, L"BAD Configuration For SCC processing"},
        {0x82900002, L"Brannock Dravlink process error"},
        {0x02A00002, L"KXR frame read at offset zero bytes long"},
        {0x83900003, L"S3 writer does not support file skip"},
        {0x80004003, L"Invalid pointer"},
        {0x80070057, L"Invalid argument"},
        {0x8007007A, L"Buffer too small"},
    };
    // result-code literals end
    for (const auto& c : cases) EXPECT_EQ(textOf(c.code), c.text) << std::hex << c.code;
}

TEST(ErrorStrings, NamesAreTheTablesCodes) {
    // result-code literals begin: the names' numbers, pinned
    EXPECT_EQ(TN_S_OK, tnCode(0x00000000));
    EXPECT_EQ(TN_E_FAIL, tnCode(0x80004005));
    EXPECT_EQ(TN_E_DB_MOVIE_RETRIEVE, tnCode(0x80806001));
    // A success code need not be zero. This one is 0x00E08012 and still passes tnSucceeded below,
    // so a comparison with TN_S_OK is no test for success.
    EXPECT_EQ(TN_S_PRECHARGE, tnCode(0x00E08012));
    EXPECT_EQ(TN_E_S3_SKIP_UNSUPPORTED, tnCode(0x83900003));
    // result-code literals end
    EXPECT_TRUE(tnSucceeded(TN_S_PRECHARGE));
    EXPECT_TRUE(tnFailed(TN_E_FAIL));
}

// The first lookup of an unknown code stores its generated text, and from then on that text counts
// as the first one. A text for a new code therefore has to be added before anyone looks the code
// up.
TEST(ErrorStrings, UnknownCodeGetsAKeptGeneratedText) {
    // result-code literal: codes of no entry
    const Case cases[] = {
        {0x00000005, L"Unexpected Error: 0x00000005"},
        {0x80E0FFAB, L"Unexpected Error: 0x80e0ffab"},
        {0xFFFFFFFE, L"Unexpected Error: 0xfffffffe"},
    };
    auto& table = tnErrorStrings::getInstance();
    for (const auto& c : cases) {
        const wchar_t* first = table.getText(tnCode(c.code));
        EXPECT_STREQ(first, c.text);
        // Compares the two pointers, not the characters: a second lookup must return the same
        // stored string, so callers may keep the pointer.
        EXPECT_EQ(table.getText(tnCode(c.code)), first) << "the generated text is stored once";
        table.add(tnCode(c.code), L"Too late");
        EXPECT_STREQ(table.getText(tnCode(c.code)), c.text);
    }
}

TEST(ErrorStrings, AddedTextsAndTheFirstTextStays) {
    auto& table = tnErrorStrings::getInstance();
    // TN_E_READ has a built-in text, so this addition must change nothing for the tests that
    // follow.
    table.add(TN_E_READ, L"Another text");
    EXPECT_EQ(tnErrorStrings::getInstance().getText(TN_E_READ), std::wstring(L"Failed to read."));

    // result-code literals begin: codes of no entry, added at run time
    table.add(tnCode(0x8FF06001), std::wstring(L"Added at run time: 100% \"done\" \\ caf\u00e9"));
    table.add(tnCode(0x8FF06001), L"Second text");
    EXPECT_EQ(textOf(0x8FF06001), L"Added at run time: 100% \"done\" \\ caf\u00e9");

    // Tries the three forms of no text: an empty literal, an empty string object and a null
    // pointer. The cast gives the null the type of a wide text.
    table.add(tnCode(0x8FF06002), L"");
    table.add(tnCode(0x8FF06002), std::wstring());
    table.add(tnCode(0x8FF06002), static_cast<const wchar_t*>(nullptr));
    // Had one of the three calls stored an empty entry, the first-text rule would have kept it and
    // this lookup would return it instead of the generated text.
    EXPECT_EQ(textOf(0x8FF06002), L"Unexpected Error: 0x8ff06002") << "an empty text adds nothing";
    // result-code literals end
}

TEST(ErrorStrings, ConcurrentLookupsAndAdditions) {
    constexpr int kThreads = 8;
    constexpr std::uint32_t kCodes = 200;
    // The two ranges must not meet. Lookups use 0x8FE00000 to 0x8FE000C7, and the 8 * 200 = 1600
    // additions use 0x8FD00000 to 0x8FD0063F.
    constexpr std::uint32_t kUnknownBase = 0x8FE00000;
    constexpr std::uint32_t kAddedBase = 0x8FD00000;
    auto& table = tnErrorStrings::getInstance();
    // Holds the threads back until the eighth has arrived, so that their loops overlap. The count
    // must equal the number of threads started, or they would wait for ever.
    std::latch start(kThreads);
    // Sized before the threads start: each thread writes to its own row and no vector grows, so
    // the rows need no lock.
    std::vector<std::vector<const wchar_t*>> seen(kThreads, std::vector<const wchar_t*>(kCodes));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop counter is captured by value because it changes while the threads run. The rest
        // is captured by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (std::uint32_t i = 0; i < kCodes; ++i) {
                // Every thread asks for the same unknown codes while each adds its own.
                seen[t][i] = table.getText(tnCode(kUnknownBase + i));
                // Gives each thread a block of 200 codes: thread 3 at i = 5 adds base + 605.
                table.add(tnCode(kAddedBase + static_cast<std::uint32_t>(t) * kCodes + i), L"Added");
                EXPECT_STREQ(table.getText(TN_E_READ), L"Failed to read.");
            }
        });
    }
    // The rows of seen may be read only after the joins, which make the threads' writes visible
    // here.
    for (auto& thread : threads) thread.join();

    for (std::uint32_t i = 0; i < kCodes; ++i) {
        const wchar_t* stored = table.getText(tnCode(kUnknownBase + i));
        // Pointer equality again: whichever thread stored the text first, the others must have
        // been given that same string.
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t][i], stored) << "one stored text per code";
        EXPECT_EQ(std::wstring(stored), generatedText(kUnknownBase + i));
    }
    // Looks for additions lost while threads were inserting at the same time; each of the 1600
    // must be found.
    for (std::uint32_t n = 0; n < kThreads * kCodes; ++n) EXPECT_EQ(textOf(kAddedBase + n), L"Added");
}
