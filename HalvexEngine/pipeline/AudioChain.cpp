/*
 * Adds two or three processors to a cache; its writes run them in the order they were added, so
 * the calls below must keep their sequence.
 */
#include "AudioChain.h"

#include "tnCacheProcessorAudioBlend.h"
#include "tnCacheProcessorAudioGain.h"

void addAudioProcessors(CReaderFrameCache& cache, std::shared_ptr<tnCacheProcessor> matrixOrFormat,
                        std::int32_t samplesPerBuffer, bool transcoded, bool dolbyE) {
    cache.addProcessor(std::make_shared<tnCacheProcessorAudioGain>());
    if (transcoded || !dolbyE) cache.addProcessor(std::make_shared<tnCacheProcessorAudioBlend>(samplesPerBuffer));
    cache.addProcessor(std::move(matrixOrFormat));
}
