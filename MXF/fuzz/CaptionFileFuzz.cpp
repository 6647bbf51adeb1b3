// SCC and MCC caption files from arbitrary text. Loading never throws; an
// SCC file that loaded writes a text that loads and writes the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "MCCFile.h"
#include "SCCFile.h"
#include "TolvernLog.h"

namespace {

void scc(std::string_view text, EFrameRate rate) {
    SCCFile first;
    if (!first.loadText(text, L"fuzz.scc", rate)) return;
    const std::string written = first.saveText();
    SCCFile again;
    FUZZ_CHECK(again.loadText(written, L"fuzz.scc", rate));
    // Timecodes of 100 hours or more do not fit the line's two digits.
    for (const SCCFile::Run& run : first.runs()) {
        if (tnTimecode(run.start, rate).hours() > 99) return;
    }
    FUZZ_CHECK(again.saveText() == written);
}

void mcc(std::string_view text) {
    MCCFile file;
    file.loadText(text, L"fuzz.mcc");
    file.serviceDescriptors();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const std::string_view text(reinterpret_cast<const char*>(input.data), input.size);
    if (input.selector & 0x80)
        mcc(text);
    else
        scc(text, static_cast<EFrameRate>(input.selector % 8 + 1));
    return 0;
}
