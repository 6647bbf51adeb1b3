// The exports of tnpAVI.so: hosts load the module from the program's folder
// and look these up by name.
#include <cstdint>

#include "AviBrowse.h"
#include "CSrvrParam.h"
#include "NetworkShareConnection.h"
#include "SrvrBrowse.h"
#include "tnAVICapabilities.h"
#include "tnAVIReaderPlugin.h"
#include "tnAVIWriterPlugin.h"
#include "tnExport.h"
#include "tnGenericSequenceWriter.h"
#include "tnLogModule.h"
#include "tnPath.h"

namespace {

// Every line of the plug-in's own code carries the plug-in's name.
const bool kLogModuleSet = [] {
    tnSetLogModule(L"Avi_Dll");
    return true;
}();

SrvrBrowse* makeAviBrowser(CSrvrParam& server) {
    const tn::PathCreator root(server.m_primaryLogin.strHost, server.m_path);
    const ServerLogin& login = server.m_primaryLogin;
    // FTP and API volumes are not reached through a share.
    const bool share = server.m_transportType == TRANSPORT_UNKNOWN || server.m_transportType == TRANSPORT_SMB;
    if (share && (!login.strUser.empty() || !login.strPass.empty()) &&
        !tnUtils::Storage::ConnectAsUser(root, login.strUser.c_str(), login.strPass.c_str())) {
        return nullptr;
    }
    auto* browser = new AviBrowse(root.get());
    browser->SetTransportType(server.m_transportType);
    browser->SetParam(server);
    browser->Initialise(server);
    return browser;
}

}  // namespace

extern "C" {

TN_EXPORT SrvrBrowse* Init(CSrvrParam* server) {
    tnCritSectionLock lock(SrvrBrowse::Crit);
    SrvrBrowse* browser = SrvrBrowse::initBrowser(server, makeAviBrowser);
    // A volume whose share did not connect holds no reference: the host
    // calls no UnInit for it.
    if (!browser && server && SrvrBrowse::m_RefCount > 0) --SrvrBrowse::m_RefCount;
    return browser;
}

TN_EXPORT void UnInit() { SrvrBrowse::unInitBrowsers(); }

TN_EXPORT tnEPIBase* epiFactory(std::int32_t interfaceNumber) {
    switch (interfaceNumber) {
        case tnEPIBase::kCapabilities:
            return new tnAVICapabilities;
        case tnEPIBase::kReader:
            return new tnAVIReaderPlugin;
        case tnEPIBase::kWriter:
            return new tnAVIWriterPlugin;
        case tnEPIBase::kSequenceWriter:
            return new tnGenericSequenceWriter;
        default:
            return nullptr;
    }
}

TN_EXPORT unsigned long tnpCapabilities(unsigned category) { return aviCapabilityWord(category); }

TN_EXPORT unsigned long version() { return tnAVICapabilities::kVersion; }

}  // extern "C"
