/*
 * Gives the movie-writing tests their surroundings. A test builds a sampling from key and value
 * pairs, turns it into a composition, lets the code under test write into the memory essence, then
 * cuts atoms out of the bytes and reads numbers from them. The byte helpers take a plain string,
 * so they serve a lone sample description as well as a whole movie.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnEssence.h"
#include "tnFrameRateHelper.h"
#include "tnPath.h"

// What the movie-writing tests share: an essence that writes into memory,
// big-endian reads of its bytes, and compositions of one video sampling.
namespace mov_test {

namespace keys = tnAttributeKeys;

// An essence that writes into memory, where a test can look.
class MemoryEssence : public tnEssence {
public:
    MemoryEssence() : tnEssence(kNoFileManager) { setPath(tn::Path::file(L"\\out\\movie.mov")); }
    tnResult create() override {
        bytes.clear();
        m_position = 0;
        m_open = true;
        return 0;
    }
    // Unlike create, this keeps the bytes and the write position.
    tnResult openReadWrite() override {
        m_open = true;
        return 0;
    }
    tnResult close() override {
        m_open = false;
        return 0;
    }
    bool isOpen() const override { return m_open; }
    bool isRandomAccess() const override { return true; }
    bool exists() override { return true; }
    void setRecordState(std::int32_t) override {}
    // Overwrites in place and grows the string only when the write ends past it; after a seek
    // beyond the end the gap fills with zeros. A write refused by failAt changes neither bytes nor
    // position.
    tnResult write(const void* data, std::uint32_t length) override {
        if (m_position + length > failAt) return TN_E_WRITE;
        if (bytes.size() < m_position + length) bytes.resize(m_position + length);
        std::memcpy(bytes.data() + m_position, data, length);
        m_position += length;
        return 0;
    }
    tnResult writeAt(std::uint64_t position, std::uint32_t length, const void* data) override {
        // The position is put back afterwards, so patching earlier bytes does not move the place
        // of the next sequential write.
        const std::uint64_t keep = m_position;
        m_position = position;
        write(data, length);
        m_position = keep;
        return 0;
    }
    tnResult seek(std::uint64_t position) override {
        m_position = position;
        return 0;
    }

    std::string bytes;
    // Writes that would end past this fail.
    std::uint64_t failAt = UINT64_MAX;

private:
    bool m_open = false;
};

// The inner cast to an unsigned byte keeps a char of 0x80 or more from spreading its sign over the
// higher bytes. at() throws when the string is too short.
inline std::uint32_t be32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes.at(at))) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes.at(at + 1))) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes.at(at + 2))) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes.at(at + 3)));
}
inline std::uint32_t be16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes.at(at))) << 8 |
           static_cast<std::uint8_t>(bytes.at(at + 1));
}

// The payload of the first atom of the type from a position on.
inline std::string body(const std::string& bytes, const char* type, std::size_t from = 0) {
    // A plain search for the letters, not a walk of the tree, so from has to skip earlier places
    // that hold them. The size before the type counts the 8-byte header: 24 gives a payload of 16.
    const std::size_t at = bytes.find(type, from);
    if (at == std::string::npos || at < 4) return {};
    return bytes.substr(at + 4, be32(bytes, at - 4) - 8);
}

// A composition of one video sampling (and audio when channels are given).
inline compositionInfo description(const tnVS& sampling, EFrameRate rate, std::uint32_t frames = 10,
                                   std::uint32_t channels = 0) {
    compositionInfo info;
    info.name = L"clip";
    info.videoFrameRate = rate;
    info.timecodeRate = rate;
    if (!sampling.empty()) {
        info.videoSamplings = {sampling};
        info.videoTrackCount = 1;
    }
    info.duration = frames;
    info.aspect = 2;
    if (channels) {
        info.channelCount = channels;
        info.audioTrackCount = channels;
        info.bitsPerSample = 16;
        // A group has to hold a whole number of samples. At 30000/1001 one frame lasts 1601.6
        // samples, but five last 48000 * 1001 * 5 / 30000 = 8008. At 24000/1001 a single frame
        // already gives 2002, and at 25 it gives 1920.
        info.audioFrameGroup = tnFrameRateHelper::isFractional(rate) && rate != TN_FR_23_976 ? 5 : 1;
        std::uint32_t num = 0;
        std::uint32_t den = 0;
        tnFrameRateHelper::toRational(rate, num, den);
        info.audioSamplesPerGroup = 48000 * den * info.audioFrameGroup / num;
        info.byteOrder = 2;
    }
    return info;
}

inline tnVS sampling(const wchar_t* family,
                     std::initializer_list<std::pair<const std::wstring*, tnAttributes::Value>> values) {
    tnVS s;
    s.set(keys::kFamily, family);
    for (const auto& [key, value] : values) {
        if (value.type() == tnAttributes::Value::Int) {
            s.set(*key, value.asInt());
        } else {
            s.set(*key, value.asString());
        }
    }
    // The display size of a sampling that states only the stored one.
    if (!s.hasAttribute(keys::kDisplayWidth)) s.set(keys::kDisplayWidth, s.getInt(keys::kStoredWidth, 1920));
    if (!s.hasAttribute(keys::kDisplayHeight)) s.set(keys::kDisplayHeight, s.getInt(keys::kStoredHeight, 1080));
    return s;
}

}  // namespace mov_test
