/*
 * Ends the process on purpose at named places. Priming puts a name into a process-wide set and
 * defusing takes it out; crashIfRequired exits when the name it is given is in the set. One mutex
 * guards the set, and names are lower-cased on each access, so case does not matter.
 */
#include "PlannedCrash.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "StringUtilities.h"
#include "TolvernLog.h"

namespace tnUtils::Crashing {
namespace {
constexpr auto kLogGrace = std::chrono::milliseconds(100);

struct PrimedCrashes {
    std::mutex lock;
    std::set<std::wstring> places;  // lower case
};

PrimedCrashes& primed() {
    // Built on first use, so even static initialisers may prime a place.
    static PrimedCrashes crashes;
    return crashes;
}
}  // namespace

void primeCrash(const std::wstring& place) {
    auto& crashes = primed();
    std::lock_guard guard(crashes.lock);
    TL_WriteLog(5, L"tnUtils", L"Priming crash for \"%s\"", place.c_str());
    crashes.places.insert(tnUtils::Strings::ToLower(place));
}

void defuseCrash(const std::wstring& place) {
    auto& crashes = primed();
    std::lock_guard guard(crashes.lock);
    TL_WriteLog(5, L"tnUtils", L"Defusing crash for \"%s\"", place.c_str());
    crashes.places.erase(tnUtils::Strings::ToLower(place));
}

bool shouldCrash(const std::wstring& place) {
    auto& crashes = primed();
    std::lock_guard guard(crashes.lock);
    return crashes.places.count(tnUtils::Strings::ToLower(place)) != 0;
}

void crashIfRequired(const std::wstring& place) {
    if (!shouldCrash(place)) return;
    TL_WriteLog(2, L"tnUtils", L"Planned crash at \"%s\"", place.c_str());
    std::this_thread::sleep_for(kLogGrace);
    // Skips destructors and exit handlers, so nothing is tidied up on the way out.
    std::_Exit(1);
}

}  // namespace tnUtils::Crashing
