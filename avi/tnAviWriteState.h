#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tnAvi.h"
#include "tnAviLayout.h"

// What tnAvi keeps while it writes a file: the plan, where the headers put
// the fields that are patched later, and the index entries of the segment
// being written.
struct tnAvi::WriteState {
    struct Entry {
        std::uint32_t offset = 0;  // of the chunk's data, from the movie data start
        std::uint32_t size = 0;
    };
    struct SuperEntry {
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
        std::uint32_t duration = 0;
    };

    std::shared_ptr<tnWriteComposition> composition;
    bool hasAudio = false;
    bool ffv1 = false;
    bool firstWrite = true;
    bool failed = false;
    bool finished = false;
    std::uint32_t frameSize = 0;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    std::uint32_t blockAlign = 0;
    std::uint32_t plannedFrames = 0;
    std::uint32_t framesWritten = 0;
    tnAviLayout::SegmentPlan plan;
    tnAviLayout::HeaderLayout layout;
    std::uint32_t chunkNumber = 0;
    std::uint32_t framesInChunk = 0;
    std::uint32_t avixCount = 0;
    std::uint64_t segmentStart = 0;
    std::uint64_t moviDataStart = 0;
    std::vector<Entry> videoIndex;
    std::vector<Entry> audioIndex;
    std::size_t videoIndexWritten = 0;
    std::size_t audioIndexWritten = 0;
    std::vector<SuperEntry> videoSuperIndex;
    std::vector<SuperEntry> audioSuperIndex;

    bool lastChunk() const { return chunkNumber + 1 >= plan.chunkFrames.size(); }
};
