#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tnException.h"
#include "tnExport.h"

// One way for every program to read and write its registry settings. Keys are
// created when they cannot be opened, so a read in a missing key creates the
// key; a missing or malformed value throws, and the named settings turn that
// into the caller's default.
namespace tnUtils::Registry {

// A key could be neither opened nor created.
class TN_EXPORT tnRegistryAccessException : public tnException {
public:
    static constexpr tnResult kCode = TN_E_CONFIG_REGISTRY_WRITE;
    // Made where it is thrown, which it records.
    explicit tnRegistryAccessException(const tn::ThrowSite& site = tn::ThrowSite::here())
        : tnException(site.file(), site.line(), L"Unable to access registry", kCode) {}
};

// A value is absent, of another type, or malformed.
class TN_EXPORT tnRegistryValueMissingException : public tnException {
public:
    static constexpr tnResult kCode = TN_E_NOT_FOUND;
    explicit tnRegistryValueMissingException(const tn::ThrowSite& site = tn::ThrowSite::here())
        : tnException(site.file(), site.line(), L"Registry value missing", kCode) {}
};

TN_EXPORT std::uint32_t ReadLocalMachineDWORDValue(const std::wstring& key, const std::wstring& valueName);
TN_EXPORT std::uint32_t ReadCurrentUserDWORDValue(const std::wstring& key, const std::wstring& valueName);
// At most 2047 characters; an expandable string comes back unexpanded.
TN_EXPORT std::wstring ReadLocalMachineString(const std::wstring& key, const std::wstring& valueName);
TN_EXPORT std::wstring ReadCurrentUserString(const std::wstring& key, const std::wstring& valueName);

// Opens the key, creating it and its parents; throws when it can be neither.
TN_EXPORT void CreateLocalMachineKey(const std::wstring& key);
TN_EXPORT void CreateCurrentUserKey(const std::wstring& key);
// Whether the key is there; nothing is created.
TN_EXPORT bool LocalMachineKeyExists(const std::wstring& key);
// The stored bytes of a value of an existing key, whatever its type and
// length (a text as UTF-16LE with its terminator); nullopt when the key or the
// value is missing. Nothing is created.
TN_EXPORT std::optional<std::vector<std::uint8_t>> QueryLocalMachineValue(const std::wstring& key,
                                                                          const std::wstring& valueName);

// A failed set is not reported; a key that cannot be had throws.
TN_EXPORT void WriteLocalMachineValue(const std::wstring& key, const std::wstring& valueName, std::uint32_t value);
TN_EXPORT void WriteLocalMachineValue(const std::wstring& key, const std::wstring& valueName,
                                      const std::wstring& value);
TN_EXPORT void WriteCurrentUserValue(const std::wstring& key, const std::wstring& valueName, std::uint32_t value);
TN_EXPORT void WriteCurrentUserValue(const std::wstring& key, const std::wstring& valueName, const std::wstring& value);

// Named settings: the stored value, or the default when it is missing or malformed.
TN_EXPORT std::uint32_t GetMaximumConcurrentTransfers(std::uint32_t defaultValue);
TN_EXPORT void SetMaximumConcurrentTransfers(std::uint32_t maximum);
TN_EXPORT std::wstring GetInterplayWSAddress(const std::wstring& defaultAddress);
TN_EXPORT std::wstring GetInterplayAssetFilter();
TN_EXPORT std::wstring GetInterplayIDNameFilter();
TN_EXPORT std::uint32_t GetNumJobRebmits(std::uint32_t defaultValue);
TN_EXPORT std::uint32_t GetEngineCacheDepth(std::uint32_t defaultValue);
// Not 0: essence files let the pages they wrote leave the system's file cache
// behind a long write ("DropWrittenFilePages" beside "EngineCacheDepth").
TN_EXPORT std::uint32_t GetDropWrittenFilePages(std::uint32_t defaultValue);
TN_EXPORT bool IsDotNet35Installed();

}  // namespace tnUtils::Registry
