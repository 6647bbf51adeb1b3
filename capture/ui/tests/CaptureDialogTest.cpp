// The capture dialog over small definitions written at test time: its
// geometry, the values it starts from, the OK check and the exported file,
// which xmllint checks and reads back.
#include <gtest/gtest.h>

#include <QWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "CaptureDialogSupport.h"
#include "tnEDLWriter.h"

using tnUtils::Strings::ToWide;
using namespace captureTest;

// A definition without a width gives 800 pixels. OK is expected at x 630 to 705 and Cancel at 715
// to 790, so 10 pixels separate them and 10 remain at the right edge.
TEST(CaptureDialogLayout, WithoutGroupsOnlyOkAndCancelRemain) {
    Capture capture("<Dialog title=\"Empty\"/>");
    auto& dialog = capture.dialog();
    EXPECT_EQ(dialog.width(), 800);
    EXPECT_EQ(dialog.height(), 6 + 44);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Empty"));
    EXPECT_EQ(dialog.okButton()->geometry(), QRect(800 - 170, 50 - 34, 75, 24));
    EXPECT_EQ(dialog.cancelButton()->geometry(), QRect(800 - 85, 50 - 34, 75, 24));
}

// Positions are worked out by hand from the layout's margins and steps, so a change to any of
// these constants has to be followed here as well as in the dialog.
TEST(CaptureDialogLayout, ControlsFlowAfterTheLongestLabelAndRowsStepByTheirHeight) {
    Capture capture(
        "<Dialog width=\"600\"><Group drawbox=\"0\"><TextControl fieldID=\"bare\"/></Group>"
        "<Group label=\"g\"><TextControl fieldID=\"a\" label=\"Name\" width=\"100\"/>"
        "<MemoControl fieldID=\"m\" label=\"Notes\" width=\"200\"/><NewLine/>"
        "<TextControl fieldID=\"b\" label=\"B\"/><NewLine/>"
        "<ButtonControl fieldID=\"p\" label=\"One\"/><ButtonControl fieldID=\"q\" label=\"Two\"/></Group></Dialog>");
    auto& dialog = capture.dialog();
    // No labels: 12 in from the group's left edge.
    ASSERT_NE(capture.widget(L"bare"), nullptr);
    // With no width in the definition the edit is 22 wide. Its left edge is the group's 12 plus
    // 12, and its top is the 6 above the group plus 12.
    EXPECT_EQ(capture.widget(L"bare")->geometry(), QRect(24, 18, 22, 20));
    // The first group ends at 38 + 16, the second starts 6 lower.
    const int top = 54 + 6 + 12;
    // The longest label of the group, "Notes" with 5 characters, sets one column width for all its
    // labels at half of 12 per character: 30 pixels. The shorter "Name" and "B" get the same
    // column, which keeps the rows aligned.
    const int labelWidth = 5 * 12 / 2;
    const int left = 12 + 6 + labelWidth + 6;
    // Here top is 72 and left is 12 + 6 + 30 + 6 = 54. The edit thus ends at 154, and the memo
    // follows at 154 + 30 + 12 = 196, which leaves room for its own label.
    EXPECT_EQ(capture.widget(L"a")->geometry(), QRect(left, top, 100, 20));
    EXPECT_EQ(capture.widget(L"m")->geometry(), QRect(left + 100 + labelWidth + 12, top, 200, 40));
    // After the memo's row 40 lower, after an ordinary row 30.
    EXPECT_EQ(capture.widget(L"b")->geometry().topLeft(), QPoint(left, top + 40));
    // The third row is at 72 + 40 + 30 = 142: the memo's row counts 40 and the row of "b" counts
    // 30.
    EXPECT_EQ(capture.widget(L"p")->geometry(), QRect(left, top + 70, 22, 20));
    EXPECT_EQ(capture.widget(L"q")->geometry(), capture.widget(L"p")->geometry());
    // The sum is 72 + 70 + 20 + 16 + 6 + 44 = 228. The last control ends at 162, the 16 closes the
    // group as it did for the first one, and 6 + 44 is the height of the empty dialog.
    EXPECT_EQ(dialog.height(), top + 70 + 20 + 16 + 6 + 44);
    // Labels sit on the row, 2 pixels lower.
    int labels = 0;
    // Looks for the label of "a" by position: x 18 is the group's 12 plus 6, and y is 74. The
    // label of "m" is on the same row but further right, and that of "B" is lower, so exactly one
    // may match.
    for (const auto& control : dialog.controls())
        if (control->kind() == CTNDataControl::kStatic) {
            // The cast depends on the kind check before it. A timecode controller is also a
            // CTNDataControl but has no window and does not derive from CTNWindowControl.
            const auto geometry = static_cast<CTNWindowControl&>(*control).widget()->geometry();
            if (geometry.left() == 18 && geometry.top() == top + 2) ++labels;
        }
    EXPECT_EQ(labels, 1);
}

