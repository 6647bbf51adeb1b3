/*
 * Checks how a tnKlvParser turns the bytes of an in-memory essence into keys, UIDs and UMIDs, and
 * how it refuses bad input. The tests lay out bytes by hand, wrap them in a MemoryParser and often
 * compare returned pointers, since object identity shows whether a value came from the dictionary,
 * the caller or the parser's own store. Reads advance the essence, so the calls in a test have to
 * follow the layout of its bytes. Expected failures go through failureOf, which turns the parser's
 * exception into fields to compare.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KlvTestSupport.h"
#include "tnKlvParser.h"
#include "tnUL.h"

using klv_test::failureOf;
using klv_test::hex;
using klv_test::MemoryParser;

namespace {

// A closed complete header partition pack key: the dictionary finds its
// entry through the wildcard of bytes 13 and 14.
const std::vector<std::uint8_t> kHeaderPackKey = hex("06 0E 2B 34 02 05 01 01 0D 01 02 01 01 02 04 00");

// Two UID values whose hashes are equal.
const tnUID::Value kSameHashA = {0x06, 0x0E, 0x2B, 0x34, 0x7F, 0x7F, 0, 0, 0xE2, 0xD2, 0, 0, 0, 0, 0, 0};
const tnUID::Value kSameHashB = {0x06, 0x0E, 0x2B, 0x34, 0x7F, 0x7F, 0, 0, 0x60, 0xA3, 0x01, 0, 0, 0, 0, 0};

// The filler 0x5A differs from the key's first byte, 0x06, so no match can begin inside the run-in
// and the appended key is the one place to find.
std::vector<std::uint8_t> withRunIn(std::size_t runIn) {
    std::vector<std::uint8_t> bytes(runIn, 0x5A);
    bytes.insert(bytes.end(), kHeaderPackKey.begin(), kHeaderPackKey.end());
    bytes.resize(bytes.size() + 8, 0);
    return bytes;
}

// The first key is in the dictionary, so the returned pointer is the entry itself; the second is
// not, so the pointer is to the caller's own object. Two keys of 16 bytes leave the position at
// 32.
TEST(KlvParser, KeysResolveToTheDictionaryOrStayTheCallersOwn) {
    MemoryParser input(
        hex("06 0E 2B 34 02 05 01 01 0D 01 02 01 01 05 01 00"
            "06 0E 2B 34 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F"));
    tnUL known;
    EXPECT_EQ(input.parser.readKey(known), &tnULDictionary::entry(ul::PrimerPack));
    EXPECT_EQ(known.bytes(), tnULDictionary::entry(ul::PrimerPack).bytes());
    tnUL unknown;
    EXPECT_EQ(input.parser.readKey(unknown), &unknown);
    EXPECT_EQ(unknown.bytes()[15], 0x7F);
    EXPECT_EQ(input.essence->position(), 32u);
    EXPECT_EQ(input.parser.getEssence(), input.essence);
}

// The limit follows from the table: the pattern is the first 11 bytes of the key, and 65,541 + 11
// = 65,552. One more byte of run-in puts its last byte outside the searched range.
TEST(KlvParser, PackKeyIsFoundBehindARunInOfUpTo64KiB) {
    const struct {
        std::size_t runIn;
        bool found;
    } cases[] = {
        {0, true},      {10, true}, {13, true},  // the pattern crosses the end of the first 16-byte read
        {65541, true},                           // its last byte is the last of the 65,552 searched
        {65542, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("run-in " + std::to_string(c.runIn));
        MemoryParser input(withRunIn(c.runIn));
        tnUL key;
        const tnUL* found = nullptr;
        const auto failure = failureOf([&] { found = input.parser.findPackKey(key); });
        if (!c.found) {
            EXPECT_EQ(failure.message, "no MXF pack header found");
            EXPECT_EQ(failure.code, TN_E_ASSERTION);
            continue;
        }
        // Stops the test here, because without a result the checks on found and key below would
        // say nothing.
        ASSERT_FALSE(failure.thrown) << failure.message;
        EXPECT_EQ(found, &tnULDictionary::entry(ul::PartitionPackHeader));
        EXPECT_EQ(std::vector<std::uint8_t>(key.bytes().begin(), key.bytes().end()), kHeaderPackKey);
        // The search has to leave the essence just behind the 16-byte key, where the length is
        // read next, however far ahead it had read while looking.
        EXPECT_EQ(input.essence->position(), c.runIn + 16);
    }
}

// Every byte equals the first byte of the pack key, so a match seems to begin at each position.
// Running out of data must give the same message as an exhausted search, not a read error.
TEST(KlvParser, PackSearchEndsAtTheEndOfAShortFile) {
    MemoryParser input(std::vector<std::uint8_t>(100, 0x06));
    tnUL key;
    EXPECT_EQ(failureOf([&] { input.parser.findPackKey(key); }).message, "no MXF pack header found");
}

// The input holds A, B, A and then one UMID twice, so each repeat must return the pointer of its
// first reading.
TEST(KlvParser, EachUidAndUmidValueIsOneObjectOfTheParser) {
    ASSERT_EQ(tnUL::hash(kSameHashA.data()), tnUL::hash(kSameHashB.data()));
    std::vector<std::uint8_t> bytes(kSameHashA.begin(), kSameHashA.end());
    bytes.insert(bytes.end(), kSameHashB.begin(), kSameHashB.end());
    bytes.insert(bytes.end(), kSameHashA.begin(), kSameHashA.end());
    std::vector<std::uint8_t> umid(32, 0x11);
    bytes.insert(bytes.end(), umid.begin(), umid.end());
    bytes.insert(bytes.end(), umid.begin(), umid.end());
    MemoryParser input(bytes);

    tnUID* a = input.parser.readUid();
    tnUID* b = input.parser.readUid();
    EXPECT_NE(a, b) << "equal hashes, different values";
    EXPECT_EQ(b->value(), kSameHashB);
    EXPECT_EQ(input.parser.readUid(), a);
    EXPECT_EQ(a->hash(), tnUL::hash(kSameHashA.data()));
    tnUMID* first = input.parser.readUmid();
    EXPECT_EQ(input.parser.readUmid(), first);
    EXPECT_NE(first->hash(), 0u);
    // Three UIDs were read but A came twice, which leaves two objects; the UMIDs are not counted
    // here.
    EXPECT_EQ(input.parser.uidCount(), 2u);
}

TEST(KlvParser, ReadsNeedAnOpenEssenceAndBytesThatAreThere) {
    // There are 64 bytes to read, so the failures below come from the closed essence and not from
    // a lack of data.
    MemoryParser closed(std::vector<std::uint8_t>(64, 0));
    closed.essence->close();
    tnUL key;
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { closed.parser.readKey(key); }, [&] { closed.parser.readUid(); },
             [&] { closed.parser.readBerLength(); }, [&] { closed.parser.findPackKey(key); }}) {
        const auto failure = failureOf(read);
        EXPECT_EQ(failure.message, "problem with file");
        EXPECT_EQ(failure.code, TN_E_ASSERTION);
    }
    // Building a parser without an essence is allowed; the failure comes with the first read.
    tnKlvParser none(nullptr);
    EXPECT_EQ(failureOf([&] { none.readUmid(); }).message, "problem with file");

    MemoryParser shortFile(std::vector<std::uint8_t>(10, 1));
    const auto failure = failureOf([&] { shortFile.parser.readUid(); });
    EXPECT_EQ(failure.message, "read past the end of the file");
    // The position reported is the end of the 10 bytes, not the 0 at which the 16-byte read began.
    EXPECT_EQ(failure.position, 10);
}

}  // namespace
