#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "ConfigSet.h"

class QTabWidget;

// What the configurator asks its user, so that tests can answer.
struct Prompts {
    // A question with Yes and No; true for Yes.
    std::function<bool(const QString& text, const QString& caption)> ask;
    // A host name entered under the title, or none when cancelled.
    std::function<std::optional<std::wstring>(const QString& title)> hostName;
    // A folder picked for the index store, or none.
    std::function<std::optional<std::wstring>()> indexFolder;
};
// Message boxes and dialogs of the desktop.
Prompts desktopPrompts(QWidget* parent);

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

    void reject() override;

private:
    void showPage(int index);
    void pageStateChanged(int state);
    void setTabState(int index, int state);

    ConfigSet& m_config;
    Prompts m_prompts;
    QTabWidget* m_tabs;
    std::vector<ConfigPageWidget*> m_pages;
};
