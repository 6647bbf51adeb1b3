#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QIcon>
#include <QString>

#include "ConfigSet.h"

class QAction;
class QLineEdit;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

// What the configurator asks its user, so that tests can answer.
struct Prompts {
    // A question with Yes and No; true for Yes.
    std::function<bool(const QString& text, const QString& caption)> ask;
    // A host name entered under the title, or none when cancelled.
    std::function<std::optional<std::wstring>(const QString& title)> hostName;
    // A folder picked for the index store, or none.
    std::function<std::optional<std::wstring>()> indexFolder;
    // The About box, shown until the user closes it.
    std::function<void()> about;
};
// Message boxes and dialogs of the desktop; the browsers show the computers
// the configuration knows of (NetworkPlaces).
Prompts desktopPrompts(QWidget* parent, const ConfigSet& config, const std::wstring& thisHost);

// The program's icon, the window's and the About box's.
QIcon programIcon();

// "About KXRConfig".
class AboutDialog : public QDialog {
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

// The browser rooted at the network: its computers, their shares and the
// shares' folders, or only the computers.
class NetworkBrowser : public QDialog {
public:
    enum class Pick { Folder, Computer };
    NetworkBrowser(Pick pick, std::vector<std::wstring> computers, QWidget* parent = nullptr);

    QTreeWidget* tree() const { return m_tree; }
    // The folder (\\host\share\folder\) or the computer's name of the
    // current item; empty when it is not one that can be picked.
    std::wstring picked() const;

private:
    void expand(QTreeWidgetItem* item);

    Pick m_pick;
    QTreeWidget* m_tree;
};

// "New Transfer Engine" or "New Control Server": a host name typed or picked
// with "...".
class NewHostDialog : public QDialog {
public:
    NewHostDialog(const QString& title, std::function<std::optional<std::wstring>()> browse, QWidget* parent = nullptr);
    // The name entered, up to 259 characters.
    std::wstring hostName() const;

private:
    QLineEdit* m_name;
};

// A tab page over the configuration set.
class ConfigPageWidget : public QWidget {
public:
    using QWidget::QWidget;
    virtual int state() const = 0;
    virtual QString title() const = 0;
    // Called each time the page is shown; the first call fills it.
    virtual void shown() {}

    // Told the page's new state after anything on it changed.
    std::function<void(int state)> m_stateChanged;

protected:
    void stateChanged(int state) {
        if (m_stateChanged) m_stateChanged(state);
    }
};

// The main window "KXR Configuration": the pages as tabs, each tab's image its
// page's state, and the question before leaving with unsaved changes.
class KXRConfigWindow : public QDialog {
public:
    KXRConfigWindow(ConfigSet& config, Prompts prompts, const std::wstring& thisHost, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    // The state a tab shows.
    int tabState(int index) const;
    ConfigPageWidget* page(int index) const { return m_pages.at(index); }
    // The About entry of the window's menu (its context menu here, which
    // stands in for the system menu a window manager keeps to itself).
    QAction* aboutAction() const { return m_about; }

    void reject() override;

private:
    void showPage(int index);
    void pageStateChanged(int state);
    void setTabState(int index, int state);

    ConfigSet& m_config;
    Prompts m_prompts;
    QTabWidget* m_tabs;
    QAction* m_about;
    std::vector<ConfigPageWidget*> m_pages;
};
