/*
 * Puts Qt windows on the filter dialogs, whose state lives in CModalDialog objects. makeDialogForm
 * picks the form by dialog id, lets the dialog open, then calls load() to copy its fields into the
 * widgets. OK runs store() to copy them back before the dialog is asked to agree, while Cancel and
 * Stop Filtering end without store(). The forms share ModalDialogForm's buttons and body layout
 * and hold references to their dialogs, so a dialog must outlive its form.
 */
#include "FilterDialogForms.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "FilterDialogs.h"
#include "MainDialogForms.h"

namespace {

QString text(const std::wstring& wide) { return QString::fromStdWString(wide); }

// Wall-clock seconds (ClientTime.h) as a date-time of no zone, and back.
QDateTime wallClockDateTime(std::int64_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }
std::int64_t wallClockSeconds(const QDateTime& when) { return when.toSecsSinceEpoch(); }

// Seconds since midnight as a time: 3725 becomes 01:02:05. QTime wraps at a full day, so 86400
// would show as 00:00:00.
QTime timeOfDay(std::int64_t seconds) { return QTime(0, 0).addSecs(static_cast<int>(seconds)); }
// The reverse of timeOfDay, giving 0 to 86399.
std::int64_t secondsOfDay(const QTime& time) { return QTime(0, 0).secsTo(time); }

QListWidget* choiceList(QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QStringLiteral("entries"));
    // A click toggles one row and leaves the others as they are, so several can be chosen without
    // a modifier key.
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    return list;
}

void loadChoice(QListWidget& list, const std::vector<std::wstring>& entries, const std::vector<bool>& selected) {
    list.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Creating the item with the list as parent inserts it at once. That has to come before
        // setSelected, which has no effect on an item outside a list.
        auto* item = new QListWidgetItem(text(entries[i]), &list);
        // Rows past the end of selected start unselected, so a shorter or empty vector is fine.
        item->setSelected(i < selected.size() && selected[i]);
    }
}

// Gives one flag per row in row order, the same indexing loadChoice reads, so a stored selection
// can be loaded again over the same entries.
std::vector<bool> storeChoice(const QListWidget& list) {
    std::vector<bool> selected;
    for (int i = 0; i < list.count(); ++i) selected.push_back(list.item(i)->isSelected());
    return selected;
}

// An editable combo box offering earlier filter strings. It serves both the name and the owner
// dialog, which differ here only in the dialog object behind it.
class NameForm final : public ModalDialogForm {
public:
    NameForm(CFilterNameDlg& dialog, IClientUi& ui, QWidget* parent)
        : ModalDialogForm(dialog, ui, parent), m_dialog(dialog), m_combo(new QComboBox(this)) {
        m_combo->setObjectName(QStringLiteral("filterText"));
        m_combo->setEditable(true);
        // Without this, pressing Enter would add the typed text to the drop-down list.
        m_combo->setInsertPolicy(QComboBox::NoInsert);
        // The completer belongs to the line edit, which exists only once the box is editable, so
        // this must follow setEditable.
        m_combo->completer()->setCaseSensitivity(Qt::CaseInsensitive);
        body()->addWidget(new QLabel(QStringLiteral("Enter your filter string here"), this));
        body()->addWidget(m_combo);
    }

protected:
    void load() override {
        m_combo->clear();
        for (const std::wstring& entry : m_dialog.m_historyEntries) m_combo->addItem(text(entry));
        // A negative entry means that no history line is selected.
        if (m_dialog.m_selectedEntry >= 0) m_combo->setCurrentIndex(m_dialog.m_selectedEntry);
        // Set last, because adding the first item and choosing an index both overwrite the edit
        // text.
        m_combo->setEditText(text(m_dialog.m_comboText));
    }
    void store() override { m_dialog.m_comboText = m_combo->currentText().toStdWString(); }

private:
    CFilterNameDlg& m_dialog;
    QComboBox* m_combo;
};

