#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tnClip.h"
#include "tnFrameRateHelper.h"
#include "tnGraphicRaster.h"
#include "tnVS.h"

class tnGraphicAssetItem;

// The text drawn over a graphic.
struct tnGraphicText {
    std::vector<std::wstring> lines;
    // Empty: the image library's default font.
    std::wstring fontName;
    // "TopLeft" ... "BottomRight", "Center"; any other name centres the text.
    std::wstring placementName;
    // The text is sized for at least this many lines.
    std::int32_t minLineCount = 0;
};

// A still image, optionally overlaid with lines of text, rendered into an
// 8-bit UYVY frame of a standard raster. It has one frame, repeated over the
// timeline by its repeat count; the track renders it once and repeats it.
//
// The image path comes from outside (an EDL): only raster image formats are
// read (PNG, JPEG, GIF, BMP, TIFF, WebP, told by their leading bytes), and the
// image library is handed the bytes, never the path. An image that cannot be
// found or read is replaced by the fallback graphic of the raster,
// "GraphicFallback_<w>_<h>" in the folder of the module holding this code.
class tnGraphicClip : public tnRefClip {
public:
    // "File not found.": the image (or its folder) is not there.
    static constexpr tnResult kFileNotFound = TN_E_FILE_NOT_FOUND;
    // "Failed to read graphic": not an image format that is read.
    static constexpr tnResult kReadFailed = TN_E_GRAPHIC_READ;
    static constexpr tnResult kConvertFailed = TN_E_GRAPHIC_CONVERT;
    // Images larger than this are not read.
    static constexpr std::uint64_t kMaxImageBytes = 256ull << 20;

    tnGraphicClip() = default;
    // The item's text lines, font, anchor and line count, its raster, length 1
    // and repeat count = the frames the graphic is shown.
    explicit tnGraphicClip(const tnGraphicAssetItem& item);
    tnGraphicClip(const tnGraphicClip&) = default;

    // Renders the image (or the fallback) into the buffer; clipLength goes out
    // as 1 on success, 0 on failure.
    tnResult readFrame(std::uint32_t trackType, std::uint32_t clipFrame, std::uint64_t startOffset,
                       std::uint32_t frameSizeHint, std::uint32_t bufferSize, std::uint32_t trackFrameBytes,
                       std::uint32_t framesPerUnit, void* buffer, std::uint32_t* clipLength,
                       std::uint32_t* bytesRead) override;
    std::shared_ptr<tnClip> clone() const override { return std::make_shared<tnGraphicClip>(*this); }
    // The graphic sampling of the raster.
    bool getVideoSampling(tnAttributes& sampling) override;
    // Aspect 16:9, the graphic sampling and its worst-case frame size at the
    // clip's frame rate.
    bool getEssenceAttr(tnEssenceAttr& attr) override;

    const tnGraphicText& getGraphicText() const { return m_text; }
    void setGraphicText(const tnGraphicText& text) { m_text = text; }
    std::uint32_t getRasterKind() const { return m_rasterKind; }
    void setRasterKind(std::uint32_t kind) { m_rasterKind = kind; }
    // Where the fallback graphics are; empty (the default): the folder of the
    // module holding this code.
    void setFallbackFolder(const std::filesystem::path& folder) { m_fallbackFolder = folder; }
    std::filesystem::path fallbackFolder() const;

    // Renders the image file into w x h UYVY: scaled into the raster with its
    // aspect kept, bordered to fill it, then the text drawn. Sets length to the
    // frame's bytes; a buffer smaller than the frame gives TN_E_FAIL and 0.
    static tnResult render(const std::filesystem::path& image, std::int32_t width, std::int32_t height,
                           const tnGraphicText& text, void* buffer, std::uint32_t size, std::uint32_t* length);
    // The same from the image's bytes (what render reads of the file); the
    // name only labels the log lines.
    static tnResult renderBytes(const std::vector<std::uint8_t>& bytes, const std::string& name, std::int32_t width,
                                std::int32_t height, const tnGraphicText& text, void* buffer, std::uint32_t size,
                                std::uint32_t* length);
    // The image library's name of the raster format the bytes begin with;
    // empty for anything else.
    static std::string rasterFormat(const std::uint8_t* bytes, std::size_t size);

private:
    tnGraphicText m_text;
    std::uint32_t m_rasterKind = 0;
    std::filesystem::path m_fallbackFolder;
};
