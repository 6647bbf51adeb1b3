/*
 * Refuses preset values outside fixed lists. Each size check hands its list to one comparison,
 * which returns quietly on a match and otherwise builds the message and throws tnException with
 * kPresetError. The caller's Where is passed down through every level, so the error records the
 * preset that asked; a call here that left it out would record this file instead.
 */
#include "tnVideoSampling2Checks.h"

#include <algorithm>
#include <initializer_list>

#include "tnAttributeKeys.h"
#include "tnException.h"

namespace tnVideoSampling2 {

namespace {

// The subject brings its own trailing space: "Height " with 500 and the name DV reads "Height 500
// invalid for DV".
std::wstring invalid(const wchar_t* subject, std::int32_t value, const std::wstring& name) {
    return subject + std::to_wstring(value) + L" invalid for " + name;
}

void checkOneOf(std::int32_t value, std::initializer_list<std::int32_t> accepted, const wchar_t* subject,
                const std::wstring& name, const Where& where) {
    if (std::find(accepted.begin(), accepted.end(), value) != accepted.end()) return;
    fail(invalid(subject, value, name), where);
}

}  // namespace

void fail(const std::wstring& message, const Where& where) { TN_THROW_FROM(where, tnException, message, kPresetError); }

void checkSDHeight(std::int32_t height, const std::wstring& name, const Where& where) {
    checkOneOf(height, {480, 576}, L"Height ", name, where);
}

void check1080Height(std::int32_t height, const std::wstring& name, const Where& where) {
    checkOneOf(height, {1080}, L"Height ", name, where);
}

void checkHDStoredWidth(std::int32_t width, const std::wstring& name, const Where& where) {
    checkOneOf(width, {1280, 1440, 1920}, L"Stored width ", name, where);
}

void check1920DisplayWidth(std::int32_t width, const std::wstring& name, const Where& where) {
    checkOneOf(width, {1920}, L"Display width ", name, where);
}

void check4KStoredWidth(std::int32_t width, const std::wstring& name, const Where& where) {
    checkOneOf(width, {3840, 4096}, L"Stored width ", name, where);
}

void checkSDWidth(std::int32_t width, const std::wstring& name, const Where& where) {
    checkOneOf(width, {720, 864, 1024, 1280}, L"Stored width ", name, where);
}

void check4KDisplayWidth(std::int32_t width, const std::wstring& name, const Where& where) {
    checkOneOf(width, {2048, 3840, 4096}, L"Display width ", name, where);
}

// Throws without comparing the width to a list, so the caller must already have ruled it out.
void failStoredWidth(std::int32_t width, const std::wstring& name, const Where& where) {
    fail(invalid(L"Stored width ", width, name), where);
}

void failHeight(std::int32_t height, const std::wstring& name, const Where& where) {
    fail(invalid(L"Height ", height, name), where);
}

// Accepts the wildcard as well, so a preset meant for any scan gets past this check.
void checkScan(const std::wstring& scan, const Where& where) {
    if (scan == tnAttributeKeys::kScanInterlace || scan == tnAttributeKeys::kScanProgressive ||
        scan == tnAttributes::kWildcardText) {
        return;
    }
    fail(L"Scan " + scan + L" invalid for MPEG2_422_IFrame", where);
}

void checkScanUnlessWildcard(const std::wstring& scan, const Where& where) {
    if (scan != tnAttributes::kWildcardText) checkScan(scan, where);
}

}  // namespace tnVideoSampling2
