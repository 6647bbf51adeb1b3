#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Bounds on what peers can make a program hold, whatever they send: how many
// connections one listener takes at once, and how many bytes the bodies being
// received hold in all.
namespace halvex::platform {

// The machine settings under Software\Tolvern\Halvex, read at each call:
// "Maximum Connections Per Listener" (a DWORD; 256 when absent or 0) and
// "Receiving Bodies Budget MB" (a DWORD of MiB; 512 when absent or 0), in bytes.
std::size_t connectionsPerListener();
std::size_t receivingBodiesBudget();

// How many connections one listener holds at once. A connection holds a Slot
// from its accept until it is closed; a listener that gets none refuses the
// connection.
class ConnectionLimit {
public:
    // Refusals are logged at most this often: a peer that keeps trying must
    // not fill the log.
    static constexpr std::chrono::seconds kRefusalLogInterval{60};

    explicit ConnectionLimit(std::size_t most = connectionsPerListener());

    class Slot {
    public:
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        ~Slot();

    private:
        friend class ConnectionLimit;
        struct Count;
        explicit Slot(std::shared_ptr<Count> count) : m_count(std::move(count)) {}
        void release() noexcept;
        std::shared_ptr<Count> m_count;
    };

    // A slot, or nothing when every one is held.
    std::optional<Slot> take();
    std::size_t held() const;
    std::size_t most() const { return m_most; }

    // Counts one refused connection. When a log line is due (the first
    // refusal, then the first after a quiet interval), how many were refused
    // since the last line, this one included; nothing otherwise.
    std::optional<std::size_t> refused();

private:
    std::size_t m_most;
    std::shared_ptr<Slot::Count> m_count;
};

// The bytes that the bodies being received hold, against one budget per
// program. A receiver claims the store of its body before it grows it; when a
// growth would pass the budget, the largest body being received is refused:
// this one, or another whose owner is woken to give it up.
class BodyBudget {
public:
    // The program's budget: receivingBodiesBudget() when first used.
    static BodyBudget& program();

    explicit BodyBudget(std::size_t bytes);
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    void setLimit(std::size_t bytes);
    std::size_t limit() const;
    // What the unrefused claims hold now.
    std::size_t held() const;

    // One body being received, from its first byte of store until it is
    // whole or given up.
    class Claim {
    public:
        // wake: ends the owner's wait for more of the body once another
        // body's growth refused this one. It runs on that body's thread,
        // under the budget's lock: it may only wake (shut a socket down, set
        // a flag), never take the budget.
        Claim(BodyBudget& budget, std::function<void()> wake);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        // The body is to hold this many bytes in all; false when it is
        // refused (now or earlier), and it holds nothing then. While a store
        // grows by copying, it holds the old bytes and the new store at once:
        // size (the new store alone) is what it is ranked by meanwhile.
        bool reserve(std::size_t bytes);
        bool reserve(std::size_t bytes, std::size_t size);
        bool refused() const;

    private:
        friend class BodyBudget;
        BodyBudget& m_budget;
        std::function<void()> m_wake;
        std::size_t m_bytes = 0;
        std::size_t m_size = 0;
        bool m_refused = false;
    };

private:
    // The largest unrefused claim other than the one given.
    Claim* largestOther(const Claim& self) const;
    void refuse(Claim& claim);

    mutable std::mutex m_lock;
    std::size_t m_limit;
    std::size_t m_held = 0;
    std::vector<Claim*> m_claims;
};

}  // namespace halvex::platform
