/*
 * Connects to the record's share first when a user or a password is given, then builds the browser
 * from the record's attributes and initialises it, so a refused connection returns before anything
 * is allocated.
 */
#include "tnFileServerBrowse.h"

#include "CSrvrParam.h"
#include "GenericBrowse.h"
#include "NetworkShareConnection.h"
#include "ServerAttributes.h"
#include "StringUtilities.h"
#include "tnPath.h"

namespace {

constexpr std::uint32_t kRawEssenceWrapper = 0x10000;

srvrBrowseTarget browseTarget(const std::wstring& attributes) {
    std::wstring value;
    if (!ServerAttributes(attributes).GetValue(L"BROWSE_TYPE", value)) return FLAT_FILE;
    // Upper-cased so that "flat_dir" matches too; an unknown value falls through to FLAT_FILE.
    value = tnUtils::Strings::ToUpper(value);
    if (value == L"FLAT_DIR") return FLAT_DIR;
    if (value == L"RECURSIVE_FILE") return RECURSIVE_FILE;
    return FLAT_FILE;
}

}  // namespace

SrvrBrowse* createFileServerBrowser(CSrvrParam& server) {
    const std::wstring& host = server.m_primaryLogin.strHost;
    // Cuts a port off the host: "nas:8080" becomes "nas". Without a colon find gives npos and
    // substr keeps the whole name.
    const tn::PathCreator folder(host.substr(0, host.find(L':')), server.m_path);
    const ServerLogin& login = server.m_primaryLogin;
    const bool connect = !login.strUser.empty() || !login.strPass.empty();
    if (connect && !tnUtils::Storage::ConnectAsUser(folder, login.strUser.c_str(), login.strPass.c_str())) {
        return nullptr;
    }
    auto* browser = new GenericBrowse(
        folder.get(), browseTarget(server.m_serverAttributes), server.m_videoWrapper == kRawEssenceWrapper,
        ServerAttributes::GetBoolValue(server.m_serverAttributes, L"USE_OMNEON_MOV_LAYOUT"));
    if (connect) browser->SetRemoteName(folder.get());
    browser->Initialise(server);
    return browser;
}
