/*
 * Builds the capture dialog's fields on Qt widgets and moves values between the screen and each
 * control's stored text. createDataControl makes the object for a kind, still without a widget;
 * its Create then makes the widget and passes it to adopt, which keeps the style bits and the
 * starting palette and wraps the widget in a QtControlWindow. The stored text is separate from
 * what the widget shows: TakeValueFromWindow copies from the widget, and text, date, timecode and
 * choice controls answer GetValueText from the stored copy, so a current answer needs the take
 * first. The highlight is one bit in the style; it drives the colours and, in several kinds, makes
 * the take return false.
 */
#include "CTNDataControls.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>

#include "CTNComboBox.h"
#include "CaptureControlRules.h"
#include "CaptureTime.h"
#include "TimeCodeLineEdit.h"

using namespace captureRules;

namespace {

QString toQt(const std::wstring& text) { return QString::fromStdWString(text); }
std::wstring fromQt(const QString& text) { return text.toStdWString(); }
QColor toQColor(const Colour& colour) { return QColor(colour.red, colour.green, colour.blue); }

// Null means that no text was given, which callers keep apart from an empty text: a label, for
// example, is not created at all without one.
const std::wstring* initialText(const CTNDataControl::InitialTexts* initial) {
    return initial ? initial->first() : nullptr;
}

// Whole seconds only; anything finer in the civil time is dropped.
QDateTime dateTimeOf(const captureTime::CivilTime& t) {
    return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
}

// An initial text as a date in the user's locale, or in the forms the
// capture's own values take.
QDateTime parseInitialDateTime(const QString& text) {
    // The user's locale is tried before the fixed forms, so a text that both could read gets the
    // locale's meaning. Within each locale format the date with time comes first, and a date alone
    // becomes midnight of that day.
    const QLocale locale;
    for (const QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat}) {
        if (QDateTime parsed = locale.toDateTime(text, type); parsed.isValid()) return parsed;
        if (QDate parsed = locale.toDate(text, type); parsed.isValid()) return QDateTime(parsed, QTime(0, 0));
    }
    // Each pattern has to match the whole text: "2024-03-05,14:30:00" fits the first one, while
    // "2024-03-05" passes over the three with a time and fits the fourth.
    for (const char* format :
         {"yyyy-MM-dd,HH:mm:ss", "yyyy-MM-dd HH:mm:ss", "yyyy/MM/dd HH:mm:ss", "yyyy-MM-dd", "yyyy/MM/dd"}) {
        if (QDateTime parsed = QDateTime::fromString(text, QString::fromLatin1(format)); parsed.isValid())
            return parsed;
    }
    // An invalid QDateTime tells the caller that no form matched.
    return {};
}

}  // namespace

// ---- the window and the shared parts --------------------------------------------------------

QtControlWindow::QtControlWindow(QWidget* widget, std::function<void()> beforePaint)
    : m_widget(widget), m_beforePaint(std::move(beforePaint)) {}

// The window object owns its widget, so replacing or clearing a control's window also removes the
// widget from the dialog. Deleting a null pointer does nothing.
QtControlWindow::~QtControlWindow() { delete m_widget.data(); }

// The hook runs before the repaint, so a display state that changed since the last colouring is
// already in the palette when the widget draws. False means there is no widget left to draw.
bool QtControlWindow::UpdateWindow() {
    if (!m_widget) return false;
    if (m_beforePaint) m_beforePaint();
    m_widget->repaint();
    return true;
}

// The namespace is needed: unqualified, the name would find this method instead of the rule.
bool CTNWindowControl::isHighlighted() const { return captureRules::isHighlighted(m_style); }

// Null until adopt has run and again once the window is cleared, so callers have to check. The
// cast relies on adopt, which installs a QtControlWindow.
QWidget* CTNWindowControl::widget() const {
    auto* qtWindow = static_cast<QtControlWindow*>(window());
    return qtWindow ? qtWindow->widget() : nullptr;
}

