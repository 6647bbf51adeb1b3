/*
 * Pins the wire form of the marshalling operations: golden byte rows are written and read back,
 * and malformed or oversized input must end with a definite result code. One operation serves both
 * directions, because it takes the value by reference and the buffer's mode decides whether it
 * writes or reads. Most tests go through the support helpers, which encode a value, decode bytes
 * or give the code a failing operation ended with. The last ones drive the buffer itself (store,
 * byte order, position) and the message bodies of the client sync marshaller.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ProtocolTestSupport.h"
#include "tnComResults.h"
#include "tnErrorStrings.h"
#include "tnMarshalClientSync.h"
#include "tnMarshalHalvex.h"
#include "tnMarshalTags.h"

using namespace tnComTest;
using M = tnMarshalHalvex;

namespace {

// A row hides its value's type behind two functions, so that texts, integers and byte vectors can
// share one table.
struct GoldenItem {
    const char* name;
    std::function<Bytes()> write;
    // Reads the bytes back; true when they give the value written.
    std::function<bool(const Bytes&)> readsBack;
    Bytes bytes;
};

// Builds a row from one operation used both ways. The lambdas capture by copy because they are
// called long after the parameters are gone. Reading starts from a default T, so the value has to
// come from the bytes.
template <typename T, typename Op>
GoldenItem item(const char* name, T value, Op op, Bytes bytes) {
    return {name, [=] { return encode(value, op); }, [=](const Bytes& b) { return decode(b, op, T{}) == value; },
            std::move(bytes)};
}

// Each row's bytes begin with a two-byte tag, low byte first, and then the value, also low byte
// first. A text's count is in 16-bit units and includes the terminating NUL: "abc" has count 4 and
// takes 2 + 4 + 8 = 14 bytes, and the empty text has count 1.
std::vector<GoldenItem> goldenItems() {
    using Strings = std::vector<std::wstring>;
    // For the astral row, 0x1F3AC less 0x10000 is 0xF3AC. Its upper ten bits, 0x3C, give the unit
    // 0xD83C and its lower ten, 0x3AC, give 0xDFAC, so with the NUL the count is 3. The string
    // vector row has no tag of its own: it starts as a tagged int holding the count 2, and each
    // text follows with its own tag and count.
    return {
        item("empty text", std::wstring(), M::marshalString, {0x20, 0, 1, 0, 0, 0, 0, 0}),
        item("abc", std::wstring(L"abc"), M::marshalString, {0x20, 0, 4, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0, 0, 0}),
        // A character beyond U+FFFF is two units, a surrogate pair.
        item("astral", std::wstring(1, static_cast<wchar_t>(0x1F3AC)), M::marshalString,
             {0x20, 0, 3, 0, 0, 0, 0x3C, 0xD8, 0xAC, 0xDF, 0, 0}),
        item("int", std::int32_t(0x12345678), M::marshalInt, {0x16, 0, 0x78, 0x56, 0x34, 0x12}),
        item("negative int", std::int32_t(-2), M::marshalInt, {0x16, 0, 0xFE, 0xFF, 0xFF, 0xFF}),
        item("true", true, M::marshalBool, {1, 0, 1}),
        item("false", false, M::marshalBool, {1, 0, 0}),
        item("uchar", std::uint8_t(0xAB), M::marshalUChar, {0x11, 0, 0xAB}),
        item("ushort", std::uint16_t(0x1234), M::marshalUShort, {0x12, 0, 0x34, 0x12}),
        item("ulong", std::uint32_t(0xDEADBEEF), M::marshalULong, {0x13, 0, 0xEF, 0xBE, 0xAD, 0xDE}),
        item("ulonglong", std::uint64_t(0x0102030405060708), M::marshalULongLong, {0x14, 0, 8, 7, 6, 5, 4, 3, 2, 1}),
        item("short", std::int16_t(-3), M::marshalShort, {0x15, 0, 0xFD, 0xFF}),
        item("longlong", std::int64_t(-1), M::marshalLongLong,
             {0x17, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
        item("no bytes", std::vector<std::uint8_t>(), M::marshalBytes, {0x18, 0, 0, 0, 0, 0}),
        item("bytes", std::vector<std::uint8_t>{1, 2, 3}, M::marshalBytes, {0x18, 0, 3, 0, 0, 0, 1, 2, 3}),
        item("server type", std::int32_t(19),
             [](std::int32_t& v, tnMarshalBuffer& b) { M::marshalTaggedInt(tnCom::Tag::kServerType, v, b); },
             {0x04, 0x80, 19, 0, 0, 0}),
        item("string vector", Strings{L"a", L""}, M::marshalStringVector,
             {0x16, 0, 2, 0, 0, 0, 0x20, 0, 2, 0, 0, 0, 0x61, 0, 0, 0, 0x20, 0, 1, 0, 0, 0, 0, 0}),
        item("fixed text", std::wstring(L"ab"),
             [](std::wstring& v, tnMarshalBuffer& b) { M::marshalFixedString(v, 512, b); },
             {0x20, 0, 3, 0, 0, 0, 0x61, 0, 0x62, 0, 0, 0}),
    };
}

}  // namespace

TEST(MarshalItems, GoldenBytes) {
    for (const auto& golden : goldenItems()) {
        SCOPED_TRACE(golden.name);
        EXPECT_EQ(golden.write(), golden.bytes);
        // Reading starts from the literal bytes, not from what was just written, so an error made
        // the same way in both directions still shows.
        EXPECT_TRUE(golden.readsBack(golden.bytes));
    }
}

TEST(MarshalItems, ReadingIsLenientWhereTheWireIs) {
    // Any non-zero byte is true.
    EXPECT_TRUE(decode(Bytes{1, 0, 7}, M::marshalBool));
    // A text ends at its first NUL; one without a NUL is taken whole.
    EXPECT_EQ(decode(Bytes{0x20, 0, 3, 0, 0, 0, 0x61, 0, 0, 0, 0x62, 0}, M::marshalString), L"a");
    EXPECT_EQ(decode(Bytes{0x20, 0, 2, 0, 0, 0, 0x61, 0, 0x62, 0}, M::marshalString), L"ab");
    // A count of 0, without even a terminator, is accepted and replaces the old text with an empty
    // one.
    EXPECT_EQ(decode(Bytes{0x20, 0, 0, 0, 0, 0}, M::marshalString, std::wstring(L"old")), L"");
}

// Input that is cut short or claims too much must end in a result code. Each reader declares a
// fresh value, so the cases can't influence one another.
TEST(MarshalItems, ReadFailures) {
    const auto readInt = [](tnMarshalBuffer& b) {
        std::int32_t v = 0;
        M::marshalInt(v, b);
    };
    const auto readText = [](tnMarshalBuffer& b) {
        std::wstring v;
        M::marshalString(v, b);
    };
    const auto readBytes = [](tnMarshalBuffer& b) {
        std::vector<std::uint8_t> v;
        M::marshalBytes(v, b);
    };
    const auto readVector = [](tnMarshalBuffer& b) {
        std::vector<std::wstring> v;
        M::marshalStringVector(v, b);
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::function<void(tnMarshalBuffer&)> read;
        tnResult code;
    };
    // Examples of the arithmetic: a text count of 3 needs six bytes where four are left. A count
    // of 2^31 units is 2^32 bytes, which would wrap to 0 in 32 bits, so the size must not be
    // computed that way. A vector count of -1 gives the same code as one that is too large; it is
    // not taken as empty.
    const Case cases[] = {
        {"4-byte value with 3 left", {0x16, 0, 1, 2, 3}, readInt, tnCom::kReadPastEnd},
        {"half a tag", {0x16}, readInt, tnCom::kReadPastEnd},
        {"other tag", {0x13, 0, 1, 2, 3, 4}, readInt, tnCom::kWrongTag},
        {"text count past the end", {0x20, 0, 3, 0, 0, 0, 0x61, 0, 0, 0}, readText, tnCom::kReadPastEnd},
        {"text count of 2^31", {0x20, 0, 0, 0, 0, 0x80, 0x61, 0}, readText, tnCom::kReadPastEnd},
        {"byte length of 2^32-1", {0x18, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1}, readBytes, tnCom::kReadPastEnd},
        {"vector count past the end", {0x16, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x20, 0}, readVector, tnCom::kReadPastEnd},
        {"negative vector count", {0x16, 0, 0xFF, 0xFF, 0xFF, 0xFF}, readVector, tnCom::kReadPastEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readFailure(c.bytes, c.read), c.code);
    }
}

// A tag mismatch is found before the value is touched, so the caller's variable and the bytes
// after the tag stay as they were.
TEST(MarshalItems, AWrongTagIsNotReadPast) {
    const Bytes bytes{0x13, 0, 1, 2, 3, 4};
    tnMarshalBuffer buffer(static_cast<std::uint32_t>(bytes.size()), bytes.data());
    // The mode has to be set before the call, since marshalInt itself does not say whether it
    // reads or writes.
    buffer.setMode(tnMarshalBuffer::kRead);
    std::int32_t value = 99;
    EXPECT_EQ(failureOf([&] { M::marshalInt(value, buffer); }), tnCom::kWrongTag);
    EXPECT_EQ(value, 99);
    // Only the two tag bytes are consumed; the four value bytes are still unread.
    EXPECT_EQ(buffer.position(), 2u);
}

TEST(MarshalItems, FixedTextsFitTheirWidthLessTheTerminator) {
    // The text is sent as an ordinary string, which has no width limit, so it is the fixed-width
    // read that has to refuse it. The field starts as "old" to show whether a refused read changes
    // it.
    const auto readFixed = [](const std::wstring& sent) {
        std::wstring field = L"old";
        const Bytes bytes = encode(sent, M::marshalString);
        const tnResult code = readFailure(bytes, [&](tnMarshalBuffer& b) { M::marshalFixedString(field, 512, b); });
        return std::make_pair(code, field);
    };
    EXPECT_EQ(readFixed(std::wstring(511, L'x')), std::make_pair(tnResult(0), std::wstring(511, L'x')));
    // One unit too many: 512 units and the NUL need 513 places. The field keeps its old text
    // instead of a shortened one.
    EXPECT_EQ(readFixed(std::wstring(512, L'x')), std::make_pair(tnCom::kStringTooLong, std::wstring(L"old")));
    // The width counts UTF-16 units: 256 characters beyond U+FFFF are 512.
    EXPECT_EQ(readFixed(std::wstring(256, static_cast<wchar_t>(0x1F3AC))).first, tnCom::kStringTooLong);

    // Writing refuses what is wider than the field.
    std::wstring wide(513, L'y');
    EXPECT_EQ(
        failureOf([&] { encode(wide, [](std::wstring& v, tnMarshalBuffer& b) { M::marshalFixedString(v, 512, b); }); }),
        tnCom::kStringTooLong);
    // A record's fixed text field never holds more than its width allows.
    tnFixedText<512> field;
    field = std::wstring(600, L'z');
    // No width is passed here, as the field's type carries it. 600 characters went in and 511 come
    // back, which is 512 less the terminator.
    EXPECT_EQ(decode(
                  encode(field, [](auto& v, tnMarshalBuffer& b) { M::marshalFixedString(v, b); }),
                  [](auto& v, tnMarshalBuffer& b) { M::marshalFixedString(v, b); }, tnFixedText<512>())
                  .size(),
              511u);
}

// The list's count has 16 bits on the wire, so 65535 texts is the longest list it can state. One
// more must fail on writing, not wrap to a count of 0.
TEST(MarshalItems, ListsLongerThanTheirCountFormAreRefused) {
    std::deque<std::wstring> names(65536, L"n");
    EXPECT_EQ(failureOf([&] { encode(names, M::marshalStringList); }), tnCom::kWritePastEnd);
    names.pop_back();
    const Bytes bytes = encode(names, M::marshalStringList);
    // The count follows the two-byte tag, so it sits in bytes 2 and 3.
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(decode(bytes, M::marshalStringList).size(), 65535u);
}

// Counts of three widths, 16, 64 and 32 bits, each claim their largest value with hardly any bytes
// behind them. All must end as a read past the end.
TEST(MarshalItems, CountsAreCheckedAgainstTheBytesLeft) {
    // A string list claiming 65535 texts in four bytes.
    EXPECT_EQ(readFailure({0x03, 0x90, 0xFF, 0xFF, 0x20, 0},
                          [](tnMarshalBuffer& b) {
                              std::deque<std::wstring> v;
                              M::marshalStringList(v, b);
                          }),
              tnCom::kReadPastEnd);
    // A plug-in map claiming 2^64 - 1 entries.
    EXPECT_EQ(readFailure({0x16, 0x90, 0x14, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                          [](tnMarshalBuffer& b) {
                              // The map has its own tag and then a count that is itself a tagged
                              // 64-bit value, hence the 0x14, 0 ahead of the eight 0xFF bytes.
                              std::map<std::int32_t, ExternalPlugin> v;
                              M::marshalPluginMap(v, b);
                          }),
              tnCom::kReadPastEnd);
    // Named blobs claiming 2^32 - 1 pairs.
    EXPECT_EQ(readFailure({0x13, 0, 0xFF, 0xFF, 0xFF, 0xFF},
                          [](tnMarshalBuffer& b) {
                              M::NamedBlobs v;
                              M::marshalNamedBlobs(v, b);
                          }),
              tnCom::kReadPastEnd);
}

TEST(MarshalItems, FailuresCarryTheirTableTexts) {
    // Two bytes have room for the tag of an int but not for its four value bytes.
    tnMarshalBuffer buffer(2);
    buffer.setMode(tnMarshalBuffer::kWrite);
    std::int32_t value = 1;
    try {
        M::marshalInt(value, buffer);
        FAIL() << "no failure";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), tnCom::kWritePastEnd);
        EXPECT_EQ(e.message(), L"Attempt to write off the end of an array (tnCom error)");
    }
    // The tag was written before the value failed, and a failure does not move the position back.
    EXPECT_EQ(buffer.position(), 2u);
}

// The sizes lie on both sides of the 1024-byte limit of the inline store, with 0 as the empty
// body.
TEST(MarshalBuffer, InlineStoreUpTo1024Bytes) {
    for (const std::uint32_t size : {0u, 1u, 1024u, 1025u, 70000u}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> payload(size, 0x5A);
        // The function runs once to measure and once to write, so it must move the same number of
        // bytes both times.
        FunctionMarshaller message([&](std::uint16_t, tnMarshalBuffer& b) {
            // A raw block of the size: measured, then written.
            b.transferBytes(payload.data(), size, true);
        });
        tnMarshalBuffer buffer(2000);  // a previous heap body is given back
        message.marshalMessage(1, buffer);
        // The capacity is exactly the measured size, even where the buffer held 2000 bytes before.
        EXPECT_EQ(buffer.capacity(), size);
        EXPECT_EQ(buffer.position(), size);
        EXPECT_EQ(buffer.usesInlineStore(), size <= 1024);
        EXPECT_EQ(Bytes(buffer.data(), buffer.data() + size), payload);
    }
}

TEST(MarshalBuffer, TheByteOrderFlagReversesValuesNotBytes) {
    // Twelve bytes are an exact fit: 2 + 2 for the tagged ushort, then 2 + 4 + 2 for tag, length
    // and two raw bytes.
    tnMarshalBuffer buffer(12);
    buffer.setSwap(true);
    buffer.setMode(tnMarshalBuffer::kWrite);
    std::uint16_t value = 0x1234;
    M::marshalUShort(value, buffer);
    std::vector<std::uint8_t> raw{1, 2};
    M::marshalBytes(raw, buffer);
    // Tags, the length and the ushort come out high byte first; the raw bytes 1, 2 keep their
    // order.
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + 12), (Bytes{0x00, 0x12, 0x12, 0x34, 0x00, 0x18, 0, 0, 0, 2, 1, 2}));

    buffer.setMode(tnMarshalBuffer::kRead);
    // Writing left the position at the end, so it has to go back to 0 before reading. The swap
    // flag stays set.
    buffer.setPosition(0);
    value = 0;
    raw.clear();
    M::marshalUShort(value, buffer);
    M::marshalBytes(raw, buffer);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(raw, (std::vector<std::uint8_t>{1, 2}));
}

TEST(ClientSyncMarshaller, Bodies) {
    struct SyncEnd : tnMarshalClientSync {
        tnResult getSyncServerLocations(std::wstring&) override { return 0; }
        tnResult getSyncVersion(std::int32_t&) override { return 0; }
    };
    SyncEnd end;
    end.m_version = 53;
    end.m_firstText = L"hostA|hostB";
    end.m_secondText = L"primary";
    tnMarshalBuffer buffer;
    end.marshalMessage(123, buffer);
    // The body holds the version, 53 = 0x35, and then the result, still 0, both as tagged ints.
    // The two texts are set but do not belong to this message.
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + buffer.capacity()),
              (Bytes{0x16, 0, 0x35, 0, 0, 0, 0x16, 0, 0, 0, 0, 0}));

    // Requests, 126 and unknown ids have empty bodies; reading one changes nothing.
    for (const std::uint16_t id : {102, 104, 118, 122, 124, 126, 127, 999}) {
        // The same buffer is used throughout: a message without a body must bring its capacity
        // down to 0, leaving nothing of the previous one.
        end.marshalMessage(id, buffer);
        EXPECT_EQ(buffer.capacity(), 0u) << id;
    }
    end.m_result = 7;
    end.unmarshalMessage(127, buffer);
    EXPECT_EQ(end.m_result, 7);

    // Each reply moves its value and the result.
    struct Reply {
        std::uint16_t id;
        // A member pointer lets one loop check replies that carry different fields.
        std::wstring SyncEnd::*text;
    };
    for (const Reply reply : {Reply{103, &SyncEnd::m_firstText}, Reply{125, &SyncEnd::m_firstText},
                              Reply{105, &SyncEnd::m_secondText}, Reply{119, &SyncEnd::m_secondText}}) {
        SyncEnd sender;
        sender.*reply.text = L"value " + std::to_wstring(reply.id);
        sender.m_result = -5;
        sender.marshalMessage(reply.id, buffer);
        SyncEnd receiver;
        receiver.unmarshalMessage(reply.id, buffer);
        EXPECT_EQ(receiver.*reply.text, sender.*reply.text);
        EXPECT_EQ(receiver.m_result, -5);
        // The read ended exactly at the end of the body, so both directions agree on its length.
        EXPECT_EQ(buffer.position(), buffer.capacity());
    }

    // The same request twice gives the same body.
    end.marshalMessage(105, buffer);
    // A copy is needed, because the next marshalMessage writes into the same buffer.
    const Bytes first(buffer.data(), buffer.data() + buffer.capacity());
    end.marshalMessage(105, buffer);
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + buffer.capacity()), first);
}
