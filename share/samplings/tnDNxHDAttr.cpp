// The DNxHD and DNxHR resolutions: the table, the sensing of a frame header,
// the sizes and bit rates of a sampling and the CDCI geometry of a
// descriptor.
#include <algorithm>
#include <array>
#include <cstdint>

#include "DnxFrameSize.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnByteCursor.h"
#include "tnDNxHDAttr.h"
#include "tnException.h"
#include "tnFormat.h"
#include "tnLogModule.h"
#include "tnRateText.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// Rows are tried in order, and the first row of an id has a second use: dnxhdBitRate falls back on
// it when no row has the rate asked for. For 1241 at 50 frames that is the 25-frame row with 185
// megabits. A value of -1 together with TN_FR_UNDEF marks the ids that are not tied to a rate,
// whose sizes are worked out from the header's raster. No row may have the id 0, because a header
// that is too short is read as id 0.
constexpr std::array<tnDNxHDResolution, 40> kResolutions{{
    {1241, 185, TN_FR_25, 10, 917504, 1920, 1080},
    {1241, 220, TN_FR_29_97, 10, 917504, 1920, 1080},
    {1243, 185, TN_FR_25, 8, 917504, 1920, 1080},
    {1243, 220, TN_FR_29_97, 8, 917504, 1920, 1080},
    {1242, 120, TN_FR_25, 8, 606208, 1920, 1080},
    {1242, 145, TN_FR_29_97, 8, 606208, 1920, 1080},
    {1250, 185, TN_FR_50, 10, 458752, 1280, 720},
    {1250, 220, TN_FR_59_94, 10, 458752, 1280, 720},
    {1250, 90, TN_FR_23_976, 10, 458752, 1280, 720},
    {1251, 185, TN_FR_50, 8, 458752, 1280, 720},
    {1251, 220, TN_FR_59_94, 8, 458752, 1280, 720},
    {1251, 90, TN_FR_23_976, 8, 458752, 1280, 720},
    {1252, 120, TN_FR_50, 8, 303104, 1280, 720},
    {1252, 145, TN_FR_59_94, 8, 303104, 1280, 720},
    {1252, 60, TN_FR_23_976, 8, 303104, 1280, 720},
    {1235, 185, TN_FR_25, 10, 917504, 1920, 1080},
    {1235, 220, TN_FR_29_97, 10, 917504, 1920, 1080},
    {1235, 175, TN_FR_23_976, 10, 917504, 1920, 1080},
    {1235, 175, TN_FR_24, 10, 917504, 1920, 1080},
    {1235, 175, TN_FR_50, 10, 917504, 1920, 1080},
    {1238, 185, TN_FR_25, 8, 917504, 1920, 1080},
    {1238, 220, TN_FR_29_97, 8, 917504, 1920, 1080},
    {1238, 175, TN_FR_23_976, 8, 917504, 1920, 1080},
    {1238, 175, TN_FR_24, 8, 917504, 1920, 1080},
    {1238, 175, TN_FR_50, 8, 917504, 1920, 1080},
    {1237, 120, TN_FR_25, 8, 606208, 1920, 1080},
    {1237, 145, TN_FR_29_97, 8, 606208, 1920, 1080},
    {1237, 115, TN_FR_23_976, 8, 606208, 1920, 1080},
    {1237, 115, TN_FR_24, 8, 606208, 1920, 1080},
    {1237, 115, TN_FR_50, 8, 606208, 1920, 1080},
    {1253, 36, TN_FR_25, 8, 188416, 1920, 1080},
    {1253, 45, TN_FR_29_97, 8, 188416, 1920, 1080},
    {1253, 36, TN_FR_23_976, 8, 188416, 1920, 1080},
    {1253, 36, TN_FR_24, 8, 188416, 1920, 1080},
    {1253, 36, TN_FR_50, 8, 188416, 1920, 1080},
    {1270, -1, TN_FR_UNDEF, 10, 0, 0, 0},
    {1271, -1, TN_FR_UNDEF, 10, 0, 0, 0},
    {1272, -1, TN_FR_UNDEF, 8, 0, 0, 0},
    {1273, -1, TN_FR_UNDEF, 8, 0, 0, 0},
    {1274, -1, TN_FR_UNDEF, 8, 0, 0, 0},
}};

