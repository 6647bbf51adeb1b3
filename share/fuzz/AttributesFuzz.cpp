// Attribute sets as XML archives (jobs, catalogue rows, messages) and server
// attribute texts: a text that is no archive throws the archive library's
// exception and nothing else, and a set read back from its own archive is the
// same set.
#include <cstddef>
#include <cstdint>

#include <boost/archive/archive_exception.hpp>

#include "FuzzSupport.h"
#include "ServerAttributes.h"
#include "tnAttributes.h"
#include "tnException.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const std::wstring text = halvex::fuzz::wideOf(input.data, input.size);
    if (input.selector % 2 == 0) {
        try {
            const tnAttributes attributes(text);
            const tnAttributes again(attributes.toXml());
            FUZZ_CHECK(again == attributes);
            FUZZ_CHECK(again.toXml() == attributes.toXml());
            (void)attributes.toXmlText();
        } catch (const boost::archive::archive_exception&) {
        } catch (const tnException&) {
        }
        return 0;
    }
    ServerAttributes attributes(text);
    std::wstring value;
    (void)attributes.GetValue(L"WRITE_BUFFER_SIZE", value);
    (void)ServerAttributes::GetWriteBufferSize(text);
    (void)ServerAttributes::GetOutputAacAudio(text);
    (void)ServerAttributes::GetOutputAudioOnly(text);
    (void)ServerAttributes::GetStringValue(text, L"S3_PROXY_PASS");
    return 0;
}
