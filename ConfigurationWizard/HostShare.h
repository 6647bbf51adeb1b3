#pragma once

#include <cstdint>
#include <string>

#include "tnPath.h"

// Shares of this host, as the configurator makes its default share root. On
// this platform a share of this host is its entry in the path mapping's share
// table ("\\<host>\<name>" to the folder's native path), which every program
// of the host resolves its paths through.
namespace ConfigurationWizard {

// The error of sharing a name that is shared already.
constexpr std::uint32_t kShareExists = 2118;

// Shares the folder under the name: 0, kShareExists (the entry is left as it
// is), or the system's error number when the folder has no native path or
// the table refuses the entry.
std::uint32_t shareFolder(const std::wstring& name, const tn::Path& folder);

// The default share root: "\\<computer>\HalvexMedia\", the local folder
// "C:\HalvexMedia" made and shared under that name; the local folder's own
// path "C:\HalvexMedia\" when it cannot be made or shared.
std::wstring makeDefaultShare();

}  // namespace ConfigurationWizard
