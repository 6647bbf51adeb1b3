#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tnByteCursor.h"

// Finding the media files a reference movie names: the caller's volume map,
// the media roots of the track's kind, and the readers of the two record
// forms that carry the names ('alis'/'url ' alias records and 'code' atoms).
// Pure functions: no process-wide state.
namespace tnQtReference {

// One local root and the path prefixes it replaces, in the caller's order.
struct VolumeEntry {
    std::wstring root;
    std::vector<std::wstring> prefixes;
};
using VolumeMap = std::vector<VolumeEntry>;

// The first prefix (any case) found at the start of the path is replaced by
// its root; a result without a drive has its colons made backslashes; a
// leading '/' is dropped. A null map changes only colons and the slash.
std::wstring mapVolumePath(const VolumeMap* map, const std::wstring& path);

// The path a track opens for a mapped reference path, by the track's type
// (tnTrack::kVideo, kAudio or other) and the two media roots.
std::wstring mediaPathFor(std::uint32_t trackType, const std::wstring& mapped, const std::wstring& videoRoot,
                          const std::wstring& audioRoot);

// The file names the file server tries, in order, before mediaPathFor; empty
// candidates are left out.
std::vector<std::wstring> serverCandidates(const std::wstring& root, const std::wstring& mapped);

// An alias record in the 150-byte form at the cursor: the absolute path field
// (type 2) goes to target, at most 299 bytes, its zero-separated pieces
// joined; field lengths are read whole (16 bits). Answers the record length;
// the cursor ends after the record. A record, field or length that does not
// fit the bytes given throws tnException 0x80E06084. absolutePath tells whether a path field was read.
std::uint32_t readAliasRecord(tn::ByteCursor& entry, std::string& target, bool& absolutePath);

// The 'RU*A' texts of a 'code' atom's payload, in order; empty unless the
// payload holds an atom container ('sean'). A child that does not fit throws
// tnException 0x80E06084.
std::vector<std::string> readCodeAtom(tn::ByteCursor& payload, bool& container);

// "ASPECT4x3", "ASPECT16x9", "ASPECT221_1" or "ASPECT_UNDEF".
const wchar_t* aspectName(std::int32_t aspect);

}  // namespace tnQtReference
