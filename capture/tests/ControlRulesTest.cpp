// The runtime controls' rules apart from their windows.
#include <gtest/gtest.h>

#include "CTNDataControl.h"
#include "CaptureControlRules.h"
#include "CaptureTime.h"

using namespace captureRules;

namespace {

// The base alone: the shared operations of every kind.
class BareControl : public CTNDataControl {
public:
    // The id is fixed at 1234 and only the kind varies, so a test's differences between controls
    // come from the kind alone.
    explicit BareControl(std::int32_t kind) : CTNDataControl(kind, 1234) {}
    bool Create(const std::wstring&, const Rect&, QWidget*, const InitialTexts*, const QFont*, std::uint32_t) override {
        return true;
    }
    std::optional<std::wstring> GetValueText(const wchar_t*) override { return std::nullopt; }
    bool TakeValueFromWindow() override { return true; }
    // Gives the control a window that counts its redraws. The count is held by reference, so the
    // caller's integer must outlive the control. UpdateWindow adds one and returns true, which
    // lets a test see both that a redraw happened and that its success is passed on.
    void attach(int& updates) {
        struct Counting : Window {
            int& count;
            explicit Counting(int& c) : count(c) {}
            bool UpdateWindow() override { return ++count > 0; }
        };
        setWindow(std::make_unique<Counting>(updates));
    }
};

}  // namespace

TEST(DataControl, KindsNameTheirClassesAndTheStateIsOnlyKept) {
    BareControl control(CTNDataControl::kYesNoCombo);
    EXPECT_EQ(control.className(), L"TNIDDataYesNoComboBox");
    EXPECT_EQ(control.id(), 1234);
    EXPECT_EQ(CTNDataControl::classNameOf(0), L"TNIDDataString");
    EXPECT_EQ(CTNDataControl::classNameOf(8), L"TNIDDataTimecodeController");
    // Kinds past either end of the known range get the fallback name, so a kind read from
    // elsewhere needs no check first.
    EXPECT_EQ(CTNDataControl::classNameOf(10), L"Unknown Control");
    EXPECT_EQ(CTNDataControl::classNameOf(-1), L"Unknown Control");
    EXPECT_EQ(control.GetDisplayState(), 0);
    // No window has been attached yet, and Redraw reports that as false.
    EXPECT_FALSE(control.Redraw());
    int updates = 0;
    control.attach(updates);
    // Setting the state stores it without touching the window. The count stays 0 until Redraw is
    // called, so a caller who wants the new state shown must ask for the redraw itself.
    control.SetDisplayState(3);
    EXPECT_EQ(control.GetDisplayState(), 3);
    EXPECT_EQ(updates, 0);
    EXPECT_TRUE(control.Redraw());
    EXPECT_EQ(updates, 1);
}

TEST(ControlRules, AStringTakes32CharactersAndAMemo255) {
    const StringSetup line = stringSetup(kStyleTabStop | kStyleReadOnly);
    EXPECT_FALSE(line.memo);
    EXPECT_EQ(line.limit, 32);
    const StringSetup memo = stringSetup(0x205144 | kStyleHighlight);
    EXPECT_TRUE(memo.memo);
    EXPECT_EQ(memo.limit, 255);
    // The memo style loses bit 0x4000 (0x205144 becomes 0x201144), while the highlight bit passes
    // through unchanged.
    EXPECT_EQ(memo.style, 0x201144u | kStyleHighlight);
    EXPECT_EQ(takenText(L"abc   ", 32), L"abc");
    EXPECT_EQ(takenText(std::wstring(40, L'x'), 32), std::wstring(32, L'x'));
    // The text is cut first and trimmed afterwards: four characters of the input are "ab  ", which
    // trims to "ab". Trimming first would leave the two blanks at the end.
    EXPECT_EQ(takenText(L"ab  cd  ", 4), L"ab");
    EXPECT_EQ(takenText(L"   ", 32), L"");
}

