// The runtime controls as Qt widgets, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "CTNDataControls.h"
#include "CTNDynamicDlg.h"
#include "CaptureControlRules.h"
#include "CaptureTime.h"

using namespace captureRules;

// The offscreen platform's fonts fill fontconfig's cache, which it never
// frees.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // LeakSanitizer's runtime finds this function by its name, hence the C linkage and default
    // visibility. The pattern silences only leaks whose stack passes through that library; the
    // others are still reported.
    return "leak:libfontconfig.so\n";
}

namespace {

// The one application object, left to the end of the process: Qt's own
// objects outlive the last test.
void application() {
    // Static because QApplication keeps references to argc and argv for as long as it lives, far
    // beyond this call.
    static int argc = 1;
    static char name[] = "capture_ui_tests";
    static char* argv[] = {name, nullptr};
    // SetUp comes here before each test, and Qt allows one application object at a time, so an
    // existing one is kept.
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

// The label test computes its expected position from this rectangle's top.
constexpr CTNDataControl::Rect kRect{10, 10, 200, 30};
constexpr std::uint32_t kShown = kStyleVisible | kStyleTabStop | 0x10000;

// Gives each test a new dialog and restarted id counters, so the ids a test expects do not depend
// on the tests run before it. Tests get their controls through make or makeAs and use the pointers
// only while m_dialog lives.
class RuntimeControls : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt widgets can be constructed only once an application object exists, so this comes
        // before the dialog and its controls.
        application();
        // The counters are static and outlive a dialog: without the reset a new dialog would go on
        // from the ids of the previous test.
        CTNDynamicDlg::ResetControlIds();
        m_dialog = std::make_unique<CTNDynamicDlg>();
    }
    // Null when the dialog refuses the kind or misses a needed text; the first test relies on
    // that.
    CTNDataControl* make(std::int32_t kind, std::uint32_t style, const std::wstring* initial = nullptr) {
        return m_dialog->CreateControl(kind, L"field", kRect, initial, nullptr, style);
    }
    // A dynamic_cast of null gives null, so a refused creation and a control of another class both
    // end as a null result. ASSERT_NE needs a function returning void, so this only records the
    // failure, and callers assert again before they use the pointer.
    template <typename Control>
    Control* makeAs(std::int32_t kind, std::uint32_t style, const std::wstring* initial = nullptr) {
        auto* control = dynamic_cast<Control*>(make(kind, style, initial));
        EXPECT_NE(control, nullptr);
        return control;
    }
    // Reads the Base role, which line edits fill their background with. The drop-down list test
    // reads the Button role instead.
    static QColor background(const CTNWindowControl& control) {
        return control.widget()->palette().color(QPalette::Base);
    }

    std::unique_ptr<CTNDynamicDlg> m_dialog;
};

}  // namespace

// Kinds count separately: two strings take 1000 and 1001, while the label and the combo start at
// 1500 and 1900.
TEST_F(RuntimeControls, TheDialogNumbersEachKindAndTheFactoryKnowsItsKinds) {
    auto* first = make(CTNDataControl::kString, kShown);
    auto* second = make(CTNDataControl::kString, kShown);
    const std::wstring caption = L"Label";
    auto* label = make(CTNDataControl::kStatic, kShown, &caption);
    auto* combo = make(CTNDataControl::kYesNoCombo, kShown);
    ASSERT_TRUE(first && second && label && combo);
    EXPECT_EQ(first->id(), 1000);
    EXPECT_EQ(second->id(), 1001);
    EXPECT_EQ(label->id(), 1500);
    EXPECT_EQ(combo->id(), 1900);
    EXPECT_EQ(first->fieldName(), L"field");
    EXPECT_EQ(combo->className(), L"TNIDDataYesNoComboBox");
    EXPECT_EQ(make(CTNDataControl::kTimecodeController, kShown), nullptr);
    EXPECT_EQ(make(10, kShown), nullptr);
    // A label needs its text.
    EXPECT_EQ(make(CTNDataControl::kStatic, kShown), nullptr);
    // The three refused creations leave nothing behind; only the four controls made above are
    // counted.
    EXPECT_EQ(m_dialog->controls().size(), 4u);
    CTNDynamicDlg::ResetControlIds();
    // The reset takes no account of live controls: the first string still has id 1000 when this
    // one gets it again. Ids are therefore unique only between resets.
    EXPECT_EQ(make(CTNDataControl::kString, kShown)->id(), 1000);
}

