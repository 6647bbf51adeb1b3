#pragma once

#include <string>
#include <vector>

#include "tnExport.h"
#include "tnPath.h"

// The host of a UNC path: its name, port and share, its network addresses,
// and whether it is this computer.
namespace tnUtils::Files {

// \\server\ without any port; empty for a path without host.
TN_EXPORT std::wstring hostRoot(const tn::PathSplitter& parts);
// The port written after the server name (\\server:8080\), else 0.
TN_EXPORT unsigned hostPort(const tn::PathSplitter& parts);
// The first folder of a path with a host, with its backslash; else empty.
TN_EXPORT std::wstring shareFolder(const tn::PathSplitter& parts);
// The folder partial restores leave their temporary files in: ".KXRTemp" at
// the top of the path's share (\\host\share\.KXRTemp\), or at the top of the
// host for a path that names no folder. Meant for network paths; without a
// host the text starts at the share.
TN_EXPORT tn::Path restoreTempFolder(const tn::Path& path);

// The IPv4 addresses of a host name (slashes around it are ignored) in dotted
// form, in the resolver's order; a dotted address is taken as it is. Empty
// when the name is unknown.
TN_EXPORT std::vector<std::wstring> hostAddresses(const std::wstring& name);

// One path per address of the path's host (localhost and 127.0.0.1 stand for
// this computer), the port and the rest of the path kept. Empty for a path
// without host.
TN_EXPORT std::vector<tn::Path> resolveHostInPathToIPAddresses(const tn::Path& path);
// The path with a host of localhost or 127.0.0.1 named by this computer's
// name; a path without host is returned as it is.
TN_EXPORT tn::Path replaceLocalhostWithMachineName(const tn::Path& path);
// True when the two hosts share an address; ports play no part.
TN_EXPORT bool arePathsToSameMachine(const tn::Path& first, const tn::Path& second);
// True for a drive path, a path rooted at the top of this file system, and a
// UNC path whose host is this computer.
TN_EXPORT bool isPathToThisMachine(const tn::Path& path);

}  // namespace tnUtils::Files
