#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "PlatformExport.h"

// XSLT 1.0 transforms of a file or a text with a style sheet file.
//
// A transform reads only what it is given: no network at all, no DTDs or
// external entities (in the document or the style sheet), no XInclude, and no
// writing of files. A style sheet may include, import and document() only
// local files inside its own folder. Errors are collected in the result and
// never printed. Transforms run one at a time in a process; the libraries'
// global set-up is made once (this code lives in libHalvexPlatform.so only).
namespace halvex::platform {

struct XsltResult {
    enum class Status {
        Ok,
        InputFailed,       // the document could not be read or parsed
        StylesheetFailed,  // the style sheet could not be read, parsed or compiled
        TransformFailed,   // the processor stopped with an error (or xsl:message terminate)
    };

    Status status = Status::TransformFailed;
    // The serialised result, in the style sheet's output encoding (UTF-8 unless it says otherwise).
    std::string output;
    // What the parser and the processor reported, one message per line; also
    // xsl:message texts of a transform that succeeded.
    std::string errors;

    bool ok() const { return status == Status::Ok; }
};

HALVEX_PLATFORM_EXPORT XsltResult transformFile(const std::filesystem::path& xml,
                                                const std::filesystem::path& stylesheet);
HALVEX_PLATFORM_EXPORT XsltResult transformString(std::string_view xml, const std::filesystem::path& stylesheet);

}  // namespace halvex::platform
