#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CTSMovieList1.h"
#include "tnDiagCritSection.h"
#include "tnResult.h"

class CSrvrParam;
class CTNMovie;
struct TNURNEntry;
namespace halvex::platform {
class CounterWaitable;
}

// The base of every browser of the system's server plug-ins: it keeps one
// server volume's catalogue news in two movie lists and signals the host
// through its file-event handle. The host waits on the handle with its stop
// event, asks dirList which lists hold news, swaps them out and stores the
// movies. Each plug-in compiles its own copy, statics included.
class SrvrBrowse {
public:
    // What the host waits on: an auto-reset event or timer; null while the
    // handle is invalid.
    using FileEvent = halvex::platform::CounterWaitable;
    using MovieList = CTSMovieList1::MovieList;

    // dirList bits.
    static constexpr std::uint32_t kAdded = 1;
    static constexpr std::uint32_t kDeleted = 2;

    SrvrBrowse(const SrvrBrowse&) = delete;
    SrvrBrowse& operator=(const SrvrBrowse&) = delete;
    virtual ~SrvrBrowse();

    virtual bool InitialScan(CSrvrParam& server, std::list<CTNMovie*>* catalogued) = 0;
    // Bit 0: the added list holds movies; bit 1: the deleted list does. The
    // arguments are not used.
    virtual int dirList(CSrvrParam& server, std::uint32_t& flags);
    // The whole current list; the caller owns its movies.
    virtual std::shared_ptr<MovieList> swapAddedList();
    virtual std::shared_ptr<MovieList> swapDeletedList();
    virtual tnResult ValidateMovie(CSrvrParam& server, const std::wstring& first, const std::wstring& second,
                                   std::uint32_t value);
    virtual bool movieExists(CSrvrParam& server, const std::wstring& ignored,
                             const std::vector<std::wstring>& names) = 0;
    virtual bool deleteMovie(CTNMovie* movie, int deleteFiles, const std::vector<std::wstring>& names) = 0;
    virtual bool GetURNList(CSrvrParam& server, const std::wstring& name, std::deque<TNURNEntry>& entries);
    virtual FileEvent* GetFileEventHandle();
    virtual void PulseFileEvent();
    // A timer first due after 5 s, then every 50 s.
    virtual void InitTimer();
    // Lets the handle go.
    virtual void StopTimer();
    virtual int Rescan(std::list<CTNMovie*>& known, std::list<CTNMovie*>& missing) = 0;

    std::int32_t volumeID() const { return m_volumeID; }

    // The browser at the index of the library's list; null past its end.
    static SrvrBrowse* GetBrowser(std::uint64_t index);

    // What a plug-in's Init export does: counts the call under Crit, then
    // gives the browser already made for the record's volume, else the one
    // make builds (null when it cannot: a share that does not connect),
    // which joins the list. Each Init needs one UnInit, also when it gave
    // null or no record came.
    using MakeBrowser = SrvrBrowse* (*)(CSrvrParam& server);
    static SrvrBrowse* initBrowser(CSrvrParam* server, MakeBrowser make);
    // What a plug-in's UnInit export does: when the last Init is matched,
    // every browser is stopped and deleted.
    static void unInitBrowsers();

    // The library's live browsers (one per volume id), the count of Init calls
    // not yet matched by UnInit, and the recursive lock over both.
    static std::vector<SrvrBrowse*> m_BrowserList;
    static std::uint32_t m_RefCount;
    static tnCritSection Crit;

protected:
    SrvrBrowse();

    // Deletes the file; a missing one counts as deleted. error gets the
    // system's error number (0 after a delete).
    static bool RemoveFilename(const std::wstring& path, std::uint32_t& error);

    std::int32_t m_volumeID = 0;
    std::shared_ptr<FileEvent> m_fileEvent;
    CTSMovieList1 m_addedList;
    CTSMovieList1 m_deletedList;
};
