#pragma once

#include <memory>

#include "tnCodec.h"

// The video of a QuickTime reference movie, whose frames live in other files:
// nothing is sensed, the reader gives the sampling or the attributes, and
// validation succeeds at any rate.
template <class Self>
class tnRefCodec : public tnNullCodec {
public:
    // A fresh codec of the same class with the number and validated flag,
    // nothing given.
    std::unique_ptr<tnCodec> clone() const override { return std::make_unique<Self>(static_cast<const Self&>(*this)); }
    void setVideoSampling(const tnVS& sampling) override {
        if (&sampling != &m_Attr.m_Sampling) m_Attr.m_Sampling = sampling;
    }
    // Keeps the rate and marks the codec validated without reading.
    tnResult validate(EFrameRate rate, tnEssence&) override {
        m_Attr.m_FrameRate = rate;
        setValidated(true);
        return TN_S_OK;
    }

protected:
    tnRefCodec() = default;
    tnRefCodec(const tnRefCodec& other) : tnNullCodec(other) {}
};

// The two kinds behave alike; the QuickTime reader tells them apart by class,
// so neither is a kind of the other. A generic reference clip:
class tnMovRefCodec final : public tnRefCodec<tnMovRefCodec> {};

// The video of the reference-movie reader:
class tnMovMxfRefCodec final : public tnRefCodec<tnMovMxfRefCodec> {};
