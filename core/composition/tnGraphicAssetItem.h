#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tnAssetItem.h"

// A still graphic used in an EDL: a picture, optionally overlaid with lines of
// text, shown for graphicFrames frames. Its duration is one frame: the one
// picture that is repeated.
class tnGraphicAssetItem : public tnAssetItem {
public:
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
