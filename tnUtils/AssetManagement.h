#pragma once

#include <string>

#include "tnExport.h"

struct TransferParams;

// The names of the message files a transfer leaves for an asset-management
// system. Every party computes them here, from the transfer's source record.
// Both throw tnException when the source gives no name to build on.
namespace tnUtils::AssetManagement {

// The source's metadata folder (or its server root \\host\path), the prefix,
// the source's base name made legal, and the suffix (".xml" when empty).
TN_EXPORT std::wstring CreateMetadataMsgFileName(const TransferParams* transfer, const std::wstring& prefix,
                                                 const std::wstring& suffix);
// The source's server root, the prefix and the legal base name of its first
// source file with ".xml".
TN_EXPORT std::wstring CreateMAMMsgFileName(const TransferParams* transfer, const std::wstring& prefix);

}  // namespace tnUtils::AssetManagement
