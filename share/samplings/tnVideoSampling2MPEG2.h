#pragma once

#include <cstdint>
#include <string>

#include "tnVS.h"

// MPEG-2 presets: Long-GOP and I-frame 4:2:2 and 4:2:0 in SD and HD, IMX and
// the XDCAM formats. A level may be "resolutiondefault": the level the raster
// implies.
namespace tnVideoSampling2 {

// Building blocks.
tnVS makeMPEG2Base(std::int32_t gopLength);
// The chroma must be "420" or "422"; it also decides the profile.
tnVS makeMPEG2Chroma(const std::wstring& chroma, std::int32_t gopLength);
// With the bit rate; a Long-GOP XDCAM rate also sets the XDCAM level and brand.
tnVS setXdcamLongGopRate(const std::wstring& chroma, std::int32_t bitRate, std::int32_t gopLength);
tnVS makeMPEG2_422_LongGopBase(std::int32_t bitRate, std::int32_t gopLength);
tnVS makeMPEG2_420_LongGopBase(std::int32_t bitRate, std::int32_t gopLength);
tnVS makeMPEG2_IFrameBase();
tnVS makeMPEG2_IFrameRate(const std::wstring& chroma, std::int32_t bitRate);
tnVS makeMPEG2_IFrame_SDBase();
std::wstring levelOrMain(const std::wstring& level);

// Long-GOP.
tnVS makeMPEG2_422_LongGop_SD(std::int32_t bitRate, std::int32_t gopLength, std::int32_t displayHeight,
                              std::int32_t storedHeight, const std::wstring& level);
tnVS makeMPEG2_420_LongGop_SD(std::int32_t bitRate, std::int32_t gopLength, std::int32_t displayHeight,
                              std::int32_t storedHeight, const std::wstring& level);
// A stored width of 720 gives the SD form.
tnVS makeMPEG2_422_LongGop(const std::wstring& scan, std::int32_t bitRate, std::int32_t gopLength,
                           std::int32_t displayHeight, std::int32_t displayWidth, std::int32_t storedHeight,
                           std::int32_t storedWidth, const std::wstring& level);
tnVS makeMPEG2_420_LongGop(const std::wstring& scan, std::int32_t bitRate, std::int32_t gopLength,
                           std::int32_t displayHeight, std::int32_t displayWidth, std::int32_t storedHeight,
                           std::int32_t storedWidth, const std::wstring& level);
// HD Long-GOP without chroma, profile or bit rate.
tnVS makeMPEG2_LongGop_HD(const std::wstring& scan, std::int32_t displayHeight);

// I-frame.
tnVS makeMPEG2_422_IFrame_SD(std::int32_t bitRate, std::int32_t displayHeight, std::int32_t storedHeight,
                             const std::wstring& level);
tnVS makeMPEG2_420_IFrame_SD(std::int32_t bitRate, std::int32_t displayHeight, std::int32_t storedHeight,
                             const std::wstring& level);
tnVS makeMPEG2_422_IFrame(const std::wstring& scan, std::int32_t bitRate, std::int32_t displayHeight,
                          std::int32_t displayWidth, std::int32_t storedHeight, std::int32_t storedWidth,
                          const std::wstring& level);
tnVS makeMPEG2_420_IFrame(const std::wstring& scan, std::int32_t bitRate, std::int32_t displayHeight,
                          std::int32_t displayWidth, std::int32_t storedHeight, std::int32_t storedWidth,
                          const std::wstring& level);
tnVS makeMPEG2_IFrame_HD(const std::wstring& scan, std::int32_t displayHeight);

// IMX: intra-only 4:2:2 SD at 30, 40 or 50 Mb/s, told by its brand.
tnVS makeMPEG2_IMXForRate(std::int32_t bitRate);
tnVS makeMPEG2_IMX(std::int32_t bitRate, std::int32_t displayHeight, std::int32_t storedHeight);

// XDCAM HD and XDCAM EX.
tnVS makeXDCAM_HD422_50(const std::wstring& scan, std::int32_t gopLength, std::int32_t storedHeight);
tnVS makeXDCAM_HD420_25(const std::wstring& scan, std::int32_t height, std::int32_t gopLength);
tnVS makeXDCAM_HD420_35(const std::wstring& scan, std::int32_t gopLength);
tnVS makeXDCAM_EX_35(const std::wstring& scan, std::int32_t height, std::int32_t gopLength);

}  // namespace tnVideoSampling2
