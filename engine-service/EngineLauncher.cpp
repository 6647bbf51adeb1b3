#include "EngineLauncher.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <system_error>
#include <utility>

#include "EngineServiceSettings.h"
#include "ProcessStatus.h"
#include "StringUtilities.h"

using namespace halvex::platform;
using engineService::serviceLog;

namespace {

// A killed engine is gone at once; this only bounds the wait for its reaping.
constexpr std::chrono::seconds kReapWait{10};

enum WokenBy { kStarted = 0, kEngineEnded = 1, kStop = 2 };

}  // namespace

EngineLauncher::EngineLauncher(Event& stopEvent, std::filesystem::path engineProgram)
    : m_stop(stopEvent), m_engineProgram(std::move(engineProgram)) {}

void EngineLauncher::run() {
    const bool started = startIdleEngine();
    // No service-discovery library on this platform: the engine port is not announced.
    serviceLog(6, L"Bonjour not available");
    tnUtils::ProcessStatus::status(L"running");

    // Without a watched engine there is nothing to wait for.
    while (started && m_idle) {
        DescriptorWait engineEnded(m_idle->pidfd());
        const WaitResult woken = waitForAny({&*m_started, &engineEnded, &m_stop}, std::nullopt);
        if (!woken.signalled()) break;
        if (woken.index == kStop) {
            stopIdleEngine();
            break;
        }
        if (woken.index == kEngineEnded) m_idle->wait(std::chrono::milliseconds(0));
        // Taken: dropping it leaves it running, and reaped in the background when it ends.
        m_idle.reset();
        if (!startIdleEngine()) break;
    }
    m_started.reset();
    tnUtils::ProcessStatus::status(L"stopping");
}

bool EngineLauncher::startIdleEngine() {
    // A name no other engine of the host sets: this service's, this launch's.
    const std::wstring name =
        std::wstring(kStartedEventName) + L"_" + std::to_wstring(::getpid()) + L"_" + std::to_wstring(++m_launches);
    m_started.reset();
    try {
        m_started.emplace(NamedEvent::create(name, ResetMode::Auto));
    } catch (const std::system_error& e) {
        serviceLog(3, L"Unable to create the engine-started event: %s", tnUtils::Strings::ToWide(e.what()));
        return false;
    }
    serviceLog(5, L"Initialising Halvex Transfer Engine.");
    SpawnOptions options({m_engineProgram.string(), "-accepted", tnUtils::Strings::ToNarrow(name)});
    options.stdinMode = Stdio::null();
    options.newSession = true;
    try {
        m_idle.emplace(ChildProcess::spawn(options));
    } catch (const std::system_error&) {
        m_idle.reset();
        serviceLog(3, L"Unable to launch new Halvex Transfer Engine.");
        return false;
    }
    return true;
}

void EngineLauncher::stopIdleEngine() {
    // Taken between the wake-up and now: it serves a control server already.
    if (m_started->tryTake()) {
        m_idle.reset();
        return;
    }
    m_idle->kill(SIGKILL);
    m_idle->wait(kReapWait);
    m_idle.reset();
}