TEST_F(RuntimeControls, ALineTakes32CharactersAMemo255AndALimitCutsTheText) {
    auto* line = makeAs<CTNStringControl>(CTNDataControl::kString, kShown);
    // Same kind as the line above; the style bits alone turn it into a memo.
    auto* memo = makeAs<CTNStringControl>(CTNDataControl::kString, kShown | 0x205144);
    ASSERT_TRUE(line && memo);
    EXPECT_EQ(line->textLimit(), 32);
    EXPECT_FALSE(line->isMemo());
    EXPECT_EQ(memo->textLimit(), 255);
    EXPECT_TRUE(memo->isMemo());
    // The stored style does not carry the memo bits, so later code has to ask isMemo() and not
    // style().
    EXPECT_EQ(memo->style() & kStyleMemo, 0u);

    auto* edit = qobject_cast<QLineEdit*>(line->widget());
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // Inserting goes through the line edit's maximum length, as typing does, so 8 of the 40
    // characters are lost.
    edit->insert(QString(40, QLatin1Char('a')));
    EXPECT_EQ(edit->text().size(), 32);
    auto* text = qobject_cast<QPlainTextEdit*>(memo->widget());
    ASSERT_NE(text, nullptr);
    // QPlainTextEdit has no maximum length of its own, so the cut from 300 to 255 has to come from
    // the control.
    text->insertPlainText(QString(300, QLatin1Char('b')));
    EXPECT_EQ(text->toPlainText().size(), 255);
    ASSERT_TRUE(memo->TakeValueFromWindow());
    EXPECT_EQ(memo->GetValueText()->size(), 255u);

    const std::wstring value = L"twelve chars";
    line->SetValueText(&value);
    EXPECT_EQ(edit->text(), QStringLiteral("twelve chars"));
    // A lower limit works on what is already there: of the 12 characters the first six remain, in
    // the stored value and in the widget alike.
    line->SetTextLimit(6);
    EXPECT_EQ(*line->GetValueText(), L"twelve");
    EXPECT_EQ(edit->text(), QStringLiteral("twelve"));
    // False reports that nothing was changed, since the line already shows this text.
    EXPECT_FALSE(line->SetTextIfDifferent(L"twelve"));
    // A null pointer is accepted and empties the line.
    line->SetValueText(nullptr);
    EXPECT_EQ(edit->text(), QString());
}

TEST_F(RuntimeControls, ARequiredStringIsIncompleteUntilItHoldsText) {
    auto* line = makeAs<CTNStringControl>(CTNDataControl::kString, kShown | kStyleHighlight);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(background(*line), QColor(255, 180, 140));
    // False means incomplete: the string is required and the line is still empty.
    EXPECT_FALSE(line->TakeValueFromWindow());
    // Trailing spaces are removed when the value is taken, so "value   " is stored as "value".
    qobject_cast<QLineEdit*>(line->widget())->setText(QStringLiteral("value   "));
    EXPECT_TRUE(line->TakeValueFromWindow());
    EXPECT_EQ(*line->GetValueText(), L"value");
    // A successful take also ends the highlight, and the background changes with it.
    EXPECT_FALSE(line->isHighlighted());
    EXPECT_NE(background(*line), QColor(255, 180, 140));
}

TEST_F(RuntimeControls, ARequiredDropDownListIsIncompleteUntilAnItemIsChosen) {
    auto* combo = makeAs<CTNComboControl>(CTNDataControl::kCombo, kShown | kStyleHighlight | kStyleDropList);
    ASSERT_NE(combo, nullptr);
    combo->addItem(L"Red");
    combo->addItem(L"Green");
    QComboBox* box = combo->box();
    EXPECT_FALSE(box->isEditable());
    // QComboBox selects the first item added to an empty box by itself. The control has to undo
    // that, or a required list would look answered before the user chose.
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->palette().color(QPalette::Button), QColor(255, 180, 140));
    EXPECT_FALSE(combo->TakeValueFromWindow());
    // A failed take leaves the highlight on, so the user still sees what is wanted.
    EXPECT_TRUE(combo->isHighlighted());
    box->setCurrentIndex(1);
    EXPECT_TRUE(combo->TakeValueFromWindow());
    EXPECT_EQ(*combo->GetValueText(), L"Green");
    EXPECT_FALSE(combo->isHighlighted());
    EXPECT_NE(box->palette().color(QPalette::Button), QColor(255, 180, 140));
}

