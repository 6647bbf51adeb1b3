/*
 * Builds the movie wrapper for referenced media: the constructor hands tnMov a reference codec,
 * which validate falls back on when the caller brings none.
 */
#include "tnMovRef.h"

#include "tnMovRefCodec.h"

tnMovRef::tnMovRef(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot)
    : tnMov(std::move(essence), threadSlot, std::make_unique<tnMovMxfRefCodec>()) {}

tnMovRef::~tnMovRef() = default;

std::shared_ptr<tnMovRef> tnMovRef::create(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot) {
    return std::make_shared<tnMovRef>(std::move(essence), threadSlot);
}

bool tnMovRef::validate(EFrameRate rate, tnCodec* codec, std::uint64_t) {
    tnCodec* judge = codec ? codec : getCodec();
    // Skipped without a codec or an essence.
    if (judge && m_essence) judge->validate(rate, *m_essence);
    return true;
}
