/*
 * Runs the destination's post-process programs on the output file and returns their result in
 * place of the write result, which comes back unchanged when there is no host or no plugin of type
 * 2.
 */
#include "IReaderClip.h"
#include "SrvrParam.h"
#include "tnGFSPostProcess.h"
#include "tnGFSWriterPlugin.h"
#include "tnPath.h"

tnResult tnGFSWriterPlugin::postProcess(SrvrParam& destination, IReaderClip* host, const std::wstring& outputName,
                                        tnResult writeResult) {
    if (!host || destination.plugins.empty()) return writeResult;
    const std::wstring file = destination.transferFolder().str() + outputName;
    bool anyPostProcess = false;
    for (const auto& [key, plugin] : destination.plugins) anyPostProcess |= plugin.type == 2;
    if (!anyPostProcess) return writeResult;
    return tn::runPostProcessPrograms(destination.plugins, file, *host, m_pluginFolder);
}
