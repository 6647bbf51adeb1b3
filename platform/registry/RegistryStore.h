#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PlatformExport.h"

// A typed, hierarchical key/value store with one SQLite file per hive: the
// machine hive and the current user's hive. Key and value names compare without
// regard to case and keep the case they were created with. Values keep the
// stored bytes exactly; text values are UTF-16LE with a terminator, as every
// reader of these settings expects.
//
// Hive folder: $HALVEX_REGISTRY_DIR when set (both hives), else
// /var/lib/halvex/registry for the machine and $XDG_CONFIG_HOME/halvex
// (~/.config/halvex) for the user. A process has one connection per hive file,
// whichever of its modules opens a key (the store lives in libHalvexPlatform.so).
namespace halvex::platform {

enum class RegRoot { LocalMachine, CurrentUser };

enum class RegType : std::uint32_t {
    None = 0,
    String = 1,
    ExpandString = 2,
    Binary = 3,
    Dword = 4,
    MultiString = 7,
    Qword = 11,
};

struct HALVEX_PLATFORM_EXPORT RegValue {
    RegType type = RegType::None;
    std::vector<std::uint8_t> data;

    static RegValue fromDword(std::uint32_t value);
    static RegValue fromQword(std::uint64_t value);
    static RegValue fromString(std::wstring_view text, RegType type = RegType::String);
    static RegValue fromMultiString(const std::vector<std::wstring>& items);
    static RegValue fromBinary(std::vector<std::uint8_t> bytes, RegType type = RegType::Binary);

    // The typed views refuse a value of another type or a malformed size.
    std::optional<std::uint32_t> asDword() const;
    std::optional<std::uint64_t> asQword() const;
    // String or ExpandString, an even size, terminated (empty data is "").
    std::optional<std::wstring> asString() const;
    std::optional<std::vector<std::wstring>> asMultiString() const;

    bool operator==(const RegValue&) const = default;
};

class Hive;

// Work on one hive inside one transaction: keys opened through it see its
// changes, and other processes see nothing of them until commit. Destroying
// it without commit rolls back. Keys opened through a transaction refuse all
// work once it has ended.
//
// A process has one transaction per hive at a time. A second one waits for
// the first to end (as long as a busy hive is waited for), except on the
// thread that holds the first: it would wait for itself, so it is not valid.
//
// Plain keys stay usable while a transaction is open: their writes take
// effect at once, without waiting, and stay whether the transaction commits
// or rolls back; they are never part of it. Every thread of the process sees
// the open transaction's changes, as the transaction itself does.
class HALVEX_PLATFORM_EXPORT RegTransaction {
public:
    explicit RegTransaction(RegRoot root);
    ~RegTransaction();
    RegTransaction(const RegTransaction&) = delete;
    RegTransaction& operator=(const RegTransaction&) = delete;

    // True while the transaction is open.
    bool valid() const;
    bool commit();
    void rollback();
    RegRoot root() const { return m_root; }

private:
    friend class RegKey;
    RegRoot m_root;
    std::shared_ptr<Hive> m_hive;
    std::uint64_t m_serial = 0;  // 0 once ended, or when it never opened
};

class HALVEX_PLATFORM_EXPORT RegKey {
public:
    // An existing key, or nullopt when it is missing or the hive cannot be read.
    static std::optional<RegKey> open(RegRoot root, std::wstring_view path);
    // Opens the key, creating it and its parents; nullopt when the hive refuses.
    static std::optional<RegKey> create(RegRoot root, std::wstring_view path);
    static std::optional<RegKey> open(RegTransaction& transaction, std::wstring_view path);
    static std::optional<RegKey> create(RegTransaction& transaction, std::wstring_view path);

    std::optional<RegKey> openSubKey(std::wstring_view path) const;
    std::optional<RegKey> createSubKey(std::wstring_view path) const;

    std::optional<RegValue> value(std::wstring_view name) const;
    bool setValue(std::wstring_view name, const RegValue& value);
    bool deleteValue(std::wstring_view name);
    // Values and subkeys in creation order (a rewritten value keeps its place).
    std::vector<std::pair<std::wstring, RegValue>> values() const;
    std::vector<std::wstring> subKeys() const;
    // Deletes a subkey with everything below it.
    bool deleteSubKeyTree(std::wstring_view path);

    // The key path below its root, as created (backslash separated).
    std::wstring path() const;
    // False once the key was deleted (by anyone).
    bool exists() const;

private:
    RegKey(std::shared_ptr<Hive> hive, std::int64_t id, std::uint64_t transaction);
    static std::optional<RegKey> find(std::shared_ptr<Hive> hive, std::uint64_t transaction, std::int64_t from,
                                      std::wstring_view path, bool create);

    std::shared_ptr<Hive> m_hive;
    std::int64_t m_id;
    std::uint64_t m_transaction;  // the transaction it was opened through; 0 for a plain key
};

// The file of a hive, as chosen by the rules above.
HALVEX_PLATFORM_EXPORT std::filesystem::path registryHiveFile(RegRoot root);

// Where a hive's contents stand: the state differs after any change to the
// hive, whether made through this module's keys, a transaction, another
// module of the process or another process. A reader may keep what it read
// for as long as the state stays the same.
struct RegHiveState {
    std::filesystem::path file;
    std::int64_t othersVersion = 0;  // moves when another connection commits
    std::int64_t ownChanges = 0;     // rows changed through this module's keys
    bool operator==(const RegHiveState&) const = default;
};
// nullopt when the hive cannot be opened.
HALVEX_PLATFORM_EXPORT std::optional<RegHiveState> registryHiveState(RegRoot root);

}  // namespace halvex::platform
