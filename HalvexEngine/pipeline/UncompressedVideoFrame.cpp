/*
 * Gives a video buffer the geometry of an uncompressed picture and the row operations that rest on
 * it. Each constructor lets the base class take or share the block and then calls readGeometry,
 * which copies sizes, depth and layout out of the sampling into fields. rowBytes turns pixels into
 * bytes for the layout, and pixelAddress, fillRectBlack and copyRect build their offsets on it and
 * on m_BytesPerRow. fromTransferBuffer is the way in for code that holds a plain buffer.
 */
#include "UncompressedVideoFrame.h"

#include <algorithm>
#include <cstring>

#include "tnAttributeKeys.h"
#include "tnBlackYUVClip.h"
#include "tnException.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// The frame bytes of a picture of the sampling; the lookups throw for a
// sampling that cannot describe one.
std::uint32_t pictureBytes(const tnVS& sampling) {
    // The value is dropped: the lookup is made for its exception, so that a sampling without this
    // key fails before a block is taken.
    sampling.get(keys::kUncompressedBytesPerRow).asInt();
    return tnVideoSamplingHelper::yuvFrameBytes(sampling);
}

std::uint32_t unsignedValue(const tnVS& sampling, const std::wstring& key, std::uint32_t otherwise) {
    return static_cast<std::uint32_t>(sampling.getInt(key, static_cast<std::int32_t>(otherwise)));
}

}  // namespace

UncompressedVideoFrame::UncompressedVideoFrame(const tnVS& sampling)
    : VideoTransferBuffer(pictureBytes(sampling), pictureBytes(sampling), sampling) {
    readGeometry();
}

UncompressedVideoFrame::UncompressedVideoFrame(const std::uint8_t* source, std::uint32_t capacity, std::uint32_t length,
                                               const tnVS& sampling)
    : VideoTransferBuffer(source, capacity, length, sampling) {
    readGeometry();
}

UncompressedVideoFrame::UncompressedVideoFrame(const VideoTransferBuffer& video) : VideoTransferBuffer(video) {
    readGeometry();
}

UncompressedVideoFrame::UncompressedVideoFrame(const UncompressedVideoFrame& other, bool withContents)
    : VideoTransferBuffer(other, withContents) {
    readGeometry();
}

// The fields are a snapshot taken at construction; a later change through editSampling does not
// reach them. Make a new picture over the buffer to read the changed sampling.
void UncompressedVideoFrame::readGeometry() {
    const tnVS& vs = sampling();
    m_BytesPerRow = static_cast<std::uint32_t>(vs.get(keys::kUncompressedBytesPerRow).asInt());
    m_StoredWidth = static_cast<std::uint32_t>(vs.get(keys::kStoredWidth).asInt());
    m_StoredHeight = static_cast<std::uint32_t>(vs.get(keys::kStoredHeight).asInt());
    // A missing used rectangle means the whole stored picture, so the stored size has to be read
    // before these four.
    m_UsedX = unsignedValue(vs, keys::kUsedX, 0);
    m_UsedY = unsignedValue(vs, keys::kUsedY, 0);
    m_UsedWidth = unsignedValue(vs, keys::kUsedWidth, m_StoredWidth);
    m_UsedHeight = unsignedValue(vs, keys::kUsedHeight, m_StoredHeight);
    m_bitDepth = vs.get(keys::kBitDepth).asInt();
    m_yuvType = vs.get(keys::kYuvType).asString();
    struct Known {
        std::int32_t depth;
        const wchar_t* type;
        Layout layout;
    };
    static constexpr Known kLayouts[] = {{8, L"uyvy", Layout::Uyvy8},
                                         {10, L"v210", Layout::V210},
                                         {16, L"uyvy", Layout::Uyvy16},
                                         {16, L"planar", Layout::Planar16}};
    // An unknown pair, such as 10 with "uyvy", is kept as Other rather than refused here;
    // fillRectBlack and the conversions throw for it when called.
    m_layout = Layout::Other;
    for (const Known& known : kLayouts) {
        if (known.depth == m_bitDepth && m_yuvType == known.type) m_layout = known.layout;
    }
}

std::unique_ptr<TransferBuffer> UncompressedVideoFrame::cloneEmpty() const {
    return std::make_unique<UncompressedVideoFrame>(*this, false);
}

