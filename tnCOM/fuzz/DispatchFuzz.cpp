// Observer requests as the control server's endpoint takes them: the first
// byte picks the method id (98 + the byte: the request table, the ids between
// its rows, replies' odd ids and ids past its end), the rest is the body,
// handed to the dispatch of an endpoint whose handlers record their calls.
// The endpoint has no connection, so a request that reads is answered up to
// the send, which fails. Beyond no crash and no undefined behaviour:
//   - an id outside the table ends the receiver with the bare code 0x81407009
//     (its text "HRESULT 0x81407009 in socket receiver") and reaches no
//     handler;
//   - an id of the table either fails its read with a marshalling code
//     (0x81406002 or 0x81406003) before any handler, or reaches exactly one
//     handler and fails at the send (0x81407005);
//   - no single allocation exceeds the body limit, whatever a count or a
//     length in a body claims (bodies up to a sixteenth of the limit: a
//     wide text holds 4 bytes for each 2 that came, and a reply may be a
//     few times its request).
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ProtocolFuzzSetup.h"
#include "RecordingObserverServer.h"
#include "tnComResults.h"
#include "tnException.h"
#include "tnMessageHeader.h"

namespace {

constexpr std::uint32_t kBodyLimit = 1u << 20;
constexpr std::size_t kLargestBody = kBodyLimit / 16;
constexpr std::uint16_t kFirstId = 98;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return tnComFuzz::initialise(kBodyLimit); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    if (size == 0 || input.size > kLargestBody) return 0;
    const auto methodId = static_cast<std::uint16_t>(kFirstId + input.selector);
    tnComTest::RecordingObserverServer endpoint;
    tnMarshalBuffer body(static_cast<std::uint32_t>(input.size), input.data);
    const halvex::fuzz::AllocationWatch watch(kBodyLimit);
    tnResult code = 0;
    bool bare = false;
    try {
        endpoint.handle(methodId, body);
    } catch (const tnException& e) {
        code = e.code();
        bare = e.message() == L"HRESULT 0x81407009 in socket receiver";
    }
    const std::size_t calls = endpoint.callCount();
    if (!tnObserverServer::isServed(methodId)) {
        FUZZ_CHECK(bare && code == tnCom::kWrongMethod && calls == 0);
    } else if (calls == 0) {
        FUZZ_CHECK(!bare && (code == tnCom::kReadPastEnd || code == tnCom::kWrongTag));
    } else {
        FUZZ_CHECK(!bare && calls == 1 && code == tnCom::kNotConnected);
    }
    return 0;
}
