/*
 * Keeps the catalogue in step with the media on one source server, from a thread that ends when
 * the stop event fires. BrowseThread loads the plug-in library and hands over to browseThrough,
 * which takes one browser per volume and then loops: collect the volumes' news, apply it, wait for
 * an event. Deletions and additions are written in batched transactions, and the clients are told
 * after the last one has ended. Additions found after the first pass may also start transfers. Two
 * helpers guard the cleanup: one closes the database slot, the other pairs the plug-in's Init
 * calls with UnInit, which must happen while the library is still loaded.
 */
#include "CBrowseServer.h"

#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <set>
#include <vector>

#include "CBrowseCfg.h"
#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "Event.h"
#include "HostName.h"
#include "Module.h"
#include "PlannedCrash.h"
#include "ServerPluginEntries.h"
#include "StringUtilities.h"
#include "Waitable.h"
#include "tnEPIBase.h"
#include "tnMAMLoader.h"

using namespace halvexServer;

namespace {

using serverPlugin::entry;
using serverPlugin::FactoryFn;
using serverPlugin::InitFn;
using serverPlugin::UnInitFn;

// A pass's writes go to the sync service in transactions of about ten
// movies: a new one starts when ten were taken and more than five wait.
class BatchedTransaction {
public:
    explicit BatchedTransaction(const char* activity) : m_activity(activity) { begin(); }
    // Runs on an exception too, when end() was not reached.
    ~BatchedTransaction() { CHalvexDB::_closeDBIfOpen(m_slot); }

    CHalvexDB::Slot& slot() { return m_slot; }
    // Before each movie, with the number still waiting after it.
    void next(std::size_t waiting) {
        // The tenth call brings the counter to 0, and the split comes before that movie is
        // handled. With 16 movies six still wait at that point, so the transactions hold 9 and 7.
        // With 15 only five wait: the counter runs on below 1 and the one transaction takes all
        // 15, as the waiting number only falls.
        if (--m_counter < 1 && waiting > 5) {
            CHalvexDB::_endTransaction(m_slot);
            begin();
        }
    }
    void end() { CHalvexDB::_endTransaction(m_slot); }

private:
    void begin() {
        CHalvexDB::_openDB(m_slot, m_activity);
        CHalvexDB::_beginTransaction();
        m_counter = 10;
    }

    const char* m_activity;
    CHalvexDB::Slot m_slot;
    int m_counter = 10;
};

// The plug-in references (Init calls) the browse thread holds, given back
// however the thread ends: the browsers watch from threads of the plug-in,
// which must stop before the library goes.
class HeldReferences {
public:
    explicit HeldReferences(UnInitFn unInit) : m_unInit(unInit) {}
    ~HeldReferences() { releaseAll(); }
    // A copy would carry the same count and call UnInit a second time for the same Init.
    HeldReferences(const HeldReferences&) = delete;
    HeldReferences& operator=(const HeldReferences&) = delete;

    SrvrBrowse* take(InitFn init, CSrvrParam& block) {
        SrvrBrowse* browser = init(&block);
        // Counted after the call, so an Init that throws leaves nothing to give back, while one
        // that returns null still does.
        ++m_count;
        return browser;
    }
    void release() {
        if (m_count == 0) return;
        // Lowered before the call, so a reference is not given back twice should UnInit throw.
        --m_count;
        m_unInit();
    }
    // Leaves the count at 0, so the destructor does nothing more after an explicit call.
    void releaseAll() {
        while (m_count > 0) release();
    }

private:
    UnInitFn m_unInit;
    std::size_t m_count = 0;
};

bool startsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    // Searching backwards from position 0 can match at the very start only, so the rest of the
    // text is not scanned.
    return tnUtils::Strings::ToLower(text).rfind(tnUtils::Strings::ToLower(prefix), 0) == 0;
}

}  // namespace