// The common last step of each Create. The palette is saved before the first colouring, because
// applyColours returns to it whenever no special colours apply; saved later, it would already hold
// a highlight. The window's hook captures this control, so the control has to outlive its window.
void CTNWindowControl::adopt(QWidget* widget, const Rect& rect, const QFont* font, std::uint32_t style) {
    m_style = style;
    // The rectangle holds edges, Qt wants a size: left 10 and right 110 give a width of 100.
    widget->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    if (font) widget->setFont(*font);
    // Without the tab stop style the widget is skipped by the Tab key but still takes the focus on
    // a click.
    widget->setFocusPolicy((style & kStyleTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    if (style & kStyleVisible) widget->show();
    m_framework = widget->palette();
    setWindow(std::make_unique<QtControlWindow>(widget, [this] { applyColours(); }));
    applyColours();
}

// Works out the colours from the style, the display state and the described read-only flag. It can
// be called at any time, and does nothing before adopt.
void CTNWindowControl::applyColours() {
    QWidget* target = widget();
    if (!target || !m_framework) return;
    const auto colours = controlColours(m_style, GetDisplayState(), m_describedReadOnly);
    if (!colours) {
        target->setPalette(*m_framework);
        target->setAutoFillBackground(false);
        return;
    }
    // Starts from the saved palette each time, not from the widget's current one, so colours of an
    // earlier state do not linger.
    QPalette palette = *m_framework;
    const QColor text = toQColor(colours->text);
    const QColor background = toQColor(colours->background);
    // Edits, labels and buttons draw with different roles; setting the three text roles, and below
    // the three background roles, lets one routine serve each kind of widget.
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(role, text);
    for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Button})
        palette.setColor(role, background);
    target->setPalette(palette);
    target->setAutoFillBackground(true);
}

// Changes only the highlight bit and leaves the other style bits alone. An unchanged state returns
// early and saves a recolouring.
void CTNWindowControl::setHighlight(bool on) {
    if (on == isHighlighted()) return;
    if (on)
        m_style |= kStyleHighlight;
    else
        m_style &= ~std::uint32_t{kStyleHighlight};
    applyColours();
    if (QWidget* target = widget()) target->update();
}

void CTNWindowControl::removeHighlight() { setHighlight(false); }

// ---- string ----------------------------------------------------------------------------------

CTNStringControl::CTNStringControl(std::int32_t id) : CTNWindowControl(kString, id) {}

// stringSetup turns the requested style into the limit, the choice between a memo and a single
// line, and the style that is really used. Exactly one of m_memo and m_line is set afterwards, and
// the other methods tell the two forms apart by that.
bool CTNStringControl::Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent,
                              const InitialTexts* initial, const QFont* font, std::uint32_t style) {
    setFieldName(fieldName);
    const StringSetup setup = stringSetup(style);
    m_limit = setup.limit;
    if (const std::wstring* text = initialText(initial)) m_value = *text;
    QWidget* made = nullptr;
    if (setup.memo) {
        m_memo = new QPlainTextEdit(parent);
        m_memo->setReadOnly((setup.style & kStyleReadOnly) != 0);
        m_memo->setPlainText(toQt(m_value));
        // A memo takes no more than its limit, typed or pasted.
        QObject::connect(m_memo, &QPlainTextEdit::textChanged, m_memo, [this] {
            // The limit is read from the member on each change, so a later SetTextLimit also
            // governs this memo.
            const QString text = m_memo->toPlainText();
            if (text.size() <= m_limit) return;
            // Setting the shortened text would emit textChanged again and re-enter this handler.
            // Setting it also moves the cursor to the start, hence the move to the end.
            const QSignalBlocker block(m_memo);
            m_memo->setPlainText(text.left(m_limit));
            m_memo->moveCursor(QTextCursor::End);
        });
        made = m_memo;
    } else {
        m_line = new QLineEdit(parent);
        m_line->setReadOnly((setup.style & kStyleReadOnly) != 0);
        if (setup.style & kStylePassword) m_line->setEchoMode(QLineEdit::Password);
        // The validator holds back typing and pasting, not setText from code. The empty text
        // passes it, so the field can still be cleared.
        if (setup.style & kStyleDigits)
            m_line->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_line));
        if (setup.style & (kStyleUpperCase | kStyleLowerCase)) {
            const bool upper = (setup.style & kStyleUpperCase) != 0;
            // textEdited is emitted for the user's edits but not for setText, so the conversion
            // does not trigger itself. setText puts the caret at the end; restoring it allows
            // typing in the middle of a word.
            QObject::connect(m_line, &QLineEdit::textEdited, m_line, [line = m_line, upper](const QString& text) {
                const int caret = line->cursorPosition();
                line->setText(upper ? text.toUpper() : text.toLower());
                line->setCursorPosition(caret);
            });
        }
        m_line->setText(toQt(m_value));
        // Setting the maximum length also cuts a longer text that the line already shows.
        m_line->setMaxLength(m_limit);
        made = m_line;
    }
    adopt(made, rect, font, setup.style);
    return true;
}

