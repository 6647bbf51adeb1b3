// A stand-in server plug-in for the per-request calls: its capabilities say
// only what TEST_BROWSE_WORD (category 1) says, and its one browser appends
// each question to the file HALVEX_SERVER_TEST_RECORD names ("<call>
// <volume id> <text>") and answers yes. Built without epiFactory
// (TEST_NO_FACTORY) or without Init and UnInit (TEST_NO_ENTRIES); its Init
// throws while HALVEX_SERVER_TEST_INIT_THROW is set.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "CatalogueRecords.h"
#include "Event.h"
#include "SrvrBrowse.h"
#include "StringUtilities.h"
#include "tnEPIBase.h"
#include "tnException.h"

namespace {

// Opens the file in append mode and closes it again on each call, so lines pile up in call order
// and each has been handed to the file by the time the call returns.
void record(const char* call, std::int32_t volumeId, const std::wstring& text) {
    const char* file = std::getenv("HALVEX_SERVER_TEST_RECORD");
    if (!file) return;
    std::ofstream(file, std::ios::app) << call << ' ' << volumeId << ' ' << tnUtils::Strings::ToUtf8(text) << '\n';
}

class Capabilities : public tnEPICapabilities {
public:
    std::uint32_t version() const override { return 0x1000000; }
    std::uint32_t capabilities(std::uint32_t category) const override {
        // Only the low byte of the category is compared, so 0x101 gets the same word as 1 and 2
        // gets 0.
        return (category & 0xFF) == 1 ? TEST_BROWSE_WORD : 0;
    }
    const tnVSList& videoSamplings() const override { return m_videoSamplings; }
    std::wstring displayName() const override { return L"Request Test Server"; }
};

class Browser : public SrvrBrowse {
public:
    explicit Browser(std::int32_t volumeId) { m_volumeID = volumeId; }
#ifndef TEST_SCRIPTED
    bool InitialScan(CSrvrParam&, std::list<CTNMovie*>*) override { return true; }
#endif
    tnResult ValidateMovie(CSrvrParam& server, const std::wstring& first, const std::wstring&, std::uint32_t) override {
        record("ValidateMovie", server.m_volumeID, first);
        // Differs from plain TN_S_OK, so a caller that passes the answer on can be told from one
        // that flattens it.
        return TN_S_PARTIAL_AUDIO_1;
    }
    bool movieExists(CSrvrParam& server, const std::wstring& movie, const std::vector<std::wstring>&) override {
        record("movieExists", server.m_volumeID, movie);
        return true;
    }
    // The movie must not be null, as both recorded values are read from it; it is not freed here.
    bool deleteMovie(CTNMovie* movie, int, const std::vector<std::wstring>&) override {
        record("deleteMovie", movie->m_volumeID, movie->m_name);
        return true;
    }
    bool GetURNList(CSrvrParam& server, const std::wstring& name, std::deque<TNURNEntry>& entries) override {
        record("GetURNList", server.m_volumeID, name);
        // One default entry is added behind whatever the list already holds, so a yes comes with
        // at least one entry.
        entries.emplace_back();
        return true;
    }
    int Rescan(std::list<CTNMovie*>&, std::list<CTNMovie*>&) override { return 0; }

#ifdef TEST_SCRIPTED
    // A browser with a file event whose first look finds the deletions that
    // HALVEX_SERVER_TEST_DELETE names ("<name prefix>:<count>": movies
    // without ids named prefix1, prefix2 ...), and nothing after; with
    // HALVEX_SERVER_TEST_THROW set, the first look throws.
    bool InitialScan(CSrvrParam&, std::list<CTNMovie*>*) override {
        // With automatic reset one set() releases one wait and the event then clears itself, so
        // each further pass needs its own set().
        m_fileEvent = std::make_shared<halvex::platform::Event>(halvex::platform::ResetMode::Auto);
        return true;
    }
    // The variables are tried in a fixed order, throw, volume gone, add, delete, and the first one
    // set decides the look. Whatever is found goes both into the caller's flags and into the
    // return value.
    int dirList(CSrvrParam&, std::uint32_t& flags) override {
        if (m_looked) return 0;
        // Marked before anything can throw, so a look that throws is used up too and the next call
        // returns 0.
        m_looked = true;
        if (std::getenv("HALVEX_SERVER_TEST_THROW")) {
            TN_THROW(tnException, L"The volume cannot be listed", TN_E_INVALID_BLACK_FILE);
        }
        if (const char* gone = std::getenv("HALVEX_SERVER_TEST_VOLUME_GONE")) {
            // For a browser of another volume this ends the look with 0, and the add and delete
            // variables are not read.
            return std::stoi(gone) == m_volumeID ? 4 : 0;
        }
        if (const char* added = std::getenv("HALVEX_SERVER_TEST_ADD")) {
            // "...-later": found on the second pass, which the browser's own
            // event starts at once.
            if (std::string(added).find("-later") != std::string::npos && !m_waited) {
                m_waited = true;
                // Taking the mark back lets the next call past the check at the top, while
                // m_waited stops a second delay: the first call returns 0, the second builds the
                // list, the third returns 0.
                m_looked = false;
                // InitialScan must have run before, since it makes the event used here.
                static_cast<halvex::platform::Event&>(*m_fileEvent).set();
                return 0;
            }
            m_added = std::make_shared<MovieList>();
            // This tests the start of the text, so "recording-later" also gives a recording movie
            // and any other start gives a finished one.
            m_added->push_back(addedMovie(std::string(added).rfind("recording", 0) == 0));
            flags |= kAdded;
            return kAdded;
        }
        const char* script = std::getenv("HALVEX_SERVER_TEST_DELETE");
        const std::string text = script ? script : "";
        const auto colon = text.find(':');
        // An unset variable ends here as well, since it is treated as text without a colon.
        if (colon == std::string::npos) return 0;
        m_deleted = std::make_shared<MovieList>();
        // "gone:2" makes gone1 and gone2, with internal names gone1.mxf and gone2.mxf. A count of
        // 0 still reports kDeleted, with an empty list.
        for (int i = 1; i <= std::stoi(text.substr(colon + 1)); ++i) {
            auto* movie = new CTNMovie;
            movie->m_name = tnUtils::Strings::ToWide(text.substr(0, colon) + std::to_string(i));
            movie->m_internalName = movie->m_name + L".mxf";
            m_deleted->push_back(movie);
        }
        flags |= kDeleted;
        return kDeleted;
    }
    // Moving out leaves the member null, so each list is handed over once and a second swap
    // returns null.
    std::shared_ptr<MovieList> swapDeletedList() override { return std::move(m_deleted); }
    std::shared_ptr<MovieList> swapAddedList() override { return std::move(m_added); }

private:
    // HALVEX_SERVER_TEST_ADD ("recording" or "finished"): the movie gone1 of
    // the volume, found again with its clip c1 (no id) and a new clip c3.
    CTNMovie* addedMovie(bool recording) const {
        auto* movie = new CTNMovie;
        movie->m_volumeID = m_volumeID;
        movie->m_name = L"gone1";
        movie->m_internalName = L"gone1.mxf";
        movie->m_recording = recording;
        movie->m_timecodeStandard = 1;
        movie->m_duration = 250;
        for (const wchar_t* name : {L"c1", L"c3"}) {
            auto* clip = new CTNMovieClip;
            clip->m_volumeID = m_volumeID;
            clip->m_name = name;
            clip->m_internalName = std::wstring(name) + L".mxf";
            clip->m_duration = 250;
            clip->m_videoType = 7;
            movie->addClip(clip);
        }
        return movie;
    }

