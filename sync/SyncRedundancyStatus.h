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

    int role() const;
    // The role and what follows from it: a new primary records itself as the
    // primary and counts its database current when it needed a copy; a new
    // backup notes when it became one. Becoming a backup again changes
    // nothing while the database is current or being received.
    void setRole(int role);
    std::wstring remotePrimary() const;
    void setRemotePrimary(const std::wstring& name);
    int databaseState() const;
    void setDatabaseState(int state);
    // A database that took every write the primary acknowledged: it may not
    // be current any more (a forwarded write missed or failed here).
    void databaseMissedAWrite();
    // How long since the role last became Secondary; nullopt before that.
    std::optional<std::chrono::steady_clock::duration> timeAsBackup() const;

    std::shared_ptr<PeerManager> peerManager() const;

private:
    mutable std::mutex m_lock;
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

// The start-up election, once the database file exists: true when this
// service is to be primary. Alone in the cluster's list it is at once;
// otherwise it waits for its peers' findings, and a service with a usable
// database that hears of no primary after 11 polls takes the role.
bool electPrimary(SyncService& service);

// Run by the main work after every supervision wait: a backup with no
// connection to a primary for more than "HalvexSync.TakeOverGrace" (20 s)
// since it became one takes the primary role, when its database is current.
void takeOverCheck(SyncService& service);
