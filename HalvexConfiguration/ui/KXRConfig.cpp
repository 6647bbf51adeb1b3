// KXRConfig: the configurator of a partial-restore host.
#include <QApplication>
#include <QMessageBox>

#include "ConfigLog.h"
#include "ConfigSet.h"
#include "ConfigurationExceptions.h"
#include "ExternalProcess.h"
#include "KXRConfigWindow.h"
#include "PartialRestore.h"
#include "TolvernLog.h"
#include "tnException.h"

int main(int argc, char** argv) {
    // Qt needs the application object before the first widget. The message handler and both catch
    // blocks open message boxes, so it is created first and outlives the try block.
    QApplication application(argc, argv);
    TL_HKLMInitialise();
    ConfigurationWizard::setMessageHandler([](const std::wstring& text, const std::wstring& caption) {
        QMessageBox::critical(nullptr, QString::fromStdWString(caption), QString::fromStdWString(text));
    });
    try {
        // Loading may throw, so it happens inside the try. The set is declared before the window
        // and destroyed after it, because the window and the prompts keep references to it.
        ConfigSet config;
        const std::wstring thisHost = tnUtils::Process::GetComputerNameW();
        // The prompts are made before the window exists, hence the null parent for their dialogs.
        KXRConfigWindow window(config, desktopPrompts(nullptr, config, thisHost), thisHost);
        window.exec();
        // The dialog's result is ignored: leaving the window gives exit code 0 whether or not
        // anything was saved, and 1 is kept for the exceptions below.
        return 0;
    } catch (const ConfigurationWizard::tnDatabaseInvalidException& invalid) {
        // Its text is empty: the file is what is told.
        const std::wstring text = L"Database " + invalid.database().str() + L" is invalid";
        QMessageBox::critical(nullptr, QStringLiteral("KXR Configuration"), QString::fromStdWString(text));
        return 1;
    } catch (const tnException& failure) {
        // A catalogue or registry the configurator cannot work on.
        ConfigurationWizard::configLog(ConfigurationWizard::kLogError, L"%s", failure.message().c_str());
        QMessageBox::critical(nullptr, QStringLiteral("KXR Configuration"), QString::fromStdWString(failure.message()));
        return 1;
    }
}