std::wstring CTNStringControl::windowText() const {
    if (m_line) return fromQt(m_line->text());
    if (m_memo) return fromQt(m_memo->toPlainText());
    return {};
}

void CTNStringControl::showText(const std::wstring& text) {
    if (m_line) m_line->setText(toQt(text));
    if (m_memo) m_memo->setPlainText(toQt(text));
}

std::optional<std::wstring> CTNStringControl::GetValueText(const wchar_t*) { return m_value; }

// A highlighted field that is still empty returns false and keeps both its stored value and its
// highlight. Otherwise the highlight goes and the text is taken up to the limit: with a limit of
// 5, "abcdefg" is read as "abcde".
bool CTNStringControl::TakeValueFromWindow() {
    const std::wstring read = windowText().substr(0, static_cast<std::size_t>(m_limit));
    if (isHighlighted() && read.empty()) return false;
    removeHighlight();
    m_value = takenText(read, m_limit);
    return true;
}

// Null empties the field, just as an empty text does.
void CTNStringControl::SetValueText(const std::wstring* text) { SetTextIfDifferent(text ? *text : std::wstring()); }

// Compares with the stored value, not with the text on screen, so typing that has not been taken
// yet plays no part in the decision. The result tells whether anything was changed.
bool CTNStringControl::SetTextIfDifferent(const std::wstring& text) {
    if (text == m_value) return false;
    m_value = text;
    showText(text);
    return true;
}

// A negative limit counts as 0. A stored value that is too long is cut and shown again: "ABCDEF"
// with a limit of 4 becomes "ABCD". A shorter one stays untouched.
void CTNStringControl::SetTextLimit(int limit) {
    m_limit = limit < 0 ? 0 : limit;
    if (m_line) m_line->setMaxLength(m_limit);
    if (m_value.size() > static_cast<std::size_t>(m_limit)) {
        m_value.resize(static_cast<std::size_t>(m_limit));
        showText(m_value);
    }
}

// ---- date and time ---------------------------------------------------------------------------

CTNDateTimeControl::CTNDateTimeControl(std::int32_t id) : CTNWindowControl(kDateTime, id) {}

