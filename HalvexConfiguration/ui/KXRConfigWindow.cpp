#include "KXRConfigWindow.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ConfigPages.h"
#include "ServicePage.h"

namespace {

QString qt(const std::wstring& text) { return QString::fromStdWString(text); }

QComboBox* levelBox(QWidget* parent, int level) {
    auto* box = new QComboBox(parent);
    for (const wchar_t* name : kLogLevelNames) box->addItem(QString::fromWCharArray(name));
    box->setCurrentIndex(level);
    return box;
}

// The images of the page states: attention, changed, complete.
QIcon stateIcon(int state) {
    static const QColor colours[] = {Qt::red, Qt::yellow, Qt::green};
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    if (state >= 0 && state < 3) {
        QPainter painter(&picture);
        painter.setBrush(colours[state]);
        painter.drawEllipse(2, 2, 12, 12);
    }
    return QIcon(picture);
}

class ServicePageWidget : public ConfigPageWidget {
public:
    ServicePageWidget(ConfigSet& config, QWidget* parent) : ConfigPageWidget(parent), m_config(config), m_page(config) {
        auto* layout = new QVBoxLayout(this);
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Logging Level:"), this));
        m_levels = levelBox(this, config.m_logLevel);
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
    void shown() override { m_save->setEnabled(m_page.saveEnabled()); }

private:
    void save() {
        m_save->setEnabled(false);
        m_page.saveAndRestart([this](const std::wstring& text) {
            m_status->setText(qt(text));
            QCoreApplication::processEvents();
        });
        m_save->setEnabled(state() == kNeedsAttention);
        stateChanged(state());
    }

    ConfigSet& m_config;
    ServicePage m_page;
    QComboBox* m_levels;
    QLabel* m_status;
    QPushButton* m_save;
};

class IndexerPageWidget : public ConfigPageWidget {
public:
    IndexerPageWidget(ConfigSet& config, const Prompts& prompts, QWidget* parent)
        : ConfigPageWidget(parent), m_config(config), m_page(config), m_prompts(prompts) {}
    int state() const override { return m_page.state(); }
    QString title() const override { return QStringLiteral("Index Location"); }
    void shown() override {
        if (m_filled) return;
        m_filled = true;
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Indexer Logging"), this));
        auto* levels = levelBox(this, m_config.m_indexerLogLevel);
        layout->addWidget(levels);
        layout->addWidget(new QLabel(QStringLiteral("UNC Path to Index store folder"), this));
        auto* row = new QHBoxLayout;
        auto* root = new QLineEdit(this);
        root->setObjectName(QStringLiteral("indexRoot"));
        auto* browse = new QPushButton(QStringLiteral("..."), this);
        row->addWidget(root);
        row->addWidget(browse);
        layout->addLayout(row);
        layout->addWidget(new QLabel(QStringLiteral("Main KXR Server"), this));
        auto* main = new QLineEdit(this);
        main->setObjectName(QStringLiteral("mainServer"));
        layout->addWidget(main);
        layout->addStretch();
        connect(levels, &QComboBox::currentTextChanged, this, [this](const QString& name) {
            m_page.selectLogLevel(name.toStdWString());
            stateChanged(state());
        });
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

        m_page.open(m_thisHost);
        for (const auto& host : m_config.m_engines) m_engines->addItem(qt(host));
        for (const auto& host : m_config.m_controlServers) m_controls->addItem(qt(host));
        m_removeEngine->setEnabled(false);
        m_removeControl->setEnabled(false);
        m_addControl->setEnabled(m_page.canAddControlServer());

        connect(m_engines, &QListWidget::itemSelectionChanged, this,
                [this] { m_removeEngine->setEnabled(m_engines->currentItem() != nullptr); });
        connect(m_controls, &QListWidget::itemSelectionChanged, this,
                [this] { m_removeControl->setEnabled(m_controls->currentItem() != nullptr); });
        connect(addEngine, &QPushButton::clicked, this, [this] {
            const auto name = m_page.addEngine(m_prompts.hostName(QStringLiteral("New Transfer Engine")));
            if (!name) return;
            select(m_engines, *name);
            m_removeEngine->setEnabled(true);
            stateChanged(state());
        });
        connect(m_removeEngine, &QPushButton::clicked, this, [this] {
            if (auto* item = m_engines->currentItem()) {
                m_page.removeEngine(item->text().toStdWString());
                delete item;
                stateChanged(state());
            }
        });
        connect(maximum, &QLineEdit::textEdited, this, [this](const QString& text) {
            m_page.setMaximumTransfers(text.toStdWString());
            stateChanged(state());
        });
        connect(m_addControl, &QPushButton::clicked, this, [this] {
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
            m_addControl->setEnabled(m_page.canAddControlServer());
        });
    }

private:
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
        const auto found = list->findItems(qt(host), Qt::MatchExactly | Qt::MatchCaseSensitive);
        QListWidgetItem* item = found.isEmpty() ? new QListWidgetItem(qt(host), list) : found.front();
        list->setCurrentItem(item);
    }

