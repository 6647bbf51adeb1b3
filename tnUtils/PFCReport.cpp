#include "PFCReport.h"

#include <filesystem>

#include "ExternalProcess.h"
#include "FileFunctions.h"
#include "NativeFile.h"
#include "Storage.h"
#include "StringUtilities.h"

namespace tnUtils::PFC {

namespace {

constexpr std::uint32_t kMaximumReportBytes = 0x40000000;
constexpr wchar_t kGeneratorName[] = L"PFC HTML";
constexpr wchar_t kGeneratorProgram[] = L"PFCreportGenerator";
constexpr std::int32_t kGeneratorTimeoutSeconds = 5;

tn::Path reportFile(const tn::Path& moviePath, const wchar_t* subFolder, const wchar_t* extension) {
    const tn::PathSplitter& parts = moviePath.components();
    return tn::Path::file(parts.folder() + subFolder + parts.fname() + extension);
}

// The generator is a program of this machine: it is given native paths.
std::wstring nativeText(const tn::Path& path) {
    std::filesystem::path native;
    return detail::toNative(path, native) ? Strings::ToWide(native.string()) : path.str();
}

// Only the program folder is searched: nothing met earlier on a search path
// can stand in for the generator.
std::wstring generatorProgram() {
    tn::Path program = tn::Path::folder(Process::GetHalvexBinaryPath());
    program.modify(tn::Path::eFile).append(kGeneratorProgram);
    return program.str();
}

}  // namespace

tn::Path getPFCFileName(const tn::Path& moviePath) { return reportFile(moviePath, L"pfc\\", L".xml"); }

tn::Path getPFCHTMLFileName(const tn::Path& moviePath) { return reportFile(moviePath, L"pfchtml\\", L".html"); }

tn::Path getGenealogyFileName(const tn::Path& moviePath) { return reportFile(moviePath, L"genealogy\\", L".xml"); }

void getPFCXMLReport(const PFCReportParameters& parameters, std::vector<std::uint8_t>& report) {
    Files::LoadSmallFile(getPFCFileName(parameters.MoviePath()), kMaximumReportBytes, &report);
}

void getPFCGenealogyReport(const PFCReportParameters& parameters, std::vector<std::uint8_t>& report) {
    Files::LoadSmallFile(getGenealogyFileName(parameters.MoviePath()), kMaximumReportBytes, &report);
}

void getPFCHTMLReport(const PFCHTMLReportParameters& parameters, std::vector<std::uint8_t>& report) {
    createPFCHTMLReport(parameters);
    Files::LoadSmallFile(getPFCHTMLFileName(parameters.MoviePath()), kMaximumReportBytes, &report);
}

// Each part is one argument of its own, whatever it holds: a movie name is
// outside input and must not become more arguments.
void createPFCHTMLReport(const PFCHTMLReportParameters& parameters) {
    const tn::Path html = getPFCHTMLFileName(parameters.MoviePath());
    Storage::MakeDirectoryIterative(html);
    Process::ExternalProcess generator(kGeneratorName, kGeneratorTimeoutSeconds, kGeneratorName);
    generator.addArg(generatorProgram());
    for (const std::wstring& argument : {nativeText(getPFCFileName(parameters.MoviePath())), nativeText(html),
                                         parameters.MovieName(), parameters.ReportSignature()}) {
        if (!argument.empty()) generator.addArg(argument);
    }
    generator.Execute();
}

}  // namespace tnUtils::PFC
