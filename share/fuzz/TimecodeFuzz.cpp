// Timecode texts from users, EDLs and files, at every rate the system knows:
// parsing never fails on a text, and a valid timecode reads back from its text.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "tnException.h"
#include "tnTimecode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const std::wstring text = halvex::fuzz::wideOf(input.data, input.size);
    // The eight rates and "no rate": another number is a caller's fault.
    const auto rate = static_cast<EFrameRate>(input.selector % 9);

    tnTimecode strict;
    if (strict.parse(text, rate)) {
        tnTimecode again;
        FUZZ_CHECK(again.parse(strict.toText(), rate));
        FUZZ_CHECK(tnTimecode(strict.toFrames(), rate).toFrames() == strict.toFrames());
    }
    tnTimecode lenient;
    try {
        if (lenient.fromText(text, rate) == TN_S_OK) {
            tnTimecode again;
            FUZZ_CHECK(again.fromText(lenient.toText(), rate) == TN_S_OK);
            FUZZ_CHECK(again.toFrames() == lenient.toFrames());
        }
    } catch (const tnException& e) {
        // The text of a failure at no rate names the rate, which has none.
        FUZZ_CHECK(rate == TN_FR_UNDEF && e.code() == TN_E_INVALID_PARAMETERS);
    }
    tnTimecode fixed;
    if (fixed.setFromText(text, rate) == TN_S_OK) (void)fixed.toShortText();
    (void)tnTimecode().fromSmpteBcd(static_cast<std::uint32_t>(text.size() * 2654435761u), rate);
    return 0;
}
