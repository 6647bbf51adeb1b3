// The engine conversations as the control server reads them: the first byte
// picks the message, the rest is its body.
//   - A selector below 0x80 is a callback (id 398 + the selector: every
//     callback, the replies' odd ids between them and ids past the end)
//     handed to the dispatch of a callback endpoint whose operations record
//     their calls; it has no connection, so a callback that reads is
//     answered up to the send, which fails. An id without an operation ends
//     the receiver with the bare code 0x81407009 and reaches no operation;
//     any other either fails its read with a marshalling code before an
//     operation, or reaches exactly one and fails at the send (0x81407005),
//     and the record it read writes out a body that reads back and writes
//     out the same bytes.
//   - A selector from 0x80 on is a request reply (id 300 + the selector's
//     low four bits: the replies 301 to 309 and the requests between them),
//     read into the request client's members: only the marshalling codes
//     fail it, and what was read writes out, reads back and writes out the
//     same.
// No single allocation exceeds four times the body limit, whatever a count
// or a length in a body claims (a wide text holds 4 bytes for each 2 that
// came).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "ProtocolFuzzSetup.h"
#include "RecordingTransferCBServer.h"
#include "tnComResults.h"
#include "tnException.h"
#include "tnMessageHeader.h"
#include "tnTransfer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBodyLimit = 1u << 20;
constexpr std::size_t kAllocationLimit = 4 * static_cast<std::size_t>(kBodyLimit);
constexpr std::uint16_t kFirstCallbackId = 398;
constexpr std::uint16_t kFirstRequestId = 300;

// The request conversation's members, moved by its one marshal operation.
class Replies : public tnTransfer {
public:
    tnResult Init(const std::wstring&, std::uint8_t) override { return 0; }
    tnResult Transform(EMovieType, std::int32_t, std::int32_t, std::int32_t, SrvrParam&, SrvrParam&, bool) override {
        return 0;
    }
    tnResult getTransferVersion(std::int32_t&) override { return 0; }
    tnResult GetResults(ResultLines&) override { return 0; }
};

bool marshallingCode(tnResult code) {
    return code == tnCom::kReadPastEnd || code == tnCom::kWrongTag || code == tnCom::kStringTooLong;
}

template <typename Marshaller>
Bytes written(Marshaller& marshaller, std::uint16_t methodId) {
    tnMarshalBuffer buffer;
    marshaller.marshalMessage(methodId, buffer);
    return Bytes(buffer.data(), buffer.data() + buffer.capacity());
}

void readReply(std::uint16_t methodId, const std::uint8_t* data, std::size_t size) {
    Replies first;
    tnMarshalBuffer body(static_cast<std::uint32_t>(size), data);
    try {
        first.unmarshalMessage(methodId, body);
    } catch (const tnException& e) {
        FUZZ_CHECK(marshallingCode(e.code()));
        return;
    }
    const Bytes bytes = written(first, methodId);
    Replies again;
    tnMarshalBuffer reread(static_cast<std::uint32_t>(bytes.size()), bytes.data());
    again.unmarshalMessage(methodId, reread);
    FUZZ_CHECK(written(again, methodId) == bytes);
}

void dispatchCallback(std::uint16_t methodId, const std::uint8_t* data, std::size_t size) {
    tnComTest::RecordingTransferCBServer endpoint(0, L"");
    tnMarshalBuffer body(static_cast<std::uint32_t>(size), data);
    tnResult code = 0;
    bool bare = false;
    try {
        endpoint.handle(methodId, body);
    } catch (const tnException& e) {
        code = e.code();
        bare = e.message() == L"HRESULT 0x81407009 in socket receiver";
    }
    const std::size_t calls = endpoint.callCount();
    if (!tnTransferCBServer::isServed(methodId)) {
        FUZZ_CHECK(bare && code == tnCom::kWrongMethod && calls == 0);
        return;
    }
    if (calls == 0) {
        FUZZ_CHECK(!bare && marshallingCode(code));
        return;
    }
    FUZZ_CHECK(!bare && calls == 1 && code == tnCom::kNotConnected);
    // What the record read goes out as an engine would send it and reads
    // back the same.
    tnMarshalBuffer request;
    endpoint.marshalRequest(methodId, request);
    const Bytes bytes(request.data(), request.data() + request.capacity());
    tnComTest::RecordingTransferCBServer again(0, L"");
    tnMarshalBuffer reread(static_cast<std::uint32_t>(bytes.size()), bytes.data());
    again.unmarshalMessage(methodId, reread);
    tnMarshalBuffer rewritten;
    again.marshalRequest(methodId, rewritten);
    FUZZ_CHECK(Bytes(rewritten.data(), rewritten.data() + rewritten.capacity()) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return tnComFuzz::initialise(kBodyLimit); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    if (size == 0 || input.size > kBodyLimit) return 0;
    const halvex::fuzz::AllocationWatch watch(kAllocationLimit);
    if (input.selector < 0x80) {
        dispatchCallback(static_cast<std::uint16_t>(kFirstCallbackId + input.selector), input.data, input.size);
    } else {
        readReply(static_cast<std::uint16_t>(kFirstRequestId + (input.selector & 0x0F)), input.data, input.size);
    }
    return 0;
}
