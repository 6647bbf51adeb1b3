#pragma once

#include "tnAAFHandles.h"
#include "tnAAFSourceClipList.h"

// The AAF reader's questions about a segment: which source clips lie under
// it, and whether it holds none.
class tnAAFReader {
public:
    virtual ~tnAAFReader() = default;

    // Appends the component's source clips to the list; true when the list
    // holds any afterwards. The crawler's tnAAFSeqParseException passes.
    bool collectSourceClips(AxComponent& component, tnAAFSourceClipList& list);
    // True when the component holds no source clip; a parse failure is
    // logged as a failed fill test and answers false.
    bool isFillOnly(AxComponent& component);
};
