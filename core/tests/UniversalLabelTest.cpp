/*
 * Pins down the hash of a universal label, what copying does to a label, and when a tnULRef points
 * at a label instead of owning a copy. The dictionary flag ties these together: the constructor
 * taking kind, tail and name sets it, copies lose it, and tnULRef shares the address of a label
 * that has it. A shared entry therefore has to outlive the references to it.
 */
#include <gtest/gtest.h>

#include "tnUL.h"

namespace {

const tnUL::Bytes kJfifCoding{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                              0x0E, 0x04, 0x02, 0x01, 0x02, 0x01, 0x00, 0x00};

tnUL::Tail tailOf(const tnUL::Bytes& bytes) {
    tnUL::Tail tail{};
    // Drops the first four bytes, 06 0E 2B 34, which the tnUL constructor puts back.
    std::copy(bytes.begin() + 4, bytes.end(), tail.begin());
    return tail;
}

}  // namespace

// Values worked out by hand from the sixteen MD5 steps the hash takes.
TEST(UniversalLabel, HashOfKnownLabels) {
    EXPECT_EQ(tnUL::hash(tnUL::Bytes{}), 0x465c7e7bu);
    EXPECT_EQ(tnUL::hash(kJfifCoding), 0xf6c814f1u);
    tnUL::Bytes typed = kJfifCoding;
    typed[14] = 0x01;
    typed[15] = 0x07;
    EXPECT_EQ(tnUL::hash(typed), 0xfb2d572fu);
}

TEST(UniversalLabel, EveryByteCountsInTheHash) {
    const std::uint32_t base = tnUL::hash(kJfifCoding);
    for (std::size_t i = 0; i < kJfifCoding.size(); ++i) {
        tnUL::Bytes changed = kJfifCoding;
        // Starting from a fresh copy in each round keeps the change to one bit of one byte.
        changed[i] ^= 0x01;
        EXPECT_NE(tnUL::hash(changed), base) << "byte " << i;
    }
}

TEST(UniversalLabel, ConstructorsAndTheDictionaryFlag) {
    const tnUL empty;
    EXPECT_EQ(empty.storedHash(), 0u);
    EXPECT_FALSE(empty.isDictionaryEntry());

    const tnUL entry(36, tailOf(kJfifCoding), L"JFIF Coding");
    EXPECT_EQ(entry.bytes(), kJfifCoding) << "the SMPTE prefix goes in front";
    EXPECT_TRUE(entry.isDictionaryEntry());
    EXPECT_EQ(entry.kind(), 36);
    EXPECT_EQ(entry.storedHash(), tnUL::hash(kJfifCoding));

    const tnUL copy(entry);
    EXPECT_FALSE(copy.isDictionaryEntry()) << "a copy belongs to whoever made it";
    EXPECT_EQ(copy.name(), L"JFIF Coding");
    EXPECT_EQ(copy.kind(), 36);
    EXPECT_EQ(copy.storedHash(), entry.storedHash());

    tnUL assigned;
    assigned = entry;
    EXPECT_FALSE(assigned.isDictionaryEntry());
    EXPECT_EQ(assigned.bytes(), kJfifCoding);
}

TEST(UniversalLabel, ReferenceSharesEntriesAndCopiesOtherLabels) {
    const tnUL entry(36, tailOf(kJfifCoding), L"JFIF Coding");
    const tnULRef shared(entry);
    EXPECT_EQ(&shared.label(), &entry);

    tnUL::Bytes typed = kJfifCoding;
    typed[15] = 0x07;
    // Built from bytes alone, this label is no dictionary entry and has no name, so the reference
    // copies it.
    const tnUL read(typed);
    tnULRef owned(read);
    EXPECT_NE(&owned.label(), &read);
    EXPECT_EQ(owned.label().bytes(), typed);
    EXPECT_TRUE(owned.label().name().empty());
    EXPECT_EQ(owned.bytes(), typed);

    const tnULRef copied(owned);
    EXPECT_NE(&copied.label(), &owned.label()) << "each reference owns its own copy";
    EXPECT_EQ(copied.bytes(), typed);

    // Releasing the held copy before reading the argument would leave nothing to copy from.
    owned.assign(owned.label());  // refers to the label it already holds
    EXPECT_EQ(owned.bytes(), typed);
    // Moves the reference from its own copy to the shared entry, whose address it then gives back.
    owned.assign(entry);
    EXPECT_EQ(&owned.label(), &entry);
    EXPECT_EQ(owned.bytes(), kJfifCoding);
}
