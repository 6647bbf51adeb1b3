/*
 * Keeps the NamedLock it tried as a member, so a lock won by the check stays held afterwards.
 */
#include "SingleInstance.h"

#include "NamedLock.h"

namespace tnUtils::SingleAppInstance {

SingleInstance::SingleInstance() = default;

// Defined here because deleting the lock needs NamedLock's full type, which the header only
// declares.
SingleInstance::~SingleInstance() = default;

bool SingleInstance::isAnotherRunning(const std::wstring& title) {
    m_lock = std::make_unique<halvex::platform::NamedLock>(title + L" Startup Mutex");
    return !m_lock->tryLock();
}

}  // namespace tnUtils::SingleAppInstance
