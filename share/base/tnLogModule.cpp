/*
 * Keeps the log module name in a function-local static, made on first use; reads copy it while
 * holding the lock.
 */
#include "tnLogModule.h"

#include <mutex>

namespace {

std::mutex& nameLock() {
    static std::mutex lock;
    return lock;
}

std::wstring& moduleName() {
    static std::wstring name = L"Halvex";
    return name;
}

}  // namespace

std::wstring tnLogModule() {
    std::lock_guard guard(nameLock());
    return moduleName();
}

void tnSetLogModule(const std::wstring& name) {
    std::lock_guard guard(nameLock());
    moduleName() = name;
}
