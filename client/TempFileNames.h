#pragma once

#include <string>

// The names of the client's temporary files: the drag out's fetched
// reference movies, the pre-flight report, the drain windows' files.

// The user's temporary folder (TMPDIR, else /tmp), native, ending in "/".
std::wstring GetTempFolderPath();
// A new time-based UUID as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower-case.
std::wstring NewGuidText();
// The temporary folder + prefix + NewGuidText + suffix; the file is not made.
std::wstring GetUniqueTempFilePath(const std::wstring& prefix, const std::wstring& suffix);
