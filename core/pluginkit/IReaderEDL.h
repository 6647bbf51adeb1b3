#pragma once

#include <cstdint>

#include "tnResult.h"

class IReaderProgress;
struct EDLClipInfo;
struct tnEDLSegment;

// The engine's reader of a whole EDL as a sequence writer sees it when it
// writes the composition reference file: the EDL's report channel (whose
// markers are the EDL's), and the walk of the EDL's edit, forwarded to the
// EDL plug-in's reader.
class IReaderEDL {
public:
    virtual ~IReaderEDL() = default;

    virtual IReaderProgress& progress() = 0;
    // The kind of the next track of the edit (3 video, 4 audio, 5 data; 0
    // after the last); 0 without an EDL reader.
    virtual tnResult edlCompositionValue(std::int32_t& kind) = 0;
    // The next clip of the track edlCompositionValue moved to; 0x80E06004
    // past its last clip, 0 without an EDL reader.
    virtual tnResult mediaIn(EDLClipInfo& clip) = 0;
    // The edit's segments; 0 without an EDL reader.
    virtual std::int32_t edlEntryCount() = 0;
    // 0x00B06001 outside the segments, E_NOTIMPL without an EDL reader.
    virtual tnResult nextEdlSegment(std::int32_t index, tnEDLSegment& segment) = 0;
};