// The counters belong to the process, so one run proves nothing about the reset. Without it the
// second dialog would give "a" 1002 and "d" 1101. The date control between the two text controls
// also shows that kinds count separately, as "b" still gets 1001.
TEST(CaptureDialogLayout, EveryDialogNumbersItsControlsAgain) {
    for (int run = 0; run < 2; ++run) {
        Capture capture(
            "<Dialog><Group drawbox=\"0\"><TextControl fieldID=\"a\"/><DateTimeControl fieldID=\"d\"/>"
            "<TextControl fieldID=\"b\"/></Group></Dialog>");
        capture.dialog();
        EXPECT_EQ(capture.control(L"a")->id(), 1000);
        EXPECT_EQ(capture.control(L"d")->id(), 1100);
        EXPECT_EQ(capture.control(L"b")->id(), 1001);
    }
}

// SourceTapeID is given in both the source and the session values, so the test can tell which one
// wins, for a direct import and for a reference inside a formatting text.
TEST(CaptureDialogValues, ImportBeatsSessionAndFormattingFillsReferences) {
    Capture capture(
        "<Dialog><Group><TextControl fieldID=\"tape\" import-name=\"SourceTapeID\"/>"
        "<TextControl fieldID=\"label\" formatting=\"Tape ^SourceTapeID^ of ^SESSION-DATE^^Missing^\"/>"
        "<TextControl fieldID=\"pct\" formatting=\"50^%\"/>"
        "<TextControl fieldID=\"Y\" export-name=\"X\" import-name=\"SESSION-USER\"/></Group></Dialog>");
    capture.m_request.sourceValues[L"SourceTapeID"] = textItem(L"T42");
    capture.m_request.sessionValues[L"SourceTapeID"] = textItem(L"session tape");
    capture.m_request.sessionValues[L"SESSION-DATE"] = textItem(L"2026/12/19");
    capture.m_request.sessionValues[L"SESSION-USER"] = textItem(L"operator");
    capture.dialog();
    auto& values = capture.m_request.resultValues;
    EXPECT_EQ(values.at(L"tape").getString(), L"T42");
    // The references become "T42" and "2026/12/19", and ^Missing^, which names no value, becomes
    // empty text instead of staying visible.
    EXPECT_EQ(values.at(L"label").getString(), L"Tape T42 of 2026/12/19");
    // A single caret with no partner is dropped and the text after it stays, so "50^%" gives
    // "50%".
    EXPECT_EQ(values.at(L"pct").getString(), L"50%");
    // The formatted text has to reach the control as well as the result values, since the control
    // is what the user sees and edits.
    EXPECT_EQ(*capture.control(L"label")->GetValueText(), L"Tape T42 of 2026/12/19");
    // Collecting files a value under its export name where there is one. The field "Y" is imported
    // from SESSION-USER, so "operator" ends up under "X" and no entry "Y" may remain.
    capture.dialog().collectAll();
    EXPECT_EQ(values.count(L"Y"), 0u);
    EXPECT_EQ(values.at(L"X").getString(), L"operator");
}

// The same dialog is pressed twice, first with the required field empty and then filled, to show
// that a refusal leaves it usable.
TEST(CaptureDialogOk, ARequiredFieldStaysOrangeAndRefusesOkUntilFilled) {
    Capture capture("<Dialog><Group><TextControl fieldID=\"TNUserFilename\" required=\"1\"/></Group></Dialog>");
    auto& dialog = capture.dialog();
    auto* edit = capture.widget(L"TNUserFilename");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(255, 180, 140));
    dialog.onOk();
    ASSERT_EQ(capture.m_prompts.size(), 1u);
    EXPECT_EQ(capture.m_prompts[0], L"Data entry Error: Not all required fields are populated");
    // QDialog's result is 0 before it is closed, and Rejected is 0 too, so this line shows just
    // that the dialog was not accepted. The second OK further down shows that it can still be
    // completed.
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_FALSE(std::filesystem::exists(capture.m_folder / "clip01_TN.xml"));

    // The cast holds because a TextControl is made as the string kind. The text is set through the
    // control so that its window and its stored value agree when OK reads them.
    static_cast<CTNStringControl*>(capture.control(L"TNUserFilename"))->SetTextIfDifferent(L"final cut");
    dialog.onOk();
    // The count is still the one from the refused attempt: the second OK asked and reported
    // nothing.
    EXPECT_EQ(capture.m_prompts.size(), 1u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.resultText(), L"final cut");
    EXPECT_TRUE(std::filesystem::exists(capture.m_folder / "clip01_TN.xml"));
}

