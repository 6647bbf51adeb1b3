/*
 * Provides the Qt forms for the delete confirmation and the settings, and the factory that picks
 * one by dialog id. The dialog objects keep the state and the rules: a click is passed to the
 * dialog, and the form is then redrawn from the dialog's fields, so a refused or adjusted choice
 * shows as the dialog has it. The settings form's three plain check boxes and its log level work
 * differently, staying in the widgets until store copies them back. Redrawing must not look like
 * user input, which is what the blocked signals and m_loading are for.
 */
#include "MainDialogForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "CConfigDlg.h"
#include "CDelMovieConfirmDlg.h"

namespace {

// The object name identifies the box independently of the text shown beside it.
QCheckBox* namedCheckBox(const char* text, const char* name, QWidget* parent) {
    auto* box = new QCheckBox(QString::fromLatin1(text), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QListWidget* namedList(const char* name, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    return list;
}

// The rows' check marks; the rows themselves only when their number changed
// (an item may be the one whose change is being handled).
void fillRows(QListWidget* list, const std::vector<CConfigDlg::Row>& rows) {
    // Setting a check mark emits itemChanged, and clearing the list changes the current row;
    // unblocked, both would come back as if the user had acted.
    const QSignalBlocker quiet(list);
    if (list->count() == static_cast<int>(rows.size())) {
        for (int n = 0; n < list->count(); ++n)
            list->item(n)->setCheckState(rows[n].checked ? Qt::Checked : Qt::Unchecked);
        return;
    }
    // Clearing loses the current row, so it is noted first. It is restored if it still exists: row
    // 4 of a list that now has 3 rows leaves nothing selected.
    const int selected = list->currentRow();
    list->clear();
    for (const CConfigDlg::Row& row : rows) {
        auto* item = new QListWidgetItem(QString::fromStdWString(row.name), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(row.checked ? Qt::Checked : Qt::Unchecked);
    }
    if (selected >= 0 && selected < list->count()) list->setCurrentRow(selected);
}

}  // namespace

DeleteConfirmForm::DeleteConfirmForm(CDelMovieConfirmDlg& dialog, IClientUi& ui, QWidget* parent)
    : ModalDialogForm(dialog, ui, parent),
      m_dialog(dialog),
      m_reference(namedCheckBox("Delete reference movie", "deleteReference", this)),
      m_files(namedCheckBox("Delete associated movie file(s)", "deleteFiles", this)) {
    stopButton()->hide();
    body()->addWidget(m_reference);
    body()->addWidget(m_files);
    // clicked comes from the user and not from setChecked, so load can set the boxes without
    // calling the dialog again. It redraws both of them, because the dialog may answer one click
    // by changing the other box.
    connect(m_reference, &QCheckBox::clicked, this, [this] {
        m_dialog.OnDeleteReferenceClicked();
        load();
    });
    connect(m_files, &QCheckBox::clicked, this, [this] {
        m_dialog.OnDeleteFilesClicked();
        load();
    });
    load();
}

// Overwrites the mark Qt has already toggled with the dialog's own value, and lets the dialog
// decide whether OK is available.
void DeleteConfirmForm::load() {
    m_reference->setChecked(m_dialog.m_deleteReference);
    m_files->setChecked(m_dialog.m_deleteFiles);
    okButton()->setEnabled(m_dialog.IsOkEnabled());
}

ConfigForm::ConfigForm(CConfigDlg& dialog, IClientUi& ui, QWidget* parent)
    : ModalDialogForm(dialog, ui, parent),
      m_dialog(dialog),
      m_sources(namedList("sourceServers", this)),
      m_destinations(namedList("destinationServers", this)),
      m_volumes(namedList("volumes", this)),
      m_drainVisible(namedCheckBox("Drain Visible", "drainVisible", this)),
      m_password(new QLineEdit(this)),
      m_unlock(new QPushButton(QStringLiteral("Unlock Lists"), this)),
      m_confirmations(namedCheckBox("Display confirmation dialogs", "displayConfirmations", this)),
      m_minimize(namedCheckBox("Minimize on startup", "minimizeOnStartup", this)),
      m_alternative(namedCheckBox("Alternative Avid sequence export mode", "alternativeExport", this)),
      m_logLevel(new QComboBox(this)) {
    stopButton()->hide();
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(1023);
    m_unlock->setObjectName(QStringLiteral("unlockLists"));
    m_logLevel->setObjectName(QStringLiteral("logLevel"));
    // The order matters: the combo box index is stored as m_logLevel, so entry n of kLogLevels
    // must stay at position n.
    for (const wchar_t* level : CConfigDlg::kLogLevels) m_logLevel->addItem(QString::fromWCharArray(level));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Source Servers"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Destination Servers"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Volumes"), this), 0, 2);
    grid->addWidget(m_sources, 1, 0);
    grid->addWidget(m_destinations, 1, 1);
    grid->addWidget(m_volumes, 1, 2);
    grid->addWidget(m_drainVisible, 2, 0);
    grid->addWidget(m_password, 3, 0, 1, 2);
    grid->addWidget(m_unlock, 3, 2);
    body()->addLayout(grid);
    body()->addWidget(m_confirmations);
    body()->addWidget(m_minimize);
    body()->addWidget(m_alternative);
    body()->addWidget(m_logLevel);
    // The row is -1 when none is current, and is passed on as such. Selecting a source redraws the
    // destinations and the drain box as well, since showRows covers them.
    connect(m_sources, &QListWidget::currentRowChanged, this, [this](int row) {
        m_dialog.SelectSource(row);
        showRows();
    });
    connect(m_destinations, &QListWidget::currentRowChanged, this, [this](int row) {
        m_dialog.SelectDestination(row);
        showVolumes();
    });
    // Qt has already changed the mark when itemChanged arrives. showRows therefore runs after a
    // refusal too, and puts back what the dialog holds.
    connect(m_sources, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!m_loading && !m_dialog.CheckSource(m_sources->row(item), item->checkState() == Qt::Checked)) refused();
        showRows();
    });
    connect(m_destinations, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!m_loading && !m_dialog.CheckDestination(m_destinations->row(item), item->checkState() == Qt::Checked))
            refused();
        showRows();
    });
    // Redraws the volumes alone; the two server lists are left as they are.
    connect(m_volumes, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!m_loading && !m_dialog.CheckVolume(m_volumes->row(item), item->checkState() == Qt::Checked)) refused();
        showVolumes();
    });
    connect(m_drainVisible, &QCheckBox::clicked, this, [this](bool on) {
        if (!m_dialog.ClickDrainVisible(on)) refused();
        showRows();
    });
    connect(m_unlock, &QPushButton::clicked, this, [this] {
        if (m_dialog.IsUnlocked()) {
            okButton()->click();
            return;
        }
        // Unlock runs on the user-interface thread and the window cannot respond until it returns,
        // hence the wait cursor. Each override must be matched by one restore, as Qt keeps them on
        // a stack.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const bool unlocked = m_dialog.Unlock(m_password->text().toStdWString());
        QApplication::restoreOverrideCursor();
        // The password leaves no copy in the window.
        m_password->clear();
        if (!unlocked) refused();
        showLock();
    });
    // Last, when the widgets, the log levels and the connections are in place.
    load();
}

