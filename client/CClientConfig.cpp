/*
 * Keeps the client's settings as registry values below a key of the current user. The constructor
 * creates that key and the writers merely open it, so a settings object has to exist before
 * anything can be saved. Flags, visibility, window places, servers and filter history all pass
 * through the typed readers and writers, which share readValue and writeValue; the log level lies
 * under another key and is opened directly. Reads go to the registry each time and fall back to a
 * default or an empty result when a value is missing or does not fit.
 */
#include "CClientConfig.h"

#include "Instancing.h"
#include "RegistryStore.h"
#include "StringUtilities.h"

namespace {

using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::RegType;
using halvex::platform::RegValue;

constexpr const wchar_t* kHalvexKey = L"Software\\Tolvern\\Halvex";
constexpr const wchar_t* kLogLevelValue = L"Halvex Logging Level";
constexpr std::uint32_t kDefaultLogLevel = 5;
constexpr const wchar_t* kNamesValue = L"Names";
constexpr const wchar_t* kServerNameValue = L"Name";
// Becomes -1 when cast to a signed side.
constexpr std::uint32_t kUnsetSide = 0xFFFFFFFF;

struct FlagSetting {
    const wchar_t* name;
    bool defaultOn;
};
// By CClientConfig::Flag.
constexpr FlagSetting kFlags[] = {
    {L"Minimize On Startup", false},
    {L"Display Confirmation Dialogs", true},
    {L"Alternative Avid Sequence Export mode", false},
    {L"Expanded", false},
    {L"Source Window Hidden", false},
};

struct VisibilitySetting {
    const wchar_t* key;
    bool defaultOn;
};
// By CClientConfig::Visibility.
constexpr VisibilitySetting kVisibility[] = {
    {CClientConfig::kSourceServersVisibleKey, false},
    {CClientConfig::kDestServersVisibleKey, false},
    {CClientConfig::kVolumesVisibleKey, true},
    {CClientConfig::kDrainsVisibleKey, false},
};

std::optional<RegKey> openForReading(const std::wstring& subKey) {
    auto client = RegKey::open(RegRoot::CurrentUser, CClientConfig::clientKeyPath());
    // An empty sub key means the client key itself. Reading creates nothing, so a missing sub key
    // simply gives no value.
    if (!client || subKey.empty()) return client;
    return client->openSubKey(subKey);
}

// The client key is not made here: the settings object made it at start-up.
std::optional<RegKey> openForWriting(const std::wstring& subKey) {
    auto client = RegKey::open(RegRoot::CurrentUser, CClientConfig::clientKeyPath());
    if (!client || subKey.empty()) return client;
    // The sub key is made by the first value saved in it.
    return client->createSubKey(subKey);
}

std::optional<RegValue> readValue(const std::wstring& subKey, const std::wstring& valueName) {
    const auto key = openForReading(subKey);
    return key ? key->value(valueName) : std::nullopt;
}

bool writeValue(const std::wstring& subKey, const std::wstring& valueName, const RegValue& value) {
    auto key = openForWriting(subKey);
    return key && key->setValue(valueName, value);
}

// A terminated list of UTF-16 units in whole characters.
bool terminatedUnits(const std::vector<std::uint8_t>& data) {
    // Registry strings can be stored without a terminator or with an odd number of bytes; both are
    // refused here before the data is read as text.
    return data.size() >= 2 && data.size() % 2 == 0 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0;
}

const wchar_t* filterKey(CClientConfig::FilterList list) {
    return list == CClientConfig::kSourceFilters ? CClientConfig::kSourceFiltersKey
                                                 : CClientConfig::kDestinationFiltersKey;
}

}  // namespace

// The result is not kept. If the key could not be made, later writes return false.
CClientConfig::CClientConfig() { RegKey::create(RegRoot::CurrentUser, clientKeyPath()); }

std::wstring CClientConfig::clientKeyPath() {
    return tnUtils::Instancing::instanceRegPath(L"Software\\Tolvern\\Halvex\\Client");
}

std::uint32_t CClientConfig::ReadDWORD(const std::wstring& subKey, const std::wstring& valueName,
                                       std::uint32_t defaultValue) const {
    const auto value = readValue(subKey, valueName);
    // The default serves two cases: no value at all, and one that cannot be read as a number.
    return value ? value->asDword().value_or(defaultValue) : defaultValue;
}

