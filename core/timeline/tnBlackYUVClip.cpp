/*
 * Builds one uncompressed black frame from a sampling and returns it for every read. The
 * constructor has buildBlack fill the frame by repeating a byte pattern found through blackUnit;
 * afterwards the frame is never changed, so clones share it instead of building their own.
 */
#include "tnBlackYUVClip.h"

#include <cstring>

#include "tnAttributeKeys.h"
#include "tnException.h"

namespace {

// One row of black: a pattern of little-endian words repeated across the row.
struct BlackRow {
    std::int32_t bitDepth;
    const wchar_t* yuvType;
    std::vector<std::uint8_t> pattern;
};

// The v210 unit is two words because chroma and luma swap places between them: 0x20010200 holds
// 512, 64, 512 from the low bits up, and 0x04080040 holds 64, 512, 64.
const BlackRow kBlackRows[] = {
    // Cb/Cr 128, Y 16.
    {8, L"uyvy", {0x80, 0x10}},
    // Three 10-bit samples per word: chroma 512, luma 64.
    {10, L"v210", {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04}},
    // Chroma 32768, luma 4096.
    {16, L"uyvy", {0x00, 0x80, 0x00, 0x10}},
};

std::vector<std::uint8_t> buildBlack(const tnVS& sampling) {
    using namespace tnAttributeKeys;
    const std::int32_t rowBytes = sampling.get(kUncompressedBytesPerRow).asInt();
    const std::int32_t height = sampling.get(kStoredHeight).asInt();
    const std::int32_t depth = sampling.get(kBitDepth).asInt();
    const std::wstring& yuvType = sampling.get(kYuvType).asString();
    const std::vector<std::uint8_t>* unit = tnBlackYUVClip::blackUnit(depth, yuvType);
    if (unit == nullptr) {
        TN_THROW(tnException, L"Current depth " + std::to_wstring(depth) + L" not supported for black YUV frames",
                 tnBlackYUVClip::kInvalidParameters);
    }
    // A frame's length travels as 32 bits.
    if (rowBytes <= 0 || height <= 0 || std::uint64_t(rowBytes) * std::uint64_t(height) > 0xFFFFFFFFull) {
        TN_THROW(tnException,
                 L"Invalid black YUV frame of " + std::to_wstring(rowBytes) + L" bytes per row and " +
                     std::to_wstring(height) + L" rows",
                 tnBlackYUVClip::kInvalidParameters);
    }
    // Whole patterns only, as a row of the packing holds; bytes a row has
    // beyond them stay 0.
    const std::size_t patternBytes = unit->size();
    // The division rounds down: a v210 row of 5124 bytes takes 640 patterns of 8 bytes, and its
    // last 4 bytes keep the zeros the vector starts with.
    const std::size_t patterns = static_cast<std::size_t>(rowBytes) / patternBytes;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        std::uint8_t* out = frame.data() + y * static_cast<std::size_t>(rowBytes);
        for (std::size_t i = 0; i < patterns; ++i) std::memcpy(out + i * patternBytes, unit->data(), patternBytes);
    }
    return frame;
}

}  // namespace

// The pointer leads into the static table, so it stays valid and the caller must not free it.
// Depth and packing must both match.
const std::vector<std::uint8_t>* tnBlackYUVClip::blackUnit(std::int32_t bitDepth, const std::wstring& yuvType) {
    for (const auto& row : kBlackRows) {
        if (row.bitDepth == bitDepth && yuvType == row.yuvType) return &row.pattern;
    }
    return nullptr;
}

// An unsupported sampling throws from buildBlack here, so an existing clip always has a frame.
tnBlackYUVClip::tnBlackYUVClip(const tnVS& sampling)
    : m_sampling(sampling), m_frame(std::make_shared<const std::vector<std::uint8_t>>(buildBlack(sampling))) {}

tnResult tnBlackYUVClip::readFrame(std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t, std::uint32_t bufferSize,
                                   std::uint32_t, std::uint32_t, void* buffer, std::uint32_t* clipLength,
                                   std::uint32_t* bytesRead) {
    // The cast loses nothing, as buildBlack refuses frames longer than 32 bits can count.
    const auto length = static_cast<std::uint32_t>(m_frame->size());
    if (clipLength) *clipLength = 1;
    // A refusal copies nothing and reports 0 bytes, but clipLength has already been set to 1.
    // Either output pointer may be null.
    if (bufferSize < length) {
        if (bytesRead) *bytesRead = 0;
        return kBufferTooSmall;
    }
    std::memcpy(buffer, m_frame->data(), length);
    if (bytesRead) *bytesRead = length;
    return TN_S_OK;
}

std::shared_ptr<tnClip> tnBlackYUVClip::clone() const { return std::make_shared<tnBlackYUVClip>(*this); }

bool tnBlackYUVClip::getVideoSampling(tnAttributes& sampling) {
    sampling = m_sampling;
    return true;
}

bool tnBlackYUVClip::getEssenceAttr(tnEssenceAttr& attr) {
    attr.m_FrameRate = getFrameRate();
    attr.m_Sampling = m_sampling;
    return true;
}

void tnBlackYUVClip::prepare() {
    // The span must be set before this runs: the marker is overwritten with it, so a later change
    // of span isn't picked up.
    if (getHeadTranscode() == kTranscodeWholeClip) setHeadTranscode(getSpan());
}
