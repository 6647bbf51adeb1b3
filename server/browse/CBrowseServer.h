#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "CServer.h"
#include "SrvrBrowse.h"

class CBrowseCfg;
class CTNMovie;
class CVolume;
namespace halvex::platform {
class Module;
class Waitable;
}  // namespace halvex::platform

// A visible, browsable source server whose media the control server keeps
// the catalogue in step with: its browse thread loads the server type's
// plug-in ("tnp" + type + ".so"), takes one browser per volume and then, on
// the first pass and whenever a browser's file event or the stop event fires,
// hands every volume's news to the catalogue (transactions of about ten
// movies), the movie cache and the clients, and may start automatic
// transfers of new movies.
class CBrowseServer : public CServer {
public:
    // Starts a transfer as a client's start request does: requesting
    // client, destination volume, source movie; the new movie's id out.
    using TransferStarter = std::function<tnResult(const std::wstring& requester, std::int32_t volumeId,
                                                   std::int32_t movieId, std::int32_t& newMovieId)>;

    CBrowseServer() = default;
    // Waits for a browse thread still running (the stop event must be set).
    ~CBrowseServer() override;

    // Starts the browse thread; false when it did not start. The stop event,
    // the registry and the starter must outlive the thread.
    bool StartBrowseThread(halvex::platform::Waitable* stopEvent, CBrowseCfg* clients,
                           TransferStarter transferStarter = {});
    // Waits for the browse thread: its exit code (-1 when none ran).
    int WaitBrowseThread();

    // The thread's work: 0 after a stop or when the plug-in does not load; 1
    // without a stop event or volumes; 2 when the plug-in cannot browse; 255
    // when a volume's browser is not made (the server then goes off line).
    int BrowseThread();
    void AutoTransfer(const CTNMovie& movie);

private:
    using MovieList = SrvrBrowse::MovieList;

    void ProcessAddedItems(std::shared_ptr<MovieList> added, SrvrBrowse& browser, bool initialPass);
    void ProcessDeletedItems(std::shared_ptr<MovieList> deleted, const CVolume& volume);
    // The volume has gone: its movies' rows go, and the clients hear of them.
    void UnloadVolume(const CVolume& volume);
    void goOffline();
    // The browse thread once its plug-in loaded.
    int browseThrough(const halvex::platform::Module& module, const std::wstring& library);
    // Called inside a catch: logs what ended the thread; its exit code (1).
    int endedByException() const;

    halvex::platform::Waitable* m_stopEvent = nullptr;
    CBrowseCfg* m_clients = nullptr;
    TransferStarter m_transferStarter;
    std::thread m_thread;
    int m_exitCode = -1;
};
