/*
 * Transforms an XML file with a stylesheet into a string. Both file texts are first mapped to
 * native paths, then the platform's transform runs and its status selects which file the log
 * names. Each failure, exceptions included, comes back as TN_E_METADATA_OUTPUT, and the caller's
 * string is assigned only after a successful transform.
 */
#include "XSLT.h"

#include <filesystem>

#include "NativeFile.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "XsltTransform.h"

namespace tnUtils::XSLT {
namespace {

constexpr wchar_t kModule[] = L"tnUtils";

void logLoadFailure(const std::wstring& file, const std::string& reason) {
    TL_WriteLog(7, kModule, L"XSLT transform failed : %s\n%s", file, tnUtils::Strings::ToWide(reason));
}

}  // namespace

tnResult XSLTtoString(const std::wstring& xmlFile, const std::wstring& stylesheetFile, std::string* output) {
    try {
        std::filesystem::path xml;
        std::filesystem::path stylesheet;
        if (!tnUtils::detail::toNative(tn::Path(xmlFile, tn::Path::eFile), xml)) {
            logLoadFailure(xmlFile, "the drive or share of the file is not mapped on this host");
            return TN_E_METADATA_OUTPUT;
        }
        if (!tnUtils::detail::toNative(tn::Path(stylesheetFile, tn::Path::eFile), stylesheet)) {
            logLoadFailure(stylesheetFile, "the drive or share of the file is not mapped on this host");
            return TN_E_METADATA_OUTPUT;
        }
        auto result = halvex::platform::transformFile(xml, stylesheet);
        using Status = halvex::platform::XsltResult::Status;
        if (result.status == Status::InputFailed) logLoadFailure(xmlFile, result.errors);
        if (result.status == Status::StylesheetFailed) logLoadFailure(stylesheetFile, result.errors);
        // A null output is tested only here, so the transform has run and its load failures are
        // logged before the call is refused.
        if (!result.ok() || !output) return TN_E_METADATA_OUTPUT;
        *output = std::move(result.output);
        return 0;
    } catch (...) {
        // Callers get a result code only; even a failed allocation does not leave as an exception.
        return TN_E_METADATA_OUTPUT;
    }
}

}  // namespace tnUtils::XSLT
