/*
 * Exposes the archive plug-in to its host through three C entry points: Init and UnInit pass
 * browsing to the shared file-server browser code, and epiFactory makes a new object for the
 * interface number asked for.
 */
#include "tnpGenericEssenceArchive.h"

#include "SrvrBrowse.h"
#include "tnExport.h"
#include "tnFileServerBrowse.h"
#include "tnGEACapabilities.h"
#include "tnGEAReaderPlugin.h"
#include "tnGFSWriterPlugin.h"
#include "tnLogModule.h"

namespace {

// Initialised while the library loads, so the log module is named before a host can call an
// export.
const bool kLogModuleSet = [] {
    tnSetLogModule(L"GenericEssenceArchive");
    return true;
}();

}  // namespace

extern "C" {

TN_EXPORT SrvrBrowse* Init(CSrvrParam* server) { return SrvrBrowse::initBrowser(server, createFileServerBrowser); }

TN_EXPORT void UnInit() { SrvrBrowse::unInitBrowsers(); }

TN_EXPORT tnEPIBase* epiFactory(std::int32_t interfaceNumber) {
    switch (interfaceNumber) {
        case tnEPIBase::kCapabilities:
            return new tnGEACapabilities;
        case tnEPIBase::kReader:
            // Made even if its delegate cannot be loaded; parse then reports that.
            return new tnGEAReaderPlugin;
        // The archive has no copy reader nor writers of its own.
        case tnEPIBase::kSequenceWriter:
            return new tnGFSWriterPlugin;
        default:
            return nullptr;
    }
}

}  // extern "C"
