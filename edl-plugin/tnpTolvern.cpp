// The EDL plug-in's module, tnpTolvern.so: hosts load it by name, Init gives
// the browser of an EDL request folder, and epiFactory the capabilities
// (interface 0), the conform reader (interface 1) and the EDL reader
// (interface 3).
#include <cstdint>

#include "CSrvrParam.h"
#include "NetworkShareConnection.h"
#include "ServerAttributes.h"
#include "SrvrBrowse.h"
#include "TolvernBrowse.h"
#include "tnEPIBase.h"
#include "tnExport.h"
#include "tnLogModule.h"
#include "tnPath.h"
#include "tnTolvernCapabilities.h"
#include "tnTolvernEDLReader.h"
#include "tnTolvernReader.h"

namespace {

// Every line of the plug-in's own code carries the plug-in's name.
const bool kLogModuleSet = [] {
    tnSetLogModule(L"TolvernDll");
    return true;
}();

SrvrBrowse* makeTolvernBrowser(CSrvrParam& server) {
    const tn::PathCreator root(server.m_primaryLogin.strHost, server.m_path);
    const ServerLogin& login = server.m_primaryLogin;
    const bool connect = !login.strUser.empty() || !login.strPass.empty();
    if (connect && !tnUtils::Storage::ConnectAsUser(root, login.strUser.c_str(), login.strPass.c_str())) {
        return nullptr;
    }
    auto* browser =
        new TolvernBrowse(root.get().c_str(), ServerAttributes::GetFailedFileLocation(server.m_serverAttributes));
    if (connect) browser->SetRemoteName(root.get());
    // The browser is kept whatever its watcher's start says, as for every volume.
    browser->Initialise(server);
    return browser;
}

}  // namespace

extern "C" {

TN_EXPORT SrvrBrowse* Init(CSrvrParam* server) { return SrvrBrowse::initBrowser(server, makeTolvernBrowser); }

TN_EXPORT void UnInit() { SrvrBrowse::unInitBrowsers(); }

TN_EXPORT tnEPIBase* epiFactory(std::int32_t interfaceNumber) {
    switch (interfaceNumber) {
        case tnEPIBase::kCapabilities:
            return new tnTolvernCapabilities;
        case tnEPIBase::kReader:
            return new tnTolvernReader;
        case tnEPIBase::kEDLReader:
            return new tnTolvernEDLReader;
        // The plug-in reads only: no copy reader and no writers.
        default:
            return nullptr;
    }
}

}  // extern "C"
