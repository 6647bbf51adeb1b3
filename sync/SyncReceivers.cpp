/*
 * Accepts the sync service's incoming connections through one shared loop, with three listeners
 * that differ in port, address, log texts, serving object and admission. reservePorts leaves bound
 * sockets in the service, and run() takes over the one for its base port. A connection then passes
 * through accept(): a slot under the limit, the serving object, admit(), the connection list, and
 * last the start of its receiver. Ended connections leave the list in clearDeadConnections, the
 * remaining ones in the destructor. m_lock guards the list, and the service's reservedLock guards
 * the sockets waiting to be taken.
 */
#include "SyncReceivers.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "Event.h"
#include "FileFunctions.h"
#include "HostResolution.h"
#include "Instancing.h"
#include "StringUtilities.h"
#include "SyncService.h"
#include "SyncSettings.h"
#include "TcpCommsHost.h"
#include "Waitable.h"
#include "tnCliSyncServer.h"
#include "tnComResults.h"
#include "tnDBServer.h"
#include "tnMessageHeader.h"
#include "tnSyncServer.h"

using halvex::platform::Ipv4Address;
using halvex::platform::Socket;
using syncService::syncLog;
namespace Instancing = tnUtils::Instancing;

namespace {

// The first text and its level go together: run() passes a port description (%s) at level 5 and
// the port number (%d) at another level. Changing the level alone would leave the format with the
// wrong kind of argument.
const SyncListenerTexts kPeerTexts{
    L"tnSyncReceiver: Listening for peers (tnSyncClients) trying to connect on %s",
    5,
    L"tnSyncReceiver: Unable to listen for connections",
    L"tnSyncReceiver: Unable to listen for tnSyncServer connections on %s",
    L"tnSyncReceiver: Encountered an unexpected error (0x%08x) waiting for incoming connections",
    L"tnSyncReceiver: Received the quit event",
    L"tnSyncReceiver: Finished listening",
    L"tnSyncReceiver: Created an tnSyncServer to handle connection from peer tnSyncClient",
    L"tnSyncReceiver: Failed to accept tnSyncClient",
    L"Deferred from tnSyncReceiver socket receiver: ",
    6,
    L"tnSyncReceiver: Clearing dead connection",
    L"tnSyncReceiver: Refused %d connection(s): %d at once are the most (\"Maximum Connections Per Listener\")",
};

const SyncListenerTexts kDatabaseTexts{
    L"",
    6,
    L"tnDBReceiver: Unable to listen for connections",
    L"tnDBReceiver: Unable to listen for tnObserver connections",
    L"tnDBReceiver: encountered an unexpected error (0x%08x) waiting for incoming connections",
    L"tnDBReceiver has received the quit Event.",
    L"tnDBReceiver has Finished.",
    L"tnDBReceiver: Accepted connection from %s",
    L"tnDBReceiver: Failed to establish connection from client",
    L"Deferred from tnDBReceiver socket receiver: ",
    4,
    L"tnDBReceiver: Clearing dead connection",
    L"tnDBReceiver: Refused %d connection(s): %d at once are the most (\"Maximum Connections Per Listener\")",
};

const SyncListenerTexts kClientTexts{
    L"tnCliSyncReceiver: Accepting connections from clients on port %d",
    6,
    L"tnCliSyncReceiver: Unable to listen for connections",
    L"tnCliSyncReceiver: Unable to listen for tnObserver connections",
    L"tnCliSyncReceiver encountered an unexpected error (0x%08x) waiting for incoming connections",
    L"tnCliSyncReceiver has received the quit Event",
    L"tnCliSyncReceiver has finished.",
    L"tnCliSyncReceiver: Accepted connection from %s",
    L"tnCliSyncReceiver: Failed to establish connection from client",
    L"Deferred from tnCliSyncReceiver socket receiver: ",
    4,
    L"tnCliSyncReceiver: Clearing dead connection",
    L"tnCliSyncReceiver: Refused %d connection(s): %d at once are the most (\"Maximum Connections Per Listener\")",
};

// How long an accept may take once the listening socket said one is waiting.
constexpr std::chrono::milliseconds kAcceptWait(1000);

// Tells an exception object nobody filled in from a real one. The code alone does not decide: a
// code of 0 with a message still counts as an error to log.
bool isEmpty(const tnException& error) {
    return error.code() == 0 && error.file().empty() && error.message().empty() && error.line() == 0;
}

}  // namespace

