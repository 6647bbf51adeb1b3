/*
 * Answers HTTP requests about the sync service with JSON: its version, status, process figures,
 * primary and logged warnings and errors. It also lets a client stop the service. runHTTPServer
 * ties a SyncHTTP handler to a server that is given the service's stop event. GET paths are looked
 * up in a table of free functions, while POST paths are compared one by one in the handler. A path
 * that matches nothing ends in an exception with code 403.
 */
#include "SyncHTTP.h"

#include <unistd.h>

#include <cstdint>
#include <list>
#include <string_view>
#include <utility>

#include "ExternalProcess.h"
#include "Instancing.h"
#include "ProcessStatus.h"
#include "StringUtilities.h"
#include "SyncService.h"
#include "SyncSettings.h"
#include "TcpCommsHost.h"
#include "tnErrorStrings.h"
#include "tnException.h"
#include "tnMessageHeader.h"
#include "tnVersion.h"

using Connection = VerySimpleHTTPServer::Connection;
using Request = VerySimpleHTTPServer::Request;
using syncService::syncLog;
using tnUtils::Strings::ToUtf8;
namespace Instancing = tnUtils::Instancing;

namespace {

constexpr const char* kVersion = tnVersion::kText;

// Never returns, so both dispatchers can end with it and need no reply of their own for an unknown
// path.
[[noreturn]] void forbidden() { TN_THROW(tnException, L"Forbidden", 403); }

// Kilobytes as the interface has always sent them: 32 bits.
Json::Value kilobytes(std::uint64_t bytes) { return Json::UInt(static_cast<std::uint32_t>(bytes >> 10)); }

// The instance a host[:port] name belongs to; 0 for a port of no instance.
unsigned instanceOfName(const std::wstring& name) {
    // A name whose port fits no instance makes the lookup throw. Catching that here lets /primary
    // still answer, with instance 0, instead of failing the whole request.
    try {
        return Instancing::instanceFromHost(name);
    } catch (const tnException&) {
        return 0;
    }
}

// The service parameter is unused but has to be there: the route table's function pointer asks for
// this signature. The same goes for the other senders that leave it unnamed.
void sendVersion(SyncService&, Connection connection) {
    Json::Value reply;
    reply["version"] = kVersion;
    VerySimpleHTTPServer::sendHttpJson(connection, reply);
}

void sendStatus(SyncService&, Connection connection) {
    Json::Value reply;
    reply["status"] = ToUtf8(tnUtils::ProcessStatus::status());
    VerySimpleHTTPServer::sendHttpJson(connection, reply);
}

void sendProcess(SyncService& service, Connection connection) {
    // The memory sizes come in bytes and go out as whole kilobytes, rounded down: 1536000 becomes
    // 1500, and 1023 becomes 0. The page fault count is no size, so it is narrowed to 32 bits
    // without being divided.
    const auto memory = tnUtils::Process::GetCurrentProcessMemoryInfo();
    const std::string host = ToUtf8(tnUtils::TcpComms::justHost(service.ownName));
    const unsigned instance = Instancing::currentInstance();
    VerySimpleHTTPServer::sendHttpJson(
        connection, VerySimpleHTTPServer::OrderedJsonObject{
                        {"host", host},
                        {"instance", Json::UInt(instance)},
                        {"description", "Sync instance " + std::to_string(instance) + " on " + host},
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

void sendPrimary(SyncService& service, Connection connection) {
    // Read once, so that the host and the instance in the reply belong to the same primary. The
    // "is me" member does not compare names; it follows this service's own role.
    const std::wstring primary = service.status.remotePrimary();
    VerySimpleHTTPServer::sendHttpJson(connection,
                                       VerySimpleHTTPServer::OrderedJsonObject{
                                           {"host", ToUtf8(tnUtils::TcpComms::justHost(primary))},
                                           {"instance", Json::UInt(instanceOfName(primary))},
                                           {"is me", service.status.role() == SyncRedundancyStatus::kPrimary},
                                       });
}

void sendWarningsAndErrors(SyncService&, Connection connection) {
    // Each entry once, as the control server hands them out.
    std::list<std::pair<signed char, std::wstring>> entries;
    TL_TakeErrorAndWarningStack(&entries);
    // Made an array from the start, so that a reply without entries is [] and not null.
    Json::Value reply(Json::arrayValue);
    for (const auto& [severity, message] : entries) {
        Json::Value entry;
        entry["severity"] = Json::Int(severity);
        entry["msg"] = ToUtf8(message);
        reply.append(entry);
    }
    VerySimpleHTTPServer::sendHttpJson(connection, reply);
}

// One GET path and the function that answers it. A new path needs a sender with this signature and
// a row in the table below; handleGet stays as it is.
struct GetRoute {
    std::string_view path;
    void (*send)(SyncService&, Connection);
};
constexpr GetRoute kGetRoutes[] = {
    {"/version", sendVersion},
    {"/status", sendStatus},
    {"/process", sendProcess},
    {"/primary", sendPrimary},
    {"/warningserrors", sendWarningsAndErrors},
};

}  // namespace

// The comparison is exact, including case: "/version" finds its row, while "/Version" and
// "/version/" are refused.
void SyncHTTP::handleGet(Connection connection, const Request& request) {
    for (const auto& route : kGetRoutes) {
        if (request.path == route.path) return route.send(m_service, connection);
    }
    forbidden();
}

void SyncHTTP::handlePost(Connection connection, const Request& request) {
    if (request.path == "/terminate") {
        VerySimpleHTTPServer::sendHttpJson(connection, Json::Value("OK"));
        // The shutdown ends this server too: it runs once the answer has gone.
        SyncService& service = m_service;
        // Captures the service and not this handler, so the callback does not depend on the
        // handler, a local of runHTTPServer, still being there. It calls the same shutdownSync
        // that a quit signal leads to.
        VerySimpleHTTPServer::afterReply(connection, [&service] { shutdownSync(service); });
        return;
    }
    if (request.path == "/primecrash") {
        VerySimpleHTTPServer::sendHttpJson(connection, Json::Value("OK"));
        return;
    }
    forbidden();
}

// A tnException from the server is logged and goes no further, so the caller sees a normal return
// and the service is not ended by it.
void runHTTPServer(SyncService& service) {
    syncLog(5, L"Starting HTTP server");
    try {
        SyncHTTP handler(service);
        VerySimpleHTTPServer::Options options;
        options.notice = [](const std::string& text) {
            syncLog(4, L"HTTP server: %s", tnUtils::Strings::ToWide(text));
        };
        // No method is called on the server afterwards, so its constructor and destructor do all
        // the work. The handler is declared before it and therefore outlives it, as the server
        // holds pointers to it. The port is derived from the current instance, which the command
        // line must have set by now.
        VerySimpleHTTPServer server(Instancing::instancePort(kSyncHttpPort), "sync", service.stop, &handler, &handler,
                                    options);
    } catch (const tnException& e) {
        syncLog(3, L"HTTP server failed, %s - error 0x%x (%s)", e.message(), static_cast<std::uint32_t>(e.code()),
                std::wstring(tnErrorStrings::getInstance().getText(e.code())));
    }
}
