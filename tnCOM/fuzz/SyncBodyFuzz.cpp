// The bodies of the sync service's three conversations as either end reads
// them: database writes (0x6000), the peer conversation (0x7000) and the
// clients' questions (0x8000). The first byte picks the conversation, the
// second the message id (100 + the byte modulo 34: every request and reply
// of the three, ids between them and past them); the rest is the body.
// Beyond no crash and no undefined behaviour:
//   - a body reads, or fails with a marshalling code only (0x81406002,
//     0x81406003 or 0x81406005);
//   - nothing is allocated beyond four times the body limit, whatever a
//     count or a length in the body claims;
//   - what was read writes out, and that reads back and writes out the same
//     bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "ProtocolFuzzSetup.h"
#include "tnComResults.h"
#include "tnException.h"
#include "tnMarshalClientSync.h"
#include "tnMarshalDatabase.h"
#include "tnMarshalSync.h"
#include "tnMessageHeader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBodyLimit = 1u << 20;
// A read makes at most a wide text of each UTF-16 unit: 2 bytes become 4.
constexpr std::size_t kAllocationLimit = 4 * static_cast<std::size_t>(kBodyLimit);
constexpr std::uint16_t kFirstId = 100;
constexpr unsigned kIds = 34;

struct Database : tnMarshalDatabase {};

struct Peers : tnMarshalSync {
    tnResult RegisterReciprocalServer(const std::wstring&) override { return 0; }
    tnResult ExecuteSQL(const std::wstring&) override { return 0; }
    tnResult ExecuteTransactionSQL(const std::vector<std::wstring>&) override { return 0; }
    tnResult NegotiatePrimary(std::int32_t&, std::uint64_t&) override { return 0; }
    tnResult StartDatabaseTransfer() override { return 0; }
    tnResult ContinueDatabaseTransfer(std::vector<std::uint8_t>&) override { return 0; }
    tnResult EndDatabaseTransfer() override { return 0; }
    tnResult GetVersion(std::int32_t&) override { return 0; }
};

struct Clients : tnMarshalClientSync {
    tnResult getSyncServerLocations(std::wstring&) override { return 0; }
    tnResult getSyncVersion(std::int32_t&) override { return 0; }
};

Bytes written(tnMarshalBase& marshaller, std::uint16_t methodId) {
    tnMarshalBuffer buffer;
    marshaller.marshalMessage(methodId, buffer);
    FUZZ_CHECK(buffer.position() == buffer.capacity());
    return Bytes(buffer.data(), buffer.data() + buffer.capacity());
}

template <typename Conversation>
void readBody(std::uint16_t methodId, const std::uint8_t* data, std::size_t size) {
    Conversation first;
    tnMarshalBuffer body(static_cast<std::uint32_t>(size), data);
    try {
        first.unmarshalMessage(methodId, body);
    } catch (const tnException& e) {
        FUZZ_CHECK(e.code() == tnCom::kReadPastEnd || e.code() == tnCom::kWrongTag ||
                   e.code() == tnCom::kStringTooLong);
        return;
    }
    const Bytes bytes = written(first, methodId);
    Conversation again;
    tnMarshalBuffer reread(static_cast<std::uint32_t>(bytes.size()), bytes.data());
    again.unmarshalMessage(methodId, reread);
    FUZZ_CHECK(reread.position() == reread.capacity());
    FUZZ_CHECK(written(again, methodId) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return tnComFuzz::initialise(kBodyLimit); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size - 2 > tnCom::maxBodyLength()) return 0;
    const auto methodId = static_cast<std::uint16_t>(kFirstId + data[1] % kIds);
    const halvex::fuzz::AllocationWatch watch(kAllocationLimit);
    switch (data[0] % 3) {
        case 0:
            readBody<Database>(methodId, data + 2, size - 2);
            break;
        case 1:
            readBody<Peers>(methodId, data + 2, size - 2);
            break;
        default:
            readBody<Clients>(methodId, data + 2, size - 2);
            break;
    }
    return 0;
}