// The padded texts check trimming: "clip01   " and "user name   " must reach the file and the
// result text without their trailing spaces. No tape is given, so the clip's UID is expected to be
// the source name.
TEST(CaptureExport, TheResultFileHoldsTheClipAndEveryValue) {
    HALVEX_NEED_TOOLS("xmllint");
    Capture capture(
        "<Dialog><Group><TextControl fieldID=\"TNUserFilename\"/><TextControl fieldID=\"Note\"/>"
        "</Group></Dialog>");
    auto& imports = capture.m_request.sourceValues;
    imports[L"SourceName"] = textItem(L"clip01   ");
    imports[L"SourceFramerate"] = integerItem(30);
    MetaDataDlgDataItem drop;
    drop.setBoolean(true);
    imports[L"SourceDropframe"] = drop;
    imports[L"SourceVideoTracks"] = integerItem(1);
    imports[L"SourceAudioTracks"] = integerItem(4);
    capture.dialog();
    static_cast<CTNStringControl*>(capture.control(L"TNUserFilename"))->SetTextIfDifferent(L"user name   ");
    static_cast<CTNStringControl*>(capture.control(L"Note"))->SetTextIfDifferent(L"a <note> & more");
    capture.dialog().onOk();
    ASSERT_EQ(capture.dialog().result(), QDialog::Accepted);
    EXPECT_EQ(capture.dialog().resultText(), L"user name");
    const auto file = capture.m_folder / "clip01_TN.xml";
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto lint = halvex::test::run({"xmllint", "--noout", file.string()});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    EXPECT_EQ(xpath(file, "name(/*)"), "TolvernEDL");
    EXPECT_EQ(xpath(file, "string(//Clip/UID)"), "clip01");
    EXPECT_EQ(xpath(file, "string(//Clip/Title)"), "clip01");
    EXPECT_EQ(xpath(file, "count(//Clip)"), "1");
    EXPECT_EQ(xpath(file, "string(//Clip/File)"), "user name");
    // XPath's string() gives the text after entities are decoded. Reading back the same
    // characters, together with the lint above, shows that the writer escaped < and &.
    EXPECT_EQ(xpath(file, "string(//CustomData[@name='Note'])"), "a <note> & more");
    EXPECT_EQ(xpath(file, "string(//CustomData[@name='TNUserFilename'])"), "user name");
    EXPECT_EQ(xpath(file, "string(//Clip/NumberAudioTracks)"), "4");
    // 30 frames with drop frame: the writer's rate code 3.
    EXPECT_EQ(ToWide(xpath(file, "string(/TolvernEDL/FrameRate)")), tnEDLWriter::frameRateText(EFrameRate(3)));
}