bool CClientConfig::WriteDWORD(const std::wstring& subKey, const std::wstring& valueName, std::uint32_t value) {
    return writeValue(subKey, valueName, RegValue::fromDword(value));
}

std::optional<std::wstring> CClientConfig::ReadString(const std::wstring& subKey, const std::wstring& valueName,
                                                      std::size_t capacity) const {
    const auto value = readValue(subKey, valueName);
    if (!value || (value->type != RegType::String && value->type != RegType::ExpandString)) return std::nullopt;
    // The capacity counts UTF-16 units with the terminator, so a capacity of 40 admits 39
    // characters. A longer text is refused whole, not cut.
    if (!terminatedUnits(value->data) || value->data.size() / 2 > capacity) return std::nullopt;
    return value->asString();
}

bool CClientConfig::WriteString(const std::wstring& subKey, const std::wstring& valueName, const std::wstring& text) {
    return writeValue(subKey, valueName, RegValue::fromString(text));
}

std::vector<std::wstring> CClientConfig::ReadMultiString(const std::wstring& subKey, std::size_t capacity) const {
    const auto value = readValue(subKey, kNamesValue);
    if (capacity < 2 || !value || value->type != RegType::MultiString) return {};
    const auto& data = value->data;
    // The entries "A" and "B" are stored as A 0 B 0 0: five units, ten bytes.
    if (!terminatedUnits(data) || data.size() / 2 > capacity) return {};
    // From two characters on, the list's own terminator ends it.
    if (data.size() >= 4 && (data[data.size() - 3] != 0 || data[data.size() - 4] != 0)) return {};
    return value->asMultiString().value_or(std::vector<std::wstring>());
}

bool CClientConfig::WriteMultiString(const std::wstring& subKey, const std::vector<std::wstring>& entries) {
    std::vector<std::wstring> stored;
    for (const auto& entry : entries) {
        // An empty entry would be read as the end of the list, so the list stops there: "a", "",
        // "b" stores only "a".
        if (entry.empty()) break;
        stored.push_back(entry);
    }
    return writeValue(subKey, kNamesValue, RegValue::fromMultiString(stored));
}

bool CClientConfig::GetServerName(std::wstring& text) const {
    const auto name = ReadString(kServerKey, kServerNameValue, kServerNameCapacity);
    if (!name) return false;
    // Appends to the caller's text and does not replace it; on failure the text is left alone.
    text += *name;
    return true;
}

std::vector<std::wstring> CClientConfig::GetServers() const { return ReadMultiString(kServersKey, kServersCapacity); }

// Splits at each bar: "a|b" gives two entries. "a||b" has an empty one in the middle, where
// WriteMultiString stops, so only "a" is stored. An empty text stores an empty list.
bool CClientConfig::SetServers(const std::wstring& names) {
    std::vector<std::wstring> entries;
    std::size_t from = 0;
    for (;;) {
        const std::size_t bar = names.find(L'|', from);
        entries.push_back(names.substr(from, bar == std::wstring::npos ? std::wstring::npos : bar - from));
        if (bar == std::wstring::npos) break;
        from = bar + 1;
    }
    return WriteMultiString(kServersKey, entries);
}

std::optional<CClientConfig::WindowRect> CClientConfig::ReadWindowRect(const std::wstring& subKey) const {
    const auto side = [&](const wchar_t* name) {
        return static_cast<std::int32_t>(ReadDWORD(subKey, name, kUnsetSide));
    };
    // A side that is not stored comes back as -1. The rectangle counts as absent only when it
    // equals a default-built one, so callers can receive one with some sides missing.
    const WindowRect rect{side(L"Top"), side(L"Left"), side(L"Bottom"), side(L"Right")};
    if (rect == WindowRect{}) return std::nullopt;
    return rect;
}

void CClientConfig::WriteWindowRect(const std::wstring& subKey, const WindowRect& rect) {
    // Sides can be negative, as on a monitor left of the main one. The cast keeps the bits: -8 is
    // stored as 0xFFFFFFF8 and read back as -8.
    WriteDWORD(subKey, L"Top", static_cast<std::uint32_t>(rect.top));
    WriteDWORD(subKey, L"Left", static_cast<std::uint32_t>(rect.left));
    WriteDWORD(subKey, L"Bottom", static_cast<std::uint32_t>(rect.bottom));
    WriteDWORD(subKey, L"Right", static_cast<std::uint32_t>(rect.right));
}

