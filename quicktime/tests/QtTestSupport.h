#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MemoryEssence.h"
#include "tnComposition.h"
#include "tnEssence.h"
#include "tnMov.h"
#include "tnPath.h"

// What the QuickTime tests share: a movie file in memory, and atoms built
// byte by byte, so each test states the few bytes its case is about.
namespace qt_test {

// The movie's bytes in memory, read as an essence file reads them (a read past
// the end gives zeros and moves only over the bytes there were), counting the
// reads; frame reads take their bytes at data offset + byte offset.
class MovieEssence : public MemoryEssence {
public:
    explicit MovieEssence(const std::string& content, const wchar_t* path = L"\\media\\movie.mov")
        : MemoryEssence(std::vector<std::uint8_t>(content.begin(), content.end()), false) {
        setPath(tn::Path::file(path));
    }

    tnResult open(std::uint32_t kind) override {
        m_essenceKind = kind;
        return MemoryEssence::open(kind);
    }
    std::int32_t recordState() override { return m_recordState; }
    tnResult read(void* data, std::uint32_t length) override {
        ++reads;
        return MemoryEssence::read(data, length);
    }
    tnResult readFrame(std::uint32_t, std::uint32_t, std::uint64_t byteOffset, std::uint32_t, std::uint32_t length,
                       std::uint32_t, std::uint32_t, void* data, std::uint32_t*, std::uint32_t* lengthRead) override {
        const std::uint64_t at = m_dataOffset + byteOffset;
        std::uint32_t got = 0;
        if (at < bytes.size()) {
            got = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, bytes.size() - at));
            std::memcpy(data, bytes.data() + at, got);
        }
        *lengthRead = got;
        return got > 0 ? TN_S_OK : TN_S_RECORDING_FINISHED;
    }

    std::uint32_t reads = 0;
};

// ---------------------------------------------------------------- bytes