// The prompt answers no, so the overwrite question is declined. A single prompt is expected, which
// means that a cancel is not reported as an export error on top of the question.
TEST(CaptureExport, CancelAtTheOverwriteQuestionKeepsTheFileAndAnUnwritableFolderFails) {
    Capture capture("<Dialog/>");
    const auto file = capture.m_folder / "clip01_TN.xml";
    halvex::test::writeFile(file, "old");
    capture.m_answer = false;
    capture.dialog().onOk();
    EXPECT_EQ(capture.dialog().result(), QDialog::Rejected);
    ASSERT_EQ(capture.m_prompts.size(), 1u);
    EXPECT_NE(capture.m_prompts[0].find(L"Output file already exists."), std::wstring::npos);
    EXPECT_FALSE(capture.m_request.outputWritten);
    EXPECT_EQ(halvex::test::readFile(file), "old");
    // Both writers ask, and a cancel is the capture's own answer.
    for (const std::string version : {"2.0", "1.0"}) {
        // Runs the question through both export paths, as the definition's version selects the
        // writer. Each capture declines first and then agrees on the same dialog, so a cancel must
        // leave nothing behind that blocks a later export.
        SCOPED_TRACE(version);
        Capture asked("<Dialog/>", version);
        halvex::test::writeFile(asked.m_folder / "clip01_TN.xml", "old");
        asked.m_answer = false;
        std::wstring kept;
        EXPECT_EQ(asked.dialog().exportResult(kept), TN_S_METADATA_CANCELLED);
        EXPECT_EQ(halvex::test::readFile(asked.m_folder / "clip01_TN.xml"), "old");
        asked.m_answer = true;
        // Agreeing gives 1 and sets outputWritten, in contrast to the cancel code above. Callers
        // have to tell three outcomes apart: done, cancelled and, as checked below, a negative
        // failure.
        EXPECT_EQ(asked.dialog().exportResult(kept), 1);
        EXPECT_TRUE(asked.m_request.outputWritten);
        EXPECT_NE(halvex::test::readFile(asked.m_folder / "clip01_TN.xml"), "old");
    }

    std::wstring base;
    // The dialog already exists when the path changes, so this also relies on the output name
    // being worked out from the request at export time. The folder "missing" was not created,
    // hence the writer cannot open its file there.
    capture.m_request.secondFilePath = ToWide((capture.m_folder / "missing" / "clip01.mxf").string());
    EXPECT_LT(capture.dialog().exportResult(base), 0);
    EXPECT_EQ(CDynamicMetadataDlg::outputFileName(L"/media/clip01.mxf"), L"/media/clip01_TN.xml");
}

// Compares the complete file with a stored one, so that even spacing, element order or the way a
// quote is escaped cannot change unnoticed. An intended change of the output needs the matching
// golden updated too.
TEST(CaptureExport, EachWriterWritesItsGolden) {
    HALVEX_NEED_TOOLS("xmllint");
    for (const std::string version : {"1.0", "2.0"}) {
        SCOPED_TRACE(version);
        Capture capture(
            "<Dialog><Group><TextControl fieldID=\"TNUserFilename\" import-name=\"User\"/>"
            "<TextControl fieldID=\"Note\" import-name=\"Note\"/></Group></Dialog>",
            version);
        auto& imports = capture.m_request.sourceValues;
        imports[L"SourceName"] = textItem(L"clip01");
        imports[L"SourceTapeID"] = textItem(L"TAPE7");
        imports[L"User"] = textItem(L"user name");
        // Holds the characters that XML treats specially. A quote may stand plain or escaped in
        // element text, and the golden fixes which form is written.
        imports[L"Note"] = textItem(L"a <note> & \"more\"");
        imports[L"SourceFramerate"] = integerItem(25);
        imports[L"SourceVideoTracks"] = integerItem(1);
        imports[L"SourceAudioTracks"] = integerItem(2);
        MetaDataDlgDataItem start;
        // Start and end share one frame rate code and are constants, like the other imports,
        // because the comparison needs the same output on each run.
        start.setTimecode(tnTimecode(10, 0, 0, 0, EFrameRate(1)));
        imports[L"SourceSOM"] = start;
        MetaDataDlgDataItem end;
        end.setTimecode(tnTimecode(10, 0, 10, 0, EFrameRate(1)));
        imports[L"SourceEOM"] = end;
        const auto file = okAndLint(capture);
        const std::string golden = "capture_export_" + version + ".xml";
        EXPECT_EQ(halvex::test::readFile(file), halvex::test::readFile(halvex::test::buildBin() / golden))
            << "written to " << file;
    }
}

