#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class PeerManager;
class tnSyncReceiver;
struct SyncService;

// This sync service's place in its cluster: its role, the name of the primary
// as last recorded here, and the state of its database. One per service.
// Every operation takes the status lock for its own duration; texts come back
// as copies.
class SyncRedundancyStatus {
public:
    enum Role : int { kStatusUnknown = 0, kPrimary = 1, kSecondary = 2 };
    enum DatabaseState : int { kNoDatabase = 0, kCurrent = 2, kReceiving = 3, kCopyNeeded = 4 };

    void initialise(const std::wstring& ownName, bool startControlServer, std::shared_ptr<PeerManager> peers,
                    std::shared_ptr<tnSyncReceiver> peerListener);
    // The service whose control server and database copy follow the role;
    // without one (null) a role change changes only the status.
    void attach(SyncService* service);

    int role() const;
    // The role and what follows from it: a new primary records itself as the
    // primary, counts its database current when it needed a copy and starts
    // the control server and its monitor (when it is to); a new backup notes
    // when it became one, stops a control server it ran, and starts copying
    // the primary's database unless a copy runs. Becoming a backup again
    // changes nothing while the database is current or being received.
    void setRole(int role);
    std::wstring remotePrimary() const;
    void setRemotePrimary(const std::wstring& name);
    int databaseState() const;
    void setDatabaseState(int state);
    // False for a backup whose database is no copy of the primary's as it
    // stands (a copy is needed or arriving): it must not become primary, and
    // it negotiates with the time 0 of a service without a database.
    bool holdsUsableDatabase() const;
    // While the start-up election runs, a negotiation changes this service's
    // role only when a peer says it is primary: the election settles the rest.
    void setElecting(bool electing);
    bool electing() const;
    // A database that took every write the primary acknowledged: it may not
    // be current any more (a forwarded write missed or failed here).
    void databaseMissedAWrite();

    // The primary's writes reach a backup over one connection, the one the
    // primary negotiates on as primary (the link). A database copied while a
    // link was up stays current only for writes on that link: a primary that
    // negotiates on another connection (it reconnected, so it may have made
    // writes this backup never got) makes it need a new copy.
    //
    // A primary negotiated on the connection with this serial.
    void primaryNegotiated(std::uint64_t connection);
    // A connection ended.
    void connectionClosed(std::uint64_t connection);
    // What to do with a write the primary forwarded on the connection.
    enum class ForwardedWrite {
        Run,     // the database holds every earlier write
        Ignore,  // a copy is about to be taken, and will hold it
        Refuse,  // the database does not hold every earlier write (or not
                 // this one: it came after the copy now arriving was taken)
    };
    ForwardedWrite forwardedWrite(std::uint64_t connection);

    // The copy from the primary (see DatabaseCopy.cpp): on the status's own
    // thread, one at a time.
    void receiveDatabase();
    // How long since the role last became Secondary; nullopt before that.
    std::optional<std::chrono::steady_clock::duration> timeAsBackup() const;

    std::shared_ptr<PeerManager> peerManager() const;

private:
    // With the lock held.
    void setPrimaryRole();
    void setSecondaryRole();
    // The copy's steps that change the status.
    std::optional<std::uint64_t> waitForPrimaryLink();
    void copyTaken();
    // The received file is the database now; the writes the primary kept
    // while it arrived come on the link before the copy ends.
    void copyInPlace(std::uint64_t link);
    void copyEnded(bool succeeded, std::uint64_t link);

    mutable std::mutex m_lock;
    SyncService* m_service = nullptr;
    bool m_controlServerStarted = false;
    bool m_copyRunning = false;
    // The connection of the latest primary negotiation (0: none is open).
    std::uint64_t m_latestLink = 0;
    // The link the database became current on (0: none was open); nullopt
    // when it became current otherwise (no link rule then).
    std::optional<std::uint64_t> m_currentLink;
    // From the primary's answer to the copy's start to the copy's end: the
    // file arriving is the primary's database as it stood at that answer.
    bool m_copyTaken = false;
    // A forwarded write came after the copy was taken: it is not in the copy.
    bool m_copyMissedAWrite = false;
    // From the swap to the copy's end: writes on this link are run.
    std::optional<std::uint64_t> m_copyInPlaceLink;
    bool m_electing = false;
    std::wstring m_remotePrimary;
    std::wstring m_ownName;
    bool m_startControlServer = true;
    int m_databaseState = kNoDatabase;
    int m_role = kStatusUnknown;
    std::optional<std::chrono::steady_clock::time_point> m_backupSince;
    std::shared_ptr<PeerManager> m_peers;
    std::shared_ptr<tnSyncReceiver> m_peerListener;
};

// The role's text: "Status Unknown", "Primary", "Secondary".
std::wstring roleText(int role);

// The database time this service negotiates with: its database's
// (databaseModificationTime), or 0 when it holds no usable database.
std::uint64_t negotiationTime(SyncService& service);

// The start-up election, once the database file exists: true when this
// service is to be primary. Alone in the cluster's list it is at once;
// otherwise it polls its peers' answers: a peer that says it is primary is
// followed; once every listed peer has answered and none ranks above this
// service (SyncRank: the later database first), it is primary; after 11 polls
// a service with a usable database is primary unless a connected peer ranks
// above it (that one is then waited for).
bool electPrimary(SyncService& service);

// Run by the main work after every supervision wait: a backup that knows no
// live primary, more than "HalvexSync.TakeOverGrace" (20 s) after it became
// one, takes the primary role when its database is current and every
// connected peer has answered since the primary was lost, none ranking above
// it. So of several backups exactly one takes over.
void takeOverCheck(SyncService& service);
