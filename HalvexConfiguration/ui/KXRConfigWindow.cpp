/*
 * Shows a ConfigSet as a tabbed dialog and turns the user's input into calls on the page objects,
 * which hold the rules. Each page widget wraps one such object, writes edits to the shared set at
 * once and reports its new state through stateChanged; the window then recolours that tab and the
 * first tab, which shows the worst state of the pages. Two of the pages build their controls when
 * first shown, so merely starting the program does not mark the set as changed. Further dialogs,
 * such as the host name prompt and the network browser, are reached through the Prompts functions.
 * Nothing is stored until the service page saves.
 */
#include "KXRConfigWindow.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ConfigPages.h"
#include "NetworkPlaces.h"
#include "ServicePage.h"

namespace {

QString qt(const std::wstring& text) { return QString::fromStdWString(text); }

// The entry's index is the level itself, so the order of kLogLevelNames must follow the numeric
// levels. The level is selected before the caller connects its slot, so the initial choice is not
// taken for an edit.
QComboBox* levelBox(QWidget* parent, const QString& name, int level) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    for (const wchar_t* name : kLogLevelNames) box->addItem(QString::fromWCharArray(name));
    box->setCurrentIndex(level);
    return box;
}

// The images of the page states: attention, changed, complete.
QIcon stateIcon(int state) {
    static const QColor colours[] = {Qt::red, Qt::yellow, Qt::green};
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    // The state is the index into the colours, for example 1 gives yellow. Other values leave the
    // picture transparent, which also keeps the array access in range.
    if (state >= 0 && state < 3) {
        // The painter ends with this block, before the icon takes its copy of the picture.
        QPainter painter(&picture);
        painter.setBrush(colours[state]);
        painter.drawEllipse(2, 2, 12, 12);
    }
    return QIcon(picture);
}

// Shows the services' status and runs the save. It builds its controls in the constructor, unlike
// the other two pages, because it is the first tab and is visible from the start.
class ServicePageWidget : public ConfigPageWidget {
public:
    ServicePageWidget(ConfigSet& config, QWidget* parent) : ConfigPageWidget(parent), m_config(config), m_page(config) {
        auto* layout = new QVBoxLayout(this);
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Logging Level:"), this));
        m_levels = levelBox(this, QStringLiteral("logLevel"), config.m_logLevel);
        row->addWidget(m_levels);
        layout->addLayout(row);
        m_status = new QLabel(qt(m_page.statusText()), this);
        m_status->setObjectName(QStringLiteral("status"));
        m_status->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_status, 1);
        m_save = new QPushButton(QStringLiteral("Save and Restart Services"), this);
        m_save->setObjectName(QStringLiteral("save"));
        layout->addWidget(m_save);
        // Choosing a level is saved with the next save, but is no change.
        connect(m_levels, &QComboBox::currentIndexChanged, this, [this](int level) { m_config.m_logLevel = level; });
        connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    }
    int state() const override { return m_page.state(); }
    QString title() const override { return QStringLiteral("KXR Service"); }
    // Edits on the other tabs decide whether a save makes sense, so the button is worked out again
    // whenever this tab comes to the front.
    void shown() override { m_save->setEnabled(m_page.saveEnabled()); }

private:
    void save() {
        // Disabled before the save starts, because the callback below handles pending events and a
        // second click would otherwise begin another save inside this one.
        m_save->setEnabled(false);
        m_page.saveAndRestart([this](const std::wstring& text) {
            m_status->setText(qt(text));
            // The save runs on the window's own thread, so a new text would not be painted before
            // the end unless events are handled here.
            QCoreApplication::processEvents();
        });
        // A failed save keeps its change, and the button for another try.
        m_save->setEnabled(m_page.saveEnabled());
        // Recolours the tabs after a failed save too, since a service may have ended in another
        // state than before.
        stateChanged(state());
    }

    ConfigSet& m_config;
    ServicePage m_page;
    QComboBox* m_levels;
    QLabel* m_status;
    QPushButton* m_save;
};

