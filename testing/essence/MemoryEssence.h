#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tnEssence.h"

// An essence over bytes in memory that reads and writes as an essence file
// does: a read past the end fills zeros and moves only over the bytes there
// were; a write at the position overwrites or extends. A write can be made to
// fail after a number of bytes, as a full disk does.
class MemoryEssence : public tnEssence {
public:
    static constexpr tnResult kWriteFailed = TN_E_WRITE;

    explicit MemoryEssence(std::vector<std::uint8_t> content = {}, bool open = true)
        : tnEssence(kNoFileManager), bytes(std::move(content)), m_open(open) {
        m_lastKnownSize = bytes.size();
        setPath(tn::Path::file(L"\\media\\klv.mxf"));
    }

    tnResult open(std::uint32_t) override {
        m_open = true;
        return TN_S_OK;
    }
    tnResult close() override {
        m_open = false;
        return TN_S_OK;
    }
    bool isOpen() const override { return m_open; }
    bool isRandomAccess() const override { return true; }
    bool exists() override { return true; }
    void setRecordState(std::int32_t state) override { m_recordState = state; }
    void refreshSize() override { noteSize(bytes.size()); }

    tnResult read(void* data, std::uint32_t length) override {
        std::uint32_t got = 0;
        // As the file essences: an empty read touches nothing (a reader may
        // hand an empty buffer, whose data may be null).
        if (m_position < bytes.size()) {
            got = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, bytes.size() - m_position));
            if (got != 0) std::memcpy(data, bytes.data() + m_position, got);
        }
        if (got < length) std::memset(static_cast<std::uint8_t*>(data) + got, 0, length - got);
        m_position += got;
        return TN_S_OK;
    }
    tnResult write(const void* data, std::uint32_t length) override {
        ++writes;
        const std::uint64_t room = failAfter < written ? 0 : failAfter - written;
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, room));
        if (m_position + count > bytes.size()) bytes.resize(m_position + count);
        if (count) std::memcpy(bytes.data() + m_position, data, count);
        m_position += count;
        written += count;
        return count == length ? TN_S_OK : kWriteFailed;
    }
    // A write elsewhere in the file; the position stays.
    tnResult writeAt(std::uint64_t position, std::uint32_t length, const void* data) override {
        const std::uint64_t kept = m_position;
        m_position = position;
        const tnResult result = write(data, length);
        m_position = kept;
        return result;
    }
    tnResult seek(std::uint64_t position) override {
        m_position = position;
        return TN_S_OK;
    }
    tnResult skip(std::uint64_t count) override {
        m_position += count;
        return TN_S_OK;
    }

    std::vector<std::uint8_t> bytes;
    std::uint64_t failAfter = UINT64_MAX;
    std::uint64_t written = 0;
    std::uint32_t writes = 0;

private:
    bool m_open;
};
