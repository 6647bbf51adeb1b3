#pragma once

#include <memory>

#include "TransferBuffer.h"
#include "tnResult.h"

// A step a frame cache runs on every buffer written into it, in the order the
// steps were added (the audio chain: format, matrix, gain, blending).
//
// process is given the buffer being written (empty: the end of the stream,
// which a step holding nothing passes on as it came) and fills output: the
// input itself to pass it unchanged, a new buffer, or nothing to keep the
// input back for now. Every buffer given out carries the frame number of the
// input it was made from. status is the one the cache stores with the output;
// a step that delays buffers exchanges it, so that each buffer keeps its own.
// A result other than 0 ends the chain for that write.
class tnCacheProcessor {
public:
    virtual ~tnCacheProcessor() = default;
    virtual tnResult process(std::shared_ptr<TransferBuffer> input, std::shared_ptr<TransferBuffer>& output,
                             tnResult& status) = 0;
};