// Edits the index location, the main server and the indexer's log level. The controls are made in
// shown() and not in the constructor, because filling them in reports changes.
class IndexerPageWidget : public ConfigPageWidget {
public:
    IndexerPageWidget(ConfigSet& config, const Prompts& prompts, QWidget* parent)
        : ConfigPageWidget(parent), m_config(config), m_page(config), m_prompts(prompts) {}
    int state() const override { return m_page.state(); }
    QString title() const override { return QStringLiteral("Index Location"); }
    void shown() override {
        // shown() runs on each switch to this tab. Without this guard a second visit would build
        // the controls and their connections again.
        if (m_filled) return;
        m_filled = true;
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Indexer Logging"), this));
        auto* levels = levelBox(this, QStringLiteral("indexerLogLevel"), m_config.m_indexerLogLevel);
        layout->addWidget(levels);
        layout->addWidget(new QLabel(QStringLiteral("UNC Path to Index store folder"), this));
        auto* row = new QHBoxLayout;
        auto* root = new QLineEdit(this);
        root->setObjectName(QStringLiteral("indexRoot"));
        auto* browse = new QPushButton(QStringLiteral("..."), this);
        browse->setObjectName(QStringLiteral("browseIndexRoot"));
        row->addWidget(root);
        row->addWidget(browse);
        layout->addLayout(row);
        layout->addWidget(new QLabel(QStringLiteral("Main KXR Server"), this));
        auto* main = new QLineEdit(this);
        main->setObjectName(QStringLiteral("mainServer"));
        layout->addWidget(main);
        layout->addStretch();
        // The page takes the level by name, so the text signal is used here and not the index.
        connect(levels, &QComboBox::currentTextChanged, this, [this](const QString& name) {
            m_page.selectLogLevel(name.toStdWString());
            stateChanged(state());
        });
        // textChanged also fires for text set by the program, so a browsed folder and the initial
        // fill take the same path as typing. What reaches the set is cut to 259 characters.
        connect(root, &QLineEdit::textChanged, this, [this](const QString& text) {
            m_page.setIndexRoot(text.left(259).toStdWString());
            stateChanged(state());
        });
        connect(main, &QLineEdit::textChanged, this, [this](const QString& text) {
            m_page.setMainServer(text.left(259).toStdWString());
            stateChanged(state());
        });
        connect(browse, &QPushButton::clicked, this, [this, root] {
            const auto folder = m_prompts.indexFolder();
            // A cancelled or empty choice leaves the typed path as it was.
            if (folder && !folder->empty()) root->setText(qt(*folder));
        });
        // Filled as typing would, so an opened page counts as changed.
        root->setText(qt(m_config.m_indexRoot));
        main->setText(qt(m_config.m_mainServer));
    }

private:
    ConfigSet& m_config;
    IndexerPage m_page;
    const Prompts& m_prompts;
    bool m_filled = false;
};

