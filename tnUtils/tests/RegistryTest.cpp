/*
 * Tests typed reads and writes of registry values, the named settings built on them and a raw
 * query. Values are planted and checked directly through RegKey, so a mistake shared by a read and
 * its matching write cannot hide. Absence is answered in three ways: the typed reads throw, the
 * named settings fall back to a default, and the query returns nullopt. The named settings create
 * the key they read from, whereas the query must leave the hive as it was.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "Registry.h"
#include "RegistryStore.h"
#include "TestSupport.h"

using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::RegType;
using halvex::platform::RegValue;
namespace reg = tnUtils::Registry;
namespace fs = std::filesystem;

namespace {

const std::wstring kKey = L"Software\\Tolvern\\Halvex\\Test";

// Makes the key if needed and replaces a value of the same name. The ASSERTs end this helper
// alone; the calling test goes on after a failure.
void store(RegRoot root, const std::wstring& key, const std::wstring& name, const RegValue& value) {
    auto k = RegKey::create(root, key);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->setValue(name, value));
}

// Pairs a type with bytes that need not fit it, which is how the tests store malformed values.
RegValue raw(RegType type, std::vector<std::uint8_t> bytes) { return RegValue::fromBinary(std::move(bytes), type); }

}  // namespace

TEST(RegistryRead, StringsWithinTheBufferAndWellFormedOnly) {
    struct Case {
        const char* what;
        RegValue stored;
        std::optional<std::wstring> expected;  // nullopt: missing
    };
    // The limit counts the terminator: 2047 characters and a zero fill 2048 places and are read,
    // one more character does not fit. A value of no bytes reads as empty text, but a text that
    // has bytes must hold a terminator and whole UTF-16 units. The binary row has the bytes of a
    // valid "a" and is refused for its type alone.
    const Case cases[] = {
        {"2047 characters", RegValue::fromString(std::wstring(2047, L'a')), std::wstring(2047, L'a')},
        {"2048 characters", RegValue::fromString(std::wstring(2048, L'a')), std::nullopt},
        {"non-Latin text", RegValue::fromString(L"Stra\u00dfe \u65e5\u672c"), L"Stra\u00dfe \u65e5\u672c"},
        {"unexpanded", RegValue::fromString(L"%HOME%\\x", RegType::ExpandString), L"%HOME%\\x"},
        {"size 0", raw(RegType::String, {}), L""},
        {"up to the first terminator", raw(RegType::String, {'a', 0, 0, 0, 'b', 0, 0, 0}), L"a"},
        {"no terminator", raw(RegType::String, {'a', 0, 'b', 0}), std::nullopt},
        {"odd size", raw(RegType::String, {'a', 0, 0}), std::nullopt},
        {"a DWORD", RegValue::fromDword(7), std::nullopt},
        {"binary", raw(RegType::Binary, {'a', 0, 0, 0}), std::nullopt},
    };
    for (const auto& c : cases) {
        // The same rules have to hold for both roots, each of which has its own read function.
        for (const RegRoot root : {RegRoot::LocalMachine, RegRoot::CurrentUser}) {
            store(root, kKey, L"Text", c.stored);
            const auto read = root == RegRoot::LocalMachine ? reg::ReadLocalMachineString : reg::ReadCurrentUserString;
            if (c.expected) {
                // Stored as "Text" and read as "text": value names match without case.
                EXPECT_EQ(read(kKey, L"text"), *c.expected) << c.what;
            } else {
                // A malformed or overlong value is reported exactly like a missing one, so callers
                // have one failure to handle.
                EXPECT_THROW(read(kKey, L"Text"), reg::tnRegistryValueMissingException) << c.what;
            }
        }
    }
}

TEST(RegistryRead, DwordsOfTheirOwnTypeOnly) {
    struct Case {
        const char* what;
        std::optional<RegValue> stored;
        std::optional<std::uint32_t> expected;
    };
    // 0xfffffffe lies above the signed range and must come back unchanged. Digits in a text are
    // not converted, and the type DWORD with two bytes instead of four is refused.
    const Case cases[] = {
        {"a DWORD", RegValue::fromDword(0xfffffffe), 0xfffffffe},
        {"a string of digits", RegValue::fromString(L"30"), std::nullopt},
        {"too short", raw(RegType::Dword, {1, 0}), std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        for (const RegRoot root : {RegRoot::LocalMachine, RegRoot::CurrentUser}) {
            // The rows share one value name, so the previous row's value has to go first, or
            // "absent" would find it. The key itself exists in every row; just the value is
            // missing.
            RegKey::create(root, kKey)->deleteValue(L"Number");
            if (c.stored) store(root, kKey, L"Number", *c.stored);
            const auto read =
                root == RegRoot::LocalMachine ? reg::ReadLocalMachineDWORDValue : reg::ReadCurrentUserDWORDValue;
            if (c.expected) {
                EXPECT_EQ(read(kKey, L"Number"), *c.expected) << c.what;
            } else {
                // Caught by hand because the code and the message are checked as well as the type.
                try {
                    read(kKey, L"Number");
                    // Reached when the read returns instead of throwing.
                    ADD_FAILURE() << c.what << " was read";
                } catch (const reg::tnRegistryValueMissingException& e) {
                    EXPECT_EQ(e.code(), TN_E_NOT_FOUND);
                    EXPECT_EQ(e.message(), L"Registry value missing");
                }
            }
        }
    }
}

TEST(RegistryWrite, TypedValuesInKeysMadeOnTheWay) {
    // The argument's C++ type picks the registry type: an unsigned number is stored as a DWORD, a
    // wide text as a string. No key is made beforehand, so the write has to create the whole path.
    reg::WriteLocalMachineValue(L"Software\\Other\\A", L"Count", 42u);
    reg::WriteLocalMachineValue(L"Software\\Other\\A", L"Name", L"caf\u00e9");
    reg::WriteCurrentUserValue(L"Software\\Other\\B", L"Count", 7u);
    reg::WriteCurrentUserValue(L"Software\\Other\\B", L"Name", L"");
    EXPECT_EQ(RegKey::open(RegRoot::LocalMachine, L"Software\\Other\\A")->value(L"Count"), RegValue::fromDword(42));
    EXPECT_EQ(RegKey::open(RegRoot::LocalMachine, L"Software\\Other\\A")->value(L"Name"),
              RegValue::fromString(L"caf\u00e9"));
    EXPECT_EQ(RegKey::open(RegRoot::CurrentUser, L"Software\\Other\\B")->value(L"Count"), RegValue::fromDword(7));
    // Written with the terminator: two bytes even for the empty text.
    EXPECT_EQ(RegKey::open(RegRoot::CurrentUser, L"Software\\Other\\B")->value(L"Name"), raw(RegType::String, {0, 0}));
    // Keys outside the system's root do not make the shared root.
    EXPECT_FALSE(RegKey::open(RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex"));
}

// The library and this program share the process's hive connection: a
// setting written through the library while the program holds a transaction
// on the hive neither waits for it nor goes when it rolls back.
TEST(RegistryWrite, ASettingWrittenDuringTheProgramsTransactionLands) {
    {
        // The transaction is left uncommitted, so closing the scope rolls it back.
        halvex::platform::RegTransaction transaction(RegRoot::LocalMachine);
        ASSERT_TRUE(transaction.valid());
        // Made inside the transaction, as proof that the rollback really happens.
        ASSERT_TRUE(RegKey::create(transaction, L"Software\\During\\Dropped"));
        reg::WriteLocalMachineValue(L"Software\\During\\Kept", L"Count", 9u);
        // The setting can be read back while the transaction is still open.
        EXPECT_EQ(reg::ReadLocalMachineDWORDValue(L"Software\\During\\Kept", L"Count"), 9u);
    }
    // The key made through the transaction is gone, while the setting written during it has
    // stayed.
    EXPECT_FALSE(RegKey::open(RegRoot::LocalMachine, L"Software\\During\\Dropped"));
    EXPECT_EQ(RegKey::open(RegRoot::LocalMachine, L"Software\\During\\Kept")->value(L"Count"), RegValue::fromDword(9));
}

TEST(RegistryNamedSettings, StoredValuesOrTheDefaults) {
    const std::wstring server = L"Software\\Tolvern\\Halvex\\Server";
    const std::wstring engine = L"Software\\Tolvern\\Halvex\\Server\\HalvexEngine";
    const std::wstring dotNet = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5";
    struct Case {
        const char* what;
        RegRoot root;
        std::wstring key;
        std::wstring name;
        std::optional<RegValue> stored;
        // Calls one named setting with its default built in, so that getters of different
        // signatures fit in one table.
        std::function<std::wstring()> read;
        std::wstring expected;
    };
    // Wraps a getter that returns a number so that it gives decimal text; numbers and texts can
    // then share the expected column.
    auto number = [](auto f) { return [f] { return std::to_wstring(f()); }; };
    // Defaults differ from the stored values, so the result shows which one was used. A value of
    // the wrong type or beyond the text limit counts as missing and gives the default too. The
    // asset filter takes no default and falls back to empty text. For the framework check just the
    // value 1 means installed: 2 gives 0, as does a missing value.
    const Case cases[] = {
        {"transfers", RegRoot::CurrentUser, server, L"MaximumTransfers", RegValue::fromDword(3),
         number([] { return reg::GetMaximumConcurrentTransfers(999); }), L"3"},
        {"transfers missing", RegRoot::CurrentUser, server, L"MaximumTransfers", std::nullopt,
         number([] { return reg::GetMaximumConcurrentTransfers(999); }), L"999"},
        {"transfers as text", RegRoot::CurrentUser, server, L"MaximumTransfers", RegValue::fromString(L"3"),
         number([] { return reg::GetMaximumConcurrentTransfers(5); }), L"5"},
        {"address", RegRoot::LocalMachine, server, L"InterplayWSHost", RegValue::fromString(L"ws1:80"),
         [] { return reg::GetInterplayWSAddress(L"none"); }, L"ws1:80"},
        {"address too long", RegRoot::LocalMachine, server, L"InterplayWSHost",
         RegValue::fromString(std::wstring(2048, L'h')), [] { return reg::GetInterplayWSAddress(L"none"); }, L"none"},
        {"asset filter", RegRoot::LocalMachine, server, L"InterplayAssetFilter", RegValue::fromString(L"*.mxf"),
         [] { return reg::GetInterplayAssetFilter(); }, L"*.mxf"},
        {"asset filter missing", RegRoot::LocalMachine, server, L"InterplayAssetFilter", std::nullopt,
         [] { return reg::GetInterplayAssetFilter(); }, L""},
        {"id filter", RegRoot::LocalMachine, server, L"InterplayIDFilter", RegValue::fromString(L"id*"),
         [] { return reg::GetInterplayIDNameFilter(); }, L"id*"},
        {"retries", RegRoot::LocalMachine, server, L"MaxNumTransferRetries", RegValue::fromDword(2),
         number([] { return reg::GetNumJobRebmits(0); }), L"2"},
        {"retries missing", RegRoot::LocalMachine, server, L"MaxNumTransferRetries", std::nullopt,
         number([] { return reg::GetNumJobRebmits(0); }), L"0"},
        {"cache depth", RegRoot::LocalMachine, engine, L"EngineCacheDepth", RegValue::fromDword(40),
         number([] { return reg::GetEngineCacheDepth(20); }), L"40"},
        {"drop written pages", RegRoot::LocalMachine, engine, L"DropWrittenFilePages", RegValue::fromDword(1),
         number([] { return reg::GetDropWrittenFilePages(0); }), L"1"},
        {"drop written pages missing", RegRoot::LocalMachine, engine, L"DropWrittenFilePages", std::nullopt,
         number([] { return reg::GetDropWrittenFilePages(0); }), L"0"},
        {"frameworks 1", RegRoot::LocalMachine, dotNet, L"Install", RegValue::fromDword(1),
         number([] { return reg::IsDotNet35Installed(); }), L"1"},
        {"frameworks 2", RegRoot::LocalMachine, dotNet, L"Install", RegValue::fromDword(2),
         number([] { return reg::IsDotNet35Installed(); }), L"0"},
        {"frameworks missing", RegRoot::LocalMachine, dotNet, L"Install", std::nullopt,
         number([] { return reg::IsDotNet35Installed(); }), L"0"},
    };
    for (const auto& c : cases) {
        auto key = RegKey::create(c.root, c.key);
        ASSERT_TRUE(key);
        // Several rows use the same value, so what the row before stored must be removed for the
        // "missing" rows to hold.
        key->deleteValue(c.name);
        if (c.stored) key->setValue(c.name, *c.stored);
        EXPECT_EQ(c.read(), c.expected) << c.what;
    }

    // Checked through RegKey and not through the getter, which shows that the setter writes to the
    // user's root, where the getter looks.
    reg::SetMaximumConcurrentTransfers(12);
    EXPECT_EQ(RegKey::open(RegRoot::CurrentUser, server)->value(L"MaximumTransfers"), RegValue::fromDword(12));
}

TEST(RegistryNamedSettings, AReadCreatesItsKeyAndTheSharedMachineRoot) {
    const fs::path hive = halvex::platform::registryHiveFile(RegRoot::LocalMachine);
    // A key of the user below the system's root: the machine root is made too.
    EXPECT_EQ(reg::GetMaximumConcurrentTransfers(5), 5u);
    EXPECT_TRUE(RegKey::open(RegRoot::CurrentUser, L"Software\\Tolvern\\Halvex\\Server"));
    // Opened in lower case: key paths match without case, as value names do.
    ASSERT_TRUE(RegKey::open(RegRoot::LocalMachine, L"software\\tolvern\\halvex"));
    // Made shared: the hive's group may read and write; others get nothing more.
    const auto hivePerms = fs::status(hive).permissions();
    // Masked to the two bits in question, so other bits that the umask may change do not matter.
    EXPECT_EQ(hivePerms & (fs::perms::group_read | fs::perms::group_write),
              fs::perms::group_read | fs::perms::group_write);
    EXPECT_EQ(hivePerms & fs::perms::others_write, fs::perms::none);
    const auto folderPerms = fs::status(hive.parent_path()).permissions();
    // The group needs full access to the folder as well, since creating files beside the hive
    // takes write permission there. The set-group-ID bit gives such new files the folder's group
    // instead of the creator's.
    EXPECT_EQ(folderPerms & (fs::perms::group_all | fs::perms::set_gid), fs::perms::group_all | fs::perms::set_gid);

    // The default comes back, and yet the key has been created on the way.
    EXPECT_EQ(reg::GetEngineCacheDepth(20), 20u);
    EXPECT_TRUE(RegKey::open(RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex\\Server\\HalvexEngine"));

    // An existing root keeps the access it has.
    fs::permissions(hive, fs::perms::group_write, fs::perm_options::remove);
    // The key lies below the root that already exists, so the write must not hand back the group
    // right removed just before.
    reg::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Client", L"Seen", 1u);
    EXPECT_EQ(fs::status(hive).permissions() & fs::perms::group_write, fs::perms::none);
}

TEST(RegistryNamedSettings, AStoreThatCannotBeOpenedGivesTheAccessFailure) {
    // A plain file where a folder is needed: the store's directory below it can be neither created
    // nor opened.
    const fs::path blocker = halvex::test::freshDir("reg") / "file";
    halvex::test::writeFile(blocker, "not a folder");
    // The variable must be set before the test starts. It is copied because a later setenv may
    // invalidate the pointer from getenv, and it is put back at the end because the environment
    // belongs to the whole process.
    const std::string saved = std::getenv("HALVEX_REGISTRY_DIR");
    ::setenv("HALVEX_REGISTRY_DIR", (blocker / "hives").c_str(), 1);
    try {
        reg::ReadLocalMachineDWORDValue(L"Software\\Tolvern\\Halvex\\Server", L"X");
        ADD_FAILURE() << "read without a store";
    } catch (const reg::tnRegistryAccessException& e) {
        // An unusable store has an exception and a code of its own, so callers can tell it from a
        // value that is missing. The same code is expected here although the call was a read.
        EXPECT_EQ(e.code(), TN_E_CONFIG_REGISTRY_WRITE);
        EXPECT_EQ(e.message(), L"Unable to access registry");
    }
    EXPECT_THROW(reg::WriteCurrentUserValue(L"Software\\X", L"Y", 1u), reg::tnRegistryAccessException);
    // The named settings hide this failure too: without a store they answer with the caller's
    // default instead of throwing.
    EXPECT_EQ(reg::GetEngineCacheDepth(20), 20u);
    EXPECT_EQ(reg::GetInterplayWSAddress(L"fallback"), L"fallback");
    ::setenv("HALVEX_REGISTRY_DIR", saved.c_str(), 1);
}

TEST(RegistryQuery, AnyValueWholeFromAKeyThatIsThereAndNothingMade) {
    const std::wstring key = L"Software\\Tolvern\\Other";
    // The queries come before anything is stored, because the next checks need the key to be
    // absent.
    EXPECT_FALSE(reg::LocalMachineKeyExists(key));
    EXPECT_EQ(reg::QueryLocalMachineValue(key, L"Roots"), std::nullopt);
    EXPECT_FALSE(RegKey::open(RegRoot::LocalMachine, key)) << "a query made the key";

    // An empty item in the middle and one longer than the 2048 places of the string reads: either
    // would be lost if the query parsed the list or used that limit.
    const RegValue roots = RegValue::fromMultiString({L"a", L"", std::wstring(3000, L'b')});
    store(RegRoot::LocalMachine, key, L"Roots", roots);
    EXPECT_TRUE(reg::LocalMachineKeyExists(L"software\\tolvern\\other"));
    // The answer is the stored bytes alone, without the type, so the caller has to know how to
    // read them.
    EXPECT_EQ(reg::QueryLocalMachineValue(key, L"roots"), roots.data);
    // A missing value in a key that exists gives the same answer as a missing key.
    EXPECT_EQ(reg::QueryLocalMachineValue(key, L"Missing"), std::nullopt);

    // Creating a key makes the parents on the way too; "Made" did not exist before.
    reg::CreateLocalMachineKey(L"Software\\Tolvern\\Made\\Here");
    reg::CreateCurrentUserKey(L"Software\\Tolvern\\Mine");
    EXPECT_TRUE(RegKey::open(RegRoot::LocalMachine, L"Software\\Tolvern\\Made\\Here"));
    EXPECT_TRUE(RegKey::open(RegRoot::CurrentUser, L"Software\\Tolvern\\Mine"));
}