// The read-only bit is taken out of the style and expressed by disabling the picker instead, so
// the style that adopt stores no longer carries it.
bool CTNDateTimeControl::Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent,
                                const InitialTexts* initial, const QFont* font, std::uint32_t style) {
    setFieldName(fieldName);
    style |= kStyleCanParse;
    const bool readOnly = (style & kStyleReadOnly) != 0;
    style &= ~std::uint32_t{kStyleReadOnly};
    m_picker = new QDateTimeEdit(parent);
    // The low four bits are compared as one number, not tested bit by bit; anything but the time
    // format shows a date.
    const std::uint32_t format = style & 0xF;
    if (format == kStyleTimeFormat) {
        m_defaultFormat = QStringLiteral("HH:mm:ss");
    } else {
        // The picker's own short date, with the century.
        m_defaultFormat = QStringLiteral("yyyy-MM-dd");
    }
    m_picker->setDisplayFormat(m_defaultFormat);
    m_picker->setEnabled(!readOnly);
    if (const std::wstring* text = initialText(initial); text && !text->empty()) {
        // The text is stored as given even when it cannot be parsed; the picker then keeps its own
        // starting date.
        m_value = *text;
        if (const QDateTime parsed = parseInitialDateTime(toQt(*text)); parsed.isValid()) m_picker->setDateTime(parsed);
    }
    adopt(m_picker, rect, font, style);
    return true;
}

// Without a format the stored text is returned as it is. With one, the picker is read in that
// format, cut to 50 characters, and the result replaces the stored text, so a later call without a
// format returns it too.
std::optional<std::wstring> CTNDateTimeControl::GetValueText(const wchar_t* format) {
    if (!format || !m_picker) return m_value;
    m_value = fromQt(textIn(QString::fromWCharArray(format)).left(50));
    return m_value;
}

// A format without time fields would drop the picker's time: it is kept
// across the switch and back.
QString CTNDateTimeControl::textIn(const QString& format) {
    const QDateTime held = m_picker->dateTime();
    m_picker->setDisplayFormat(format);
    m_picker->setDateTime(held);
    const QString text = m_picker->text();
    m_picker->setDisplayFormat(m_defaultFormat);
    m_picker->setDateTime(held);
    return text;
}

// Reads the picker twice: as displayed for the stored text, and in a fixed format from which the
// file time is computed. The highlight is removed whatever was read, since a picker has no empty
// state here.
bool CTNDateTimeControl::TakeValueFromWindow() {
    if (!m_picker) return true;
    const std::wstring shown = fromQt(m_picker->text());
    const std::wstring read = fromQt(textIn(QString::fromLatin1(kPickerReadFormat)));
    // A text that names no calendar time keeps the earlier file time.
    if (const auto fileTime = pickerFileTime(read)) m_fileTime = *fileTime;
    m_value = shown;
    removeHighlight();
    return true;
}

// The file time is kept as given, even when the picker cannot show it: a time that does not
// convert, or lies before 1900, appears as 1970-01-01 00:00:00. The stored text does not change
// until the next TakeValueFromWindow.
void CTNDateTimeControl::SetFileTime(std::int64_t fileTime) {
    m_fileTime = fileTime;
    if (!m_picker) return;
    captureTime::CivilTime shown{1970, 1, 1, 0, 0, 0, 0};
    if (const auto civil = captureTime::civilFromFileTime(fileTime); civil && civil->year >= 1900) shown = *civil;
    m_picker->setDateTime(dateTimeOf(shown));
    Redraw();
}

// ---- timecode --------------------------------------------------------------------------------

CTNTimecodeControl::CTNTimecodeControl(std::int32_t id) : CTNWindowControl(kTimecode, id) {}

// The window shows the edit: it goes first.
CTNTimecodeControl::~CTNTimecodeControl() { setWindow(nullptr); }

bool CTNTimecodeControl::Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent,
                                const InitialTexts* initial, const QFont* font, std::uint32_t style) {
    setFieldName(fieldName);
    // The edit state is set up before the line is built on it, and the initial frames follow once
    // both exist.
    m_edit.OnCreate((style & kStyleReadOnly) != 0, 0);
    auto* line = new TimeCodeLineEdit(m_edit, parent);
    if (const std::wstring* text = initialText(initial)) {
        m_value = *text;
        m_edit.SetFrames(m_edit.ParseFrames(*text));
    }
    adopt(line, rect, font, style);
    return true;
}

