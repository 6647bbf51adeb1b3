/*
 * Changes the layout or the stored width of a picture row by row. A reader unpacks each row into
 * 16-bit samples, two a pixel, a step changes their depth or filters them to a new width, and
 * writeRow packs them in the output's layout. depthTarget settles layouts, sampling and block size
 * before convertDepthRows writes anything, so bands of rows can then run on several threads;
 * convertDepth is those two in turn. convertWidth sends v210 through 16-bit "uyvy" and back by way
 * of convertDepth.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include "PictureRows.h"
#include "UncompressedVideoFrame.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;
using Layout = UncompressedVideoFrame::Layout;

namespace {

// Never returns, so the code after a check may rely on it, as convertWidth does when it uses
// change.
[[noreturn]] void refuse(const std::wstring& text, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnException, text, TN_E_INVALID_PARAMETERS);
}

// The rows a conversion may read of the input: its stored height, all of
// them inside its block. A frame of outside origin whose bytes fall short of
// its geometry is refused rather than read past its end.
std::uint32_t readableRows(const UncompressedVideoFrame& input, std::uint32_t rows) {
    // Multiplied in 64 bits, as a 32-bit product could wrap and pass the test. 1080 rows of 5120
    // bytes need 5,529,600 bytes.
    const std::uint64_t needed = std::uint64_t{rows} * input.bytesPerRow();
    if (needed > input.capacity()) {
        refuse(L"Picture of " + std::to_wstring(input.storedHeight()) + L" rows of " +
               std::to_wstring(input.bytesPerRow()) + L" bytes held in a block of " +
               std::to_wstring(input.capacity()) + L" bytes");
    }
    return rows;
}

// A new picture of the sampling carrying the input's frame number and status.
std::shared_ptr<UncompressedVideoFrame> newPicture(const tnVS& sampling, const UncompressedVideoFrame& input) {
    auto picture = std::make_shared<UncompressedVideoFrame>(sampling);
    picture->setFrameNumber(input.frameNumber());
    picture->setFrameStatus(input.frameStatus());
    return picture;
}

struct Reader {
    Layout layout;
    void (*read)(const std::uint8_t*, std::uint32_t, std::uint16_t*);
};
// Planar16 and Other have no reader, so rowReader gives null for them. Every source layout in
// kConversions must be listed here, because convertRows relies on getting a reader.
constexpr Reader kReaders[] = {{Layout::Uyvy8, &pictureRows::readUyvy8},
                               {Layout::V210, &pictureRows::readV210},
                               {Layout::Uyvy16, &pictureRows::readUyvy16}};

auto rowReader(Layout layout) {
    for (const Reader& reader : kReaders) {
        if (reader.layout == layout) return reader.read;
    }
    return static_cast<void (*)(const std::uint8_t*, std::uint32_t, std::uint16_t*)>(nullptr);
}

// One row of samples into row y of the output, in its layout.
void writeRow(UncompressedVideoFrame& output, std::uint32_t y, const std::uint16_t* samples) {
    const std::uint32_t pixels = output.storedWidth();
    switch (output.layout()) {
        case Layout::Uyvy8:
            pictureRows::writeUyvy8(samples, pixels, output.pixelAddress(0, y));
            break;
        case Layout::Uyvy16:
            pictureRows::writeUyvy16(samples, pixels, output.pixelAddress(0, y));
            break;
        case Layout::V210:
            // The row length goes along because v210 rows are padded: 1280 pixels take 27 units of
            // 128 bytes, 3456.
            pictureRows::writeV210(samples, pixels, output.pixelAddress(0, y), output.bytesPerRow());
            break;
        case Layout::Planar16: {
            // For 1920 by 1080 the luma plane is 4,147,200 bytes and each chroma plane 2,073,600.
            // Row 1 then has its luma at 3840, its Cr at 4,149,120 and its Cb at 6,222,720. The
            // offsets assume planes without padding, so m_BytesPerRow is not used.
            const std::size_t lumaPlane = std::size_t{pixels} * output.storedHeight() * 2;
            const std::size_t chromaPlane = lumaPlane / 2;
            const std::size_t chromaRow = std::size_t{pixels / 2} * 2 * y;
            std::uint8_t* base = output.data();
            pictureRows::writePlanar(samples, pixels, base + std::size_t{pixels} * 2 * y, base + lumaPlane + chromaRow,
                                     base + lumaPlane + chromaPlane + chromaRow);
            break;
        }
        // depthTarget makes no such output, as no pair in isConvertible leads to it, and
        // convertWidth keeps an input layout it has checked.
        case Layout::Other:
            break;
    }
}

bool isConvertible(Layout from, Layout to) {
    // No layout is paired with itself, which is how depthTarget comes to refuse 16-bit "uyvy"
    // asked for again.
    const struct {
        Layout from;
        Layout to;
    } kConversions[] = {{Layout::Uyvy8, Layout::V210},
                        {Layout::V210, Layout::Uyvy8},
                        {Layout::V210, Layout::Uyvy16},
                        {Layout::V210, Layout::Planar16},
                        {Layout::Uyvy16, Layout::V210}};
    return std::any_of(std::begin(kConversions), std::end(kConversions),
                       [&](const auto& c) { return c.from == from && c.to == to; });
}

// Has to agree with the table in readGeometry, which gives a picture's own layout from the same
// pairs.
Layout layoutOf(std::int32_t bitDepth, const std::wstring& yuvType) {
    if (bitDepth == 8 && yuvType == L"uyvy") return Layout::Uyvy8;
    if (bitDepth == 10 && yuvType == L"v210") return Layout::V210;
    if (bitDepth == 16 && yuvType == L"uyvy") return Layout::Uyvy16;
    if (bitDepth == 16 && yuvType == L"planar") return Layout::Planar16;
    return Layout::Other;
}

// The output's rows both pictures have, all of them readable.
std::uint32_t commonRows(const UncompressedVideoFrame& input, const UncompressedVideoFrame& output) {
    return readableRows(input, std::min(input.storedHeight(), output.storedHeight()));
}

// Rows [first, end) of the output (no more than the input has) read from the
// input, passed through the step and written.
template <class Step>
void convertRows(const UncompressedVideoFrame& input, UncompressedVideoFrame& output, std::uint32_t outputPixels,
                 Step step, std::uint32_t first = 0, std::uint32_t end = UINT32_MAX) {
    const auto read = rowReader(input.layout());
    // An end past the picture, such as the default, stops at the rows both pictures have; a first
    // at or beyond that writes nothing.
    const std::uint32_t rows = std::min(end, commonRows(input, output));
    // The row buffers belong to this call, so bands converted at the same time share no scratch
    // memory. 1920 pixels take 3840 samples.
    std::vector<std::uint16_t> in(2 * std::size_t{input.storedWidth()});
    std::vector<std::uint16_t> out(2 * std::size_t{outputPixels});
    for (std::uint32_t y = first; y < rows; ++y) {
        read(input.pixelAddress(0, y), input.storedWidth(), in.data());
        step(in.data(), out.data());
        writeRow(output, y, out.data());
    }
}

struct WidthChange {
    std::int32_t from;
    std::int32_t to;
    void (*filter)(const std::uint16_t*, std::uint32_t, std::uint16_t*);
    std::int32_t displayWidth;
};
// 1440 and 960 are stored narrower than they are shown, so displayWidth is 1920 or 1280 whichever
// way the change goes. The ratios are exact: 1920 * 6 / 8 = 1440 and 1280 * 6 / 4 = 1920.
constexpr WidthChange kWidthChanges[] = {
    {1920, 1440, &pictureRows::filter8To6, 1920}, {1280, 960, &pictureRows::filter8To6, 1280},
    {1440, 1920, &pictureRows::filter6To8, 1920}, {960, 1280, &pictureRows::filter6To8, 1280},
    {1280, 1920, &pictureRows::filter4To6, 1920},
};

const WidthChange* findWidthChange(std::int32_t from, std::int32_t to) {
    for (const WidthChange& change : kWidthChanges) {
        if (change.from == from && change.to == to) return &change;
    }
    return nullptr;
}

void removeUsedRect(tnVS& sampling) {
    for (const auto* key : {&keys::kUsedX, &keys::kUsedY, &keys::kUsedWidth, &keys::kUsedHeight}) {
        sampling.remove(*key);
    }
}

}  // namespace

std::shared_ptr<TransferBuffer> UncompressedVideoFrame::convertDepth(std::int32_t bitDepth, const std::wstring& yuvType,
                                                                     const std::shared_ptr<TransferBuffer>& input) {
    const auto output = depthTarget(bitDepth, yuvType, input);
    // depthTarget hands back the input itself when the layout is already right, so equal pointers
    // mean there are no rows to write.
    if (output == input) return input;
    convertDepthRows(*fromTransferBuffer(input), *fromTransferBuffer(output), 0, UINT32_MAX);
    return output;
}

std::shared_ptr<TransferBuffer> UncompressedVideoFrame::depthTarget(std::int32_t bitDepth, const std::wstring& yuvType,
                                                                    const std::shared_ptr<TransferBuffer>& input) {
    const auto picture = fromTransferBuffer(input);
    const Layout from = picture->layout();
    if (from != Layout::Uyvy8 && from != Layout::V210 && from != Layout::Uyvy16) {
        refuse(L"Current depth " + std::to_wstring(picture->bitDepth()) +
               L" not supported by UncompressedVideoFrame::convertDepth");
    }
    const Layout to = layoutOf(bitDepth, yuvType);
    // Sixteen-bit pictures are only a step between the others: one asked
    // for again is a caller's mistake, not a picture to pass on.
    if (to == from && from != Layout::Uyvy16) return input;
    if (!isConvertible(from, to)) {
        refuse(L"New depth " + std::to_wstring(bitDepth) + L" not supported by UncompressedVideoFrame::convertDepth");
    }
    const tnVS& vs = picture->sampling();
    tnVS converted = tnVideoSampling2::makeYUV(
        bitDepth, yuvType, vs.get(keys::kScan).asString(), static_cast<std::int32_t>(picture->storedWidth()),
        static_cast<std::int32_t>(picture->storedHeight()), vs.get(keys::kDisplayWidth).asInt());
    // The stored size does not change, so the used rectangle keeps its numbers.
    const VideoRect used = picture->usedRect();
    converted.set(keys::kUsedX, static_cast<std::int32_t>(used.x));
    converted.set(keys::kUsedY, static_cast<std::int32_t>(used.y));
    converted.set(keys::kUsedWidth, static_cast<std::int32_t>(used.width));
    converted.set(keys::kUsedHeight, static_cast<std::int32_t>(used.height));
    auto output = newPicture(converted, *picture);
    // Refused here, before any band: the rows the bands will read.
    commonRows(*picture, *output);
    return output;
}

void UncompressedVideoFrame::convertDepthRows(const UncompressedVideoFrame& input, UncompressedVideoFrame& output,
                                              std::uint32_t first, std::uint32_t end) {
    const std::int32_t fromDepth = input.bitDepth();
    const std::int32_t toDepth = output.bitDepth();
    const std::uint32_t samples = 2 * input.storedWidth();
    convertRows(
        input, output, input.storedWidth(),
        [&](std::uint16_t* in, std::uint16_t* out) {
            // changeDepth works in place, so the row just read is altered and then copied to where
            // writeRow takes it from.
            pictureRows::changeDepth(in, samples, fromDepth, toDepth);
            std::copy(in, in + samples, out);
        },
        first, end);
}

std::shared_ptr<TransferBuffer> UncompressedVideoFrame::convertWidth(std::int32_t storedWidth,
                                                                     const std::shared_ptr<TransferBuffer>& input) {
    const auto picture = fromTransferBuffer(input);
    const auto from = static_cast<std::int32_t>(picture->storedWidth());
    // Tested before the layout: a picture that already has the width goes back whatever its
    // layout.
    if (from == storedWidth) return input;
    // No single filter gives 9/8: 1280 becomes 1920 by 6/4, then 1440 by 6/8. A v210 picture is
    // unpacked and packed again in each of the two steps.
    if (from == 1280 && storedWidth == 1440) return convertWidth(1440, convertWidth(1920, input));
    const WidthChange* change = findWidthChange(from, storedWidth);
    if (change == nullptr) {
        refuse(L"Width change from " + std::to_wstring(from) + L" to " + std::to_wstring(storedWidth) +
               L" not supported by UncompressedVideoFrame::convertWidth");
    }
    // The inner call gets 16-bit "uyvy", which passes this branch by, so the recursion goes one
    // level deep.
    if (picture->layout() == Layout::V210) {
        // Filtered in 16 bits, so that the filter keeps every bit of the samples.
        const auto wide = convertWidth(storedWidth, convertDepth(16, L"uyvy", input));
        auto packed = fromTransferBuffer(convertDepth(10, L"v210", wide));
        // convertDepth wrote the used rectangle into the new sampling as explicit keys. They are
        // taken out again, so a picture made later from this sampling defaults to its whole stored
        // size; packed itself keeps the values it read when it was made.
        removeUsedRect(packed->editSampling());
        return packed;
    }
    if (picture->layout() != Layout::Uyvy8 && picture->layout() != Layout::Uyvy16) {
        refuse(L"Current depth " + std::to_wstring(picture->bitDepth()) + L" (" + picture->yuvType() +
               L") not supported by UncompressedVideoFrame::convertWidth");
    }
    const tnVS& vs = picture->sampling();
    // Made afresh rather than copied, so the input's used rectangle is not carried over to a width
    // it was not measured in.
    const tnVS resized =
        tnVideoSampling2::makeYUV(picture->bitDepth(), picture->yuvType(), vs.get(keys::kScan).asString(), storedWidth,
                                  static_cast<std::int32_t>(picture->storedHeight()), change->displayWidth);
    auto output = newPicture(resized, *picture);
    convertRows(*picture, *output, static_cast<std::uint32_t>(storedWidth),
                [&](std::uint16_t* in, std::uint16_t* out) { change->filter(in, picture->storedWidth(), out); });
    return output;
}