// The choice depends on the version beginning with "1.", not with "1": "10" goes to the writer
// although its first character matches, and so does an empty version.
TEST(CaptureExport, VersionsOneDotUseTheDocumentModelAndOthersTheWriter) {
    HALVEX_NEED_TOOLS("xmllint");
    struct Case {
        std::string version;
        bool documentModel;
    };
    for (const Case& test :
         {Case{"1.0", true}, Case{"1.2", true}, Case{"2.0", false}, Case{"10", false}, Case{"", false}}) {
        SCOPED_TRACE(test.version);
        Capture capture("<Dialog><Group><TextControl fieldID=\"TNJobName\" import-name=\"Job\"/></Group></Dialog>",
                        test.version);
        auto& imports = capture.m_request.sourceValues;
        imports[L"SourceName"] = textItem(L"clip01");
        // The trailing spaces must be gone wherever the tape name is used; the writer's cases
        // expect "TAPE7" as both UID and result text.
        imports[L"SourceTapeID"] = textItem(L"TAPE7  ");
        imports[L"Job"] = textItem(L"job 9");
        imports[L"SourceFramerate"] = integerItem(30);
        MetaDataDlgDataItem drop;
        drop.setBoolean(true);
        imports[L"SourceDropframe"] = drop;
        const auto file = okAndLint(capture);
        EXPECT_EQ(xpath(file, "string(//Clip/Title)"), "clip01");
        EXPECT_EQ(xpath(file, "string(//CustomData[@name='TNJobName'])"), "job 9");
        if (test.documentModel) {
            // The file's version belongs to the format written, not to the definition: definitions
            // 1.0 and 1.2 both give 1.1, while "10" and the empty version give 2.0. XPath is
            // case-sensitive, so "Version" here and "version" in the other branch are different
            // attributes.
            EXPECT_EQ(xpath(file, "string(/TolvernEDL/@Version)"), "1.1");
            // The job name stands in for the tape as the identifier and the base name.
            EXPECT_EQ(xpath(file, "string(//Clip/UID)"), "job 9");
            // This format keeps the rate in the clip, where 30 frames with the drop-frame flag are
            // written as "DF".
            EXPECT_EQ(xpath(file, "string(//Clip/FrameRate)"), "DF");
            EXPECT_EQ(capture.dialog().resultText(), L"job 9");
        } else {
            EXPECT_EQ(xpath(file, "string(/TolvernEDL/@version)"), "2.0");
            EXPECT_EQ(xpath(file, "string(//Clip/UID)"), "TAPE7");
            EXPECT_EQ(capture.dialog().resultText(), L"TAPE7");
        }
    }
}

// Three captures run one after the other, because remembered values pass from one dialog to the
// next. The order matters: the failing export comes first, so that anything it wrongly kept would
// show up in the second dialog.
TEST(CaptureDialogRemember, OnlyASuccessfulOkKeepsTheValuesAndNeverAPassword) {
    const std::string body =
        "<Dialog><Group><TextControl fieldID=\"who\" remember=\"1\"/>"
        "<TextControl fieldID=\"secret\" remember=\"1\" password_hide=\"1\"/></Group></Dialog>";
    // Asking for a control builds the dialog on first use, so whatever a test changes in the
    // request beforehand is in place by then.
    const auto fill = [](Capture& capture, const std::wstring& who) {
        static_cast<CTNStringControl*>(capture.control(L"who"))->SetTextIfDifferent(who);
        static_cast<CTNStringControl*>(capture.control(L"secret"))->SetTextIfDifferent(L"pw");
    };
    {
        // An export that cannot write keeps nothing.
        Capture failing(body);
        // Points the output into a folder that was not created, which makes the export fail after
        // the values have been collected.
        failing.m_request.secondFilePath = ToWide((failing.m_folder / "missing" / "clip.mxf").string());
        fill(failing, L"lost");
        failing.dialog().onOk();
        EXPECT_EQ(failing.dialog().result(), QDialog::Rejected);
        ASSERT_EQ(failing.m_prompts.size(), 1u);
        EXPECT_EQ(failing.m_prompts[0], L"Data export Error: Problem with metadata process plugin");
    }
    {
        Capture fresh(body);
        // Empty text proves that "lost" was not kept. It also needs "who" to have no remembered
        // value from elsewhere when this test starts.
        EXPECT_EQ(*fresh.control(L"who")->GetValueText(), L"");
        fill(fresh, L"operator");
        fresh.dialog().onOk();
        EXPECT_EQ(fresh.dialog().result(), QDialog::Accepted);
    }
    Capture next(body);
    EXPECT_EQ(*next.control(L"who")->GetValueText(), L"operator");
    // The field asks for both remember and password_hide, and it was filled before the successful
    // OK, so the empty text shows that hiding wins over remembering.
    EXPECT_EQ(*next.control(L"secret")->GetValueText(), L"");
}

// The definition's body is just the opening tag, since kRequiredNote supplies the group and closes
// the dialog. Its required Note is filled from the imports, so an empty field cannot be the cause
// of the first refusal.
TEST(CaptureProcessor, AValidatorOnlyValidatesThenTheDialogExports) {
    Processor validator("captureTestValidator.so");
    Capture capture("<Dialog processor=\"captureTestValidator\">" + kRequiredNote);
    capture.m_request.sourceValues[L"Note"] = textItem(L"n");
    validator.set("Validate", 1);
    capture.dialog().onOk();
    // Refused: the dialog stays open with the library's values.
    EXPECT_EQ(capture.dialog().result(), 0);
    EXPECT_EQ(capture.m_request.resultValues.at(L"Checked").getString(), L"refused");
    EXPECT_FALSE(std::filesystem::exists(capture.m_folder / "clip01_TN.xml"));
    validator.set("Validate", 0);
    capture.dialog().onOk();
    EXPECT_EQ(capture.dialog().result(), QDialog::Accepted);
    // One call for each OK and no other entry: this library takes no part in saving, which is why
    // the dialog writes the file itself after the second press.
    EXPECT_EQ(validator.calls(), "Validate,Validate");
    EXPECT_TRUE(std::filesystem::exists(capture.m_folder / "clip01_TN.xml"));
}

