#include "ClientConfigDump.h"

#include "ClientLog.h"
#include "FileFunctions.h"
#include "RegDumper.h"
#include "Storage.h"

using namespace halvexClient;

namespace {

// The restore is given the key it may write below, so that a file naming
// other keys (another root, "..") changes nothing outside it.
constexpr const wchar_t* kSettingsKeyText = L"HKEY_CURRENT_USER\\Software\\Tolvern";
constexpr const wchar_t* kDumpFileName = L"clientConfig.tnr";

tnUtils::Registry::RegDumper settingsDumper() {
    return tnUtils::Registry::RegDumper(halvex::platform::RegRoot::CurrentUser, kSettingsKeyText);
}

}  // namespace

tn::Path clientConfigDumpFile() {
    return tn::Path(tnUtils::Storage::GetTolvernCommonAppDataFolder(L"Halvex\\").str() + kDumpFileName,
                    tn::Path::eFile);
}

tnResult RestoreClientConfig() {
    tnResult result = tnUtils::Registry::RegDumper::kNothingRestored;
    try {
        const tn::Path file = clientConfigDumpFile();
        result = settingsDumper().restoreRegistry(file);
        tnUtils::Files::DeleteFileIfExists(file);
    } catch (const tnUtils::Storage::tnStorageException&) {
        // No folder, so no file to read or delete.
    }
    if (tnFailed(result)) {
        clientLog(kLogError, L"Failed to restore client configuration to registry, using existing registry hive");
    }
    return result;
}

tnResult DumpClientConfig() {
    std::wstring fileText = L"Tolvern\\Halvex\\" + std::wstring(kDumpFileName);
    tnResult result = tnUtils::Registry::RegDumper::kDumpFailed;
    try {
        const tn::Path file = clientConfigDumpFile();
        fileText = file.str();
        result = settingsDumper().dumpRegistry(file);
    } catch (const tnUtils::Storage::tnStorageException&) {
        // The folder cannot be made: the dump fails and the exit goes on.
    }
    if (tnFailed(result)) {
        clientLog(kLogError, L"Failed to write client configuration to file [%s]", fileText);
    } else {
        clientLog(kLogNotice, L"Client configuration successfully written to file [%s]", fileText);
    }
    return result;
}
