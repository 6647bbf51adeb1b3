#pragma once

#include <cstdint>
#include <string>

#include "tnFrameRateHelper.h"
#include "tnVS.h"

// DV presets: DV25, DVCPRO25, DVCPRO50 and DVCPRO HD. "wide" asks for the
// 16:9 anamorphic display width of an SD raster. The base presets describe a
// DIF stream before its raster is known.
namespace tnVideoSampling2 {

tnVS makeDV25Base();
tnVS makeDV25_625(const std::wstring& scan, bool wide);
tnVS makeDV25_525(const std::wstring& scan, bool wide);

tnVS makeDVCPRO25Base();
// The height must be 480, 486 or 576.
tnVS makeDVCPRO25(const std::wstring& scan, bool wide, std::int32_t height);

tnVS makeDVCPRO50Base();
tnVS makeDVCPRO50(const std::wstring& scan, bool wide, std::int32_t height);

tnVS makeDVCPROHDBase();
// 960 (or any) x 720, or 1280, 1440 (or any) x 1080.
tnVS makeDVCPROHDAllowingWildcards(const std::wstring& scan, std::int32_t storedWidth, std::int32_t storedHeight);
// As above, but both sizes must be given.
tnVS makeDVCPROHD(const std::wstring& scan, std::int32_t storedWidth, std::int32_t storedHeight);
// The DVCPRO HD preset of a stored height (720 or 1080) at a rate: 960 x 720,
// or 1280 x 1080 at 29.97 frames/s and 1440 x 1080 at the others.
tnVS makeDVCPROHDForRate(const std::wstring& scan, EFrameRate rate, std::int32_t storedHeight);

}  // namespace tnVideoSampling2
