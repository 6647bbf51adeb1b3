#pragma once

#include <cstdint>
#include <string>

#include "tnH264Presets.h"
#include "tnVS.h"

// What the media core knows of H.264 streams: the encoder presets, the proxy
// formats and the canned AVC-Intra headers.
class tnH264Attr {
public:
    virtual ~tnH264Attr() = default;

    // The first preset with the number, or null; a number held twice is logged.
    static const tnH264Preset* findPreset(std::int32_t number);
    static const tnH264Preset* findPresetById(std::int32_t number) { return findPreset(number); }
    // The first preset of the raster class, profile_idc and level_idc that is
    // an XAVC Long-GOP preset exactly when asked for; null when none is. A
    // second preset that fits as well is logged as an ambiguous search.
    static const tnH264Preset* findPresetByFormat(int rasterClass, std::int32_t profileIdc, std::int32_t levelIdc,
                                                  bool xavcLongGop);
    static bool isXavcLongGopPreset(const tnH264Preset& preset) { return preset.isXAVC(); }
    // The preset closest to what a stream shows. A level of 0 and a bit rate
    // of 0 stand for any. XAVC presets win when they match raster, profile
    // and level exactly. Null when no preset has the raster.
    static const tnH264Preset* matchPreset(int rasterClass, std::int32_t profileIdc, std::int32_t levelIdc,
                                           bool longGop, std::int32_t bitRate);
    // The proxy format of an H.264 proxy sampling at the rate, or null (logged).
    static const tnH264ProxyFormat* GetProxyFormat(const tnVS& sampling, EFrameRate rate);
    // The 512-byte block of parameter sets of an AVC-Intra sampling at the
    // rate: the sequence parameter set padded with zero bytes to 250 bytes,
    // the picture parameter set padded to 256 bytes and a filler unit. Empty
    // (logged) for any other sampling or a raster and rate without a block.
    static std::string cannedParameterSets(const tnVS& sampling, EFrameRate rate);
};