// Offsets in the VC-3 frame header.
constexpr std::size_t kLinesOffset = 24;
constexpr std::size_t kSamplesPerLineOffset = 26;
constexpr std::size_t kCompressionIdOffset = 40;
constexpr std::size_t kHeaderBytes = kCompressionIdOffset + 4;

// The header words in both byte orders: VC-3 is big-endian, yet the
// compression id is also tried as a little-endian word, and the raster then
// read in the order of the id that matched.
struct SensedHeader {
    // The little-endian reading of the id, whatever the byte order of the stream.
    std::uint32_t idAsStored = 0;
    std::uint32_t idBigEndian = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t widthBigEndian = 0;
    std::uint16_t heightBigEndian = 0;
};

// Reads both byte orders without choosing between them. The id bytes 00 00 04 D3, for instance,
// give 1235 as a big-endian word and 0xD3040000 as a little-endian one, and only the first is in
// the table. A short header gives all zeros, which match no row.
SensedHeader readHeader(std::span<const std::uint8_t> header) {
    SensedHeader sensed;
    // A short header is no DNxHD header: nothing is read past its end (the
    // codecs' "not sensed").
    const tn::ByteCursor cursor(header, TN_E_SOURCE_VALIDATE);
    if (!cursor.has(kHeaderBytes)) return sensed;
    sensed.idAsStored = cursor.at(kCompressionIdOffset).le32();
    sensed.idBigEndian = cursor.at(kCompressionIdOffset).be32();
    sensed.width = cursor.at(kSamplesPerLineOffset).le16();
    sensed.height = cursor.at(kLinesOffset).le16();
    sensed.widthBigEndian = cursor.at(kSamplesPerLineOffset).be16();
    sensed.heightBigEndian = cursor.at(kLinesOffset).be16();
    return sensed;
}

// Returns a pointer into the static table, or null. No two rows share both id and rate, so the
// first hit is the only one. A fixed-rate id at an unlisted rate, such as 1250 at 25 frames, finds
// nothing here, though dnxhdBitRate would still answer for it.
const tnDNxHDResolution* findResolutionRow(const SensedHeader& sensed, EFrameRate rate) {
    const tnDNxHDAttr::RateKey key{sensed.idAsStored, sensed.idBigEndian, rate};
    for (const auto& row : kResolutions) {
        if (tnDNxHDAttr::matchesRateRow(key, row)) return &row;
    }
    return nullptr;
}

struct FixedCdci {
    std::int32_t resolutionId;
    std::int32_t videoLineMap1;
    std::int32_t videoLineMap2;
    std::int32_t width;
    std::int32_t height;
};

// Interlaced resolutions are described per field.
constexpr std::array<FixedCdci, 10> kFixedCdci{{
    {1235, 42, 0, 1920, 1080},
    {1237, 42, 0, 1920, 1080},
    {1238, 42, 0, 1920, 1080},
    {1253, 42, 0, 1920, 1080},
    {1241, 21, 584, 1920, 540},
    {1242, 21, 584, 1920, 540},
    {1243, 21, 584, 1920, 540},
    {1250, 26, 0, 1280, 720},
    {1251, 26, 0, 1280, 720},
    {1252, 26, 0, 1280, 720},
}};

tnCdciDimensions cdciOf(std::int64_t id, std::int32_t lineMap1, std::int32_t lineMap2, std::int32_t storedWidth,
                        std::int32_t storedHeight, std::int32_t displayWidth, std::int32_t displayHeight) {
    tnCdciDimensions d;
    d.resolutionId = id;
    d.videoLineMap1 = lineMap1;
    d.videoLineMap2 = lineMap2;
    d.storedWidth = d.sampledWidth = storedWidth;
    d.storedHeight = d.sampledHeight = storedHeight;
    d.displayWidth = displayWidth;
    d.displayHeight = displayHeight;
    return d;
}

