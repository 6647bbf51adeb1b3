#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Event.h"
#include "NamedEvent.h"

// The control server's quit event: the sync service's named event when the
// command line names one (opened, never made here), else a private one. The
// signals SIGTERM and SIGINT (the platform's process quit event) set it too.
// Everything that ends on it waits on event(): a watcher thread sets that
// when the named event or a signal comes.
class ControlQuitEvent {
public:
    // Null when the named event does not exist; throws std::system_error when
    // no event or signal handler can be made.
    static std::unique_ptr<ControlQuitEvent> make(const std::wstring& name);
    ~ControlQuitEvent();
    ControlQuitEvent(const ControlQuitEvent&) = delete;
    ControlQuitEvent& operator=(const ControlQuitEvent&) = delete;

    halvex::platform::Event& event() { return m_event; }
    // Sets the quit event (the named one too, when there is one).
    void set();

private:
    explicit ControlQuitEvent(std::optional<halvex::platform::NamedEvent> named);
    void watch();

    std::optional<halvex::platform::NamedEvent> m_named;
    halvex::platform::Event m_event{halvex::platform::ResetMode::Manual};
    halvex::platform::Event m_stopWatching{halvex::platform::ResetMode::Manual};
    std::thread m_watcher;
};
