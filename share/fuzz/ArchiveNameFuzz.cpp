// Archive file names as sources name them: decoding never reads outside the
// name, a decoded marker's base name is the text before its last "--", and
// an undecoded one's is the text before its last ".".
#include <cstddef>
#include <cstdint>

#include "ArchiveFileName.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = halvex::fuzz::wideOf(data, size);
    std::wstring baseName;
    std::uint32_t number = 0;
    std::int32_t level1 = 0;
    std::int32_t level2 = 0;
    std::int32_t level3 = 0;
    if (decodeArchiveFileName(text, baseName, number, level1, level2, level3)) {
        FUZZ_CHECK(baseName == text.substr(0, text.rfind(L"--")));
        FUZZ_CHECK(level1 >= 0 && level1 <= 8);
    } else {
        FUZZ_CHECK(baseName == text.substr(0, text.rfind(L'.')));
        FUZZ_CHECK(number == 0 && level1 == 0);
    }
    return 0;
}
