#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tnResult.h"

class tnEssence;
class tnMov;
class tnWriteComposition;

// One node of a movie header tree being written: a description of an atom,
// not its bytes. The node knows its type, the size of its fixed payload, the
// size of its table, its children, and the two functions that produce the
// bytes when the tree is saved. Sizes are computed before anything is
// written and compared after, so an atom that writes other than it announced
// fails the movie instead of corrupting it.
//
// A node owns its children; the tree must be complete before its size is
// first asked for (sizes are cached).
class tnQtAtom {
public:
    // Fills the zeroed payload (payloadSize bytes).
    using FillFunction = void (*)(tnQtAtom& atom, std::uint8_t* payload, tnMov& movie, tnWriteComposition& composition,
                                  std::int32_t tag);
    // Writes entrySize × entryCount bytes at the output's current position.
    using TableFunction = void (*)(tnQtAtom& atom, tnEssence& output, tnMov& movie, tnWriteComposition& composition,
                                   std::int32_t tag);

    // The type of a terminator node: four zero bytes, no header.
    static constexpr std::uint32_t kTerminator = 0xFFFFFFFF;
    static constexpr tnResult kSizeMismatch = TN_E_QT_MOVIE_GENERATE;
    // Track kinds.
    static constexpr std::int32_t kTimecodeTrack = 2;
    static constexpr std::int32_t kVideoTrack = 3;
    static constexpr std::int32_t kAudioTrack = 4;

    explicit tnQtAtom(std::uint32_t type, std::uint32_t payloadSize = 0, FillFunction fill = nullptr,
                      std::uint32_t entrySize = 0, std::uint32_t entryCount = 0, TableFunction writeTable = nullptr);
    tnQtAtom(const tnQtAtom&) = delete;
    tnQtAtom& operator=(const tnQtAtom&) = delete;
    ~tnQtAtom();

    // The four characters as a type value, first character highest.
    static constexpr std::uint32_t fourCC(const char (&text)[5]) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) << 24 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 16 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 8 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3]));
    }

    // Appends the child and answers it.
    tnQtAtom* addChild(std::unique_ptr<tnQtAtom> child);
    // A new child of the arguments of the constructor.
    tnQtAtom* add(std::uint32_t type, std::uint32_t payloadSize = 0, FillFunction fill = nullptr,
                  std::uint32_t entrySize = 0, std::uint32_t entryCount = 0, TableFunction writeTable = nullptr);

    // 4 for a terminator; otherwise 8 + payload + table + every child.
    std::uint32_t size();
    // Writes the node and its subtree at the output's position: 0, the first
    // failure of a child, or kSizeMismatch (logged) when a node wrote other
    // than its size.
    tnResult save(tnEssence& output, tnMov& movie, tnWriteComposition& composition, std::int32_t depth);
    std::wstring typeText() const;

    // The kind of the nearest track node upwards (this one included); 0
    // outside a track.
    std::int32_t trackKind() const;
    // The nearest non-zero tag upwards (this one included).
    std::int32_t nearestTag() const;

    std::uint32_t type;
    std::uint32_t payloadSize;
    std::uint32_t entrySize;
    std::uint32_t entryCount;
    std::vector<std::unique_ptr<tnQtAtom>> children;
    std::int32_t kind = 0;
    std::int32_t tag = 0;
    std::uint32_t cachedSize = 0;
    tnQtAtom* parent = nullptr;
    FillFunction fill;
    TableFunction writeTable;
};

// Big-endian stores into payloads.
namespace tnQtBytes {
inline void put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}
inline void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, value >> 16);
    put16(at + 2, value);
}
inline void put64(std::uint8_t* at, std::uint64_t value) {
    put32(at, static_cast<std::uint32_t>(value >> 32));
    put32(at + 4, static_cast<std::uint32_t>(value));
}
// Table entries straight to the output.
void writeBE32(tnEssence& output, std::uint32_t value);
void writeBE64(tnEssence& output, std::uint64_t value);
inline void putText(std::uint8_t* at, const char* text) {
    for (; *text; ++text) *at++ = static_cast<std::uint8_t>(*text);
}
}  // namespace tnQtBytes
