#pragma once

#include <memory>
#include <string>

#include "tnExport.h"

namespace halvex::platform {
class NamedLock;
}

namespace tnUtils::SingleAppInstance {

// Tells a desktop program whether another copy of it runs, through the named
// start-up lock "<title> Startup Mutex". The object holds the lock while it
// lives; destroying it (or the process ending) lets the next copy start.
class TN_EXPORT SingleInstance {
public:
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when another holder has the lock, or when it cannot be made (so a
    // program that cannot tell stays out of the way).
    bool isAnotherRunning(const std::wstring& title);

private:
    std::unique_ptr<halvex::platform::NamedLock> m_lock;
};

}  // namespace tnUtils::SingleAppInstance
