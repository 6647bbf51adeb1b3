#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tnAssetItem.h"

// A graphic (text overlay) use of an EDL: the picture lasts one frame.
class GraphicAssetData : public tnAssetData {
public:
    std::unique_ptr<tnAssetData> clone() const override { return std::make_unique<GraphicAssetData>(*this); }
    tnUtils::UtilValue<std::uint32_t> duration() const override {
        tnUtils::UtilValue<std::uint32_t> one;
        one.set(1);
        return one;
    }
    std::int32_t endFrame() const override { return 1; }

    std::vector<std::wstring> overlayLines;
    std::wstring font;
    std::wstring anchor;
    std::int32_t lineCount = 0;
    // 1 SD, 2 720p, 3 1080i, 4 1080p.
    std::uint32_t resolution = 0;
};

// A still graphic used in an EDL: a picture, optionally overlaid with lines of
// text, shown for graphicFrames frames. Its duration is one frame: the one
// picture that is repeated.
class tnGraphicAssetItem : public tnAssetItem {
public:
    tnGraphicAssetItem() = default;
    explicit tnGraphicAssetItem(const GraphicAssetData& use)
        : tnAssetItem(use),
          overlayLines(use.overlayLines),
          font(use.font),
          anchor(use.anchor),
          lineCount(use.lineCount),
          resolution(use.resolution) {}

    std::uint32_t duration() const override { return 1; }
    std::uint32_t graphicLength() const override { return graphicFrames; }

    // The text lines, in order.
    std::vector<std::wstring> overlayLines;
    // Empty: the image library's default font.
    std::wstring font;
    // Where the text sits ("TopLeft" ... "BottomRight", "Center").
    std::wstring anchor;
    // The fewest lines the text is sized for; 0 at construction.
    std::int32_t lineCount = 0;
    // 1 SD, 2 720p, 3 1080i, 4 1080p (0 also SD).
    std::uint32_t resolution = 0;
};