TEST_F(RuntimeControls, SettingAChoicesTextFindsTheFirstItemStartingWithIt) {
    auto* list = makeAs<CTNComboControl>(CTNDataControl::kCombo, kShown | kStyleDropList);
    auto* editable = makeAs<CTNComboControl>(CTNDataControl::kCombo, kShown);
    ASSERT_TRUE(list && editable);
    for (auto* combo : {list, editable}) {
        combo->addItem(L"Apple");
        combo->addItem(L"Banana");
    }
    const std::wstring ban = L"ban";
    const std::wstring cherry = L"Cherry";
    // The match ignores case and needs only the start of an item: "ban" finds "Banana" at index 1.
    // The value stays "ban" as given and does not become the item's text.
    list->SetValueText(&ban);
    EXPECT_EQ(list->box()->currentIndex(), 1);
    EXPECT_EQ(*list->GetValueText(), L"ban");
    // With no matching item a list loses its selection but keeps its earlier value, so box and
    // value differ here.
    list->SetValueText(&cherry);
    EXPECT_EQ(list->box()->currentIndex(), -1);
    EXPECT_EQ(*list->GetValueText(), L"ban");
    // An editable box accepts a text that is none of its items, and the value follows it.
    editable->SetValueText(&cherry);
    EXPECT_EQ(editable->box()->currentText(), QStringLiteral("Cherry"));
    EXPECT_EQ(*editable->GetValueText(), L"Cherry");
    editable->SetValueText(nullptr);
    EXPECT_EQ(*editable->GetValueText(), L"");
    EXPECT_TRUE(editable->box()->isEditable());
}

TEST_F(RuntimeControls, YesAndNoGiveTheirTextsAndABoolean) {
    auto* yesNo = makeAs<CTNYesNoComboControl>(CTNDataControl::kYesNoCombo, kShown);
    ASSERT_NE(yesNo, nullptr);
    ASSERT_EQ(yesNo->box()->count(), 2);
    EXPECT_EQ(yesNo->box()->currentIndex(), -1);
    // Replaces the texts the value is given in, first for yes and then for no; index 0 now reads
    // as "1" and index 1 as "0".
    yesNo->SetTrueFalseTexts(L"1", L"0");
    yesNo->box()->setCurrentIndex(0);
    ASSERT_TRUE(yesNo->TakeValueFromWindow());
    // Starts as true so that the check below proves GetBoolean writes false.
    bool incomplete = true;
    EXPECT_TRUE(yesNo->GetBoolean(&incomplete));
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(*yesNo->GetValueText(), L"1");
    yesNo->box()->setCurrentIndex(1);
    ASSERT_TRUE(yesNo->TakeValueFromWindow());
    EXPECT_FALSE(yesNo->GetBoolean());
    EXPECT_EQ(*yesNo->GetValueText(), L"0");

    // A required one stays incomplete, whatever it shows.
    auto* required = makeAs<CTNYesNoComboControl>(CTNDataControl::kYesNoCombo, kShown | kStyleHighlight);
    ASSERT_NE(required, nullptr);
    required->box()->setCurrentIndex(0);
    EXPECT_FALSE(required->TakeValueFromWindow());
    // The flag is still false from the first combo, so true can only come from this call.
    required->GetBoolean(&incomplete);
    EXPECT_TRUE(incomplete);
}

TEST_F(RuntimeControls, ACheckBoxIsCheckedByTrueOrYesAlone) {
    const std::wstring lower = L"true";
    const std::wstring upper = L"True";
    const std::wstring yes = L"Yes";
    // The comparison respects case: "True" checks the box, "true" does not.
    for (const auto& [text, checked] : {std::pair{&lower, false}, {&upper, true}, {&yes, true}}) {
        auto* check = makeAs<CTNButtonControl>(CTNDataControl::kCheckBox, kShown | 0x3, text);
        ASSERT_NE(check, nullptr);
        auto* box = qobject_cast<QCheckBox*>(check->widget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isChecked(), checked) << text->c_str();
        // The initial text sets only the check mark and never becomes the caption.
        EXPECT_EQ(box->text(), QString());
        // The value reads back as "Yes" or "No" whichever word set it, so "True" returns as "Yes".
        EXPECT_EQ(*check->GetValueText(), checked ? L"Yes" : L"No");
        // An unchecked box is a complete answer as well.
        EXPECT_TRUE(check->TakeValueFromWindow());
    }
    // Constructed without Create, so there is no widget to ask and a fixed text is returned.
    CTNButtonControl unmade(1400, CTNDataControl::kCheckBox);
    EXPECT_EQ(*unmade.GetValueText(), L"Not Valid");
}

