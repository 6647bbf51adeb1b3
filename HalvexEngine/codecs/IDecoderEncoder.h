#pragma once

#include <cstdint>
#include <memory>

#include "CReaderFrameCache.h"
#include "TransferBuffer.h"
#include "tnResult.h"
#include "tnVS.h"

// What a codec thread drives: one decoder or encoder between two frame
// caches. The thread hands it the frames of its input cache one at a time;
// it writes its results, in order and numbered, into its own output cache.
//   setFrameNumber -> Initialise -> Start -> PassData per frame -> Flush(1)
//   -> Stop -> Uninitialise -> deleted
class IDecoderEncoder {
public:
    virtual ~IDecoderEncoder() = default;
    virtual IOutputFrameCache* getOutputCache() = 0;
    // Builds the codec's state; a negative result (or a tnException) fails it.
    virtual tnResult Initialise() = 0;
    virtual tnResult Uninitialise() = 0;
    // Run by the codec thread after Initialise and before Uninitialise.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // One input frame; 0x00E0801A says the wanted range has been output.
    virtual tnResult PassData(std::shared_ptr<TransferBuffer> frame) = 0;
    // Drains what the codec holds; atEnd is non-zero at the end of the input.
    virtual tnResult Flush(int atEnd) = 0;
    // The number the next output frame gets.
    virtual void setFrameNumber(std::int32_t frame) = 0;
    virtual tnVS getVideoSampling() = 0;
    // Frames the codec may hold at most between taking one and handing it on
    // (pictures in flight, a library's look-ahead): the frames that go
    // around it, such as the sound the writer takes beside the video, need
    // that much more room. Known before Initialise.
    virtual std::uint32_t framesHeld() const { return 0; }
};