// Frame size times frame rate, raised to a whole megabit. A frame of 917504 bytes at 25 frames per
// second is 183500800 bits, which becomes 184000000.
std::int32_t dnxhrBitRate(const tnVS& sampling, EFrameRate rate) {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    // Without a rate there is no bit rate; the sensing refuses such a stream anyway.
    if (denominator == 0) return 0;
    // Widened to 64 bits before the first product, because 917504 bytes times a numerator of 30000
    // already exceeds 32 bits; dividing last keeps the fraction of a rate like 30000/1001.
    const std::uint64_t bits =
        std::uint64_t{tnVideoSamplingHelper::dnxhdFrameBytes(sampling)} * numerator * 8 / denominator;
    const std::uint64_t megabits = (bits + 999999) / 1000000;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(megabits * 1000000, INT32_MAX));
}

}  // namespace

std::span<const tnDNxHDResolution> dnxhdResolutions() { return kResolutions; }

namespace tnVideoSamplingHelper {

// This range has to agree with the rows marked -1 in the table: sense goes by that mark, while
// dnxhdBitRate goes by this function. A marked row outside the range would get the bit rate 0,
// since its frame size is 0.
bool isDNxHR(std::int32_t resolutionId) { return resolutionId >= 1270 && resolutionId <= 1274; }

bool isDNxHD720p(std::int32_t resolutionId) {
    return resolutionId == 1250 || resolutionId == 1251 || resolutionId == 1252;
}

bool isDNxHD1080i(std::int32_t resolutionId) {
    return resolutionId == 1241 || resolutionId == 1242 || resolutionId == 1243;
}

bool isDNxHD1080p(std::int32_t resolutionId) {
    return resolutionId == 1235 || resolutionId == 1237 || resolutionId == 1238 || resolutionId == 1253;
}

std::int32_t dnxhdResolutionId(const tnVS& sampling) { return sampling.getInt(keys::kDnxhdResolutionId, 0); }

// Leaves the calculation to the library. Stored width, stored height and bit depth have to be in
// the sampling beforehand; just the id has a default. A result of 0 makes sense refuse the stream.
std::uint32_t dnxhdFrameBytes(const tnVS& sampling) {
    DnxCompressionParams params;
    params.compressionId = static_cast<std::uint32_t>(sampling.getInt(keys::kDnxhdResolutionId, 0));
    params.width = static_cast<std::uint32_t>(sampling.get(keys::kStoredWidth).asInt());
    params.height = static_cast<std::uint32_t>(sampling.get(keys::kStoredHeight).asInt());
    params.bitDepth = static_cast<std::uint32_t>(sampling.get(keys::kBitDepth).asInt());
    return DNX_GetCompressedBufferSize(&params);
}

// Looks for the row with both id and rate, and settles for the id's first row if the rate is not
// listed: 1237 at 59.94 frames gives 120000000. A nonzero id that is in neither the table nor the
// DNxHR range throws.
std::int32_t dnxhdBitRate(const tnVS& sampling, EFrameRate rate) {
    const std::int32_t id = sampling.getInt(keys::kDnxhdResolutionId, 0);
    // Has to come before the table search, whose DNxHR rows carry neither a rate nor a frame size
    // to calculate with.
    if (isDNxHR(id)) return dnxhrBitRate(sampling, rate);
    // A sampling without an id has no bit rate.
    if (id == 0) return 0;
    const tnDNxHDResolution* first = nullptr;
    for (const auto& row : kResolutions) {
        if (row.resolutionId != id) continue;
        if (row.frameRate == rate) return tnDNxHDAttr::rowBitRate(row, rate);
        if (first == nullptr) first = &row;
    }
    if (first == nullptr) {
        TN_THROW(
            tnException,
            L"DNxHD nResolutionID " + std::to_wstring(id) + L" not supported at frame rate of " + hzTextForLog(rate),
            TN_E_INVALID_PARAMETERS);
    }
    TL_WriteLog(4, L"core",
                L"The framerate of the movie (%s) does not match the allowed DNx resolution rate (res-id %d)",
                hzTextForLog(rate), id);
    return tnDNxHDAttr::rowBitRate(*first, rate);
}

// Fills dimensions and returns true for a known id; otherwise the caller's structure keeps its
// content. The fixed ids ignore the sizes in the sampling, so 1241 gives a stored height of 540
// even where the sampling says 1080. DNxHR has no fixed raster and needs stored and display sizes
// in the sampling.
bool dnxhdCdciDimensions(const tnVS& sampling, tnCdciDimensions& dimensions) {
    const std::int32_t id = sampling.getInt(keys::kDnxhdResolutionId, 0);
    for (const auto& fixed : kFixedCdci) {
        if (fixed.resolutionId != id) continue;
        dimensions =
            cdciOf(id, fixed.videoLineMap1, fixed.videoLineMap2, fixed.width, fixed.height, fixed.width, fixed.height);
        return true;
    }
    if (isDNxHR(id)) {
        dimensions =
            cdciOf(id, 26, 0, sampling.get(keys::kStoredWidth).asInt(), sampling.get(keys::kStoredHeight).asInt(),
                   sampling.get(keys::kDisplayWidth).asInt(), sampling.get(keys::kDisplayHeight).asInt());
        return true;
    }
    TL_WriteLog(3, L"core", L"tnMxfDNxHDAttr: Failed to determine appropriate CDCI dimensions");
    return false;
}

}  // namespace tnVideoSamplingHelper

