#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "ExternalPlugin.h"
#include "IReaderClip.h"
#include "tnResult.h"

namespace tn {

// The writer's post-processing: every POST_PROCESS program of the destination,
// in ascending key order, on the file just written, each with its own report
// port passed as PROGRESS_PORT. The first negative result ends the list and is
// the answer; otherwise the last program's result, 0 when none runs. Call it
// only after a write that gave 0. pluginFolder empty: "plugins" beside the
// running program.
tnResult runPostProcessPrograms(const std::map<std::int32_t, ExternalPlugin>& plugins, const std::wstring& file,
                                IReaderProgress& host, const std::filesystem::path& pluginFolder = {});

// One report of a post-processing program: {"type":"Progress","percent":N}
// becomes progress message 19 with N; anything else is ignored.
void postProcessReport(IReaderProgress& host, const std::string& report);

}  // namespace tn
