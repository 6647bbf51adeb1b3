/*
 * Answers monitoring and control requests with JSON values. A GET path is first compared with a
 * table of exact routes and then searched for two key texts that introduce a volume name; a POST
 * path must equal one of two fixed paths. The reply functions either return a value or throw a
 * tnException whose code is the HTTP status, so the handlers send nothing themselves for a
 * refusal. Ending the server takes two steps: postReply() only reports the wish, and handlePost()
 * arranges the quit event once the answer is handed over. runControlHTTP() ties handler and server
 * together for the HTTP thread.
 */
#include "ControlHTTP.h"

#include <json/reader.h>
#include <unistd.h>

#include <cstdint>
#include <list>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CServer.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "ExternalProcess.h"
#include "Instancing.h"
#include "PlannedCrash.h"
#include "ProcessStatus.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnErrorStrings.h"
#include "tnException.h"
#include "tnVersion.h"

using Connection = VerySimpleHTTPServer::Connection;
using Request = VerySimpleHTTPServer::Request;
using namespace halvexServer;

namespace {

constexpr const char* kVersion = tnVersion::kText;
constexpr std::string_view kVolumeByName = "/volumesbyname/";
constexpr std::string_view kMoviesByVolumeName = "/moviesbyvolumename/";

// The default argument is evaluated where the call is written, which lets forbidden() take its
// caller's site and pass it on, instead of reporting its own line for each refusal.
[[noreturn]] void refuse(long status, const wchar_t* reason, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnException, reason, status);
}
[[noreturn]] void forbidden(const tn::ThrowSite& site = tn::ThrowSite::here()) { refuse(403, L"Forbidden", site); }

// Text for a reply, in the ANSI code page; a character it cannot hold (a
// name byte that was no UTF-8, a lone surrogate) becomes '_'.
std::string replyText(const std::wstring& text) {
    std::wstring held = text;
    for (wchar_t& c : held) {
        // Unsigned, so that a negative wchar_t, where the type is signed, turns into a large
        // number and is caught by the upper limit below.
        const auto code = static_cast<std::uint32_t>(c);
        // UTF-8 has no encoding for these values. 0xD83D on its own becomes '_', while 0xE9 passes
        // unchanged; the text keeps its length.
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) c = L'_';
    }
    return tnUtils::Strings::ToUtf8(held);
}

// The figures of the process memory answer, in KiB as 32-bit numbers.
struct MemoryFigure {
    const char* name;
    // A pointer to member, so that process() can read each figure in one loop; a further figure
    // needs just a row in the table.
    std::uint64_t tnUtils::Process::AboutProcessMem::*bytes;
};
constexpr MemoryFigure kMemoryFigures[] = {
    {"memPeakWorkingSetSizeK", &tnUtils::Process::AboutProcessMem::peakWorkingSetSize},
    {"memWorkingSetSizeK", &tnUtils::Process::AboutProcessMem::workingSetSize},
    {"memQuotaPeakPagedPoolUsageK", &tnUtils::Process::AboutProcessMem::quotaPeakPagedPoolUsage},
    {"memQuotaPagedPoolUsageK", &tnUtils::Process::AboutProcessMem::quotaPagedPoolUsage},
    {"memQuotaPeakNonPagedPoolUsageK", &tnUtils::Process::AboutProcessMem::quotaPeakNonPagedPoolUsage},
    {"memQuotaNonPagedPoolUsageK", &tnUtils::Process::AboutProcessMem::quotaNonPagedPoolUsage},
    {"memPagefileUsageK", &tnUtils::Process::AboutProcessMem::pagefileUsage},
    {"memPeakPagefileUsageK", &tnUtils::Process::AboutProcessMem::peakPagefileUsage},
};

Json::Value version() {
    Json::Value reply;
    reply["version"] = kVersion;
    return reply;
}

