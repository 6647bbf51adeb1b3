#pragma once

#include <filesystem>
#include <optional>

#include "ChildProcess.h"
#include "Event.h"

// Keeps one idle transfer engine waiting on this host.
//
// Exactly one engine is watched at a time. An engine started without
// arguments sets the host's engine-started event once a control server has
// connected to it; each signal of that auto-reset event and each end of the
// watched engine starts the next idle engine at once. Engines taken for a
// transfer run on unwatched: each leads a session of its own and gets no
// parent-death signal, so it outlives the service and its terminal. At stop
// the idle engine is killed; taken ones are left alone.
class EngineLauncher {
public:
    static constexpr const wchar_t* kStartedEventName = L"HALVEX_ENGINE_STARTED_TRANSFER";

    // engineProgram: the engine program, found beside the service's own.
    EngineLauncher(halvex::platform::Event& stopEvent, std::filesystem::path engineProgram);

    // The launcher thread's work, until the stop event; it ends early, leaving
    // the host without an idle engine, when an engine cannot be started or
    // the engine-started event cannot be made.
    void run();

private:
    void startIdleEngine();
    void stopIdleEngine(halvex::platform::Waitable& startedEvent);

    halvex::platform::Event& m_stop;
    std::filesystem::path m_engineProgram;
    std::optional<halvex::platform::ChildProcess> m_idle;
};
