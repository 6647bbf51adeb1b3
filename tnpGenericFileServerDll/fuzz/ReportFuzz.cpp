// A post-processing program's report datagram: any bytes up to the datagram
// size, as the writer's report handler takes them; at most one progress
// message comes of one report.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/ProgressLog.h"
#include "FuzzSupport.h"
#include "tnExternalPluginHelper.h"
#include "tnGFSPostProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > tn::ReportingPluginHelper::kMaxReport) return 0;
    postprocess::ProgressLog host;
    tn::postProcessReport(host, std::string(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(host.messages.size() <= 1);
    for (const auto& message : host.messages) FUZZ_CHECK(message.first == IReaderProgress::kPostProcessPercent);
    return 0;
}
