// The JPEG 2000 decoder's walk over the code-streams of a frame (one per
// field): any bytes give code-streams that follow each other inside the
// buffer, or 0x80C06028, and a stream over them never reads past its end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "J2KCodeStream.h"
#include "TolvernLog.h"
#include "tnException.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_SetLogToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    try {
        while (at < size) {
            const std::size_t end = j2k::codeStreamEnd(data, size, at);
            FUZZ_CHECK(end > at && end <= size);
            at = end;
        }
    } catch (const tnException& e) {
        FUZZ_CHECK(e.code() == j2k::kInvalidCodeStream);
    }
    try {
        j2k::source_stream source(data, size);
        std::vector<std::uint8_t> into(size + 1);
        for (int field = 0; field < 2; ++field) {
            if (field > 0) source.nextCodeStream();
            FUZZ_CHECK(source.size() <= size);
            const std::size_t read = source.read(into.data(), into.size());
            FUZZ_CHECK(read == source.size() && source.read(into.data(), 1) == 0);
            FUZZ_CHECK(!source.seek(source.size() + 1) && source.seek(0));
        }
    } catch (const tnException& e) {
        FUZZ_CHECK(e.code() == j2k::kInvalidCodeStream);
    }
    return 0;
}