    bool m_looked = false;
    // Never cleared, so an addition is put off at most once in a browser's life.
    bool m_waited = false;
    std::shared_ptr<MovieList> m_deleted;
    std::shared_ptr<MovieList> m_added;
#endif
};

}  // namespace

extern "C" {

#ifndef TEST_NO_ENTRIES
__attribute__((visibility("default"))) SrvrBrowse* Init(CSrvrParam* server) {
    // Throws before the lock and the count, so an Init that failed must not be paired with an
    // UnInit.
    if (std::getenv("HALVEX_SERVER_TEST_INIT_THROW")) {
        TN_THROW(tnException, L"No browser for this volume", TN_E_CLIP_CREATE);
    }
    tnCritSectionLock lock(SrvrBrowse::Crit);
    // Counted on every call that gets this far, also for a null server or a volume that already
    // has a browser, so each such call needs its own UnInit.
    ++SrvrBrowse::m_RefCount;
    if (!server) return nullptr;
    for (SrvrBrowse* browser : SrvrBrowse::m_BrowserList) {
        if (browser->volumeID() == server->m_volumeID) return browser;
    }
    // The list owns the browser; callers get a plain pointer that is good until the last UnInit.
    SrvrBrowse::m_BrowserList.push_back(new Browser(server->m_volumeID));
    return SrvrBrowse::m_BrowserList.back();
}

__attribute__((visibility("default"))) void UnInit() {
    tnCritSectionLock lock(SrvrBrowse::Crit);
    // Writes the count before it is lowered, in the volume id's place: two Inits and two UnInits
    // record 2, then 1.
    record("UnInit", static_cast<std::int32_t>(SrvrBrowse::m_RefCount), L"");
    // The test for 0 comes first so that a surplus call cannot take the count below zero. Only the
    // call that brings it from 1 to 0 goes on to delete the browsers.
    if (SrvrBrowse::m_RefCount == 0 || --SrvrBrowse::m_RefCount != 0) return;
    for (SrvrBrowse* browser : SrvrBrowse::m_BrowserList) delete browser;
    SrvrBrowse::m_BrowserList.clear();
}
#endif

#ifndef TEST_NO_FACTORY
// Each request for kCapabilities makes a new object that is not remembered here; other numbers get
// null.
__attribute__((visibility("default"))) tnEPIBase* epiFactory(std::int32_t number) {
    return number == tnEPIBase::kCapabilities ? new Capabilities : nullptr;
}
#endif

}  // extern "C"
