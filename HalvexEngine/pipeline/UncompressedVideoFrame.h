#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VideoTransferBuffer.h"

class ProxyCtxt;

// A rectangle of a picture, in pixels and rows.
struct VideoRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// An uncompressed 4:2:2 picture: a video buffer whose sampling is of the
// family "uncompressed", with its geometry read from the sampling and the
// pixel operations the codec wrappers need. Four layouts, by "bit depth" and
// "yuv type", every value little-endian:
//   8 "uyvy"     rows of Cb0 Y0 Cr0 Y1 Cb2 Y2 ..., a byte a sample;
//   10 "v210"    rows of 16-byte groups of 6 pixels (four words of three
//                10-bit samples: Cb0 Y0 Cr0, Y1 Cb2 Y2, Cr2 Y3 Cb4, Y4 Cr4
//                Y5), each row padded to a multiple of 128 bytes;
//   16 "uyvy"    as 8 bits, two bytes a sample;
//   16 "planar"  a plane of luma, then one of Cr, then one of Cb (half as
//                wide), without padding; the row operations are not for it.
// Rows follow each other every m_BytesPerRow bytes. The used rectangle is
// where the image is; the rest of the stored picture is padding.
//
// Column offsets and widths of v210 rows count in whole 48-pixel units (a
// row is a multiple of 128 bytes), so an x that is not a multiple of 48 is
// taken at the next unit. Nothing checks that a rectangle lies inside the
// picture; callers pass used rectangles of frames of like geometry.
class UncompressedVideoFrame : public VideoTransferBuffer {
public:
    // A new picture of the sampling (content undefined) in a block of its
    // frame bytes rounded up to a whole MiB. A sampling without "yuv type",
    // "bit depth", "uncompressed bytes per row", "stored width" or "stored
    // height" throws the attribute lookup's tnException.
    explicit UncompressedVideoFrame(const tnVS& sampling);
    UncompressedVideoFrame(const std::uint8_t* source, std::uint32_t capacity, std::uint32_t length,
                           const tnVS& sampling);
    // A view of the video buffer's picture: the same block, no copy; writes
    // through either are seen by both.
    explicit UncompressedVideoFrame(const VideoTransferBuffer& video);
    // A block of its own of the other's capacity, the bytes copied or not.
    UncompressedVideoFrame(const UncompressedVideoFrame& other, bool withContents);

    // An empty picture of the same kind. clone is the video buffer's: it gives
    // a VideoTransferBuffer, which fromTransferBuffer turns back into a
    // picture without copying.
    std::unique_ptr<TransferBuffer> cloneEmpty() const override;

    // The buffer as a picture: itself when it is one, else a view over the
    // same block of a VideoTransferBuffer. Any other buffer throws tnException
    // 0x80E06007.
    static std::shared_ptr<UncompressedVideoFrame> fromTransferBuffer(const std::shared_ptr<TransferBuffer>& buffer);

    std::wstring yuvType() const;
    // Bytes that n pixels take in a row of this layout.
    std::uint32_t rowBytes(std::uint32_t pixels) const;
    std::uint8_t* pixelAddress(std::uint32_t x, std::uint32_t y);
    const std::uint8_t* pixelAddress(std::uint32_t x, std::uint32_t y) const;
    // Black over the rectangle, in whole units of the layout's black pattern;
    // a layout other than 8-bit or 16-bit "uyvy" or "v210" throws tnException
    // 0x80E06007 "Current depth N not supported by ...".
    void fillRectBlack(const VideoRect& rect);
    // The rectangle of the source copied here, its rows from destRow on, each
    // starting at column 0.
    void copyRect(std::uint32_t destRow, const UncompressedVideoFrame& source, const VideoRect& rect);

    VideoRect usedRect() const { return {m_UsedX, m_UsedY, m_UsedWidth, m_UsedHeight}; }
    std::uint32_t bytesPerRow() const { return m_BytesPerRow; }
    std::uint32_t storedWidth() const { return m_StoredWidth; }
    std::uint32_t storedHeight() const { return m_StoredHeight; }
    std::int32_t bitDepth() const { return m_bitDepth; }

    // Conversions. Each answers the input itself when there is nothing to do,
    // else a new picture with the input's frame number and status. They throw
    // tnException, converting nothing, for what they do not support.
    //
    // To another layout: from 8 "uyvy" to "v210"; from "v210" to 8 "uyvy",
    // 16 "uyvy" or 16 "planar"; from 16 "uyvy" to "v210". The used rectangle
    // is kept.
    static std::shared_ptr<TransferBuffer> convertDepth(std::int32_t bitDepth, const std::wstring& yuvType,
                                                        const std::shared_ptr<TransferBuffer>& input);
    // convertDepth in two steps, for a caller that converts bands of rows on
    // threads of its own: the picture of the new depth, its rows not yet
    // written (the input itself where nothing is to convert; refusals as
    // convertDepth's), then rows [first, end) of it from the input, any
    // number of bands at once. The rows of all bands are convertDepth's.
    static std::shared_ptr<TransferBuffer> depthTarget(std::int32_t bitDepth, const std::wstring& yuvType,
                                                       const std::shared_ptr<TransferBuffer>& input);
    static void convertDepthRows(const UncompressedVideoFrame& input, UncompressedVideoFrame& output,
                                 std::uint32_t first, std::uint32_t end);
    // To the stored width of an anamorphic HD raster: 1920 and 1440, 1280 and
    // 960 both ways, 1280 to 1920 and to 1440. The whole picture is used.
    static std::shared_ptr<TransferBuffer> convertWidth(std::int32_t storedWidth,
                                                        const std::shared_ptr<TransferBuffer>& input);
    // The used rectangle (its first field, when interlaced) scaled to an 8-bit
    // "uyvy" progressive picture of any size. 8-bit and v210 pictures of 4:2:2
    // only. The converter in the holder is made at the first call and kept
    // for the caller's later ones; a conversion that fails throws 0x80C0601B.
    static std::shared_ptr<TransferBuffer> rescale(const std::shared_ptr<TransferBuffer>& input, std::int32_t width,
                                                   std::int32_t height, std::shared_ptr<ProxyCtxt>& converter);

    // The layouts the row operations know.
    enum class Layout { Uyvy8, V210, Uyvy16, Planar16, Other };
    Layout layout() const { return m_layout; }

private:
    void readGeometry();

    std::uint32_t m_BytesPerRow = 0;
    std::uint32_t m_StoredWidth = 0;
    std::uint32_t m_StoredHeight = 0;
    std::uint32_t m_UsedX = 0;
    std::uint32_t m_UsedY = 0;
    std::uint32_t m_UsedWidth = 0;
    std::uint32_t m_UsedHeight = 0;
    std::int32_t m_bitDepth = 0;
    std::wstring m_yuvType;
    Layout m_layout = Layout::Other;
};