// Edits the transfer engines, the control servers and the transfer limit. The list widgets mirror
// the sets in the ConfigSet, so each handler below has to change both the set, through m_page, and
// the list.
class AdvancedPageWidget : public ConfigPageWidget {
public:
    AdvancedPageWidget(ConfigSet& config, const Prompts& prompts, std::wstring thisHost, QWidget* parent)
        : ConfigPageWidget(parent),
          m_config(config),
          m_page(config),
          m_prompts(prompts),
          m_thisHost(std::move(thisHost)) {}
    int state() const override { return m_page.state(); }
    QString title() const override { return QStringLiteral("Advanced"); }
    void shown() override {
        if (m_filled) return;
        m_filled = true;
        auto* layout = new QVBoxLayout(this);
        auto* engines = new QGroupBox(QStringLiteral("Transfer Engins"), this);
        auto* engineLayout = new QVBoxLayout(engines);
        m_engines = list(engines, QStringLiteral("engines"));
        engineLayout->addWidget(m_engines);
        auto* addEngine = button(engines, engineLayout, QStringLiteral("Add"), QStringLiteral("addEngine"));
        m_removeEngine = button(engines, engineLayout, QStringLiteral("Remove"), QStringLiteral("removeEngine"));
        engineLayout->addWidget(new QLabel(QStringLiteral("Maximum Concurrent Transfers"), engines));
        auto* maximum = new QLineEdit(QString::number(m_config.m_maxTransfers), engines);
        maximum->setObjectName(QStringLiteral("maximumTransfers"));
        engineLayout->addWidget(maximum);
        layout->addWidget(engines);
        auto* controls = new QGroupBox(QStringLiteral("KXR Control Servers"), this);
        auto* controlLayout = new QVBoxLayout(controls);
        m_controls = list(controls, QStringLiteral("controlServers"));
        controlLayout->addWidget(m_controls);
        m_addControl = button(controls, controlLayout, QStringLiteral("Add"), QStringLiteral("addControlServer"));
        m_removeControl =
            button(controls, controlLayout, QStringLiteral("Remove"), QStringLiteral("removeControlServer"));
        layout->addWidget(controls);

        // Must come before the lists are filled: open() puts this host into an empty set, and the
        // loops below then show it. For a host named here with no engines stored, the engine list
        // starts with here.
        m_page.open(m_thisHost);
        for (const auto& host : m_config.m_engines) m_engines->addItem(qt(host));
        for (const auto& host : m_config.m_controlServers) m_controls->addItem(qt(host));
        // Nothing is selected yet, so there is nothing to remove. The selection handlers below
        // enable these buttons.
        m_removeEngine->setEnabled(false);
        m_removeControl->setEnabled(false);
        m_addControl->setEnabled(m_page.canAddControlServer());

        connect(m_engines, &QListWidget::itemSelectionChanged, this,
                [this] { m_removeEngine->setEnabled(m_engines->currentItem() != nullptr); });
        connect(m_controls, &QListWidget::itemSelectionChanged, this,
                [this] { m_removeControl->setEnabled(m_controls->currentItem() != nullptr); });
        connect(addEngine, &QPushButton::clicked, this, [this] {
            const auto name = m_page.addEngine(m_prompts.hostName(QStringLiteral("New Transfer Engine")));
            // No name means the prompt was cancelled or left empty. The page changed nothing in
            // that case, so there is no new state to report.
            if (!name) return;
            select(m_engines, *name);
            m_removeEngine->setEnabled(true);
            stateChanged(state());
        });
        connect(m_removeEngine, &QPushButton::clicked, this, [this] {
            // The host is read from the item before the item is deleted; deleting it also takes it
            // out of the list widget.
            if (auto* item = m_engines->currentItem()) {
                m_page.removeEngine(item->text().toStdWString());
                delete item;
                stateChanged(state());
            }
        });
        // textEdited fires for the user's typing and not for text set by the program. The page
        // marks each edit as a change, even a text it does not accept as a number.
        connect(maximum, &QLineEdit::textEdited, this, [this](const QString& text) {
            m_page.setMaximumTransfers(text.toStdWString());
            stateChanged(state());
        });
        connect(m_addControl, &QPushButton::clicked, this, [this] {
            // The result is empty when the prompt was cancelled or two servers are already listed.
            // The lines after this block still run, because the page counts a cancelled prompt as
            // a change here, unlike for engines.
            if (const auto name = m_page.addControlServer(m_prompts.hostName(QStringLiteral("New Control Server")))) {
                select(m_controls, *name);
                m_removeControl->setEnabled(true);
            }
            m_addControl->setEnabled(m_page.canAddControlServer());
            stateChanged(state());
        });
        connect(m_removeControl, &QPushButton::clicked, this, [this] {
            if (auto* item = m_controls->currentItem()) {
                m_page.removeControlServer(item->text().toStdWString());
                delete item;
                stateChanged(state());
            }
            // Removing one of two servers makes room again, so Add is enabled once more.
            m_addControl->setEnabled(m_page.canAddControlServer());
        });
    }

private:
    // Sorting stays on, so an entry added later moves to its sorted place and its row number
    // cannot be relied on.
    static QListWidget* list(QWidget* parent, const QString& name) {
        auto* list = new QListWidget(parent);
        list->setObjectName(name);
        list->setSortingEnabled(true);
        return list;
    }
    static QPushButton* button(QWidget* parent, QLayout* layout, const QString& text, const QString& name) {
        auto* button = new QPushButton(text, parent);
        button->setObjectName(name);
        layout->addWidget(button);
        return button;
    }
    // Selects the host's entry, adding it when it is not listed.
    static void select(QListWidget* list, const std::wstring& host) {
        // The match is exact and respects case, as in the sets. Adding e1 twice therefore selects
        // the existing entry, while E1 would become an entry of its own.
        const auto found = list->findItems(qt(host), Qt::MatchExactly | Qt::MatchCaseSensitive);
        // Constructing the item with the list as its parent inserts it there, and the list then
        // owns it.
        QListWidgetItem* item = found.isEmpty() ? new QListWidgetItem(qt(host), list) : found.front();
        list->setCurrentItem(item);
    }

