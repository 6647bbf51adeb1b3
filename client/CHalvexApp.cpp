/*
 * Takes the client from start to an open connection and back down again. InitInstance restores the
 * settings, takes the start-up lock and opens logging; Connect then tries servers until one
 * attempt succeeds or the user gives up, keeping the choice in the shared settings object.
 * ExitInstance comes last, since it ends logging and writes those settings out.
 */
#include "CHalvexApp.h"

#include "Brand.h"
#include "ClientConfigDump.h"
#include "ClientLog.h"
#include "NamedLock.h"
#include "SingleInstance.h"
#include "tnClientStartup.h"

namespace {

// Puts a bar between entries: a and b become a|b, and an empty list gives an empty text.
std::wstring joinServers(const std::vector<std::wstring>& servers) {
    std::wstring joined;
    for (const auto& server : servers) {
        if (!joined.empty()) joined += L'|';
        joined += server;
    }
    return joined;
}

}  // namespace

CHalvexApp::CHalvexApp() = default;

CHalvexApp::~CHalvexApp() = default;

std::wstring CHalvexApp::startupLockName() { return halvexClient::GetWindowTitle() + L" Startup Mutex"; }

std::string CHalvexApp::raiseChannelPath() {
    using halvex::platform::NamedLock;
    const auto folder = NamedLock::folder();
    if (folder.empty()) return {};
    return (folder / (NamedLock::fileNameFor(startupLockName()) + ".raise")).string();
}

bool CHalvexApp::InitInstance() {
    // Before the lock: a second copy consumes the dump file too.
    RestoreClientConfig();
    m_instance = std::make_unique<tnUtils::SingleAppInstance::SingleInstance>();
    // Leaving here keeps m_logging false, so ExitInstance skips TL_Uninitialise for a copy that
    // never started logging but still dumps the settings.
    if (m_instance->isAnotherRunning(halvexClient::GetWindowTitle())) return false;
    TL_Initialise(static_cast<char>(m_config.GetLogLevel()));
    m_logging = true;
    // No service-discovery library on this platform: the client is not announced.
    halvexClient::clientLog(6, L"Bonjour not available");
    return true;
}

bool CHalvexApp::Connect(IServerChooser& chooser) {
    std::wstring server;
    m_config.GetServerName(server);
    for (;;) {
        std::wstring message;
        if (!server.empty()) {
            if (ConnectToServer(server)) return true;
            message = kConnectFailedMessage;
        } else {
            message = halvexClient::ApplyBrandToText(kNoServerMessage);
        }
        if (!chooser.ConfigClient(server, message, halvexClient::GetBrandIcon())) return false;
        // Stored before the attempt, so the choice stays in the settings even when the connection
        // then fails.
        m_config.SetServers(server);
    }
}

bool CHalvexApp::ConnectToServer(const std::wstring& server) {
    std::vector<std::wstring> servers = m_config.GetServers();
    if (tnFailed(tnCom::connectToServer(server, servers, m_observer, m_callbacks))) return false;
    m_config.SetServers(joinServers(servers));
    return true;
}

void CHalvexApp::CloseConnections() {
    m_observer.disconnect();
    m_callbacks.stopReceiver();
    m_callbacks.disconnect();
}

void CHalvexApp::ExitInstance() {
    if (m_logging) TL_Uninitialise();
    m_logging = false;
    DumpClientConfig();
}