Json::Value process() {
    // Taken once, so that the figures of one answer belong to the same moment.
    const auto memory = tnUtils::Process::GetCurrentProcessMemoryInfo();
    Json::Value reply;
    reply["instance"] = Json::UInt(tnUtils::Instancing::currentInstance());
    reply["pid"] = Json::Int(::getpid());
    reply["memPageFault"] = Json::UInt(static_cast<std::uint32_t>(memory.pageFaultCount));
    // The shift comes before the narrowing: 5 GiB (5368709120 bytes) gives 5242880, which fits 32
    // bits, whereas narrowing first would leave 1 GiB. Parts of a KiB are dropped, so 1023 bytes
    // read as 0.
    for (const auto& figure : kMemoryFigures)
        reply[figure.name] = Json::UInt(static_cast<std::uint32_t>(memory.*figure.bytes >> 10));
    return reply;
}

Json::Value status() {
    Json::Value reply;
    reply["status"] = replyText(tnUtils::ProcessStatus::status());
    return reply;
}

// Each error or warning goes out once: the log client keeps its list whole
// (an engine hands it to its control server) and what has been taken from it,
// so a second request answers only those logged in between.
Json::Value warningsAndErrors() {
    std::list<std::pair<signed char, std::wstring>> entries;
    TL_TakeErrorAndWarningStack(&entries);
    // Starts as null and becomes an array at the first append(); with no entries it is still null
    // when returned.
    Json::Value reply;
    for (const auto& [severity, message] : entries) {
        Json::Value entry;
        entry["severity"] = Json::Int(severity);
        entry["msg"] = replyText(message);
        reply.append(entry);
    }
    return reply;
}

Json::Value volumeNames() {
    CHalvexDB::Slot slot;
    std::vector<std::wstring> names;
    CHalvexDB::getAllVolumesNames(slot, names);
    Json::Value reply;
    for (const std::wstring& name : names) reply.append(replyText(name));
    return reply;
}

// The volume named by the path's text after the first occurrence of the key;
// 0 when the catalogue has none of that name.
std::int32_t volumeIdAfter(const std::string& path, std::string_view key) {
    // The path must contain the key, which getReply() has checked: npos plus the key's size would
    // wrap round to a small offset. For "/volumesbyname/Media1" the key is at 0 and 15 long, so
    // the name is "Media1"; text before the key is ignored. A path ending with the key gives an
    // empty name.
    const std::wstring name = tnUtils::Strings::ToWide(path.substr(path.find(key) + key.size()));
    CHalvexDB::Slot slot;
    // Zero is what both callers take as "no such volume", so it has to be set before the lookup.
    std::int32_t id = 0;
    CHalvexDB::GetVolumeId(slot, name, id);
    return id;
}

// Goes from name to id and from id to volume. Failure at either step gives the same 403, so the
// client cannot tell which one failed.
Json::Value volume(const std::string& path) {
    const std::int32_t id = volumeIdAfter(path, kVolumeByName);
    if (id == 0) forbidden();
    CHalvexDB::Slot slot;
    std::shared_ptr<CVolume> found;
    // The order matters: the pointer is tested before GetId() is called through it.
    if (CHalvexDB::GetVolume(slot, id, found) != 0 || !found || found->GetId() != id) forbidden();
    Json::Value reply;
    reply["id"] = Json::Int(found->GetId());
    reply["name"] = replyText(found->name);
    reply["path"] = replyText(found->rootPath);
    return reply;
}

// Refuses an unknown volume, but a known one without movies is answered with null, since nothing
// is appended.
Json::Value volumeMovies(const std::string& path) {
    const std::int32_t id = volumeIdAfter(path, kMoviesByVolumeName);
    if (id == 0) forbidden();
    CHalvexDBMovieCache::MovieList movies;
    CHalvexDBMovieCache::Instance().getVolumeMovies(id, movies);
    Json::Value reply;
    for (const auto& movie : movies) {
        Json::Value entry;
        entry["id"] = Json::Int(movie->GetId());
        entry["name"] = replyText(movie->m_name);
        entry["internal name"] = replyText(movie->m_internalName);
        reply.append(entry);
    }
    return reply;
}

// The functions here take no argument; a route that needs the path or a body has to be handled in
// getReply() or postReply().
struct ExactRoute {
    std::string_view path;
    Json::Value (*reply)();
};
constexpr ExactRoute kExactRoutes[] = {
    {"/version", version},           {"/process", process}, {"/status", status}, {"/warningserrors", warningsAndErrors},
    {"/volumesbyname", volumeNames},
};