// texts is kept by reference, so it must outlive the listener; the tables above do, being
// constants of the whole program. The base port is kept beside the instance's port because it is
// the key into reservedPorts.
SyncListener::SyncListener(SyncService& service, unsigned basePort, Ipv4Address address, const SyncListenerTexts& texts)
    : m_service(service),
      m_basePort(basePort),
      m_port(static_cast<std::uint16_t>(Instancing::instancePort(basePort))),
      m_address(address),
      m_texts(texts) {}

SyncListener::~SyncListener() {
    std::vector<std::shared_ptr<tnSocketServer>> connections;
    {
        std::lock_guard hold(m_lock);
        // The list is emptied under the lock but the receivers are stopped outside it, so a thread
        // that asks for first() or connectionCount() meanwhile is not held up by the stopping.
        connections.swap(m_connections);
    }
    for (const auto& connection : connections) connection->stopReceiver();
}

std::size_t SyncListener::connectionCount() const {
    std::lock_guard hold(m_lock);
    return m_connections.size();
}

std::shared_ptr<tnSocketServer> SyncListener::first() const {
    std::lock_guard hold(m_lock);
    return m_connections.empty() ? nullptr : m_connections.front();
}

void SyncListener::run() {
    Socket listening;
    bool reserved = false;
    {
        // The socket is moved out and its entry erased in one locked step, so a reserved port is
        // handed to one listener; another for the same base port would have to bind its own.
        std::lock_guard hold(m_service.reservedLock);
        if (const auto found = m_service.reservedPorts.find(m_basePort); found != m_service.reservedPorts.end()) {
            listening = std::move(found->second);
            m_service.reservedPorts.erase(found);
            reserved = true;
        }
    }
    bool listened = false;
    if (reserved) {
        try {
            // The peers' port has been listening since reservePorts, so for it this repeats the
            // call. The database and client ports are merely bound until now, and connections to
            // them are refused up to this line.
            listening.listen(kServingListenQueue);
            listened = true;
        } catch (const std::system_error& e) {
            syncLog(2, L"Unable to listen on port %d (%s): %s", static_cast<int>(m_port),
                    Instancing::descriptionOfPort(m_port), tnUtils::Strings::ToWide(e.code().message()));
        }
    } else {
        tnSocketListener listener(listening, m_port, false, m_address);
        listened = listener.listen(kServingListenQueue) == TN_S_OK;
    }
    if (!listened) {
        syncLog(3, m_texts.listenFailure);
        syncLog(3, m_texts.listenFailureDetail, Instancing::descriptionOfPort(m_port));
        // The port was this service's a moment ago: another process of the
        // same instance has it now, and only one of them may run.
        if (reserved) {
            // Set before shutdownSync sets the stop event, so that a thread woken by the event
            // already finds the failure recorded.
            m_service.failed = true;
            shutdownSync(m_service);
        }
        return;
    }
    if (*m_texts.listening) {
        if (m_texts.listeningLevel == 5) {
            syncLog(5, m_texts.listening, Instancing::descriptionOfPort(m_port));
        } else {
            syncLog(m_texts.listeningLevel, m_texts.listening, static_cast<int>(m_port));
        }
    }
    halvex::platform::DescriptorWait incoming(listening.fd());
    for (;;) {
        // The order of the list matters: index 0 is the stop event, index 1 the listening socket.
        // A wait that ends with neither is the quiet moment used for clearing ended connections.
        const auto woke = halvex::platform::waitForAny({&m_service.stop, &incoming}, syncService::kAcceptPoll.get());
        if (woke.status == halvex::platform::WaitStatus::Failed) {
            syncLog(3, m_texts.selectError, static_cast<std::uint32_t>(woke.error));
            break;
        }
        if (woke.status == halvex::platform::WaitStatus::TimedOut) {
            clearDeadConnections();
            continue;
        }
        if (woke.index == 0) {
            syncLog(7, m_texts.quit);
            break;
        }
        accept(listening);
    }
    // New connections are turned away from here on, while those already accepted keep running
    // until the listener is destroyed.
    listening.close();
    syncLog(7, m_texts.finished);
}

