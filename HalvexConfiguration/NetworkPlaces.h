#pragma once

#include <string>
#include <vector>

#include "ConfigSet.h"

// What the configurator's browsers show as the network. This host has no
// network neighbourhood to ask, so the computers are those the host knows of:
// this computer, the hosts of the share table and the hosts the configuration
// names (the sync-server list, the engines and the main server). A computer's
// shares are its entries in the share table; a share's folders are the
// folders of the native folder it maps to.
namespace NetworkPlaces {

// The computers, each once (names compare without case, and this host's
// names are one computer), sorted without case.
std::vector<std::wstring> computers(const ConfigSet& config, const std::wstring& thisHost);

// The shares of a computer as "\\host\share", sorted without case.
std::vector<std::wstring> shares(const std::wstring& computer);

// The names of the folders directly in a folder of a share ("\\host\share"
// or below), sorted; none when the folder cannot be reached. Hidden (dot)
// folders are left out, as the desktop's browser leaves them out.
std::vector<std::wstring> folders(const std::wstring& uncFolder);

// The folder's path as the index root takes it: ending in a backslash.
std::wstring pickedFolder(const std::wstring& uncFolder);

}  // namespace NetworkPlaces
