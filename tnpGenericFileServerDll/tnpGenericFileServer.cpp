#include "tnpGenericFileServer.h"

#include "CSrvrParam.h"
#include "GenericBrowse.h"
#include "NetworkShareConnection.h"
#include "ServerAttributes.h"
#include "StringUtilities.h"
#include "tnExport.h"
#include "tnGFSCapabilities.h"
#include "tnGFSCopy.h"
#include "tnGFSReaderPlugin.h"
#include "tnGFSWriterPlugin.h"
#include "tnGenericSequenceWriter.h"
#include "tnLogModule.h"
#include "tnPath.h"

namespace {

// Every line of the plug-in's own code carries the plug-in's name.
const bool kLogModuleSet = [] {
    tnSetLogModule(L"GenericFileServerDll");
    return true;
}();

srvrBrowseTarget browseTarget(const std::wstring& attributes) {
    std::wstring value;
    if (!ServerAttributes(attributes).GetValue(L"BROWSE_TYPE", value)) return FLAT_FILE;
    value = tnUtils::Strings::ToUpper(value);
    if (value == L"FLAT_DIR") return FLAT_DIR;
    if (value == L"RECURSIVE_FILE") return RECURSIVE_FILE;
    return FLAT_FILE;
}

SrvrBrowse* createBrowser(CSrvrParam& server) {
    const std::wstring& host = server.m_primaryLogin.strHost;
    const tn::PathCreator folder(host.substr(0, host.find(L':')), server.m_path);
    const ServerLogin& login = server.m_primaryLogin;
    const bool connect = !login.strUser.empty() || !login.strPass.empty();
    if (connect && !tnUtils::Storage::ConnectAsUser(folder, login.strUser.c_str(), login.strPass.c_str())) {
        return nullptr;
    }
    auto* browser =
        new GenericBrowse(folder.get(), browseTarget(server.m_serverAttributes), server.m_videoWrapper == 0x10000,
                          ServerAttributes::GetBoolValue(server.m_serverAttributes, L"USE_OMNEON_MOV_LAYOUT"));
    if (connect) browser->SetRemoteName(folder.get());
    SrvrBrowse::m_BrowserList.push_back(browser);
    browser->Initialise(server);
    return browser;
}

}  // namespace

extern "C" {

TN_EXPORT SrvrBrowse* Init(CSrvrParam* server) {
    tnCritSectionLock lock(SrvrBrowse::Crit);
    ++SrvrBrowse::m_RefCount;
    if (!server) return nullptr;
    for (SrvrBrowse* browser : SrvrBrowse::m_BrowserList) {
        if (browser->volumeID() == server->m_volumeID) return browser;
    }
    return createBrowser(*server);
}

TN_EXPORT void UnInit() {
    tnCritSectionLock lock(SrvrBrowse::Crit);
    if (SrvrBrowse::m_RefCount == 0) return;
    if (--SrvrBrowse::m_RefCount != 0) return;
    for (SrvrBrowse* browser : SrvrBrowse::m_BrowserList) {
        browser->StopTimer();
        delete browser;
    }
    SrvrBrowse::m_BrowserList.clear();
}

TN_EXPORT tnEPIBase* epiFactory(std::int32_t interfaceNumber) {
    switch (interfaceNumber) {
        case tnEPIBase::kCapabilities:
            return new tnGFSCapabilities;
        case tnEPIBase::kReader:
            return new tnGFSReaderPlugin;
        case tnEPIBase::kCopyReader:
            return new tnGFSCopyReader;
        case tnEPIBase::kCopyWriter:
            return new tnGFSCopyWriter;
        case tnEPIBase::kSequenceWriter:
            return new tnGenericSequenceWriter;
        case tnEPIBase::kWriter:
            return new tnGFSWriterPlugin;
        // The EDL reader belongs to the EDL plug-in.
        default:
            return nullptr;
    }
}

}  // extern "C"
