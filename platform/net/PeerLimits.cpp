/*
 * Counts connections and received body bytes against limits read from the registry settings.
 * ConnectionLimit hands out Slots that give their place back when destroyed. BodyBudget keeps a
 * list of live Claims; a claim that grows past the limit causes larger ones to be refused, or is
 * refused itself. Each class does its counting under one mutex, and Claims use the mutex of their
 * budget.
 */
#include "PeerLimits.h"

#include <algorithm>
#include <utility>

#include "RegistryStore.h"

namespace halvex::platform {

namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\Tolvern\\Halvex";
constexpr std::size_t kDefaultConnections = 256;
constexpr std::size_t kDefaultBodiesMB = 512;

// A DWORD setting; the default when it is absent, of another type or 0.
std::size_t setting(const wchar_t* name, std::size_t fallback) {
    if (const auto key = RegKey::open(RegRoot::LocalMachine, kSettingsKey)) {
        if (const auto value = key->value(name)) {
            if (const auto number = value->asDword(); number && *number != 0) return *number;
        }
    }
    return fallback;
}

}  // namespace

std::size_t connectionsPerListener() { return setting(L"Maximum Connections Per Listener", kDefaultConnections); }

std::size_t receivingBodiesBudget() { return setting(L"Receiving Bodies Budget MB", kDefaultBodiesMB) << 20; }

// Shared by the limit and its slots through shared_ptr, so a slot may outlive the ConnectionLimit
// it came from.
struct ConnectionLimit::Slot::Count {
    std::mutex lock;
    std::size_t held = 0;
    std::size_t refusedSinceLine = 0;
    std::optional<std::chrono::steady_clock::time_point> lastLine;
};

ConnectionLimit::Slot& ConnectionLimit::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        m_count = std::move(other.m_count);
    }
    return *this;
}

ConnectionLimit::Slot::~Slot() { release(); }

void ConnectionLimit::Slot::release() noexcept {
    if (!m_count) return;
    {
        std::lock_guard hold(m_count->lock);
        --m_count->held;
    }
    // Only after the guard is gone: this may drop the last reference and destroy the mutex with
    // the Count.
    m_count.reset();
}

ConnectionLimit::ConnectionLimit(std::size_t most)
    : m_most(std::max<std::size_t>(most, 1)), m_count(std::make_shared<Slot::Count>()) {}

std::optional<ConnectionLimit::Slot> ConnectionLimit::take() {
    std::lock_guard hold(m_count->lock);
    if (m_count->held >= m_most) return std::nullopt;
    ++m_count->held;
    return Slot(m_count);
}

std::size_t ConnectionLimit::held() const {
    std::lock_guard hold(m_count->lock);
    return m_count->held;
}

std::optional<std::size_t> ConnectionLimit::refused() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard hold(m_count->lock);
    ++m_count->refusedSinceLine;
    // Refusals at 0, 10, 20 and 61 seconds give 1, nothing, nothing and 3: the count goes on while
    // no line is due.
    if (m_count->lastLine && now - *m_count->lastLine < kRefusalLogInterval) return std::nullopt;
    m_count->lastLine = now;
    return std::exchange(m_count->refusedSinceLine, 0);
}

BodyBudget& BodyBudget::program() {
    static BodyBudget budget(receivingBodiesBudget());
    return budget;
}

BodyBudget::BodyBudget(std::size_t bytes) : m_limit(bytes) {}

void BodyBudget::setLimit(std::size_t bytes) {
    std::lock_guard hold(m_lock);
    // A lower limit refuses nobody here; it takes effect at the next reserve that grows a claim.
    m_limit = bytes;
}

std::size_t BodyBudget::limit() const {
    std::lock_guard hold(m_lock);
    return m_limit;
}

std::size_t BodyBudget::held() const {
    std::lock_guard hold(m_lock);
    return m_held;
}

BodyBudget::Claim* BodyBudget::largestOther(const Claim& self) const {
    Claim* largest = nullptr;
    for (Claim* claim : m_claims) {
        if (claim == &self || claim->m_refused) continue;
        if (!largest || claim->m_size > largest->m_size) largest = claim;
    }
    return largest;
}

// The caller holds m_lock. The bytes go to zero together with the flag, so the destructor's
// subtraction later takes nothing off twice.
void BodyBudget::refuse(Claim& claim) {
    m_held -= claim.m_bytes;
    claim.m_bytes = 0;
    claim.m_size = 0;
    claim.m_refused = true;
}

BodyBudget::Claim::Claim(BodyBudget& budget, std::function<void()> wake) : m_budget(budget), m_wake(std::move(wake)) {
    std::lock_guard hold(m_budget.m_lock);
    m_budget.m_claims.push_back(this);
}

BodyBudget::Claim::~Claim() {
    // Waits for a reserve running on another thread, which may be about to call this claim's
    // m_wake.
    std::lock_guard hold(m_budget.m_lock);
    m_budget.m_held -= m_bytes;
    std::erase(m_budget.m_claims, this);
}

bool BodyBudget::Claim::reserve(std::size_t bytes) { return reserve(bytes, bytes); }

bool BodyBudget::Claim::reserve(std::size_t bytes, std::size_t size) {
    std::lock_guard hold(m_budget.m_lock);
    if (m_refused) return false;
    if (bytes <= m_bytes) {
        m_budget.m_held -= m_bytes - bytes;
        m_bytes = bytes;
        m_size = size;
        return true;
    }
    const std::size_t more = bytes - m_bytes;
    while (m_budget.m_held + more > m_budget.m_limit) {
        // With a limit of 100, claims of 30, 50 and 20 fill it. The 30 growing to 45 needs 15
        // more: the 50 is refused, held falls to 50 and ends at 65. Growing to 50 instead would
        // tie, and the growing claim goes.
        Claim* largest = m_budget.largestOther(*this);
        // This body, grown, would be the largest (ties included): it goes.
        if (!largest || largest->m_size <= size) {
            m_budget.refuse(*this);
            return false;
        }
        m_budget.refuse(*largest);
        if (largest->m_wake) largest->m_wake();
    }
    m_budget.m_held += more;
    m_bytes = bytes;
    m_size = size;
    return true;
}

bool BodyBudget::Claim::refused() const {
    std::lock_guard hold(m_budget.m_lock);
    return m_refused;
}

}  // namespace halvex::platform