// A multiple choice list whose rows come from the dialog itself. The media type and progress
// dialogs use it, the latter with an empty prompt and so without a label.
class ChoiceForm final : public ModalDialogForm {
public:
    ChoiceForm(CFilterChoiceDlg& dialog, IClientUi& ui, QWidget* parent, const QString& prompt)
        : ModalDialogForm(dialog, ui, parent), m_dialog(dialog), m_list(choiceList(this)) {
        if (!prompt.isEmpty()) body()->addWidget(new QLabel(prompt, this));
        body()->addWidget(m_list);
    }

protected:
    void load() override { loadChoice(*m_list, m_dialog.GetEntries(), m_dialog.m_listSelection); }
    void store() override { m_dialog.m_listSelection = storeChoice(*m_list); }

private:
    CFilterChoiceDlg& m_dialog;
    QListWidget* m_list;
};

// Like ChoiceForm, but the rows come from the static table of CFilterValidationDlg, so row i of
// the list and flag i of m_listSelection both belong to entry i of that table.
class ValidationForm final : public ModalDialogForm {
public:
    ValidationForm(CFilterValidationDlg& dialog, IClientUi& ui, QWidget* parent)
        : ModalDialogForm(dialog, ui, parent), m_dialog(dialog), m_list(choiceList(this)) {
        body()->addWidget(new QLabel(QStringLiteral("Select Validation Statii:"), this));
        body()->addWidget(m_list);
    }

protected:
    void load() override {
        std::vector<std::wstring> entries;
        for (const CFilterValidationDlg::Entry& entry : CFilterValidationDlg::Entries())
            entries.emplace_back(entry.text);
        loadChoice(*m_list, entries, m_dialog.m_listSelection);
    }
    void store() override { m_dialog.m_listSelection = storeChoice(*m_list); }

private:
    CFilterValidationDlg& m_dialog;
    QListWidget* m_list;
};

// Two date pickers over wall-clock seconds. load() and store() convert in opposite directions,
// with no time zone applied on the way.
class CreationForm final : public ModalDialogForm {
public:
    CreationForm(CFilterCreationDlg& dialog, IClientUi& ui, QWidget* parent)
        : ModalDialogForm(dialog, ui, parent),
          m_dialog(dialog),
          m_earliest(new QDateEdit(this)),
          m_latest(new QDateEdit(this)) {
        auto* form = new QFormLayout;
        for (auto [edit, name] : {std::pair{m_earliest, "earliest"}, std::pair{m_latest, "latest"}}) {
            edit->setObjectName(QString::fromLatin1(name));
            edit->setCalendarPopup(true);
            // Date editors default to local time, which would shift the stored seconds by the
            // zone's offset. In UTC, 86400 shows as 2 January 1970 and is read back as 86400.
            edit->setTimeSpec(Qt::UTC);
        }
        form->addRow(QStringLiteral("Earliest"), m_earliest);
        form->addRow(QStringLiteral("Latest"), m_latest);
        body()->addLayout(form);
    }

protected:
    void load() override {
        m_earliest->setDateTime(wallClockDateTime(m_dialog.m_earliestPicker));
        m_latest->setDateTime(wallClockDateTime(m_dialog.m_latestPicker));
    }
    void store() override {
        m_dialog.m_earliestPicker = wallClockSeconds(m_earliest->dateTime());
        m_dialog.m_latestPicker = wallClockSeconds(m_latest->dateTime());
    }

private:
    CFilterCreationDlg& m_dialog;
    QDateEdit* m_earliest;
    QDateEdit* m_latest;
};

