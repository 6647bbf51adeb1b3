#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tnEssence.h"

// An essence over bytes in memory that records what it was asked to do, with
// answers a test can script: a failing open, a read that fails after leaving
// rubbish in the caller's buffer, a frame read that ends short.
class ScriptedEssence : public tnEssence {
public:
    explicit ScriptedEssence(std::vector<std::uint8_t> bytes = {})
        : tnEssence(kNoFileManager), bytes(std::move(bytes)) {}

    tnResult open(std::uint32_t kind) override {
        calls.push_back("open " + std::to_string(kind));
        if (tnFailed(openResult)) return openResult;
        m_essenceKind = kind;
        m_open = true;
        return TN_S_OK;
    }
    tnResult close() override {
        calls.push_back("close");
        m_open = false;
        return TN_S_OK;
    }
    bool isOpen() const override { return m_open; }
    bool isRandomAccess() const override { return true; }
    bool exists() override { return true; }
    void setRecordState(std::int32_t state) override { m_recordState = state; }
    std::int32_t recordState() override { return m_recordState; }

    tnResult seek(std::uint64_t position) override {
        calls.push_back("seek " + std::to_string(position));
        if (tnFailed(seekResult)) return seekResult;
        m_position = position;
        return TN_S_OK;
    }
    tnResult skip(std::uint64_t count) override {
        m_position += count;
        return TN_S_OK;
    }
    tnResult read(void* data, std::uint32_t length) override {
        calls.push_back("read " + std::to_string(length));
        auto* out = static_cast<std::uint8_t*>(data);
        if (failReads) {
            std::memset(out, 0xAA, length);
            return TN_E_READ;
        }
        std::uint32_t got = 0;
        if (m_position < bytes.size()) {
            got = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, bytes.size() - m_position));
            std::memcpy(out, bytes.data() + m_position, got);
        }
        // Past the end the caller's buffer is left as it was.
        m_position += length;
        return TN_S_OK;
    }
    tnResult readFrame(std::uint32_t, std::uint32_t unitIndex, std::uint64_t, std::uint32_t, std::uint32_t,
                       std::uint32_t, std::uint32_t, void*, std::uint32_t*, std::uint32_t*) override {
        frameIndexes.push_back(unitIndex);
        return frameResult;
    }

    void setRecordStateField(std::int32_t state) { m_recordState = state; }

    std::vector<std::uint8_t> bytes;
    std::vector<std::string> calls;
    std::vector<std::uint32_t> frameIndexes;
    tnResult openResult = TN_S_OK;
    tnResult seekResult = TN_S_OK;
    tnResult frameResult = TN_S_OK;
    bool failReads = false;

private:
    bool m_open = false;
};
