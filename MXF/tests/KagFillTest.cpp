/*
 * Checks the KLV fill items that pad an essence to the next KAG boundary. Each case is worked out
 * by hand as a position and a fill length, and the different writers and length calculations must
 * all agree with it. MemoryEssence collects the bytes, counts the writes and can be told to fail
 * after a number of bytes. The later tests cover a fill of a given length, a write that fails
 * midway and lengths that are refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KLVWriter.h"
#include "KlvTestSupport.h"
#include "MemoryEssence.h"
#include "tnKlvCoding.h"

using klv_test::hex;
using klv_test::hexOf;

namespace {

const std::string kFillKey = "06 0E 2B 34 01 01 01 02 03 01 02 10 01 00 00 00";

// The bytes an essence holds after a fill written at a position.
std::vector<std::uint8_t> fillAt(std::uint64_t position, const std::function<tnResult(MemoryEssence&)>& fill) {
    // The bytes before the position are 0xAA, so padding that starts too early would overwrite
    // them and shorten or shift the part returned.
    MemoryEssence essence;
    essence.bytes.assign(position, 0xAA);
    essence.seek(position);
    EXPECT_EQ(fill(essence), TN_S_OK);
    return {essence.bytes.begin() + static_cast<std::ptrdiff_t>(position), essence.bytes.end()};
}

struct KagCase {
    std::uint32_t kag;
    std::uint64_t position;
    std::uint64_t fill;  // bytes of the fill item, 0 for none
};

// A fill item takes at least 20 bytes, 16 of key and 4 of length. At 20 with a KAG of 16 the
// boundary 32 is 12 bytes away and too near, so the fill runs to 48 and takes 28.
const KagCase kKagCases[] = {
    {512, 1000, 24},   // a 4-byte value ends at 1024
    {512, 1010, 526},  // 14 bytes are too few for a fill item: one KAG more, to 1536
    {512, 1024, 0},   {512, 500, 524},   {512, 400, 112}, {0, 1000, 0},
    {1, 1000, 0},     {16, 16, 0},       {16, 20, 28},  // grids finer than a fill item take whole KAGs until one fits
    {8, 1, 23},       {65536, 1, 65535},
};

TEST(KagFill, EveryWriterPadsToTheNextBoundaryWithOneFillItem) {
    const std::vector<std::uint8_t> zeros(7, 0);
    for (const KagCase& c : kKagCases) {
        SCOPED_TRACE("KAG " + std::to_string(c.kag) + " at " + std::to_string(c.position));
        std::string expected;
        if (c.fill) {
            // The length is written as 83 and three bytes, so a fill of 24 has the value length 4
            // and reads 83 00 00 04.
            const std::uint64_t value = c.fill - 20;
            char length[32];
            std::snprintf(length, sizeof length, " 83 %02X %02X %02X", unsigned(value >> 16 & 0xFF),
                          unsigned(value >> 8 & 0xFF), unsigned(value & 0xFF));
            expected = kFillKey + length;
            for (std::uint64_t i = 0; i < value; ++i) expected += " 00";
            EXPECT_EQ((c.position + c.fill) % c.kag, 0u);
        }
        EXPECT_EQ(hexOf(fillAt(c.position, [&](MemoryEssence& e) { return e.writeKagFill(c.kag); })), expected);
        EXPECT_EQ(hexOf(fillAt(c.position, [&](MemoryEssence& e) { return e.writeKagFillFrom(c.kag, zeros); })),
                  expected);
        EXPECT_EQ(hexOf(fillAt(c.position, [&](MemoryEssence& e) { return writeKagFillAfter(c.kag, 0, e, 5, zeros); })),
                  expected);
        // The same fill seen from an earlier position and an offset.
        EXPECT_EQ(hexOf(fillAt(c.position / 2,
                               [&](MemoryEssence& e) {
                                   // The essence stands at half the position and the other half is
                                   // passed as an offset, 500 and 500 for 1000. The alignment must
                                   // follow their sum.
                                   return writeKagFillAfter(c.kag, c.position - c.position / 2, e, 0, {});
                               })),
                  expected);

        // The memory has exactly the size of the fill, so one byte too many would have no room.
        std::vector<std::uint8_t> memory(c.fill);
        std::uint8_t* cursor = memory.data();
        KLVWriterBuffer out(cursor, memory.size());
        EXPECT_EQ(writeKagFillToBuffer(c.kag, out, c.position), TN_S_OK);
        EXPECT_EQ(hexOf(memory), expected);

        MemoryEssence at;
        at.seek(c.position);
        EXPECT_EQ(kagFillLength(c.kag, at), c.fill);
        EXPECT_EQ(kagAlignedSize(c.kag, c.position), c.position + c.fill);
    }
}

TEST(KagFill, AFillItemOfAGivenLength) {
    MemoryEssence essence;
    // The argument counts the value alone, so 3 gives an item of 23 bytes.
    EXPECT_EQ(essence.writeFill(3), TN_S_OK);
    EXPECT_EQ(hexOf(essence.bytes), kFillKey + " 83 00 00 03 00 00 00");
}

TEST(KagFill, TheFirstFailingWriteEndsTheFillAndARefusedLengthWritesNothing) {
    MemoryEssence full;
    // The 20 bytes of key and length go out in one write, and the value's write breaks off after
    // 10 more, which gives 30 bytes in 2 writes.
    full.failAfter = 30;
    full.seek(1010);
    EXPECT_EQ(full.writeKagFill(512), MemoryEssence::kWriteFailed);
    EXPECT_EQ(full.written, 30u);
    EXPECT_EQ(full.writes, 2u) << "the fill stops at the write that failed";

    const std::vector<std::uint8_t> zeros(4, 0);
    full.written = 0;
    full.writes = 0;
    EXPECT_EQ(writeKagFillAfter(512, 0, full, 4, zeros), MemoryEssence::kWriteFailed);
    // With pieces of 4 zeros the writes reach 20, 24 and 28 bytes, and the fourth one crosses the
    // limit of 30.
    EXPECT_EQ(full.writes, 4u);

    // A gap so large that the fill's value needs more than the 4-byte length.
    MemoryEssence huge;
    huge.seek(1);
    EXPECT_EQ(huge.writeKagFill(0x2000000), tnKlv::kBerLengthRefused);
    EXPECT_EQ(huge.writeFill(0xFFFFFF), tnKlv::kBerLengthRefused);
    std::vector<std::uint8_t> memory(64);
    std::uint8_t* cursor = memory.data();
    KLVWriterBuffer out(cursor, memory.size());
    EXPECT_EQ(writeKagFillToBuffer(0x2000000, out, 1), tnKlv::kBerLengthRefused);
    EXPECT_EQ(writeKagFillToBuffer(512, out, 1010), KLVWriterBuffer::kNoRoom);
    // The length is checked before the key is written, so a refused fill leaves no partial item
    // behind.
    EXPECT_EQ(huge.writes, 0u);
    EXPECT_TRUE(huge.bytes.empty());
}

}  // namespace
