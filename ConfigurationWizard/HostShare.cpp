/*
 * Publishes a folder of this host under a share name by adding an entry to the path mapping, and
 * builds the default share root on top of that. The folder is created before it is shared, and the
 * result of sharing decides whether callers get the UNC root or the local path.
 */
#include "HostShare.h"

#include <system_error>

#include "ConfigLog.h"
#include "ExternalProcess.h"
#include "NativePath.h"
#include "Storage.h"
#include "SystemError.h"

namespace ConfigurationWizard {

namespace {

constexpr wchar_t kDefaultShareName[] = L"HalvexMedia";
constexpr wchar_t kLocalShareFolder[] = L"C:\\HalvexMedia";

}  // namespace

std::uint32_t shareFolder(const std::wstring& name, const tn::Path& folder) {
    const std::wstring share = L"\\\\" + tnUtils::Process::GetComputerNameW() + L"\\" + name;
    std::error_code error;
    // Only the error counts here: a share name that already resolves to a native path is taken as
    // shared, whichever folder it leads to.
    halvex::platform::nativePath(tn::Path::folder(share + L"\\"), error);
    if (!error) return kShareExists;
    const auto native = halvex::platform::nativePath(folder, error);
    if (error) return halvex::platform::systemError(error.value());
    if (!halvex::platform::setShareMapping(share, native)) return halvex::platform::kErrorAccessDenied;
    configLog(kLogInfo, L"Shared %s as %s", folder, share);
    return 0;
}

std::wstring makeDefaultShare() {
    const std::wstring share = L"\\\\" + tnUtils::Process::GetComputerNameW() + L"\\" + kDefaultShareName + L"\\";
    const tn::Path local = tn::Path::folder(kLocalShareFolder);
    std::uint32_t shared = 0;
    try {
        tnUtils::Storage::MakeDirectoryIterative(local);
        shared = shareFolder(kDefaultShareName, local);
    } catch (const tnUtils::Storage::tnCreateFolderException& e) {
        shared = e.error();
    }
    // An existing share is as good as a new one, so repeated calls keep returning the same UNC
    // root.
    if (shared == 0 || shared == kShareExists) return share;
    configLog(kLogWarning, L"Unable to share %s as %s (%d): the default share is the local folder", local, share,
              static_cast<int>(shared));
    return std::wstring(kLocalShareFolder) + L"\\";
}

}  // namespace ConfigurationWizard
