#pragma once

#include <string>

// The hidden name a new file is written under beside its own until it is
// whole, ".<name>.part": no browser takes such a name for media, and whoever
// clears what a cut-short write left knows whose it was.
namespace halvex::platform {

inline std::string temporaryNameOf(const std::string& name) { return "." + name + ".part"; }

// The name a temporary name stands for; empty for any other name.
inline std::string nameOfTemporary(const std::string& entry) {
    constexpr std::string::size_type kAround = 6;  // "." and ".part"
    if (entry.size() <= kAround || entry.front() != '.' || !entry.ends_with(".part")) return {};
    return entry.substr(1, entry.size() - kAround);
}

}  // namespace halvex::platform
