#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CatalogueRecords.h"
#include "tnDiagCritSection.h"
#include "tnException.h"
#include "tnMAMLoader.h"
#include "tnObserverCB.h"
#include "tnResult.h"

class CTNMovie;
class CTransItems;
class tnObserverCBClient;
namespace halvex::platform {
class Event;
}

// Raised by CBrowseCfg::TakeTransferRecord for a movie without a transfer
// record.
TN_DECLARE_EXCEPTION_KIND(NoTransferParamsException);

// The control server's registry of client callback channels, one per
// connected client by its instance UUID. Whatever has news for the clients
// calls a notice here, which sends it to every registered client. A client
// whose callback fails is logged, dropped at once and its UUID queued, so that
// the observer endpoint closes its connection; the others still get the
// notice, and no failure reaches the caller.
//
// It also holds the asset-management plug-ins (loaded at start-up, then only
// read) and one asset-management transfer record per transfer between its
// pending notice and its last one, and hands out clip ids.
//
// Locks: the client lock (re-entrant) guards the registry only: every notice
// is sent from a copy of it taken under the lock, after leaving it, so a
// client that stops reading holds back nobody but the notices behind it on
// its own channel (until its send times out and it is dropped). Callers may
// hold the catalogue lock when they call, never the reverse. The custom-event
// lock is never held with the client lock. Each channel carries one exchange
// at a time (its own lock), so notices and beats from several threads never
// interleave on the wire. The transfer records have a lock of their own,
// taken alone.
class CBrowseCfg {
public:
    using Channel = std::shared_ptr<tnObserverCBClient>;
    using PriorityList = tnObserverCB::PriorityList;

    // TN_S_NO_ASSET_MANAGEMENT: no asset-management plug-in is loaded (no failure).
    static constexpr tnResult kNoAssetManagement = TN_S_NO_ASSET_MANAGEMENT;
    // A notice for a transfer the registry holds no record of.
    static constexpr tnResult kNoTransferRecord = TN_E_FAIL;

    // Makes sure the instance's keys "...\Server\Tarsel" and its "IDGen"
    // exist in the machine hive (a failure is ignored).
    CBrowseCfg();
    // Stops the client-update thread, drops every client, then tells every
    // plug-in that the registry goes.
    virtual ~CBrowseCfg();
    CBrowseCfg(const CBrowseCfg&) = delete;
    CBrowseCfg& operator=(const CBrowseCfg&) = delete;

    // The registry. A UUID registered already keeps its first channel.
    // Registers the client's callback channel, after telling it every
    // failure the start-up recorded for new clients (TellNewClientsMovieFailed);
    // a client whose callback fails is not registered.
    virtual void AddObserverCallback(const std::wstring& uuid, Channel channel);
    // Every client that registers from now on is told that the movie failed
    // (218) with the code: a transfer an earlier run of the control server
    // left unfinished, failed at the start-up while no client could hear it.
    virtual void TellNewClientsMovieFailed(std::int32_t movieId, tnResult code);
    virtual void RemoveObserverCallback(const std::wstring& uuid);
    // Hands over the UUIDs of the clients dropped since the last call.
    virtual void GetDeadConnectionUUIDs(std::list<std::wstring>& out);
    virtual bool HasObserverCallback(const std::wstring& uuid);
    // Queues the UUID for the observer endpoint (once) and removes its entry.
    virtual void LocalRemoveObserverCallback(const std::wstring& uuid);

    // Asset-management notices: TN_S_NO_ASSET_MANAGEMENT without plug-ins; a notice by id
    // for a movie without a transfer record is logged and answered with
    // kNoTransferRecord.
    virtual tnResult PendingTransfer(const MAMTransferRecord& record);
    virtual tnResult StartedTransfer(std::int32_t movieId);
    virtual tnResult MovieTransferred(std::int32_t movieId);
    virtual tnResult TransferFailed(const MAMTransferRecord& record);
    virtual tnResult TransferFailed(std::int32_t movieId, tnResult code);
    virtual tnResult TransferCompleted(std::int32_t movieId);
    virtual tnResult ConfigureMAMPlugins();
    // "tnMetadata" (warning on failure), then the catalogue's plug-ins in
    // ascending priority ("mam" + name); then configures them all.
    virtual void LoadMAMPlugins();
    // The seconds since 1970 and the hundredths of the current second; two
    // calls are at least 20 ms apart, so their ids differ.
    virtual tnResult GetInternalClipID(std::wstring& out);
    virtual tnResult GetExternalClipID(std::int64_t request, std::int64_t reply);

