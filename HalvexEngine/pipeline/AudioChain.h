#pragma once

#include <cstdint>
#include <memory>

#include "CReaderFrameCache.h"
#include "tnCacheProcessor.h"

// Puts a transfer's audio processors on the cache its audio is written into,
// in the order they must run: the gain on the source's own channels, the join
// blending on every buffer before any remapping, then the matrix (or the
// format processor) that makes the destination's form. The blending is left
// out where the audio is not transcoded and is Dolby E data, which any change
// would break.
void addAudioProcessors(CReaderFrameCache& cache, std::shared_ptr<tnCacheProcessor> matrixOrFormat,
                        std::int32_t samplesPerBuffer, bool transcoded, bool dolbyE);
