#include <gtest/gtest.h>

#include <cstdlib>

#include "RegistryStore.h"
#include "StringUtilities.h"
#include "TestSupport.h"

using namespace halvex::platform;

namespace {
// Each test works in hives of its own.
class RegistryStore : public ::testing::Test {
protected:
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
    ASSERT_TRUE(RegKey::create(RegRoot::CurrentUser, L"Software\\A"));
    EXPECT_TRUE(std::filesystem::exists(dir / "user.db"));
    EXPECT_FALSE(RegKey::open(RegRoot::LocalMachine, L"Software\\A")) << "hives are separate";
}

TEST_F(RegistryStore, TypedValuesRoundTrip) {
    auto key = RegKey::create(RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex\\Server");
    ASSERT_TRUE(key);
    const std::wstring text = L"Caf\u00E9 \U0001F3AC\r\nline";
    EXPECT_TRUE(key->setValue(L"Dword", RegValue::fromDword(0xDEADBEEF)));
    EXPECT_TRUE(key->setValue(L"Qword", RegValue::fromQword(1ULL << 40)));
    EXPECT_TRUE(key->setValue(L"Text", RegValue::fromString(text)));
    EXPECT_TRUE(key->setValue(L"Multi", RegValue::fromMultiString({L"a", L"\u65E5"})));
    EXPECT_TRUE(key->setValue(L"Bin", RegValue::fromBinary({0, 255, 16})));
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
    EXPECT_FALSE((RegValue{RegType::Dword, {1, 2, 3}}).asDword());
    EXPECT_FALSE((RegValue{RegType::String, {'a', 0, 'b'}}).asString()) << "odd size";
    EXPECT_FALSE((RegValue{RegType::String, {'a', 0, 'b', 0}}).asString()) << "no terminator";
    EXPECT_EQ((RegValue{RegType::String, {}}).asString(), L"");
    EXPECT_EQ((RegValue{RegType::ExpandString, {'a', 0, 0, 0, 'b', 0, 0, 0}}).asString(), L"a");
}

TEST_F(RegistryStore, EnumerationKeepsCreationOrderAndRewritesInPlace) {
    auto key = RegKey::create(RegRoot::CurrentUser, L"Software\\Order");
    ASSERT_TRUE(key);
    key->setValue(L"Zeta", RegValue::fromDword(1));
    key->setValue(L"Alpha", RegValue::fromDword(2));
    key->setValue(L"zeta", RegValue::fromString(L"now text"));
    key->createSubKey(L"Second");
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
    auto fresh = RegKey::create(RegRoot::CurrentUser, L"Software\\Reuse\\New\\Other\\Leaf");
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(stale->exists());
    EXPECT_FALSE(stale->setValue(L"v", RegValue::fromDword(1)));
    EXPECT_TRUE(fresh->values().empty()) << "the stale handle wrote into " << tnUtils::Strings::ToNarrow(fresh->path());
}

TEST_F(RegistryStore, TransactionsCommitOrLeaveNoTrace) {
    {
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
    EXPECT_FALSE(t.commit());
    EXPECT_EQ(RegKey::open(RegRoot::LocalMachine, L"Software\\Tx\\Kept")->value(L"v")->asDword(), 2u);
}

TEST_F(RegistryStore, AnotherProcessSeesTheValues) {
    auto key = RegKey::create(RegRoot::CurrentUser, L"Software\\Shared");
    ASSERT_TRUE(key);
    key->setValue(L"Level", RegValue::fromDword(7));
    HALVEX_NEED_TOOLS("sqlite3");
    const auto r = halvex::test::run(
        {"sqlite3", (dir / "user.db").string(),
         "SELECT hex(data) FROM vals WHERE lname = 'level'"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "07000000\n");
}