// TN_FR_UNDEF works as a wildcard in the row only. A key with that rate matches no fixed-rate row.
bool tnDNxHDAttr::matchesRateRow(const RateKey& key, const tnDNxHDResolution& row) {
    const auto id = static_cast<std::uint32_t>(row.resolutionId);
    return (id == key.idAsRead || id == key.idReversed) && (row.frameRate == key.rate || row.frameRate == TN_FR_UNDEF);
}

// A fixed figure wins: 185 becomes 185000000. Otherwise the rate comes from the row's frame size
// and is rounded down, whereas dnxhrBitRate rounds up to a megabit.
std::int32_t tnDNxHDAttr::rowBitRate(const tnDNxHDResolution& row, EFrameRate rate) {
    if (row.megabitsPerSecond > 0) return row.megabitsPerSecond * 1000000;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    if (denominator == 0) return 0;
    const std::uint64_t bits = std::uint64_t{row.frameBytes} * numerator * 8 / denominator;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(bits, INT32_MAX));
}

void tnDNxHDAttr::setVideoSampling(const tnVS& sampling) {
    if (&sampling != &m_Sampling) m_Sampling = sampling;
}

// Copies the sampling whatever the state; the result tells whether sense has found a table row. It
// is also true if the raster was then refused.
bool tnDNxHDAttr::getVideoSampling(tnVS& sampling) const {
    sampling = m_Sampling;
    return m_Identified;
}

void tnDNxHDAttr::describe(std::wstring& text) const {
    constexpr std::size_t kLongestLine = 511;
    std::wstring line = tn::wformat(L"   %s DNxHD %d Mb %d bit\n", rateTextForLog(m_FrameRate),
                                    m_Sampling.getInt(keys::kBitRate, 0), m_Sampling.getInt(keys::kBitDepth, 0));
    if (line.size() > kLongestLine) line.resize(kLongestLine);
    text = L"DNxHD file attr :\n" + line;
}

