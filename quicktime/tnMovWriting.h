#pragma once

#include <cstdint>
#include <deque>

#include "tnFrameRateHelper.h"
#include "tnQtAtom.h"

class SPS_PPS_set;
class tnEssence;
class tnMov;
class tnMovAttr;
class tnWriteComposition;

// The movie time base of a frame rate: the time scale is numerator ÷
// denominator (2997 units per second at 29.97, 100 of them per frame).
struct tnMovRate {
    // An unsupported rate is logged and leaves the time base unset (0).
    explicit tnMovRate(EFrameRate frameRate);

    std::uint32_t scale() const { return denominator == 0 ? 0 : numerator / denominator; }
    // Units of n frames; 0 while unset.
    std::uint64_t toUnits(std::uint64_t frames) const;

    EFrameRate rate;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
};

// One video sample of a written movie.
struct tnMovSample {
    // Frame types of the flags.
    static constexpr std::uint8_t kSync = 1;
    static constexpr std::uint8_t kPredicted = 2;
    static constexpr std::uint8_t kBidirectional = 4;

    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::int32_t compositionOffset = 0;
    std::uint8_t flags = 0;
};

// A numbered static function of the movie header: a payload fill or a table
// writer, never both.
struct tnMovFunction {
    tnQtAtom::FillFunction fill = nullptr;
    tnQtAtom::TableFunction table = nullptr;
};

// The table of the 'data' atom of the movie's metadata: the source identifier.
void tnMovSourceIdTable(tnQtAtom& atom, tnEssence& output, tnMov& movie, tnWriteComposition& composition,
                        std::int32_t tag);
