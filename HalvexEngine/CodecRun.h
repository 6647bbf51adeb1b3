#pragma once

#include <atomic>
#include <memory>

#include "CReaderFrameCache.h"
#include "Event.h"
#include "IDecoderEncoder.h"

// One codec of a reader with everything its thread touches: the caches on
// either side of it, the reader's stop event those caches watch, and the
// codec's own stop and quit events. The reader and the codec's thread each
// hold it, so a thread that outlives the reader's wait for it (left to run
// on its own) never reaches a codec, a cache or an event that is gone.
struct CodecRun {
    // First, so it goes last: once its thread has uninitialised it, nothing
    // of its destruction reaches the caches or events, and whoever waits for
    // a codec to go has waited for all of it.
    std::unique_ptr<IDecoderEncoder> codec;
    std::shared_ptr<CReaderFrameCache> input;
    std::shared_ptr<CReaderFrameCache> output;
    std::shared_ptr<halvex::platform::Event> readerStop;
    std::shared_ptr<halvex::platform::Event> stop;
    std::shared_ptr<halvex::platform::Event> quit;
    // Set when the reader stopped waiting for the thread: it takes nothing
    // more from its input, which a codec started in its place now reads.
    std::atomic<bool> retired{false};
};
