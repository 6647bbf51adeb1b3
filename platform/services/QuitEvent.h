#pragma once

#include <termios.h>

#include <thread>

#include "Event.h"

// How a service is told to stop: SIGTERM (what a service manager sends) and
// SIGINT (Ctrl-C on its console) set the process's quit event, and the
// service's main loop, waiting on the event beside its work, stops cleanly.
namespace halvex::platform {

// The process's quit event, manual-reset: once set it stays set. The first
// call installs the handlers of SIGTERM and SIGINT, which stay for the life of
// the process, and unblocks both signals in the calling thread. Only a
// program's own code calls it, never a module loaded into a program: signal
// handlers belong to the whole process. The handlers replace an ignored
// SIGINT too (a program started in the background of a shell): a service stops
// at either signal. Throws std::system_error when the event or a handler cannot
// be made.
Event& quitEvent();

// While it lives, a key pressed on the program's console sets the quit event:
// the terminal hands over each key at once instead of whole lines, and gets its
// settings back afterwards. Without a console (standard input is no terminal)
// it does nothing.
class ConsoleQuitKey {
public:
    ConsoleQuitKey();
    ~ConsoleQuitKey();
    ConsoleQuitKey(const ConsoleQuitKey&) = delete;
    ConsoleQuitKey& operator=(const ConsoleQuitKey&) = delete;

    // True while a console is watched.
    bool watching() const { return m_watcher.joinable(); }

private:
    void watch(Event& quit);

    termios m_saved{};
    Event m_stop{ResetMode::Manual};
    std::thread m_watcher;
};

}  // namespace halvex::platform
