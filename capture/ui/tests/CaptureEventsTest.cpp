// The capture dialog's events driven through its controls' windows: edits,
// choices, tiered choices, focus, the "Process" and "ClearAll" buttons, and
// what the dialog does with the stand-in library's dynamic processing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <string>

#include "CaptureDialogSupport.h"

using namespace captureTest;

namespace {

// A null pointer or a widget of another class both come out of qobject_cast as null, so the result
// needs a check before use; choose() makes that check itself.
QComboBox* comboOf(Capture& capture, const std::wstring& field) {
    return qobject_cast<QComboBox*>(capture.widget(field));
}

// What the operator's choice of an item sends.
void choose(QComboBox* box, int index) {
    // An ASSERT in a helper returns from the helper alone. The failure is recorded, but the
    // calling test goes on with its next line.
    ASSERT_NE(box, nullptr);
    ASSERT_LT(index, box->count());
    box->setCurrentIndex(index);
    // Qt sends activated() for a user's choice and not for setCurrentIndex(), so it is emitted by
    // hand. The index is set first so that a slot reading the box already finds the new item.
    emit box->activated(index);
}

void click(Capture& capture, const std::wstring& field) {
    auto* button = qobject_cast<QPushButton*>(capture.widget(field));
    ASSERT_NE(button, nullptr) << tnUtils::Strings::ToUtf8(field);
    // click() emits its signal before it returns and does nothing on a disabled button, so the
    // tests can check results on the next line.
    button->click();
}

std::wstring captured(Capture& capture, const std::wstring& name) {
    const auto found = capture.m_request.resultValues.find(name);
    return found == capture.m_request.resultValues.end() ? L"<none>" : found->second.toText();
}

QStringList itemsOf(QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// The Base colour expected on a required field while it is empty; kWhite is the one expected once
// it is filled.
const QColor kOrange(255, 180, 140);
const QColor kWhite(255, 255, 255);

// Asks the palette instead of rendered pixels, so the widget need not be painted. The pointer must
// not be null.
QColor background(QWidget* widget) { return widget->palette().color(QPalette::Base); }

}  // namespace

TEST(CaptureDialogEvents, EveryControlOfAKindHasItsEditHandling) {
    // More controls of one kind than any fixed range of identifiers holds.
    std::string texts;
    // Makes t0 to t59, all required, so the last one starts out marked as missing.
    for (int n = 0; n < 60; ++n) texts += "<TextControl fieldID=\"t" + std::to_string(n) + "\" required=\"1\"/>";
    Capture capture("<Dialog><Group>" + texts +
                    "<MemoControl fieldID=\"memo\"/><TimecodeControl fieldID=\"tc\"/></Group></Dialog>");
    capture.dialog();
    // The sixtieth text field has 1059, which fits numbering that starts at 1000 for t0.
    ASSERT_EQ(capture.control(L"t59")->id(), 1059);
    auto* last = qobject_cast<QLineEdit*>(capture.widget(L"t59"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(background(last), kOrange);
    // setText() sends textChanged but neither textEdited nor editingFinished, so the value has to
    // be taken on the plain change, without waiting for the focus to leave. The two trailing
    // spaces are there to be trimmed.
    last->setText(QStringLiteral("typed  "));
    // Taken at once, trailing spaces gone, and no longer marked as missing.
    EXPECT_EQ(captured(capture, L"t59"), L"typed");
    EXPECT_EQ(background(last), kWhite);
    // Emptied again, a required field is marked again.
    last->clear();
    EXPECT_EQ(captured(capture, L"t59"), L"");
    EXPECT_EQ(background(last), kOrange);

    // The memo sits after sixty text fields, so its handling is checked at a high identifier too.
    // The line break must reach the result as a single newline.
    qobject_cast<QPlainTextEdit*>(capture.widget(L"memo"))->setPlainText(QStringLiteral("two\nlines"));
    EXPECT_EQ(captured(capture, L"memo"), L"two\nlines");
}

TEST(CaptureDialogEvents, EditingAnEditableChoiceKeepsTheCaretAndTakesTheText) {
    Capture capture(
        "<Dialog><Group><ChoiceControl fieldID=\"c\" data-set-name=\"s\"/></Group></Dialog>"
        "<ChoiceData><SingleChoiceListData fieldID=\"s\"><data label=\"A\"/></SingleChoiceListData></ChoiceData>");
    auto* box = comboOf(capture, L"c");
    ASSERT_NE(box, nullptr);
    // The definition has no editable attribute, so this pins the default. It also guards the next
    // step, since lineEdit() is null for a box that is not editable.
    ASSERT_TRUE(box->isEditable());
    QLineEdit* line = box->lineEdit();
    line->setText(QStringLiteral("ab"));
    line->setCursorPosition(2);
    // setText() does not send textEdited, which Qt keeps for typing, so the signal is sent by hand
    // once the caret is in place.
    emit line->textEdited(line->text());
    // The list holds only "A", so "ab" shows that text outside the list is accepted as the value.
    EXPECT_EQ(captured(capture, L"c"), L"ab");
    // A handler that wrote the text back into the box could move the caret or select the text, and
    // the operator's next key would then land in the wrong place or replace what was typed.
    EXPECT_EQ(line->cursorPosition(), 2);
    EXPECT_FALSE(line->hasSelectedText());
}

namespace {

// Three boxes of group g share one list and differ by tier, while "elsewhere" is a third tier in
// group h. The data has two special cases: "East" has no third tier below it, and "Anywhere" lies
// under a Tier2 that carries no label.
const std::string kTiers =
    "<Dialog><Group>"
    "<ChoiceControl fieldID=\"region\" data-set-name=\"places\" control-group=\"g\" link=\"Tier1\" editable=\"0\"/>"
    "<ChoiceControl fieldID=\"area\" data-set-name=\"places\" control-group=\"g\" link=\"Tier2\" editable=\"0\"/>"
    "<ChoiceControl fieldID=\"city\" data-set-name=\"places\" control-group=\"g\" link=\"Tier3\" editable=\"0\"/>"
    "<ChoiceControl fieldID=\"elsewhere\" data-set-name=\"places\" control-group=\"h\" link=\"Tier3\" "
    "editable=\"0\"/>"
    "</Group></Dialog>"
    "<ChoiceData><MultiChoiceListData fieldID=\"places\">"
    "<Tier1 label=\"Europe\"><Tier2 label=\"North\"><Tier3 label=\"Oslo\"/><Tier3 label=\"Bergen\"/></Tier2>"
    "<Tier2 label=\"South\"><Tier3 label=\"Rome\"/></Tier2></Tier1>"
    "<Tier1 label=\"Asia\"><Tier2 label=\"East\"/></Tier1>"
    "<Tier1 label=\"Loose\"><Tier2><Tier3 label=\"Anywhere\"/></Tier2></Tier1>"
    "</MultiChoiceListData></ChoiceData>";

}  // namespace

TEST(CaptureDialogTiers, TheSecondAndThirdTiersFollowTheChoicesAbove) {
    Capture capture(kTiers);
    capture.dialog();
    auto* region = comboOf(capture, L"region");
    auto* area = comboOf(capture, L"area");
    auto* city = comboOf(capture, L"city");
    ASSERT_TRUE(region && area && city);
    EXPECT_EQ(itemsOf(region), QStringList({"Europe", "Asia", "Loose"}));
    // Before a first-tier choice the lower boxes hold nothing at all, not even "Anywhere".
    EXPECT_EQ(area->count(), 0);
    EXPECT_EQ(city->count(), 0);

    // A first tier chosen, no second yet: the third holds what no second
    // tier's label files.
    choose(region, 0);
    EXPECT_EQ(itemsOf(area), QStringList({"North", "South"}));
    // Refilling a box selects nothing in it, so the operator has to choose; the first item is not
    // taken by default.
    EXPECT_EQ(area->currentIndex(), -1);
    // "Anywhere" is filed under "Loose" but is listed while "Europe" is chosen, so the first tier
    // does not narrow this list.
    EXPECT_EQ(itemsOf(city), QStringList({"Anywhere"}));
    choose(area, 0);
    EXPECT_EQ(itemsOf(city), QStringList({"Oslo", "Bergen"}));
    choose(city, 1);
    EXPECT_EQ(captured(capture, L"city"), L"Bergen");

    // Another first tier empties the third, chosen or not.
    choose(region, 1);
    EXPECT_EQ(itemsOf(area), QStringList({"East"}));
    // The new area list has no selection, so the city box falls back to the same list as after the
    // first region choice, and "Oslo" and "Bergen" are gone.
    EXPECT_EQ(itemsOf(city), QStringList({"Anywhere"}));
    EXPECT_EQ(city->currentIndex(), -1);
    // Without this reset the request would still pair "Asia" with "Bergen", which was chosen under
    // "Europe".
    EXPECT_EQ(captured(capture, L"city"), L"");
    EXPECT_EQ(captured(capture, L"area"), L"");
    EXPECT_EQ(captured(capture, L"region"), L"Asia");
    // Another control group's boxes are not this cascade's.
    EXPECT_EQ(comboOf(capture, L"elsewhere")->count(), 0);
}

TEST(CaptureDialogEvents, FocusOnAMarkedEmptyChoiceTakesItsFirstItem) {
    Capture capture(
        "<Dialog><Group><ChoiceControl fieldID=\"need\" data-set-name=\"s\" required=\"1\" editable=\"0\"/>"
        "<ChoiceControl fieldID=\"free\" data-set-name=\"s\" editable=\"0\"/></Group></Dialog>"
        "<ChoiceData><SingleChoiceListData fieldID=\"s\"><data label=\"First\"/><data label=\"Second\"/>"
        "</SingleChoiceListData></ChoiceData>");
    auto* need = comboOf(capture, L"need");
    auto* free = comboOf(capture, L"free");
    ASSERT_TRUE(need && free);
    // Both boxes use the same list and start empty; "need" differs by being required, and that is
    // what marks it.
    EXPECT_EQ(background(need), kOrange);
    for (QComboBox* box : {need, free}) {
        QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
        // sendEvent() delivers the event before it returns, so focus handling can be tested
        // without showing or activating a window.
        QApplication::sendEvent(box, &focus);
    }
    EXPECT_EQ(need->currentIndex(), 0);
    EXPECT_EQ(captured(capture, L"need"), L"First");
    EXPECT_NE(background(need), kOrange);
    // This box is just as empty but not required, so passing through it with the Tab key must not
    // make a choice for the operator.
    EXPECT_EQ(free->currentIndex(), -1);
}

TEST(CaptureDialogEvents, ClearAllEmptiesWhatTheOperatorMayChange) {
    Capture capture(
        "<Dialog><Group><TextControl fieldID=\"a\"/><TextControl fieldID=\"fixed\" read-only=\"1\" "
        "import-name=\"Fixed\"/><TextControl fieldID=\"need\" required=\"1\"/>"
        "<ChoiceControl fieldID=\"c\" data-set-name=\"s\" editable=\"0\"/>"
        "<ButtonControl fieldID=\"clear\" label=\"Clear\" action=\"ClearAll\"/>"
        "<ButtonControl fieldID=\"odd\" label=\"Odd\" action=\"Something\"/></Group></Dialog>"
        "<ChoiceData><SingleChoiceListData fieldID=\"s\"><data label=\"A\"/></SingleChoiceListData></ChoiceData>");
    // The import-name ties the field to this source value. It is put into the request before
    // dialog() is called, so that it is there when the dialog first needs it.
    capture.m_request.sourceValues[L"Fixed"] = textItem(L"kept");
    capture.dialog();
    qobject_cast<QLineEdit*>(capture.widget(L"a"))->setText(QStringLiteral("typed"));
    qobject_cast<QLineEdit*>(capture.widget(L"need"))->setText(QStringLiteral("given"));
    choose(comboOf(capture, L"c"), 0);
    // The action "Something" is neither "ClearAll" nor "Process"; clicking the button must leave
    // the typed values alone.
    click(capture, L"odd");
    EXPECT_EQ(captured(capture, L"a"), L"typed");

    click(capture, L"clear");
    EXPECT_EQ(qobject_cast<QLineEdit*>(capture.widget(L"a"))->text(), QString());
    EXPECT_EQ(captured(capture, L"a"), L"");
    // The operator cannot edit a read-only field, so clearing passes over it and the imported
    // value survives.
    EXPECT_EQ(captured(capture, L"fixed"), L"kept");
    EXPECT_EQ(captured(capture, L"need"), L"");
    // Clearing also renews the marking: "need" was filled with "given" and is now missing again.
    EXPECT_EQ(background(capture.widget(L"need")), kOrange);
    EXPECT_EQ(comboOf(capture, L"c")->currentIndex(), -1);
    EXPECT_EQ(captured(capture, L"c"), L"");
    // The button's own field holds its label after the click and is not emptied with the others.
    EXPECT_EQ(captured(capture, L"clear"), L"Clear");
}

namespace {

// The three "Process" buttons cover no trigger, a trigger that names no field, and one that names
// "Pick". "Pick" also has trigger="1", so a choice in it starts processing by itself, while "Mark"
// and "Number" do not.
const std::string kProcessed =
    "<Dialog processor=\"captureTestProcessor\"><Group><TextControl fieldID=\"Echo\"/>"
    "<ChoiceControl fieldID=\"Pick\" data-set-name=\"picks\" trigger=\"1\" editable=\"0\"/>"
    "<ChoiceControl fieldID=\"Mark\" data-set-name=\"picks\" editable=\"0\"/>"
    "<ChoiceControl fieldID=\"Number\" data-set-name=\"numbers\" editable=\"0\"/>"
    "<CheckControl fieldID=\"Tick\"/><TimecodeControl fieldID=\"Start\"/>"
    "<ButtonControl fieldID=\"none\" label=\"None\" action=\"Process\"/>"
    "<ButtonControl fieldID=\"nobody\" label=\"Nobody\" action=\"Process\" trigger=\"Nobody\"/>"
    "<ButtonControl fieldID=\"go\" label=\"Go\" action=\"Process\" trigger=\"Pick\"/></Group></Dialog>"
    "<ChoiceData><SingleChoiceListData fieldID=\"picks\"><data label=\"A\"/><data label=\"B\"/>"
    "</SingleChoiceListData><SingleChoiceListData fieldID=\"numbers\">"
    "<data label=\"One\" value-type=\"integer\" value=\"1\"/><data label=\"Two\" value-type=\"integer\" "
    "value=\"2\"/></SingleChoiceListData></ChoiceData>";

// What the dialog looked like from inside the library's processing.
CDynamicMetadataDlg* g_processed = nullptr;
// Both flags are recorded during the call, because the cursor and the busy state are back to
// normal by the time click() returns.
bool g_waitCursor = false;
bool g_busy = false;

// Runs in the middle of the library's Process call and leaves its findings in the globals for the
// test to check afterwards.
void seeDuringProcess() {
    const QCursor* cursor = QApplication::overrideCursor();
    // overrideCursor() is null when no override is set, which counts here as no wait cursor.
    g_waitCursor = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
    g_busy = g_processed != nullptr && g_processed->isBusy();
}

}  // namespace

TEST(CaptureDialogProcess, ButtonsAndTriggeringChoicesCallTheLibraryWithTheirTrigger) {
    Processor processor("captureTestProcessor.so");
    Capture capture(kProcessed);
    g_processed = &capture.dialog();
    processor.duringProcess(seeDuringProcess);
    // Opening the dialog has already made these two calls. The whole log is compared each time, so
    // an extra or misplaced call fails as well.
    EXPECT_EQ(processor.calls(), "Initialise,PreProcess");

    // A "Process" button without a trigger does nothing.
    click(capture, L"none");
    EXPECT_EQ(processor.calls(), "Initialise,PreProcess");
    click(capture, L"nobody");
    // "Nobody" matches no field, and the call is still made but with an empty trigger.
    EXPECT_EQ(processor.calls(), "Initialise,PreProcess,Process()");
    EXPECT_TRUE(g_waitCursor);
    EXPECT_TRUE(g_busy);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(capture.dialog().isBusy());
    click(capture, L"go");
    EXPECT_EQ(processor.calls(), "Initialise,PreProcess,Process(),Process(Pick)");
    // "Pick" passes its own identifier as the trigger, so the log gains the same entry as from the
    // "go" button.
    choose(comboOf(capture, L"Pick"), 1);
    EXPECT_EQ(processor.calls(), "Initialise,PreProcess,Process(),Process(Pick),Process(Pick)");
    // A choice without the trigger calls nothing.
    choose(comboOf(capture, L"Number"), 0);
    EXPECT_EQ(processor.calls(), "Initialise,PreProcess,Process(),Process(Pick),Process(Pick)");
    EXPECT_EQ(capture.dialog().result(), 0);
    // The global outlives the test while the dialog does not, so the pointer is dropped before it
    // can dangle.
    g_processed = nullptr;
}

TEST(CaptureDialogProcess, TheLibrarysValuesAndStatesAreShownAndAChoiceClearsItsState) {
    Processor processor("captureTestProcessor.so");
    Capture capture(kProcessed);
    capture.dialog();
    auto* mark = comboOf(capture, L"Mark");
    // Taken before processing, so that the red seen later can only come from the library's answer.
    EXPECT_EQ(background(mark), kWhite);
    click(capture, L"go");
    EXPECT_EQ(qobject_cast<QLineEdit*>(capture.widget(L"Echo"))->text(), QStringLiteral("processed"));
    EXPECT_EQ(captured(capture, L"Echo"), L"processed");
    // An integer answer selects the entry of that number, and the value
    // becomes its caption.
    EXPECT_EQ(comboOf(capture, L"Number")->currentText(), QStringLiteral("Two"));
    // The stored item changes kind along with its value: the entry numbered 2 is kept as the text
    // "Two", not as an integer.
    EXPECT_EQ(capture.m_request.resultValues.at(L"Number").kind(), MetaDataDlgDataItem::kText);
    EXPECT_EQ(captured(capture, L"Number"), L"Two");
    EXPECT_TRUE(qobject_cast<QCheckBox*>(capture.widget(L"Tick"))->isChecked());
    EXPECT_EQ(captured(capture, L"Start"), L"01:02:03:04");
    EXPECT_EQ(qobject_cast<QLineEdit*>(capture.widget(L"Start"))->text(), QStringLiteral("01:02:03:04"));
    // State 2 paints the box red until the operator chooses in it.
    EXPECT_EQ(capture.control(L"Mark")->GetDisplayState(), 2);
    EXPECT_EQ(capture.m_request.resultValues.at(L"Mark").state(), 2);
    EXPECT_EQ(background(mark), QColor(255, 100, 100));
    choose(mark, 0);
    // The operator's choice takes the state from 2 to 0, and the white background follows from
    // that.
    EXPECT_EQ(capture.control(L"Mark")->GetDisplayState(), 0);
    EXPECT_EQ(background(mark), kWhite);
    EXPECT_EQ(captured(capture, L"Mark"), L"A");
}

namespace {

// A text field and a "Process" button that triggers it.
std::string processedField(const std::string& field, const std::string& attributes) {
    return "<Dialog processor=\"captureTestProcessor\"><Group><TextControl fieldID=\"" + field + "\" " + attributes +
           "/><ButtonControl fieldID=\"go\" label=\"Go\" action=\"Process\" trigger=\"" + field +
           "\"/></Group></Dialog>";
}

}  // namespace

TEST(CaptureDialogProcess, AnOverrideOkAnswerRunsTheWholeOkSequence) {
    Processor processor("captureTestProcessor.so");
    Capture capture(processedField("Note", "required=\"1\""));
    capture.dialog();
    processor.set("Process", TN_S_METADATA_OVERRIDE_OK);
    click(capture, L"go");
    // The required-field check comes first, as for OK.
    ASSERT_EQ(capture.m_prompts.size(), 1u);
    // Process has already run at this point; the sequence stops at the empty required field, so
    // the dialog stays open with result 0.
    EXPECT_EQ(capture.m_prompts[0], L"Data entry Error: Not all required fields are populated");
    EXPECT_EQ(capture.dialog().result(), 0);
    qobject_cast<QLineEdit*>(capture.widget(L"Note"))->setText(QStringLiteral("given"));
    click(capture, L"go");
    EXPECT_EQ(capture.dialog().result(), QDialog::Accepted);
    // Each click adds one Process(Note). PostProcess, Validate and Save appear once, from the
    // second click, since the first stopped at the required-field check.
    EXPECT_EQ(processor.calls(), "Initialise,PreProcess,Process(Note),Process(Note),PostProcess,Validate,Save");
    EXPECT_EQ(capture.dialog().resultText(), L"saved");

    // A failing answer changes nothing.
    processor.set("reset", 0);
    Capture failing(processedField("Echo", ""));
    failing.dialog();
    processor.set("Process", TN_E_METADATA_INVALID_DATA);
    click(failing, L"go");
    // The test above gets "processed" in a field of this name, so an empty value here shows that
    // nothing is taken over from a failed call.
    EXPECT_EQ(captured(failing, L"Echo"), L"");
    EXPECT_EQ(failing.dialog().result(), 0);
}

TEST(CaptureDialogProcess, ARefusedValidationShowsTheLibrarysValues) {
    Processor validator("captureTestValidator.so");
    Capture capture(
        "<Dialog processor=\"captureTestValidator\"><Group><TextControl fieldID=\"Checked\"/></Group></Dialog>");
    validator.set("Validate", 1);
    // Runs the OK handling directly. The library's refusal keeps the dialog open, and the value it
    // supplies replaces what the field showed.
    capture.dialog().onOk();
    EXPECT_EQ(capture.dialog().result(), 0);
    EXPECT_EQ(qobject_cast<QLineEdit*>(capture.widget(L"Checked"))->text(), QStringLiteral("refused"));
}

TEST(CaptureDialogLayout, TheDialogIsCentredOnItsParent) {
    QWidget parent;
    parent.setGeometry(100, 80, 1000, 600);
    Capture capture("<Dialog width=\"400\"/>");
    // The parent has to be set before the first dialog() call, as the position is worked out from
    // it.
    capture.m_parent = &parent;
    const QRect placed = capture.dialog().geometry();
    EXPECT_EQ(placed.size(), QSize(400, 50));
    // One pixel of tolerance covers the rounding in QRect::center(). Here the parent spans x 100
    // to 1099, centre 599, and a centred dialog spans 400 to 799, also centre 599.
    EXPECT_LE(std::abs(placed.center().x() - parent.frameGeometry().center().x()), 1);
    EXPECT_LE(std::abs(placed.center().y() - parent.frameGeometry().center().y()), 1);
}

namespace {

// Answers the capture dialog once it runs modally: OK or Cancel.
void answerWhenShown(bool ok, int triesLeft = 500) {
    // runDialog() blocks while the dialog is open, so the answer is scheduled beforehand and fires
    // inside the dialog's own event loop.
    QTimer::singleShot(10, [ok, triesLeft] {
        auto* shown = dynamic_cast<CDynamicMetadataDlg*>(QApplication::activeModalWidget());
        if (!shown) {
            // No capture dialog is modal yet, so it tries again in 10 ms. With 500 tries left at
            // the start it keeps looking for about five seconds, then stops without answering.
            if (triesLeft > 0) answerWhenShown(ok, triesLeft - 1);
            return;
        }
        (ok ? shown->okButton() : shown->cancelButton())->click();
    });
}

}  // namespace

TEST(CaptureContainerDialog, TheInstalledDialogsOkAndCancelAnswerEachRun) {
    dialogApplication();
    const auto folder = halvex::test::freshDir("capture-container");
    halvex::test::writeFile(folder / "tnMDC.xml",
                            "<TolvernMetadataCaptureDefinition version=\"2.0\"><Dialog><Group>"
                            "<TextControl fieldID=\"TNUserFilename\" import-name=\"User\"/></Group></Dialog>"
                            "</TolvernMetadataCaptureDefinition>");
    installCaptureDialog([](const std::wstring&, const std::wstring&, bool) { return true; });
    CMetadataCaptureContainer container(nullptr, ToWide(folder.string()), L"tnMDC.xml");
    // Both requests name the same clip and differ only in the user, so the runs can be compared
    // directly.
    const auto request = [&](const std::wstring& user) {
        MetadataCaptureRequest made;
        made.secondFilePath = ToWide((folder / "clip01.mxf").string());
        made.sourceValues[L"User"] = textItem(user);
        return made;
    };
    MetadataCaptureRequest first = request(L"first");
    std::wstring text;
    answerWhenShown(true);
    EXPECT_TRUE(container.runDialog(first, text));
    // The text handed back is the value of TNUserFilename, which was imported from the "User"
    // source value.
    EXPECT_EQ(text, L"first");
    // The result is written beside the clip: clip01.mxf gives clip01_TN.xml.
    EXPECT_TRUE(std::filesystem::exists(folder / "clip01_TN.xml"));
    EXPECT_EQ(first.definitionFolder, ToWide(folder.string() + "/"));

    MetadataCaptureRequest second = request(L"second");
    answerWhenShown(false);
    EXPECT_FALSE(container.runDialog(second, text));
    EXPECT_EQ(second.definitionFolder, first.definitionFolder);
    // A cancelled run still fills in the request's results, so a caller must go by the return
    // value to know whether to use them.
    EXPECT_EQ(second.resultValues.at(L"TNUserFilename").getString(), L"second");
    // The runner belongs to the class and not to this container, so it would stay installed for
    // later tests if it were not cleared.
    CMetadataCaptureContainer::SetCaptureRunner({});
}
