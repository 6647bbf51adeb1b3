#pragma once

#include <filesystem>
#include <optional>

#include "ChildProcess.h"
#include "Event.h"
#include "NamedEvent.h"

// Keeps one idle transfer engine waiting on this host.
//
// Exactly one engine is watched at a time. Each engine is started with an
// engine-started event of its own ("-accepted" and the name
// "HALVEX_ENGINE_STARTED_TRANSFER_<service pid>_<launch>", made before it
// starts), which it sets once a control server has connected to it: a signal
// of any other engine of the host (another instance's, under the engines'
// shared default name) is not its. Each signal of the watched engine's
// auto-reset event and each end of the watched engine starts the next idle
// engine at once. Engines taken for a transfer run on unwatched: each leads a
// session of its own and gets no parent-death signal, so it outlives the
// service and its terminal. At stop the idle engine is killed, so no engine
// the service started is left waiting; taken ones are left to their transfer.
class EngineLauncher {
public:
    // The start of each launch's event name.
    static constexpr const wchar_t* kStartedEventName = L"HALVEX_ENGINE_STARTED_TRANSFER";

    // engineProgram: the engine program, found beside the service's own.
    EngineLauncher(halvex::platform::Event& stopEvent, std::filesystem::path engineProgram);

    // The launcher thread's work, until the stop event; it ends early, leaving
    // the host without an idle engine, when an engine cannot be started or
    // the engine-started event cannot be made.
    void run();

private:
    // False when no engine could be started (logged).
    bool startIdleEngine();
    void stopIdleEngine();

    halvex::platform::Event& m_stop;
    std::filesystem::path m_engineProgram;
    unsigned m_launches = 0;
    std::optional<halvex::platform::ChildProcess> m_idle;
    // The watched engine's own engine-started event.
    std::optional<halvex::platform::NamedEvent> m_started;
};