// Only a null flag asks for the text; with any other there is no value.
std::optional<std::wstring> CTNTimecodeControl::GetValueText(const wchar_t* flag) {
    if (flag) return std::nullopt;
    return m_value;
}

bool CTNTimecodeControl::TakeValueFromWindow() {
    // Losing the focus commits what the user typed.
    if (QWidget* line = widget(); line && line->hasFocus()) line->clearFocus();
    // Rate and frames are read after the focus has been cleared, because that commit can change
    // them.
    const std::int32_t rate = m_edit.GetRate();
    const std::int64_t frames = m_edit.GetFrames();
    // The clamp comes before the unsigned conversion, in which -1 would turn into 4294967295
    // frames. The stored text is then built from the timecode's parts, so it has one form however
    // the user typed it.
    m_timecode = tnTimecode(static_cast<std::uint32_t>(frames < 0 ? 0 : frames), static_cast<EFrameRate>(rate));
    m_value = timecodeText(static_cast<int>(m_timecode.hours()), static_cast<int>(m_timecode.minutes()),
                           static_cast<int>(m_timecode.seconds()), static_cast<int>(m_timecode.frames()), rate);
    return true;
}

// An invalid timecode is ignored and the control keeps what it had. The rate goes to the edit with
// the frames, so a later TakeValueFromWindow counts in the same rate.
void CTNTimecodeControl::SetTimecode(const tnTimecode& timecode) {
    if (!timecode.isValid()) return;
    m_timecode = timecode;
    m_edit.SetFrames(timecode.toFrames(), timecode.rate());
    m_value = timecodeText(static_cast<int>(timecode.hours()), static_cast<int>(timecode.minutes()),
                           static_cast<int>(timecode.seconds()), static_cast<int>(timecode.frames()), timecode.rate());
}

// ---- choice boxes ----------------------------------------------------------------------------

int CTNComboBox::widestItemWidth() const {
    // Each item gets one average character of extra room. Items 40 and 72 pixels wide, with an
    // average character of 7 and a frame of 1, give 79 + 2 = 81; an empty box gives just the
    // frame.
    const QFontMetrics metrics(font());
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(itemText(i)) + metrics.averageCharWidth());
    return widest + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
}

// The cast holds because the widgets of choice controls come from makeBox. Null before Create.
QComboBox* CTNComboControl::box() const { return static_cast<QComboBox*>(widget()); }

// Shared with the Yes/No box. A box that is not a drop list is editable, and rows limits how many
// items the open list shows before it scrolls.
CTNComboBox* CTNComboControl::makeBox(QWidget* parent, bool dropList, const Rect& rect, const QFont* font,
                                      std::uint32_t style, int rows) {
    auto* made = new CTNComboBox(parent);
    made->setEditable(!dropList);
    made->setMaxVisibleItems(rows);
    made->setCurrentIndex(-1);
    adopt(made, rect, font, style);
    return made;
}

bool CTNComboControl::Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent, const InitialTexts*,
                             const QFont* font, std::uint32_t style) {
    setFieldName(fieldName);
    // Room for ten items below the box.
    makeBox(parent, (style & kStyleDropList) != 0, rect, font, style, 10);
    // The list is still empty here, so this allows for the frame only; addItem does not widen it,
    // and a filled list needs another fit.
    fitDropDownWidth();
    return true;
}

void CTNComboControl::addItem(const std::wstring& caption, const void* data) {
    if (QComboBox* target = box()) {
        // The pointer is stored as a plain number. The box neither owns nor frees what it points
        // to, so the data has to live as long as someone reads it back from the item.
        target->addItem(toQt(caption), QVariant::fromValue(reinterpret_cast<quintptr>(data)));
        // Qt selects the first item added to an empty box by itself, which would look like a
        // choice by the operator. The reset drops an earlier selection too, so select after the
        // last item is added.
        target->setCurrentIndex(-1);
    }
}