CBrowseServer::~CBrowseServer() {
    // Destroying a std::thread that is still joinable ends the process. Joining here also lets the
    // thread finish while the members it uses exist.
    if (m_thread.joinable()) m_thread.join();
}

bool CBrowseServer::StartBrowseThread(halvex::platform::Waitable* stopEvent, CBrowseCfg* clients,
                                      TransferStarter transferStarter) {
    // The members are set before the thread is made, so it sees them without a lock. An earlier
    // thread must have been joined by now: assigning over a joinable std::thread ends the process.
    m_stopEvent = stopEvent;
    m_clients = clients;
    m_transferStarter = std::move(transferStarter);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    try {
        m_thread = std::thread([this] {
            try {
                m_exitCode = BrowseThread();
            } catch (...) {
                // An exception that left the thread function would end the whole process, so it
                // becomes an exit code here.
                m_exitCode = endedByException();
            }
        });
    } catch (const std::system_error&) {
        // std::thread throws this when the system cannot start a thread.
        return false;
    }
    return true;
}

int CBrowseServer::WaitBrowseThread() {
    if (m_thread.joinable()) m_thread.join();
    // Read after the join, so the thread's write is complete and no lock is needed. A second call
    // returns the same code.
    return m_exitCode;
}

int CBrowseServer::endedByException() const {
    try {
        // Throws the exception being handled once more so that it can be sorted by type in one
        // place. With none being handled this would end the process.
        throw;
    } catch (const tnException& e) {
        serverLog(2, L"Server Browse [%s] Failed with tnException [0x%x: %s] at [%s:%d]", displayName,
                  static_cast<std::uint32_t>(e.code()), e.message(), e.file(), e.line());
    } catch (...) {
        serverLog(2, L"Server Browse [%s] Failed with unexpected exception", displayName);
    }
    return 1;
}

void CBrowseServer::goOffline() {
    setOffline(true);
    if (const auto configuration = CHalvexCfg::Instance()) configuration->SetServerOffline(GetId(), true);
    // The registry may be null; then the server goes off line without a notice.
    if (m_clients) m_clients->ServerUpdate(GetId(), 1);
}

int CBrowseServer::BrowseThread() {
    CHalvexDBMovieCache::Instance();
    const std::size_t volumeCount = volumes.size();
    // Both are needed further on: the stop event is the first wait handle, and the first volume
    // fills the first parameter block.
    if (!m_stopEvent || volumeCount == 0) return 1;

    const std::wstring library = L"tnp" + serverNameType + L".so";
    // The type comes from the catalogue: only a plain name is loaded.
    halvex::platform::Module module;
    // A refused name leaves the module empty, so it ends in the same branch as a library that
    // failed to load.
    if (tnMAMLoader::isLibraryName(serverNameType))
        module = serverPlugin::loadModule(tnUtils::Strings::ToUtf8(library));
    if (!module) {
        serverLog(kLogError, L" Failed to Load DLL %s - BrowseThread is now Terminating.", library);
        return 0;
    }
    // An exception the plug-in made has its code in the library: it is
    // logged and let go here, while the library is still loaded.
    try {
        return browseThrough(module, library);
    } catch (...) {
        return endedByException();
    }
}

