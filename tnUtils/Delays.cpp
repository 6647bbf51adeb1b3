/*
 * Keeps the program's named delays in one table, where their lengths can be changed while it runs.
 * A Delay registers its name and holds a pointer to the table's entry; its length is worked out
 * again at each get(), so set(), reset() and setScale() act from the next read on. A length fixed
 * by set() goes before the scaled standard one.
 */
#include "Delays.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace tnUtils::Delays {

namespace detail {
// Name and standard length never change after construction and the fixed length is atomic, so an
// entry is read without the table's lock.
struct Entry {
    Entry(std::wstring_view n, std::chrono::milliseconds s) : name(n), standard(s) {}
    const std::wstring name;
    const std::chrono::milliseconds standard;
    std::atomic<std::int64_t> fixedMs{-1};  // -1: the standard length, scaled
};
}  // namespace detail

namespace {
using detail::Entry;
using std::chrono::milliseconds;

bool validScale(double factor) { return std::isfinite(factor) && factor > 0; }

double scaleFromEnvironment() {
    const char* text = std::getenv("HALVEX_DELAY_SCALE");
    if (!text) return 1.0;
    double factor = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, factor);
    // The whole text must be a number: "0.5x" stops before the end and counts as 1.0, as do an
    // empty text, zero and negative factors.
    return error == std::errc() && stop == end && validScale(factor) ? factor : 1.0;
}

class Table {
public:
    // The first declaration of a name decides its standard length; a later one shares the entry
    // and its own length is ignored.
    Entry& declare(std::wstring_view name, milliseconds standard) {
        std::lock_guard hold(m_lock);
        auto found = m_entries.find(name);
        if (found == m_entries.end()) {
            found = m_entries.emplace(std::wstring(name), std::make_unique<Entry>(name, standard)).first;
        }
        return *found->second;
    }

    Entry* find(std::wstring_view name) {
        std::lock_guard hold(m_lock);
        const auto found = m_entries.find(name);
        return found == m_entries.end() ? nullptr : found->second.get();
    }

    // A standard of 5000 ms at scale 0.1 gives 500 ms. A positive standard never drops below 1 ms,
    // while a standard of 0 stays 0 and a fixed length is not scaled.
    milliseconds lengthOf(const Entry& entry) const {
        const std::int64_t fixed = entry.fixedMs.load(std::memory_order_relaxed);
        if (fixed >= 0) return milliseconds(fixed);
        if (entry.standard.count() <= 0) return milliseconds(0);
        const double scaled = static_cast<double>(entry.standard.count()) * scale();
        return milliseconds(std::max<std::int64_t>(1, std::llround(scaled)));
    }

    std::vector<std::pair<std::wstring, milliseconds>> all() {
        std::lock_guard hold(m_lock);
        std::vector<std::pair<std::wstring, milliseconds>> out;
        for (const auto& [name, entry] : m_entries) out.emplace_back(name, lengthOf(*entry));
        return out;
    }

    double scale() const { return m_scale.load(std::memory_order_relaxed); }
    void setScale(double factor) { m_scale.store(factor, std::memory_order_relaxed); }

private:
    std::atomic<double> m_scale{scaleFromEnvironment()};
    std::mutex m_lock;
    // Entries never go: a Delay of a module that was unloaded and loaded
    // again finds its entry still there.
    std::map<std::wstring, std::unique_ptr<Entry>, std::less<>> m_entries;
};

// Never destroyed: delays may be read by static objects of any module while
// the process ends.
Table& theTable() {
    // Built on first use, so a Delay at namespace scope can register whatever the order of static
    // initialisation.
    static Table* table = new Table();
    return *table;
}

}  // namespace

Delay::Delay(std::wstring_view name, milliseconds standard) : m_entry(&theTable().declare(name, standard)) {}

milliseconds Delay::get() const { return theTable().lengthOf(*m_entry); }

const std::wstring& Delay::name() const { return m_entry->name; }

double scale() { return theTable().scale(); }

bool setScale(double factor) {
    if (!validScale(factor)) return false;
    theTable().setScale(factor);
    return true;
}

bool set(std::wstring_view name, milliseconds length) {
    Entry* entry = theTable().find(name);
    // Negative lengths are refused because -1 in the entry means that none is fixed. A name must
    // have been declared before it can be set.
    if (!entry || length.count() < 0) return false;
    entry->fixedMs.store(length.count());
    return true;
}

bool reset(std::wstring_view name) {
    Entry* entry = theTable().find(name);
    if (!entry) return false;
    entry->fixedMs.store(-1);
    return true;
}

std::vector<std::pair<std::wstring, milliseconds>> table() { return theTable().all(); }

}  // namespace tnUtils::Delays