TEST_F(RuntimeControls, AGroupBoxStyleMakesAFrameAndAButtonTakesItsCaption) {
    const std::wstring caption = L"Group";
    // A check box is asked for, but the low style bits make it a frame, and kind() then reports
    // the frame. Code that looks at the kind must use kind(), not the value it passed in.
    auto* frame = makeAs<CTNButtonControl>(CTNDataControl::kCheckBox, kStyleVisible | 0x7, &caption);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->kind(), CTNDataControl::kFrame);
    EXPECT_EQ(frame->className(), L"TNIDDataFrame");
    EXPECT_EQ(qobject_cast<QGroupBox*>(frame->widget())->title(), QStringLiteral("Group"));
    // A frame answers with a fixed text, not with an empty result as a label does.
    EXPECT_EQ(*frame->GetValueText(), L"Static Frame - No data contained");
    auto* button = makeAs<CTNButtonControl>(CTNDataControl::kButton, kShown | kStyleHighlight, &caption);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(qobject_cast<QPushButton*>(button->widget())->text(), QStringLiteral("Group"));
    // With the highlight style a button counts as incomplete, although it has a caption.
    EXPECT_FALSE(button->TakeValueFromWindow());
    const std::wstring renamed = L"Go";
    button->SetValueText(&renamed);
    EXPECT_EQ(qobject_cast<QPushButton*>(button->widget())->text(), QStringLiteral("Go"));
}

TEST_F(RuntimeControls, ALabelSitsTwoPixelsLowerAndHoldsNoValue) {
    const std::wstring text = L"Name";
    auto* label = makeAs<CTNStaticControl>(CTNDataControl::kStatic, 0, &text);
    ASSERT_NE(label, nullptr);
    // With a top of 10 in kRect the label lands at 12.
    EXPECT_EQ(label->widget()->geometry().top(), kRect.top + 2);
    EXPECT_EQ(qobject_cast<QLabel*>(label->widget())->text(), QStringLiteral("Name"));
    // No value, yet the take below succeeds, so a label does not make a dialog incomplete.
    EXPECT_FALSE(label->GetValueText());
    EXPECT_TRUE(label->TakeValueFromWindow());
    // The label was made with style 0, so creation itself adds these bits. The mask leaves room
    // for others.
    EXPECT_EQ(label->style() & 0x50000082u, 0x50000082u);
}

TEST_F(RuntimeControls, ADateTimeTakesTheCalendarTimeItShowsAndKeepsItsFileTimeOtherwise) {
    const std::wstring initial = L"2024-03-05,10:11:12";
    auto* picker = makeAs<CTNDateTimeControl>(CTNDataControl::kDateTime, kShown | kStyleReadOnly, &initial);
    ASSERT_NE(picker, nullptr);
    // Read-only is carried out by disabling the picker; the bit is then gone from the stored style
    // and the parse bit is set.
    EXPECT_FALSE(picker->picker()->isEnabled());
    EXPECT_EQ(picker->style() & kStyleReadOnly, 0u);
    EXPECT_NE(picker->style() & kStyleCanParse, 0u);
    ASSERT_TRUE(picker->TakeValueFromWindow());
    const auto taken = captureTime::civilFromFileTime(picker->fileTime());
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->year, 2024);
    EXPECT_EQ(taken->month, 3);
    EXPECT_EQ(taken->day, 5);
    // The picker displays only the date, but the time of the initial text survives the take.
    EXPECT_EQ(taken->hour, 10);
    EXPECT_EQ(taken->second, 12);
    EXPECT_EQ(*picker->GetValueText(), L"2024-03-05");
    // Quoted parts are copied as they are; MM is the month (03) and mm the minute (11).
    EXPECT_EQ(*picker->GetValueText(L"yyyy'/'MM'/'dd' 'HH':'mm"), L"2024/03/05 10:11");
    EXPECT_EQ(picker->picker()->displayFormat(), QStringLiteral("yyyy-MM-dd"));

    // A file time before 1900 shows the zero time and is kept as given.
    picker->SetFileTime(captureTime::fileTimeFromCivil({1700, 1, 1, 0, 0, 0, 0}).value());
    EXPECT_EQ(picker->picker()->date(), QDate(1970, 1, 1));
    // 2023/02/30 is no date: the file time read before it stays.
    const std::int64_t before = picker->fileTime();
    // The parser gives no result for such a date instead of rolling it over to 2 March.
    EXPECT_FALSE(pickerFileTime(L"2023/02/30 00:00:00"));
    EXPECT_EQ(picker->fileTime(), before);
}

