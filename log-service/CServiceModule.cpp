#include "CServiceModule.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "CLogFile.h"
#include "CPortMonitor.h"
#include "LogServiceSettings.h"
#include "NamedEvent.h"
#include "ServicePidFile.h"
#include "StringUtilities.h"
#include "SystemdUnit.h"

using namespace halvex::platform;

namespace {

constexpr int kNotice = 5;
constexpr int kInfo = 6;
// How long one pass waits for datagrams before it drains anyway.
constexpr int kPassMs = 100;

struct VerbText {
    std::string_view text;
    CServiceModule::Verb verb;
};
constexpr VerbText kVerbs[] = {
    {"UnregServer", CServiceModule::Verb::UnregServer},
    {"RegServer", CServiceModule::Verb::RegServer},
    {"Service", CServiceModule::Verb::Service},
    {"H", CServiceModule::Verb::Help},
};

constexpr const char* kUsage =
    "\nUsage: TolvernLogService -option\n\nWhere option is one of\n\tService \t- to register the service\n"
    "\tUnregServer \t- to unregister the service\n\n";

bool sameWithoutCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// SIGTERM and SIGINT arrive as readable data, so the loop waits on them with the port.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGINT);
        ::sigprocmask(SIG_BLOCK, &m_set, &m_previous);
        m_fd = ::signalfd(-1, &m_set, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~StopSignals() {
        if (m_fd >= 0) ::close(m_fd);
        ::sigprocmask(SIG_SETMASK, &m_previous, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int fd() const { return m_fd; }
    bool take() {
        signalfd_siginfo info{};
        return ::read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
    }

private:
    sigset_t m_set{};
    sigset_t m_previous{};
    int m_fd = -1;
};

// A key press on the console stops a foreground run: the terminal hands over
// each key at once while this lives, and gets its settings back afterwards.
class ConsoleKeys {
public:
    ConsoleKeys() {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
        termios raw = m_saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) m_fd = STDIN_FILENO;
    }
    ~ConsoleKeys() {
        if (m_fd >= 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
    ConsoleKeys(const ConsoleKeys&) = delete;
    ConsoleKeys& operator=(const ConsoleKeys&) = delete;

    int fd() const { return m_fd; }
    bool pressed() {
        char key = 0;
        const ssize_t n = ::read(m_fd, &key, 1);
        if (n <= 0) m_fd = -1;  // the console went away: nothing more to watch
        return n > 0;
    }

private:
    termios m_saved{};
    int m_fd = -1;
};

// Waits until a datagram, a stop signal or a key arrives, or one pass is over.
// True when the run is to stop.
bool waitOnePass(const CPortMonitor& monitor, StopSignals& signals, ConsoleKeys* keys, bool portFailed) {
    pollfd fds[3] = {{signals.fd(), POLLIN, 0}, {portFailed ? -1 : monitor.socket(), POLLIN, 0},
                     {keys ? keys->fd() : -1, POLLIN, 0}};
    if (::poll(fds, 3, kPassMs) <= 0) return false;
    bool stop = (fds[0].revents & POLLIN) && signals.take();
    if (keys && (fds[2].revents & (POLLIN | POLLHUP)) && keys->pressed()) stop = true;
    return stop;
}

std::filesystem::path ownProgram() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace

CServiceModule::Verb CServiceModule::parseVerb(std::string_view commandLine) {
    for (auto pos = commandLine.find_first_of("-/"); pos != std::string_view::npos;
         pos = commandLine.find_first_of("-/", pos + 1)) {
        const std::string_view rest = commandLine.substr(pos + 1);
        for (const auto& verb : kVerbs) {
            if (sameWithoutCase(rest, verb.text)) return verb.verb;
        }
    }
    return Verb::None;
}

ServiceEntry CServiceModule::serviceEntry(const std::filesystem::path& program) {
    ServiceEntry entry;
    entry.name = kServiceName;
    entry.displayName = kServiceName;
    entry.description = kDescription;
    entry.program = tnUtils::Strings::ToWide(program.string());
    entry.arguments = {L"-Service"};
    entry.startType = ServiceStartType::Automatic;
    entry.dependencies = {L"RPCSS"};
    return entry;
}

void CServiceModule::report(const char* message) { std::fprintf(stderr, "%s\n", message); }

int CServiceModule::main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    switch (parseVerb(commandLine)) {
        case Verb::UnregServer:
            return unregisterServer();
        case Verb::RegServer:
            return registerServer();
        case Verb::Help:
            std::fputs(kUsage, stdout);
            return 0;
        case Verb::Service:
            return run(true);
        case Verb::None:
            break;
    }
    return run(false);
}

int CServiceModule::registerServer() {
    const ServiceEntry entry = serviceEntry(ownProgram());
    switch (registerService(entry)) {
        case ServiceTableResult::Done:
            break;
        case ServiceTableResult::AlreadyRegistered:
            return 0;
        default:
            report("Couldn't create service");
            return 1;
    }
    if (const auto units = systemdUnitDir(); !units.empty() && !writeSystemdUnit(entry, units)) {
        report("Couldn't create service");
        return 1;
    }
    return 0;
}

int CServiceModule::unregisterServer() {
    const ServiceTableResult result = unregisterService(kServiceName);
    if (const auto units = systemdUnitDir(); !units.empty()) removeSystemdUnit(kServiceName, units);
    if (result == ServiceTableResult::Done || result == ServiceTableResult::NotRegistered) return 0;
    report("Service could not be deleted");
    return 1;
}

int CServiceModule::run(bool serviceMode) {
    StopSignals signals;
    std::optional<ServicePidFile> pidFile;
    if (serviceMode) {
        pidFile.emplace(kServiceName);
        if (pidFile->error() == std::errc::operation_would_block) {
            report("The log service is running already");
            return 1;
        }
        if (!pidFile->valid()) report("Couldn't write the service's pid file");
    }
    CLogFile logFile;
    CPortMonitor monitor(logFile, logservice::listenPort());
    if (!monitor.open()) return 1;
    std::unique_ptr<ConsoleKeys> keys = serviceMode ? nullptr : std::make_unique<ConsoleKeys>();

    logFile.logMessage(kNotice, "Log Service started.");
    // Named events of killed programs stay until someone sweeps them; every
    // service does so as it starts, the log service first.
    if (const std::size_t swept = halvex::platform::NamedEvent::sweepStale()) {
        logFile.logMessage(kInfo, "Removed " + std::to_string(swept) + " named events left by ended processes");
    }
    bool portFailed = false;
    for (;;) {
        const bool stop = waitOnePass(monitor, signals, keys.get(), portFailed);
        // Every pass drains, the last one too, so nothing that arrived is lost.
        portFailed = !monitor.drain();
        if (stop) break;
    }
    logFile.logMessage(kNotice, "Log Service stopped.");
    return 0;
}
