#pragma once

#include <cstdint>
#include <memory>

#include "tnMov.h"

// The wrapper on media a reference movie points to in another file: it reads
// through a reference codec (tnMovMxfRefCodec), so the file is read without
// checks and validation never refuses it.
class tnMovRef : public tnMov {
public:
    tnMovRef(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot);
    ~tnMovRef() override;

    static std::shared_ptr<tnMovRef> create(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot);

    // The codec (the given one, else the wrapper's) sees the rate; its answer
    // is ignored: true.
    bool validate(EFrameRate rate, tnCodec* codec, std::uint64_t position) override;
};