    ConfigSet& m_config;
    AdvancedPage m_page;
    // Refers to the window's own Prompts member, so that the page and the window use the same
    // functions.
    const Prompts& m_prompts;
    std::wstring m_thisHost;
    bool m_filled = false;
    // These stay null until shown() has built the page, so code that runs earlier must not use
    // them.
    QListWidget* m_engines = nullptr;
    QListWidget* m_controls = nullptr;
    QPushButton* m_removeEngine = nullptr;
    QPushButton* m_addControl = nullptr;
    QPushButton* m_removeControl = nullptr;
};

}  // namespace

QIcon programIcon() {
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setBrush(QColor(0x20, 0x50, 0x90));
    painter.drawRoundedRect(2, 2, 28, 28, 6, 6);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("KXR"));
    return QIcon(picture);
}

// A fixed text with the program icon. OK is the default button, so the Enter key closes the dialog
// as well.
AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About KXRConfig"));
    setWindowIcon(programIcon());
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(programIcon().pixmap(32, 32));
    row->addWidget(icon);
    auto* text = new QLabel(QStringLiteral("KXRConfig, Version 1.0"), this);
    text->setObjectName(QStringLiteral("text"));
    row->addWidget(text, 1);
    layout->addLayout(row);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

namespace {

// What an item of the network browser is, and the path it stands for.
enum class Place { Computer, Share, Folder };
// All three values are kept in column 0 of a tree item: the full path, the Place as an integer,
// and whether the children were already read. They start at Qt::UserRole, below which Qt keeps
// roles for its own use.
constexpr int kPathRole = Qt::UserRole;
constexpr int kPlaceRole = Qt::UserRole + 1;
constexpr int kFilledRole = Qt::UserRole + 2;

// An item that can open shows its expand arrow before it has children. Without it the user could
// not expand the item, and expanding is what loads the children.
QTreeWidgetItem* placeItem(const QString& text, Place place, const std::wstring& path, bool canOpen) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, kPathRole, qt(path));
    item->setData(0, kPlaceRole, static_cast<int>(place));
    item->setChildIndicatorPolicy(canOpen ? QTreeWidgetItem::ShowIndicator
                                          : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    return item;
}

}  // namespace

// The computers are passed in, while shares and folders are read when an item is expanded. When a
// computer is wanted the items cannot open, so the tree stays a flat list.
NetworkBrowser::NetworkBrowser(Pick pick, std::vector<std::wstring> computers, QWidget* parent)
    : QDialog(parent), m_pick(pick), m_tree(new QTreeWidget(this)) {
    setWindowTitle(pick == Pick::Folder ? QStringLiteral("Browse for Folder") : QStringLiteral("Browse for Computer"));
    auto* layout = new QVBoxLayout(this);
    m_tree->setObjectName(QStringLiteral("network"));
    m_tree->setHeaderLabel(QStringLiteral("Network"));
    layout->addWidget(m_tree);
    for (const std::wstring& computer : computers) {
        m_tree->addTopLevelItem(placeItem(qt(computer), Place::Computer, computer, pick == Pick::Folder));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("ok"));
    // OK stays off until the current item is something that may be picked, which the last
    // connection below checks on each change of the current item.
    ok->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { expand(item); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this, ok] { ok->setEnabled(!picked().empty()); });
}

