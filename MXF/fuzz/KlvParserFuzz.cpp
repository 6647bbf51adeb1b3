// KLV streams as the MXF code reads them: triplets walked from the start (or
// from the first partition pack behind a run-in), local sets read into a set
// with an item of every kind, BER lengths read from a file and decoded from
// memory. Only tnParseException may come out; a set that was read writes a
// triplet that reads back into a set writing the very same bytes; the two
// BER readers agree.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "KLVWriter.h"
#include "MemoryEssence.h"
#include "SampleSet.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnKlvParser.h"

namespace {

// Bounds the work of one input.
constexpr int kMaxTriplets = 64;

bool isLocalSet(const tnUL& key) { return key.bytes()[4] == 0x02 && key.bytes()[5] == 0x53; }

// What a set writes reads back into a set that writes the same bytes.
void checkRoundTrip(SampleSet& set) {
    std::vector<std::uint8_t> first;
    if (set.encode(first) != TN_S_OK) return;
    auto essence = std::make_shared<MemoryEssence>(first);
    tnKlvParser parser(essence);
    tnUL key;
    parser.readKey(key);
    const std::uint32_t length = parser.readBerLength();
    FUZZ_CHECK(length == first.size() - 20);
    SampleSet copy(key);
    FUZZ_CHECK(copy.read(parser, length) == TN_S_OK);
    std::vector<std::uint8_t> second;
    FUZZ_CHECK(copy.encode(second) == TN_S_OK);
    FUZZ_CHECK(second == first);
}

void walk(const std::vector<std::uint8_t>& bytes, bool afterRunIn) {
    auto essence = std::make_shared<MemoryEssence>(bytes);
    tnKlvParser parser(essence);
    std::vector<std::unique_ptr<SampleSet>> sets;  // go before the parser's UIDs
    tnUL key;
    if (afterRunIn)
        parser.findPackKey(key);
    else
        parser.readKey(key);
    for (int n = 0; n < kMaxTriplets; ++n) {
        const std::uint64_t length = parser.readBerLength64();
        const std::uint64_t start = essence->position();
        if (isLocalSet(key) && length <= UINT32_MAX) {
            sets.push_back(std::make_unique<SampleSet>(key));
            const tnResult result = sets.back()->read(parser, static_cast<std::uint32_t>(length));
            FUZZ_CHECK(result == TN_S_OK || result == KLVset::kDuplicateSet);
            FUZZ_CHECK(essence->position() == start + length);
            checkRoundTrip(*sets.back());
        } else {
            essence->seek(start + length);
        }
        if (essence->position() >= bytes.size()) return;
        parser.readKey(key);
    }
}

// The reader of files and the decoder from memory give one length for every
// form both take.
void compareBer(const std::vector<std::uint8_t>& bytes) {
    const std::uint64_t decoded = decodeBerLength(bytes);
    auto essence = std::make_shared<MemoryEssence>(bytes);
    tnKlvParser parser(essence);
    std::uint32_t consumed = 0;
    std::uint64_t read = 0;
    try {
        read = parser.readBerLength64(&consumed);
    } catch (const tnParseException&) {
        FUZZ_CHECK(decoded == 0);
        return;
    }
    FUZZ_CHECK(read == decoded);
    FUZZ_CHECK(consumed == berFieldSize(bytes[0]));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const std::vector<std::uint8_t> bytes(input.data, input.data + input.size);
    try {
        switch (input.selector % 3) {
            case 0:
                walk(bytes, false);
                break;
            case 1:
                walk(bytes, true);
                break;
            default:
                compareBer(bytes);
                break;
        }
    } catch (const tnParseException&) {
        // Malformed input is reported this way and no other.
    }
    return 0;
}
