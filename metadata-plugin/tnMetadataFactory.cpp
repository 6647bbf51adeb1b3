// The module's one export: the factory of the default asset-management
// plug-in, which the control server and the configurator load by name.
#include <cstdint>
#include <memory>
#include <string>

#include "Metadata.h"
#include "tnExport.h"
#include "tnLogModule.h"
#include "tnMAMBase.h"
#include "tnMAMSettings.h"

namespace {

// The FTP client compiled into this module logs under the plug-in's name.
const bool kLogModuleSet = [] {
    tnSetLogModule(TN_MAMPlugin::kLogModule);
    return true;
}();

}  // namespace

extern "C" TN_EXPORT tnMAMBase* mamFactory(std::int32_t feature, const std::wstring& name) {
    if (feature != 0) {
        TN_THROW(tnException, L"Unsupported MAM feature requested from default Metadata plugin", TN_E_FAIL);
    }
    tnMAMSettings settings;
    settings.load();
    return new TN_MAMPlugin(name, std::move(settings));
}
