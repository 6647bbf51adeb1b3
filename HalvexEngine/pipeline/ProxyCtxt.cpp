/*
 * Scales a window of one picture into a window of another with libswscale, as a whole or field by
 * field. The entry point checks layouts and windows, turns the field mode into pairs of line sets,
 * and runs each pair through one of two paths: 8-bit "uyvy" on both sides is scaled straight
 * between the pictures, while other combinations are unpacked to 10-bit planes, scaled, and packed
 * again. The scaler context and the work buffers stay with the object for reuse, so one object
 * must not scale on two threads at once. The library itself is loaded once and shared by all
 * objects.
 */
#include "ProxyCtxt.h"

#include <string>
#include <system_error>
#include <vector>

extern "C" {
#include <libavutil/macros.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "Module.h"
#include "PictureRows.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"

using Layout = UncompressedVideoFrame::Layout;

namespace {

// The depth in which the indirect path meets: v210 passes through unchanged, 16-bit samples are
// rounded down to it, and a 16-bit target gets zeros in its low six bits.
constexpr std::int32_t kScalerDepth = 10;

// The lines of one field of a window, or of all of it.
struct Lines {
    std::uint32_t x;
    std::uint32_t width;
    std::uint32_t first;
    std::uint32_t step;
    std::uint32_t count;
};

Lines linesOf(const VideoRect& rect, std::uint32_t field, std::uint32_t step, std::uint32_t count) {
    return {rect.x, rect.width, rect.y + field, step, count};
}

// Must agree with the branches in unpack and pack, which do nothing for another layout, and with
// sampleDepth, which answers 16 for whatever it does not name. A new layout has to be added in all
// four places.
bool isScalable(Layout layout) { return layout == Layout::Uyvy8 || layout == Layout::V210 || layout == Layout::Uyvy16; }

// The window must lie inside the picture's block: its pictures may come from
// outside, and a scaler reads and writes whole lines.
void requireInside(const UncompressedVideoFrame& picture, const VideoRect& rect, const wchar_t* what) {
    // An empty window touches no line, and height - 1 would wrap for it.
    if (rect.height == 0) return;
    const std::uint64_t end = std::uint64_t{rect.y + rect.height - 1} * picture.bytesPerRow() +
                              picture.rowBytes(rect.x) + picture.rowBytes(rect.width);
    if (end > picture.capacity()) {
        TN_THROW(tnException,
                 std::wstring(L"Re-scaling ") + what + L" window reaches past its picture's " +
                     std::to_wstring(picture.capacity()) + L" bytes",
                 TN_E_INVALID_PARAMETERS);
    }
}

// Logs first, so the failure is on record even where a caller swallows the exception.
[[noreturn]] void failToCreate(const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TL_WriteLog(3, tnLogModule().c_str(), L"Failed to create Universal Colour Converter");
    TN_THROW_FROM(site, tnException, L"Failed to create Universal Colour Converter", TN_E_CODEC_START);
}

int sampleDepth(Layout layout) { return layout == Layout::Uyvy8 ? 8 : layout == Layout::V210 ? 10 : 16; }

// libswscale, loaded at the first re-scaling: a program that holds the
// pipeline but never scales a picture (a job that copies) does not load it
// and what it brings at its start. The library of the major version whose
// headers this was built with.
struct Scaler {
    // The types come from the library's own declarations through decltype, which evaluates nothing
    // and so creates no link-time need for the symbols.
    decltype(&::sws_getCachedContext) getCachedContext = nullptr;
    decltype(&::sws_scale) scale = nullptr;
    decltype(&::sws_freeContext) freeContext = nullptr;
};

const Scaler& scalerLibrary() {
    // The static is set up once even if several threads arrive together, and a failure is
    // remembered as well: the load is not tried again, and later calls throw at the check below.
    static const Scaler library = [] {
        try {
            halvex::platform::Module module =
                halvex::platform::Module::loadSystem("libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR));
            Scaler loaded;
            loaded.getCachedContext = module.function<decltype(loaded.getCachedContext)>("sws_getCachedContext");
            loaded.scale = module.function<decltype(loaded.scale)>("sws_scale");
            loaded.freeContext = module.function<decltype(loaded.freeContext)>("sws_freeContext");
            // The function pointers outlive the local module object, so the library must stay in
            // memory after it is gone.
            module.keepLoaded();
            return loaded;
        } catch (const std::system_error& failure) {
            TL_WriteLog(3, tnLogModule().c_str(), L"The picture scaler library is not available: %S", failure.what());
            // An exception leaving the initializer would make the next call start the load afresh.
            // Returning an empty Scaler ends the matter and drops any pointers found before the
            // failure.
            return Scaler{};
        }
    }();
    if (library.scale == nullptr) failToCreate();
    return library;
}

}  // namespace

struct ProxyCtxt::Impl {
    SwsContext* context = nullptr;
    // Planes of 10-bit samples (luma, Cb, Cr) of the windows scaled in that depth.
    std::vector<std::uint16_t> sourcePlanes[3];
    std::vector<std::uint16_t> targetPlanes[3];
    std::vector<std::uint16_t> row;

    ~Impl() {
        // A context exists only after the library has loaded, so this call finds it ready and does
        // not throw from the destructor.
        if (context != nullptr) scalerLibrary().freeContext(context);
    }

    SwsContext* scalerFor(const Lines& from, const Lines& to, AVPixelFormat format) {
        // The library returns the same context while sizes and format match; otherwise it frees
        // the old one and makes another. The member must therefore take the result even when it is
        // null, or the destructor would free the old context a second time. The format is the same
        // on both sides, so only the size changes.
        context = scalerLibrary().getCachedContext(context, static_cast<int>(from.width), static_cast<int>(from.count),
                                                   format, static_cast<int>(to.width), static_cast<int>(to.count),
                                                   format, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (context == nullptr) failToCreate();
        return context;
    }

    void checkLines(int written, const Lines& to) const {
        if (written != static_cast<int>(to.count)) {
            TN_THROW(tnException,
                     L"The colour converter wrote " + std::to_wstring(written) + L" of " + std::to_wstring(to.count) +
                         L" lines",
                     TN_E_CODEC_START);
        }
    }

    void scaleUyvy8(const UncompressedVideoFrame& source, const Lines& from, UncompressedVideoFrame& target,
                    const Lines& to) {
        SwsContext* scaler = scalerFor(from, to, AV_PIX_FMT_UYVY422);
        // A packed format uses one plane; the other three pointers are set to null by the
        // initializer.
        const std::uint8_t* in[4] = {source.pixelAddress(from.x, from.first)};
        // Multiplying by the step makes one field look like a picture of its own: with rows of
        // 1440 bytes and step 2, the stride of 2880 jumps over the other field's lines.
        const int inStride[4] = {static_cast<int>(source.bytesPerRow() * from.step)};
        std::uint8_t* out[4] = {target.pixelAddress(to.x, to.first)};
        const int outStride[4] = {static_cast<int>(target.bytesPerRow() * to.step)};
        checkLines(scalerLibrary().scale(scaler, in, inStride, 0, static_cast<int>(from.count), out, outStride), to);
    }

    void scaleTenBits(const UncompressedVideoFrame& source, const Lines& from, UncompressedVideoFrame& target,
                      const Lines& to) {
        SwsContext* scaler = scalerFor(from, to, AV_PIX_FMT_YUV422P10LE);
        unpack(source, from);
        const std::uint32_t chroma = (to.width + 1) / 2;
        // The vectors keep their capacity between calls, so further pictures of the same size need
        // no new allocation.
        targetPlanes[0].resize(std::size_t{to.width} * to.count);
        targetPlanes[1].resize(std::size_t{chroma} * to.count);
        targetPlanes[2].resize(std::size_t{chroma} * to.count);
        const std::uint32_t fromChroma = (from.width + 1) / 2;
        const std::uint8_t* in[4] = {reinterpret_cast<const std::uint8_t*>(sourcePlanes[0].data()),
                                     reinterpret_cast<const std::uint8_t*>(sourcePlanes[1].data()),
                                     reinterpret_cast<const std::uint8_t*>(sourcePlanes[2].data())};
        // Strides are in bytes while the planes count 16-bit samples, hence the factor 2.
        const int inStride[4] = {static_cast<int>(2 * from.width), static_cast<int>(2 * fromChroma),
                                 static_cast<int>(2 * fromChroma)};
        std::uint8_t* out[4] = {reinterpret_cast<std::uint8_t*>(targetPlanes[0].data()),
                                reinterpret_cast<std::uint8_t*>(targetPlanes[1].data()),
                                reinterpret_cast<std::uint8_t*>(targetPlanes[2].data())};
        const int outStride[4] = {static_cast<int>(2 * to.width), static_cast<int>(2 * chroma),
                                  static_cast<int>(2 * chroma)};
        checkLines(scalerLibrary().scale(scaler, in, inStride, 0, static_cast<int>(from.count), out, outStride), to);
        pack(target, to);
    }

    // The window's lines as planes of 10-bit samples.
    void unpack(const UncompressedVideoFrame& picture, const Lines& lines) {
        const std::uint32_t chroma = (lines.width + 1) / 2;
        sourcePlanes[0].resize(std::size_t{lines.width} * lines.count);
        sourcePlanes[1].resize(std::size_t{chroma} * lines.count);
        sourcePlanes[2].resize(std::size_t{chroma} * lines.count);
        // One packed row, two samples a pixel, used again for each line here and in pack.
        row.resize(2 * std::size_t{lines.width});
        const Layout layout = picture.layout();
        for (std::uint32_t i = 0; i < lines.count; ++i) {
            const std::uint8_t* at = picture.pixelAddress(lines.x, lines.first + i * lines.step);
            if (layout == Layout::Uyvy8) pictureRows::readUyvy8(at, lines.width, row.data());
            if (layout == Layout::V210) pictureRows::readV210(at, lines.width, row.data());
            if (layout == Layout::Uyvy16) pictureRows::readUyvy16(at, lines.width, row.data());
            // Done while luma and chroma are still in one row, so a single call covers both. An
            // 8-bit 16 becomes 64.
            pictureRows::changeDepth(row.data(), 2 * lines.width, sampleDepth(layout), kScalerDepth);
            for (std::uint32_t p = 0; p < lines.width; ++p)
                sourcePlanes[0][std::size_t{i} * lines.width + p] = row[2 * p + 1];
            for (std::uint32_t k = 0; k < lines.width / 2; ++k) {
                // Pair k has Cb at sample 4k and Cr at 4k + 2; planes 1 and 2 are in the order the
                // scaler's planar format expects.
                sourcePlanes[1][std::size_t{i} * chroma + k] = row[4 * k];
                sourcePlanes[2][std::size_t{i} * chroma + k] = row[4 * k + 2];
            }
        }
    }

    // Scaled planes into the target window's lines, in its layout.
    void pack(UncompressedVideoFrame& picture, const Lines& lines) {
        const std::uint32_t chroma = (lines.width + 1) / 2;
        row.resize(2 * std::size_t{lines.width});
        const Layout layout = picture.layout();
        // The bytes of the window, not of the whole picture row. This bounds the black that
        // writeV210 adds, which would otherwise run over the picture to the right of the window.
        const std::uint32_t rowBytes = picture.rowBytes(lines.width);
        for (std::uint32_t i = 0; i < lines.count; ++i) {
            for (std::uint32_t p = 0; p < lines.width; ++p)
                row[2 * p + 1] = targetPlanes[0][std::size_t{i} * lines.width + p];
            for (std::uint32_t k = 0; k < lines.width / 2; ++k) {
                row[4 * k] = targetPlanes[1][std::size_t{i} * chroma + k];
                row[4 * k + 2] = targetPlanes[2][std::size_t{i} * chroma + k];
            }
            // Must come before the writers, which store samples as they stand: for an 8-bit
            // target, 10-bit 940 becomes 235 here, while the bare writer would keep its low byte.
            pictureRows::changeDepth(row.data(), 2 * lines.width, kScalerDepth, sampleDepth(layout));
            std::uint8_t* at = picture.pixelAddress(lines.x, lines.first + i * lines.step);
            if (layout == Layout::Uyvy8) pictureRows::writeUyvy8(row.data(), lines.width, at);
            if (layout == Layout::V210) pictureRows::writeV210(row.data(), lines.width, at, rowBytes);
            if (layout == Layout::Uyvy16) pictureRows::writeUyvy16(row.data(), lines.width, at);
        }
    }
};

// Neither a context nor the library is asked for until the first scale call.
ProxyCtxt::ProxyCtxt() : m_impl(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, because the unique_ptr has to be able to delete it.
ProxyCtxt::~ProxyCtxt() = default;

void ProxyCtxt::scale(const UncompressedVideoFrame& source, const VideoRect& sourceRect, UncompressedVideoFrame& target,
                      const VideoRect& targetRect, Fields fields) {
    // Layouts and windows are checked before the first line is scaled, so a refused call leaves
    // the target unchanged.
    if (!isScalable(source.layout()) || !isScalable(target.layout())) {
        TN_THROW(tnException,
                 L"Re-scaling from " + std::to_wstring(source.bitDepth()) + L" bit " + source.yuvType() + L" to " +
                     std::to_wstring(target.bitDepth()) + L" bit " + target.yuvType() + L" not supported",
                 TN_E_INVALID_PARAMETERS);
    }
    requireInside(source, sourceRect, L"source");
    requireInside(target, targetRect, L"target");
    std::vector<std::pair<Lines, Lines>> windows;
    switch (fields) {
        case Fields::Progressive:
            windows.emplace_back(linesOf(sourceRect, 0, 1, sourceRect.height),
                                 linesOf(targetRect, 0, 1, targetRect.height));
            break;
        // Every other source line, from the top of the window, is stretched over all the target's
        // lines: a 480-line source gives 240 lines to scale from. The last line of an odd height
        // is not used.
        case Fields::FirstField:
            windows.emplace_back(linesOf(sourceRect, 0, 2, sourceRect.height / 2),
                                 linesOf(targetRect, 0, 1, targetRect.height));
            break;
        case Fields::Both:
            // Each field is scaled on its own, so lines of one do not blend into the other. The
            // count gives the first field the extra line of an odd height: 5 lines split into 3
            // and 2, and 486 into 243 and 243.
            for (std::uint32_t field = 0; field < 2; ++field) {
                windows.emplace_back(linesOf(sourceRect, field, 2, (sourceRect.height + 1 - field) / 2),
                                     linesOf(targetRect, field, 2, (targetRect.height + 1 - field) / 2));
            }
            break;
    }
    // Both sides must be 8-bit "uyvy". Even v210 to v210 takes the indirect path, since the scaler
    // is given planes there, not v210 words.
    const bool direct = source.layout() == Layout::Uyvy8 && target.layout() == Layout::Uyvy8;
    // The windows share one set of planes and one context, so each is packed into the target
    // before the next begins. Fields of unequal line counts make the context change between them.
    for (const auto& [from, to] : windows) {
        if (direct) {
            m_impl->scaleUyvy8(source, from, target, to);
        } else {
            m_impl->scaleTenBits(source, from, target, to);
        }
    }
}