void SyncListener::accept(Socket& listening) {
    auto slot = takeListenerSlot(m_limit, listening, [this](std::size_t refused) {
        syncLog(4, m_texts.refused, static_cast<int>(refused), static_cast<int>(m_limit.most()));
    });
    if (!slot) return;
    auto server = makeServer();
    bool accepted = false;
    try {
        // The accept has a time limit because a client may be gone again after the socket reported
        // it; an open-ended wait would keep the loop from seeing the stop event. admit() runs
        // after a successful accept, as it needs the peer's address.
        accepted = server->acceptWithin(listening, kAcceptWait, false) == TN_S_OK && admit(*server);
        if (accepted) {
            // The slot moves into the server and so outlasts this call. Where the accept or
            // admit() failed, it stays in the local variable and goes at the return.
            server->holdSlot(std::move(*slot));
            // Listed before its first request is served: whoever that request
            // makes look for the connection (a copy looking for its primary) finds it.
            {
                std::lock_guard hold(m_lock);
                m_connections.push_back(server);
            }
            accepted = server->startReceiver() == TN_S_OK;
        }
    } catch (const tnException&) {
        accepted = false;
    }
    if (!accepted) {
        {
            std::lock_guard hold(m_lock);
            // Needed when startReceiver failed after the server was listed. For a connection that
            // was refused earlier it finds nothing to remove.
            std::erase(m_connections, server);
        }
        server->disconnect();
        syncLog(3, m_texts.acceptFailure);
        return;
    }
    logAccepted(*server);
}

void SyncListener::logAccepted(tnSocketServer& server) { syncLog(6, m_texts.accepted, server.getPeerHost()); }

void SyncListener::logEnded(tnSocketServer&, const tnException& error) {
    syncLog(m_texts.deferredLevel, L"%s%s, at %s (%d)", m_texts.deferredPrefix, error.message(), error.file(),
            error.line());
}

void SyncListener::clearDeadConnections() {
    std::vector<std::shared_ptr<tnSocketServer>> connections;
    {
        std::lock_guard hold(m_lock);
        // The receivers are queried and logged on a copy of the list, without the lock. Removal
        // goes by pointer, so a connection added in between stays. The copy also keeps the ended
        // objects alive until the end of the method: their addresses cannot be reused by a new
        // connection while the set refers to them, and the copy's references are dropped after the
        // lock is released.
        connections = m_connections;
    }
    std::set<tnSocketServer*> ended;
    for (const auto& connection : connections) {
        tnException error;
        if (connection->isReceiverRunning(&error)) continue;
        if (!isEmpty(error)) logEnded(*connection, error);
        syncLog(6, m_texts.clearing);
        ended.insert(connection.get());
    }
    std::lock_guard hold(m_lock);
    std::erase_if(m_connections, [&](const auto& connection) { return ended.count(connection.get()) != 0; });
}

tnSyncReceiver::tnSyncReceiver(SyncService& service)
    : SyncListener(service, tnCom::kSyncPeersPort, Ipv4Address::any(), kPeerTexts) {
    syncLog(7, L"tnSyncReceiver ctor");
}

tnSyncReceiver::~tnSyncReceiver() { syncLog(7, L"tnSyncReceiver dtor"); }

std::shared_ptr<tnSocketServer> tnSyncReceiver::makeServer() { return std::make_shared<tnSyncServer>(m_service); }

std::shared_ptr<tnSyncServer> tnSyncReceiver::firstConnection() const {
    // The cast holds because makeServer above puts nothing but tnSyncServer objects in this
    // listener's list.
    return std::static_pointer_cast<tnSyncServer>(first());
}

bool tnSyncReceiver::admit(tnSocketServer& server) {
    // Only the cluster's sync services may forward writes or take a copy.
    const std::wstring peer = server.getPeerHost();
    std::wstring list;
    // Two cases look alike here. With no database file the connection is admitted without a list;
    // with a file whose list cannot be read it is refused.
    if (m_service.database->GetSyncServerLocations(list) != TN_S_OK) {
        // A host without a database has no list to check against and nothing
        // to give away: it waits for a primary to connect and hand it one.
        if (!tnUtils::Files::FileExists(m_service.databaseFile)) {
            syncLog(6, L"tnSyncReceiver: No database yet, so the connection from %s is taken as a Primary's", peer);
            return true;
        }
        return false;
    }
    // The list is read and its names are resolved anew for each connection, so a changed list
    // counts from the next connection on. An entry may carry more than the host, hence justHost.
    // With "a||b" the empty middle part is skipped and a and b are compared.
    for (const auto& name : tnUtils::Strings::Split(list, L'|')) {
        if (name.empty()) continue;
        const std::wstring host = tnUtils::TcpComms::justHost(name);
        const auto addresses = tnUtils::Files::hostAddresses(host);
        if (std::find(addresses.begin(), addresses.end(), peer) != addresses.end()) return true;
        // This host's name resolves to 127.0.1.1 here, while its own
        // connections come from 127.0.0.1.
        if (peer == L"127.0.0.1" && tnUtils::Files::isPathToThisMachine(tn::Path::folder(L"\\\\" + host + L"\\")))
            return true;
    }
    syncLog(4, L"tnSyncReceiver: A connection from %s, no host of the sync server list, was refused", peer);
    return false;
}

