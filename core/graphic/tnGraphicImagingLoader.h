#pragma once

#include <filesystem>
#include <string>

#include "tnGraphicImaging.h"

// Binds the image module (tnGraphicImaging.h) from a folder. Once bound, the
// module stays loaded for the rest of the process: the image library keeps
// state and threads of its own. A module that is missing, does not load or
// lacks the export is remembered as the failure, with the loader's reason.
class tnGraphicImagingLoader {
public:
    explicit tnGraphicImagingLoader(const std::filesystem::path& folder);

    // The process's own: the module in the folder of the module holding the
    // graphic code (a plug-in's folder), bound at the first call.
    static const tnGraphicImagingLoader& beside();

    bool available() const { return m_render != nullptr; }
    // Why the module is not available; empty when it is.
    const std::string& failure() const { return m_failure; }

    // Renders through the module. Without it the outcome is Failed, its
    // message the load's failure.
    void render(const tnGraphicRenderRequest& request, tnGraphicRenderOutcome& outcome) const;

private:
    tnGraphicRenderFunction m_render = nullptr;
    std::string m_failure;
};
