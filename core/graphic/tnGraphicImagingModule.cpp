// The image module: the only code that calls the image library. It links
// nothing of the system; failures go back as statuses with the library's text.
#include <Magick++.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "tnExport.h"
#include "tnGraphicImaging.h"

namespace {

struct AnchorGravity {
    tnGraphicAnchor anchor;
    MagickCore::GravityType gravity;
};

const AnchorGravity kAnchorGravities[] = {
    {tnGraphicAnchor::TopLeft, MagickCore::NorthWestGravity},
    {tnGraphicAnchor::TopRight, MagickCore::NorthEastGravity},
    {tnGraphicAnchor::TopCenter, MagickCore::NorthGravity},
    {tnGraphicAnchor::CenterLeft, MagickCore::WestGravity},
    {tnGraphicAnchor::CenterRight, MagickCore::EastGravity},
    {tnGraphicAnchor::Center, MagickCore::CenterGravity},
    {tnGraphicAnchor::BottomLeft, MagickCore::SouthWestGravity},
    {tnGraphicAnchor::BottomRight, MagickCore::SouthEastGravity},
    {tnGraphicAnchor::BottomCenter, MagickCore::SouthGravity},
};

// Looks the anchor up in the table; a value without a row there is centred, so a new anchor needs
// its own row to be placed elsewhere.
MagickCore::GravityType gravityOf(tnGraphicAnchor anchor) {
    for (const auto& entry : kAnchorGravities) {
        if (entry.anchor == anchor) return entry.gravity;
    }
    return MagickCore::CenterGravity;
}

// The library has to be initialised before the first Image is made; call_once lets concurrent
// renders share one initialisation.
void startImageLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

// Scales the image into w x h keeping its aspect, borders it to fill the
// raster and cuts what the border's rounding adds.
void fitToRaster(Magick::Image& image, std::int32_t width, std::int32_t height) {
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (image.columns() == w && image.rows() == h) return;
    // A plain geometry is a bounding box, so the aspect is kept and usually one side falls short:
    // a 1000 x 1000 image in 1920 x 1080 becomes 1080 x 1080.
    image.scale(Magick::Geometry(w, h));
    if (image.columns() != w || image.rows() != h) {
        // The border goes on both sides, so half the gap is needed, rounded up so that the raster
        // is always covered. A gap of 840 gives 420 a side and fits exactly; a gap of 841 gives
        // 421 and ends one pixel too large.
        const auto half = [](std::size_t want, std::size_t have) {
            return want > have ? (want - have + 1) / 2 : std::size_t{0};
        };
        image.border(Magick::Geometry(half(w, image.columns()), half(h, image.rows())));
    }
    // Takes off the extra pixel of an odd gap, so the frame has exactly the raster's size.
    if (w < image.columns() || h < image.rows()) image.crop(Magick::Geometry(w, h));
}

void drawText(Magick::Image& image, const tnGraphicRenderRequest& request) {
    // The text is drawn for square pixels on a 16:9 picture squeezed into a
    // 4:3 raster.
    const Magick::Geometry density = image.density();
    // Only the horizontal density changes, to three quarters (72 becomes 54), so letters get
    // narrower but keep their height.
    image.density(Magick::Geometry(
        static_cast<std::size_t>(static_cast<double>(density.width()) * 1.3333333333333333 / 1.7777777777777777),
        density.height()));
    image.fillColor(Magick::ColorRGB(1.0, 1.0, 1.0));
    image.textEncoding("UTF-8");
    // A null or empty name leaves the library's default font in place.
    if (request.font && *request.font) image.font(request.font);
    image.fontPointsize(request.pointSize);
    const std::int32_t width = request.width;
    const std::int32_t height = request.height;
    // The text box is 90% of the raster with a 5% margin, and the gravity places the lines inside
    // it. At 720 x 576 it is 648 x 518, starting at 36, 28, as fractions are dropped.
    image.annotate(request.text,
                   Magick::Geometry(static_cast<std::size_t>(width * 0.9), static_cast<std::size_t>(height * 0.9),
                                    static_cast<ssize_t>(width * 0.05), static_cast<ssize_t>(height * 0.05)),
                   gravityOf(request.anchor));
}

// Cuts the message to 511 bytes plus the terminator. The length is left alone, so it stays at the
// 0 set on entry.
void fail(tnGraphicRenderOutcome& outcome, tnGraphicRenderStatus status, const char* message) {
    outcome.status = status;
    const std::size_t length = std::min(std::strlen(message), sizeof outcome.message - 1);
    std::memcpy(outcome.message, message, length);
    outcome.message[length] = '\0';
}

void render(const tnGraphicRenderRequest& request, tnGraphicRenderOutcome& outcome) {
    startImageLibrary();
    Magick::Image image;
    image.read(Magick::Blob(request.image, request.imageBytes), Magick::Geometry(), request.format);
    fitToRaster(image, request.width, request.height);
    // Drawn after the fitting, so the text is laid out in raster pixels and is not scaled along
    // with the picture.
    if (request.text) drawText(image, request);
    Magick::Blob frame;
    // The format name selects the encoder used by write. UYVY takes two bytes a pixel, so 720 x
    // 576 gives 829440 bytes.
    image.magick("UYVY");
    image.write(&frame);
    // Checked before the copy, so a short buffer is left untouched and the length remains 0.
    if (frame.length() > request.frameBytes) {
        outcome.status = tnGraphicRenderStatus::FrameTooSmall;
        return;
    }
    std::memcpy(request.frame, frame.data(), frame.length());
    // The status is not set on success: the reset on entry left it at 0, which is Rendered.
    outcome.length = static_cast<std::uint32_t>(frame.length());
}

}  // namespace

extern "C" TN_EXPORT void tnGraphicRender(const tnGraphicRenderRequest* request, tnGraphicRenderOutcome* outcome) {
    *outcome = {};
    // Library errors arrive as C++ exceptions and must not cross the C interface, so each one ends
    // here as a status. The specific classes come before std::exception, their base, which would
    // otherwise catch them first and turn them all into Failed.
    try {
        render(*request, *outcome);
    } catch (const Magick::ErrorMissingDelegate& e) {
        fail(*outcome, tnGraphicRenderStatus::Unreadable, e.what());
    } catch (const Magick::ErrorFileOpen& e) {
        fail(*outcome, tnGraphicRenderStatus::Unreadable, e.what());
    } catch (const Magick::ErrorBlob& e) {
        fail(*outcome, tnGraphicRenderStatus::BrokenImage, e.what());
    } catch (const Magick::WarningOption& e) {
        fail(*outcome, tnGraphicRenderStatus::ConvertFailed, e.what());
    } catch (const std::exception& e) {
        fail(*outcome, tnGraphicRenderStatus::Failed, e.what());
    } catch (...) {
        fail(*outcome, tnGraphicRenderStatus::Failed, "unknown failure");
    }
}
