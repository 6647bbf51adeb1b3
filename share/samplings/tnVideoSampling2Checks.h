#pragma once

#include <cstdint>
#include <string>

#include "tnAttributes.h"
#include "tnException.h"
#include "tnResult.h"

// The conventions every video-sampling preset shares: the integer wildcard that
// stands for any size, the one result code of a refused value, and the size
// and scan checks. A refusal throws tnException with kPresetError and a text
// naming the value and the preset, recording the file and line of the preset
// that asked.
namespace tnVideoSampling2 {

inline constexpr std::int32_t W = tnAttributes::kWildcardInt;
inline constexpr tnResult kPresetError = TN_E_INVALID_PARAMETERS;
// The file and line of the preset that asked: the caller's by default.
using Where = tn::ThrowSite;

[[noreturn]] void fail(const std::wstring& message, const Where& where = Where::here());

// 480 or 576 lines.
void checkSDHeight(std::int32_t height, const std::wstring& name, const Where& where = Where::here());
// 1080 lines.
void check1080Height(std::int32_t height, const std::wstring& name, const Where& where = Where::here());
// 1280, 1440 or 1920 pixels.
void checkHDStoredWidth(std::int32_t width, const std::wstring& name, const Where& where = Where::here());
// 1920 pixels.
void check1920DisplayWidth(std::int32_t width, const std::wstring& name, const Where& where = Where::here());
// 3840 or 4096 pixels.
void check4KStoredWidth(std::int32_t width, const std::wstring& name, const Where& where = Where::here());
// 720, 864, 1024 or 1280 pixels: an SD stored width, anamorphic ones included.
void checkSDWidth(std::int32_t width, const std::wstring& name, const Where& where = Where::here());
// 2048, 3840 or 4096 pixels.
void check4KDisplayWidth(std::int32_t width, const std::wstring& name, const Where& where = Where::here());
[[noreturn]] void failStoredWidth(std::int32_t width, const std::wstring& name, const Where& where = Where::here());
[[noreturn]] void failHeight(std::int32_t height, const std::wstring& name, const Where& where = Where::here());

// "interlace", "progressive" or "*", compared exactly. The refusal names
// MPEG2_422_IFrame whichever preset asks: stored texts and callers expect it.
void checkScan(const std::wstring& scan, const Where& where = Where::here());
void checkScanUnlessWildcard(const std::wstring& scan, const Where& where = Where::here());

// 1088 is the coded height of 1080-line MPEG and H.264 pictures.
constexpr std::int32_t codedHeightAs1080(std::int32_t height) { return height == 1088 ? 1080 : height; }

}  // namespace tnVideoSampling2
