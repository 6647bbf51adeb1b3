#pragma once

#include <cstdint>
#include <string>

#include "tnVS.h"

// Named configurations: samplings that describe a whole class of streams a
// plug-in can write, with wildcards where the class admits any value and the
// operator-facing name in "config name". Each builds on a preset and throws
// what that preset throws.
namespace tnVideoSampling2 {

tnVS configDV25();
tnVS configDVCPRO25();
tnVS configDVCPRO50();
tnVS configDVCPROHD(const std::wstring& scan, std::int32_t height);

tnVS configMPEG2SD();
tnVS configMPEG2(const std::wstring& scan, std::int32_t height);
tnVS configMPEG2PassThrough(const std::wstring& scan, std::int32_t height);
tnVS configMPEG2IFrameSD();
tnVS configMPEG2IFrame(const std::wstring& scan, std::int32_t height);
tnVS configMPEG2IMX(std::int32_t bitRate);
tnVS configXDCAMHD422_50(const std::wstring& scan, std::int32_t height);
tnVS configXDCAMHD420_35(const std::wstring& scan);
tnVS configXDCAMEX35(const std::wstring& scan);
// The same of a height: 720 lines are 1280 wide, the 1080-line form is the
// one above.
tnVS configXDCAMEX35(const std::wstring& scan, std::int32_t height);
tnVS configXDCAMHD420_25(const std::wstring& scan, std::int32_t height);

tnVS configAVCIntra50(const std::wstring& scan, std::int32_t height);
tnVS configAVCIntra100(const std::wstring& scan, std::int32_t height);
// The AVC-Intra 100 configuration of the height and scan, branded XAVC.
tnVS configXAVCIntraClass100(const std::wstring& scan, std::int32_t height);
tnVS configH264(const std::wstring& scan, std::int32_t height);
tnVS configH264Proxy(const std::wstring& scan, std::int32_t height);
tnVS configH264SD();
tnVS configH264ProxySD();
tnVS configH264PassThrough(const std::wstring& scan);
// 12, 25 or 50 Mb/s select the H.264 encoder preset of the raster.
tnVS configAVCLongGOP(const std::wstring& scan, std::int32_t height, std::int32_t bitRate);
// 40 Mb/s is the 4:2:0 8-bit MP4 form, 50 Mb/s the 4:2:2 10-bit MXF form.
tnVS configXAVC(const std::wstring& scan, std::int32_t height, std::int32_t bitRate);
tnVS configAVC4KLongGOP(std::int32_t presetNumber);
tnVS configXAVC4KIntra(std::int32_t presetNumber);

tnVS configProRes(const std::wstring& quality);
tnVS configProResHD(const std::wstring& quality, const std::wstring& scan, std::int32_t height);
tnVS configDNxHDId(std::int32_t resolutionId);
tnVS configDNxHD();
tnVS configDNxHR4K(std::int32_t resolutionId);
tnVS configYUVSD(std::int32_t bitDepth);
tnVS configYUV(std::int32_t bitDepth, const std::wstring& scan, std::int32_t height);
tnVS configJ2K(const std::wstring& scan, std::int32_t height, std::int32_t profile);
tnVS configUncompressedScale(const std::wstring& scan, std::int32_t height);
// "JFIF 10:1", "JFIF 15:1s"...; a ratio and variant without a table row throws
// tnException 0x80E06061.
tnVS configJFIF(std::int32_t compressionRatio, std::int32_t variant);
// FFV1 of any SD raster, interlaced.
tnVS configFFV1SD();
// FFV1 of a height and scan; 720 and 1080 lines also fix the width.
tnVS configFFV1(const std::wstring& scan, std::int32_t height);

}  // namespace tnVideoSampling2
