#pragma once

// The system's version, written once: every text and number of it comes from
// here (the HTTP interfaces' "/version", the plug-ins' start-up lines, the
// Identification sets of the MXF files written).
#define TN_VERSION_MAJOR 4
#define TN_VERSION_MINOR 0
#define TN_VERSION_RELEASE 0
#define TN_VERSION_BUILD 370

// The numbers as texts joined by a separator; the middle step expands the
// number macros before the last one makes texts of them.
#define TN_VERSION_TEXTS_(major, minor, release, build, separator) \
#major separator #minor separator #release separator #build
#define TN_VERSION_NUMBERS_(major, minor, release, build, separator) \
    TN_VERSION_TEXTS_(major, minor, release, build, separator)
#define TN_VERSION_JOIN(separator) \
    TN_VERSION_NUMBERS_(TN_VERSION_MAJOR, TN_VERSION_MINOR, TN_VERSION_RELEASE, TN_VERSION_BUILD, separator)

namespace tnVersion {

inline constexpr unsigned kMajor = TN_VERSION_MAJOR;
inline constexpr unsigned kMinor = TN_VERSION_MINOR;
inline constexpr unsigned kRelease = TN_VERSION_RELEASE;
inline constexpr unsigned kBuild = TN_VERSION_BUILD;

// "4.0.0.370"
inline constexpr char kText[] = TN_VERSION_JOIN(".");
inline constexpr wchar_t kWideText[] = L"" TN_VERSION_JOIN(".");
// "4, 0, 0, 370", as a file's Identification set names its product's version.
inline constexpr wchar_t kCommaText[] = L"" TN_VERSION_JOIN(", ");

}  // namespace tnVersion