    ConfigSet& m_config;
    AdvancedPage m_page;
    const Prompts& m_prompts;
    std::wstring m_thisHost;
    bool m_filled = false;
    QListWidget* m_engines = nullptr;
    QListWidget* m_controls = nullptr;
    QPushButton* m_removeEngine = nullptr;
    QPushButton* m_addControl = nullptr;
    QPushButton* m_removeControl = nullptr;
};

}  // namespace

Prompts desktopPrompts(QWidget* parent) {
    Prompts prompts;
    prompts.ask = [parent](const QString& text, const QString& caption) {
        return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    prompts.hostName = [parent](const QString& title) -> std::optional<std::wstring> {
        bool ok = false;
        const QString name = QInputDialog::getText(parent, title, QString(), QLineEdit::Normal, QString(), &ok);
        if (!ok) return std::nullopt;
        return name.left(259).toStdWString();
    };
    prompts.indexFolder = [parent]() -> std::optional<std::wstring> {
        const QString folder = QFileDialog::getExistingDirectory(parent);
        if (folder.isEmpty()) return std::nullopt;
        return folder.toStdWString();
    };
    return prompts;
}

KXRConfigWindow::KXRConfigWindow(ConfigSet& config, Prompts prompts, const std::wstring& thisHost, QWidget* parent)
    : QDialog(parent), m_config(config), m_prompts(std::move(prompts)), m_tabs(new QTabWidget(this)) {
    setWindowTitle(QStringLiteral("KXR Configuration"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    exit->setObjectName(QStringLiteral("exit"));
    layout->addWidget(exit, 0, Qt::AlignRight);
    connect(exit, &QPushButton::clicked, this, &KXRConfigWindow::reject);

    std::vector<ConfigPageWidget*> made{new ServicePageWidget(config, this),
                                        new IndexerPageWidget(config, m_prompts, this)};
    addThisHostAsControlServer(config, thisHost);
    made.push_back(new AdvancedPageWidget(config, m_prompts, thisHost, this));
    for (ConfigPageWidget* page : made) {
        if (page->state() == kNotShown) {
            delete page;
            continue;
        }
        const int index = m_tabs->addTab(page, page->title());
        setTabState(index, page->state());
        m_pages.push_back(page);
        page->m_stateChanged = [this](int state) { pageStateChanged(state); };
    }
    showPage(0);
    connect(m_tabs, &QTabWidget::currentChanged, this, &KXRConfigWindow::showPage);
}

int KXRConfigWindow::tabState(int index) const { return m_tabs->tabBar()->tabData(index).toInt(); }

void KXRConfigWindow::setTabState(int index, int state) {
    m_tabs->tabBar()->setTabData(index, state);
    m_tabs->setTabIcon(index, stateIcon(state));
}

void KXRConfigWindow::showPage(int index) {
    if (index >= 0 && index < static_cast<int>(m_pages.size())) m_pages[index]->shown();
}

void KXRConfigWindow::pageStateChanged(int state) {
    setTabState(m_tabs->currentIndex(), state);
    std::vector<int> states;
    for (const ConfigPageWidget* page : m_pages) states.push_back(page->state());
    setTabState(0, firstTabState(states));
}

void KXRConfigWindow::reject() {
    if (m_config.m_changed && !m_prompts.ask(QStringLiteral("Exit without saving changes?"), QStringLiteral("Exit"))) {
        return;
    }
    QDialog::reject();
}
