#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tnEssenceAttr.h"
#include "tnFrameRateHelper.h"

// One row of the DNxHD resolution table: a compression id at one frame rate.
// DNxHR rows (bit rate -1) take any rate and raster; their frame size comes
// from the DNx frame-size library.
struct tnDNxHDResolution {
    std::int32_t resolutionId = 0;
    std::int32_t megabitsPerSecond = 0;
    EFrameRate frameRate = TN_FR_UNDEF;  // TN_FR_UNDEF: any rate
    std::int32_t bitDepth = 0;
    std::uint32_t frameBytes = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The table in its fixed order: within an id, the first row is the id's
// default rate.
std::span<const tnDNxHDResolution> dnxhdResolutions();

// What the DNxHD codec knows of its essence: the essence attributes and the
// resolution row the last sensing matched.
class tnDNxHDAttr : public tnEssenceAttr {
public:
    static constexpr std::size_t kSenseBytes = 1024;

    // What a frame header is looked up by: its compression id as read and
    // byte-reversed (VC-3 is big-endian, yet some writers store it little-
    // endian), and the rate the essence is read at.
    struct RateKey {
        std::uint32_t idAsRead = 0;
        std::uint32_t idReversed = 0;
        EFrameRate rate = TN_FR_UNDEF;
    };
    // The row has either id, and the key's rate or none (DNxHR).
    static bool matchesRateRow(const RateKey& key, const tnDNxHDResolution& row);
    // Bits per second of a row: its own rate, or (DNxHR, which has none) its
    // frame size at the rate; 0 when neither is known.
    static std::int32_t rowBitRate(const tnDNxHDResolution& row, EFrameRate rate);

    // Takes the sampling's keys (nothing when it is this object's own).
    void setVideoSampling(const tnVS& sampling);
    // Gives the sampling; true once a frame has identified the resolution.
    bool getVideoSampling(tnVS& sampling) const;
    // "DNxHD file attr :" and a line with the rate, "bit rate" and "bit depth".
    void describe(std::wstring& text) const;

    // Senses a VC-3 frame header at the start of the essence, at the rate in
    // m_FrameRate. Returns that rate when the header is a known resolution of
    // the expected raster, else 0 (logged); what was matched stays stored.
    // Fewer bytes than a frame header are no DNxHD frame.
    EFrameRate sense(std::span<const std::uint8_t> header);

    // A copy of the row the last sensing matched; for DNxHR with the sensed
    // raster and frame size.
    tnDNxHDResolution m_Resolution;
    bool m_Identified = false;
};
