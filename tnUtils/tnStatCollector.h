#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tnExport.h"

// Numbered statistics of a transfer, added up from any thread of the process
// and rendered as JSON for the status replies.
class TN_EXPORT tnStatCollector {
public:
    static constexpr std::int32_t kBytesRead = 0x10000;
    static constexpr std::int32_t kBytesWritten = 0x10001;
    static constexpr std::int32_t kFramesTransferred = 0x10002;
    static constexpr std::int32_t kTranscoded = 0x10003;
    static constexpr std::int32_t kTransferStatus = 0x10004;

    // The process's collector, made on first use. Programs call it early, before
    // other threads start.
    static tnStatCollector& Singleton();

    tnStatCollector();
    // A copy takes the table; each copy has a lock of its own.
    tnStatCollector(const tnStatCollector& other);
    tnStatCollector& operator=(const tnStatCollector& other);
    virtual ~tnStatCollector();

    // Every operation that names an id makes its entry (no name, value 0) when missing.
    void SetStatName(std::int32_t id, const std::wstring& name);
    void AddStat(std::int32_t id, std::uint32_t amount);
    void AddStat(std::int32_t id, std::uint64_t amount);
    void SetStat(std::int32_t id, std::uint32_t value);
    std::uint64_t GetStat(std::int32_t id);

    // One member per entry in id order, keyed by name; entries sharing a name
    // (unnamed ones, say) end as one member with the last value.
    std::wstring asJson();

private:
    struct Entry {
        std::wstring name;
        std::uint64_t value = 0;
    };

    std::map<std::int32_t, Entry> m_stats;
    mutable std::mutex m_lock;
};