// Parsed with comments allowed and the outcome not examined: a body that is
// no JSON object, or a member of another type, reads as absent, so such a
// request defuses the place it names (or none).
Json::Value primedCrashes(const std::string& body) {
    Json::Value request;
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::istringstream in(body);
    std::string ignored;
    Json::parseFromStream(builder, in, &request, &ignored);
    const Json::Value none;
    // JsonCpp does not allow member access by name on a string, number or array, hence the
    // isObject() test. Both branches are lvalues, so the reference binds to the member or to the
    // local null without a copy. Looking up a missing name adds a null member, which leaves
    // references to other members valid.
    const Json::Value& enabled = request.isObject() ? request["enabled"] : none;
    const Json::Value& location = request.isObject() ? request["location"] : none;
    // A location that is a number or an object counts as empty text instead of being converted.
    const std::wstring place = tnUtils::Strings::ToWide(location.isString() ? location.asString() : std::string());
    // JsonCpp converts booleans, numbers and null to a boolean, but not strings. So true and 1
    // prime the crash, while false, 0, null and the string "true" defuse it.
    if (enabled.isConvertibleTo(Json::booleanValue) && enabled.asBool()) {
        tnUtils::Crashing::primeCrash(place);
        return Json::Value("OK - crash primed");
    }
    tnUtils::Crashing::defuseCrash(place);
    return Json::Value("OK - crash defused");
}

}  // namespace

// Tries the volume key before the movie key, so "/volumesbyname/a/moviesbyvolumename/b" asks for a
// volume named "a/moviesbyvolumename/b". No return is needed at the end because forbidden() does
// not return.
Json::Value ControlHTTP::getReply(const std::string& path) {
    for (const auto& route : kExactRoutes) {
        if (path == route.path) return route.reply();
    }
    if (path.find(kVolumeByName) != std::string::npos) return volume(path);
    if (path.find(kMoviesByVolumeName) != std::string::npos) return volumeMovies(path);
    forbidden();
}

Json::Value ControlHTTP::postReply(const std::string& path, const std::optional<std::string>& body, bool& terminate) {
    // Cleared first, so that a refused request cannot leave the caller with an old true.
    terminate = false;
    if (path == "/terminate") {
        terminate = true;
        return Json::Value("OK");
    }
    if (path == "/primedcrashes") {
        // Only a missing body is refused; one that is present but empty goes on to primedCrashes()
        // and defuses.
        if (!body) refuse(400, L"Bad Request");
        return primedCrashes(*body);
    }
    forbidden();
}

void ControlHTTP::handleGet(Connection connection, const Request& request) {
    // getReply() runs before the send, so a refusal leaves by exception before this handler has
    // sent anything.
    VerySimpleHTTPServer::sendHttpJson(connection, getReply(request.path));
}

void ControlHTTP::handlePost(Connection connection, const Request& request) {
    bool terminate = false;
    VerySimpleHTTPServer::sendHttpJson(connection, postReply(request.path, request.body, terminate));
    // The shutdown runs on the main thread; the quit event is set once the
    // answer has gone.
    if (terminate) VerySimpleHTTPServer::afterReply(connection, m_setQuitEvent);
}

void runControlHTTP(halvex::platform::Waitable& quitEvent, std::function<void()> setQuitEvent) {
    serverLog(kLogNotice, L"Starting HTTP server");
    try {
        // Declared before the server, which keeps pointers to it, and therefore destroyed after
        // it.
        ControlHTTP handler(std::move(setQuitEvent));
        VerySimpleHTTPServer::Options options;
        options.notice = [](const std::string& text) {
            serverLog(kLogWarning, L"HTTP server: %s", tnUtils::Strings::ToWide(text));
        };
        // One handler object serves both roles, so it is passed once for GET and once for POST.
        VerySimpleHTTPServer server(tnUtils::Instancing::instancePort(kControlHttpPort), "server", quitEvent, &handler,
                                    &handler, options);
    } catch (const tnException& e) {
        serverLog(kLogError, L"HTTP server failed, %s - error 0x%x (%s)", e.message(),
                  static_cast<std::uint32_t>(e.code()), std::wstring(tnErrorStrings::getInstance().getText(e.code())));
    }
}
