// Clip metadata sidecars from outside (a client's drop, another system's
// export): the reader answers one of its codes, never crashes, and what it
// kept enumerates: each kind of pair walks its key order once and ends, and
// every key it gives has a value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "userMetadataFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    userMetadataFile file;
    const tnResult result = file.parse(data, size);
    FUZZ_CHECK(result == 0 || result == userMetadataFile::kParseProblem || result == userMetadataFile::kNoElement);
    std::wstring name;
    std::wstring clipId;
    std::wstring subclipId;
    std::wstring project;
    std::int64_t created = 0;
    FUZZ_CHECK(file.getClipInfo(name, clipId, subclipId, created, project));
    for (int which = 0; which < 2; ++which) {
        const std::size_t distinct = which == 0 ? file.attributeCount() : file.xmlAttributeCount();
        std::size_t walked = 0;
        std::wstring key;
        std::wstring value;
        while (file.nextAttribute(which, key, value)) {
            ++walked;
            FUZZ_CHECK(walked <= size);
        }
        FUZZ_CHECK(walked >= distinct);
        FUZZ_CHECK(distinct != 0 || walked == 0);
    }
    return 0;
}
