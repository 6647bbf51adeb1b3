/*
 * Exports the three functions through which a host uses this plug-in. Init passes the server
 * record and the file-server browser's factory to SrvrBrowse, and UnInit goes back to the same
 * class, so the browsers they share are held there and not here. epiFactory stands apart from them
 * and keeps no state of its own.
 */
#include "tnpGenericFileServer.h"

#include "SrvrBrowse.h"
#include "tnExport.h"
#include "tnFileServerBrowse.h"
#include "tnGFSCapabilities.h"
#include "tnGFSCopy.h"
#include "tnGFSReaderPlugin.h"
#include "tnGFSWriterPlugin.h"
#include "tnGenericSequenceWriter.h"
#include "tnLogModule.h"

namespace {

// Every line of the plug-in's own code carries the plug-in's name.
const bool kLogModuleSet = [] {
    // Runs while the module's statics are initialised, so the name is set before a host can call
    // an export.
    tnSetLogModule(L"GenericFileServerDll");
    return true;
}();

}  // namespace

extern "C" {

TN_EXPORT SrvrBrowse* Init(CSrvrParam* server) { return SrvrBrowse::initBrowser(server, createFileServerBrowser); }

TN_EXPORT void UnInit() { SrvrBrowse::unInitBrowsers(); }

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
