#include "EngineLauncher.h"

#include <chrono>
#include <csignal>
#include <system_error>
#include <utility>

#include "EngineServiceSettings.h"
#include "NamedEvent.h"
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
    std::optional<NamedEvent> started;
    try {
        started.emplace(NamedEvent::create(kStartedEventName, ResetMode::Auto));
    } catch (const std::system_error& e) {
        serviceLog(3, L"Unable to create the engine-started event: %s", tnUtils::Strings::ToWide(e.what()));
    }
    if (started) startIdleEngine();
    // No service-discovery library on this platform: the engine port is not announced.
    serviceLog(6, L"Bonjour not available");
    tnUtils::ProcessStatus::status(L"running");

    // Without an event or a watched engine there is nothing to wait for.
    while (started && m_idle) {
        DescriptorWait engineEnded(m_idle->pidfd());
        const WaitResult woken = waitForAny({&*started, &engineEnded, &m_stop}, std::nullopt);
        if (!woken.signalled()) break;
        if (woken.index == kStop) {
            stopIdleEngine(*started);
            break;
        }
        if (woken.index == kEngineEnded) m_idle->wait(std::chrono::milliseconds(0));
        // Taken: dropping it leaves it running, and reaped in the background when it ends.
        m_idle.reset();
        startIdleEngine();
    }
    tnUtils::ProcessStatus::status(L"stopping");
}

void EngineLauncher::startIdleEngine() {
    serviceLog(5, L"Initialising Halvex Transfer Engine.");
    SpawnOptions options({m_engineProgram.string()});
    options.stdinMode = Stdio::null();
    options.newSession = true;
    try {
        m_idle.emplace(ChildProcess::spawn(options));
    } catch (const std::system_error&) {
        m_idle.reset();
        serviceLog(3, L"Unable to launch new Halvex Transfer Engine.");
    }
}

void EngineLauncher::stopIdleEngine(Waitable& startedEvent) {
    // Taken between the wake-up and now: it serves a control server already.
    if (startedEvent.tryTake()) {
        m_idle.reset();
        return;
    }
    m_idle->kill(SIGKILL);
    m_idle->wait(kReapWait);
    m_idle.reset();
}
