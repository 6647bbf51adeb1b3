// Message bodies as the receiving end reads them: the first byte chooses the
// item or record read, the rest is the body. A body of any bytes reads or
// fails with the marshalling codes (or the archive reader's exception for the
// text of an attribute set or a sampling list); nothing is allocated beyond a
// few times the body limit, whatever a count or length in it claims; and what
// was read writes out to bytes that read back and write out the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <boost/archive/archive_exception.hpp>

#include "FuzzSupport.h"
#include "ProtocolFuzzSetup.h"
#include "tnComResults.h"
#include "tnException.h"
#include "tnMarshalClientSync.h"
#include "tnMarshalDatabase.h"
#include "tnMarshalHalvex.h"
#include "tnMessageHeader.h"
#include "tnObserverCBServer.h"
#include "tnObserverClient.h"

namespace {

using M = tnMarshalHalvex;
using Form = M::ServerForm;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBodyLimit = 1u << 20;
// A read makes at most a wide text of each UTF-16 unit: 2 bytes become 4.
constexpr std::size_t kAllocationLimit = 4 * static_cast<std::size_t>(kBodyLimit);

template <typename T, typename Op>
Bytes written(T& value, Op op) {
    tnMarshalBuffer buffer;
    M::marshalBody([&](tnMarshalBuffer& b) { op(value, b); }, buffer);
    FUZZ_CHECK(buffer.position() == buffer.capacity());
    return Bytes(buffer.data(), buffer.data() + buffer.capacity());
}

// Reads the body; on success, writes it, reads that back and writes again.
template <typename T, typename Op>
void readBody(const std::uint8_t* data, std::size_t size, Op op) {
    T value{};
    tnMarshalBuffer buffer(static_cast<std::uint32_t>(size), data);
    buffer.setMode(tnMarshalBuffer::kRead);
    try {
        op(value, buffer);
    } catch (const tnException& e) {
        FUZZ_CHECK(e.code() == tnCom::kReadPastEnd || e.code() == tnCom::kWrongTag ||
                   e.code() == tnCom::kStringTooLong);
        return;
    } catch (const boost::archive::archive_exception&) {
        return;
    }
    const Bytes first = written(value, op);
    T again{};
    tnMarshalBuffer reread(static_cast<std::uint32_t>(first.size()), first.data());
    reread.setMode(tnMarshalBuffer::kRead);
    op(again, reread);
    FUZZ_CHECK(reread.position() == reread.capacity());
    FUZZ_CHECK(written(again, op) == first);
}

template <typename T, typename Op>
std::function<void(const std::uint8_t*, std::size_t)> reader(Op op) {
    return [op](const std::uint8_t* data, std::size_t size) { readBody<T>(data, size, op); };
}

template <Form F>
void serverOf(TNServer& value, tnMarshalBuffer& buffer) {
    M::marshalServer(value, F, buffer);
}
template <Form F>
void serverListOf(std::deque<TNServer>& value, tnMarshalBuffer& buffer) {
    M::marshalServerList(value, F, buffer);
}
template <Form F>
void volumeListOf(std::deque<TNVolume>& value, tnMarshalBuffer& buffer) {
    M::marshalVolumeList(value, F, buffer);
}

// The client-sync replies, each read into the conversation's members.
struct SyncReplies : tnMarshalClientSync {
    tnResult getSyncServerLocations(std::wstring&) override { return 0; }
    tnResult getSyncVersion(std::int32_t&) override { return 0; }
};
template <std::uint16_t Id>
void syncReply(SyncReplies& value, tnMarshalBuffer& buffer) {
    value.marshal(Id, buffer);
}

// The observer conversation's bodies and the callbacks: the body's first byte
// picks the message id, from the conversation's first id on.
template <typename Block>
void marshalled(Block& value, tnMarshalBuffer& buffer, std::uint16_t methodId) {
    value.marshal(methodId, buffer);
}
template <typename Block, std::uint16_t FirstId, std::uint16_t Ids>
std::function<void(const std::uint8_t*, std::size_t)> messageReader() {
    return [](const std::uint8_t* data, std::size_t size) {
        if (size == 0) return;
        const auto methodId = static_cast<std::uint16_t>(FirstId + data[0] % Ids);
        readBody<Block>(data + 1, size - 1,
                        [methodId](Block& value, tnMarshalBuffer& b) { marshalled(value, b, methodId); });
    };
}

const std::vector<std::function<void(const std::uint8_t*, std::size_t)>>& readers() {
    static const std::vector<std::function<void(const std::uint8_t*, std::size_t)>> all = {
        reader<SrvrParam>(M::marshalSrvrParam),
        reader<ServerHandles>(M::marshalServerHandles),
        reader<std::deque<std::wstring>>(M::marshalStringList),
        reader<ClipInfo>(M::marshalClipInfo),
        reader<std::deque<ClipInfo>>(M::marshalClipList),
        reader<MovieInfo>(M::marshalMovieInfo),
        reader<std::deque<MovieInfo>>(M::marshalMovieList),
        reader<TNVolume>(M::marshalVolumeV1),
        reader<TNVolume>(M::marshalVolume),
        reader<std::deque<TNVolume>>(volumeListOf<Form::kFirst>),
        reader<std::deque<TNVolume>>(volumeListOf<Form::kSecond>),
        reader<TNServer>(M::marshalServerV1),
        reader<std::deque<TNServer>>(M::marshalServerListV1),
        reader<TNServer>(serverOf<Form::kSecond>),
        reader<TNServer>(serverOf<Form::kThird>),
        reader<std::deque<TNServer>>(serverListOf<Form::kSecond>),
        reader<std::deque<TNServer>>(serverListOf<Form::kThird>),
        reader<std::deque<TNServer>>(M::marshalServerListEx),
        reader<PendingTransferPriority>(M::marshalPendingTransferPriority),
        reader<std::deque<PendingTransferPriority>>(M::marshalPriorityList),
        reader<TNURNEntry>(M::marshalURNEntry),
        reader<std::deque<TNURNEntry>>(M::marshalURNList),
        reader<MediaObjectEntry>(M::marshalMediaObjectEntry),
        reader<std::deque<MediaObjectEntry>>(M::marshalMediaObjectList),
        reader<tnVSList>(M::marshalVSList),
        reader<ServerLogin>(M::marshalServerLogin),
        reader<ExternalPlugin>(M::marshalExternalPlugin),
        reader<std::map<std::int32_t, ExternalPlugin>>(M::marshalPluginMap),
        reader<tnAttributes>(M::marshalAttributes),
        reader<M::NamedBlobs>(M::marshalNamedBlobs),
        reader<std::vector<std::wstring>>(M::marshalStringVector),
        reader<std::wstring>([](std::wstring& v, tnMarshalBuffer& b) { M::marshalFixedString(v, 512, b); }),
        reader<SyncReplies>(syncReply<103>),
        reader<SyncReplies>(syncReply<105>),
        reader<SyncReplies>(syncReply<123>),
        messageReader<tnObserverClient, 100, 142>(),
        messageReader<tnObserverCBServer, 202, 32>(),
        messageReader<tnMarshalDatabase, 100, 34>(),
    };
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return tnComFuzz::initialise(kBodyLimit); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    // A body longer than the limit never reaches a reader.
    if (input.size > tnCom::maxBodyLength()) return 0;
    const auto& all = readers();
    const halvex::fuzz::AllocationWatch watch(kAllocationLimit);
    all[input.selector % all.size()](input.data, input.size);
    return 0;
}
