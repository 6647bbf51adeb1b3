/*
 * Starts a program from the plugins folder on a file, waits for it and turns its end into a
 * result. run logs the call, spawns the child from argumentVector and passes it to waitForExit,
 * which leads to checkExitCode when the program ends or to a logged timeout. The reporting helper
 * adds a loopback UDP socket and hands each datagram it receives to a handler while it waits. Both
 * work from the ExternalPlugin they were given by pointer, which must outlive them.
 */
#include "tnExternalPluginHelper.h"

#include <poll.h>

#include <array>
#include <cstddef>
#include <system_error>

#include "ChildProcess.h"
#include "FdWait.h"
#include "Module.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

namespace tn {

using halvex::platform::ChildProcess;
using tnUtils::Strings::ToNarrow;
using tnUtils::Strings::ToWide;

namespace {

constexpr std::int32_t kPreProcess = 1;
constexpr std::int32_t kPostProcess = 2;

// The log keeps the head of a long command line.
std::wstring head500(std::wstring text) {
    if (text.size() > 500) text.resize(500);
    return text;
}

}  // namespace

ExternalPluginHelper::ExternalPluginHelper(const ExternalPlugin* plugin, std::wstring logModule)
    : m_plugin(plugin), m_logModule(std::move(logModule)) {
    const auto programs = halvex::platform::programFolder();
    // If the program folder is unknown this stays empty, programPath then gives an empty path, and
    // run refuses to start anything.
    if (!programs.empty()) m_pluginFolder = programs / "plugins";
}

ExternalPluginHelper::~ExternalPluginHelper() = default;

std::wstring ExternalPluginHelper::phaseText(std::int32_t type) {
    if (type == kPreProcess) return L"PRE_PROCESS";
    if (type == kPostProcess) return L"POST_PROCESS";
    return L"NONE";
}

// Backslashes are counted and held back until the next character shows whether they need doubling.
// One backslash before a quotation mark becomes three, then the mark; one before a letter stays
// single.
std::wstring ExternalPluginHelper::quoteArgument(const std::wstring& text) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quotation mark are doubled, and the mark itself escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::filesystem::path ExternalPluginHelper::programPath() const {
    const std::wstring& name = m_plugin->binary;
    // An empty path is the sign of refusal that run tests for. The dot names would mean the folder
    // itself or its parent.
    if (name.empty() || name == L"." || name == L".." || m_pluginFolder.empty()) return {};
    // A separator could lead out of the plugins folder, and an embedded null would end the name
    // early once it is passed on as a C string.
    if (name.find_first_of(L"/\\") != std::wstring::npos || name.find(L'\0') != std::wstring::npos) return {};
    return m_pluginFolder / ToNarrow(name);
}

std::vector<std::string> ExternalPluginHelper::argumentVector(const std::wstring& file,
                                                              const ExtraArguments& extra) const {
    // Each value is an element of its own, so spaces and quotation marks need no quoting here. The
    // order must stay in step with commandLine, which describes the same call in the log.
    std::vector<std::string> argv{programPath().string(),
                                  ToNarrow(file),
                                  "/Phase",
                                  ToNarrow(phaseText(m_plugin->type)),
                                  "/ConfigurationURL",
                                  ToNarrow(m_plugin->initParam)};
    for (const auto& [key, value] : extra) {
        // A pair Key and v becomes the two arguments /Key and v.
        argv.push_back("/" + ToNarrow(key));
        argv.push_back(ToNarrow(value));
    }
    return argv;
}

std::wstring ExternalPluginHelper::commandLine(const std::wstring& file, const ExtraArguments& extra) {
    std::wstring text = quoteArgument(ToWide(programPath().string())) + L" " + quoteArgument(file) + L" ";
    text += L"/Phase " + phaseText(m_plugin->type) + L" ";
    text += L"/ConfigurationURL " + quoteArgument(m_plugin->initParam) + L" ";
    for (const auto& [key, value] : extra) text += L"/" + key + L" " + quoteArgument(value) + L" ";
    TL_WriteLog(7, m_logModule.c_str(), L"%s", head500(L"Command line for external plugin : " + text));
    return text;
}

tnResult ExternalPluginHelper::run(const std::wstring& file, const ExtraArguments& extra) {
    TL_WriteLog(
        6, m_logModule.c_str(), L"%s",
        head500(L"Calling external plugin \"" + m_plugin->binary + L"\" with \"" + m_plugin->initParam + L"\""));
    // Called for its log line; the child is started from argumentVector, not from this text.
    commandLine(file, extra);
    int error = 0;
    if (programPath().empty()) {
        // Only programs of the plugins folder run: a name that climbs out of it is refused.
        error = EINVAL;
    } else {
        try {
            ChildProcess process = ChildProcess::spawn(halvex::platform::SpawnOptions(argumentVector(file, extra)));
            // The wait is inside the try block too, so a system error thrown during it also ends
            // in the log line below and kFailed.
            return waitForExit(process);
        } catch (const std::system_error& e) {
            error = e.code().value();
        }
    }
    TL_WriteLog(3, m_logModule.c_str(), L"%s",
                head500(L"Failed to start plugin \"" + m_plugin->binary + L"\". Error " + std::to_wstring(error)));
    return kFailed;
}

// A setting of 0 seconds means no limit and gives the all-ones mark that waitForExit tests for; 30
// seconds gives 30000.
std::uint32_t ExternalPluginHelper::timeoutMs() const {
    return m_plugin->timeoutSecs == 0 ? 0xFFFFFFFFu : m_plugin->timeoutSecs * 1000u;
}

void ExternalPluginHelper::logTimeout() const {
    TL_WriteLog(3, m_logModule.c_str(), L"Plugin \"%s\" timed out after %u seconds", m_plugin->binary,
                m_plugin->timeoutSecs);
}

tnResult ExternalPluginHelper::waitForExit(ChildProcess& process) {
    const std::uint32_t limit = timeoutMs();
    halvex::platform::WaitTimeout timeout;
    // With no limit the timeout keeps its default value instead of taking the mark as a number of
    // milliseconds.
    if (limit != 0xFFFFFFFFu) timeout = std::chrono::milliseconds(limit);
    if (process.wait(timeout)) return checkExitCode(process);
    logTimeout();
    return kTimeout;
}

tnResult ExternalPluginHelper::checkExitCode(ChildProcess& process) {
    const auto status = process.exitStatus();
    if (status && status->success()) {
        TL_WriteLog(6, m_logModule.c_str(), L"Plugin \"%s\" completed successfully", m_plugin->binary);
        return 0;
    }
    // A program ended by a signal has no exit code: the shell's 128 + signal stands for it.
    const int code = !status ? -1 : status->killed() ? 128 + status->signal : status->exitCode;
    TL_WriteLog(3, m_logModule.c_str(), L"Plugin \"%s\" failed with error code %d", m_plugin->binary, code);
    return kFailed;
}

ReportingPluginHelper::ReportingPluginHelper(const ExternalPlugin* plugin, ReportHandler handler)
    : ExternalPluginHelper(plugin, L"GenericFileServerDll"), m_handler(std::move(handler)) {
    try {
        m_socket = halvex::platform::Socket::udp();
        // Port 0 lets the system choose a free port, which port() reads back; the loopback address
        // keeps the socket to this machine.
        m_socket.bind(halvex::platform::Endpoint{halvex::platform::Ipv4Address::loopback(), 0});
    } catch (const std::system_error&) {
        // The program then runs without a port to report to.
        m_socket.close();
    }
}

ReportingPluginHelper::~ReportingPluginHelper() {
    // The handler is called a last time with an empty string, so whatever it refers to must still
    // exist when the helper is destroyed.
    if (m_handler) m_handler(std::string());
}

std::wstring ReportingPluginHelper::port() const {
    // The text is empty when the constructor could not set up its socket, or when the port cannot
    // be read back.
    if (!m_socket) return {};
    try {
        return std::to_wstring(m_socket.localEndpoint().port);
    } catch (const std::system_error&) {
        return {};
    }
}

bool ReportingPluginHelper::receiveWaiting() {
    std::array<std::byte, kMaxReport> buffer;
    try {
        // The zero timeout makes this drain what is already queued and stop, without waiting for
        // more. If the socket fails midway, the reports already handed over stand.
        while (auto datagram = m_socket.receiveFrom(buffer, std::chrono::milliseconds(0))) {
            // Keeps the text within the buffer should the datagram's stated size be larger; the
            // rest of such a report is dropped.
            const std::size_t size = std::min(datagram->size, buffer.size());
            if (m_handler) m_handler(std::string(reinterpret_cast<const char*>(buffer.data()), size));
        }
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// The limit here measures silence, not the whole run: with 30 seconds, a program reporting every
// 20 seconds goes on, while one quiet for longer than 30 is given up.
tnResult ReportingPluginHelper::waitForExit(ChildProcess& process) {
    using Clock = std::chrono::steady_clock;
    auto lastActivity = Clock::now();
    const auto limit = std::chrono::seconds(m_plugin->timeoutSecs);
    for (;;) {
        // The process's end is watched beside the socket, so a run ends as soon as its program does.
        std::array<pollfd, 2> fds{pollfd{m_socket.fd(), POLLIN, 0}, pollfd{process.pidfd(), POLLIN, 0}};
        // The one-second bound brings the loop round to the silence check even when neither
        // descriptor stirs.
        if (halvex::platform::pollOnce(fds, 1000) < 0) return kFailed;
        if (fds[0].revents != 0) {
            // A receive that fails still counts as activity.
            receiveWaiting();
            lastActivity = Clock::now();
        }
        // Tested before the limit, so a program that has ended is judged by its exit status even
        // if the limit has passed as well.
        if (process.exitStatus()) {
            // Reports sent just before the end are still handed over.
            receiveWaiting();
            return checkExitCode(process);
        }
        // A setting of 0 seconds switches the check off, and the loop then runs until the program
        // ends or the poll fails.
        if (m_plugin->timeoutSecs != 0 && Clock::now() - lastActivity > limit) {
            logTimeout();
            return kTimeout;
        }
    }
}

}  // namespace tn
