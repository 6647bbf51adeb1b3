// GXF packets as the reader takes them apart: a stream walked packet by packet
// from its headers, each map, field locator table and UMF payload parsed, and
// the reader's view of each UMF's data. Failures are result codes or
// tnException; nothing is read outside the input, and no count or length from
// the input makes an allocation larger than the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnGXFPackets.h"

namespace {

void parseOne(const tnGxfPacketHeader& header, std::span<const std::uint8_t> payload) {
    tnResult result = TN_S_OK;
    auto packet = gxfMakePacket(header, result);
    if (!packet) {
        FUZZ_CHECK(result == gxf::kUnknownPacket);
        return;
    }
    if (auto* media = dynamic_cast<mediaPacket*>(packet.get())) {
        tn::ByteCursor cursor(payload, gxf::kReadFailed);
        if (cursor.has(gxf::kMediaHeaderBytes)) media->parseMediaHeader(cursor);
        return;
    }
    result = packet->parsePayload(payload);
    FUZZ_CHECK(result == TN_S_OK || result == gxf::kReadFailed);
    if (result != TN_S_OK) return;
    if (auto* umf = dynamic_cast<umfPacket*>(packet.get())) {
        try {
            const tnGxfUmfView view = tnGxfUmfView::parse(umf->umfData);
            std::size_t clips = 0;
            for (const auto& track : view.audioTracks) clips += track.size();
            for (const auto& track : view.videoTracks) clips += track.size();
            FUZZ_CHECK(clips * 24 <= umf->umfData.size());
        } catch (const tnException& e) {
            FUZZ_CHECK(e.code() == gxf::kReadFailed);
        }
    }
    if (auto* map = dynamic_cast<mapPacket*>(packet.get())) {
        // What was read writes again within its own length rules (an item
        // needs four free bytes, so a map that ends in a bare name may not).
        map->updateLength();
        std::vector<std::uint8_t> bytes;
        const tnResult written = map->serialise(bytes);
        FUZZ_CHECK(written == TN_S_OK || written == gxf::kBufferMismatch);
        FUZZ_CHECK(written != TN_S_OK || bytes.size() == map->header().length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(7);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const std::span<const std::uint8_t> bytes(input.data, input.size);
    try {
        if (input.selector < 5) {
            // One payload of the chosen kind.
            constexpr std::uint8_t kTypes[] = {gxf::kTypeMap, gxf::kTypeFlt, gxf::kTypeUmf, gxf::kTypeMedia, 0x42};
            const auto type = kTypes[input.selector];
            parseOne(tnGxfPacketHeader::make(type, static_cast<std::uint32_t>(bytes.size() + 16)), bytes);
            return 0;
        }
        // A stream: packets one after the other, as far as their leaders hold.
        tn::ByteCursor cursor(bytes, gxf::kReadFailed);
        while (cursor.has(gxf::kHeaderBytes)) {
            const auto head = cursor.bytes(gxf::kHeaderBytes);
            if (head[0] || head[1] || head[2] || head[3] || head[4] != 1) break;
            const auto header = tnGxfPacketHeader::fromBytes(head.subspan<5, 11>());
            if (header.length < gxf::kHeaderBytes || !cursor.has(header.length - gxf::kHeaderBytes)) break;
            parseOne(header, cursor.bytes(header.length - gxf::kHeaderBytes));
        }
    } catch (const tnException& e) {
        FUZZ_CHECK(e.code() == gxf::kReadFailed);
    }
    return 0;
}
