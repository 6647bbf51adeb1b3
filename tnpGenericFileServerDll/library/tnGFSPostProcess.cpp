/*
 * Runs a destination's post-process programs one after another on the finished file and turns
 * their reports into progress messages for the host. Each program gets a ReportingPluginHelper of
 * its own, whose callback hands every report to postProcessReport. Reports never affect the
 * result, which comes from the program runs alone.
 */
#include "tnGFSPostProcess.h"

#include <json/json.h>

#include <memory>
#include <sstream>

#include "tnExternalPluginHelper.h"

namespace tn {

namespace {
constexpr std::int32_t kPostProcess = 2;
}

void postProcessReport(IReaderProgress& host, const std::string& report) {
    if (report.empty()) return;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(report.data(), report.data() + report.size(), &value, &errors)) return;
    // Looking up a key in an array or a number is an error in jsoncpp, so only objects go further.
    if (!value.isObject()) return;
    const Json::Value& type = value["type"];
    if (!type.isString() || type.asString() != "Progress") return;
    const Json::Value& percent = value["percent"];
    // A percent that is no integer counts as missing rather than ending the run with an exception.
    const std::int32_t done = percent.isInt() ? percent.asInt() : 0;
    host.progressMessage(IReaderProgress::kPostProcessPercent, std::wstring(), static_cast<std::uint32_t>(done), false);
}

tnResult runPostProcessPrograms(const std::map<std::int32_t, ExternalPlugin>& plugins, const std::wstring& file,
                                IReaderProgress& host, const std::filesystem::path& pluginFolder) {
    tnResult result = 0;
    ExternalPluginHelper::ExtraArguments extra;
    for (const auto& [key, plugin] : plugins) {
        if (plugin.type != kPostProcess) continue;
        host.progressMessage(IReaderProgress::kPercentDone, std::wstring(), 100, false);
        host.progressMessage(IReaderProgress::kPostProcessPhase, std::wstring(), 0, false);
        ReportingPluginHelper runner(&plugin, [&host](const std::string& report) { postProcessReport(host, report); });
        if (!pluginFolder.empty()) runner.setPluginFolder(pluginFolder);
        // extra is kept across the loop, so the port has to be replaced before each run; otherwise
        // the next program would be given the previous runner's port.
        extra[L"PROGRESS_PORT"] = runner.port();
        result = runner.run(file, extra);
        if (tnFailed(result)) break;
    }
    return result;
}

}  // namespace tn
