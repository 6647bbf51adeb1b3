#pragma once

#include <string>

#include "tnResult.h"

class compositionInfo;

// The search for a clip's metadata sidecar in a metadata-temp folder (its
// text ending in a backslash) for a clip name, the first hit winning:
// name + "_TNMD.xml"; the name without its extension + "_TNMD.xml"; the
// first file named some text, a dot, the name and "_TNMD.xml"; the same
// with the name's extension cut off. False when none is there.
bool findMetadataSidecar(const std::wstring& tempFolder, const std::wstring& name, std::wstring& foundFolder,
                         std::wstring& foundName);

// The sidecar in the folder under the file's legal name into the
// description: its project name as the description's name, its sub-clip
// identifier (else its name) as the clip name, its clip identifier as the
// lookup text and its creation date, where the sidecar gives them; its pairs
// as the description's user metadata when it has any. 0 when there is no
// such file; else the file's parse result.
tnResult loadUserMetadata(const std::wstring& folder, const std::wstring& file, compositionInfo& info);