// The module belongs to the caller and so outlives the references held here, also when an
// exception unwinds this method.
int CBrowseServer::browseThrough(const halvex::platform::Module& module, const std::wstring& library) {
    const std::size_t volumeCount = volumes.size();
    const auto factory = entry<FactoryFn>(module, "epiFactory");
    if (!factory) {
        serverLog(kLogError, L"Failed to get capability entry point for server %s", library);
        return 2;
    }
    // The library's name stands in for the plug-in's in the log until its display name is known.
    std::wstring pluginName = library;
    {
        std::unique_ptr<tnEPIBase> made(factory(tnEPIBase::kCapabilities));
        // The cast also gives null when the factory made nothing, so one check covers both cases.
        const auto* capabilities = dynamic_cast<const tnEPICapabilities*>(made.get());
        if (!capabilities) {
            serverLog(kLogError, L"server %s does not support browsing!", library);
            return 2;
        }
        const std::uint32_t word = capabilities->capabilities(1);
        pluginName = capabilities->displayName();
        // Either of the two low bits is enough: 0x02 passes, 0x04 is refused.
        if ((word & 0x03) == 0) {
            serverLog(kLogError, L"BrowseThread : \"%s\" does not support browsing.", pluginName);
            return 2;
        }
    }
    const auto init = entry<InitFn>(module, "Init");
    const auto unInit = entry<UnInitFn>(module, "UnInit");
    // Checked together before the first Init, so that no reference is taken that could not be
    // given back.
    if (!init || !unInit) {
        serverLog(2, L"BrowseThread : \"%s\" did not provide browsing entry points", pluginName);
        return 2;
    }
    serverLog(5, L"BROWSE %s (%s) .. Starting", displayName, pluginName);
    HeldReferences references(unInit);

    // The stop event must stay at index 0, which is how the loop below recognises it. The file
    // event of volumes[i] follows at i + 1.
    std::vector<halvex::platform::Waitable*> handles{m_stopEvent};
    {
        CSrvrParam block(this, volumes.front()->GetId());
        {
            CHalvexDB::Slot slot;
            CHalvexDB::GetRefMoviePath(slot, block.m_refMoviePath);
        }
        for (std::size_t index = 0; index < volumeCount; ++index) {
            const CVolume& volume = *volumes[index];
            serverLog(kLogInfo, L"BROWSE %s (%s) .. BrowserInit", displayName, pluginName);
            // This reference is kept until the thread ends, one per volume, so the browsers keep
            // watching between passes.
            SrvrBrowse* browser = references.take(init, block);
            CHalvexDBMovieCache::MovieList cached;
            CHalvexDBMovieCache::Instance().getVolumeMovies(volume.GetId(), cached);
            std::list<CTNMovie*> known;
            // These pointers are borrowed from the cached list, which therefore has to live until
            // the scan returns.
            for (const auto& movie : cached) known.push_back(movie.get());
            const bool scanned = browser && browser->InitialScan(block, &known);
            // No browser, a failed scan and a missing event all end up as a null event and are
            // handled alike.
            SrvrBrowse::FileEvent* event = scanned ? browser->GetFileEventHandle() : nullptr;
            if (!event) {
                serverLog(kLogError, L"Failed to Create a Browser Object for server type <%s>", pluginName);
                serverLog(kLogError, L"Browse thread about to exit");
                // The earlier volumes' references too: their browsers stop.
                references.releaseAll();
                goOffline();
                return 255;
            }
            handles.push_back(event);
            // Only the first volume's block carries the reference folder.
            if (index + 1 < volumeCount) block = CSrvrParam(this, volumes[index + 1]->GetId());
        }
    }

    bool initialPass = true;
    // A pass comes before the first wait, so news left by the initial scan is handled without
    // waiting for an event. Whichever file event wakes the thread, the pass goes through all the
    // volumes.
    for (;;) {
        serverLog(kLogInfo, L"BROWSE %s (%s) .. Pulsed", displayName, pluginName);
        std::uint32_t changes = 0;
        for (const auto& volume : volumes) {
            CSrvrParam block(this, volume->GetId());
            // A short-lived reference on top of the held ones: with three volumes the count goes
            // from 3 to 4 and back to 3. It is returned even when the browser is null, since
            // take() counted it.
            SrvrBrowse* browser = references.take(init, block);
            if (browser) {
                const int news = browser->dirList(block, changes);
                // The news is a set of bits, so one answer can bring several kinds. Deletions go
                // first, so that a movie in both lists is removed and then added again, not lost.
                // A deleted volume comes last and takes along rows just added.
                if (news & SrvrBrowse::kDeleted) {
                    serverLog(kLogInfo, L"BROWSE %s (%s) .. Processing deletions", displayName, pluginName);
                    ProcessDeletedItems(browser->swapDeletedList(), *volume);
                }
                if (news & SrvrBrowse::kAdded) {
                    serverLog(kLogInfo, L"BROWSE %s (%s) .. Processing additions", displayName, pluginName);
                    ProcessAddedItems(browser->swapAddedList(), *browser, initialPass);
                }
                if (news & 4) {
                    serverLog(kLogInfo, L"BROWSE %s (%s) .. Processing deleted volume", displayName, pluginName);
                    UnloadVolume(*volume);
                }
            }
            references.release();
        }
        serverLog(kLogInfo, L"BROWSE %s (%s) .. Sleeping", displayName, pluginName);
        initialPass = false;
        const auto woke = halvex::platform::waitForAny(handles, std::nullopt);
        // A failed wait would fail again at once and spin, so it ends the loop as a stop does.
        if (woke.status == halvex::platform::WaitStatus::Failed) {
            serverLog(kLogDebug, L"Browse Server: waitevent was invalid for server %s (%08X)", displayName,
                      static_cast<std::uint32_t>(woke.error));
            break;
        }
        // Looked at between passes only: a pass under way when the stop comes is finished first.
        if (woke.index == 0) break;
    }
    references.releaseAll();
    serverLog(kLogInfo, L"BROWSE %s (%s) .. About to exit", displayName, pluginName);
    return 0;
}

