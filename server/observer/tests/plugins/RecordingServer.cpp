// A stand-in server plug-in for the observer tests: one browsing browser per
// volume that appends each existence question and deletion, with the media
// file list it was given, to the file HALVEX_OBSERVER_TEST_RECORD names
// ("<call> <volume id> <movie> [<delete flag>] | <file> | <file> ..."), and
// answers yes unless HALVEX_OBSERVER_TEST_REFUSE is set. Its MXF movies have
// two URNs; validating one records its arguments and answers 0x00E0ABCD.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "CatalogueRecords.h"
#include "SrvrBrowse.h"
#include "StringUtilities.h"
#include "tnEPIBase.h"

namespace {

// Opens the file for appending and closes it again on return, so a line is out before the
// plug-in's answer reaches the caller and entries keep call order. With names {a, b} and line
// "movieExists 3 clip" it writes "movieExists 3 clip | a | b"; an empty list leaves the bare line.
void record(const std::string& line, const std::vector<std::wstring>& names) {
    const char* file = std::getenv("HALVEX_OBSERVER_TEST_RECORD");
    // Without the variable nothing is written, yet the callers still give their usual answer.
    if (!file) return;
    std::ofstream out(file, std::ios::app);
    out << line;
    for (const auto& name : names) out << " | " << tnUtils::Strings::ToUtf8(name);
    out << '\n';
}

// Presence alone counts: the variable set to an empty text or to "0" refuses too. It is read on
// each call, so a test can switch the answer between calls.
bool answer() { return std::getenv("HALVEX_OBSERVER_TEST_REFUSE") == nullptr; }

class Capabilities : public tnEPICapabilities {
public:
    std::uint32_t version() const override { return 0x1000000; }
    // The low byte alone decides: 0x201 gives 1 and 0x102 gives 0.
    std::uint32_t capabilities(std::uint32_t category) const override { return (category & 0xFF) == 1 ? 1 : 0; }
    const tnVSList& videoSamplings() const override { return m_videoSamplings; }
    std::wstring displayName() const override { return L"Observer Test Server"; }
};

class Browser : public SrvrBrowse {
public:
    // The id stored here is what Init compares to find a volume's browser again.
    explicit Browser(std::int32_t volumeId) { m_volumeID = volumeId; }
    bool InitialScan(CSrvrParam&, std::list<CTNMovie*>*) override { return true; }
    bool movieExists(CSrvrParam& server, const std::wstring& movie, const std::vector<std::wstring>& names) override {
        record("movieExists " + std::to_string(server.m_volumeID) + " " + tnUtils::Strings::ToUtf8(movie), names);
        return answer();
    }
    bool deleteMovie(CTNMovie* movie, int deleteFiles, const std::vector<std::wstring>& names) override {
        record("deleteMovie " + std::to_string(movie->m_volumeID) + " " + tnUtils::Strings::ToUtf8(movie->m_name) +
                   " " + std::to_string(deleteFiles),
               names);
        return answer();
    }
    int Rescan(std::list<CTNMovie*>&, std::list<CTNMovie*>&) override { return 0; }
    // Appends to the entries without clearing them, and returns true even when refusal is set.
    bool GetURNList(CSrvrParam& server, const std::wstring& name, std::deque<TNURNEntry>& entries) override {
        record("GetURNList " + std::to_string(server.m_volumeID) + " " + tnUtils::Strings::ToUtf8(name), {});
        entries.push_back({static_cast<EURNType>(1), L"urn:" + name});
        entries.push_back({static_cast<EURNType>(2), L"urn:second"});
        return true;
    }
    tnResult ValidateMovie(CSrvrParam& server, const std::wstring& first, const std::wstring& second,
                           std::uint32_t value) override {
        record("ValidateMovie " + std::to_string(server.m_volumeID) + " " + tnUtils::Strings::ToUtf8(first) + " " +
                   tnUtils::Strings::ToUtf8(second) + " " + std::to_string(value),
               {});
        return static_cast<tnResult>(0x00E0ABCD);
    }
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) SrvrBrowse* Init(CSrvrParam* server) {
    tnCritSectionLock lock(SrvrBrowse::Crit);
    // Counted before the null check, so an Init that returns null also needs its UnInit.
    ++SrvrBrowse::m_RefCount;
    if (!server) return nullptr;
    for (SrvrBrowse* browser : SrvrBrowse::m_BrowserList) {
        // A second Init for the same volume gets the same browser, so the list holds at most one
        // per volume added here.
        if (browser->volumeID() == server->m_volumeID) return browser;
    }
    SrvrBrowse::m_BrowserList.push_back(new Browser(server->m_volumeID));
    return SrvrBrowse::m_BrowserList.back();
}

__attribute__((visibility("default"))) void UnInit() {
    tnCritSectionLock lock(SrvrBrowse::Crit);
    // The zero test comes first so that a surplus UnInit cannot take the count below zero. After
    // two Inits the first UnInit leaves 1 and returns; the second reaches 0 and goes on to the
    // deletion.
    if (SrvrBrowse::m_RefCount == 0 || --SrvrBrowse::m_RefCount != 0) return;
    // The list owns the browsers: pointers handed out by Init dangle once the last UnInit has run.
    for (SrvrBrowse* browser : SrvrBrowse::m_BrowserList) delete browser;
    SrvrBrowse::m_BrowserList.clear();
}

__attribute__((visibility("default"))) tnEPIBase* epiFactory(std::int32_t number) {
    // Each call makes a new object that nothing here keeps; other numbers give null.
    return number == tnEPIBase::kCapabilities ? new Capabilities : nullptr;
}

}  // extern "C"
