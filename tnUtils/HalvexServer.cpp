#include "HalvexServer.h"

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "ChildProcess.h"
#include "ExternalProcess.h"
#include "ProcessInfo.h"
#include "ServicePidFile.h"
#include "ServiceTable.h"
#include "StringUtilities.h"
#include "UserName.h"

namespace tnUtils::HalvexServer {

namespace fs = std::filesystem;
using namespace halvex::platform;

namespace {

// The service names of this system, by the ids the functions use.
constexpr const wchar_t* kServiceNames[] = {L"HalvexSync", L"Halvex Engine Server", L"BrannockKXRIndex",
                                            L"Tolvern Log Service"};
constexpr int kSyncService = 0;
constexpr int kEngineService = 1;

std::optional<pid_t> recordedPid(const std::wstring& name) {
    std::ifstream file(servicePidFile(name));
    long pid = 0;
    if (!(file >> pid) || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The process that runs the service now. A pid file outlives a service that
// died, and its pid may be handed to another program since: only a process
// that runs the registered program counts. The process is pinned first, so
// the one checked is the one a stop would signal.
std::optional<ProcessHandle> serviceProcess(const ServiceEntry& entry) {
    const auto pid = recordedPid(entry.name);
    if (!pid) return std::nullopt;
    auto process = ProcessHandle::open(*pid);
    const auto info = readProcessInfo(*pid);
    // Still running after the read, so what was read is the pinned process's own.
    if (!process || !info || !process->running()) return std::nullopt;
    std::error_code error;
    if (!fs::equivalent(info->executable, fs::path(Strings::ToNarrow(entry.program)), error)) return std::nullopt;
    return process;
}

Status status(const std::wstring& name) {
    const auto entry = findService(name);
    if (!entry) return STATUS_UNAVAILABLE;
    return serviceProcess(*entry) ? STATUS_RUNNING : STATUS_STOPPED;
}

bool start(const std::wstring& name) {
    const auto entry = findService(name);
    if (!entry || entry->startType == ServiceStartType::Disabled || serviceProcess(*entry)) return false;
    // Nothing runs under the recorded pid: the file is stale.
    std::error_code error;
    fs::remove(servicePidFile(entry->name), error);

    SpawnOptions options({Strings::ToNarrow(entry->program)});
    for (const auto& argument : entry->arguments) options.argv.push_back(Strings::ToNarrow(argument));
    options.workingDirectory = "/";
    options.newSession = true;
    options.stdinMode = Stdio::null();
    options.stdoutMode = Stdio::null();
    options.stderrMode = Stdio::null();
    try {
        const ChildProcess service = ChildProcess::spawn(options);
        recordServicePid(entry->name, service.pid());
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool stop(const std::wstring& name) {
    const auto entry = findService(name);
    if (!entry) return false;
    if (const auto process = serviceProcess(*entry)) process->kill(SIGTERM);
    return true;
}

std::wstring ownerOf(pid_t pid) {
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return {};
    return detail::userName(info.st_uid);
}

}  // namespace

Status TestSyncStatus() { return status(kServiceNames[kSyncService]); }
Status TestEngineStatus() { return status(kServiceNames[kEngineService]); }
Status TestIndexStatus(const std::wstring& serviceName) { return status(serviceName); }

bool StartSyncService() { return start(kServiceNames[kSyncService]); }
bool StartEngineService() { return start(kServiceNames[kEngineService]); }
bool StartIndexService(const std::wstring& serviceName) { return start(serviceName); }

bool StopSyncService() { return stop(kServiceNames[kSyncService]); }
bool StopEngineService() { return stop(kServiceNames[kEngineService]); }
bool StopIndexService(const std::wstring& serviceName) { return stop(serviceName); }

std::wstring GetSyncServiceUserName() {
    const auto entry = findService(kServiceNames[kSyncService]);
    if (!entry) return {};
    if (const auto process = serviceProcess(*entry)) return ownerOf(process->pid());
    return Process::GetCurrentUserName();
}

}  // namespace tnUtils::HalvexServer
