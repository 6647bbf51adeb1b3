/*
 * Checks the time code edit as a user works it, by clicks, keys and changes of focus, then the
 * group that keeps an In, an Out and a Duration consistent, and last the names made for temporary
 * files. An edit holds a frame count and a text of the form 00:00:00:00, and its rate ties the two
 * together. Keys change the text, and the loss of the focus commits it to the count, at which
 * point a group may adjust the other edits or refuse the value. The tables hold start states and
 * expected results, and each case builds fresh edits so that nothing carries over.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "CTimeCodeEdit.h"
#include "StringUtilities.h"
#include "TempFileNames.h"

namespace {

// An editable edit showing a text at a rate, the caret at a place.
void prepare(CTimeCodeEdit& edit, std::int32_t rate, const std::wstring& digits, int caret) {
    // The order matters: the rate must be set before the digits are parsed, because the same text
    // gives another frame count at another rate. The click comes last, to leave the caret where
    // the case wants it.
    edit.OnCreate(false, 0);
    edit.SetRate(rate);
    edit.SetFrames(edit.ParseFrames(digits));
    edit.OnSetFocus();
    edit.OnLButtonDown(caret);
}

}  // namespace

// Caret places count characters, so the separators are at 2, 5 and 8, the last digit is at 10, and
// 11 is the place behind it.
TEST(TimeCodeEdit, KeysTypeOverTheTextDigitByDigit) {
    struct Case {
        std::int32_t rate;
        std::wstring start;
        int caret;
        int key;
        std::wstring text;
        int caretAfter;
    };
    // A digit that would make an impossible time is refused, and then both text and caret stay: 4
    // typed at place 1 of 20:00:00:00 would be 24 hours. An accepted digit moves the caret on,
    // from 1 to 3 over a separator. Up and Down change the digit without moving the caret and stop
    // at 9 and 0. Back sets the digit before the caret to 0 and moves onto it.
    const Case cases[] = {
        {1, L"00:00:00:00", 0, L'1', L"10:00:00:00", 1},
        {1, L"00:00:00:00", 1, L'2', L"02:00:00:00", 3},  // over the separator
        {1, L"00:00:00:00", 10, L'4', L"00:00:00:04", 11},
        {1, L"00:00:00:00", 11, L'7', L"00:00:00:07", 0},   // last digit, no check, wraps
        {1, L"00:00:00:00", 0, L'3', L"00:00:00:00", 0},    // 30 hours
        {1, L"20:00:00:00", 1, L'4', L"20:00:00:00", 1},    // 24 hours
        {1, L"00:00:00:00", 3, L'6', L"00:00:00:00", 3},    // 60 minutes
        {1, L"00:00:00:00", 6, L'6', L"00:00:00:00", 6},    // 60 seconds
        {1, L"00:00:00:00", 9, L'3', L"00:00:00:00", 9},    // 30 frames
        {1, L"00:00:00:20", 10, L'5', L"00:00:00:20", 10},  // 25 frames at 25
        {1, L"00:00:00:20", 10, L'4', L"00:00:00:24", 11},
        {1, L"00:00:00:05", 9, L'2', L"00:00:00:05", 9},  // 25 at 25 from the tens
        {2, L"00:00:00:20", 10, L'9', L"00:00:00:29", 11},
        {4, L"00:00:00:20", 10, L'9', L"00:00:00:29", 11},  // 24 fps, as 30
        {6, L"00:00:00:00", 9, L'3', L"00:00:00:00", 9},    // 50 fps: tens stop at 2
        {7, L"00:00:00:00", 9, L'2', L"00:00:00:20", 10},
        {1, L"00:00:00:00", 0, CTimeCodeEdit::kKeyNumpad0 + 1, L"10:00:00:00", 1},
        {1, L"05:00:00:00", 1, CTimeCodeEdit::kKeyUp, L"06:00:00:00", 1},
        {1, L"09:00:00:00", 1, CTimeCodeEdit::kKeyUp, L"09:00:00:00", 1},
        {1, L"05:00:00:00", 1, CTimeCodeEdit::kKeyDown, L"04:00:00:00", 1},
        {1, L"00:00:00:00", 1, CTimeCodeEdit::kKeyDown, L"00:00:00:00", 1},
        {1, L"00:00:00:00", 0, CTimeCodeEdit::kKeyLeft, L"00:00:00:00", 11},
        {1, L"00:00:00:00", 3, CTimeCodeEdit::kKeyLeft, L"00:00:00:00", 1},
        {1, L"00:00:00:00", 10, CTimeCodeEdit::kKeyRight, L"00:00:00:00", 11},
        {1, L"00:00:00:00", 11, CTimeCodeEdit::kKeyRight, L"00:00:00:00", 0},
        {1, L"00:00:00:00", 1, CTimeCodeEdit::kKeyRight, L"00:00:00:00", 3},
        {1, L"12:34:56:12", 3, CTimeCodeEdit::kKeyBack, L"10:34:56:12", 1},  // over the separator
        {1, L"12:34:56:12", 0, CTimeCodeEdit::kKeyBack, L"12:34:56:12", 0},
        {1, L"12:34:56:12", 4, CTimeCodeEdit::kKeyDelete, L"12:34:56:12", 4},
        {1, L"12:34:56:12", 4, 'A', L"12:34:56:12", 4},
        // Drop frame: no frames 00 and 01 at a minute not divisible by ten.
        {3, L"00:01:00;02", 10, L'0', L"00:01:00;02", 10},
        {3, L"00:01:00;02", 10, L'1', L"00:01:00;02", 10},
        {3, L"00:01:00;02", 10, L'3', L"00:01:00;03", 11},
        {3, L"00:10:00;00", 10, L'1', L"00:10:00;01", 11},
        {8, L"00:03:00;04", 10, L'1', L"00:03:00;04", 10},
        {3, L"00:01:01;00", 10, L'5', L"00:01:01;05", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToNarrow(c.start) + " caret " + std::to_string(c.caret) + " key " +
                     std::to_string(c.key));
        CTimeCodeEdit edit;
        prepare(edit, c.rate, c.start, c.caret);
        // The start text must survive the trip through the frame count, or the key would be tried
        // on another text than the case names.
        ASSERT_EQ(edit.GetText(), c.start);
        edit.OnKeyDown(c.key);
        EXPECT_EQ(tnUtils::Strings::ToNarrow(edit.GetText()), tnUtils::Strings::ToNarrow(c.text));
        EXPECT_EQ(edit.GetCaret(), c.caretAfter);
    }
}

TEST(TimeCodeEdit, ClicksSkipSeparatorsAndReadOnlyEditsTakeNothing) {
    CTimeCodeEdit edit;
    edit.OnCreate(false, 0);
    edit.SetFrames(0, 1);
    // Place 5 is the separator before the seconds, so the caret goes on to their first digit at 6.
    edit.OnLButtonDown(5);
    EXPECT_EQ(edit.GetCaret(), 6);
    CTimeCodeEdit shown;
    shown.OnCreate(true, 0);
    shown.SetFrames(0, 1);
    // A read-only edit ignores the click as well as the key, so its caret stays at 0.
    shown.OnLButtonDown(4);
    shown.OnKeyDown(L'5');
    EXPECT_EQ(shown.GetCaret(), 0);
    EXPECT_EQ(shown.GetText(), L"00:00:00:00");
}

// The same text is turned into frames in two ways, by parsing and by typing, and both must agree
// before the count is shown again as text.
TEST(TimeCodeEdit, FramesAtTheirRates) {
    struct Case {
        std::int32_t rate;
        std::wstring text;
        std::int64_t frames;
        // 00:01:00;02 does not exist at 59.94, where four frames go.
        bool exists = true;
    };
    // At 25 frames a second 10:00:10:00 is 36010 x 25 = 900250. Drop frame leaves out numbers in
    // 54 of an hour's 60 minutes: at rate 3 two each, so 108000 - 108 = 107892, and at rate 8 four
    // each, so 216000 - 216 = 215784. Rate 0 gives 0 frames for any text.
    const Case cases[] = {
        {3, L"00:01:00;02", 1800},   {3, L"01:00:00;00", 107892}, {8, L"00:01:00;02", 3598, false},
        {8, L"01:00:00;00", 215784}, {1, L"10:00:10:00", 900250}, {5, L"00:00:01:00", 24},
        {0, L"10:00:00:00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToNarrow(c.text));
        CTimeCodeEdit edit;
        edit.OnCreate(false, 0);
        edit.SetFrames(0, c.rate);
        EXPECT_EQ(edit.ParseFrames(c.text), c.frames);
        // Typed in and committed by the loss of the focus.
        edit.OnSetFocus();
        // Only the digits are keyed, since the caret steps over the separators by itself.
        for (wchar_t ch : c.text)
            if (ch != L':' && ch != L';') edit.OnKeyDown(ch);
        edit.OnKillFocus();
        EXPECT_EQ(edit.GetFrames(), c.frames);
        // 3598 is the count of another, existing time code, so showing it could not give this text
        // back.
        if (!c.exists) continue;
        // And back from the count.
        CTimeCodeEdit shown;
        shown.OnCreate(true, 0);
        shown.SetFrames(c.frames, c.rate);
        EXPECT_EQ(shown.GetText(), c.rate == 0 ? L"00:00:00:00" : c.text);
    }
}

// An edit created with 0 wraps its count at the day; the one created with 199 keeps a count of 150
// hours.
TEST(TimeCodeEdit, SetFramesReducesByTheNominalDayAndShowsHoursBeyond99AsZero) {
    CTimeCodeEdit edit;
    edit.OnCreate(true, 0);
    // 24 x 30 x 3600, not the drop-frame day.
    EXPECT_EQ(edit.SetFrames(2592000 + 1800, 3), 1800);
    EXPECT_EQ(edit.GetText(), L"00:01:00;02");
    EXPECT_EQ(edit.SetFrames(0, 0), 0);
    EXPECT_EQ(edit.GetText(), L"00:00:00:00");
    CTimeCodeEdit wide;
    wide.OnCreate(true, 199);
    wide.SetFrames(150LL * 3600 * 25, 1);
    EXPECT_EQ(wide.GetText(), L"00:00:00:00");
    // The text falls back to zeros because two digits cannot hold 150 hours, but the count of
    // 13500000 frames is kept.
    EXPECT_EQ(wide.GetFrames(), 150LL * 3600 * 25);
}

namespace {

// In, Out and Duration of a clip at 25 fps, attached with their limits.
struct Group {
    // The group is given pointers to these edits. It is declared after them and so destroyed
    // before them.
    CTimeCodeEdit in, out, duration;
    CTimeCodeGroup group;
    Group(std::int64_t start, std::int64_t length, bool linked) {
        for (CTimeCodeEdit* edit : {&in, &out, &duration}) edit->OnCreate(false, 0);
        group.AttachIn(&in, start, 1);
        // The Out is the last frame that belongs to the clip, hence the - 1: a clip of 500 frames
        // from s ends at s + 499.
        group.AttachOut(&out, start + length - 1, 1);
        group.AttachDuration(&duration, length, 1);
        group.SetLinked(linked);
    }
    // The edit committed with a new count through the focus, as the user does.
    void type(CTimeCodeEdit& edit, std::int64_t frames) {
        // A read-only scratch edit turns the count into its text at 25 frames a second, and those
        // digits are then typed into the real edit.
        CTimeCodeEdit scratch;
        scratch.OnCreate(true, 0);
        scratch.SetFrames(frames, 1);
        edit.OnSetFocus();
        for (wchar_t ch : scratch.GetText())
            if (ch != L':') edit.OnKeyDown(ch);
        // Without the loss of the focus the digits would stay mere text, and the group would have
        // nothing to act on.
        edit.OnKillFocus();
    }
};

constexpr std::int64_t kHourAt25 = 25 * 3600;
constexpr std::int64_t kDayAt25 = 24 * kHourAt25;

}  // namespace

// Each case types one or two values and then compares all three counts, so a change in the wrong
// edit shows up too.
TEST(TimeCodeGroup, EditsKeepEachOtherConsistent) {
    struct Case {
        const char* what;
        bool linked;
        int field;  // 0 In, 1 Out, 2 Duration; a second edit after the first when set
        std::int64_t value;
        int secondField;
        std::int64_t secondValue;
        std::int64_t in, out, duration;
    };
    // The clip: 10:00:00:00 for an hour.
    const std::int64_t s = 10 * kHourAt25;
    // When linked, a second edit keeps what the first one set and moves the third value. After a
    // Duration of 500, an In of s + 100 keeps the 500 and moves the Out to s + 599; after an Out
    // of s + 999, a Duration of 500 keeps the Out and moves the In to s + 500. Unlinked, the
    // Duration stays at the full hour, and an In and Out that would cross are refused.
    const Case cases[] = {
        {"in later, linked: duration", true, 0, s + 100, -1, 0, s + 100, s + kHourAt25 - 1, kHourAt25 - 100},
        {"out earlier, linked: duration", true, 1, s + 999, -1, 0, s, s + 999, 1000},
        {"duration shorter: out", true, 2, 500, -1, 0, s, s + 499, 500},
        {"duration then in: out moves", true, 2, 500, 0, s + 100, s + 100, s + 599, 500},
        {"out then duration: in moves", true, 1, s + 999, 2, 500, s + 500, s + 999, 500},
        {"duration beyond its limit", true, 2, kHourAt25 + 1, -1, 0, s, s + kHourAt25 - 1, kHourAt25},
        {"unlinked: out before in refused", false, 1, s - 1, -1, 0, s, s + kHourAt25 - 1, kHourAt25},
        {"unlinked: out within", false, 1, s + 10, -1, 0, s, s + 10, kHourAt25},
        {"unlinked: in beyond out refused", false, 0, s + kHourAt25, -1, 0, s, s + kHourAt25 - 1, kHourAt25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Group g(s, kHourAt25, c.linked);
        CTimeCodeEdit* fields[] = {&g.in, &g.out, &g.duration};
        g.type(*fields[c.field], c.value);
        // A second field of -1 means that the case has a single edit.
        if (c.secondField >= 0) g.type(*fields[c.secondField], c.secondValue);
        EXPECT_EQ(g.in.GetFrames(), c.in);
        EXPECT_EQ(g.out.GetFrames(), c.out);
        EXPECT_EQ(g.duration.GetFrames(), c.duration);
        // A refused value shows the committed one again.
        EXPECT_EQ(g.in.GetText(), g.in.FormatText());
        EXPECT_EQ(g.out.GetText(), g.out.FormatText());
    }
}

TEST(TimeCodeGroup, AClipAcrossMidnightWrapsWhenLinked) {
    // 23:30:00:00 for an hour: it ends at 00:29:59:24.
    const std::int64_t start = 23 * kHourAt25 + kHourAt25 / 2;
    {
        // The constructor passes an Out beyond midnight, frame 2204999, which the edit reduces by
        // the day of 2160000 frames to 44999, or 00:29:59:24.
        Group linked(start, kHourAt25, true);
        // Ten minutes on, before midnight.
        linked.type(linked.out, start + 10 * 60 * 25 - 1);
        EXPECT_EQ(linked.duration.GetFrames(), 10 * 60 * 25);
        Group wrap(start, kHourAt25, true);
        // An Out before the In is the next day's: 00:09:59:24.
        wrap.type(wrap.out, 10 * 60 * 25 - 1);
        EXPECT_EQ(wrap.out.GetFrames(), 10 * 60 * 25 - 1);
        // The half hour up to midnight, 45000 frames, and the ten minutes after it, 15000, make
        // 60000.
        EXPECT_EQ(wrap.duration.GetFrames(), kHourAt25 / 2 + 10 * 60 * 25);
    }
    {
        Group unlinked(start, kHourAt25, false);
        // The same Out as in the linked case above. Unlinked, it counts as lying before the In and
        // does not wrap.
        unlinked.type(unlinked.out, 10 * 60 * 25 - 1);
        // Refused: the Out stays at 00:29:59:24.
        EXPECT_EQ(unlinked.out.GetFrames(), start + kHourAt25 - 1 - kDayAt25);
        EXPECT_EQ(unlinked.out.GetText(), unlinked.out.FormatText());
    }
}

TEST(TempFileNames, UniquePathsInTheTemporaryFolderWithABracedGuid) {
    const std::wstring folder = GetTempFolderPath();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'/');
    // The match must cover the whole name behind the folder, with the GUID in lower-case hex and
    // grouped 8-4-4-4-12.
    const std::wregex form(L"PFC Report \\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}\\.html");
    std::set<std::wstring> seen;
    for (int n = 0; n < 200; ++n) {
        const std::wstring path = GetUniqueTempFilePath(L"PFC Report ", L".html");
        // Searching backwards from place 0 can only match at the start, so this tests that the
        // path begins with the folder.
        ASSERT_EQ(path.rfind(folder, 0), 0u);
        EXPECT_TRUE(std::regex_match(path.substr(folder.size()), form)) << tnUtils::Strings::ToNarrow(path);
        // The insertion reports false for a path seen before, which makes any repetition among the
        // 200 fail.
        EXPECT_TRUE(seen.insert(path).second);
        // Only a name is handed out. No file is created under it, so creating one is left to the
        // caller.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(tnUtils::Strings::ToNarrow(path))));
    }
}