void CTNComboControl::fitDropDownWidth() {
    if (auto* target = static_cast<CTNComboBox*>(box())) target->view()->setMinimumWidth(target->widestItemWidth());
}

std::optional<std::wstring> CTNComboControl::GetValueText(const wchar_t*) { return m_value; }

// A highlighted box needs a selected item; typed text without one returns false. A drop list with
// nothing selected keeps its stored value, while an editable box takes its text up to 256
// characters.
bool CTNComboControl::TakeValueFromWindow() {
    QComboBox* target = box();
    if (!target) return !isHighlighted();
    if (isHighlighted() && target->currentIndex() < 0) return false;
    if (!target->isEditable()) {
        if (target->currentIndex() >= 0) m_value = fromQt(target->currentText());
    } else {
        m_value = fromQt(target->currentText().left(256));
        target->lineEdit()->selectAll();
    }
    // Choosing an entry with an empty caption is accepted but leaves the highlight on.
    if (!m_value.empty()) removeHighlight();
    return true;
}

// Null clears the choice and the stored value. Otherwise a drop list takes the text only if a
// matching item was found, while an editable box accepts any text.
void CTNComboControl::SetValueText(const std::wstring* text) {
    QComboBox* target = box();
    if (!target) return;
    if (!text) {
        target->setCurrentIndex(-1);
        if (target->isEditable()) target->setEditText(QString());
        m_value.clear();
    } else {
        std::vector<std::wstring> items;
        for (int i = 0; i < target->count(); ++i) items.push_back(fromQt(target->itemText(i)));
        const int found = findItemStartingWith(items, *text);
        target->setCurrentIndex(found);
        if (!target->isEditable()) {
            if (found >= 0) m_value = *text;
        } else {
            // This has to follow setCurrentIndex, which empties the edit field when the index is
            // -1.
            if (found < 0) target->setEditText(toQt(*text));
            m_value = *text;
            target->lineEdit()->selectAll();
        }
    }
    Redraw();
}

bool CTNYesNoComboControl::Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent, const InitialTexts*,
                                  const QFont* font, std::uint32_t style) {
    setFieldName(fieldName);
    // A child drop-down list with strings, three rows tall; a required one
    // keeps its highlight.
    CTNComboBox* made = makeBox(parent, true, rect, font, style | 0x40000203, 3);
    made->addItem(QStringLiteral("Yes"));
    made->addItem(QStringLiteral("No"));
    fitDropDownWidth();
    // Without this, "Yes" would stand selected from the start, because Qt selects the first item
    // of a box that was empty.
    made->setCurrentIndex(-1);
    return true;
}

// A highlight refuses the take even after a choice, so it has to be removed beforehand. A box
// without highlight and without choice counts as No and stores the false text.
bool CTNYesNoComboControl::TakeValueFromWindow() {
    QComboBox* target = box();
    if (!target || isHighlighted()) return false;
    m_boolean = target->currentText() == QStringLiteral("Yes");
    m_value = m_boolean ? m_trueText : m_falseText;
    return true;
}

// Returns the answer of the last successful TakeValueFromWindow, not the current choice;
// incomplete tells whether a take would be refused now.
bool CTNYesNoComboControl::GetBoolean(bool* incomplete) const {
    if (incomplete) *incomplete = isHighlighted() || !box();
    return m_boolean;
}

// Applies from the next take on; a value already stored keeps its old wording.
void CTNYesNoComboControl::SetTrueFalseTexts(const std::wstring& trueText, const std::wstring& falseText) {
    m_trueText = trueText;
    m_falseText = falseText;
}

// ---- buttons and labels ----------------------------------------------------------------------

