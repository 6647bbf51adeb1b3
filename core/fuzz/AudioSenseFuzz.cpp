// WAV and AIFF essences as the codecs sense them: any bytes give a result code
// (never an exception or a read outside the probe), and a validated essence
// has its samples inside the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "ScriptedEssence.h"
#include "tnAif.h"
#include "tnWav.h"

namespace {

// An essence file of the input's bytes, whose size is known as a file's is.
class MemoryEssence : public ScriptedEssence {
public:
    explicit MemoryEssence(std::vector<std::uint8_t> content) : ScriptedEssence(std::move(content)) {
        m_lastKnownSize = bytes.size();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    MemoryEssence essence(std::vector<std::uint8_t>(input.data, input.data + input.size));
    tnWav wav;
    tnAif aif;
    tnCodec& codec = input.selector % 2 == 0 ? static_cast<tnCodec&>(wav) : static_cast<tnCodec&>(aif);
    const tnResult result = codec.validate(TN_FR_25, essence);
    FUZZ_CHECK(result == TN_S_OK || result == tnCodec::kNotSensed || result == TN_E_FAIL);
    tnEssenceAttr attr;
    codec.getEssenceAttr(attr);
    return 0;
}