std::uint32_t CClientConfig::GetLogLevel() const {
    const auto key = RegKey::open(RegRoot::CurrentUser, tnUtils::Instancing::instanceRegPath(kHalvexKey));
    const auto value = key ? key->value(kLogLevelValue) : std::nullopt;
    return value ? value->asDword().value_or(kDefaultLogLevel) : kDefaultLogLevel;
}

void CClientConfig::SetLogLevel(std::uint32_t level) {
    // Opens the key without creating it, so the level is not saved while the key does not exist.
    if (auto key = RegKey::open(RegRoot::CurrentUser, tnUtils::Instancing::instanceRegPath(kHalvexKey))) {
        key->setValue(kLogLevelValue, RegValue::fromDword(level));
    }
}

bool CClientConfig::GetFlag(Flag flag) const {
    // The enum value is the row number, so a new flag needs its row at the same position in
    // kFlags.
    const FlagSetting& setting = kFlags[flag];
    return ReadDWORD(kConfigurationKey, setting.name, setting.defaultOn ? 1 : 0) != 0;
}

bool CClientConfig::SetFlag(Flag flag, bool on) {
    // The member is set before the registry is written, so LastSaved gives the requested state
    // even when the write fails.
    switch (flag) {
        case kMinimizeOnStartup:
            m_minimizeOnStartup = on;
            break;
        case kDisplayConfirmationDialogs:
            m_displayConfirmationDialogs = on;
            break;
        case kAlternativeAvidSequenceExport:
            m_alternativeAvidSequenceExport = on;
            break;
        default:
            break;
    }
    return WriteDWORD(kConfigurationKey, kFlags[flag].name, on ? 1 : 0);
}

bool CClientConfig::LastSaved(Flag flag) const {
    switch (flag) {
        case kMinimizeOnStartup:
            return m_minimizeOnStartup;
        case kDisplayConfirmationDialogs:
            return m_displayConfirmationDialogs;
        case kAlternativeAvidSequenceExport:
            return m_alternativeAvidSequenceExport;
        // The remaining flags are not remembered in members, so the answer for them is false
        // whatever is stored; GetFlag reads their real state.
        default:
            return false;
    }
}

bool CClientConfig::IsVisible(Visibility list, const std::wstring& name) const {
    const VisibilitySetting& setting = kVisibility[list];
    // A name never saved takes the default of its list: volumes are shown, the other three lists
    // hide it.
    return ReadDWORD(setting.key, name, setting.defaultOn ? 1 : 0) != 0;
}

bool CClientConfig::SetVisible(Visibility list, const std::wstring& name, bool on) {
    return WriteDWORD(kVisibility[list].key, name, on ? 1 : 0);
}

std::wstring CClientConfig::volumeVisibilityName(const std::wstring& serverName, const std::wstring& volumeName,
                                                 const std::wstring& groupName) {
    const std::wstring name = serverName + L" - " + volumeName;
    // Server S, volume V and group G give "G - S - V"; without a group it is "S - V".
    return groupName.empty() ? name : groupName + L" - " + name;
}

std::vector<std::wstring> CClientConfig::GetFilterHistory(FilterList list) const {
    return ReadMultiString(filterKey(list), kFilterHistoryCapacity);
}

bool CClientConfig::AddFilterHistory(FilterList list, const std::wstring& text) {
    // An empty text would end the list at once and lose the whole history.
    std::size_t used = tnUtils::Strings::Utf16Length(text) + 1;
    // Lengths are in UTF-16 units, one more per entry for its terminator and one for the end of
    // the list, as ReadMultiString measures them. With room for 10, "abc" takes 4 and needs 5.
    if (text.empty() || used + 1 > kFilterHistoryCapacity) return false;
    std::vector<std::wstring> entries{text};
    // The new text stands first and the stored ones follow in their order, so the entries at the
    // end drop out when room runs short.
    for (const auto& stored : GetFilterHistory(list)) {
        const std::size_t units = tnUtils::Strings::Utf16Length(stored) + 1;
        // The size comes first: an entry equal to the text can end the list too.
        if (used + units + 1 > kFilterHistoryCapacity) break;
        // A text used again moves to the front instead of appearing twice.
        if (stored == text) continue;
        entries.push_back(stored);
        used += units;
    }
    return WriteMultiString(filterKey(list), entries);
}
