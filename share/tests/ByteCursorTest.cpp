/*
 * Pins down how a bounds-checked reader walks a fixed buffer, and how a failed requirement is
 * logged and thrown. The cursor tests share one buffer in which each byte equals its one-based
 * position, so a result shows which bytes were read and in which order. A helper turns a throw
 * into its code, so one cursor can go through several failing calls in a row and have its position
 * checked afterwards. The requirement test creates its log capture first, because it counts the
 * captured lines at the end.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>

#include "CapturedLog.h"
#include "tnByteCursor.h"
#include "tnRequire.h"

namespace {

// Nine bytes are one more than the widest read takes, so even be64 leaves 9 - 8 = 1 byte for the
// remaining() check.
constexpr std::array<std::uint8_t, 9> kBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

// The code of what the call threw, 0 when it threw nothing.
tnResult thrown(const std::function<void()>& call) {
    // Only tnException becomes a code; an exception of another type goes on to the caller.
    try {
        call();
    } catch (const tnException& e) {
        return e.code();
    }
    return 0;
}

}  // namespace

TEST(ByteCursor, ReadsBothByteOrdersOfEveryWidth) {
    struct Case {
        const char* what;
        std::function<std::uint64_t(tn::ByteCursor&)> read;
        std::uint64_t value;
        std::size_t position;
    };
    // Little-endian rows weigh later bytes higher: le24 takes 01 02 03 and gives 0x03 << 16 | 0x02
    // << 8 | 0x01 = 0x030201.
    const Case cases[] = {
        {"u8", [](tn::ByteCursor& c) { return c.u8(); }, 0x01, 1},
        {"be16", [](tn::ByteCursor& c) { return c.be16(); }, 0x0102, 2},
        {"le16", [](tn::ByteCursor& c) { return c.le16(); }, 0x0201, 2},
        {"be24", [](tn::ByteCursor& c) { return c.be24(); }, 0x010203, 3},
        {"le24", [](tn::ByteCursor& c) { return c.le24(); }, 0x030201, 3},
        {"be32", [](tn::ByteCursor& c) { return c.be32(); }, 0x01020304, 4},
        {"le32", [](tn::ByteCursor& c) { return c.le32(); }, 0x04030201, 4},
        {"be64", [](tn::ByteCursor& c) { return c.be64(); }, 0x0102030405060708, 8},
        {"le64", [](tn::ByteCursor& c) { return c.le64(); }, 0x0807060504030201, 8},
        {"be<5>", [](tn::ByteCursor& c) { return c.be<5>(); }, 0x0102030405, 5},
    };
    for (const auto& c : cases) {
        // Each row needs a fresh cursor, since a read moves it and the expected values count from
        // the first byte.
        tn::ByteCursor cursor(kBytes, TN_E_WAV_PARSE);
        EXPECT_EQ(c.read(cursor), c.value) << c.what;
        EXPECT_EQ(cursor.position(), c.position) << c.what;
        EXPECT_EQ(cursor.remaining(), kBytes.size() - c.position) << c.what;
    }
}

// A read, skip or move past the end throws the cursor's code and leaves the
// cursor where it was; a read that ends exactly at the end is allowed.
TEST(ByteCursor, NothingIsReadPastTheEnd) {
    tn::ByteCursor cursor(kBytes, TN_E_WAV_PARSE);
    // Leaves the four bytes 06 to 09: too few for the calls that ask for five or eight, exactly
    // enough for the be32 further down.
    cursor.skip(5);
    EXPECT_EQ(thrown([&] { cursor.be64(); }), TN_E_WAV_PARSE);
    EXPECT_EQ(thrown([&] { cursor.skip(5); }), TN_E_WAV_PARSE);
    // In 64 bits, 5 plus this count wraps round to 4, which is below 9, so a check that adds
    // before comparing would let it through.
    EXPECT_EQ(thrown([&] { cursor.bytes(0xFFFFFFFFFFFFFFFFull); }), TN_E_WAV_PARSE) << "no wrap of position plus count";
    EXPECT_EQ(thrown([&] { cursor.seek(10); }), TN_E_WAV_PARSE);
    EXPECT_EQ(thrown([&] { (void)cursor.byteAt(9); }), TN_E_WAV_PARSE);
    EXPECT_EQ(thrown([&] { cursor.sub(5); }), TN_E_WAV_PARSE);
    EXPECT_EQ(cursor.position(), 5u);
    EXPECT_EQ(cursor.be32(), 0x06070809u);
    EXPECT_TRUE(cursor.atEnd());
    EXPECT_EQ(thrown([&] { cursor.u8(); }), TN_E_WAV_PARSE);

    tn::ByteCursor none(nullptr, 100, TN_E_WAV_PARSE);
    EXPECT_EQ(none.size(), 0u) << "no bytes behind a null pointer";
    EXPECT_EQ(thrown([&] { none.u8(); }), TN_E_WAV_PARSE);

    try {
        tn::ByteCursor(kBytes, TN_E_WAV_PARSE, L"Insufficient data").skip(10);
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.message(), L"Insufficient data") << "the parser's own text";
    }
}

TEST(ByteCursor, PartsAndPositions) {
    tn::ByteCursor cursor(kBytes, TN_E_WAV_PARSE);
    cursor.skip(1);
    // The part covers 02 03 04 05 and counts its own positions from 0.
    tn::ByteCursor part = cursor.sub(4);
    EXPECT_EQ(cursor.position(), 5u) << "the parent moves past the part";
    EXPECT_EQ(part.size(), 4u);
    EXPECT_EQ(part.be16(), 0x0203u);
    EXPECT_EQ(thrown([&] { part.be32(); }), TN_E_WAV_PARSE) << "a part ends where it ends, not at the parent's end";
    EXPECT_EQ(part.byteAt(3), 0x05u);
    // at(1) reads from the part's second byte, 03, although the part itself already stands at 2.
    EXPECT_EQ(part.at(1).be16(), 0x0304u);
    EXPECT_EQ(part.position(), 2u) << "at() leaves the cursor where it is";
    // byteAt counts from the start of the buffer, not from the cursor's position, which is 5 here.
    EXPECT_EQ(cursor.byteAt(0), 0x01u);
    // 9 is the end and still a valid position; only a seek beyond it throws.
    cursor.seek(9);
    EXPECT_TRUE(cursor.atEnd());
    EXPECT_EQ(cursor.bytes(0).size(), 0u);
}

TEST(Require, LogsTheConditionAndItsPlaceAndThrowsTheCallersCode) {
    halvex::test::CapturedLog log;
    const int length = 3;
    EXPECT_NO_THROW(TN_REQUIRE(length == 3, TN_E_WAV_PARSE));
    try {
        TN_REQUIRE(length >= 8, TN_E_WAV_PARSE);
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_WAV_PARSE);
        EXPECT_EQ(e.message(), L"Requirement failed: length >= 8");
        // Only the file name is looked for, as the directory in front of it depends on how the
        // build names its sources.
        EXPECT_NE(e.file().find(L"ByteCursorTest.cpp"), std::wstring::npos);
        EXPECT_GT(e.line(), 0);
    }
    EXPECT_EQ(log.linesWith("Requirement failed: length >= 8 (").size(), 1u);
    EXPECT_EQ(log.linesWith("ByteCursorTest.cpp line ").size(), 1u);
}