// Two time pickers that report to the dialog on every change, not only on OK. The dialog keeps the
// pair of values and the form redraws both from it, so a change to one can alter the other.
class DurationForm final : public ModalDialogForm {
public:
    DurationForm(CFilterDurationDlg& dialog, IClientUi& ui, QWidget* parent)
        : ModalDialogForm(dialog, ui, parent),
          m_dialog(dialog),
          m_minimum(new QTimeEdit(this)),
          m_maximum(new QTimeEdit(this)),
          m_includeRecording(new QCheckBox(QStringLiteral("Include Recording"), this)) {
        m_minimum->setObjectName(QStringLiteral("minimum"));
        m_maximum->setObjectName(QStringLiteral("maximum"));
        m_includeRecording->setObjectName(QStringLiteral("includeRecording"));
        auto* form = new QFormLayout;
        for (QTimeEdit* edit : {m_minimum, m_maximum}) edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        form->addRow(QStringLiteral("Minimum Duration"), m_minimum);
        form->addRow(QStringLiteral("Maximum Duration"), m_maximum);
        body()->addWidget(new QLabel(QStringLiteral("Hrs/Mins/Secs"), this));
        body()->addLayout(form);
        body()->addWidget(m_includeRecording);
        // The new time goes to the dialog first; showPickers then shows whatever the dialog now
        // holds for both ends.
        connect(m_minimum, &QTimeEdit::timeChanged, this, [this](QTime time) {
            m_dialog.OnMinimumChanged(secondsOfDay(time));
            showPickers();
        });
        connect(m_maximum, &QTimeEdit::timeChanged, this, [this](QTime time) {
            m_dialog.OnMaximumChanged(secondsOfDay(time));
            showPickers();
        });
    }

protected:
    void load() override {
        showPickers();
        m_includeRecording->setChecked(m_dialog.m_includeRecordingCheck);
    }
    void store() override {
        m_dialog.m_minimumPicker = secondsOfDay(m_minimum->time());
        m_dialog.m_maximumPicker = secondsOfDay(m_maximum->time());
        m_dialog.m_includeRecordingCheck = m_includeRecording->isChecked();
    }

private:
    // Copies both values from the dialog to the editors. The blockers keep setTime from emitting
    // timeChanged, which would call the handlers above again and, while loading, report the first
    // time before the second is in place. They lift when the method returns.
    void showPickers() {
        const QSignalBlocker minimumBlocked(m_minimum);
        const QSignalBlocker maximumBlocked(m_maximum);
        m_minimum->setTime(timeOfDay(m_dialog.m_minimumPicker));
        m_maximum->setTime(timeOfDay(m_dialog.m_maximumPicker));
    }

    CFilterDurationDlg& m_dialog;
    QTimeEdit* m_minimum;
    QTimeEdit* m_maximum;
    QCheckBox* m_includeRecording;
};

// Three radio buttons whose group ids are the values of m_radio, so loading and storing need no
// translation table.
class UsedItemsForm final : public ModalDialogForm {
public:
    UsedItemsForm(CFilterUsedItemsDlg& dialog, IClientUi& ui, QWidget* parent)
        : ModalDialogForm(dialog, ui, parent), m_dialog(dialog), m_group(new QButtonGroup(this)) {
        const std::pair<const char*, const char*> buttons[] = {
            {"inUse", "Items In Use"}, {"notUsed", "Items Not Used"}, {"unusable", "Items Unusable"}};
        // Ids count up from kInUse in the order of the table above. Reordering or inserting a
        // button changes what m_radio means.
        int id = CFilterUsedItemsDlg::kInUse;
        for (const auto& [name, caption] : buttons) {
            auto* button = new QRadioButton(QString::fromLatin1(caption), this);
            button->setObjectName(QString::fromLatin1(name));
            m_group->addButton(button, id++);
            body()->addWidget(button);
        }
    }

protected:
    void load() override {
        // No button ticked stands for no choice.
        m_group->setExclusive(false);
        // An exclusive group refuses to untick its ticked button, so exclusivity is off during the
        // loop and restored after it. An m_radio that matches no id clears all the buttons.
        for (QAbstractButton* button : m_group->buttons()) button->setChecked(m_group->id(button) == m_dialog.m_radio);
        m_group->setExclusive(true);
    }
    // checkedId() is -1 when no button is ticked, and that is what m_radio then holds.
    void store() override { m_dialog.m_radio = m_group->checkedId(); }

private:
    CFilterUsedItemsDlg& m_dialog;
    QButtonGroup* m_group;
};

}  // namespace

