/*
 * Runs a metadata entry dialog that is built from a loaded definition, and turns what the operator
 * enters into a saved result. Before the modal loop starts, exec() binds an optional plugin
 * library, imports values, lets the library pre-process them and lays out the controls.
 * m_request.resultValues is the shared state: collectAll() copies the windows into it and
 * applyValues() copies it back to them. The library works on copies in a Lists, and merge() brings
 * its changes back. onOk() checks, post-processes, validates and exports, through the library's
 * save function if there is one and otherwise to an XML file. While m_busy is set, the control
 * handlers ignore changes that the program makes itself.
 */
#include "CDynamicMetadataDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <system_error>

#include "CClientConfig.h"
#include "CTNDataControls.h"
#include "CaptureControlRules.h"
#include "ClientLog.h"
#include "StringUtilities.h"
#include "TolvernEDL.h"
#include "tnEDLWriter.h"

using halvexClient::clientLog;
using namespace captureRules;

namespace {

// The dialog font's height; label widths are estimated from it.
constexpr int kFontHeight = 12;

// Cuts trailing spaces; leading spaces and tabs stay. For L"AB  " the last other character is at
// 1, so the text is erased from 2. For blanks alone the search gives npos, and npos + 1 wraps to
// 0, which empties the text.
std::wstring trimmed(std::wstring text) {
    text.erase(text.find_last_not_of(L' ') + 1);
    return text;
}

// Points into the map, so the result must not be used after the entry is erased. Null means that
// the name is absent, which differs from an entry that is present but not set; callers that care
// test isSet() as well.
const MetaDataDlgDataItem* valueOf(const MetadataValues& values, const wchar_t* name) {
    const auto found = values.find(name);
    return found == values.end() ? nullptr : &found->second;
}

// A set value's text, empty otherwise.
std::wstring textOf(const MetadataValues& values, const wchar_t* name) {
    const auto* value = valueOf(values, name);
    return value && value->isSet() ? value->toText() : std::wstring();
}

// A password is never kept in the settings.
bool remembered(const CMDCControl& description) {
    // The kind is tested before the cast, because a description of another class has no
    // m_passwordHide. layoutGroup() uses this test for reading and onOk() for writing, so both
    // sides agree on which fields are stored.
    if (!description.m_remember) return false;
    return description.m_kind != CMDCControl::kText || !static_cast<const CMDCTextControl&>(description).m_passwordHide;
}

// The runtime kind of a description's type; -1 for none.
std::int32_t runtimeKind(std::int32_t type) {
    // Text and memo share one runtime kind; layoutGroup() tells them apart by m_kind and doubles
    // the memo's height. A new line has no runtime kind and gets -1, but layoutGroup() handles it
    // before it asks here.
    switch (type) {
        case CMDCControl::kText:
        case CMDCControl::kMemo:
            return CTNDataControl::kString;
        case CMDCControl::kChoice:
            return CTNDataControl::kCombo;
        case CMDCControl::kDateTime:
            return CTNDataControl::kDateTime;
        case CMDCControl::kCheck:
            return CTNDataControl::kCheckBox;
        case CMDCControl::kTimecode:
            return CTNDataControl::kTimecode;
        case CMDCControl::kButton:
            return CTNDataControl::kButton;
        case CMDCControl::kImage:
            return 10;
        case CMDCControl::kList:
            return 11;
        default:
            return -1;
    }
}

// The style bits when the option is on.
std::uint32_t bitsIf(bool on, std::uint32_t bits) { return on ? bits : 0; }

// The comparison is exact, so L"Upper" or L"LOWER" gives no bits and the text keeps the case it
// was typed in.
std::uint32_t caseBits(const std::wstring& caseLimit) {
    if (caseLimit == L"UPPER") return kStyleUpperCase;
    if (caseLimit == L"lower") return kStyleLowerCase;
    return 0;
}

// Gives just the style bits that depend on the class of the description; layoutGroup() adds those
// for visible, required and read-only. Each cast relies on m_kind naming the real class.
std::uint32_t kindBits(const CMDCControl& description) {
    switch (description.m_kind) {
        case CMDCControl::kText: {
            const auto& text = static_cast<const CMDCTextControl&>(description);
            return bitsIf(text.m_number, kStyleDigits) | caseBits(text.m_caseLimit) |
                   bitsIf(text.m_readOnly, kStyleReadOnly) | bitsIf(text.m_passwordHide, kStylePassword);
        }
        case CMDCControl::kMemo: {
            const auto& memo = static_cast<const CMDCMemoControl&>(description);
            return 0x205144u | caseBits(memo.m_caseLimit) | bitsIf(memo.m_readOnly, kStyleReadOnly);
        }
        case CMDCControl::kChoice:
            return bitsIf(!static_cast<const CMDCChoiceControl&>(description).m_editable, kStyleDropList);
        case CMDCControl::kList:
            return bitsIf(!static_cast<const CMDCListControl&>(description).m_editable, kStyleDropList);
        case CMDCControl::kDateTime: {
            const auto& picker = static_cast<const CMDCDatetimeControl&>(description);
            // Date-only wins when both flags are set. collectOne() tests the flags in the same
            // order, so the format shown and the kind of value stored stay in step.
            if (picker.m_dateOnly) return kStyleDateOnlyFormat;
            return bitsIf(picker.m_timeOnly, kStyleTimeFormat);
        }
        case CMDCControl::kCheck:
            return 0x3;
        default:
            return 0;
    }
}

// Smallest width for a runtime kind. layoutGroup() takes the larger of this and the described
// width, so a text field described as 10 wide becomes 22.
int kindWidth(std::int32_t kind) { return (kind >= 0 && kind <= 5) || kind == 7 || kind == 9 ? 22 : 0; }
// Kind 5 has a minimum width above but no height here. Kinds without a height take no room of
// their own, so they do not push the group's bottom down.
int kindHeight(std::int32_t kind) { return (kind >= 0 && kind <= 4) || kind == 7 || kind == 9 ? 20 : 0; }

// Kinds 10 and 11 (images and lists) have a label and a value, no window.
bool hasRuntimeControl(std::int32_t kind) { return kind >= 0 && kind <= 9; }

QString qtText(const std::wstring& text) { return QString::fromStdWString(text); }

// The processing library runs on the user-interface thread: the operator
// sees the wait cursor meanwhile.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so these scopes may nest as long as each push gets its
    // one pop. A copy would pop twice, which is why copying is deleted.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The dialog's busy flag for a scope, as it was before afterwards.
class BusyScope {
public:
    // The earlier value is kept, not assumed to be false: when a scope ends inside another one,
    // the flag stays true until the outer scope ends too.
    explicit BusyScope(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
    ~BusyScope() { m_flag = m_was; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    // A reference to the dialog's own flag, so the scope must end before the dialog does.
    bool& m_flag;
    bool m_was;
};

// The runtime controls a description can have all have a window.
CTNWindowControl* windowControl(const CMDCControl& description) {
    // Gives null for a description without a control, since a dynamic_cast of a null pointer is
    // null. Callers use that as their test for a missing window.
    return dynamic_cast<CTNWindowControl*>(description.m_window);
}

MetaDataDlgDataItem textValue(const std::wstring& text) {
    MetaDataDlgDataItem value;
    value.setString(text);
    return value;
}

}  // namespace

// The definition is held by reference and is written to: layoutGroup() stores control pointers in
// its descriptions and the destructor clears them. It must therefore outlive the dialog.
CDynamicMetadataDlg::CDynamicMetadataDlg(std::wstring version, MetadataCaptureRequest& request,
                                         CMetadataCaptureXMLLoader& definition, QWidget* parent)
    : CTNDynamicDlg(parent), m_version(std::move(version)), m_request(request), m_definition(definition) {
    // Set in pixels, because layoutGroup() works out label widths in pixels from the same
    // constant.
    m_font.setPixelSize(kFontHeight);
    // The buttons get their places in layoutControls(), once the height of the groups is known.
    // Cancel goes straight to reject() without collecting or exporting, while OK has to pass the
    // checks in onOk().
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(m_ok, &QPushButton::clicked, this, [this] { onOk(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// The descriptions outlive their controls: their links go first.
CDynamicMetadataDlg::~CDynamicMetadataDlg() {
    // Nothing the windows do while they go is the operator's.
    m_busy = true;
    // The filters go before the map is emptied, so a focus event sent during teardown no longer
    // reaches eventFilter() through these boxes.
    for (const auto& [box, description] : m_focusWatched) box->removeEventFilter(this);
    m_focusWatched.clear();
    // This also runs after a cancel or a refused pre-process, as long as the entry was bound.
    // makeLists() reads the windows through m_window, so it must come before the loop that clears
    // those pointers. What the library changes in the lists here is not merged back.
    if (m_deInitialise) {
        Lists lists = makeLists();
        const WaitCursor wait;
        m_deInitialise(&lists.values, &m_definition.choiceData());
    }
    for (auto& group : m_definition.dialog().m_groups)
        for (auto& description : group->m_controls) description->m_window = nullptr;
}

// Returns true for OK. An installed prompt replaces the message box completely. With okCancel the
// answer decides something, as in mayWrite(); the other callers just report a failure and ignore
// the result.
bool CDynamicMetadataDlg::ask(const std::wstring& text, const std::wstring& caption, bool okCancel) {
    if (m_prompt) return m_prompt(text, caption, okCancel);
    const auto buttons = okCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok;
    return QMessageBox(okCancel ? QMessageBox::Warning : QMessageBox::Critical, qtText(caption), qtText(text), buttons)
               .exec() == QMessageBox::Ok;
}

// When initialise() fails, the modal loop is not entered and the caller gets the same result as
// for a cancel.
int CDynamicMetadataDlg::exec() {
    if (!initialise()) return QDialog::Rejected;
    return CTNDynamicDlg::exec();
}

// The order matters. The library is bound first because the later steps test its entries, and the
// values are imported before pre-processing so that the library sees them. The controls come last
// because layoutGroup() takes their first texts from the captured values.
bool CDynamicMetadataDlg::initialise() {
    // The controls' own events while they are made are not the operator's.
    const BusyScope busy(m_busy);
    // True also when the definition names no processor. The entries then stay null, and each later
    // step that needs the library is skipped.
    if (!bindProcessor()) {
        setResult(QDialog::Rejected);
        return false;
    }
    if (m_initialise) {
        const WaitCursor wait;
        // Folder and name are joined without a separator, so definitionFolder has to end with its
        // own.
        m_initialise((m_request.definitionFolder + m_definition.dialog().m_processor).c_str());
    }
    importValues();
    if (m_preProcess) {
        Lists lists = makeLists();
        std::int32_t refused = 0;
        {
            // The inner block ends the wait cursor as soon as the library returns, before its
            // answer is acted on.
            const WaitCursor wait;
            refused = m_preProcess(&lists.session, &lists.imports, &lists.values, &m_definition.choiceData(),
                                   m_request.workingText.c_str());
        }
        // Any answer other than zero refuses the capture: the lists are dropped and the dialog is
        // not shown.
        if (refused != 0) {
            setResult(QDialog::Rejected);
            return false;
        }
        merge(lists.values);
    }
    layoutControls();
    m_ok->setFocus();
    // Centring needs the final width and height, so it follows layoutControls(), which fixes the
    // size.
    centreOnParent();
    update();
    return true;
}

// Centres on the frame of the parent's window, or on the screen's free area without a parent. With
// neither, the rectangle stays invalid and the dialog is not moved. For a centre at (500, 400), a
// dialog of 300 by 200 goes to (350, 300).
void CDynamicMetadataDlg::centreOnParent() {
    QRect area;
    if (QWidget* host = parentWidget())
        area = host->window()->frameGeometry();
    else if (QScreen* shown = screen())
        area = shown->availableGeometry();
    if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

// Loads the library named by the definition and looks up its functions, each of them optional.
// False means that the operator has been told and that exec() must give up: either the library did
// not load or it offers none of the known functions.
bool CDynamicMetadataDlg::bindProcessor() {
    using namespace halvexClient;
    const std::wstring& name = m_definition.dialog().m_processor;
    clientLog(kLogInfo, L"Metadata capture plugin \"%s\"", name);
    if (name.empty()) {
        clientLog(kLogNotice, L"No metadata capture plugin configured");
        return true;
    }
    clientLog(kLogInfo, L"Attempting to load bundle \"%s.bundle\"", name);
    // A definition comes from a server: its processor is a name in the
    // program's folder, never a path (the loader refuses separators too).
    const bool baseName = name.find_first_of(L"/\\") == std::wstring::npos && name.find(L"..") == std::wstring::npos;
    const std::string file = tnUtils::Strings::ToUtf8(name);
    // For the name "abc" this tries "abc" and then "abc.so", and stops at the first that loads. A
    // name with a separator or ".." breaks out before any load, so it ends in the same error as a
    // library that is not there.
    for (const std::string& candidate : {file, file + ".so"}) {
        if (!baseName || m_library) break;
        try {
            // A failed load throws; the exception is swallowed so that the next candidate gets its
            // turn. The test of m_library after the loop tells whether any of them worked.
            m_library = halvex::platform::Module::load(candidate);
        } catch (const std::system_error&) {}
    }
    if (!m_library) {
        clientLog(kLogError, L"Failed to load the metadata capture plugin bundle \"%s.bundle\"", name);
        ask(L"Failed to load metadata capture plugin", name, false);
        return false;
    }
    clientLog(kLogInfo, L"Succeeding loading bundle \"%s.bundle\", support for :", name);
    // The type of the entry passed in picks the function type that is looked up. decltype of a
    // reference parameter is a reference, so that has to be removed first. A missing symbol leaves
    // the entry null, which is how the rest of the dialog knows to skip that step.
    const auto look = [this](const char* symbol, auto& entry, const wchar_t* line) {
        try {
            entry = m_library.function<std::remove_reference_t<decltype(entry)>>(symbol);
            clientLog(kLogInfo, L"%s", std::wstring(line));
        } catch (const std::system_error&) {
            entry = nullptr;
        }
        return entry != nullptr;
    };
    // In the lines that follow, look() stands to the left of || on purpose: it has to run for its
    // side effect. With any on the left, the first symbol found would stop the others from being
    // bound.
    bool any = look("ProcessingDllInitialise", m_initialise, L"- Initialisation");
    any = look("ProcessingDllGetMDCD", m_getMdcd, L"- Get MDCD") || any;
    any = look("MetadataPreProcess", m_preProcess, L"- Pre-Processing") || any;
    any = look("MetadataPostProcess", m_postProcess, L"- Post-Processing") || any;
    any = look("MetadataProcess", m_process, L"- Dynamic-Processing") || any;
    any = look("MetadataValidate", m_validate, L"- Validation") || any;
    any = look("MetadataProcessAndSave", m_save, L"- Saving") || any;
    const bool cleanup = look("ProcessingDllDeInitialise", m_deInitialise, L"- Cleanup");
    // Cleanup is counted apart but is enough on its own: a library that exports just
    // ProcessingDllDeInitialise is accepted.
    if (!any && !cleanup) {
        clientLog(kLogError, L"- NO VALID FUNCTIONS FOUND!");
        ask(L"Problem with metadata process plugin", name, false);
        return false;
    }
    return true;
}

// Collects the windows first, so the copies hold what is on screen at the time of the call. The
// library changes the copies alone; a caller that wants the changes has to pass lists.values to
// merge().
CDynamicMetadataDlg::Lists CDynamicMetadataDlg::makeLists() {
    collectAll();
    Lists lists;
    for (const auto& [name, value] : m_request.sessionValues) lists.session.append(name, value);
    for (const auto& [name, value] : m_request.sourceValues) lists.imports.append(name, value);
    for (const auto& [name, value] : m_request.resultValues) lists.values.append(name, value);
    return lists;
}

// Adds and overwrites but does not remove: a name that the library took out of its list keeps the
// value it had. When a name occurs twice, the later one wins.
void CDynamicMetadataDlg::merge(const MetadataValueList& values) {
    for (const auto& [name, value] : values.pairs()) m_request.resultValues[name] = value;
}

// Replaces each ^name^ with that value's text, taken from the imports first and then from the
// session. With ID set to "A7", "Tape ^ID^!" becomes "Tape A7!": the carets are at 5 and 8, the
// name is the two characters between them, and the loop goes on at 9. An unmatched name leaves
// nothing behind but a warning. Inserted text is not searched again, and "^^" looks up an empty
// name, so it does not give a literal caret.
std::wstring CDynamicMetadataDlg::formatText(const std::wstring& formatting, const MetadataValues& imports,
                                             const MetadataValues& session) {
    std::wstring out;
    for (std::size_t at = 0; at < formatting.size(); ++at) {
        if (formatting[at] != L'^') {
            out += formatting[at];
            continue;
        }
        const auto close = formatting.find(L'^', at + 1);
        // A caret without a later one is dropped.
        if (close == std::wstring::npos) continue;
        const std::wstring name = formatting.substr(at + 1, close - at - 1);
        const auto* value = valueOf(imports, name.c_str());
        if (!value) value = valueOf(session, name.c_str());
        if (value)
            out += value->toText();
        else
            clientLog(halvexClient::kLogWarning, L"No metadata formatting value was matched for %s", name);
        // Moves on to the closing caret, so that the loop's own step passes it. Otherwise it would
        // be taken as the start of the next name.
        at = close;
    }
    return out;
}

// Three passes over the descriptions, in which a later pass overwrites an earlier one: imported
// values, then the reset of custom fields, then formatted texts. A field with both an import name
// and a formatting text therefore ends up with the formatted text. Fields that no pass touches
// keep what the request brought along.
void CDynamicMetadataDlg::importValues() {
    auto& captured = m_request.resultValues;
    auto& groups = m_definition.dialog().m_groups;
    for (auto& group : groups)
        for (auto& description : group->m_controls) {
            if (description->m_importName.empty()) continue;
            // Source values win over session values of the same name. Without a match in either,
            // the field's entry is left as it was.
            const auto* value = valueOf(m_request.sourceValues, description->m_importName.c_str());
            if (!value) value = valueOf(m_request.sessionValues, description->m_importName.c_str());
            if (value)
                captured[description->m_fieldID] = *value;
            else
                clientLog(halvexClient::kLogWarning, L"No metadata import-data value was matched for %s",
                          description->m_importName);
        }
    for (auto& group : groups)
        for (auto& description : group->m_controls) {
            // A lower-cased copy, so that "Custom" and "CUSTOM" count too while the description
            // stays unchanged.
            std::wstring source = description->m_source;
            std::transform(source.begin(), source.end(), source.begin(), ::towlower);
            // A custom field without an import name starts empty, whatever the request held for
            // it. The entry now exists, so layoutGroup() starts from it and does not ask for a
            // remembered setting.
            if (source == L"custom" && description->m_importName.empty())
                captured[description->m_fieldID] = MetaDataDlgDataItem();
        }
    for (auto& group : groups)
        for (auto& description : group->m_controls) {
            const std::wstring* formatting = nullptr;
            if (description->m_kind == CMDCControl::kText)
                formatting = &static_cast<CMDCTextControl&>(*description).m_formatting;
            else if (description->m_kind == CMDCControl::kMemo)
                formatting = &static_cast<CMDCMemoControl&>(*description).m_formatting;
            // A formatting text of 1024 characters or more is ignored as a whole, not cut; 1023 is
            // the longest that is used.
            if (!formatting || formatting->empty() || formatting->size() >= 1024) continue;
            MetaDataDlgDataItem value;
            value.setString(formatText(*formatting, m_request.sourceValues, m_request.sessionValues));
            captured[description->m_fieldID] = value;
        }
}

// Stacks the groups from the top with 6 pixels between them, and makes the dialog as high as they
// need. With a width of 400, groups span 12 to 388. If the last one ends at 100, area.bottom is
// 106 and the height 150. The buttons then stand at 116 and end at 140, OK from 230 to 305 and
// Cancel from 315 to 390.
void CDynamicMetadataDlg::layoutControls() {
    ResetControlIds();
    const auto& dialog = m_definition.dialog();
    setWindowTitle(qtText(dialog.m_title));
    const int width = dialog.m_width;
    CTNDataControl::Rect area{12, 6, width - 12, 6};
    for (const auto& group : dialog.m_groups) {
        const int bottom = layoutGroup(*group, area);
        area.top = area.bottom = bottom + 6;
    }
    // 44 pixels stay below the last group for OK and Cancel.
    const int height = area.bottom + 44;
    setFixedSize(width, height);
    m_cancel->setGeometry(width - 85, height - 34, 75, 24);
    m_ok->setGeometry(width - 170, height - 34, 75, 24);
}

// Places a group's controls in rows, creates those that are visible and returns the group's bottom
// edge, from which layoutControls() starts the next group. Each label stands to the left of its
// control, and the position moves right until a new line starts another row.
int CDynamicMetadataDlg::layoutGroup(CMDCGroup& group, const CTNDataControl::Rect& area) {
    const int labelStart = area.left + 6;
    int rowTop = area.top + 12;
    int labelRowTop = rowTop;
    std::size_t longest = 0;
    // Hidden descriptions and buttons count as well, so the width of the label column does not
    // depend on which controls are shown.
    for (const auto& description : group.m_controls) longest = std::max(longest, description->m_label.size());
    // Half the font height per character is an estimate, not a measurement. A longest label of 10
    // characters gives 60 pixels; in a group whose left edge is 12, labels start at 18 and
    // controls at 84.
    const int labelWidth = int(longest) * kFontHeight / 2;
    const int controlStart = labelStart + labelWidth + 6;
    int labelLeft = labelStart;
    int controlLeft = controlStart;
    int groupBottom = area.bottom;
    int lastBottom = rowTop;
    for (auto& description : group.m_controls) {
        if (description->m_kind == CMDCControl::kNewLine) {
            // A hidden new line is passed over, so the controls after it stay on the current row.
            if (!description->m_visible) continue;
            labelLeft = labelStart;
            controlLeft = controlStart;
            // The last visible control sets the step, not the tallest one of the row. From a row
            // at 18, a memo that ends at 58 gives 40, while a text field that ends at 38 gives 20
            // and is raised to 30. A row without controls gives zero or less and also becomes 30.
            const int step = std::max(lastBottom - rowTop, 30);
            rowTop += step;
            labelRowTop += step;
            continue;
        }
        const std::int32_t kind = runtimeKind(description->m_kind);
        if (kind < 0) continue;
        int height = kindHeight(kind);
        if (description->m_kind == CMDCControl::kMemo) height *= 2;
        const int width = description->m_width >= kindWidth(kind) ? description->m_width : kindWidth(kind);
        const bool button = kind == CTNDataControl::kButton;
        // A button carries its label as its own caption, so it gets no separate label here.
        if (!button && description->m_visible) {
            const CTNDataControl::Rect label{labelLeft, labelRowTop, labelLeft + labelWidth, labelRowTop + height + 4};
            CreateControl(CTNDataControl::kStatic, L"", label, &description->m_label, &m_font,
                          kStyleVisible | kStyleTabStop | 0x10000);
        }
        const CTNDataControl::Rect rect{controlLeft, rowTop, controlLeft + width, rowTop + height};
        std::uint32_t style = 0x10000 | kindBits(*description);
        if (description->m_required) style |= kStyleHighlight;
        if (description->m_visible) style |= kStyleVisible | kStyleTabStop;
        if (description->m_readOnly) style |= kStyleReadOnly;
        CTNDataControl* control = nullptr;
        // A hidden description gets no window. Its m_window is then null, so collectOne() leaves
        // whatever value was imported for it alone.
        if (description->m_visible && hasRuntimeControl(kind)) {
            const auto captured = m_request.resultValues.find(description->m_fieldID);
            std::wstring initial;
            // A captured entry wins over the remembered setting even when its text is empty; the
            // setting is read just for a field that has no entry at all.
            if (captured != m_request.resultValues.end())
                initial = captured->second.toText();
            else if (remembered(*description))
                initial = CClientConfig()
                              .ReadString(CClientConfig::kMetadataPublishKey, description->m_fieldID, 1024)
                              .value_or(L"");
            control = CreateControl(kind, description->m_fieldID, rect, &initial, &m_font, style);
            // Creation may give null, and the steps after this allow for it. The control is filled
            // before its events are connected, so filling it does not run the handlers.
            if (control) {
                static_cast<CTNWindowControl&>(*control).setDescribedReadOnly(description->m_readOnly);
                fillNewControl(*description, *control);
                connectEvents(*description, *control);
            }
        }
        if (description->m_visible) storeNewValue(*description, control);
        if (!button && description->m_visible) {
            // Moves one label, one control and 12 pixels to the right. With labels of 60 and a
            // control of 100, the next label starts at 190 when the first one was at 18; the first
            // control ended at 184, which leaves a gap of 6.
            labelLeft += labelWidth + width + 12;
            controlLeft += labelWidth + width + 12;
        }
        if (description->m_visible) {
            // The group's bottom follows the lowest control of all rows, whereas lastBottom just
            // remembers the latest one for the next row's step.
            groupBottom = std::max(groupBottom, rect.bottom);
            lastBottom = rect.bottom;
        }
        description->m_window = control;
    }
    groupBottom += 16;
    // The frame comes after the controls because its lower edge is not known earlier. The 16
    // pixels below the controls are added with or without a frame.
    if (group.m_drawbox && group.m_visible)
        CreateControl(CTNDataControl::kFrame, L"", {area.left, area.top, area.right, groupBottom}, &group.m_label,
                      &m_font, kStyleVisible | kStyleGroupBox);
    return groupBottom;
}

// Sets up what CreateControl() was not told: the length limit of a text, the caption of a button,
// and the items and selection of a choice. The other kinds need nothing more.
void CDynamicMetadataDlg::fillNewControl(CMDCControl& description, CTNDataControl& control) {
    if (description.m_kind == CMDCControl::kText || description.m_kind == CMDCControl::kMemo) {
        const int limit = description.m_kind == CMDCControl::kText
                              ? static_cast<CMDCTextControl&>(description).m_lengthLimit
                              : static_cast<CMDCMemoControl&>(description).m_lengthLimit;
        // A limit of 0 means that none was described, so the control keeps its own.
        if (limit != 0) static_cast<CTNStringControl&>(control).SetTextLimit(limit);
        return;
    }
    if (description.m_kind == CMDCControl::kButton) {
        // Replaces the text the button was created with, which may have come from a captured
        // value, by its label.
        control.SetValueText(&description.m_label);
        return;
    }
    if (description.m_kind != CMDCControl::kChoice) return;
    auto& choice = static_cast<CMDCChoiceControl&>(description);
    auto& box = static_cast<CTNComboControl&>(control);
    const int selection = fillChoiceItems(choice, box, true);
    // The blank item goes in after the entries. In front of them it would shift each position by
    // one, and the selection worked out above would point to the wrong item.
    if (choice.m_noSelection) box.addItem(L"", nullptr);
    box.fitDropDownWidth();
    box.box()->setCurrentIndex(selection);
    const auto captured = m_request.resultValues.find(description.m_fieldID);
    if (captured != m_request.resultValues.end()) {
        const std::wstring text = captured->second.toText();
        // A captured text replaces the default selection, but an empty one leaves the default in
        // place. The value is then taken from the window, so that onSelectionChange() later
        // compares with what is really shown.
        if (!text.empty()) {
            box.SetValueText(&text);
            box.TakeValueFromWindow();
        }
    }
}

// A visible control without a captured value gives the value it starts with.
void CDynamicMetadataDlg::storeNewValue(const CMDCControl& description, CTNDataControl* control) {
    auto& captured = m_request.resultValues;
    // Values that were imported or came from the library's pre-processing are kept; just fields
    // without an entry get their starting value.
    if (captured.count(description.m_fieldID) != 0) return;
    MetaDataDlgDataItem value;
    switch (description.m_kind) {
        case CMDCControl::kText:
        case CMDCControl::kMemo:
        case CMDCControl::kChoice:
        case CMDCControl::kList:
            value.setString(control ? control->GetValueText().value_or(L"") : std::wstring());
            break;
        case CMDCControl::kButton:
            value.setString(description.m_label);
            break;
        case CMDCControl::kImage:
            break;
        default:
            if (!control) return;
            collectOne(description, description.m_fieldID);
            return;
    }
    captured[description.m_fieldID] = value;
}

// Reads one window into the captured values under the given name, which is the field's ID or its
// export name. Without a window it does nothing, so the values of hidden fields survive.
void CDynamicMetadataDlg::collectOne(const CMDCControl& description, const std::wstring& name) {
    CTNDataControl* control = description.m_window;
    if (!control) return;
    MetaDataDlgDataItem value;
    switch (description.m_kind) {
        case CMDCControl::kText:
        case CMDCControl::kMemo:
            control->TakeValueFromWindow();
            value.setString(control->GetValueText().value_or(L""));
            break;
        case CMDCControl::kChoice: {
            auto& box = static_cast<CTNComboControl&>(*control);
            const int index = box.box()->currentIndex();
            // The item's data is the address of the choice entry that addItem() was given. It is
            // good just as long as the choice data keeps that entry, so a box must be refilled
            // after its entries are replaced.
            const auto* entry =
                index >= 0 ? reinterpret_cast<const CMDCChoiceDataValue*>(box.box()->itemData(index).value<quintptr>())
                           : nullptr;
            // An entry stores its own value and not its caption: an item shown as "High" with the
            // integer 3 is captured as 3. With nothing selected, or an item without an entry, the
            // text of the box is stored.
            if (entry && entry->m_valueKind == CMDCChoiceDataValue::kText)
                value.setString(entry->m_textValue);
            else if (entry)
                value.setInteger(entry->m_integerValue);
            else
                value.setString(box.box()->currentText().toStdWString());
            break;
        }
        case CMDCControl::kDateTime: {
            auto& picker = static_cast<CTNDateTimeControl&>(*control);
            picker.TakeValueFromWindow();
            const auto& kind = static_cast<const CMDCDatetimeControl&>(description);
            if (kind.m_dateOnly)
                value.setDate(picker.fileTime());
            else if (kind.m_timeOnly)
                value.setTime(picker.fileTime());
            else
                value.setDateTime(picker.fileTime());
            break;
        }
        case CMDCControl::kCheck:
            // The control reports its state as text, and L"Yes" alone counts as ticked; a missing
            // text counts as unticked.
            value.setBoolean(control->GetValueText().value_or(L"") == L"Yes");
            break;
        case CMDCControl::kTimecode:
            value.setTimecode(static_cast<CTNTimecodeControl&>(*control).GetTimecode());
            break;
        default:
            break;
    }
    auto& captured = m_request.resultValues;
    const auto old = captured.find(name);
    // An existing value of another kind is not replaced but handed the new one to convert. A field
    // imported as a number is thus updated through assignConverted() when its text box delivers a
    // string.
    if (old == captured.end())
        captured.emplace(name, value);
    else if (old->second.kind() == value.kind())
        old->second = value;
    else
        old->second.assignConverted(value);
}

// Brings the captured values up to date with the windows. The handlers call it after a change, and
// makeLists() before each call of the library. It may run at any time, since descriptions without
// a window are passed over in collectOne().
void CDynamicMetadataDlg::collectAll() {
    for (auto& group : m_definition.dialog().m_groups)
        for (auto& description : group->m_controls) {
            std::wstring name = description->m_fieldID;
            // A field with an export name is stored under that name alone; the entry under its own
            // ID is erased first, so that the value does not go out twice.
            if (!description->m_exportName.empty()) {
                m_request.resultValues.erase(description->m_fieldID);
                name = description->m_exportName;
            }
            collectOne(*description, name);
        }
}

// Each stage can end the attempt. A missing required value or a failed validation returns with the
// dialog still open, so the operator can correct it. A failed export, or a refusal to overwrite,
// closes the dialog as rejected. It is also called by process() when the library asks for it.
void CDynamicMetadataDlg::onOk() {
    for (const auto& control : controls())
        if (!control->TakeValueFromWindow()) {
            ask(L"Not all required fields are populated", L"Data entry Error", false);
            return;
        }
    if (m_postProcess) {
        Lists lists = makeLists();
        std::int32_t answered = 0;
        {
            const WaitCursor wait;
            answered = m_postProcess(&lists.session, &lists.imports, &lists.values);
        }
        // An answer other than zero means that the library's changes are not used; it does not
        // stop the export. That differs from the validation below, where such an answer does.
        if (answered == 0) merge(lists.values);
    }
    if (m_validate) {
        clientLog(halvexClient::kLogDebug, L"Calling metadata capture plugin 'Validate' function");
        Lists lists = makeLists();
        MetadataValueList unused;
        std::wstring validateText;
        std::int32_t invalid = 0;
        {
            const WaitCursor wait;
            invalid = m_validate(&lists.session, &lists.imports, &lists.values, &unused, &m_definition.choiceData(),
                                 &validateText);
        }
        if (invalid != 0) {
            // The operator sees what the library made of the values.
            const BusyScope busy(m_busy);
            merge(lists.values);
            applyValues();
            return;
        }
    }
    // Without post-processing and validation nothing has read the windows in this call yet, and
    // the export below works from the captured values.
    collectAll();
    m_resultText.clear();
    const tnResult result = exportResult(m_resultText);
    // The operator has just refused to overwrite the file, so the dialog closes without another
    // message. This has to be told apart before the general error test.
    if (result == TN_S_METADATA_CANCELLED) {
        reject();
        return;
    }
    if (result < 0) {
        ask(L"Problem with metadata process plugin", L"Data export Error", false);
        reject();
        return;
    }
    // Settings are written after a successful export, so a cancelled or failed capture does not
    // change what the next dialog starts with. They are stored under the field's ID, which is the
    // name layoutGroup() reads them by, even when the field has an export name.
    CClientConfig settings;
    for (const auto& group : m_definition.dialog().m_groups)
        for (const auto& description : group->m_controls)
            if (description->m_window && remembered(*description))
                settings.WriteString(CClientConfig::kMetadataPublishKey, description->m_fieldID,
                                     description->m_window->GetValueText().value_or(L""));
    accept();
}

// Replaces the last extension: "/a/clip.mov" gives "/a/clip_TN.xml" and "/a/b.c.mov" gives
// "/a/b.c_TN.xml".
std::wstring CDynamicMetadataDlg::outputFileName(const std::wstring& outputPath) {
    std::filesystem::path path(outputPath);
    path.replace_extension();
    return path.wstring() + L"_TN.xml";
}

// Tells whether the export may go ahead, asking the operator when the file is already there. A
// check that ends in an error reports false from exists(), so the file then counts as absent and
// no question is asked.
bool CDynamicMetadataDlg::mayWrite(const std::wstring& fileName) {
    std::error_code error;
    if (!std::filesystem::exists(fileName, error)) return true;
    if (!ask(L"Output file already exists. You may overwrite with these new details or cancel this "
             L"transfer.\n\nOverwrite?",
             L"Warning", true))
        return false;
    std::filesystem::remove(fileName, error);
    // Tells the caller that an earlier file was replaced. The library's save function reports the
    // same through TN_S_METADATA_OUTPUT_REPLACED.
    m_request.outputWritten = true;
    return true;
}

// Saves the captured values in one of three ways: by the library's save function, as the older
// document for definition versions 1.x, or through tnEDLWriter for the others. A negative result
// is a failure, and TN_S_METADATA_CANCELLED means that the operator kept the old file. baseName
// goes in and out: an empty one is filled with a name for the clip.
tnResult CDynamicMetadataDlg::exportResult(std::wstring& baseName) {
    if (m_save) {
        using namespace halvexClient;
        clientLog(kLogDebug, L"Calling metadata capture plugin 'Save' function (base name \"%s\")", baseName);
        Lists lists = makeLists();
        const WaitCursor wait;
        const tnResult saved = m_save(m_request.secondFilePath.c_str(), m_request.machineName.c_str(), &lists.session,
                                      &lists.imports, &lists.values, &baseName);
        if (saved < 0) {
            clientLog(kLogError, L"'Save' function failed - error 0x%08x", std::uint32_t(saved));
            return saved;
        }
        clientLog(kLogDebug, L"'Save' function succeeded (result 0x%08x, base name \"%s\")", std::uint32_t(saved),
                  baseName);
        if (saved == TN_S_METADATA_OUTPUT_REPLACED) m_request.outputWritten = true;
        // Whatever code the library used for its success, onOk() gets 0 and goes on to accept.
        return 0;
    }
    const auto& imports = m_request.sourceValues;
    const auto& values = m_request.resultValues;
    // The user's file name and the job name come from the captured values, while the facts about
    // the tape and the source come from the imports. Trailing spaces are cut, so a name of nothing
    // but blanks counts as empty in the choices below.
    const std::wstring userName = trimmed(textOf(values, L"TNUserFilename"));
    const std::wstring tape = trimmed(textOf(imports, L"SourceTapeID"));
    const auto* sourceName = valueOf(imports, L"SourceName");
    const std::wstring source = trimmed(textOf(imports, L"SourceName"));
    const auto* frames = valueOf(imports, L"SourceFramerate");
    const auto* dropFlag = valueOf(imports, L"SourceDropframe");
    const bool drop = dropFlag && dropFlag->isSet() && dropFlag->getBoolean();
    const auto* video = valueOf(imports, L"SourceVideoTracks");
    const auto* audio = valueOf(imports, L"SourceAudioTracks");
    const auto* start = valueOf(imports, L"SourceSOM");
    const auto* end = valueOf(imports, L"SourceEOM");
    const std::wstring fileName = outputFileName(m_request.secondFilePath);

    // With a start position of 0, rfind() tests just the beginning of the text. The dot is part of
    // the test: "1.0" and "1.12" match, "10.0" does not.
    if (m_version.rfind(L"1.", 0) == 0) {
        clipRecord clip;
        if (sourceName && sourceName->isSet()) clip.Title = source;
        clip.UID = tape;
        // The UID is the job name if there is one, else the tape, else the title. With tape "T1"
        // and job "J7" it is "J7"; without a job it is "T1".
        if (const std::wstring job = textOf(values, L"TNJobName"); !job.empty()) clip.UID = job;
        if (clip.UID.empty()) clip.UID = clip.Title;
        if (!userName.empty()) clip.FileName = userName;
        if (baseName.empty()) baseName = clip.UID;
        // Asked before anything is written, because a yes deletes the old file at once.
        if (!mayWrite(fileName)) return TN_S_METADATA_CANCELLED;
        // An end is taken over just together with a start; an end timecode alone is left out of
        // the clip.
        if (start && start->isSet()) {
            clip.Start = start->getTimecode();
            if (end && end->isSet()) clip.End = end->getTimecode();
        }
        // A rate of 25 is written as such, whatever the drop-frame flag says. Any other rate is
        // reduced to the flag: 30 with drop-frame gives "DF", and both 30 and 24 without it give
        // "NDF".
        if (frames && frames->isSet()) clip.FrameRate = frames->getInteger() == 25 ? L"25" : drop ? L"DF" : L"NDF";
        if (video && video->isSet()) clip.NumberVideoTracks = std::int32_t(video->getInteger());
        if (audio && audio->isSet()) clip.NumberAudioTracks = std::int32_t(audio->getInteger());
        // All captured values go along as text, including those already used for the fields above.
        for (const auto& [name, value] : values) clip.customData.push_back({name, value.toText()});
        TolvernEDL document;
        document.version() = L"1.1";
        document.clips().push_back(clip);
        const std::filesystem::path path(fileName);
        // parent_path() gives the folder without a closing separator, so one is added before the
        // folder and the name are handed over separately.
        document.setPath(path.parent_path().wstring() + L"/", path.filename().wstring());
        const tnResult written = document.write();
        document.close();
        // A file that cannot be written is a failed export, never a success.
        return written == 0 ? 1 : written;
    }

    // Here the user's file name comes first, then the tape, then the source. The 1.x branch above
    // takes the UID for an empty base name instead.
    if (baseName.empty()) baseName = !userName.empty() ? userName : !tape.empty() ? tape : source;
    if (!mayWrite(fileName)) return TN_S_METADATA_CANCELLED;
    EFrameRate rate = TN_FR_UNDEF;
    if (frames && frames->isSet()) {
        // For 24, 30 and 60 the drop-frame flag picks between two values: 30 gives 3 with it and 2
        // without. 25 and 50 ignore the flag. A rate that is not listed, such as 29, stays
        // undefined.
        switch (frames->getInteger()) {
            case 24:
                rate = EFrameRate(drop ? 5 : 4);
                break;
            case 25:
                rate = EFrameRate(1);
                break;
            case 30:
                rate = EFrameRate(drop ? 3 : 2);
                break;
            case 50:
                rate = EFrameRate(6);
                break;
            case 60:
                rate = EFrameRate(drop ? 8 : 7);
                break;
            default:
                rate = TN_FR_UNDEF;
                break;
        }
    }
    tnEDLWriter writer(L"");
    // Without an imported frame rate the writer keeps its own setting, though the clip below is
    // still built with the undefined rate.
    if (frames && frames->isSet()) writer.setFrameRate(rate);
    EDLDocument clip(rate);
    // Unlike the 1.x branch, this one does not look at the job name: the UID is the tape or,
    // without one, the source.
    clip.UID = !tape.empty() ? tape : source;
    clip.Title = source;
    if (!userName.empty()) clip.File = userName;
    if (video && video->isSet()) clip.NumberVideoTracks = std::int32_t(video->getInteger());
    if (audio && audio->isSet()) clip.NumberAudioTracks = std::int32_t(audio->getInteger());
    if (start && start->isSet()) {
        clip.Start = start->getTimecode();
        if (end && end->isSet()) clip.End = end->getTimecode();
    }
    for (const auto& [name, value] : values) clip.customData[name] = value.toText();
    writer.addClip(clip);
    return writer.writeFile(fileName) ? 1 : TN_E_EDL_WRITE;
}

// Adds the choice's entries to a box that the caller has left empty, and returns the position to
// select, or -1 for none. Selecting is left to the caller, because the blank item may still have
// to be added. For a new box an entry with an empty caption can be selected too; on a refill just
// a non-empty default counts.
int CDynamicMetadataDlg::fillChoiceItems(const CMDCChoiceControl& choice, CTNComboControl& box, bool newBox) {
    const CMDCChoiceData& choices = m_definition.choiceData();
    const std::wstring& fallback = choice.m_defaultValue;
    int selection = -1;
    int position = 0;
    const auto add = [&](const CMDCChoiceDataValue& entry, bool selects) {
        box.addItem(entry.m_caption, &entry);
        // A later match replaces an earlier one. In a new box with the entries "" and "B" and the
        // default "B", the selection is first 0 and then 1.
        if (selects) selection = position;
        ++position;
    };
    const auto isDefault = [&](const std::wstring& caption) { return !fallback.empty() && caption == fallback; };
    if (const auto* list = choices.findSingle(choice.m_dataSetName)) {
        for (const auto& entry : list->m_entries)
            add(*entry, isDefault(entry->m_caption) || (newBox && entry->m_caption.empty()));
    } else if (const auto* tiered = choices.findTiered(choice.m_dataSetName); tiered && choice.m_link == L"Tier1") {
        // Tiers 2 and 3 follow the operator's choices.
        for (const auto& entry : tiered->m_tier1)
            add(*entry, newBox ? entry->m_caption == fallback : isDefault(entry->m_caption));
    }
    return selection;
}

// Connects the widget to the handlers. The lambdas keep the plain address of the description,
// which stays good because the definition outlives the dialog. Kinds without a case here have no
// handler; their values are read by the next collectAll().
void CDynamicMetadataDlg::connectEvents(CMDCControl& description, CTNDataControl& control) {
    CMDCControl* watched = &description;
    QWidget* shown = static_cast<CTNWindowControl&>(control).widget();
    if (!shown) return;
    switch (control.kind()) {
        case CTNDataControl::kString:
        // A line edit and a memo have different widget classes, so the cast that succeeds picks
        // the signal. textChanged also fires when the program sets the text, which is why
        // onTextChange() has to look at m_busy.
        case CTNDataControl::kTimecode:
            if (auto* line = qobject_cast<QLineEdit*>(shown))
                connect(line, &QLineEdit::textChanged, this, [this, watched] { onTextChange(*watched); });
            else if (auto* memo = qobject_cast<QPlainTextEdit*>(shown))
                connect(memo, &QPlainTextEdit::textChanged, this, [this, watched] { onTextChange(*watched); });
            break;
        case CTNDataControl::kCombo: {
            auto* box = static_cast<QComboBox*>(shown);
            // activated and textEdited are sent for the operator's actions and not for
            // setCurrentIndex() or setText(). Code that selects an item itself has to call
            // onSelectionChange() directly, as onComboFocus() does.
            connect(box, &QComboBox::activated, this, [this, watched] { onSelectionChange(*watched); });
            if (box->isEditable())
                connect(box->lineEdit(), &QLineEdit::textEdited, this, [this, watched] { onTextChange(*watched); });
            box->installEventFilter(this);
            // Lets eventFilter() find the description for the box that gets the focus.
            m_focusWatched[box] = watched;
            break;
        }
        case CTNDataControl::kButton:
            if (auto* button = qobject_cast<QAbstractButton*>(shown))
                connect(button, &QAbstractButton::clicked, this, [this, watched] { onButtonClick(*watched); });
            break;
        default:
            break;
    }
}

// Just looks at the event and passes it on to the base class, so the box still gets its focus in
// the usual way.
bool CDynamicMetadataDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn)
        if (const auto found = m_focusWatched.find(watched); found != m_focusWatched.end())
            onComboFocus(*found->second);
    return CTNDynamicDlg::eventFilter(watched, event);
}

void CDynamicMetadataDlg::onTextChange(CMDCControl& description) {
    CTNWindowControl* control = windowControl(description);
    if (m_busy || !control) return;
    // Taking an editable box's value selects its text: the operator's caret
    // stays where it was.
    auto* box = qobject_cast<QComboBox*>(control->widget());
    QLineEdit* line = box ? box->lineEdit() : nullptr;
    const int caret = line ? line->cursorPosition() : 0;
    // The highlight is taken off first and put back below if a required field is now empty, so
    // typing the first character clears it and deleting the last one brings it back.
    control->setHighlight(false);
    control->TakeValueFromWindow();
    if (line) line->setCursorPosition(caret);
    // A required field emptied again needs its value again.
    if (description.m_required && control->GetValueText().value_or(L"").empty()) control->setHighlight(true);
    collectAll();
}

// Runs after the operator picks an item, and from onComboFocus(). It updates dependent tiers,
// takes the value, clears a state set by the library and, for a choice marked as a trigger, starts
// the library's processing.
void CDynamicMetadataDlg::onSelectionChange(CMDCControl& description) {
    if (m_busy || description.m_kind != CMDCControl::kChoice) return;
    auto* box = dynamic_cast<CTNComboControl*>(description.m_window);
    if (!box || !box->box()) return;
    const auto& choice = static_cast<const CMDCChoiceControl&>(description);
    box->setHighlight(false);
    const std::wstring caption = box->box()->currentText().toStdWString();
    // Must come before the value is taken, because GetValueText() still gives the previous choice
    // here. Picking the same caption again leaves the lower tiers and what was chosen in them
    // alone.
    if (caption != box->GetValueText().value_or(L"")) updateTiers(choice, caption);
    box->TakeValueFromWindow();
    // A display state that applyValue() took over from the library ends as soon as the operator
    // makes a choice.
    if (description.m_state != 0) {
        description.m_state = 0;
        box->SetDisplayState(0);
        box->setHighlight(false);
        box->Redraw();
    }
    collectAll();
    if (choice.m_trigger) process(&description);
}

// When a highlighted box with nothing selected gets the focus, its first item is chosen for the
// operator. A box that has a selection, no items or no highlight is left as it is.
void CDynamicMetadataDlg::onComboFocus(CMDCControl& description) {
    if (m_busy || description.m_kind != CMDCControl::kChoice) return;
    auto* box = dynamic_cast<CTNComboControl*>(description.m_window);
    if (!box || !box->box() || !box->isHighlighted() || box->box()->currentIndex() >= 0 || box->box()->count() == 0)
        return;
    box->box()->setCurrentIndex(0);
    onSelectionChange(description);
}

// Handles two actions: "ClearAll" empties the fields, and "Process" calls the library for the
// field that m_trigger names. Other actions, or "Process" without a trigger, just collect the
// values.
void CDynamicMetadataDlg::onButtonClick(CMDCControl& description) {
    if (m_busy || description.m_kind != CMDCControl::kButton) return;
    const auto& button = static_cast<const CMDCButtonControl&>(description);
    collectAll();
    if (button.m_action == L"ClearAll") {
        clearAll();
        return;
    }
    if (button.m_action != L"Process" || button.m_trigger.empty()) return;
    // When no field has that ID, the trigger is null and process() still calls the library, with
    // an empty trigger list.
    CMDCControl* trigger = findDescription(button.m_trigger);
    if (trigger && trigger->m_window) trigger->m_window->TakeValueFromWindow();
    process(trigger);
}

// Returns the first match in the order of the definition, or null. The description stays owned by
// its group.
CMDCControl* CDynamicMetadataDlg::findDescription(const std::wstring& fieldID) {
    for (auto& group : m_definition.dialog().m_groups)
        for (auto& description : group->m_controls)
            if (description->m_fieldID == fieldID) return description.get();
    return nullptr;
}

// Empties the fields that have a window, except read-only ones and buttons. The busy flag keeps
// each emptied text from running onTextChange(), and the values are collected once at the end.
void CDynamicMetadataDlg::clearAll() {
    {
        const BusyScope busy(m_busy);
        for (auto& group : m_definition.dialog().m_groups)
            for (auto& description : group->m_controls) {
                CTNWindowControl* control = windowControl(*description);
                if (!control || description->m_readOnly || description->m_kind == CMDCControl::kButton) continue;
                control->SetValueText(nullptr);
                control->Redraw();
                control->TakeValueFromWindow();
                // Comes after the value is taken, so that the empty required field ends up marked
                // for the operator.
                if (description->m_required) control->setHighlight(true);
            }
    }
    collectAll();
}

// Hands the current values to the library and shows what it made of them. A negative result drops
// its changes and leaves the windows untouched. The trigger may be null, and the library then gets
// an empty trigger list.
void CDynamicMetadataDlg::process(const CMDCControl* trigger) {
    if (!m_process) return;
    tnResult result = 0;
    {
        const BusyScope busy(m_busy);
        Lists lists = makeLists();
        MetadataValueList triggers;
        // The trigger is passed with its field ID both as name and as value; its actual value is
        // in lists.values.
        if (trigger) triggers.append(trigger->m_fieldID, textValue(trigger->m_fieldID));
        {
            const WaitCursor wait;
            result = m_process(&lists.session, &lists.imports, &lists.values, &triggers, &m_definition.choiceData());
        }
        if (result < 0) return;
        merge(lists.values);
        // The library was given the choice data and may have changed it, so the boxes are filled
        // anew. This comes before applyValues(), because refilling loses the selections that
        // applyValues() then sets from the merged values.
        refillChoices();
        applyValues();
    }
    // Called after the busy scope has ended, since onOk() runs the whole confirmation and may
    // close the dialog.
    if (result == TN_S_METADATA_OVERRIDE_OK) onOk();
}

// A change in the first tier refills the second and resets the third; a change in the second
// refills just the third. A third-tier choice has nothing below it.
void CDynamicMetadataDlg::updateTiers(const CMDCChoiceControl& changed, const std::wstring& caption) {
    if (changed.m_link == L"Tier1") {
        fillTier(changed.m_controlGroup, L"Tier2", caption);
        // No second tier is chosen yet.
        fillTier(changed.m_controlGroup, L"Tier3", L"");
    } else if (changed.m_link == L"Tier2") {
        fillTier(changed.m_controlGroup, L"Tier3", caption);
    }
}

// Refills the boxes of one tier that belong to the same control group, so several independent sets
// of tiers can share a dialog. Entries are kept by the caption of their parent: for the parent
// "Sport", the pairs (Sport, Football) and (News, Local) leave just Football.
void CDynamicMetadataDlg::fillTier(const std::wstring& controlGroup, const std::wstring& tier,
                                   const std::wstring& parent) {
    const BusyScope busy(m_busy);
    for (auto& group : m_definition.dialog().m_groups)
        for (auto& description : group->m_controls) {
            if (description->m_kind != CMDCControl::kChoice) continue;
            const auto& choice = static_cast<const CMDCChoiceControl&>(*description);
            auto* box = dynamic_cast<CTNComboControl*>(description->m_window);
            if (!box || !box->box() || choice.m_controlGroup != controlGroup || choice.m_link != tier) continue;
            const auto* tiered = m_definition.choiceData().findTiered(choice.m_dataSetName);
            if (!tiered) continue;
            box->box()->clear();
            for (const auto& [label, entry] : tier == L"Tier2" ? tiered->m_tier2 : tiered->m_tier3)
                if (label == parent) box->addItem(entry->m_caption, entry.get());
            box->fitDropDownWidth();
            // Drops the old value, which belonged to the previous parent and may not be among the
            // new items.
            box->SetValueText(nullptr);
        }
}

// Clears each choice box and fills it from the current choice data. The blank item again goes
// last, so the position from fillChoiceItems() still fits.
void CDynamicMetadataDlg::refillChoices() {
    for (auto& group : m_definition.dialog().m_groups)
        for (auto& description : group->m_controls) {
            if (description->m_kind != CMDCControl::kChoice) continue;
            const auto& choice = static_cast<const CMDCChoiceControl&>(*description);
            auto* box = dynamic_cast<CTNComboControl*>(description->m_window);
            if (!box || !box->box()) continue;
            box->box()->clear();
            const int selection = fillChoiceItems(choice, *box, false);
            if (choice.m_noSelection) box->addItem(L"", nullptr);
            box->fitDropDownWidth();
            box->box()->setCurrentIndex(selection);
        }
}

// Shows the captured values in the windows, looked up by field ID. Fields without an entry keep
// what they show. Callers hold the busy flag meanwhile, so that the handlers do not collect
// half-applied values.
void CDynamicMetadataDlg::applyValues() {
    for (auto& group : m_definition.dialog().m_groups)
        for (auto& description : group->m_controls) {
            if (!description->m_window) continue;
            const auto found = m_request.resultValues.find(description->m_fieldID);
            if (found != m_request.resultValues.end()) applyValue(*description, found->second);
        }
}

// Shows one value in its control. The value is the entry in resultValues itself, not a copy, and a
// choice with integer entries may change it.
void CDynamicMetadataDlg::applyValue(CMDCControl& description, MetaDataDlgDataItem& value) {
    CTNDataControl& control = *description.m_window;
    // Brings the control's own value in line with the window first, so the comparison below tells
    // whether the text really changes.
    control.TakeValueFromWindow();
    const std::wstring text = value.toText();
    switch (description.m_kind) {
        case CMDCControl::kText:
        case CMDCControl::kMemo: {
            auto& edit = static_cast<CTNStringControl&>(control);
            // A new text takes the highlight off; an empty one in a required field puts it back
            // two lines further on.
            if (text != edit.GetValueText().value_or(L"")) edit.setHighlight(false);
            edit.SetTextIfDifferent(text);
            if (text.empty() && description.m_required) edit.setHighlight(true);
            break;
        }
        case CMDCControl::kChoice: {
            auto& box = static_cast<CTNComboControl&>(control);
            // With a non-zero extra() the list is opened for the operator, and nothing is selected
            // for him.
            if (value.extra() != 0) {
                box.box()->showPopup();
                break;
            }
            // Has to be found out before setCurrentIndex(), which changes the text it is compared
            // with.
            const bool differs = text != box.box()->currentText().toStdWString();
            int selection = -1;
            const auto& choice = static_cast<const CMDCChoiceControl&>(description);
            if (const auto* list = m_definition.choiceData().findSingle(choice.m_dataSetName)) {
                int position = 0;
                for (const auto& entry : list->m_entries) {
                    bool matches = false;
                    if (entry->m_valueKind == CMDCChoiceDataValue::kText) {
                        matches = entry->m_textValue == text;
                    } else if (value.kind() != MetaDataDlgDataItem::kText || !text.empty()) {
                        matches = std::wcstoll(text.c_str(), nullptr, 10) == entry->m_integerValue;
                        // Puts the caption into the captured value: for an entry "High" with the
                        // value 3, the text "3" selects it and the value becomes "High". text was
                        // copied earlier and still holds "3".
                        if (matches) value.setString(entry->m_caption);
                    }
                    if (matches) {
                        selection = position;
                        break;
                    }
                    ++position;
                }
                // Without a match this sets -1, which leaves the box with nothing selected.
                // Choices without a single list do not get here and keep their selection.
                box.box()->setCurrentIndex(selection);
            }
            if (differs) box.setHighlight(false);
            if (text.empty() && description.m_required) box.setHighlight(true);
            break;
        }
        case CMDCControl::kDateTime:
            static_cast<CTNDateTimeControl&>(control).SetFileTime(value.getFileTime());
            break;
        case CMDCControl::kCheck:
            // Just the number 1 ticks the box; any other number clears it.
            static_cast<CTNButtonControl&>(control).setChecked(value.getInteger() == 1);
            break;
        case CMDCControl::kTimecode:
            static_cast<CTNTimecodeControl&>(control).SetTimecode(value.getTimecode());
            break;
        default:
            break;
    }
    // Taken a second time, now that the window shows the new value, so that GetValueText() agrees
    // with it.
    control.TakeValueFromWindow();
    if (control.GetDisplayState() != value.state()) {
        control.SetDisplayState(value.state());
        // Remembered in the description so that onSelectionChange() can see that there is a state
        // to clear.
        description.m_state = value.state();
    }
    control.Redraw();
}

// Registers the function that runs one capture from start to end: load the definition, show the
// dialog, return the text and whether it was confirmed. The prompt is copied into the function, so
// it may be called long after this returns.
void installCaptureDialog(CapturePrompt prompt) {
    CMetadataCaptureContainer::SetCaptureRunner(
        [prompt](const std::wstring& definitionPath, MetadataCaptureRequest& request, std::wstring& text) {
            const std::filesystem::path path(definitionPath);
            // Declared before the dialog and so destroyed after it. The dialog's destructor still
            // passes the choice data to the library and clears pointers in the descriptions.
            CMetadataCaptureXMLLoader definition;
            definition.setPath(path.parent_path().wstring() + L"/", path.filename().wstring());
            static_cast<void>(definition.load());
            CDynamicMetadataDlg dialog(definition.version(), request, definition);
            // Must be set before exec(), because binding the library may already have to report an
            // error.
            dialog.setPrompt(prompt);
            const bool confirmed = dialog.exec() == QDialog::Accepted;
            text = dialog.resultText();
            return confirmed;
        });
}