// Takes over the movies in the list. An id is sought in turn from the movie itself, the cache by
// name, the catalogue by name and the catalogue by internal name; the first one above 0 counts.
void CBrowseServer::ProcessDeletedItems(std::shared_ptr<MovieList> deleted, const CVolume& volume) {
    std::deque<CTNMovie> gone;
    // For these server types the display name is not used for the search, only the internal name.
    const bool byInternalNameOnly =
        startsWithNoCase(serverNameType, L"LEITCH") || startsWithNoCase(serverNameType, L"INTERPLAY");
    BatchedTransaction transaction("ProcessDeletedItems");
    while (deleted && !deleted->empty()) {
        // Owned before it leaves the list, so it is freed on the early continue and on an
        // exception.
        std::unique_ptr<CTNMovie> movie(deleted->front());
        deleted->pop_front();
        transaction.next(deleted->size());
        std::int32_t id = movie->GetId();
        if (id <= 0 && !byInternalNameOnly && !movie->m_name.empty()) {
            std::unique_ptr<CTNMovie> cached;
            if (CHalvexDBMovieCache::Instance().getMovie(movie->m_name, volume.GetId(), cached) == TN_S_OK && cached) {
                id = cached->GetId();
            }
            if (id <= 0) id = CHalvexDB::GetMovieIDByName(transaction.slot(), movie->m_name, volume.GetId(), true);
        }
        // Also the first search for movies without a name.
        if (id <= 0)
            id = CHalvexDB::GetMovieIDByInternalName(transaction.slot(), movie->m_internalName, volume.GetId());
        // Neither the cache nor the catalogue knows it: nothing to remove.
        if (id <= 0) continue;
        // Set before the copy below, so that the clients' notice carries the volume and the id
        // found here.
        movie->m_volumeID = volume.GetId();
        movie->SetId(id);
        CHalvexDB::DelMovie(transaction.slot(), id);
        // Copied because the movie itself is freed at the end of this turn, while the notice goes
        // out after the loop.
        gone.push_back(*movie);
    }
    transaction.end();
    std::vector<const CTNMovie*> notice;
    for (const auto& movie : gone) notice.push_back(&movie);
    if (m_clients) m_clients->Del_MovieStoreDelta(GetId(), notice);
}

