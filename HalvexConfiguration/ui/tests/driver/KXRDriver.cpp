// A Qt generic plug-in that drives the real KXRConfig in the end-to-end test:
// loaded by Qt itself (QT_QPA_GENERIC_PLUGINS=kxrdriver), it plays the
// commands of the file KXR_DRIVER_SCRIPT names on the window, as a user would
// with the mouse and the keyboard, and writes what it saw to the file
// KXR_DRIVER_OUTPUT names. The program is not changed for it.
//
// Commands, one a line: "tab N", "type NAME TEXT" (replaces a line edit's
// text by typing), "select NAME TEXT" (a list's or a combo box's entry),
// "click NAME", "print
// NAME" (a label's or line edit's text, line breaks as \n), "tabs" (each
// tab's text). NAME is a widget's object name, looked for in the dialog that
// is open, else in the main window. A message box is written down
// ("message: CAPTION: TEXT") and closed with its escape button, which answers
// No to a question.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <vector>

namespace {

class Driver : public QObject {
public:
    Driver() {
        QFile script(qEnvironmentVariable("KXR_DRIVER_SCRIPT"));
        if (script.open(QIODevice::ReadOnly | QIODevice::Text)) {
            for (const QString& line : QString::fromUtf8(script.readAll()).split(u'\n')) {
                if (!line.trimmed().isEmpty()) m_commands.push_back(line.trimmed());
            }
        }
        m_output.setFileName(qEnvironmentVariable("KXR_DRIVER_OUTPUT"));
        (void)m_output.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate);
        connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
        m_timer.start(50);
    }

private:
    void write(const QString& line) {
        QString text = line;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"));
        m_output.write((text + u'\n').toUtf8());
        m_output.flush();
    }

    QWidget* mainWindow() const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowTitle() == QStringLiteral("KXR Configuration")) return widget;
        }
        return nullptr;
    }

    void step() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            write(QStringLiteral("message: ") + box->windowTitle() + QStringLiteral(": ") + box->text());
            box->reject();
            return;
        }
        QWidget* window = mainWindow();
        if (window == nullptr) return;
        // A click still running (its work shows its progress, or it waits
        // for a dialog it opened) is followed only by commands for the
        // dialog it opened.
        if (!m_clicking.empty() && modal == m_clicking.back()) return;
        if (m_next >= m_commands.size()) return;
        run(m_commands[m_next++], modal != nullptr ? modal : window);
    }

    // Clicked from an event of its own: the timer's event, which would hold
    // the dialog's loop without the timer, is over by then.
    void click(QPushButton* button) {
        m_clicking.push_back(QApplication::activeModalWidget());
        QTimer::singleShot(0, this, [this, button = QPointer<QPushButton>(button)] {
            if (button) QTest::mouseClick(button, Qt::LeftButton);
            m_clicking.pop_back();
        });
    }

    template <typename Widget>
    Widget* find(QWidget* in, const QString& name) {
        auto* widget = in->findChild<Widget*>(name);
        if (widget == nullptr) write(QStringLiteral("missing: ") + name);
        return widget;
    }

    void run(const QString& command, QWidget* in) {
        const QString verb = command.section(u' ', 0, 0);
        const QString name = command.section(u' ', 1, 1);
        const QString text = command.section(u' ', 2);
        write(QStringLiteral("> ") + command);
        if (verb == QStringLiteral("tab")) {
            if (auto* tabs = find<QTabWidget>(in, QString())) tabs->setCurrentIndex(name.toInt());
        } else if (verb == QStringLiteral("tabs")) {
            if (auto* tabs = find<QTabWidget>(in, QString())) {
                QStringList names;
                for (int i = 0; i < tabs->count(); ++i) names << tabs->tabText(i);
                write(QStringLiteral("tabs: ") + names.join(u'|'));
            }
        } else if (verb == QStringLiteral("type")) {
            if (auto* edit = find<QLineEdit>(in, name)) {
                edit->setFocus();
                edit->selectAll();
                QTest::keyClick(edit, Qt::Key_Backspace);
                QTest::keyClicks(edit, text);
            }
        } else if (verb == QStringLiteral("select") && in->findChild<QComboBox*>(name) != nullptr) {
            auto* box = in->findChild<QComboBox*>(name);
            const int index = box->findText(text);
            if (index < 0) write(QStringLiteral("missing: ") + text);
            box->setCurrentIndex(index);
        } else if (verb == QStringLiteral("select")) {
            if (auto* list = find<QListWidget>(in, name)) {
                const auto found = list->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
                if (found.isEmpty()) {
                    write(QStringLiteral("missing: ") + text);
                } else {
                    list->setCurrentItem(found.front());
                }
            }
        } else if (verb == QStringLiteral("click")) {
            if (auto* button = find<QPushButton>(in, name)) {
                if (!button->isEnabled()) write(QStringLiteral("disabled: ") + name);
                click(button);
            }
        } else if (verb == QStringLiteral("print")) {
            if (auto* label = in->findChild<QLabel*>(name)) {
                write(name + QStringLiteral(": ") + label->text());
            } else if (auto* edit = find<QLineEdit>(in, name)) {
                write(name + QStringLiteral(": ") + edit->text());
            }
        } else {
            write(QStringLiteral("unknown: ") + command);
        }
    }

    std::vector<QString> m_commands;
    std::size_t m_next = 0;
    // The dialog that was open when each running click began.
    std::vector<QWidget*> m_clicking;
    QFile m_output;
    QTimer m_timer;
};

}  // namespace

class KXRDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "kxrdriver.json")
public:
    QObject* create(const QString&, const QString&) override { return new Driver; }
};

#include "KXRDriver.moc"
