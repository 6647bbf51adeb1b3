#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The desktop client's per-user settings in the registry, below
// "Software\Tolvern\Halvex\Client" of the current user, in fixed subkeys.
// Every accessor opens the keys it needs for one value and lets them go, so
// nothing is cached: a value one dialog writes is what the next reader sees.
// No accessor throws; a failure reads as the default, or false.
class CClientConfig {
public:
    // Subkeys of the client key.
    static constexpr const wchar_t* kConfigurationKey = L"Configuration";
    static constexpr const wchar_t* kSourceServersVisibleKey = L"Configuration\\Source Servers Visible";
    static constexpr const wchar_t* kDestServersVisibleKey = L"Configuration\\Dest Servers Visible";
    static constexpr const wchar_t* kVolumesVisibleKey = L"Configuration\\Volumes Visible";
    static constexpr const wchar_t* kDrainsVisibleKey = L"Configuration\\DrainsVisible";
    static constexpr const wchar_t* kMainWindowKey = L"Main Window";
    static constexpr const wchar_t* kSourceFiltersKey = L"Filters\\Source";
    static constexpr const wchar_t* kDestinationFiltersKey = L"Filters\\Destination";
    static constexpr const wchar_t* kServersKey = L"Servers";
    static constexpr const wchar_t* kServerKey = L"Server";
    static constexpr const wchar_t* kColumnsKey = L"Screen\\Columns";
    static constexpr const wchar_t* kMetadataPublishKey = L"Metadata Publish";
    // The value of the Server subkey the configuration dialog sets on OK.
    static constexpr const wchar_t* kConfigChangedValue = L"Config-Changed";

    // Capacities in characters, terminators included.
    static constexpr std::size_t kServerNameCapacity = 1024;
    static constexpr std::size_t kFilterHistoryCapacity = 2047;
    static constexpr std::size_t kServersCapacity = 8192;

    // The flags of the Configuration subkey, each with its default.
    enum Flag {
        kMinimizeOnStartup,
        kDisplayConfirmationDialogs,
        kAlternativeAvidSequenceExport,
        kExpanded,
        kSourceWindowHidden,
    };
    // The lists of named visibility flags.
    enum Visibility { kSourceServers, kDestServers, kVolumes, kDrains };
    enum FilterList { kSourceFilters, kDestinationFilters };

    struct WindowRect {
        std::int32_t top = -1;
        std::int32_t left = -1;
        std::int32_t bottom = -1;
        std::int32_t right = -1;
        bool operator==(const WindowRect&) const = default;
    };

    // Creates the client key when it is missing.
    CClientConfig();
    virtual ~CClientConfig() = default;

    // The key below the current user's root.
    static std::wstring clientKeyPath();

    // The value when it exists as a DWORD, else the default.
    std::uint32_t ReadDWORD(const std::wstring& subKey, const std::wstring& valueName,
                            std::uint32_t defaultValue) const;
    // The client key must exist; the subkey is made when missing.
    bool WriteDWORD(const std::wstring& subKey, const std::wstring& valueName, std::uint32_t value);
    // A text or expandable text (not expanded) that is terminated and fits
    // the capacity; nullopt otherwise.
    std::optional<std::wstring> ReadString(const std::wstring& subKey, const std::wstring& valueName,
                                           std::size_t capacity) const;
    bool WriteString(const std::wstring& subKey, const std::wstring& valueName, const std::wstring& text);
    // The entries of the subkey's "Names" multi-string, in order, when it is
    // well formed and fits the capacity; empty otherwise.
    std::vector<std::wstring> ReadMultiString(const std::wstring& subKey, std::size_t capacity) const;
    // Stores the entries up to the first empty one as the subkey's "Names".
    bool WriteMultiString(const std::wstring& subKey, const std::vector<std::wstring>& entries);

    // Appends the chosen server's name to the text; false, text unchanged,
    // when there is none.
    bool GetServerName(std::wstring& text) const;
    // The known sync-service hosts.
    std::vector<std::wstring> GetServers() const;
    // Names joined by "|"; an empty name (two bars, a bar at the end) ends the list.
    bool SetServers(const std::wstring& names);

    // nullopt when all four sides are -1 (never stored).
    std::optional<WindowRect> ReadWindowRect(const std::wstring& subKey) const;
    void WriteWindowRect(const std::wstring& subKey, const WindowRect& rect);

    // "Halvex Logging Level" of "Software\Tolvern\Halvex": 5 when missing.
    std::uint32_t GetLogLevel() const;
    // The key is not made here.
    void SetLogLevel(std::uint32_t level);

    bool GetFlag(Flag flag) const;
    bool SetFlag(Flag flag, bool on);
    // The states last written through this object: what the configuration
    // dialog saved. Readers read the registry.
    bool LastSaved(Flag flag) const;

    // A server's, volume's or drain's flag, by its display name.
    bool IsVisible(Visibility list, const std::wstring& name) const;
    bool SetVisible(Visibility list, const std::wstring& name, bool on);
    // The name a volume's flag goes by: the server's and the volume's names,
    // inside a grouping server with the group's name in front.
    static std::wstring volumeVisibilityName(const std::wstring& serverName, const std::wstring& volumeName,
                                             const std::wstring& groupName = {});

    // The stored filter texts, most recent first.
    std::vector<std::wstring> GetFilterHistory(FilterList list) const;
    // The text first, then the stored ones that differ from it, as many as
    // the history's capacity holds. A text longer than the capacity changes
    // nothing.
    bool AddFilterHistory(FilterList list, const std::wstring& text);

private:
    bool m_minimizeOnStartup = false;
    bool m_displayConfirmationDialogs = false;
    bool m_alternativeAvidSequenceExport = false;
};