void NetworkBrowser::expand(QTreeWidgetItem* item) {
    // The children of an item are read once per browser. Collapsing and expanding it again
    // therefore neither repeats the lookup nor adds the entries twice; a newly opened browser
    // reads afresh.
    if (m_pick == Pick::Computer || item->data(0, kFilledRole).toBool()) return;
    item->setData(0, kFilledRole, true);
    const std::wstring path = item->data(0, kPathRole).toString().toStdWString();
    if (static_cast<Place>(item->data(0, kPlaceRole).toInt()) == Place::Computer) {
        for (const std::wstring& share : NetworkPlaces::shares(path)) {
            // The item shows the part after the last backslash but keeps the whole path: \\NAS\kxr
            // is shown as kxr. A path without a backslash would be shown whole, since npos + 1 is
            // 0.
            item->addChild(placeItem(qt(share.substr(share.rfind(L'\\') + 1)), Place::Share, share, true));
        }
    } else {
        for (const std::wstring& name : NetworkPlaces::folders(path)) {
            // Extends the parent's path by one step, so Index below \\nas\kxr stands for
            // \\nas\kxr\Index, the form the next lookup needs.
            item->addChild(placeItem(qt(name), Place::Folder, path + L'\\' + name, true));
        }
    }
    // Nothing inside: no indicator promising more.
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// An empty result means that the current item is missing or of the wrong kind, and it keeps OK
// disabled. In a folder browser a share counts as a folder, so picking \\nas\kxr gives the path
// with a backslash at its end.
std::wstring NetworkBrowser::picked() const {
    const QTreeWidgetItem* item = m_tree->currentItem();
    if (item == nullptr) return {};
    const auto place = static_cast<Place>(item->data(0, kPlaceRole).toInt());
    const std::wstring path = item->data(0, kPathRole).toString().toStdWString();
    // Only file-system folders, or only computers.
    if (m_pick == Pick::Computer) return place == Place::Computer ? path : std::wstring();
    return place == Place::Computer ? std::wstring() : NetworkPlaces::pickedFolder(path);
}

// Asks for a host name, typed or chosen through the browse function. That function may be empty,
// in which case the "..." button does nothing.
NewHostDialog::NewHostDialog(const QString& title, std::function<std::optional<std::wstring>()> browse, QWidget* parent)
    : QDialog(parent), m_name(new QLineEdit(this)) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    m_name->setObjectName(QStringLiteral("hostName"));
    m_name->setMaxLength(259);
    row->addWidget(m_name, 1);
    auto* more = new QPushButton(QStringLiteral("..."), this);
    more->setObjectName(QStringLiteral("browse"));
    row->addWidget(more);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(more, &QPushButton::clicked, this, [this, browse = std::move(browse)] {
        if (!browse) return;
        const auto name = browse();
        // Cancelling the browser keeps what was typed before.
        if (name && !name->empty()) m_name->setText(qt(*name));
    });
}

// The name is returned as typed, without trimming, and may be empty; refusing an empty name is
// left to the caller.
std::wstring NewHostDialog::hostName() const { return m_name->text().left(259).toStdWString(); }

