/*
 * Exercises the hive store through keys, values and transactions, and from outside through child
 * processes. The fixture points HALVEX_REGISTRY_DIR at a fresh folder before each test, so both
 * hives start empty and a child process that inherits the environment finds the same files. Within
 * a test, one handle writes and another handle, a transaction or the sqlite3 shell reads back,
 * which shows that the data reached the store and not just the handle. The later tests keep a
 * handle past a delete, rollback or commit and check what it may still do.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "RegistryStore.h"
#include "StringUtilities.h"
#include "TestSupport.h"

using namespace halvex::platform;

namespace {
// Each test works in hives of its own.
class RegistryStore : public ::testing::Test {
protected:
    // Has to run before a test opens its first key, because the hive file is chosen from this
    // variable. The final 1 lets setenv replace the folder left by the previous test; without it
    // the old value would stay.
    void SetUp() override {
        dir = halvex::test::freshDir("reg");
        ::setenv("HALVEX_REGISTRY_DIR", dir.c_str(), 1);
    }
    std::filesystem::path dir;
};
}  // namespace

TEST_F(RegistryStore, HiveFilesFollowTheEnvironment) {
    EXPECT_EQ(registryHiveFile(RegRoot::LocalMachine), dir / "machine.db");
    EXPECT_EQ(registryHiveFile(RegRoot::CurrentUser), dir / "user.db");
    // Only the user hive gets the key, so the failed open below shows that the two roots do not
    // share contents even though their files share a folder.
    ASSERT_TRUE(RegKey::create(RegRoot::CurrentUser, L"Software\\A"));
    EXPECT_TRUE(std::filesystem::exists(dir / "user.db"));
    EXPECT_FALSE(RegKey::open(RegRoot::LocalMachine, L"Software\\A")) << "hives are separate";
}

TEST_F(RegistryStore, TypedValuesRoundTrip) {
    auto key = RegKey::create(RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex\\Server");
    ASSERT_TRUE(key);
    // The clapper sign U+1F3AC lies above U+FFFF, so UTF-16LE stores it as the pair D83C DFAC,
    // while a 32-bit wchar_t holds it in one unit. The round trip therefore covers joining the
    // pair again, and that CR LF is left alone.
    const std::wstring text = L"Caf\u00E9 \U0001F3AC\r\nline";
    EXPECT_TRUE(key->setValue(L"Dword", RegValue::fromDword(0xDEADBEEF)));
    // 2^40 does not fit in 32 bits; a store that cut the number down would read back 0.
    EXPECT_TRUE(key->setValue(L"Qword", RegValue::fromQword(1ULL << 40)));
    EXPECT_TRUE(key->setValue(L"Text", RegValue::fromString(text)));
    EXPECT_TRUE(key->setValue(L"Multi", RegValue::fromMultiString({L"a", L"\u65E5"})));
    // The leading zero byte would end the data early if it were handled as text.
    EXPECT_TRUE(key->setValue(L"Bin", RegValue::fromBinary({0, 255, 16})));
    // The empty name is a value name like the others, distinct from a missing value, which reads
    // as nullopt.
    EXPECT_TRUE(key->setValue(L"", RegValue::fromString(L"default")));

    auto again = RegKey::open(RegRoot::LocalMachine, L"software\\TOLVERN\\halvex\\server");
    ASSERT_TRUE(again) << "key names compare without case";
    EXPECT_EQ(again->value(L"dword")->asDword(), 0xDEADBEEFu);
    EXPECT_EQ(again->value(L"Qword")->asQword(), 1ULL << 40);
    EXPECT_EQ(again->value(L"TEXT")->asString(), text);
    EXPECT_EQ(again->value(L"Multi")->asMultiString(), (std::vector<std::wstring>{L"a", L"\u65E5"}));
    EXPECT_EQ(again->value(L"Bin")->data, (std::vector<std::uint8_t>{0, 255, 16}));
    EXPECT_EQ(again->value(L"")->asString(), L"default");
    EXPECT_FALSE(again->value(L"missing"));
    EXPECT_EQ(again->path(), L"Software\\Tolvern\\Halvex\\Server");
}

TEST_F(RegistryStore, TypedViewsRefuseMalformedValues) {
    EXPECT_FALSE(RegValue::fromString(L"5").asDword());
    EXPECT_FALSE(RegValue::fromDword(5).asString());
    // Three bytes, where a 32-bit number needs four.
    EXPECT_FALSE((RegValue{RegType::Dword, {1, 2, 3}}).asDword());
    EXPECT_FALSE((RegValue{RegType::String, {'a', 0, 'b'}}).asString()) << "odd size";
    EXPECT_FALSE((RegValue{RegType::String, {'a', 0, 'b', 0}}).asString()) << "no terminator";
    EXPECT_EQ((RegValue{RegType::String, {}}).asString(), L"");
    // The units are a, 0, b, 0: the text ends at the first terminator, so what follows it is
    // dropped without the value being refused.
    EXPECT_EQ((RegValue{RegType::ExpandString, {'a', 0, 0, 0, 'b', 0, 0, 0}}).asString(), L"a");
}

TEST_F(RegistryStore, EnumerationKeepsCreationOrderAndRewritesInPlace) {
    auto key = RegKey::create(RegRoot::CurrentUser, L"Software\\Order");
    ASSERT_TRUE(key);
    key->setValue(L"Zeta", RegValue::fromDword(1));
    key->setValue(L"Alpha", RegValue::fromDword(2));
    // Differs from the first name only in case, so it replaces that value's type and data; the
    // list then holds two entries, not three.
    key->setValue(L"zeta", RegValue::fromString(L"now text"));
    key->createSubKey(L"Second");
    // Makes two keys, First and Deeper below it. Only First shows up in the list of subkeys, which
    // holds direct children.
    key->createSubKey(L"First\\Deeper");

    const auto values = key->values();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].first, L"Zeta") << "a rewrite keeps the first spelling and the place";
    EXPECT_EQ(values[0].second.asString(), L"now text");
    EXPECT_EQ(values[1].first, L"Alpha");
    EXPECT_EQ(key->subKeys(), (std::vector<std::wstring>{L"Second", L"First"}));
}

TEST_F(RegistryStore, DeletingATreeRemovesEverythingBelowAndInvalidatesHandles) {
    auto root = RegKey::create(RegRoot::CurrentUser, L"Software\\Tree");
    auto leaf = RegKey::create(RegRoot::CurrentUser, L"Software\\Tree\\A\\B");
    ASSERT_TRUE(root && leaf);
    leaf->setValue(L"v", RegValue::fromDword(1));
    EXPECT_TRUE(root->deleteSubKeyTree(L"A"));
    EXPECT_FALSE(RegKey::open(RegRoot::CurrentUser, L"Software\\Tree\\A"));
    EXPECT_FALSE(leaf->exists());
    EXPECT_FALSE(leaf->setValue(L"v", RegValue::fromDword(2))) << "no value may land in a deleted key";
    // Nothing is left to delete, and that counts as failure, as it does for the second deleteValue
    // below.
    EXPECT_FALSE(root->deleteSubKeyTree(L"A"));
    EXPECT_TRUE(root->exists());
    EXPECT_TRUE(root->setValue(L"x", RegValue::fromDword(1)));
    EXPECT_TRUE(root->deleteValue(L"X"));
    EXPECT_FALSE(root->deleteValue(L"X"));
}

// A handle kept across a delete must not come to name a key made afterwards,
// by this process or another: its values would land in the wrong key.
TEST_F(RegistryStore, AHandleToADeletedKeyNeverNamesANewerKey) {
    auto parent = RegKey::create(RegRoot::CurrentUser, L"Software\\Reuse");
    auto stale = RegKey::create(RegRoot::CurrentUser, L"Software\\Reuse\\Old\\Leaf");
    ASSERT_TRUE(parent && stale);
    ASSERT_TRUE(parent->deleteSubKeyTree(L"Old"));
    // Two keys were deleted and three are made here. If freed ids were handed out again in order,
    // Old and Leaf at 3 and 4 would be followed by New at 3 and Other at 4, and the stale handle
    // would name Other. That is why exists and setValue are checked as well as the values of the
    // new leaf.
    auto fresh = RegKey::create(RegRoot::CurrentUser, L"Software\\Reuse\\New\\Other\\Leaf");
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(stale->exists());
    EXPECT_FALSE(stale->setValue(L"v", RegValue::fromDword(1)));
    EXPECT_TRUE(fresh->values().empty()) << "the stale handle wrote into " << tnUtils::Strings::ToNarrow(fresh->path());
}

TEST_F(RegistryStore, TransactionsCommitOrLeaveNoTrace) {
    {
        // The inner block ends without a commit, so the destructor rolls back. It must also end
        // before the next transaction starts, since a second one on the same thread and hive would
        // not be valid.
        RegTransaction t(RegRoot::LocalMachine);
        ASSERT_TRUE(t.valid());
        auto key = RegKey::create(t, L"Software\\Tx\\Dropped");
        ASSERT_TRUE(key);
        key->setValue(L"v", RegValue::fromDword(1));
        EXPECT_EQ(RegKey::open(t, L"Software\\Tx\\Dropped")->value(L"v")->asDword(), 1u);
    }
    EXPECT_FALSE(RegKey::open(RegRoot::LocalMachine, L"Software\\Tx\\Dropped"));

    RegTransaction t(RegRoot::LocalMachine);
    auto key = RegKey::create(t, L"Software\\Tx\\Kept");
    ASSERT_TRUE(key);
    key->setValue(L"v", RegValue::fromDword(2));
    EXPECT_TRUE(t.commit());
    // The first commit ended the transaction, so there is nothing left to commit.
    EXPECT_FALSE(t.commit());
    EXPECT_EQ(RegKey::open(RegRoot::LocalMachine, L"Software\\Tx\\Kept")->value(L"v")->asDword(), 2u);
}

TEST_F(RegistryStore, AnotherProcessSeesTheValues) {
    auto key = RegKey::create(RegRoot::CurrentUser, L"Software\\Shared");
    ASSERT_TRUE(key);
    key->setValue(L"Level", RegValue::fromDword(7));
    HALVEX_NEED_TOOLS("sqlite3");
    // The lname column is matched in lower case although the value was written as Level. The key
    // is still open here, so the row must already be committed for another process to see it.
    const auto r =
        halvex::test::run({"sqlite3", (dir / "user.db").string(), "SELECT hex(data) FROM vals WHERE lname = 'level'"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // 7 as four bytes, lowest first.
    EXPECT_EQ(r.out, "07000000\n");
}

namespace {

// Every value of the hive file as "key\value=hex", read by the sqlite3 shell.
std::string storedValues(const std::filesystem::path& file) {
    // A key appears under its own name, not its full path, so keys need distinct last names to be
    // told apart. The sort makes the text independent of the order in which the values were
    // written.
    const auto r = halvex::test::run(
        {"sqlite3", file.string(),
         "SELECT k.name || '\\' || v.name || '=' || hex(v.data) FROM vals v JOIN keys k ON v.key = k.id "
         "ORDER BY k.name, v.name"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

}  // namespace

// A plain write while this process holds a transaction on the hive neither
// waits for it nor is refused, and it stays whatever the transaction does,
// also in a key the transaction made.
TEST_F(RegistryStore, APlainWriteDuringATransactionLandsAtOnceAndStays) {
    HALVEX_NEED_TOOLS("sqlite3");
    // Tx\v is the only value written through the transaction, so it is the only line that a
    // rollback takes away. Tx itself, made by the transaction, has to survive the rollback because
    // the plain value p lives in it.
    const struct {
        const char* what;
        bool commit;
        bool otherThread;
        const char* stored;
    } cases[] = {
        {"commit", true, false, "Below\\q=03000000\nPlain\\v=02000000\nTx\\p=04000000\nTx\\v=01000000\n"},
        {"rollback", false, false, "Below\\q=03000000\nPlain\\v=02000000\nTx\\p=04000000\n"},
        {"commit, writes from another thread", true, true,
         "Below\\q=03000000\nPlain\\v=02000000\nTx\\p=04000000\nTx\\v=01000000\n"},
        {"rollback, writes from another thread", false, true, "Below\\q=03000000\nPlain\\v=02000000\nTx\\p=04000000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new hive per case; rows from the case before would otherwise show up in the stored
        // text.
        const auto hive = halvex::test::freshDir("reg");
        ::setenv("HALVEX_REGISTRY_DIR", hive.c_str(), 1);
        RegTransaction t(RegRoot::LocalMachine);
        ASSERT_TRUE(t.valid());
        auto inTransaction = RegKey::create(t, L"Software\\Tx");
        ASSERT_TRUE(inTransaction && inTransaction->setValue(L"v", RegValue::fromDword(1)));

        // Declared outside the lambda so that the handle can be tried again after the transaction
        // has ended.
        std::optional<RegKey> below;
        const auto writePlainly = [&] {
            auto plain = RegKey::create(RegRoot::LocalMachine, L"Software\\Plain");
            EXPECT_TRUE(plain && plain->setValue(L"v", RegValue::fromDword(2)));
            auto txKey = RegKey::open(RegRoot::LocalMachine, L"Software\\Tx");
            // A failed ASSERT leaves only the lambda, not the test; the check of below further
            // down then stops the case.
            ASSERT_TRUE(txKey) << "the process sees the open transaction's key";
            below = txKey->createSubKey(L"Below");
            EXPECT_TRUE(below && below->setValue(L"q", RegValue::fromDword(3)));
            EXPECT_TRUE(txKey->setValue(L"p", RegValue::fromDword(4)));
        };
        if (c.otherThread) {
            // Joined while the transaction is still open: a plain write that waited for its end
            // could not succeed here.
            std::thread(writePlainly).join();
        } else {
            writePlainly();
        }
        EXPECT_EQ(inTransaction->value(L"p")->asDword(), 4u) << "the transaction sees the plain write";

        if (c.commit) {
            EXPECT_TRUE(t.commit());
        } else {
            t.rollback();
        }
        // Read by another process, so it shows what is committed in the file and not what this
        // connection sees.
        EXPECT_EQ(storedValues(hive / "machine.db"), c.stored);
        ASSERT_TRUE(below);
        EXPECT_TRUE(below->exists()) << "a plain handle keeps naming its key";
        EXPECT_TRUE(below->setValue(L"after", RegValue::fromDword(5)));
        EXPECT_EQ(RegKey::open(RegRoot::LocalMachine, L"Software\\Tx\\Below")->value(L"after")->asDword(), 5u);
    }
}

TEST_F(RegistryStore, KeysOfATransactionRefuseWorkOnceItEnded) {
    RegTransaction t(RegRoot::CurrentUser);
    auto key = RegKey::create(t, L"Software\\Ended");
    ASSERT_TRUE(key && key->setValue(L"v", RegValue::fromDword(1)));
    ASSERT_TRUE(t.commit());
    EXPECT_FALSE(t.valid());
    // The refusal covers reads and new subkeys too. The plain open at the end still finds 1, so
    // the 2 was not written by another way.
    EXPECT_FALSE(key->setValue(L"v", RegValue::fromDword(2)))
        << "a write meant for the transaction is not made plainly";
    EXPECT_FALSE(key->value(L"v"));
    EXPECT_FALSE(key->createSubKey(L"Sub"));
    EXPECT_EQ(RegKey::open(RegRoot::CurrentUser, L"Software\\Ended")->value(L"v")->asDword(), 1u);
}

TEST_F(RegistryStore, ASecondTransactionWaitsForTheFirstExceptOnItsOwnThread) {
    RegTransaction first(RegRoot::CurrentUser);
    ASSERT_TRUE(first.valid());
    EXPECT_FALSE(RegTransaction(RegRoot::CurrentUser).valid()) << "it would wait for itself";
    // Both temporaries end with their own statement, so neither holds a hive when the thread below
    // starts.
    EXPECT_TRUE(RegTransaction(RegRoot::LocalMachine).valid()) << "the other hive is free";
    ASSERT_TRUE(RegKey::create(first, L"Software\\First"));

    // Plain bools are enough: the thread writes them and this one reads them only after join.
    bool secondValid = false;
    bool sawFirst = false;
    // The thread may get here before or after the first commit. Either it waits or it finds the
    // hive free, and in both cases it must see the first transaction's key.
    std::thread other([&] {
        RegTransaction second(RegRoot::CurrentUser);
        secondValid = second.valid();
        sawFirst = RegKey::open(second, L"Software\\First").has_value();
        auto key = RegKey::create(second, L"Software\\Second");
        secondValid = secondValid && key && second.commit();
    });
    // Must come before join; the other way round, this thread would wait for one that is waiting
    // for this transaction.
    EXPECT_TRUE(first.commit());
    other.join();
    EXPECT_TRUE(secondValid);
    EXPECT_TRUE(sawFirst) << "the second began after the first committed";
    EXPECT_TRUE(RegKey::open(RegRoot::CurrentUser, L"Software\\Second"));
}

// Key ids a rolled-back transaction handed out are never handed out again: a
// handle taken on such a key must not come to name a key made later.
TEST_F(RegistryStore, AHandleToARolledBackKeyNeverNamesANewerKey) {
    std::optional<RegKey> stale;
    {
        RegTransaction t(RegRoot::CurrentUser);
        ASSERT_TRUE(RegKey::create(t, L"Software\\Gone\\A\\B"));
        // A plain handle on a key that is not committed yet. Nothing is written plainly into the
        // key, so the rollback removes it.
        stale = RegKey::open(RegRoot::CurrentUser, L"Software\\Gone\\A\\B");
        ASSERT_TRUE(stale);
    }
    EXPECT_FALSE(stale->exists());
    auto fresh = RegKey::create(RegRoot::CurrentUser, L"Software\\New\\A\\B\\C");
    ASSERT_TRUE(fresh);
    // Tried after the new keys exist, as exists was asked before them; a reissued id would let
    // this write succeed.
    EXPECT_FALSE(stale->setValue(L"v", RegValue::fromDword(1)));
    EXPECT_TRUE(fresh->values().empty()) << "the stale handle wrote into " << tnUtils::Strings::ToNarrow(fresh->path());
}

// The shell's tool writes what the programs read, and reads what they wrote.
TEST_F(RegistryStore, TheToolSetsAndGetsTextsAndNumbers) {
    const std::string tool = (halvex::test::buildBin() / "halvex-registry").string();
    const std::string key = "Software\\Tolvern\\Halvex\\Server";
    EXPECT_EQ(
        halvex::test::run({tool, "set", "machine", key, "DBPath", "string", "/srv/caf\xC3\xA9/Halvex.db"}).exitCode, 0);
    // The tool parses with base 0, so the 0x prefix selects hexadecimal and 0x10 is stored as 16.
    EXPECT_EQ(halvex::test::run({tool, "set", "user", key, "Level", "dword", "0x10"}).exitCode, 0);
    const auto server = RegKey::open(RegRoot::LocalMachine, L"software\\tolvern\\halvex\\server");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->value(L"DBPath")->asString(), L"/srv/caf\u00E9/Halvex.db");
    EXPECT_EQ(RegKey::open(RegRoot::CurrentUser, L"Software\\Tolvern\\Halvex\\Server")->value(L"Level")->asDword(),
              16u);

    auto halvex = RegKey::create(RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex");
    ASSERT_TRUE(halvex->setValue(L"Halvex Logging Level", RegValue::fromDword(7)));
    ASSERT_TRUE(halvex->setValue(L"Bin", RegValue::fromBinary({1, 2})));
    EXPECT_EQ(halvex::test::run({tool, "get", "machine", "software\\tolvern\\halvex", "halvex logging level"}).out,
              "7\n");
    EXPECT_EQ(halvex::test::run({tool, "get", "machine", key, "DBPath"}).out, "/srv/caf\xC3\xA9/Halvex.db\n");

    // Exit code 1 means the command was well formed but found no text or number; 2 means the
    // arguments were refused before the store was opened. 4294967296 is 2^32, one more than a
    // dword can hold.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
    } refusals[] = {
        {{"get", "machine", "Software\\Tolvern\\Halvex", "Bin"}, 1},  // neither text nor number
        {{"get", "machine", "Software\\Nobody", "DBPath"}, 1},        // no such key
        {{"set", "machine", key, "N", "dword", "-1"}, 2},             // no 32-bit number
        {{"set", "machine", key, "N", "dword", "4294967296"}, 2},     //
        {{"set", "machine", key, "N", "qword", "1"}, 2},              // no such type
        {{"set", "system", key, "N", "string", "x"}, 2},              // no such hive
        {{"set", "machine", key, "N", "string"}, 2},                  // no value
    };
    for (const auto& refusal : refusals) {
        std::vector<std::string> command{tool};
        command.insert(command.end(), refusal.arguments.begin(), refusal.arguments.end());
        EXPECT_EQ(halvex::test::run(command).exitCode, refusal.exitCode) << refusal.arguments[0];
    }
    // The handle was opened on the same key the refused commands name, before they ran, so it
    // would see a value N left by one of them.
    EXPECT_FALSE(server->value(L"N")) << "a refused set writes nothing";
}
