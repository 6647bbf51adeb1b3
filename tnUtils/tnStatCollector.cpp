/*
 * Keeps a table of named 64-bit counters by id and turns it into JSON text. The constructor enters
 * the initial names, callers then add to or set values, and asJson renders the entries present at
 * that moment under one lock. Once an object is built, its reads and changes of the table hold its
 * mutex.
 */
#include "tnStatCollector.h"

#include <json/json.h>

#include "StringUtilities.h"

namespace {
struct NamedStat {
    std::int32_t id;
    const wchar_t* name;
};

constexpr NamedStat kInitialStats[] = {
    {tnStatCollector::kBytesRead, L"BytesRead"},
    {tnStatCollector::kBytesWritten, L"BytesWritten"},
    {tnStatCollector::kFramesTransferred, L"FramesTransferred"},
    {tnStatCollector::kTranscoded, L"Transcoded"},
    {tnStatCollector::kTransferStatus, L"TransferStatus"},
};
}  // namespace

tnStatCollector& tnStatCollector::Singleton() {
    static tnStatCollector collector;
    return collector;
}

tnStatCollector::tnStatCollector() {
    // Indexing creates each entry with value 0, so these names show up in the JSON before anything
    // is counted.
    for (const auto& stat : kInitialStats) m_stats[stat.id].name = stat.name;
}

tnStatCollector::tnStatCollector(const tnStatCollector& other) {
    std::lock_guard guard(other.m_lock);
    m_stats = other.m_stats;
}

tnStatCollector& tnStatCollector::operator=(const tnStatCollector& other) {
    if (this != &other) {
        // scoped_lock takes both mutexes without deadlock when two threads assign in opposite
        // directions. The self check above keeps it from locking one mutex twice.
        std::scoped_lock guard(m_lock, other.m_lock);
        m_stats = other.m_stats;
    }
    return *this;
}

tnStatCollector::~tnStatCollector() = default;

void tnStatCollector::SetStatName(std::int32_t id, const std::wstring& name) {
    std::lock_guard guard(m_lock);
    m_stats[id].name = name;
}

// Takes no lock itself: the 64-bit overload does, and a std::mutex must not be locked twice by one
// thread.
void tnStatCollector::AddStat(std::int32_t id, std::uint32_t amount) { AddStat(id, std::uint64_t{amount}); }

void tnStatCollector::AddStat(std::int32_t id, std::uint64_t amount) {
    std::lock_guard guard(m_lock);
    m_stats[id].value += amount;
}

void tnStatCollector::SetStat(std::int32_t id, std::uint32_t value) {
    std::lock_guard guard(m_lock);
    m_stats[id].value = value;
}

std::uint64_t tnStatCollector::GetStat(std::int32_t id) {
    std::lock_guard guard(m_lock);
    return m_stats[id].value;
}

std::wstring tnStatCollector::asJson() {
    std::lock_guard guard(m_lock);
    Json::Value root(Json::objectValue);
    for (const auto& [id, entry] : m_stats) {
        root[tnUtils::Strings::ToUtf8(entry.name)] = Json::Value(Json::UInt64{entry.value});
    }
    Json::StyledWriter writer;
    return tnUtils::Strings::ToWide(writer.write(root));
}
