/*
 * Builds paths for temporary files from a folder, a prefix, a fresh UUID and a suffix.
 */
#include "TempFileNames.h"

#include <filesystem>
#include <system_error>

#include <uuid/uuid.h>

#include "StringUtilities.h"

std::wstring GetTempFolderPath() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error || folder.empty()) folder = "/tmp";
    std::wstring text = tnUtils::Strings::ToWide(folder.native());
    // back() needs a non-empty text, which the fallback above provides.
    if (text.back() != L'/') text += L'/';
    return text;
}

std::wstring NewGuidText() {
    uuid_t id;
    uuid_generate_time(id);
    // 36 characters of UUID text and the closing zero.
    char text[37];
    uuid_unparse_lower(id, text);
    return L"{" + tnUtils::Strings::ToWide(text) + L"}";
}

std::wstring GetUniqueTempFilePath(const std::wstring& prefix, const std::wstring& suffix) {
    return GetTempFolderPath() + prefix + NewGuidText() + suffix;
}
