// The desktop client: settings restored, one copy (a second one raises the
// first and ends), the primary control server found through a sync service,
// both observer conversations opened, then the main window until it closes.
#include <unistd.h>
#include <chrono>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include "Brand.h"
#include "CHalvexApp.h"
#include "CServer.h"
#include "ClientLog.h"
#include "ConfigClientDialog.h"
#include "HalvexDialogWindow.h"
#include "tnClientStartup.h"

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

std::wstring hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return L"";
    return QString::fromLocal8Bit(name).toStdWString();
}

std::wstring userName() {
    const QString user = qEnvironmentVariable("USER");
    return user.toStdWString();
}

// The window to bring forward once it exists.
QWidget* g_mainWindow = nullptr;

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setApplicationName(QString::fromStdWString(halvexClient::GetProductTitle()));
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
        HalvexDialogWindow window(halvex.Config(), hostName());
        g_mainWindow = &window;
        tnCom::ObserverSession session;
        const tnResult opened = tnCom::openObserverSession(
            halvex.Observer(), halvex.Callbacks(),
            [&window](tnCom::ObserverEvent event) {
                // The dialog's handlers run on the user-interface thread.
                auto shared = std::make_shared<tnCom::ObserverEvent>(std::move(event));
                window.clientUi().Post([&window, shared] { window.dialog().OnObserverEvent(*shared); });
            },
            hostName(), userName(), session);
        CHalvexDlg::Rights rights;
        rights.superUser = session.superUser;
        rights.limits = session.featureFlags;
        window.SetRights(rights);
        std::vector<std::unique_ptr<CServer>> destinations;
        tnObserver::ServerList servers;
        if (tnSucceeded(opened) && tnSucceeded(halvex.Observer().getDestServers(servers))) {
            bool shown = false;
            for (std::size_t n = 0; n < servers.size(); ++n) {
                destinations.push_back(std::make_unique<CServer>(servers[n]));
                CServer& server = *destinations.back();
                // The first visible server is shown, else the last; a shown
                // server stays visible from now on.
                const bool visible = halvex.Config().IsVisible(CClientConfig::kDestServers, server.GetName());
                if (!shown && (visible || n + 1 == servers.size())) {
                    shown = true;
                    halvex.Config().SetVisible(CClientConfig::kDestServers, server.GetName(), true);
                }
                window.AddDestinationServer(server);
            }
        }
        window.dialog().SetObserver(&halvex.Observer());
        window.Establish();
        if (tnSucceeded(opened)) {
            window.dialog().OnLoadDestinationSide();
            // Watched from now on, before the first heartbeat.
            window.dialog().ResetHeartbeatTimer(std::chrono::milliseconds::zero());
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
