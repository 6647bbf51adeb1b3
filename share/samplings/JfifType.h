#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tnResult.h"
#include "tnUL.h"

class tnVS;
struct JfifTableRow;

// The JFIF (Motion JPEG) picture variants, SD only.
enum JfifVariant : std::int32_t { kJfifNormal = 0, kJfifS = 1, kJfifM = 2 };

// The rate classes of JFIF pictures: 25 frames/s with 288-line fields, and
// 29.97 frames/s with 243-line fields.
enum JfifRateClass : std::int32_t { kJfifRate25 = 1, kJfifRate2997 = 3 };

// One JFIF picture type: compression ratio n (of n:1), variant and rate class.
// Every lookup failure throws tnException kJfifError.
class JfifType {
public:
    static constexpr tnResult kJfifError = TN_E_CODEC_UNSUPPORTED;

    // 1:1 "s" at 25 frames/s: a type no table row has.
    JfifType() = default;
    JfifType(std::int32_t compressionRatio, std::int32_t variant, std::int32_t rateClass)
        : m_CompressionRatio(compressionRatio), m_Variant(variant), m_RateClass(rateClass) {}

    // The type of the first table row with these display sizes and ratio.
    static JfifType fromDisplay(std::int32_t displayWidth, std::int32_t displayHeight, std::int32_t compressionRatio);
    // The type a "JFIF Coding" picture-coding label carries in its bytes 14
    // and 15; any other label throws "Unable to match JFIF type from coding UL".
    static JfifType fromCodingLabel(const tnULRef& coding);

    std::int32_t compressionRatio() const { return m_CompressionRatio; }
    std::int32_t variant() const { return m_Variant; }
    std::int32_t rateClass() const { return m_RateClass; }

    // Columns of the row with this ratio, variant and rate class.
    std::int32_t displayWidth() const;
    std::int32_t displayHeight() const;
    std::int32_t storedHeight() const;
    // The stored width does not depend on the rate class.
    std::int32_t storedWidth() const;

    // The row has this ratio, variant and rate class.
    bool matchesRow(const JfifTableRow& row) const;
    // The "JFIF Coding" picture-coding label with the type in bytes 14 and 15.
    tnULRef codingLabel() const;

private:
    std::int32_t m_CompressionRatio = 1;
    std::int32_t m_Variant = 1;
    std::int32_t m_RateClass = 1;
};

// "normal", "s" or "m"; another variant throws "Unknown JFIF Type".
std::wstring jfifTypeName(std::int32_t variant);
// "s", "m", or empty for the normal and unknown variants.
std::wstring jfifTypeSuffix(std::int32_t variant);

// The variant of a "jfif type" text, compared exactly: "normal", "s" or "m";
// another text throws "Unknown video sampling JFIF Type".
std::int32_t jfifVariantFromText(const std::wstring& text);

// Bytes of one frame of a JFIF sampling, from its display sizes and
// "jfif compression ratio"; a missing key throws the not-found failure.
std::int32_t jfifFrameBytes(const tnVS& sampling);
// The most one frame may take: twice jfifFrameBytes.
std::uint32_t jfifMaxFrameBytes(const tnVS& sampling);

// The geometry of one JFIF picture type as its MXF description gives it. In
// every row the sampled size equals the stored size, and the stored F2 offset,
// sampled offsets, display X offset and display F2 offset are 0.
struct JfifTableRow {
    std::int32_t rateClass;
    std::int32_t avidResolutionId;
    std::array<std::int32_t, 2> videoLineMap;
    std::int32_t storedWidth;
    std::int32_t storedHeight;
    std::int32_t displayWidth;
    std::int32_t displayHeight;
    std::int32_t displayYOffset;
    std::int32_t frameLayout;
    std::int32_t compressionRatio;
    std::int32_t variant;
    // Bytes 14 and 15 of the picture-coding label.
    std::array<std::uint8_t, 2> codingBytes;
};

// A copy of the first row of the sampling's display sizes and "jfif
// compression ratio"; a missing key or no row throws "Unsupported JFIF video
// sampling " and the sampling's text.
JfifTableRow jfifTableRow(const tnVS& sampling);

inline constexpr std::array<JfifTableRow, 18> kJfifTable{{
    {1, 76, {15, 328}, 720, 296, 720, 288, 8, 1, 2, kJfifNormal, {0x01, 0x08}},
    {3, 76, {16, 278}, 720, 248, 720, 243, 5, 1, 2, kJfifNormal, {0x01, 0x07}},
    {1, 80, {15, 0}, 352, 296, 352, 288, 8, 2, 2, kJfifS, {0x02, 0x06}},
    {3, 80, {16, 0}, 352, 248, 352, 243, 5, 2, 2, kJfifS, {0x02, 0x05}},
    {1, 77, {15, 328}, 720, 296, 720, 288, 8, 1, 3, kJfifNormal, {0x01, 0x06}},
    {3, 77, {16, 278}, 720, 248, 720, 243, 5, 1, 3, kJfifNormal, {0x01, 0x05}},
    {1, 111, {15, 0}, 288, 296, 288, 288, 8, 2, 4, kJfifM, {0x04, 0x04}},
    {3, 111, {16, 0}, 288, 248, 288, 243, 5, 2, 4, kJfifM, {0x04, 0x03}},
    {1, 79, {15, 0}, 352, 296, 352, 288, 8, 2, 4, kJfifS, {0x02, 0x04}},
    {3, 79, {16, 0}, 352, 248, 352, 243, 5, 2, 4, kJfifS, {0x02, 0x03}},
    {1, 75, {15, 328}, 720, 296, 720, 288, 8, 1, 10, kJfifNormal, {0x01, 0x04}},
    {3, 75, {16, 278}, 720, 248, 720, 243, 5, 1, 10, kJfifNormal, {0x01, 0x03}},
    {1, 110, {15, 0}, 288, 296, 288, 288, 8, 2, 10, kJfifM, {0x04, 0x02}},
    {3, 110, {16, 0}, 288, 248, 288, 243, 5, 2, 10, kJfifM, {0x04, 0x01}},
    {1, 78, {15, 0}, 352, 296, 352, 288, 8, 2, 15, kJfifS, {0x02, 0x02}},
    {3, 78, {16, 0}, 352, 248, 352, 243, 5, 2, 15, kJfifS, {0x02, 0x01}},
    {1, 82, {15, 328}, 720, 296, 720, 288, 8, 1, 20, kJfifNormal, {0x01, 0x02}},
    {3, 82, {16, 278}, 720, 248, 720, 243, 5, 1, 20, kJfifNormal, {0x01, 0x01}},
}};