bool CTNButtonControl::Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent,
                              const InitialTexts* initial, const QFont* font, std::uint32_t style) {
    setFieldName(fieldName);
    // The group box style overrides the kind given at construction. It has to be settled first,
    // since the kind decides below which widget is made.
    if ((style & kStyleTypeMask) == kStyleGroupBox) setKind(kFrame);
    const std::wstring* text = initialText(initial);
    if (text) m_value = *text;
    QWidget* made = nullptr;
    if (kind() == kCheckBox) {
        auto* check = new QCheckBox(parent);
        // For a check box the initial text sets the tick and is not shown as a caption; for a
        // frame or a push button it is the caption.
        check->setChecked(text && checkedByInitialText(*text));
        made = check;
    } else if (kind() == kFrame) {
        made = new QGroupBox(toQt(m_value), parent);
    } else {
        made = new QPushButton(toQt(m_value), parent);
    }
    adopt(made, rect, font, style);
    // A frame overlaps the controls inside it; at the bottom of the stacking order it neither
    // covers them nor catches their clicks.
    if (kind() == kFrame) made->lower();
    return true;
}

// Reads the widget directly instead of the stored text, which holds the caption or the initial
// text. A frame and a missing widget answer with fixed texts, not with an empty result.
std::optional<std::wstring> CTNButtonControl::GetValueText(const wchar_t*) {
    if (kind() == kFrame) return std::wstring(L"Static Frame - No data contained");
    auto* button = qobject_cast<QAbstractButton*>(widget());
    if (!button) return std::wstring(L"Not Valid");
    return std::wstring(button->isChecked() ? L"Yes" : L"No");
}

bool CTNButtonControl::TakeValueFromWindow() { return kind() == kFrame || !isHighlighted(); }

// Changes the caption and never the tick, which goes through setChecked. QGroupBox is not a
// QAbstractButton, so a frame needs its own branch.
void CTNButtonControl::SetValueText(const std::wstring* text) {
    m_value = text ? *text : std::wstring();
    if (auto* button = qobject_cast<QAbstractButton*>(widget())) {
        button->setText(toQt(m_value));
    } else if (auto* frame = qobject_cast<QGroupBox*>(widget())) {
        frame->setTitle(toQt(m_value));
    }
}

void CTNButtonControl::setChecked(bool checked) {
    if (kind() != kCheckBox) return;
    if (auto* button = qobject_cast<QAbstractButton*>(widget())) button->setChecked(checked);
}

// Without an initial text no label is made and false is returned, with the control left as it was.
bool CTNStaticControl::Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent,
                              const InitialTexts* initial, const QFont* font, std::uint32_t style) {
    const std::wstring* text = initialText(initial);
    if (!text) return false;
    setFieldName(fieldName);
    auto* label = new QLabel(toQt(*text), parent);
    // Keeps Qt from reading markup in a caption, so that angle brackets appear as typed.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Rect moved = rect;
    // Both edges move by 2, so the height stays: top 10 and bottom 30 become 12 and 32.
    moved.top += 2;
    moved.bottom += 2;
    // Child, visible, no prefix, right-aligned.
    adopt(label, moved, font, style | 0x50000082);
    return true;
}

// Check boxes, frames and push buttons share one class and differ by the kind passed on. An
// unknown kind gives null, which the caller has to check before calling Create.
std::unique_ptr<CTNDataControl> createDataControl(std::int32_t kind, std::int32_t id) {
    switch (kind) {
        case CTNDataControl::kString:
            return std::make_unique<CTNStringControl>(id);
        case CTNDataControl::kDateTime:
            return std::make_unique<CTNDateTimeControl>(id);
        case CTNDataControl::kTimecode:
            return std::make_unique<CTNTimecodeControl>(id);
        case CTNDataControl::kCombo:
            return std::make_unique<CTNComboControl>(id);
        case CTNDataControl::kCheckBox:
        case CTNDataControl::kFrame:
        case CTNDataControl::kButton:
            return std::make_unique<CTNButtonControl>(id, kind);
        case CTNDataControl::kStatic:
            return std::make_unique<CTNStaticControl>(id);
        case CTNDataControl::kYesNoCombo:
            return std::make_unique<CTNYesNoComboControl>(id);
        default:
            return nullptr;
    }
}
