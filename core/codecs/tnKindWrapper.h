#pragma once

#include <cstdint>
#include <memory>

#include "tnWrapper.h"

// A per-format wrapper of raw essence: it owns a codec of its format and
// opens the file as its essence kind; everything else is tnWrapper's.
template <class Self, class Codec, std::uint32_t Kind>
class tnKindWrapper : public tnWrapper {
public:
    tnKindWrapper(std::shared_ptr<tnEssence> essence, std::unique_ptr<Codec> codec)
        : tnWrapper(std::move(essence), std::move(codec)) {}

    // A wrapper over the essence with a new codec of its format.
    static std::shared_ptr<Self> create(std::shared_ptr<tnEssence> essence) {
        return std::make_shared<Self>(std::move(essence), std::make_unique<Codec>());
    }

    tnResult open() override { return openAs(Kind); }
};
