// A stand-in server plug-in for the rescan: its browser reports missing the
// known movies whose names the environment variable HALVEX_RESCAN_MISSING
// lists (separated by commas), and appends each call to the file
// HALVEX_RESCAN_RECORD names ("Init <volume>", "Rescan <volume> <names>",
// "UnInit"; a movie's clips follow its name in brackets). Built with TEST_NO_UNINIT it lacks "UnInit".
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "SrvrBrowse.h"
#include "StringUtilities.h"
#include "tnEPIBase.h"

namespace {

// Opens the file anew for each line and closes it at the end of the statement, so a test can read
// the line as soon as the call has returned. Without the variable nothing is recorded.
void record(const std::string& line) {
    const char* file = std::getenv("HALVEX_RESCAN_RECORD");
    if (file) std::ofstream(file, std::ios::app) << line << '\n';
}

// The variable is read at each call, so a test can change the list between rescans. Whole names
// are compared: "m1,m3" lists m1 but not m10.
bool listedMissing(const std::wstring& name) {
    const char* listed = std::getenv("HALVEX_RESCAN_MISSING");
    if (!listed) return false;
    std::istringstream names(listed);
    for (std::string one; std::getline(names, one, ',');) {
        if (one == tnUtils::Strings::ToUtf8(name)) return true;
    }
    return false;
}

class Capabilities : public tnEPICapabilities {
public:
    std::uint32_t version() const override { return 0x1000000; }
    // Only the low byte of the category is looked at: 0x0201 is answered like 1, and 0x0102 gets
    // 0.
    std::uint32_t capabilities(std::uint32_t category) const override { return (category & 0xFF) == 1 ? 1 : 0; }
    const tnVSList& videoSamplings() const override { return m_videoSamplings; }
    std::wstring displayName() const override { return L"Rescan Test Server"; }
};

class Browser : public SrvrBrowse {
public:
    explicit Browser(std::int32_t volumeId) { m_volumeID = volumeId; }
    bool InitialScan(CSrvrParam&, std::list<CTNMovie*>*) override { return true; }
    tnResult ValidateMovie(CSrvrParam&, const std::wstring&, const std::wstring&, std::uint32_t) override { return 0; }
    bool movieExists(CSrvrParam&, const std::wstring&, const std::vector<std::wstring>&) override { return true; }
    bool deleteMovie(CTNMovie*, int, const std::vector<std::wstring>&) override { return false; }
    int dirList(CSrvrParam&, std::uint32_t&) override { return 0; }
    // The missing list receives the same pointers that the known list holds; nothing is copied and
    // no ownership changes hands. The order of the known list is kept in the recorded line.
    int Rescan(std::list<CTNMovie*>& known, std::list<CTNMovie*>& missing) override {
        std::string names;
        for (CTNMovie* movie : known) {
            names += (names.empty() ? "" : ",") + tnUtils::Strings::ToUtf8(movie->m_name);
            // A movie m1 with clips a and b is written as m1[a b]. One without clips gets no
            // brackets, since the loop body never runs.
            for (std::size_t i = 0; i < movie->m_clips.size(); ++i) {
                names += (i == 0 ? "[" : " ") + tnUtils::Strings::ToUtf8(movie->m_clips[i]->m_name);
                names += i + 1 == movie->m_clips.size() ? "]" : "";
            }
            if (listedMissing(movie->m_name)) missing.push_back(movie);
        }
        record("Rescan " + std::to_string(m_volumeID) + " " + names);
        return 0;
    }
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) SrvrBrowse* Init(CSrvrParam* server) {
    if (!server) return nullptr;
    record("Init " + std::to_string(server->m_volumeID) + " " + tnUtils::Strings::ToUtf8(server->m_refMoviePath));
    tnCritSectionLock lock(SrvrBrowse::Crit);
    // Counts every call with a server, even one that gets an existing browser back, so each such
    // Init needs its own UnInit.
    ++SrvrBrowse::m_RefCount;
    // There is one browser per volume; a second Init for the same volume returns the first object.
    // The list keeps ownership, so the caller must not delete it.
    for (SrvrBrowse* browser : SrvrBrowse::m_BrowserList) {
        if (browser->volumeID() == server->m_volumeID) return browser;
    }
    SrvrBrowse::m_BrowserList.push_back(new Browser(server->m_volumeID));
    return SrvrBrowse::m_BrowserList.back();
}

#ifndef TEST_NO_UNINIT
__attribute__((visibility("default"))) void UnInit() {
    record("UnInit");
    tnCritSectionLock lock(SrvrBrowse::Crit);
    // Only the call that brings the count down to zero frees the browsers. After two Inits the
    // first UnInit leaves 1 and returns. The test for zero comes first so that a surplus call does
    // not take the count below it.
    if (SrvrBrowse::m_RefCount == 0 || --SrvrBrowse::m_RefCount != 0) return;
    for (SrvrBrowse* browser : SrvrBrowse::m_BrowserList) delete browser;
    SrvrBrowse::m_BrowserList.clear();
}
#endif

// The caller receives a newly allocated object for the capabilities number and null for any other.
__attribute__((visibility("default"))) tnEPIBase* epiFactory(std::int32_t number) {
    return number == tnEPIBase::kCapabilities ? new Capabilities : nullptr;
}

}  // extern "C"
