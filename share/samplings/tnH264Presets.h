#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "tnFrameRateHelper.h"
#include "tnUL.h"

// One H.264 encoder preset: the number that travels in "H.264 Preset" and the
// settings the transfer engine's encoder takes from it.
struct tnH264Preset {
    std::int32_t number;
    int rasterClass;  // tnVideoSamplingHelper::videoFormat
    const wchar_t* name;
    std::int32_t encoderType;
    std::int32_t encoderProfile;
    std::int32_t profileIdc;
    std::int32_t levelIdc;
    std::int32_t bitRate;     // bits per second
    std::int32_t secondRate;  // bits per second, 0 when none
    std::uint32_t encoderFlags;
    bool longGop;

    bool isXAVC() const { return encoderType == 83 || encoderType == 84 || encoderType == 85; }
};

std::span<const tnH264Preset> h264Presets();
// The preset of the number, null when none (a number listed twice is logged).
const tnH264Preset* findH264Preset(std::int32_t number);

// One H.264 proxy format of an MXF file.
struct tnH264ProxyFormat {
    // 0 SD 480/486 interlaced, 1 SD 576 interlaced, 2 1080 interlaced, 3 720,
    // 4 SD 480/486 progressive, 5 SD 576 progressive, 6 1080 progressive.
    int rasterIndex;
    bool interlaced;
    std::int32_t storedWidth;
    std::int32_t storedHeight;
    int aspectClass;  // 1 for 4:3, 2 for 16:9
    EFrameRate frameRate;
    std::int32_t flag;
    std::int32_t number;      // 30 or 32
    std::int32_t identifier;  // -1 when none
    std::int32_t kilobitsPerSecond;
    // The picture essence coding label, an entry of the label dictionary.
    ul::Id codingLabel;
    std::array<std::int32_t, 2> videoLineMap;
    std::int32_t presetNumber;  // the "H.264 Preset" it answers to: 0 or 1
    std::int32_t reserved;

    const tnUL& codingLabelEntry() const;
};

std::span<const tnH264ProxyFormat> h264ProxyFormats();

// The sequence and picture parameter sets, each with its four-byte start code,
// that every AVC-Intra frame of one class, raster and rate carries.
struct tnAvcIntraParameterSets {
    int avcClass;  // 50 or 100
    int raster;    // 0 1080 interlaced, 1 1080 progressive, 2 720 progressive
    EFrameRate frameRate;
    std::span<const std::uint8_t> sequenceParameterSet;
    std::span<const std::uint8_t> pictureParameterSet;
};

std::span<const tnAvcIntraParameterSets> avcIntraParameterSets();
