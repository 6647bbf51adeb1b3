#pragma once

#include <cstdint>

#include "tnComposition.h"
#include "tnFrameRateHelper.h"

// The composition of a still graphic: one video track holding one graphic
// clip, on a standard raster (tnGraphicRaster) at one frame rate. It
// describes itself as one frame of uncompressed UYVY, shown for the repeat
// count of its clip.
class tnGraphicComposition : public tnComposition {
public:
    // Raster kind 0 (SD) at 25 frames per second.
    tnGraphicComposition() = default;

    virtual EFrameRate getGraphicFrameRate() const { return m_frameRate; }
    virtual void setGraphicFrameRate(EFrameRate rate) { m_frameRate = rate; }
    virtual void setRasterKind(std::uint32_t kind) { m_rasterKind = kind; }

    // A fixed description: duration 1, the graphic's frame count, the raster
    // and its sampling, one video track, no audio, no data, not growing.
    void fillInfo(compositionInfo* info) override;

    std::uint32_t getRasterKind() const { return m_rasterKind; }

private:
    std::uint32_t m_rasterKind = 0;
    EFrameRate m_frameRate = TN_FR_25;
};