TEST_F(RuntimeControls, TheHighlightAndStatesReadBackFromThePalette) {
    auto* line = makeAs<CTNStringControl>(CTNDataControl::kString, kShown | kStyleHighlight);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->widget()->palette().color(QPalette::Base), QColor(255, 180, 140));
    EXPECT_EQ(line->widget()->palette().color(QPalette::Text), QColor(0, 0, 0));
    qobject_cast<QLineEdit*>(line->widget())->setText(QStringLiteral("x"));
    ASSERT_TRUE(line->TakeValueFromWindow());
    EXPECT_EQ(background(*line), QColor(255, 255, 255));
    // A state is only kept until the dialog redraws the control.
    EXPECT_EQ(line->GetDisplayState(), 0);
    line->SetDisplayState(2);
    EXPECT_EQ(line->GetDisplayState(), 2);
    // Setting the state does not touch the palette; the colour changes with Redraw.
    EXPECT_EQ(background(*line), QColor(255, 255, 255));
    EXPECT_TRUE(line->Redraw());
    EXPECT_EQ(background(*line), QColor(255, 100, 100));
    line->SetDisplayState(1);
    line->Redraw();
    EXPECT_EQ(background(*line), QColor(0, 0, 0));
    EXPECT_EQ(line->widget()->palette().color(QPalette::Text), QColor(255, 255, 255));
    // Being described as read-only outranks the state: state 1 is still set, but its black
    // background is gone.
    line->setDescribedReadOnly(true);
    line->Redraw();
    EXPECT_NE(background(*line), QColor(0, 0, 0));
}

TEST_F(RuntimeControls, ATimecodeShowsItsEditsTimeAndGivesItsRecord) {
    auto* timecode = makeAs<CTNTimecodeControl>(CTNDataControl::kTimecode, kShown);
    ASSERT_NE(timecode, nullptr);
    EXPECT_EQ(timecode->id(), 1200);
    EXPECT_EQ(timecode->className(), L"TNIDDataTimecode");
    auto* line = qobject_cast<QLineEdit*>(timecode->widget());
    ASSERT_NE(line, nullptr);
    timecode->SetTimecode(tnTimecode(1, 2, 3, 4, TN_FR_25));
    EXPECT_EQ(line->text(), QStringLiteral("01:02:03:04"));
    EXPECT_EQ(*timecode->GetValueText(), L"01:02:03:04");
    // An empty format gives no result, unlike the call without one.
    EXPECT_FALSE(timecode->GetValueText(L""));
    // An invalid timecode changes nothing.
    timecode->SetTimecode(tnTimecode(1, 2, 3, 40, TN_FR_25));
    // At 25 frames a second the frames run from 0 to 24, so frame 40 is refused and the earlier
    // text stands.
    EXPECT_EQ(line->text(), QStringLiteral("01:02:03:04"));

    line->setFocus();
    timecode->SetTimecode(tnTimecode(10, 0, 0, 2, TN_FR_29_97));
    ASSERT_TRUE(timecode->TakeValueFromWindow());
    // Taking the value also moves the focus away from the line edit.
    EXPECT_FALSE(line->hasFocus());
    // The frame separator follows the rate: a semicolon at 29.97, the usual sign of drop-frame
    // counting, and a colon at 25.
    EXPECT_EQ(*timecode->GetValueText(), L"10:00:00;02");
    EXPECT_EQ(timecode->GetTimecode().hours(), 10u);
    EXPECT_EQ(timecode->GetTimecode().frames(), 2u);
    EXPECT_EQ(timecode->GetTimecode().rate(), TN_FR_29_97);
    EXPECT_EQ(line->text(), QStringLiteral("10:00:00;02"));
}

TEST_F(RuntimeControls, ATimecodeControllerHasNoWindowAndNoValue) {
    // Built directly, because the dialog refuses this kind.
    CTNTimecodeController controller(1800);
    EXPECT_EQ(controller.className(), L"TNIDDataTimecodeController");
    // Succeeds without a parent, as no widget is made; the field name is still stored.
    EXPECT_TRUE(controller.Create(L"pair", kRect, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(controller.fieldName(), L"pair");
    EXPECT_FALSE(controller.GetValueText());
    EXPECT_TRUE(controller.TakeValueFromWindow());
    // False because there is nothing to redraw, not because of an error.
    EXPECT_FALSE(controller.Redraw());
}
