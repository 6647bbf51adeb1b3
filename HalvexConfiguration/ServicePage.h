#pragma once

#include <functional>
#include <string>

#include "ConfigSet.h"

// The service page's behaviour without its window: its state, its status text
// and the one action that writes anything, "Save and Restart Services".
class ServicePage {
public:
    // Shows one status text, replacing the one before.
    using StatusSink = std::function<void(const std::wstring&)>;

    explicit ServicePage(ConfigSet& config) : m_config(config) {}

    // 1 changed; else 0 when an installed service does not run; else 2.
    int state() const;
    bool saveEnabled() const { return m_config.m_changed || state() == 0; }
    // The status lines and what a save will do to the services.
    std::wstring statusText() const;

    // Stops the running services, saves and starts them again, each step's
    // status shown and followed by the status pause. A failed stop or save
    // starts again what was stopped and leaves the configuration changed.
    // True when the configuration was saved.
    bool saveAndRestart(const StatusSink& show);

private:
    ConfigSet& m_config;
};