// Runs before the derived constructor, so body() is ready when a form adds its controls. The
// buttons sit in a separate row and stay below whatever is added later.
ModalDialogForm::ModalDialogForm(CModalDialog& dialog, IClientUi& ui, QWidget* parent)
    : QDialog(parent),
      m_dialog(dialog),
      m_ui(ui),
      m_body(new QVBoxLayout),
      m_ok(new QPushButton(QStringLiteral("OK"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_stop(new QPushButton(QStringLiteral("Stop Filtering"), this)) {
    setWindowTitle(QString::fromWCharArray(dialog.Caption()));
    m_ok->setObjectName(QStringLiteral("ok"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_stop->setObjectName(QStringLiteral("stopFiltering"));
    m_ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_stop);
    auto* layout = new QVBoxLayout(this);
    // m_body was created without a parent; adding it here gives it to the window's layout, which
    // then owns it.
    layout->addLayout(m_body);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &ModalDialogForm::onOK);
    connect(m_cancel, &QPushButton::clicked, this, &ModalDialogForm::reject);
    connect(m_stop, &QPushButton::clicked, this, &ModalDialogForm::onStop);
}

// Qt also calls reject() for Escape and for closing the window, so overriding it gives these the
// same result code as the Cancel button.
void ModalDialogForm::reject() { done(CModalDialog::kCancel); }

void ModalDialogForm::onOK() {
    // The fields must be current before OnOK looks at them. If it returns false the window stays
    // open with the user's input still in the widgets.
    store();
    if (m_dialog.OnOK(m_ui)) done(CModalDialog::kOK);
}

void ModalDialogForm::onStop() {
    // store() is not called, so the dialog is told to stop without first receiving the widgets'
    // contents.
    m_dialog.OnStopFiltering();
    done(CModalDialog::kStopFiltering);
}

std::unique_ptr<ModalDialogForm> makeDialogForm(CModalDialog& dialog, IClientUi& ui, QWidget* parent) {
    std::unique_ptr<ModalDialogForm> form;
    // The id alone vouches for the casts below: a dialog reporting one of these ids must really be
    // of the matching class. The owner dialog is handled as a CFilterNameDlg.
    switch (dialog.DialogId()) {
        case CFilterNameDlg::kDialogId:
        case CFilterOwnerDlg::kDialogId:
            form = std::make_unique<NameForm>(static_cast<CFilterNameDlg&>(dialog), ui, parent);
            break;
        case CFilterTypeDlg::kDialogId:
            form = std::make_unique<ChoiceForm>(static_cast<CFilterChoiceDlg&>(dialog), ui, parent,
                                                QStringLiteral("Select media type(s):"));
            break;
        case CFilterProgressDlg::kDialogId:
            form = std::make_unique<ChoiceForm>(static_cast<CFilterChoiceDlg&>(dialog), ui, parent, QString());
            break;
        case CFilterCreationDlg::kDialogId:
            form = std::make_unique<CreationForm>(static_cast<CFilterCreationDlg&>(dialog), ui, parent);
            break;
        case CFilterDurationDlg::kDialogId:
            form = std::make_unique<DurationForm>(static_cast<CFilterDurationDlg&>(dialog), ui, parent);
            break;
        case CFilterValidationDlg::kDialogId:
            form = std::make_unique<ValidationForm>(static_cast<CFilterValidationDlg&>(dialog), ui, parent);
            break;
        case CFilterUsedItemsDlg::kDialogId:
            form = std::make_unique<UsedItemsForm>(static_cast<CFilterUsedItemsDlg&>(dialog), ui, parent);
            break;
        default:
            // The main dialog's own questions.
            return makeMainDialogForm(dialog, ui, parent);
    }
    // OnOpen comes first so that load() shows the fields as the dialog has left them on opening.
    dialog.OnOpen();
    form->load();
    return form;
}
