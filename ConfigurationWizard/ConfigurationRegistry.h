#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "Registry.h"

// The registry settings a partial-restore host keeps beside its catalogue:
// the system's log level, the configurator's welcome screen, and the settings
// of the outside indexing service, read into KXRIndexer::CConfig.
namespace ConfigurationWizard::Registry {

using tnUtils::Registry::tnRegistryAccessException;
using tnUtils::Registry::tnRegistryValueMissingException;

enum class Root { LocalMachine, CurrentUser };

// A key made sure of by openKey.
struct Key {
    Root root;
    std::wstring path;
};

// The indexing service's key, below the machine's root.
constexpr wchar_t kIndexerKey[] = L"Software\\Tolvern\\TolvernKXRIndex";

// Opens the key, creating it; one that can be neither is logged and throws
// tnRegistryAccessException.
Key openKey(Root root, const std::wstring& path);
// A DWORD value; a missing one, or one of another type, throws
// tnRegistryValueMissingException.
std::uint32_t readDword(const Key& key, const std::wstring& name);

// True unless the welcome screen was turned off.
bool ShouldShowWelcomeScreen();
void TurnOffWelcomeScreen();

// The system's log level, 6 when none is stored.
int GetLogLevel();
void SetLogLevel(int level);

}  // namespace ConfigurationWizard::Registry

namespace KXRIndexer {

// The indexing service's settings as the configurator reads them, each with
// the service's default.
struct CConfig {
    std::list<std::wstring> archiveRoots;
    std::wstring fileExtensions = L".mxf;.mov;.avi";
    std::wstring indexRoot;
    int listenPort = 515;
    std::uint8_t loggingLevel = 4;
    std::uint32_t scanInterval = 5000;
    std::uint32_t indexingAgeLimit = 6;
    // "Halvex Sync": the main control server, then the others, ";" between.
    std::wstring mainServers;

    // Reads the settings of the indexer's key over the defaults; a value
    // that cannot be read keeps its default (logged at debug level). False
    // when there is no key, and the defaults stay.
    bool read();
};

}  // namespace KXRIndexer
