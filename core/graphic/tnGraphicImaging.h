#pragma once

#include <cstddef>
#include <cstdint>

// Still images rendered by the image library, kept in a module of its own,
// "libtnGraphicImaging.so", beside the code that reads graphics. Only a graphic
// clip that renders loads it, so no other process pays for the image library
// and everything it brings (X11, fonts, OpenMP...) at start.
//
// The interface is plain C: one export, tnGraphicRender, taking a request and
// filling an outcome; no exception crosses it.

// Where the text lines sit on the raster.
enum class tnGraphicAnchor : std::int32_t {
    Center,
    TopLeft,
    TopRight,
    TopCenter,
    CenterLeft,
    CenterRight,
    BottomLeft,
    BottomRight,
    BottomCenter,
};

// Renders the image into width x height 8-bit UYVY: scaled into the raster
// with its aspect kept, bordered to fill it, then the text drawn.
struct tnGraphicRenderRequest {
    const std::uint8_t* image;
    std::size_t imageBytes;
    // The image library's name of the image's raster format ("PNG", "JPEG"...):
    // the library never guesses what the bytes are.
    const char* format;
    std::int32_t width;
    std::int32_t height;
    // UTF-8 lines joined by '\n'; null: no text is drawn.
    const char* text;
    // Empty: the image library's default font.
    const char* font;
    // The text's size in points.
    double pointSize;
    tnGraphicAnchor anchor;
    void* frame;
    std::uint32_t frameBytes;
};

enum class tnGraphicRenderStatus : std::int32_t {
    Rendered,
    // No decoder for the bytes, or they could not be opened as that format.
    Unreadable,
    // The bytes ended or broke inside the picture.
    BrokenImage,
    // An option of the conversion was refused.
    ConvertFailed,
    // Any other failure of the image library.
    Failed,
    // The frame is smaller than the rendered picture: nothing was written.
    FrameTooSmall,
};

struct tnGraphicRenderOutcome {
    tnGraphicRenderStatus status;
    // Bytes written to the frame.
    std::uint32_t length;
    // The image library's text of a failure, cut to fit.
    char message[512];
};

extern "C" {
using tnGraphicRenderFunction = void (*)(const tnGraphicRenderRequest*, tnGraphicRenderOutcome*);
}

constexpr const char* kGraphicImagingLibrary = "libtnGraphicImaging.so";
constexpr const char* kGraphicRenderExport = "tnGraphicRender";