tnDBReceiver::tnDBReceiver(SyncService& service)
    : SyncListener(service, tnCom::kDatabasePort, Ipv4Address::loopback(), kDatabaseTexts) {
    syncLog(6, L"Started a thread for tnDBReceiver, listening for incoming database writes");
}

tnDBReceiver::~tnDBReceiver() { syncLog(6, L"Stopping tnDBReceiver, not receiving any more database writes"); }

std::shared_ptr<tnSocketServer> tnDBReceiver::makeServer() { return std::make_shared<tnDBServer>(m_service); }

tnCliSyncReceiver::tnCliSyncReceiver(SyncService& service)
    : SyncListener(service, tnCom::kClientSyncPort, Ipv4Address::any(), kClientTexts) {
    syncLog(6, L"Starting tnCliSyncReceiver");
}

tnCliSyncReceiver::~tnCliSyncReceiver() { syncLog(6, L"Stopping tnCliSyncReceiver"); }

std::shared_ptr<tnSocketServer> tnCliSyncReceiver::makeServer() { return std::make_shared<tnCliSyncServer>(m_service); }

void tnCliSyncReceiver::logAccepted(tnSocketServer& server) {
    auto& client = static_cast<tnCliSyncServer&>(server);
    // Kept in the server because logEnded names the client by it once the connection has ended.
    client.setClientHost(server.getPeerHost());
    syncLog(6, L"tnCliSyncReceiver: Accepted connection from %s",
            tnUtils::TcpComms::descriptionOfConnectionFrom(server.getPeerHost(), server.getPort()));
}

void tnCliSyncReceiver::logEnded(tnSocketServer& server, const tnException& error) {
    // A client that closes its program or loses its network ends this way, so it is logged at
    // level 6 instead of the level 4 that kClientTexts gives to other errors.
    if (error.code() == tnCom::kConnectionReset) {
        syncLog(6, L"Client \"%s\" disconnected itself, this is expected",
                static_cast<tnCliSyncServer&>(server).clientHost());
        return;
    }
    SyncListener::logEnded(server, error);
}

void reservePorts(SyncService& service) {
    struct Port {
        unsigned base;
        Ipv4Address address;
        bool listen;
    };
    // The addresses must agree with those the listeners' constructors pass. A listener that takes
    // over a reserved socket gets the address bound here, and its own address counts just when it
    // has to bind for itself.
    const Port ports[] = {
        {tnCom::kSyncPeersPort, Ipv4Address::any(), true},
        {tnCom::kDatabasePort, Ipv4Address::loopback(), false},
        {tnCom::kClientSyncPort, Ipv4Address::any(), false},
    };
    for (const Port& port : ports) {
        const auto number = static_cast<std::uint16_t>(Instancing::instancePort(port.base));
        Socket socket;
        try {
            socket = Socket::tcp();
            socket.bind({port.address, number});
            if (port.listen) socket.listen(kServingListenQueue);
        } catch (const std::system_error& e) {
            const std::wstring text = L"Unable to listen on port " + std::to_wstring(number) + L" (" +
                                      Instancing::descriptionOfPort(number) + L"): " +
                                      tnUtils::Strings::ToWide(e.code().message());
            syncLog(2, L"%s", text);
            // Sockets reserved in earlier rounds stay in the service, while the one that failed
            // closes as it goes out of scope.
            TN_THROW(tnException, text, TN_E_FAIL);
        }
        std::lock_guard hold(service.reservedLock);
        // Keyed by the base port, not by the instance's number, because run() looks it up by
        // m_basePort.
        service.reservedPorts[port.base] = std::move(socket);
    }
}

void peerReceiverThread(SyncService& service) { service.peerListener->run(); }

void databaseReceiverThread(SyncService& service) {
    // The listener lives on this thread's stack, so its destructor stops the remaining connections
    // before the thread ends. The peer listener instead belongs to the service and outlasts its
    // thread.
    tnDBReceiver listener(service);
    listener.run();
}

void clientReceiverThread(SyncService& service) {
    tnCliSyncReceiver listener(service);
    listener.run();
}
