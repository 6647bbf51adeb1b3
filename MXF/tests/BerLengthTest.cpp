/*
 * Checks BER length fields from both sides: the readers that throw, the readers that give zero
 * instead, and the writers to a file or to memory. Tables pair bytes with the expected length,
 * size or failure, and fresh in-memory input is made for each case so no position carries over.
 * What the writers put out is also fed back to the readers, so the two sides are held to the same
 * forms.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KLVWriter.h"
#include "KlvTestSupport.h"
#include "MemoryEssence.h"
#include "tnKlvParser.h"

using klv_test::failureOf;
using klv_test::hex;
using klv_test::hexOf;
using klv_test::MemoryParser;

namespace {

// What one reading of a BER length gives: a length and the bytes it took, or
// a failure's message and code.
struct Reading {
    std::uint64_t length = 0;
    // Counts the whole field, first byte included: "83 00 01 00" is length 256 with 4 bytes
    // consumed.
    std::uint32_t consumed = 0;
    // Null means the reading must succeed; otherwise the length and the consumed count are not
    // compared.
    const char* message = nullptr;
    tnResult code = 0;
};

// The same bytes read at both widths, since the results differ in value limits and in error codes.
struct BerCase {
    const char* bytes;
    Reading as32;
    Reading as64;
};

// The value, not the field's width, decides the 32-bit limit: a nine-byte field holding 0xFFFFFFFF
// is read, one holding 4294967296 is refused. For "89 00" both widths give the same message but
// different codes.
const BerCase kBerCases[] = {
    {"45", {69, 1}, {69, 1}},
    {"83 00 01 00", {256, 4}, {256, 4}},
    {"81 FF", {255, 2}, {255, 2}},
    {"84 FF FF FF FF", {0xFFFFFFFF, 5}, {0xFFFFFFFF, 5}},
    {"88 00 00 00 00 FF FF FF FF", {0xFFFFFFFF, 9}, {0xFFFFFFFF, 9}},
    {"88 00 00 00 01 00 00 00 00",
     {0, 0, "unexpected BER encoded length > 32bits", TN_E_ASSERTION},
     {4294967296ULL, 9}},
    {"80",
     {0, 0, "unexpected BER encoded length 0 bytes", TN_E_ASSERTION},
     {0, 0, "fail to parse KLV long length", TN_E_ASSERTION}},
    {"89 00",
     {0, 0, "unexpected BER encoded length > 8 bytes", TN_E_MXF_BER_LENGTH},
     {0, 0, "unexpected BER encoded length > 8 bytes", TN_E_ASSERTION}},
    {"83 00 01",
     {0, 0, "read past the end of the file", TN_E_ASSERTION},
     {0, 0, "read past the end of the file", TN_E_ASSERTION}},
};

// An ASSERT failing in here ends only this helper, so the test goes on to its next case; the trace
// names the width and bytes that failed.
void expectReading(const Reading& expected, bool wide, const std::string& bytes) {
    SCOPED_TRACE((wide ? "64-bit read of " : "32-bit read of ") + bytes);
    MemoryParser input(hex(bytes));
    std::uint64_t length = 0;
    std::uint32_t consumed = 0;
    const auto failure = failureOf(
        [&] { length = wide ? input.parser.readBerLength64(&consumed) : input.parser.readBerLength(&consumed); });
    if (expected.message) {
        ASSERT_TRUE(failure.thrown);
        EXPECT_EQ(failure.message, expected.message);
        EXPECT_EQ(failure.code, expected.code);
        EXPECT_EQ(failure.context, "\\media\\klv.mxf");
        return;
    }
    ASSERT_FALSE(failure.thrown) << failure.message;
    EXPECT_EQ(length, expected.length);
    EXPECT_EQ(consumed, expected.consumed);
    // The input starts at position 0, so this shows that the reader took exactly the field and
    // nothing after it.
    EXPECT_EQ(input.essence->position(), expected.consumed);
}

TEST(BerLength, ParserReadsEveryFormAndRefusesTheOthersWithTheirMessages) {
    for (const BerCase& c : kBerCases) {
        expectReading(c.as32, false, c.bytes);
        expectReading(c.as64, true, c.bytes);
    }
}

// Zero stands both for a real length of zero and for a refusal, so a caller cannot tell them
// apart. The 32-bit reader also gives zero for 4294967296, which the decoder returns in full.
TEST(BerLength, ToleratingReadersGiveZeroForEveryFormTheyCannotTake) {
    const struct {
        const char* bytes;
        std::uint32_t tolerant;
        std::uint64_t decoded;
    } cases[] = {
        {"45", 69, 69},
        {"7F", 127, 127},
        {"83 01 00 00", 65536, 65536},
        {"84 FF FF FF FF", 0xFFFFFFFF, 0xFFFFFFFF},
        {"80", 0, 0},
        {"89 00 00", 0, 0},
        {"88 00 00 00 01 00 00 00 00", 0, 4294967296ULL},  // the decoder reads what its writers write
        {"87 00 00 00 00 FF FF FF", 0xFFFFFF, 0xFFFFFF},
        {"83 01", 65536, 0},  // cut short: the file reads zeros, memory has no more
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        MemoryEssence essence(hex(c.bytes));
        EXPECT_EQ(essence.readBerLengthTolerant(), c.tolerant);
        EXPECT_EQ(decodeBerLength(hex(c.bytes)), c.decoded);
    }
    // No bytes at all also give zero.
    EXPECT_EQ(decodeBerLength({}), 0u);
}

TEST(BerLength, WritersPutOutTheirFormOrRefuseWithoutWriting) {
    enum Writer { Four, Nine, Shortest };
    // The all-ones value is not written at a given width: 0xFFFFFE fits the four-byte form, but
    // 0xFFFFFF is refused there and moves the shortest writer on to eight bytes. The same step
    // from eight to nine bytes comes at 0xFFFFFFFFFFFFFF.
    const struct {
        Writer writer;
        std::uint64_t length;
        const char* bytes;  // empty: refused
    } cases[] = {
        {Four, 0, "83 00 00 00"},
        {Four, 0xFFFFFE, "83 FF FF FE"},
        {Four, 0xFFFFFF, ""},
        {Four, 1ULL << 40, ""},
        {Nine, 4294967296ULL, "88 00 00 00 01 00 00 00 00"},
        {Nine, 5, "88 00 00 00 00 00 00 00 05"},
        {Shortest, 0xFFFFFE, "83 FF FF FE"},
        {Shortest, 0xFFFFFF, "87 00 00 00 00 FF FF FF"},
        {Shortest, 0xFFFFFFFFFFFFFEULL, "87 FF FF FF FF FF FF FE"},
        {Shortest, 0xFFFFFFFFFFFFFFULL, "88 00 FF FF FF FF FF FF FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        MemoryEssence essence;
        tnResult result = TN_E_FAIL;
        switch (c.writer) {
            case Four:
                result = essence.writeBerLength(c.length);
                break;
            case Nine:
                result = essence.writeBerLength8(c.length);
                break;
            case Shortest:
                result = essence.writeBerLengthAuto(c.length);
                break;
        }
        const std::vector<std::uint8_t> expected = hex(c.bytes);
        EXPECT_EQ(result, expected.empty() ? TN_E_BER_LENGTH_ENCODE : TN_S_OK);
        // For a refused length both sides are empty, which proves that nothing was written before
        // the error.
        EXPECT_EQ(hexOf(essence.bytes), hexOf(expected));
        if (c.writer == Shortest) {
            // The size function must foretell what the automatic writer does: 4, 8 or 9 bytes in
            // these cases.
            EXPECT_EQ(berLengthSizeFor(c.length), expected.size());
        }
        if (expected.empty()) continue;

        // The same bytes from the memory writers, and every form reads back.
        std::vector<std::uint8_t> memory(expected.size());
        std::uint8_t* cursor = memory.data();
        // The room is exactly the expected size, so a writer that needed even one byte more would
        // be refused.
        KLVWriterBuffer out(cursor, memory.size());
        if (c.writer == Four) {
            EXPECT_EQ(writeBerLengthToBuffer(out, c.length), TN_S_OK);
        }
        if (c.writer == Nine) {
            EXPECT_EQ(writeBerLength8ToBuffer(out, c.length), TN_S_OK);
        }
        // No memory writer ran for the shortest form, so its buffer has nothing to compare.
        if (c.writer != Shortest) {
            EXPECT_EQ(hexOf(memory), hexOf(expected));
        }
        EXPECT_EQ(decodeBerLength(expected), c.length);
        // The first byte alone tells the size of the field: 83 gives 4, 87 gives 8 and 88 gives 9.
        EXPECT_EQ(berFieldSize(expected[0]), expected.size());
        MemoryParser input(expected);
        EXPECT_EQ(input.parser.readBerLength64(), c.length);
    }
}

TEST(BerLength, MemoryWritersRefuseWhatTheirRoomOrTheFormCannotHold) {
    // The fill value makes any byte that a writer touches stand out.
    std::vector<std::uint8_t> memory(8, 0xEE);
    std::uint8_t* cursor = memory.data();
    // Three bytes of room, one short of the smaller form.
    KLVWriterBuffer out(cursor, 3);
    EXPECT_EQ(writeBerLengthToBuffer(out, 5), KLVWriterBuffer::kNoRoom);
    EXPECT_EQ(writeBerLength8ToBuffer(out, 5), KLVWriterBuffer::kNoRoom);
    // The cursor moves only with a successful write, so a refused one leaves it at the start.
    EXPECT_EQ(cursor, memory.data());

    KLVWriterBuffer roomy(cursor, memory.size());
    // There is room enough now, so the refusal comes from the length itself.
    EXPECT_EQ(writeBerLengthToBuffer(roomy, 0xFFFFFF), TN_E_BER_LENGTH_ENCODE);
    EXPECT_EQ(cursor, memory.data());
    EXPECT_EQ(writeBerLengthToBuffer(roomy, 0x123456), TN_S_OK);
    EXPECT_EQ(cursor, memory.data() + 4);
    // Four bytes are written and the other four keep their fill.
    EXPECT_EQ(hexOf(memory), "83 12 34 56 EE EE EE EE");
    EXPECT_EQ(berFieldSize(0x45), 1u);
}

}  // namespace
