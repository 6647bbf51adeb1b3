#include "ProcessStatus.h"

#include <mutex>

namespace tnUtils::ProcessStatus {
namespace {
struct Status {
    std::mutex lock;
    // Spelt as the status pages have always shown it.
    std::wstring text = L"intialising";
};

Status& current() {
    // Never destroyed: a worker a service left to end by itself may still set
    // its status while the process runs its exit.
    static Status* const s = new Status;
    return *s;
}
}  // namespace

void status(const std::wstring& text) {
    auto& s = current();
    std::lock_guard guard(s.lock);
    s.text = text;
}

std::wstring status() {
    auto& s = current();
    std::lock_guard guard(s.lock);
    return s.text;
}

}  // namespace tnUtils::ProcessStatus
