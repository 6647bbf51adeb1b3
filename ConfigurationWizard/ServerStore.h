#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "HalvexConfigurationDatabase.h"
#include "UtilValue.h"
#include "tnPath.h"

namespace ConfigurationWizard {

// A read-only view of a list that a derived class supplies.
template <typename List>
class STLConstContainer {
public:
    virtual ~STLConstContainer() = default;

    auto begin() const { return _getContainerData().begin(); }
    auto end() const { return _getContainerData().end(); }
    bool empty() const { return _getContainerData().empty(); }
    std::size_t size() const { return _getContainerData().size(); }

protected:
    virtual const List& _getContainerData() const = 0;
};

// The configurator's handle on the catalogue: where the file lies (the
// derived store says), made when missing, loaded into the model, its lists
// handed out, new servers and volumes numbered, and the model saved back.
// Numbers only grow: they follow the largest the file held when it was loaded.
class ServerStore : public STLConstContainer<CCfgServerList> {
public:
    ServerStore();
    ServerStore(const ServerStore&) = default;
    ServerStore& operator=(const ServerStore&) = default;

    // The catalogue file, as the system writes paths.
    virtual tn::Path databasePath() const = 0;

    // Makes the file when it is missing (its folder, one engine named after
    // this computer in transfer group 1, the schema), then loads it. Throws
    // tnDatabaseSaveException when the file cannot be made, and
    // tnDatabaseInvalidException for a file too recent or of an unsupported
    // branch.
    void Load();
    // Saves the model, its default share "c:\HalvexMedia\". Throws
    // tnDatabaseSaveException.
    void Save();
    // Deletes the file when it exists.
    void Delete();
    // True once this store made the file.
    bool Created() const { return m_created; }
    // The libraries of server types that did not load at Load.
    const std::vector<std::wstring>& failedLibraries() const { return m_failedLibraries; }

    // The next volume id (the counter moves on).
    int GetNewVolumeID();
    // Throws tnUnsetValueException when none was set.
    int GetDefaultDestinationVolumeID() const { return m_defaultDestinationVolume.get(); }
    // Also makes it the default destination of each server's first publish
    // server.
    void SetDefaultDestinationVolumeID(int id);

    // Appends a copy of the server, numbered with SetServerIDs.
    void AddServer(const CCfgServer* server);
    // Appends a copy of a server that keeps the ids it has (its volumes take
    // its id): a server the file holds already, made anew.
    void AddNumberedServer(const CCfgServer& server);
    // The server takes the next server id, its volumes that id, and each
    // publish server the next id after it with the server's as parent.
    void SetServerIDs(CCfgServer* server);
    // Removes and destroys the list's entry that is this very record; nothing
    // for any other record.
    void RemoveServer(const CCfgServer* server);
    // Removes every server.
    void RemoveAllServers() { m_model.m_servers.clear(); }
    // The first top-level server of the id, or null.
    CCfgServer* GetServerByID(int id) const;

    tn::Path GetDefaultShare() const { return m_defaultShare; }
    CCfgServerList& GetServerList() { return m_model.m_servers; }
    const CCfgServerTypeList& GetServerTypeList() const { return m_model.m_serverTypes; }
    std::vector<CCfgEngine>& GetEngineList() { return m_model.m_engines; }
    std::deque<std::wstring>& GetSyncServerList() { return m_model.m_syncServers; }
    void SetEngines(const std::vector<CCfgEngine>& engines) { m_model.SetEngines(engines); }

    // Every server of the type takes the maximum as its limit of transfers
    // to (or from) it.
    void SetMaximumDestinationTransfers(unsigned long maximum, int typeId);
    void SetMaximumSourceTransfers(unsigned long maximum, int typeId);
    // Every server of the file-server type writing MXF (wrapper 0x20000)
    // writes it in the XDCAM style.
    void EnsureMXFIsXDCAMStyle(int fileServerTypeId);
    // Every server of the file-server type keeps its sources' audio layout.
    void EnsureSourceAudioLayoutKept(int fileServerTypeId);
    // Every server of the EDL type uses lock files.
    void EnsureLockFilesUsed(int edlTypeId);

    // The model, for what the store does not hand out itself.
    HalvexConfigurationDatabase& model() { return m_model; }

protected:
    const CCfgServerList& _getContainerData() const override { return m_model.m_servers; }

private:
    void Create();
    void _getUsers() const;
    // The database path as the model takes it: the native path.
    std::wstring nativeDatabasePath() const;

    tnUtils::UtilValue<int> m_defaultDestinationVolume;
    tn::Path m_defaultShare;
    HalvexConfigurationDatabase m_model;
    bool m_created = false;
    std::vector<std::wstring> m_failedLibraries;
};

// A user name and password of a server.
class UserAndPassword {
public:
    UserAndPassword(std::wstring user, std::wstring password)
        : m_user(std::move(user)), m_password(std::move(password)) {}

    std::wstring UserName() const { return m_user; }
    std::wstring Password() const { return m_password; }
    void SetUserName(const std::wstring& user) { m_user = user; }
    bool operator==(const UserAndPassword&) const = default;

private:
    std::wstring m_user;
    std::wstring m_password;
};

// The distinct logins of the loaded servers, in memory only: one per process.
class UserStore : public STLConstContainer<std::list<UserAndPassword>> {
public:
    static UserStore& instance();

    // Appends the pair unless an equal one is there.
    void AddUserAndPassword(const UserAndPassword& pair);

protected:
    const std::list<UserAndPassword>& _getContainerData() const override { return m_pairs; }

private:
    std::list<UserAndPassword> m_pairs;
};

}  // namespace ConfigurationWizard

namespace BKXRConfiguration {

// The partial-restore host's store: KXR.db in the folder KXR\Database\ of
// the system's common application data.
class ServerStore : public ConfigurationWizard::ServerStore {
public:
    // The process's store, made at its first use.
    static ServerStore& instance();

    tn::Path databasePath() const override;
};

}  // namespace BKXRConfiguration