// The inner blocks end a dialog's life before the record is read, because DeInitialise is expected
// in it. The Processor outside them keeps the library, and with it the record, loaded.
TEST(CaptureProcessor, TheLibrarySavesAndMayTellOfReplacedOutput) {
    Processor processor("captureTestProcessor.so");
    {
        Capture capture("<Dialog processor=\"captureTestProcessor\">" + kRequiredNote);
        capture.m_request.sourceValues[L"Note"] = textItem(L"n");
        processor.set("Save", TN_S_METADATA_OUTPUT_REPLACED);
        capture.dialog().onOk();
        EXPECT_EQ(capture.dialog().result(), QDialog::Accepted);
        EXPECT_TRUE(capture.m_request.outputWritten);
        EXPECT_EQ(capture.dialog().resultText(), L"saved");
        EXPECT_EQ(capture.m_request.resultValues.at(L"FromPre").getString(), L"pre");
        // With a library that saves, the dialog must not run its own export as well, even though
        // Save reported success.
        EXPECT_FALSE(std::filesystem::exists(capture.m_folder / "clip01_TN.xml"));
    }
    EXPECT_EQ(processor.calls(), "Initialise,PreProcess,PostProcess,Validate,Save,DeInitialise");
    // Resets the library as the constructor does, so that the failing case does not start from the
    // Save result set above.
    processor.set("reset", 0);
    {
        Capture failing("<Dialog processor=\"captureTestProcessor\">" + kRequiredNote);
        failing.m_request.sourceValues[L"Note"] = textItem(L"n");
        // An error from Save must end like a failed export of the dialog's own: rejected, with one
        // message.
        processor.set("Save", TN_E_EDL_WRITE);
        failing.dialog().onOk();
        EXPECT_EQ(failing.dialog().result(), QDialog::Rejected);
        ASSERT_EQ(failing.m_prompts.size(), 1u);
        EXPECT_EQ(failing.m_prompts[0], L"Data export Error: Problem with metadata process plugin");
    }
}

// Builds the dialogs directly, because Capture's dialog() ignores what initialise returns and that
// result is the point here. Each is declared after the capture whose request and definition it
// uses, so it is destroyed before them.
TEST(CaptureProcessor, APreProcessRefusalCancelsUnshownAndAPathIsNeverLoaded) {
    Processor processor("captureTestProcessor.so");
    processor.set("PreProcess", 1);
    Capture refused("<Dialog processor=\"captureTestProcessor\">" + kRequiredNote);
    CDynamicMetadataDlg dialog(L"2.0", refused.m_request, refused.m_definition);
    EXPECT_FALSE(dialog.initialise());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The refusal has to come before any control is made. DeInitialise is absent from the calls
    // below because the dialog is still alive at that point.
    EXPECT_TRUE(dialog.controls().empty());
    EXPECT_EQ(processor.calls(), "Initialise,PreProcess");

    const std::string bin = std::filesystem::path(halvex::platform::programFolder()).string();
    // Tries an absolute path with its extension and a relative one without, so that neither form
    // of a path gets past the check on the processor's name.
    for (const std::string& name : {bin + "/captureTestProcessor.so", std::string("../bin/captureTestProcessor")}) {
        SCOPED_TRACE(name);
        Capture path("<Dialog processor=\"" + name + "\">" + kRequiredNote);
        std::vector<std::wstring> prompts;
        CDynamicMetadataDlg pathDialog(L"2.0", path.m_request, path.m_definition);
        // The prompt must be set before initialise, which is where the failure is reported. The
        // caption is expected to repeat the name just as the definition gave it.
        pathDialog.setPrompt([&](const std::wstring& text, const std::wstring& caption, bool) {
            prompts.push_back(caption + L": " + text);
            return true;
        });
        EXPECT_FALSE(pathDialog.initialise());
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0], ToWide(name) + L": Failed to load metadata capture plugin");
    }
}
