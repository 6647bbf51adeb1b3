#pragma once

#include <cstdint>
#include <string>

#include "tnVS.h"

// H.264 presets (family "mpeg4"): AVC-Intra 50 and 100, generic Long-GOP
// H.264 (brand "avc"), 4:2:2 H.264 (brand "MPEG4") and XAVC. Every one checks
// its bit rate: 100 kb/s to 1 Gb/s.
namespace tnVideoSampling2 {

tnVS makeH264Base(std::int32_t bitRate);
// Stored height 720 or 1080 (1088 read as 1080).
tnVS makeMPEG4_AVCIntra50(const std::wstring& scan, std::int32_t storedHeight);
tnVS makeMPEG4_AVCIntra100(const std::wstring& scan, std::int32_t storedHeight);
tnVS makeH264Generic(const std::wstring& scan, std::int32_t bitRate, std::int32_t displayHeight,
                     std::int32_t displayWidth, std::int32_t storedHeight, std::int32_t storedWidth);
tnVS makeMPEG4_422(const std::wstring& scan, std::int32_t bitRate, std::int32_t gopLength, std::int32_t displayHeight,
                   std::int32_t displayWidth, std::int32_t storedHeight, std::int32_t storedWidth);
// Sizes and scan taken as given.
tnVS makeXAVC(const std::wstring& scan, std::int32_t bitRate, std::int32_t gopLength, std::int32_t displayHeight,
              std::int32_t displayWidth, std::int32_t storedHeight, std::int32_t storedWidth,
              const std::wstring& chroma);
tnVS makeXAVC_HD50(const std::wstring& scan, std::int32_t displayWidth, std::int32_t displayHeight,
                   std::int32_t storedWidth, std::int32_t storedHeight);

}  // namespace tnVideoSampling2
