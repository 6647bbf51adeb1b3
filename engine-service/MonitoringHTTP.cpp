/*
 * Answers the service's monitoring requests over HTTP with JSON. runMonitoringServer ties a
 * handler to a server that lives as long as the call; GET paths are looked up in a table of send
 * functions, while POST knows a single path. A refused request leaves its handler as an exception
 * carrying 403, whereas a failure of the server itself ends in the log.
 */
#include "MonitoringHTTP.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "EngineServiceSettings.h"
#include "ExternalProcess.h"
#include "Instancing.h"
#include "ProcessStatus.h"
#include "StringUtilities.h"
#include "tnException.h"
#include "tnVersion.h"

using Connection = VerySimpleHTTPServer::Connection;
using Request = VerySimpleHTTPServer::Request;

namespace {

constexpr const char* kVersion = tnVersion::kText;

// C++ evaluates a default argument at each call, so the site is made where a handler refuses, not
// in this helper.
[[noreturn]] void forbidden(const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnException, L"Forbidden", 403);
}

// Kilobytes as the interface has always sent them: 32 bits.
Json::Value kilobytes(std::uint64_t bytes) { return Json::UInt(static_cast<std::uint32_t>(bytes >> 10)); }

void sendVersion(Connection connection) {
    Json::Value reply;
    reply["version"] = kVersion;
    VerySimpleHTTPServer::sendHttpJson(connection, reply);
}

// The figures of this process; those without a meaning here are 0.
void sendProcess(Connection connection) {
    const auto memory = tnUtils::Process::GetCurrentProcessMemoryInfo();
    // An ordered object sends the members as listed here; a Json::Value would sort them by name.
    // The K figures round down: 2047 bytes give 1.
    VerySimpleHTTPServer::sendHttpJson(
        connection, VerySimpleHTTPServer::OrderedJsonObject{
                        {"instance", Json::UInt(tnUtils::Instancing::currentInstance())},
                        {"pid", Json::Int(::getpid())},
                        {"memPageFault", Json::UInt(static_cast<std::uint32_t>(memory.pageFaultCount))},
                        {"memPeakWorkingSetSizeK", kilobytes(memory.peakWorkingSetSize)},
                        {"memWorkingSetSizeK", kilobytes(memory.workingSetSize)},
                        {"memQuotaPeakPagedPoolUsageK", kilobytes(memory.quotaPeakPagedPoolUsage)},
                        {"memQuotaPagedPoolUsageK", kilobytes(memory.quotaPagedPoolUsage)},
                        {"memQuotaPeakNonPagedPoolUsageK", kilobytes(memory.quotaPeakNonPagedPoolUsage)},
                        {"memQuotaNonPagedPoolUsageK", kilobytes(memory.quotaNonPagedPoolUsage)},
                        {"memPagefileUsageK", kilobytes(memory.pagefileUsage)},
                        {"memPeakPagefileUsageK", kilobytes(memory.peakPagefileUsage)},
                    });
}

void sendStatus(Connection connection) {
    Json::Value reply;
    reply["status"] = tnUtils::Strings::ToUtf8(tnUtils::ProcessStatus::status());
    VerySimpleHTTPServer::sendHttpJson(connection, reply);
}

struct GetRoute {
    std::string_view path;
    void (*send)(Connection);
};
constexpr GetRoute kGetRoutes[] = {
    {"/version", sendVersion},
    {"/process", sendProcess},
    {"/status", sendStatus},
};

}  // namespace

void MonitoringHTTP::handleGet(Connection connection, const Request& request) {
    for (const auto& route : kGetRoutes) {
        if (request.path == route.path) return route.send(connection);
    }
    // Reached only when no route matched, since a match returns from the loop.
    forbidden();
}

void MonitoringHTTP::handlePost(Connection connection, const Request& request) {
    // forbidden() does not return, so the lines below run for "/terminate" alone.
    if (request.path != "/terminate") forbidden();
    VerySimpleHTTPServer::sendHttpJson(connection, Json::Value("OK"));
    // Left until after the reply, as exiting here could cut off the "OK". _Exit runs no
    // destructors or atexit handlers, so none of the service's orderly stop takes place.
    VerySimpleHTTPServer::afterReply(connection, [] { std::_Exit(0); });
}

void runMonitoringServer(halvex::platform::Event& stopEvent) {
    engineService::serviceLog(5, L"Starting HTTP server");
    try {
        MonitoringHTTP handler;
        VerySimpleHTTPServer::Options options;
        options.notice = [](const std::string& text) {
            engineService::serviceLog(4, L"HTTP server: %s", tnUtils::Strings::ToWide(text));
        };
        // The block ends right after this declaration, so all serving falls within the server's
        // construction and destruction. The handler and options are declared before it and thus
        // outlive it. A port already taken throws from here into the catch below.
        VerySimpleHTTPServer server(engineService::monitoringPort(), "HalvexEngineServer", stopEvent, &handler,
                                    &handler, options);
    } catch (const tnException& e) {
        // The cast makes a negative code print as its 32 bits, such as 0x80004005.
        engineService::serviceLog(3, L"HTTP server failed, %s - error 0x%x", e.message(),
                                  static_cast<std::uint32_t>(e.code()));
    }
}