std::shared_ptr<UncompressedVideoFrame> UncompressedVideoFrame::fromTransferBuffer(
    const std::shared_ptr<TransferBuffer>& buffer) {
    // Tested first, since a picture is a VideoTransferBuffer too and would otherwise get a
    // needless second view. A null buffer fails both casts and throws.
    if (auto picture = std::dynamic_pointer_cast<UncompressedVideoFrame>(buffer)) return picture;
    if (const auto* video = dynamic_cast<const VideoTransferBuffer*>(buffer.get())) {
        return std::make_shared<UncompressedVideoFrame>(*video);
    }
    TN_THROW(tnException, L"A picture can only be made of a video buffer", TN_E_INVALID_PARAMETERS);
}

std::wstring UncompressedVideoFrame::yuvType() const { return m_yuvType; }

std::uint32_t UncompressedVideoFrame::rowBytes(std::uint32_t pixels) const {
    return static_cast<std::uint32_t>(
        tnVideoSamplingHelper::yuvBytesPerRow(static_cast<std::int32_t>(pixels), m_bitDepth, m_yuvType));
}

// Row loops ask for column 0 of every row: no layout lookup for it.
std::uint8_t* UncompressedVideoFrame::pixelAddress(std::uint32_t x, std::uint32_t y) {
    // For 8-bit "uyvy" at 3840 bytes a row, pixel (2, 1) is at 4 + 3840 = 3844.
    return data() + (x == 0 ? 0 : rowBytes(x)) + std::size_t{y} * m_BytesPerRow;
}

const std::uint8_t* UncompressedVideoFrame::pixelAddress(std::uint32_t x, std::uint32_t y) const {
    return data() + (x == 0 ? 0 : rowBytes(x)) + std::size_t{y} * m_BytesPerRow;
}

void UncompressedVideoFrame::fillRectBlack(const VideoRect& rect) {
    const std::vector<std::uint8_t>* unit = nullptr;
    if (m_layout == Layout::Uyvy8 || m_layout == Layout::V210 || m_layout == Layout::Uyvy16) {
        unit = tnBlackYUVClip::blackUnit(m_bitDepth, m_yuvType);
    }
    if (unit == nullptr) {
        TN_THROW(tnException,
                 L"Current depth " + std::to_wstring(m_bitDepth) +
                     L" not supported by UncompressedVideoFrame::fillRectBlack",
                 TN_E_INVALID_PARAMETERS);
    }
    const std::size_t start = rowBytes(rect.x);
    // For v210 a width of 100 takes three 48-pixel units, 384 bytes, so black reaches 144 pixels
    // from the start column. A remainder smaller than one black unit is left unwritten.
    const std::size_t units = rowBytes(rect.width) / unit->size();
    const std::size_t bytes = units * unit->size();
    for (std::uint32_t y = rect.y; y < rect.y + rect.height; ++y) {
        const std::size_t offset = std::size_t{y} * m_BytesPerRow + start;
        // Rows beyond the block are left alone: a rectangle of a coded height
        // (1088 lines) may reach past a picture of fewer rows.
        if (offset + bytes > capacity()) break;
        std::uint8_t* row = data() + offset;
        for (std::size_t i = 0; i < units; ++i) std::memcpy(row + i * unit->size(), unit->data(), unit->size());
    }
}

void UncompressedVideoFrame::copyRect(std::uint32_t destRow, const UncompressedVideoFrame& source,
                                      const VideoRect& rect) {
    // The byte count follows this picture's layout and the start column the source's, so both must
    // have the same layout. The rows must not overlap in one block, as memcpy does not allow it.
    const std::size_t bytes = rowBytes(rect.width);
    for (std::uint32_t i = 0; i < rect.height; ++i) {
        const std::size_t to = (std::size_t{destRow} + i) * m_BytesPerRow;
        const std::size_t from = (std::size_t{rect.y} + i) * source.m_BytesPerRow + source.rowBytes(rect.x);
        // Either block running out ends the copy, as later rows lie further on still.
        if (to + bytes > capacity() || from + bytes > source.capacity()) break;
        std::memcpy(data() + to, source.data() + from, bytes);
    }
}
