#pragma once

#include <functional>
#include <memory>
#include <string>

#include "CClientConfig.h"
#include "tnObserverCBServer.h"
#include "tnObserverClient.h"

namespace tnUtils::SingleAppInstance {
class SingleInstance;
}

// The server chooser the client shows when it has no server or reaches
// none: the server text in and out, a message and the brand's icon. False
// when the user gave up.
class IServerChooser {
public:
    virtual bool ConfigClient(std::wstring& server, const std::wstring& message, int icon) = 0;

protected:
    ~IServerChooser() = default;
};

// The client program's start and end around its main window: the settings
// restored first, one copy per start-up lock, logging, the connect loop
// that finds the primary control server through a sync service and opens
// both observer connections; at the end the connections closed, logging
// ended and the settings dumped. The window side (raising the other copy,
// the chooser's dialog, the main window) is the caller's.
class CHalvexApp {
public:
    static constexpr const wchar_t* kNoServerMessage =
        L"This new installation requires a connection to a Halvex Server.";
    static constexpr const wchar_t* kConnectFailedMessage = L"Failed to connect to selected server.";

    CHalvexApp();
    ~CHalvexApp();
    CHalvexApp(const CHalvexApp&) = delete;
    CHalvexApp& operator=(const CHalvexApp&) = delete;

    // The name of the start-up lock: the brand's window title and " Startup Mutex".
    static std::wstring startupLockName();
    // Where the running copy listens to be raised: a local socket beside
    // the start-up lock's file, named after it.
    static std::string raiseChannelPath();

    // Restores the settings from their dump file, then takes the start-up
    // lock; false when another copy holds it (the caller raises that copy
    // and ends through ExitInstance). Then starts logging.
    bool InitInstance();
    // The connect loop: the configured server, else (or when it fails) the
    // chooser until a server answers; false when the user gave up.
    bool Connect(IServerChooser& chooser);
    // True when both observer connections are open to the primary control
    // server named by a sync service of the server text or the stored list;
    // the service's sync server locations are stored then.
    bool ConnectToServer(const std::wstring& server);
    // After the main window: both connections closed, the receiver stopped.
    void CloseConnections();
    // Logging ended, the settings written to their dump file.
    void ExitInstance();

    CClientConfig& Config() { return m_config; }
    tnObserverClient& Observer() { return m_observer; }
    tnObserverCBServer& Callbacks() { return m_callbacks; }

private:
    CClientConfig m_config;
    tnObserverClient m_observer;
    tnObserverCBServer m_callbacks;
    std::unique_ptr<tnUtils::SingleAppInstance::SingleInstance> m_instance;
    bool m_logging = false;
};
