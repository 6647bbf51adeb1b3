#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "tnResult.h"

// The sample map of one QuickTime clip: its sample-to-chunk entries, each
// holding runs of chunks that lie back to back in the media file, so that a
// sample number (counted from 0 within the clip) turns into a byte offset, a
// size and the samples left in its run. The parser builds the map from the
// 'stsc', 'stsz' and 'stco'/'co64' tables; the source clips look frames up in
// it once per read.
//
// Lookups keep cursors (entry, run, and the running sum of listed sizes), so
// sequential reads cost a constant time per sample and never allocate. A map
// is used by one thread at a time.

// A run of chunks that lie back to back.
struct tnQtChunkRun {
    std::uint64_t fileOffset = 0;
    std::uint64_t firstSample = 0;
    std::uint32_t sampleCount = 0;
    // The size of every sample of the run; 0 when the sizes are listed.
    std::uint32_t sampleSize = 0;
    std::vector<std::uint32_t> sampleSizes;
    // The running sum: sizes [0, sumIndex) add up to sumOffset.
    std::uint32_t sumIndex = 0;
    std::uint64_t sumOffset = 0;

    // Bytes the run covers: constant size × count, else the sum of the sizes.
    std::uint64_t byteLength() const;
    // The byte offset of sample i of the run (i below sampleCount), from the
    // running sum of the listed sizes kept for the previous call.
    std::uint64_t offsetOf(std::uint32_t i);
    // sampleCount sizes from the table; the constant size becomes 0.
    void setSampleSizes(std::span<const std::uint32_t> sizes);
    void setConstantSize(std::uint32_t size);
};

// One sample-to-chunk entry of a clip: chunks firstChunk to lastChunk (1-based,
// inclusive) of samplesPerChunk samples each.
struct tnQtStscEntry {
    std::uint32_t firstChunk = 0;
    std::uint32_t lastChunk = 0;
    std::uint32_t samplesPerChunk = 0;
    // The track's constant sample size, 0 when sizes vary.
    std::uint32_t sampleSize = 0;
    std::deque<tnQtChunkRun> runs;
    std::uint32_t runCursor = 0;

    // The samples of the runs when there are runs, else of the chunk range.
    std::uint64_t sampleCountOf() const;
    // Places the entry's runs at the chunk offsets (see the .cpp). A chunk
    // number outside the table stops the building with a logged error; the
    // runs made so far stay.
    void buildRuns(const std::vector<std::uint64_t>& chunkOffsets, bool extendToEnd,
                   std::span<const std::uint32_t> newSizes, std::uint64_t firstSampleNumber);

private:
    void buildFresh(const std::vector<std::uint64_t>& chunkOffsets, bool extendToEnd, std::uint64_t firstSampleNumber);
    void placeRuns(const std::vector<std::uint64_t>& chunkOffsets, bool extendToEnd,
                   std::span<const std::uint32_t> newSizes);
};

class tnQtSampleMap {
public:
    // A table that asks for more samples than its sizes or chunks give.
    static constexpr tnResult kMalformed = TN_E_QT_ATOM_CONTENT;

    tnQtSampleMap() = default;
    // Appends {firstChunk, firstChunk, samplesPerChunk} and counts its samples.
    void appendEntry(std::uint32_t firstChunk, std::uint32_t samplesPerChunk);
    // The last entry ends n chunks after its first and counts n × samplesPerChunk
    // more samples. Nothing without entries.
    void extendLastEntry(std::uint32_t n);
    // The per-sample sizes of the clip's samples, from its first. Throws
    // tnException kMalformed when the entries hold more samples than sizes.
    void applySampleSizes(std::span<const std::uint32_t> sizes);
    void setConstantSize(std::uint32_t size);
    // Empties the map (entries, total, cursors); it awaits its first entry again.
    void clear();

    // The byte offset of sample n; remaining receives the samples left in its
    // run from n on (n included) and size its size. Not found: 0, with both 0.
    std::uint64_t lookup(std::uint64_t n, std::uint32_t* remaining, std::uint32_t* size);

    bool awaitingFirstEntry = true;
    std::uint32_t entryCursor = 0;
    std::deque<tnQtStscEntry> entries;
    std::uint64_t totalSamples = 0;
};
