// Job files from outside (the engine's -job option and the transform-XML
// request): the parse answers one of the element tree's codes, and binding a
// parsed job answers 0 or the reader's own codes (a required element missing,
// a sampling named after no codec configuration, an attribute of the wrong
// kind), never crashes and never throws.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnTransformXMLReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        TL_SetLogToService(false);
        TL_SetLogToConsole(false);
        return true;
    }();
    (void)quiet;
    // One hold for the whole run, so each reader finds the codec list made.
    static const tnMasterCodecList codecs;
    tnTransformXMLReader reader;
    const tnResult parsed = reader.parse(data, size);
    FUZZ_CHECK(parsed == 0 || parsed == tnXobjReader::kParseProblem || parsed == tnXobjReader::kNoBaseObject);
    if (parsed != 0) return 0;
    const tnResult bound = reader.bind();
    FUZZ_CHECK(bound == 0 || bound == TN_E_XML_PARSE || bound == TN_E_INVALID_PARAMETERS || bound == TN_E_FAIL);
    if (bound == 0) {
        FUZZ_CHECK(reader.clipSelector() == -1);
        FUZZ_CHECK(reader.source().serverAttributes.size() <= 1023);
    }
    return 0;
}
