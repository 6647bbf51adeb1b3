// The desktop client: settings restored, one copy (a second one raises the
// first and ends), the primary control server found through a sync service,
// both observer conversations opened, then the main window until it closes.

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include "Brand.h"
#include "CDynamicMetadataDlg.h"
#include "CHalvexApp.h"
#include "ClientLog.h"
#include "ConfigClientDialog.h"
#include "ExternalProcess.h"
#include "HalvexDialogWindow.h"

namespace {

constexpr int kRaiseWaitMs = 2000;

void raiseRunningCopy() {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(CHalvexApp::raiseChannelPath()));
    if (socket.waitForConnected(kRaiseWaitMs)) {
        socket.write("raise\n");
        socket.waitForBytesWritten(kRaiseWaitMs);
    }
}

// The window to bring forward once it exists.
QWidget* g_mainWindow = nullptr;

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setApplicationName(QString::fromStdWString(halvexClient::GetProductTitle()));
    // A drop onto a server with a capture definition asks the operator
    // through the capture dialog.
    installCaptureDialog();
    CHalvexApp halvex;
    if (!halvex.InitInstance()) {
        raiseRunningCopy();
        halvex.ExitInstance();
        return 0;
    }
    QLocalServer raiser;
    const QString channel = QString::fromStdString(CHalvexApp::raiseChannelPath());
    // A channel left by a copy that crashed; the start-up lock says none runs.
    QLocalServer::removeServer(channel);
    raiser.listen(channel);
    QObject::connect(&raiser, &QLocalServer::newConnection, [&raiser] {
        while (QLocalSocket* peer = raiser.nextPendingConnection()) {
            peer->deleteLater();
            halvexClient::clientLog(halvexClient::kLogNotice, L"Another copy asked this one to come forward");
            // The chooser while it is open, else the main window.
            QWidget* front =
                QApplication::activeModalWidget() != nullptr ? QApplication::activeModalWidget() : g_mainWindow;
            if (front != nullptr) {
                front->showNormal();
                front->raise();
                front->activateWindow();
            }
        }
    });

    ConfigClientDialog chooser(halvex.Config());
    if (halvex.Connect(chooser)) {
        HalvexDialogWindow window(halvex.Config(), tnUtils::Process::GetComputerNameW());
        g_mainWindow = &window;
        window.setServerChooser(&chooser);
        if (!window.Start(&halvex.Observer(), &halvex.Callbacks(), tnUtils::Process::GetCurrentUserName())) {
            g_mainWindow = nullptr;
            halvex.CloseConnections();
            halvex.ExitInstance();
            return 0;
        }
        window.show();
        halvexClient::clientLog(halvexClient::kLogNotice, L"Main window shown");
        application.exec();
        g_mainWindow = nullptr;
        halvex.CloseConnections();
    }
    halvex.ExitInstance();
    return 0;
}
