#pragma once

#include <cstdint>
#include <string>

#include "ServerAttributes.h"
#include "tnXobjReader.h"

// An EDL file read into a node tree under its "TolvernEDL" root (any case),
// element texts trimmed, comments kept as "comment" nodes, with the state its
// version 2 parse keeps. The EDL reader plug-in and the watch-folder browser
// each read one document with one reader: construct, read (parseFile,
// parseFileWithLogin, parse), test the layout, parse or query, destroy.
class tnEDLReader : public tnXobjReader {
public:
    tnEDLReader();

    // Whether the document read is a version 2 document (isEdlVersion2 of its
    // root); false when no EDL root was read.
    bool isVersion2() const;

    // The source's and the destination's settings that the document's
    // process parameters give.
    ServerAttributes sourceAttributes;
    ServerAttributes destinationAttributes;
    // The attribute text of the EDL's own server, for the defaults of the
    // graphic overlays.
    std::wstring edlServerAttributes;
    // The kind of the shot read before, on the track being read.
    std::int32_t lastShotKind = 0;
    // The furthest running position a filler shot reached, in frames.
    std::int32_t longestTrack = 0;
};
