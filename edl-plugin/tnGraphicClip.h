#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tnClip.h"

class tnAssetItem;

// The clip of a graphic (text overlay) shot inside an EDL's composition: it
// only describes the graphic. Its picture is made where its asset item is
// opened through the source's plug-in, so reading a frame of it produces
// none. The rendering graphic clip of the same name is the media core's
// (core/graphic), which this plug-in does not hold.
class tnGraphicClip : public tnRefClip {
public:
    tnGraphicClip() { setClipKind(kGraphic); }
    tnGraphicClip(const tnGraphicClip&) = default;

    // Writes nothing, opens nothing: no frame (bytesRead 0), result 0.
    tnResult readFrame(std::uint32_t trackType, std::uint32_t clipFrame, std::uint64_t startOffset,
                       std::uint32_t frameSizeHint, std::uint32_t bufferSize, std::uint32_t trackFrameBytes,
                       std::uint32_t framesPerUnit, void* buffer, std::uint32_t* clipLength,
                       std::uint32_t* bytesRead) override;
    std::shared_ptr<tnClip> clone() const override { return std::make_shared<tnGraphicClip>(*this); }
    // The "uyvy" sampling of the resolution's raster (tnGraphicRaster).
    bool getVideoSampling(tnAttributes& sampling) override;
    // That sampling and its frame size.
    bool getEssenceAttr(tnEssenceAttr& attr) override;

    // The graphic's asset item, held by the composition's asset record.
    tnAssetItem* asset = nullptr;
    // Left empty: the overlay stays with the asset item.
    std::vector<std::wstring> overlayLines;
    std::wstring font;
    std::wstring anchor;
    std::int32_t lineCount = 0;
    // 1 SD, 2 720p, 3 1080i, 4 1080p; 0 until the parser sets it.
    std::uint32_t resolution = 0;
};
