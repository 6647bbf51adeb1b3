/*
 * Tests the typed accessors that the client uses for its registry settings. Values are planted or
 * inspected directly through registry keys while CClientConfig does the reading and writing, so
 * both the results and the stored form are checked. The cases cover defaults for missing or
 * malformed values, writes after the client key has gone, the splitting of server lists, and the
 * order and size limit of the filter history. Several checks expect a default before anything is
 * written, so they rely on those values being absent from the user's hive at the start.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CClientConfig.h"
#include "RegistryStore.h"
#include "StringUtilities.h"

namespace {

using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::RegType;
using halvex::platform::RegValue;

constexpr const wchar_t* kTestKey = L"Test";

// Creates the key if needed, so it must not be used to ask whether a key exists; the tests use
// RegKey::open for that.
RegKey clientSubKey(const std::wstring& subKey) {
    return *RegKey::create(RegRoot::CurrentUser, CClientConfig::clientKeyPath() + L"\\" + subKey);
}

// Lets a case store bytes that do not fit their type, such as a text of three bytes, which cannot
// be whole two-byte characters.
RegValue bytesOf(RegType type, std::vector<std::uint8_t> bytes) { return RegValue::fromBinary(std::move(bytes), type); }

// An empty list and a list holding one empty name both give an empty text, so this cannot tell
// them apart.
std::wstring joined(const std::vector<std::wstring>& entries) {
    std::wstring text;
    for (const auto& entry : entries) text += (text.empty() ? L"" : L"|") + entry;
    return text;
}

// Keeps "no text" distinct from an empty text, which would otherwise look the same in a failed
// comparison.
std::wstring orNone(const std::optional<std::wstring>& text) { return text ? *text : L"<none>"; }

struct ReadCase {
    const char* what;
    const wchar_t* valueName;
    // No value here means that the case runs with the registry value absent.
    std::optional<RegValue> stored;
    // Turns its result into text, so that numbers, strings and lists can share one table and one
    // comparison.
    std::function<std::wstring(const CClientConfig&)> read;
    std::wstring expected;
};

// 7 is the default passed in, so an expected "7" in the table means that the stored value was
// refused.
const auto readDword = [](const CClientConfig& c) { return std::to_wstring(c.ReadDWORD(kTestKey, L"V", 7)); };
// The 8 counts the terminator: "1234567" takes exactly 8 characters and is read, "12345678" would
// take 9 and gives nothing.
const auto readString = [](const CClientConfig& c) { return orNone(c.ReadString(kTestKey, L"V", 8)); };
// For lists the 8 covers every terminator: a and b take 2 + 2 + 1 = 5, while abcd and efgh take 5
// + 5 + 1 = 11 and are refused whole, not cut short.
const auto readNames = [](const CClientConfig& c) { return joined(c.ReadMultiString(kTestKey, 8)); };

TEST(ClientConfig, EachAccessorOnMissingWrongAndGoodValues) {
    // The type must match as well as the bytes: 42, 0, 0, 0 stored as binary still yields the
    // default. Text without its terminator is refused, and a list needs a second terminator after
    // that of its last name.
    const ReadCase cases[] = {
        {"dword missing", L"V", std::nullopt, readDword, L"7"},
        {"dword stored as text", L"V", RegValue::fromString(L"42"), readDword, L"7"},
        {"dword stored as 4 binary bytes", L"V", bytesOf(RegType::Binary, {42, 0, 0, 0}), readDword, L"7"},
        {"dword good", L"V", RegValue::fromDword(42), readDword, L"42"},
        {"text missing", L"V", std::nullopt, readString, L"<none>"},
        {"text stored as a dword", L"V", RegValue::fromDword(1), readString, L"<none>"},
        {"text good", L"V", RegValue::fromString(L"host"), readString, L"host"},
        {"expandable text unexpanded", L"V", RegValue::fromString(L"%HOME%", RegType::ExpandString), readString,
         L"%HOME%"},
        {"text of an odd byte count", L"V", bytesOf(RegType::String, {'a', 0, 0}), readString, L"<none>"},
        {"text without terminator", L"V", bytesOf(RegType::String, {'a', 0, 'b', 0}), readString, L"<none>"},
        {"text longer than the buffer", L"V", RegValue::fromString(L"12345678"), readString, L"<none>"},
        {"text that fills the buffer", L"V", RegValue::fromString(L"1234567"), readString, L"1234567"},
        {"names missing", L"Names", std::nullopt, readNames, L""},
        {"names stored as text", L"Names", RegValue::fromString(L"a"), readNames, L""},
        {"names good", L"Names", RegValue::fromMultiString({L"a", L"b"}), readNames, L"a|b"},
        {"names without list terminator", L"Names", bytesOf(RegType::MultiString, {'a', 0, 0, 0}), readNames, L""},
        {"names of an odd byte count", L"Names", bytesOf(RegType::MultiString, {'a', 0, 0, 0, 0}), readNames, L""},
        {"names longer than the buffer", L"Names", RegValue::fromMultiString({L"abcd", L"efgh"}), readNames, L""},
        {"names empty list", L"Names", RegValue::fromMultiString({}), readNames, L""},
    };
    for (const ReadCase& c : cases) {
        CClientConfig config;
        RegKey key = clientSubKey(kTestKey);
        // All cases share one key and two value names, so what an earlier case stored must go
        // first, or a "missing" case would find it.
        key.deleteValue(c.valueName);
        if (c.stored) {
            ASSERT_TRUE(key.setValue(c.valueName, *c.stored));
        }
        EXPECT_EQ(c.read(config), c.expected) << c.what;
    }
}

TEST(ClientConfig, WritesNeedTheClientKeyAndMakeTheirSubkey) {
    CClientConfig config;
    // Making the settings object creates the client key but not this subkey; the two flags read
    // next therefore show their defaults, which differ.
    EXPECT_FALSE(RegKey::open(RegRoot::CurrentUser, CClientConfig::clientKeyPath() + L"\\Configuration"));
    EXPECT_TRUE(config.GetFlag(CClientConfig::kDisplayConfirmationDialogs));
    EXPECT_FALSE(config.GetFlag(CClientConfig::kMinimizeOnStartup));

    EXPECT_TRUE(config.SetFlag(CClientConfig::kMinimizeOnStartup, true));
    EXPECT_TRUE(config.GetFlag(CClientConfig::kMinimizeOnStartup));
    EXPECT_TRUE(config.LastSaved(CClientConfig::kMinimizeOnStartup));
    EXPECT_FALSE(config.LastSaved(CClientConfig::kExpanded));
    EXPECT_EQ(clientSubKey(L"Configuration").value(L"Minimize On Startup"), RegValue::fromDword(1));
    EXPECT_TRUE(config.WriteString(L"Server", L"Name", L"sync-a"));
    EXPECT_TRUE(config.WriteMultiString(L"Servers", {L"a", L"b"}));

    auto software = RegKey::open(RegRoot::CurrentUser, L"Software\\Tolvern\\Halvex");
    ASSERT_TRUE(software);
    // Takes the client key away under a live settings object. A write makes a missing subkey, as
    // above, but with the client key itself gone each of the three writers returns false.
    ASSERT_TRUE(software->deleteSubKeyTree(L"Client"));
    EXPECT_FALSE(config.WriteDWORD(L"Configuration", L"Expanded", 1));
    EXPECT_FALSE(config.WriteString(L"Server", L"Name", L"sync-a"));
    EXPECT_FALSE(config.WriteMultiString(L"Servers", {L"a"}));
    // The failed writes must not have brought the key back as a side effect.
    EXPECT_FALSE(RegKey::open(RegRoot::CurrentUser, CClientConfig::clientKeyPath()));
    // A new settings object makes the key again, as the program's does at start-up.
    CClientConfig again;
    EXPECT_TRUE(again.WriteDWORD(L"Configuration", L"Expanded", 1));
}

TEST(ClientConfig, ServerNameIsAppendedAsStoredUnexpanded) {
    CClientConfig config;
    std::wstring text = L"known: ";
    EXPECT_FALSE(config.GetServerName(text));
    // Without a stored name the caller's text stays exactly as it was.
    EXPECT_EQ(text, L"known: ");
    // Stored as expandable text, yet the name between the percent signs must come out literally.
    clientSubKey(L"Server").setValue(L"Name", RegValue::fromString(L"%SYNC%.example", RegType::ExpandString));
    EXPECT_TRUE(config.GetServerName(text));
    EXPECT_EQ(text, L"known: %SYNC%.example");
}

TEST(ClientConfig, ServersSplitAtBarsUpToTheFirstEmptyName) {
    // Each pair holds the input and the expected list joined with bars. For "a|b||c" the names a
    // and b are taken, the empty name between the two bars ends the list, and c is dropped.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"a|b", L"a|b"}, {L"a||b", L"a"}, {L"a|", L"a"}, {L"a|b||c", L"a|b"}, {L"alone", L"alone"}, {L"", L""},
    };
    for (const auto& [text, stored] : cases) {
        CClientConfig config;
        ASSERT_TRUE(config.SetServers(text));
        EXPECT_EQ(joined(config.GetServers()), stored) << tnUtils::Strings::ToNarrow(text);
    }
    // The list terminator is stored too: exactly what the system's readers expect.
    EXPECT_EQ(clientSubKey(L"Servers").value(L"Names"), RegValue::fromMultiString({}));
}

TEST(ClientConfig, WindowRectangleAndLogLevel) {
    CClientConfig config;
    EXPECT_FALSE(config.ReadWindowRect(CClientConfig::kMainWindowKey));
    // The negative member shows that the sign survives storing and reading.
    config.WriteWindowRect(CClientConfig::kMainWindowKey, {10, 20, 300, -5});
    EXPECT_EQ(config.ReadWindowRect(CClientConfig::kMainWindowKey), (CClientConfig::WindowRect{10, 20, 300, -5}));

    // The key exists (the client key lies below it) without the value.
    EXPECT_EQ(config.GetLogLevel(), 5u);
    config.SetLogLevel(7);
    EXPECT_EQ(config.GetLogLevel(), 7u);
    // The level lives in the key above the client key, so removing that key must lead to the
    // default 5 just as the missing value did.
    RegKey::open(RegRoot::CurrentUser, L"Software\\Tolvern")->deleteSubKeyTree(L"Halvex");
    EXPECT_EQ(config.GetLogLevel(), 5u);
    config.SetLogLevel(6);  // the key is not made for it
    EXPECT_FALSE(RegKey::open(RegRoot::CurrentUser, L"Software\\Tolvern\\Halvex"));
}

TEST(ClientConfig, VisibilityByDisplayNameWithEachListsDefault) {
    CClientConfig config;
    const std::wstring volume = CClientConfig::volumeVisibilityName(L"Edit", L"Media");
    EXPECT_EQ(volume, L"Edit - Media");
    // A group, when given, goes in front of the server name.
    EXPECT_EQ(CClientConfig::volumeVisibilityName(L"Isis", L"Media", L"Group"), L"Group - Isis - Media");
    // Nothing is stored for either name yet: a volume counts as visible by default, a source
    // server as hidden.
    EXPECT_TRUE(config.IsVisible(CClientConfig::kVolumes, volume));
    EXPECT_FALSE(config.IsVisible(CClientConfig::kSourceServers, L"Edit"));
    EXPECT_TRUE(config.SetVisible(CClientConfig::kSourceServers, L"Edit", true));
    EXPECT_TRUE(config.IsVisible(CClientConfig::kSourceServers, L"Edit"));
    // The same name in another list keeps its own default, because the lists are stored under
    // separate subkeys.
    EXPECT_FALSE(config.IsVisible(CClientConfig::kDestServers, L"Edit"));
    EXPECT_EQ(clientSubKey(L"Configuration\\Source Servers Visible").value(L"Edit"), RegValue::fromDword(1));
}

TEST(ClientConfig, FilterHistoryMovesAReusedTextFirst) {
    CClientConfig config;
    EXPECT_TRUE(config.GetFilterHistory(CClientConfig::kSourceFilters).empty());
    for (const wchar_t* text : {L"news", L"sport", L"weather", L"sport"}) {
        ASSERT_TRUE(config.AddFilterHistory(CClientConfig::kSourceFilters, text));
    }
    // The second "sport" moves to the front instead of appearing twice: weather, sport, news
    // becomes sport, weather, news.
    EXPECT_EQ(joined(config.GetFilterHistory(CClientConfig::kSourceFilters)), L"sport|weather|news");
    EXPECT_TRUE(config.GetFilterHistory(CClientConfig::kDestinationFilters).empty());
    // Case counts.
    ASSERT_TRUE(config.AddFilterHistory(CClientConfig::kSourceFilters, L"News"));
    EXPECT_EQ(joined(config.GetFilterHistory(CClientConfig::kSourceFilters)), L"News|sport|weather|news");
    // An empty text would lose the history.
    EXPECT_FALSE(config.AddFilterHistory(CClientConfig::kSourceFilters, L""));
    EXPECT_EQ(config.GetFilterHistory(CClientConfig::kSourceFilters).size(), 4u);
}

TEST(ClientConfig, FilterHistoryKeepsWithinItsCapacity) {
    CClientConfig config;
    // Each entry takes 100 characters with its terminator.
    std::vector<std::wstring> added;
    for (int i = 0; i < 30; ++i) {
        // 97 letters and two digits make 99 characters. The letters repeat after 26 entries, so
        // the digits keep the texts distinct: i = 0 ends in 00 and i = 26, again with a, ends in
        // 26.
        added.push_back(std::wstring(97, L'a' + i % 26) + tnUtils::Strings::ToWide(std::to_string(100 + i)).substr(1));
        ASSERT_EQ(added.back().size(), 99u);
        ASSERT_TRUE(config.AddFilterHistory(CClientConfig::kDestinationFilters, added.back()));
        const auto stored = clientSubKey(CClientConfig::kDestinationFiltersKey).value(L"Names");
        ASSERT_TRUE(stored);
        // The data is counted in bytes, two to a character, and includes the terminators.
        EXPECT_LE(stored->data.size() / 2, CClientConfig::kFilterHistoryCapacity);
    }
    const auto history = config.GetFilterHistory(CClientConfig::kDestinationFilters);
    // 20 entries and the list terminator make 2001 characters; a 21st would make 2101.
    ASSERT_EQ(history.size(), 20u);
    // Newest first: history[0] is added[29] and history[19] is added[10], so the ten oldest have
    // been dropped.
    for (std::size_t i = 0; i < history.size(); ++i) EXPECT_EQ(history[i], added[added.size() - 1 - i]);

    // The oldest text, used again, leaves its old place; the list still ends at the capacity.
    const std::wstring oldest = history.back();
    ASSERT_TRUE(config.AddFilterHistory(CClientConfig::kDestinationFilters, oldest));
    const auto moved = config.GetFilterHistory(CClientConfig::kDestinationFilters);
    ASSERT_EQ(moved.size(), 20u);
    EXPECT_EQ(moved.front(), oldest);
    // The former last entry is now in front, so the one before it, history[18], has become the
    // last.
    EXPECT_EQ(moved.back(), history[history.size() - 2]);

    // As long as the whole capacity before its terminators are counted, so it cannot fit even
    // alone. It must be refused without pushing out the existing entries.
    const std::wstring tooLong(CClientConfig::kFilterHistoryCapacity, L'x');
    EXPECT_FALSE(config.AddFilterHistory(CClientConfig::kDestinationFilters, tooLong));
    EXPECT_EQ(config.GetFilterHistory(CClientConfig::kDestinationFilters), moved);
}

}  // namespace
