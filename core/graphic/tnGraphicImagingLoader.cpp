/*
 * Loads the image module from a folder, looks up its render function and forwards requests to it.
 * A failed load does not throw: the reason is kept, and each later render reports it as an
 * ordinary failed outcome, so callers have one error path.
 */
#include "tnGraphicImagingLoader.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "Module.h"

namespace {

// The anchor of the module's folder: code of the module this is compiled into.
void imagingAnchor() {}

}  // namespace

tnGraphicImagingLoader::tnGraphicImagingLoader(const std::filesystem::path& folder) {
    try {
        halvex::platform::Module module = halvex::platform::Module::load(kGraphicImagingLibrary, folder);
        m_render = module.function<tnGraphicRenderFunction>(kGraphicRenderExport);
        // The local Module object ends with this block while m_render is kept, so the pointer
        // relies on the library staying loaded.
        module.keepLoaded();
    } catch (const std::system_error& failure) {
        m_failure = failure.what();
    }
}

const tnGraphicImagingLoader& tnGraphicImagingLoader::beside() {
    // A static local is initialised once, even when threads race here; a failed load is kept too
    // and not retried.
    static const tnGraphicImagingLoader loader(
        halvex::platform::moduleFolderOf(reinterpret_cast<const void*>(&imagingAnchor)));
    return loader;
}

void tnGraphicImagingLoader::render(const tnGraphicRenderRequest& request, tnGraphicRenderOutcome& outcome) const {
    if (m_render) {
        m_render(&request, &outcome);
        return;
    }
    outcome = {};
    outcome.status = tnGraphicRenderStatus::Failed;
    const std::string text = "the image module is not available: " + m_failure;
    // At most 511 of the 512 bytes are text, leaving room for the terminator.
    const std::size_t length = std::min(text.size(), sizeof outcome.message - 1);
    std::memcpy(outcome.message, text.data(), length);
    outcome.message[length] = '\0';
}
