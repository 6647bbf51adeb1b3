/*
 * Converts between base ports, instance numbers and actual ports, and derives host texts, the
 * catalogue path and the system name from them. The process-wide g_instance feeds the functions
 * that take no instance or host port; the others work from their arguments alone. Port checks end
 * in fail, which stops an attached debugger before it throws.
 */
#include "Instancing.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <limits>

#include "TcpCommsHost.h"
#include "tnException.h"

namespace tnUtils::Instancing {

namespace {

struct PortName {
    unsigned basePort;
    const wchar_t* description;
};
// descriptionOfPort searches these rows by base port; a base port without a row makes it throw.
constexpr PortName kPortNames[] = {
    {kObserverBasePort, L"tnObserver"},
    {kObserverCBBasePort, L"tnObserverCB"},
    {kTransferBasePort, L"tnTransfer"},
    {kTransferCBBasePort, L"tnTransferCB"},
    {kDatabaseBasePort, L"tnDBServer"},
    {kSyncPeersBasePort, L"tnMarshalSync"},
    {kClientSyncBasePort, L"tnCliSyncServer"},
    {kArchiveDriverBasePort, L"tnArchiveDriver"},
    {kArchiveDriverCBBasePort, L"tnArchiveDriverCB"},
    {kMamHttpBasePort, L"EricssonMAM HTTP server"},
    {kSyncHttpBasePort, L"HalvexSync HTTP server"},
    {kControlHttpBasePort, L"HalvexControl HTTP server"},
    {kEngineHttpBasePort, L"HalvexEngine HTTP server"},
    {kIndexerBasePort, L"KXR Indexer"},
};

// Atomic, so that one thread may set the instance while others read it.
std::atomic<unsigned> g_instance{0};

// A developer with a debugger attached stops where the mistake is made.
void breakIntoDebuggerIfAttached() {
    // The kernel reports the tracing process here, or 0 when there is none. Raising SIGTRAP
    // without a debugger would by default end the process, hence the test.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("TracerPid:")) {
            // The label "TracerPid:" is 10 characters long, and stol skips the white space after
            // it.
            if (std::stol(line.substr(10)) != 0) std::raise(SIGTRAP);
            return;
        }
    }
}

// Being noreturn, it can end a function that returns a value, as in descriptionOfPort.
[[noreturn]] void fail(const std::wstring& text, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    breakIntoDebuggerIfAttached();
    TN_THROW_FROM(site, tnException, text, TN_E_INVALID_PARAMETERS);
}

}  // namespace

unsigned currentInstance() { return g_instance.load(); }

void setInstance(unsigned instance) { g_instance = instance; }

// The range checks come first because kLastPort - basePort is unsigned and would wrap for a larger
// base port. Dividing the remaining room also avoids an overflow in the product. For base port
// 60772 the room is 4763, which allows instances up to 297 (port 65524); 298 would need 65540.
unsigned instancePort(unsigned basePort, unsigned instance) {
    if (basePort < kFirstBasePort) {
        fail(L"Expected port >= " + std::to_wstring(kFirstBasePort) + L", given " + std::to_wstring(basePort));
    }
    if (basePort > kLastBasePort) {
        fail(L"Expected port <= " + std::to_wstring(kLastBasePort) + L", given " + std::to_wstring(basePort));
    }
    // An instance whose ports would lie beyond the 16 bits of a port has none.
    if (instance > (kLastPort - basePort) / kPortsPerInstance) {
        fail(L"No port " + std::to_wstring(basePort) + L" for instance " + std::to_wstring(instance));
    }
    return basePort + kPortsPerInstance * instance;
}

unsigned instancePort(unsigned basePort) { return instancePort(basePort, currentInstance()); }

// The upper limit is kLastPort, not kLastBasePort, since higher instances lie above the base
// ports. The division drops the offset within the block of 16.
unsigned instanceFromPort(unsigned port) {
    if (port < kFirstBasePort) fail(L"Expected port >= " + std::to_wstring(kFirstBasePort));
    if (port > kLastPort) fail(L"Expected port <= " + std::to_wstring(kLastPort));
    return (port - kFirstBasePort) / kPortsPerInstance;
}

// Text without a colon means instance 0, but a port that is present and not a number ends in an
// exception.
unsigned instanceFromHost(const std::wstring& hostText) {
    if (hostText.find(L':') == std::wstring::npos) return 0;
    std::wstring host;
    unsigned port = 0;
    TcpComms::getHostAndPort(hostText, 0, host, port);
    // A port that is not a number counts as 0, which no instance has.
    return instanceFromPort(port == std::numeric_limits<unsigned>::max() ? 0 : port);
}

// A port already in the text is dropped; the current instance alone decides the new one. Instance
// 0 yields the bare host.
std::wstring instanceHost(const std::wstring& hostText, unsigned basePort) {
    const unsigned port = instancePort(basePort);
    std::wstring host = instanceRegPath(TcpComms::justHost(hostText));
    if (port != basePort) host += L":" + std::to_wstring(port);
    return host;
}

// Takes the instance from the text, not from this process, and writes the port even for instance
// 0. A text with port 60788 is instance 1, so the result has basePort + 16.
std::wstring changePortPreservingInstance(const std::wstring& hostText, unsigned basePort) {
    const unsigned instance = instanceFromHost(hostText);
    return TcpComms::justHost(hostText) + L":" + std::to_wstring(instancePort(basePort, instance));
}

std::wstring instanceRegPath(const std::wstring& registryPath) { return registryPath; }

std::wstring instanceDbFilePath(const tn::Path& databaseFile) {
    const unsigned instance = currentInstance();
    if (instance == 0) return databaseFile.get();
    const tn::PathSplitter& parts = databaseFile.components();
    return parts.folder() + L"Instance" + std::to_wstring(instance) + L"\\" + parts.fileName();
}

std::wstring makeInstancedSystemName() {
    const unsigned instance = currentInstance();
    return instance == 0 ? std::wstring() : L"System " + std::to_wstring(instance);
}

// Undoes instancePort: 60788 is instance 1, and taking off 16 leaves base port 60772, which is
// looked up in the table.
std::wstring descriptionOfPort(unsigned port) {
    const unsigned instance = instanceFromPort(port);
    const unsigned basePort = port - kPortsPerInstance * instance;
    for (const auto& name : kPortNames) {
        if (name.basePort != basePort) continue;
        std::wstring text = L"port " + std::to_wstring(port) + L" (is ";
        if (instance != 0) text += L"instance " + std::to_wstring(instance) + L" of ";
        return text + name.description + L")";
    }
    fail(L"No description for port " + std::to_wstring(port) + L" (base port " + std::to_wstring(basePort) + L")");
}

}  // namespace tnUtils::Instancing