inline std::string be(std::uint64_t value, int bytes) {
    std::string out(static_cast<std::size_t>(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    return out;
}
inline std::string be16(std::uint64_t value) { return be(value, 2); }
inline std::string be32(std::uint64_t value) { return be(value, 4); }
inline std::string be64(std::uint64_t value) { return be(value, 8); }
inline std::string zeros(std::size_t count) { return std::string(count, '\0'); }

// An atom: its 32-bit size, its type, then the payload.
inline std::string atom(const std::string& type, const std::string& payload) {
    return be32(8 + payload.size()) + type + payload;
}
// A full atom: version and flags before the payload.
inline std::string fullAtom(const std::string& type, const std::string& payload, std::uint32_t versionFlags = 0) {
    return atom(type, be32(versionFlags) + payload);
}

// A table atom: version and flags, the entry count, then the entries.
inline std::string table(const std::string& type, const std::vector<std::string>& entries) {
    std::string body;
    for (const auto& entry : entries) body += entry;
    return fullAtom(type, be32(entries.size()) + body);
}

inline std::string mvhd(std::uint32_t timescale, std::uint32_t duration) {
    return fullAtom("mvhd", zeros(8) + be32(timescale) + be32(duration) + zeros(80));
}

// A version 0 'tkhd' with the duration and the picture size in whole pixels.
inline std::string tkhd(std::uint32_t duration, std::uint32_t width, std::uint32_t height) {
    return fullAtom("tkhd",
                    zeros(8) + zeros(8) + be32(duration) + zeros(8 + 8 + 36) + be32(width << 16) + be32(height << 16));
}

inline std::string mdhd(std::uint32_t timescale, std::uint32_t duration) {
    return fullAtom("mdhd", zeros(8) + be32(timescale) + be32(duration) + zeros(4));
}

inline std::string hdlr(const std::string& subtype) { return fullAtom("hdlr", "mhlr" + subtype + zeros(12)); }

inline std::string selfReference() { return fullAtom("dref", be32(1) + fullAtom("url ", "", 1)); }

// A video sample description of 86 bytes and its child atoms.
inline std::string videoEntry(const std::string& format, std::uint16_t width, std::uint16_t height,
                              const std::string& children = "", std::uint16_t dataRef = 1) {
    const std::string fixed = zeros(6) + be16(dataRef) + zeros(2 + 2 + 4 + 4 + 4) + be16(width) + be16(height) +
                              be32(0x00480000) + be32(0x00480000) + zeros(4) + be16(1) + zeros(32) + be16(24) +
                              be16(0xFFFF);
    return atom(format, fixed + children);
}

// A version 0 sound sample description.
inline std::string audioEntry(const std::string& format, std::uint16_t channels, std::uint16_t sampleSize,
                              std::uint32_t rate, const std::string& children = "") {
    return atom(format, zeros(6) + be16(1) + be16(0) + zeros(2 + 4) + be16(channels) + be16(sampleSize) + zeros(4) +
                            be32(rate << 16) + children);
}

inline std::string stsdOf(const std::string& entry) { return fullAtom("stsd", be32(1) + entry); }

inline std::string sttsOf(std::uint32_t count, std::uint32_t delta) {
    return table("stts", {be32(count) + be32(delta)});
}

struct StscEntry {
    std::uint32_t firstChunk, samplesPerChunk, descriptionId;
};
inline std::string stscOf(const std::vector<StscEntry>& entries) {
    std::vector<std::string> rows;
    for (const auto& e : entries) rows.push_back(be32(e.firstChunk) + be32(e.samplesPerChunk) + be32(e.descriptionId));
    return table("stsc", rows);
}

inline std::string stszOf(const std::vector<std::uint32_t>& sizes) {
    std::string body;
    for (const auto size : sizes) body += be32(size);
    return fullAtom("stsz", be32(0) + be32(sizes.size()) + body);
}
inline std::string stszConstant(std::uint32_t size, std::uint32_t count) {
    return fullAtom("stsz", be32(size) + be32(count));
}

inline std::string stcoOf(const std::vector<std::uint64_t>& offsets) {
    std::vector<std::string> rows;
    for (const auto offset : offsets) rows.push_back(be32(offset));
    return table("stco", rows);
}
inline std::string co64Of(const std::vector<std::uint64_t>& offsets) {
    std::vector<std::string> rows;
    for (const auto offset : offsets) rows.push_back(be64(offset));
    return table("co64", rows);
}

inline std::string stssOf(const std::vector<std::uint32_t>& samples) {
    std::vector<std::string> rows;
    for (const auto sample : samples) rows.push_back(be32(sample));
    return table("stss", rows);
}

// A track of the given handler: its header, media header and the sample
// table atoms in the order given.
inline std::string trak(const std::string& handler, std::uint32_t duration, std::uint32_t width, std::uint32_t height,
                        std::uint32_t timescale, const std::string& stbl, const std::string& dinf = selfReference()) {
    const std::string minf = atom("minf", atom("dinf", dinf) + atom("stbl", stbl));
    return atom("trak", tkhd(duration, width, height) + atom("mdia", mdhd(timescale, duration) + hdlr(handler) + minf));
}

// A movie: 'ftyp', 'mdat' holding the media, then 'moov'. Offsets in the
// tables count from the start of the file: the media starts at mediaStart.
constexpr std::uint64_t kMediaStart = 20 + 8;
inline std::string movie(const std::string& media, const std::string& moovChildren) {
    return atom("ftyp", "qt  " + zeros(4) + "qt  ") + atom("mdat", media) + atom("moov", moovChildren);
}

// A movie wrapper over the bytes and a composition parsed from it.
struct Parsed {
    std::shared_ptr<MovieEssence> essence;
    std::shared_ptr<tnMov> mov;
    std::shared_ptr<tnComposition> composition;
    tnResult result = 0;
};
// indexSwitch 1 reads the movie as a partial-restore index.
inline Parsed parse(std::string bytes, const wchar_t* path = L"\\media\\movie.mov", std::int32_t indexSwitch = 0) {
    Parsed parsed;
    parsed.essence = std::make_shared<MovieEssence>(std::move(bytes), path);
    parsed.mov = tnMov::create(parsed.essence);
    parsed.composition = std::make_shared<tnComposition>(false);
    parsed.result = parsed.mov->parse(parsed.composition.get(), 1, indexSwitch, nullptr, nullptr, nullptr);
    return parsed;
}

}  // namespace qt_test