// The returned functions keep a reference to config, so the set must outlive them. The host name
// is copied and may go out of scope.
Prompts desktopPrompts(QWidget* parent, const ConfigSet& config, const std::wstring& thisHost) {
    Prompts prompts;
    prompts.ask = [parent](const QString& text, const QString& caption) {
        return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    // The computers are read when a browser opens: the sets change as the
    // pages are edited.
    const auto browse = [parent, &config, thisHost](NetworkBrowser::Pick pick) -> std::optional<std::wstring> {
        NetworkBrowser browser(pick, NetworkPlaces::computers(config, thisHost), parent);
        // The browser object still exists after exec() has closed it, so its selection can be read
        // here. A cancelled dialog and an empty pick both give nullopt.
        if (browser.exec() != QDialog::Accepted || browser.picked().empty()) return std::nullopt;
        return browser.picked();
    };
    prompts.hostName = [parent, browse](const QString& title) -> std::optional<std::wstring> {
        // The "..." button of this dialog opens the computer browser on top of it, and the chosen
        // name goes into the text field for the user to confirm or edit.
        NewHostDialog dialog(
            title, [browse] { return browse(NetworkBrowser::Pick::Computer); }, parent);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.hostName();
    };
    prompts.indexFolder = [browse] { return browse(NetworkBrowser::Pick::Folder); };
    prompts.about = [parent] {
        AboutDialog about(parent);
        about.exec();
    };
    return prompts;
}

// Builds the pages, keeps those that are to be shown and gives each its tab and its state
// callback. The service page is made first so that its tab comes first, the one that also shows
// the overall state.
KXRConfigWindow::KXRConfigWindow(ConfigSet& config, Prompts prompts, const std::wstring& thisHost, QWidget* parent)
    : QDialog(parent),
      m_config(config),
      m_prompts(std::move(prompts)),
      m_tabs(new QTabWidget(this)),
      m_about(new QAction(QStringLiteral("&About KXRConfig..."), this)) {
    setWindowTitle(QStringLiteral("KXR Configuration"));
    setWindowIcon(programIcon());
    addAction(m_about);
    // Makes the right-click menu of the window from its actions, here the About entry added above.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_about, &QAction::triggered, this, [this] {
        if (m_prompts.about) m_prompts.about();
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    exit->setObjectName(QStringLiteral("exit"));
    layout->addWidget(exit, 0, Qt::AlignRight);
    connect(exit, &QPushButton::clicked, this, &KXRConfigWindow::reject);

    // The pages keep references to the Prompts, so they get the member; the constructor's
    // parameter was moved from and ends with the constructor.
    std::vector<ConfigPageWidget*> made{new ServicePageWidget(config, this),
                                        new IndexerPageWidget(config, m_prompts, this)};
    // Runs before the loop below reads the pages' states and before the advanced page can open, so
    // both see this host in the set. It does not mark the set as changed.
    addThisHostAsControlServer(config, thisHost);
    made.push_back(new AdvancedPageWidget(config, m_prompts, thisHost, this));
    for (ConfigPageWidget* page : made) {
        // A page without a tab is deleted here and never enters m_pages. Tabs and m_pages thus
        // grow together, and a tab's index is also the index of its page.
        if (page->state() == kNotShown) {
            delete page;
            continue;
        }
        const int index = m_tabs->addTab(page, page->title());
        setTabState(index, page->state());
        m_pages.push_back(page);
        page->m_stateChanged = [this](int state) { pageStateChanged(state); };
    }
    // Adding the tabs made the first one current before currentChanged was connected, so the first
    // page has to be told by hand that it is shown.
    showPage(0);
    connect(m_tabs, &QTabWidget::currentChanged, this, &KXRConfigWindow::showPage);
}

int KXRConfigWindow::tabState(int index) const { return m_tabs->tabBar()->tabData(index).toInt(); }

void KXRConfigWindow::setTabState(int index, int state) {
    // The state is stored with the tab because it cannot be read back from the icon; tabState()
    // returns it from there.
    m_tabs->tabBar()->setTabData(index, state);
    m_tabs->setTabIcon(index, stateIcon(state));
}

void KXRConfigWindow::showPage(int index) {
    // Qt reports index -1 when no tab is current, which the range check passes over.
    if (index >= 0 && index < static_cast<int>(m_pages.size())) m_pages[index]->shown();
}

// Takes the state to belong to the current tab, since edits happen on the visible page. The
// overall state is set afterwards, so when the first tab is the current one its own state is
// replaced by the worst of them all: changed, complete and needing attention gives needing
// attention.
void KXRConfigWindow::pageStateChanged(int state) {
    setTabState(m_tabs->currentIndex(), state);
    std::vector<int> states;
    for (const ConfigPageWidget* page : m_pages) states.push_back(page->state());
    setTabState(0, firstTabState(states));
}

// The Exit button, the Escape key and closing the window all arrive here, so the question about
// unsaved changes cannot be bypassed by one of them. Answering No keeps the window open, and
// without changes there is no question. The ask function must be set, while about may be empty.
void KXRConfigWindow::reject() {
    if (m_config.m_changed && !m_prompts.ask(QStringLiteral("Exit without saving changes?"), QStringLiteral("Exit"))) {
        return;
    }
    QDialog::reject();
}
