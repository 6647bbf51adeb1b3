#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CodecWorkers.h"
#include "ProResBridge.h"

// ProRes encoders as codec workers, one encoder a worker.
class ProResEncodeWorkers : public CodecWorkers<ProResBridge> {
public:
    using CodecWorkers::CodecWorkers;

    // How many pictures to code at once and on how many threads each, so
    // their product stays about the processor count: one thread a picture,
    // at most kMostWorkers pictures, the spare processors shared out as
    // slice threads.
    struct Shape {
        std::uint32_t workers;
        std::int32_t sliceThreads;
    };
    static Shape shapeFor(std::uint32_t processors);
    // A bridge of the mode (encoder or decoder) per worker of the shape, each
    // on the shape's slice threads; none when one cannot be made.
    static std::vector<std::shared_ptr<ProResBridge>> bridgesFor(std::int32_t mode, const Shape& shape);
};