// Writes the browsed movies and their clips, and collects those that changed. Unchanged ones are
// freed without a notice or a transfer.
void CBrowseServer::ProcessAddedItems(std::shared_ptr<MovieList> added, SrvrBrowse& browser, bool initialPass) {
    serverLog(kLogDebug, L"[%s] is starting to process added items...", displayName);
    std::vector<std::unique_ptr<CTNMovie>> changedMovies;
    {
        BatchedTransaction transaction("ProcessAddedItems");
        CHalvexDB::Slot& slot = transaction.slot();
        while (added && !added->empty()) {
            std::unique_ptr<CTNMovie> movie(added->front());
            added->pop_front();
            transaction.next(added->size());
            // Comes before the cache lookup and the clip writes, which go by the movie's id.
            bool changed = CHalvexDB::UpdateBrowsedMovie(slot, *movie, *this);
            std::unique_ptr<CTNMovie> cached;
            CHalvexDB::GetCachedMovie(movie->GetId(), cached);
            std::set<std::int32_t> seen;
            for (CTNMovieClip* clip : movie->m_clips) {
                // A clip without an id takes that of the cached clip with the same name, so it is
                // updated, not added twice. If the cache holds "V1" as 7, a browsed "V1" with id 0
                // becomes 7. Without a cached movie such clips are added as new.
                if (clip->GetId() <= 0 && cached) {
                    for (const CTNMovieClip* known : cached->m_clips) {
                        if (known->m_name == clip->m_name) {
                            clip->SetId(known->GetId());
                            break;
                        }
                    }
                }
                if (clip->GetId() >= 1) {
                    clip->m_movieID = movie->GetId();
                    if (CHalvexDB::UpdateBrowsedClip(slot, *clip) == 0) changed = true;
                } else {
                    std::int32_t clipId = 0;
                    // A size of 0 is passed on as -1; other sizes go through as they are.
                    const auto bytesPerFrame =
                        clip->m_bytesPerFrame == 0 ? -1 : static_cast<std::int32_t>(clip->m_bytesPerFrame);
                    if (CHalvexDB::AddMovieClip(slot, movie->GetId(), static_cast<std::int32_t>(clip->m_videoType),
                                                clipId, clip->m_name, clip->m_internalName, clip->m_duration,
                                                bytesPerFrame, clip->m_startTimecode, 0, nullptr, true) == 0) {
                        clip->SetId(clipId);
                        changed = true;
                    }
                }
                clip->m_videoTypeName +=
                    CHalvexDB::GetVideoTypeName(slot, static_cast<std::int32_t>(clip->m_videoType));
                seen.insert(clip->GetId());
            }
            // A recording movie's clips may come and go while it grows: only a
            // finished movie loses the clips it no longer has.
            if (!movie->m_recording && cached) {
                // Clips in the cached movie that this browse did not bring are deleted: with 7, 8
                // and 9 cached and 7 and 9 seen, 8 goes.
                for (const CTNMovieClip* known : cached->m_clips) {
                    if (seen.count(known->GetId())) continue;
                    CHalvexDB::DeleteClip(cached->GetId(), known->GetId());
                    changed = true;
                }
            }
            if (changed) changedMovies.push_back(std::move(movie));
        }
        // Ended, and the slot's scope closed, before AutoTransfer opens a slot of its own and
        // before the clients hear of the movies.
        transaction.end();
    }
    if (changedMovies.empty()) {
        serverLog(kLogDebug, L"No new added movie info to send to clients");
    } else {
        // The first pass reports what the server already held, so it starts no transfers. After
        // that, setting 1 takes movies still recording and setting 2 those that are not; a nonzero
        // validation status rules a movie out.
        if (!initialPass && autoTransfer != NO_AUTO) {
            for (const auto& movie : changedMovies) {
                if (movie->m_validationStatus != 0) continue;
                if (!((autoTransfer == 1 && movie->m_recording) || (autoTransfer == 2 && !movie->m_recording))) {
                    continue;
                }
                if (serverType == 20) {
                    CSrvrParam block;
                    block.m_metadataTempPath = metadataTempPath;
                    block.m_serverAttributes = serverAttributes;
                    browser.movieExists(block, movie->m_name, {movie->m_internalName});
                }
                AutoTransfer(*movie);
            }
        } else if (!initialPass && autoTransfer == NO_AUTO && (serverType == 2 || serverType == 4 || serverType == 5)) {
            serverLog(kLogDebug, L"[%s] auto transfer not executed, Auto Transfer is OFF", displayName);
        }
        std::vector<const CTNMovie*> notice;
        // All changed movies are told, transferred or not, on the first pass too. The pointers are
        // borrowed from changedMovies, which lives past the call.
        for (const auto& movie : changedMovies) notice.push_back(movie.get());
        if (m_clients) m_clients->Add_MovieStoreDelta(GetId(), notice);
    }
    serverLog(kLogDebug, L"[%s] has finished processing added items...", displayName);
    tnUtils::Crashing::crashIfRequired(L"halvexcontrol/browse/processaddeditems");
}

