// Attribute sets, samplings and sampling lists as XML archives (jobs,
// catalogue rows, messages), and server attribute texts: a text that is no
// archive throws the archive library's exception and nothing else, and what
// is read back from its own written form is the same.
#include <cstddef>
#include <cstdint>

#include <boost/archive/archive_exception.hpp>

#include "FuzzSupport.h"
#include "ServerAttributes.h"
#include "tnAttributes.h"
#include "tnException.h"
#include "tnVS.h"

namespace {

// Reads the text as T, then T's own archive again.
template <class T>
void archiveRoundTrip(const std::wstring& text) {
    try {
        const T first(text);
        const std::wstring written = first.toXml();
        FUZZ_CHECK(T(written).toXml() == written);
    } catch (const boost::archive::archive_exception&) {
    } catch (const tnException&) {}
}

void serverAttributes(const std::wstring& text) {
    const ServerAttributes attributes(text);
    const std::wstring written = attributes.ToString();
    FUZZ_CHECK(ServerAttributes(written).ToString() == written);
    std::wstring value;
    (void)attributes.GetValue(L"WRITE_BUFFER_SIZE", value);
    (void)ServerAttributes::GetWriteBufferSize(text);
    (void)ServerAttributes::GetOutputAacAudio(text);
    (void)ServerAttributes::GetOutputAudioOnly(text);
    (void)ServerAttributes::GetStringValue(text, L"S3_PROXY_PASS");
    std::wstring edited = text;
    ServerAttributes::SetIntValue(edited, L"WRITE_BUFFER_SIZE", -7);
    FUZZ_CHECK(ServerAttributes::GetIntValue(edited, L"WRITE_BUFFER_SIZE", 0) == -7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const std::wstring text = halvex::fuzz::wideOf(input.data, input.size);
    switch (input.selector % 4) {
        case 0:
            archiveRoundTrip<tnAttributes>(text);
            break;
        case 1:
            archiveRoundTrip<tnVS>(text);
            break;
        case 2:
            archiveRoundTrip<tnVSList>(text);
            break;
        default:
            serverAttributes(text);
            break;
    }
    return 0;
}
