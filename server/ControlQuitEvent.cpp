/*
 * Merges up to three sources of a quit into one event: a call of set(), the process quit event and
 * an optional named event. A watcher thread waits on the last two and passes a wake-up on to the
 * private event. The destructor wakes and joins that thread before the events go.
 */
#include "ControlQuitEvent.h"

#include <vector>

#include "QuitEvent.h"

using halvex::platform::Waitable;

std::unique_ptr<ControlQuitEvent> ControlQuitEvent::make(const std::wstring& name) {
    std::optional<halvex::platform::NamedEvent> named;
    if (!name.empty()) {
        named = halvex::platform::NamedEvent::open(name);
        if (!named) return nullptr;
    }
    // Called before the watcher exists so that a failure reaches make()'s caller; an exception
    // escaping the thread would end the program.
    halvex::platform::quitEvent();
    return std::unique_ptr<ControlQuitEvent>(new ControlQuitEvent(std::move(named)));
}

ControlQuitEvent::ControlQuitEvent(std::optional<halvex::platform::NamedEvent> named)
    : m_named(std::move(named)), m_watcher([this] { watch(); }) {}

ControlQuitEvent::~ControlQuitEvent() {
    m_stopWatching.set();
    m_watcher.join();
}

void ControlQuitEvent::set() {
    if (m_named) m_named->set();
    m_event.set();
}

void ControlQuitEvent::watch() {
    // m_stopWatching has to stay first: index 0 below means that the object is being destroyed,
    // not that a quit came.
    std::vector<Waitable*> objects{&m_stopWatching, &halvex::platform::quitEvent()};
    if (m_named) objects.push_back(&*m_named);
    const auto woke = halvex::platform::waitForAny(objects, std::nullopt);
    // A failed wait stops the program as a quit would, rather than leave it
    // deaf to the sync service.
    if (!woke.signalled() || woke.index != 0) m_event.set();
}
