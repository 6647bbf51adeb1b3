// INI text of any bytes: reading never fails, every value found is at most
// the value limit long, and every listed key of every listed section is found
// by its exact names, and then without regard to case too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ProfileFile.h"

using halvex::platform::ProfileFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ProfileFile ini = ProfileFile::fromText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const wchar_t* section : {L"a", L"A", L"ClosedCaptions", L"SCC_Source_FOlders"}) {
        for (const wchar_t* key : {L"k", L"K", L"CC_FIELD_1", L"Field1CaptureFolder"}) {
            const auto value = ini.value(section, key);
            if (value && value->size() > ProfileFile::kMaxValueLength) std::abort();
            if (value && ini.value(section, key, L"-") != *value) std::abort();
        }
    }
    using Match = ProfileFile::NameMatch;
    for (const auto& section : ini.sectionNames()) {
        if (!ini.hasSection(section, Match::exactCase)) std::abort();
        for (const auto& key : ini.keyNames(section, Match::exactCase)) {
            const auto exact = ini.value(section, key, Match::exactCase);
            if (!exact || exact->size() > ProfileFile::kMaxValueLength) std::abort();
            if (!ini.value(section, key)) std::abort();
        }
    }
    return 0;
}