    // Notices to every client.
    virtual void Add_MovieStoreDelta(std::int32_t serverId, const std::vector<const CTNMovie*>& movies);
    virtual void Del_MovieStoreDelta(std::int32_t serverId, const std::vector<const CTNMovie*>& movies);
    // state: 0 on line, 1 off line.
    virtual void ServerUpdate(std::int32_t serverId, std::int32_t state);
    // status: 0 a beat, 1 the server is closing.
    virtual void SendHeartbeat(std::uint8_t status);
    virtual void ClipRelocatable(std::int32_t movieId, std::int32_t clipId);
    virtual void ClipRelocated(std::int32_t movieId, std::int32_t clipId, std::int32_t workstationId);
    virtual void UpdatePendingTransferPriorities(const PriorityList& priorities);
    virtual tnResult RegisterClientForCustomEvents(const std::wstring& uuid, const std::wstring& eventName);
    // Only to the clients registered for the event; out is set to 0.
    virtual void CustomEvent(const std::wstring& eventName, const std::wstring& payload, std::int32_t& out);
    virtual bool hasMAMPlugins();

    // The client-update thread: about once a second it takes the changed
    // items of the transfer item table and sends each phase record to every
    // client. Start returns 0 (a second start while it runs does nothing);
    // stop waits up to 5 s for it, and a second stop does nothing.
    virtual tnResult StartClientUpdate();
    virtual void StopClientUpdate();
    // The thread's body, until the stop event is set: 0 after a stop, 200
    // without a transfer item table.
    static std::uint32_t TransferUpdate(CBrowseCfg* registry, std::shared_ptr<halvex::platform::Event> stop);
    // One cycle of the thread with the wait time in effect (standard
    // milliseconds); the next wait time.
    std::int32_t updateClientsOnce(CTransItems& table, std::int32_t waitMs);
    // The exit code of the last client-update thread that ended; -1 before.
    std::int64_t clientUpdateExitCode() const { return m_updateExitCode.load(); }

    // A copy of the movie's transfer record, removed with remove set; throws
    // NoTransferParamsException when none is held.
    MAMTransferRecord TakeTransferRecord(std::int32_t movieId, bool remove);
    // The plug-in set is filled at start-up only; tests put plug-ins in here.
    void addMAMPlugin(std::shared_ptr<IMamPluginBase> plugin);
    // Loads the set as LoadMAMPlugins does, from the configured names given.
    void loadMAMPlugins(const std::vector<std::wstring>& configured, bool warnOnFailure);

private:
    using Clients = std::map<std::wstring, Channel>;

    // Sends a notice to every client of a copy of the registry, outside the
    // client lock; a client whose send fails is dropped.
    template <typename Send>
    void notifyClients(const char* operation, Send&& send);
    void dropClient(const std::wstring& uuid, const tnObserverCBClient& channel, const char* operation,
                    tnResult result);
    Clients copyClients(const char* activity);
    // The notice by id with a copy of the record (taken out with remove set).
    tnResult noticeById(std::int32_t movieId, bool remove,
                        tnResult (*send)(const MAMPluginSet&, const MAMTransferRecord&));
    bool noPlugins(const wchar_t* what) const;

    std::map<std::int32_t, MAMTransferRecord> m_transferRecords;
    std::mutex m_recordLock;
    tnDiagCritSection m_clientLock;
    Clients m_clients;
    MAMPluginSet m_mamPlugins;
    tnDiagCritSection m_eventLock;
    std::map<std::wstring, std::set<std::wstring>> m_customEvents;
    std::list<std::wstring> m_deadConnections;
    // What every newly registered client is told first.
    std::mutex m_newClientNoticeLock;
    std::vector<std::pair<std::int32_t, tnResult>> m_newClientFailures;

    // The client-update thread. The stop event is null once stopped; the
    // thread lock serialises start and stop.
    std::mutex m_updateThreadLock;
    std::shared_ptr<halvex::platform::Event> m_updateStop;
    std::thread m_updateThread;
    std::shared_ptr<std::atomic<bool>> m_updateEnded;
    std::atomic<std::int64_t> m_updateExitCode{-1};
    // Movies whose "Movie Transferred" notice went to the plug-ins, until
    // their item leaves the table; the update cycle's own.
    std::set<std::int32_t> m_transferredMovies;
};

// The record the plug-ins are told of a transfer: its parameters with the
// destination movie's server and volume names, read from the movie cache and
// the catalogue (empty when the movie or its server is not found).
MAMTransferRecord buildMAMTransferRecord(const TransferParams& transfer);