// Expects the frame rate in m_FrameRate beforehand, since only the id and the raster are taken
// from the header. It finds the table row, settles the byte order, fills the members and then
// checks the raster. The return value is the rate given or TN_FR_UNDEF; after a refused raster the
// members keep what was just written.
EFrameRate tnDNxHDAttr::sense(std::span<const std::uint8_t> header) {
    const EFrameRate rate = m_FrameRate;
    // A number that is none of the eight rates (from a message or a file)
    // matches no resolution; DNxHR would otherwise take it for a rate.
    if (rate != TN_FR_UNDEF && tnFrameRateHelper::framesPerSecond(rate) == 0) {
        TL_WriteLog(3, L"core", L"DNxHD Sense - unknown frame rate %d", static_cast<std::int32_t>(rate));
        return TN_FR_UNDEF;
    }
    SensedHeader sensed = readHeader(header);
    const tnDNxHDResolution* row = findResolutionRow(sensed, rate);
    if (row == nullptr) {
        TL_WriteLog(3, L"core", L"DNxHD Sense - failed to identify resolution ID (Width[%d] Height[%d] ResID[%d])",
                    int{sensed.width}, int{sensed.height}, static_cast<std::int32_t>(sensed.idBigEndian));
        return TN_FR_UNDEF;
    }
    // The id that matched decides the byte order of the raster. A width stored as 07 80 was read
    // as 32775 and turns into 1920 here.
    if (static_cast<std::uint32_t>(row->resolutionId) == sensed.idBigEndian) {
        sensed.width = sensed.widthBigEndian;
        sensed.height = sensed.heightBigEndian;
    }
    m_Resolution = *row;
    m_Identified = true;

    const std::int32_t id = row->resolutionId;
    if (row->megabitsPerSecond < 0) {
        // dnxhdBitRate and dnxhdFrameBytes read these four attributes, so they must be set before
        // the calls. The sampling is only a workspace at this point and is replaced as a whole
        // further down.
        m_Sampling.set(keys::kDnxhdResolutionId, id);
        m_Sampling.set(keys::kStoredWidth, std::int32_t{sensed.width});
        m_Sampling.set(keys::kStoredHeight, std::int32_t{sensed.height});
        m_Sampling.set(keys::kBitDepth, row->bitDepth);
        const std::int32_t bitRate = tnVideoSamplingHelper::dnxhdBitRate(m_Sampling, rate);
        const std::uint32_t frameBytes = tnVideoSamplingHelper::dnxhdFrameBytes(m_Sampling);
        // The table row has zeros here. With the header's own raster filled in, the size
        // comparison at the end holds by itself, which leaves the frame size as the deciding test.
        m_Resolution.frameBytes = frameBytes;
        m_Resolution.width = sensed.width;
        m_Resolution.height = sensed.height;
        m_FrameBytes = frameBytes;
        m_Sampling = tnVideoSampling2::makeDNxHDWithBitRate(bitRate, id);
        for (const auto* key : {&keys::kStoredWidth, &keys::kDisplayWidth})
            m_Sampling.set(*key, std::int32_t{sensed.width});
        for (const auto* key : {&keys::kStoredHeight, &keys::kDisplayHeight}) {
            m_Sampling.set(*key, std::int32_t{sensed.height});
        }
    } else {
        m_FrameBytes = row->frameBytes;
        m_Sampling = tnVideoSampling2::makeDNxHDWithBitRate(row->megabitsPerSecond * 1000000, id);
    }
    m_Channels = 1;
    m_Aspect = 2;
    m_BitsPerSample = row->bitDepth;
    m_FrameRate = rate;
    TL_WriteLog(7, L"core", L"DNxHD Sense - %s DNxHD %s\n", hzTextForLog(rate), m_Sampling.toXmlText());

    // A field of an interlaced frame carries half the lines. A DNxHR raster
    // that has no frame size (none at all, or beyond the library's range) is
    // no stream that could be read.
    const bool expected = sensed.width == m_Resolution.width &&
                          (sensed.height == m_Resolution.height || sensed.height * 2 == m_Resolution.height) &&
                          m_FrameBytes != 0;
    // For 1241 both 1080 and 540 lines pass, the latter because twice 540 is 1080; 720 lines fail.
    if (!expected) {
        TL_WriteLog(3, L"core", L"DNxHD Sense - unexpected dimensions for resolution (Width[%d] Height[%d] ResID[%d])",
                    int{sensed.width}, int{sensed.height}, static_cast<std::int32_t>(sensed.idBigEndian));
        return TN_FR_UNDEF;
    }
    return rate;
}
