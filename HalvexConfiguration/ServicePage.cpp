/*
 * Reports the service states and carries out the save: stop, write, start again, with a status
 * text for each step. It all runs on the calling thread, which sleeps after each status text and
 * waits while services stop. The texts come from the states held in the ConfigSet, which its stop
 * and start methods refresh.
 */
#include "ServicePage.h"

#include <chrono>
#include <thread>

#include "Delays.h"

namespace {

// Each status line stays long enough to be read.
const tnUtils::Delays::Delay kStatusPause{L"KXRConfig.StatusPause", std::chrono::milliseconds(500)};

}  // namespace

int ServicePage::state() const {
    // The numbers are those of PageState. Unsaved edits (1) outrank an installed service that does
    // not run (0); the rest is 2, even with no service installed.
    if (m_config.m_changed) return 1;
    for (auto state : {m_config.m_controlState, m_config.m_engineState, m_config.m_indexerState}) {
        if (state != tnUtils::HalvexServer::STATUS_UNAVAILABLE && state != tnUtils::HalvexServer::STATUS_RUNNING) {
            return 0;
        }
    }
    return 2;
}

std::wstring ServicePage::statusText() const {
    bool anyRunning = false;
    bool anyStopped = false;
    std::wstring text = describeServices(m_config, anyRunning, anyStopped);
    if (anyRunning) {
        text += L"\r\nServices will be stopped and restarted to save the configuration";
    } else if (anyStopped) {
        text += L"\r\nServices will be started after saveing the configuration";
    }
    return text;
}

bool ServicePage::saveAndRestart(const StatusSink& show) {
    const auto status = [&](const wchar_t* line) {
        bool running = false;
        bool stopped = false;
        std::wstring text = describeServices(m_config, running, stopped);
        if (line) text += std::wstring(L"\r\n") + line;
        show(text);
        std::this_thread::sleep_for(kStatusPause.get());
    };
    bool anyRunning = false;
    bool anyStopped = false;
    // Taken before the stop, because StopServices overwrites the states these flags come from.
    describeServices(m_config, anyRunning, anyStopped);
    status(L"Stopping services");
    bool saved = false;
    if (m_config.StopServices()) {
        status(L"Saveing configuration");
        saved = m_config.Save();
    }
    if (!saved) {
        // Nothing was written to the registry: the services that ran take
        // up again the configuration they had.
        m_config.RestartStoppedServices();
        status(nullptr);
        return false;
    }
    // Reached only after a successful save, so a failed one leaves unsaved edits marked as
    // changed.
    m_config.m_changed = false;
    status(L"Configuration Saved");
    // Services that were already stopped before the save are started too, as statusText announces.
    if (anyRunning || anyStopped) {
        m_config.StartServices();
        status(L"Services started");
    }
    return true;
}