TEST(ControlRules, ThePickersTextGivesAFileTimeOnlyForACalendarTime) {
    const auto valid = pickerFileTime(L"2023/02/28 13:14:15");
    ASSERT_TRUE(valid);
    const auto back = captureTime::civilFromFileTime(*valid);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->year, 2023);
    EXPECT_EQ(back->month, 2);
    EXPECT_EQ(back->day, 28);
    EXPECT_EQ(back->hour, 13);
    EXPECT_EQ(back->second, 15);
    // The day is checked against its month, so 30 February is refused and not carried over into
    // March.
    EXPECT_FALSE(pickerFileTime(L"2023/02/30 13:14:15"));
    EXPECT_FALSE(pickerFileTime(L"2023/13/01 00:00:00"));
    EXPECT_FALSE(pickerFileTime(L"2023/01/01 24:00:00"));
    EXPECT_FALSE(pickerFileTime(L"2023/01/01"));
}

TEST(ControlRules, TimecodeTextsWrapHoursPast99AndMarkDropFrame) {
    // Hours wrap at 100, so 100 shows as 00 while 99 stays. A negative hour shows as 00 and does
    // not wrap back to 99.
    EXPECT_EQ(timecodeText(100, 1, 2, 3, 1), L"00:01:02:03");
    EXPECT_EQ(timecodeText(99, 1, 2, 3, 1), L"99:01:02:03");
    EXPECT_EQ(timecodeText(-1, 0, 0, 0, 1), L"00:00:00:00");
    EXPECT_EQ(timecodeText(1, 2, 3, 4, 3), L"01:02:03;04");
    EXPECT_EQ(timecodeText(1, 2, 3, 4, 8), L"01:02:03;04");
    EXPECT_EQ(timecodeText(1, 2, 3, 4, 5), L"01:02:03:04");
}

TEST(ControlRules, ChecksAndChoices) {
    EXPECT_TRUE(checkedByInitialText(L"True"));
    EXPECT_TRUE(checkedByInitialText(L"Yes"));
    // The match is exact, case included.
    EXPECT_FALSE(checkedByInitialText(L"true"));
    EXPECT_FALSE(checkedByInitialText(L"1"));
    const std::vector<std::wstring> items = {L"Red", L"Green", L"greenish"};
    // The prefix is compared without regard to case and the lowest index wins: "gr" fits both
    // "Green" and "greenish", and 1 is returned.
    EXPECT_EQ(findItemStartingWith(items, L"gr"), 1);
    EXPECT_EQ(findItemStartingWith(items, L"Greeni"), 2);
    EXPECT_EQ(findItemStartingWith(items, L"Blue"), -1);
    // An empty prefix fits the first item, so it gives 0 and not the -1 of a failed search.
    EXPECT_EQ(findItemStartingWith(items, L""), 0);
}

TEST(ControlRules, ColoursByHighlightThenState) {
    const auto highlight = controlColours(kStyleHighlight | kStyleTabStop, 2, false);
    ASSERT_TRUE(highlight);
    // State 2 alone would give the background 255, 100, 100; the highlight overrides it.
    EXPECT_EQ(highlight->background, (Colour{255, 180, 140}));
    EXPECT_EQ(highlight->text, (Colour{0, 0, 0}));
    EXPECT_FALSE(highlight->opaqueText);
    // Without the tab stop style there are no colours at all, and a true third argument withholds
    // them even with that style.
    EXPECT_FALSE(controlColours(0, 2, false));
    EXPECT_FALSE(controlColours(kStyleTabStop, 2, true));
    struct Case {
        std::int32_t state;
        Colour text;
        Colour background;
    };
    // States 0 and 7 stand for those outside 1 to 4, which fall back to black on white.
    const Case cases[] = {
        {1, {255, 255, 255}, {0, 0, 0}}, {2, {0, 0, 0}, {255, 100, 100}}, {3, {0, 0, 0}, {100, 255, 100}},
        {4, {0, 0, 0}, {100, 100, 255}}, {0, {0, 0, 0}, {255, 255, 255}}, {7, {0, 0, 0}, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        const auto colours = controlColours(kStyleTabStop, c.state, false);
        ASSERT_TRUE(colours) << c.state;
        EXPECT_EQ(colours->text, c.text) << c.state;
        EXPECT_EQ(colours->background, c.background) << c.state;
        EXPECT_TRUE(colours->opaqueText);
    }
}