void CBrowseServer::UnloadVolume(const CVolume& volume) {
    CHalvexDBMovieCache::MovieList cached;
    // Read before the rows are deleted, as the notice at the end needs these movies.
    CHalvexDBMovieCache::Instance().getVolumeMovies(volume.GetId(), cached);
    {
        // Held across both deletes, so that other holders of this lock do not come in between; let
        // go before the clients are told.
        tnCritSectionGuard hold(CHalvexDB::_lock(), "CHalvexDB::UnloadVolume", kLogDebug);
        // Clips go before movies. If this fails the movies stay, so no clip rows are left behind
        // without their movie.
        const tnResult clips = CHalvexDB::_executeSQL(L"delete from tmovieclips where volumeid=?", {volume.GetId()});
        if (tnFailed(clips)) {
            serverLog(kLogError, L"HalvexDB: Failed to tmovieclips in UnloadVolume. Error %08X\n",
                      static_cast<std::uint32_t>(clips));
        } else {
            const tnResult movies = CHalvexDB::_executeSQL(L"delete from tmovies where volumeid=?", {volume.GetId()});
            if (tnFailed(movies)) {
                serverLog(kLogError, L"HalvexDB: Failed to delete from  tmovies in UnloadVolume. Error %08X\n",
                          static_cast<std::uint32_t>(movies));
            }
        }
    }
    std::vector<const CTNMovie*> notice;
    for (const auto& movie : cached) notice.push_back(movie.get());
    // The clients find the server whose movies are gone by this id.
    if (m_clients) m_clients->Del_MovieStoreDelta(GetId(), notice);
}

void CBrowseServer::AutoTransfer(const CTNMovie& movie) {
    serverLog(kLogDebug, L"[%s] beginning an auto transfer of %s", displayName, movie.m_name);
    // At most 16 characters of the host name; a shorter name is kept whole. A workstation named by
    // the movie replaces it below, uncut.
    std::wstring requester = tnUtils::Host::GetLocalHostName().substr(0, 16);
    CHalvexDB::VolumeList destinations;
    {
        CHalvexDB::Slot slot;
        CHalvexDB::GetDefaultVolumes(slot, GetId(), destinations);
    }
    if (destinations.empty()) {
        serverLog(kLogDebug, L"[%s] auto transfer of %s FAILED because no default destination volume was found",
                  displayName, movie.m_name);
        return;
    }
    if (!movie.m_workstation.empty()) requester = movie.m_workstation;
    // The starter is optional, and calling an empty std::function throws.
    if (!m_transferStarter) return;
    std::int32_t newMovieId = 0;
    // Only the first default volume receives the movie, even when several are set.
    const tnResult result = m_transferStarter(requester, destinations.front()->GetId(), movie.GetId(), newMovieId);
    if (result >= 0) {
        serverLog(kLogDebug, L"[%s] auto transfer of %s Succeeded, new Movie ID %d", displayName, movie.m_name,
                  newMovieId);
    }
}