// Gives the signal only; the caller's redraw puts the old state back.
void ConfigForm::refused() { QApplication::alert(this); }

// m_loading makes the itemChanged handlers skip their calls to the dialog. It is a plain flag and
// not a counter, so showRows and showVolumes must follow one another and never be nested.
void ConfigForm::showRows() {
    m_loading = true;
    fillRows(m_sources, m_dialog.m_sources);
    fillRows(m_destinations, m_dialog.m_destinations);
    m_drainVisible->setEnabled(m_dialog.m_drainEnabled);
    m_drainVisible->setChecked(m_dialog.m_drainVisible);
    m_loading = false;
}

void ConfigForm::showVolumes() {
    m_loading = true;
    fillRows(m_volumes, m_dialog.m_volumes);
    m_loading = false;
}

// The default button moves with the lock: Enter unlocks while the lists are locked, and confirms
// the form once they are open.
void ConfigForm::showLock() {
    const bool unlocked = m_dialog.IsUnlocked();
    m_password->setVisible(!unlocked);
    m_unlock->setVisible(!unlocked);
    m_unlock->setDefault(!unlocked);
    okButton()->setDefault(unlocked);
}

// The plain settings are loaded here and not in showRows, so a redraw after a click in the lists
// does not throw away edits that store has not yet copied.
void ConfigForm::load() {
    showRows();
    showVolumes();
    showLock();
    m_confirmations->setChecked(m_dialog.m_displayConfirmations);
    m_minimize->setChecked(m_dialog.m_minimizeOnStartup);
    m_alternative->setChecked(m_dialog.m_alternativeExport);
    m_logLevel->setCurrentIndex(m_dialog.m_logLevel);
}

// The lists and the drain box are missing here because their handlers have already passed the
// changes to the dialog.
void ConfigForm::store() {
    m_dialog.m_displayConfirmations = m_confirmations->isChecked();
    m_dialog.m_minimizeOnStartup = m_minimize->isChecked();
    m_dialog.m_alternativeExport = m_alternative->isChecked();
    m_dialog.m_logLevel = m_logLevel->currentIndex();
}

// The dialog id is what justifies the static casts, so an id must belong to one dialog class.
// OnOpen runs before the form is made, because the form's constructor already reads the dialog's
// fields. For another id the result is null and OnOpen has not been called.
std::unique_ptr<ModalDialogForm> makeMainDialogForm(CModalDialog& dialog, IClientUi& ui, QWidget* parent) {
    switch (dialog.DialogId()) {
        case CDelMovieConfirmDlg::kDialogId:
            dialog.OnOpen();
            return std::make_unique<DeleteConfirmForm>(static_cast<CDelMovieConfirmDlg&>(dialog), ui, parent);
        case CConfigDlg::kDialogId:
            dialog.OnOpen();
            return std::make_unique<ConfigForm>(static_cast<CConfigDlg&>(dialog), ui, parent);
        default:
            return nullptr;
    }
}
