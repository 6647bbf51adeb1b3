/*
 * Checks the identifier classes: the byte layout of generated values, the stored hash, the pools
 * that keep one object per value, and the text forms. A pool deletes the objects it stores, so
 * those are made with new, while stack objects serve only as probes that match a stored value or
 * are merely looked up. Collisions are forced through a subclass that sets its own hash and counts
 * deletions.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tnException.h"
#include "tnUL.h"
#include "tnUMID.h"

namespace {

tnUMID::Value valueOf(std::uint8_t last);

// A UMID whose hash is forced, so that different values collide; it counts
// its deletions.
class ForcedHashUMID : public tnUMID {
public:
    ForcedHashUMID(std::uint8_t last, std::uint32_t hash, int* deletions)
        : tnUMID(valueOf(last)), m_deletions(deletions) {
        // Set before the object reaches a map, so the map sees this hash instead of one computed
        // from the bytes.
        storeHash(hash);
    }
    ~ForcedHashUMID() override { ++*m_deletions; }

private:
    int* m_deletions;
};

// Only the last of the 32 bytes varies: equal arguments give equal values, different ones differ
// in that byte alone.
tnUMID::Value valueOf(std::uint8_t last) {
    tnUMID::Value value{};
    value[31] = last;
    return value;
}

}  // namespace

TEST(MaterialIdentifier, GeneratedUmidsHaveTheBasicLayout) {
    tnUMID a, b;
    a.generate(0x0D);
    b.generate(0x06);
    const std::uint8_t label[] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01};
    for (const tnUMID* umid : {&a, &b}) {
        EXPECT_TRUE(std::equal(std::begin(label), std::end(label), umid->value().begin()));
        EXPECT_EQ(umid->value()[11], 0x23);
        EXPECT_EQ(umid->value()[12], 0x13);
        EXPECT_EQ(umid->value()[13] | umid->value()[14] | umid->value()[15], 0);
        // The UUID starts at byte 16, so byte 22 is its byte 6, the one the UID test below checks
        // as well.
        EXPECT_EQ(umid->value()[22] >> 4, 1);  // a time-based UUID, version nibble first
    }
    // Byte 10 carries the argument of generate, which is why the label compared above stops after
    // ten bytes.
    EXPECT_EQ(a.value()[10], 0x0D);
    EXPECT_EQ(b.value()[10], 0x06);
    // Compares the last 16 bytes only, since byte 10 would make the whole values differ anyway.
    EXPECT_FALSE(std::equal(a.value().begin() + 16, a.value().end(), b.value().begin() + 16));
    // Stored once computed; a changed value computes again.
    const std::uint32_t hash = a.hash();
    EXPECT_NE(hash, 0u);
    EXPECT_EQ(a.hash(), hash);
    a.setValue(b.value());
    EXPECT_EQ(a.hash(), b.hash());
}

TEST(MaterialIdentifier, InterningKeepsOneObjectPerValue) {
    tnUMIDMap map;
    auto* first = new tnUMID(valueOf(1));
    EXPECT_EQ(map.insert(first), first);
    tnUMID again(valueOf(1));
    EXPECT_EQ(map.insert(&again), first);  // the caller keeps its own
    EXPECT_EQ(map.findEqual(&again), first);
    tnUMID other(valueOf(2));
    // A miss returns the probe itself and not null, so a caller detects it by comparing pointers.
    EXPECT_EQ(map.findEqual(&other), &other);
}

TEST(MaterialIdentifier, CollidingValuesAreBothKeptAndEachFreedOnce) {
    int deletions = 0;
    {
        tnUMIDMap map;
        auto* a = new ForcedHashUMID(1, 77, &deletions);
        auto* b = new ForcedHashUMID(2, 77, &deletions);
        auto* c = new ForcedHashUMID(3, 77, &deletions);
        EXPECT_EQ(map.insert(a), a);
        EXPECT_EQ(map.insert(b), b);
        EXPECT_EQ(map.insert(c), c);
        // The size counts distinct hashes, not values: three objects under hash 77 make one entry.
        EXPECT_EQ(map.size(), 1u);
        ForcedHashUMID again(2, 77, &deletions);
        EXPECT_EQ(map.insert(&again), b);  // found within the same-hash set
        EXPECT_EQ(map.findEqual(c), c);
    }
    EXPECT_EQ(deletions, 4);  // a, b and c by the map, the probe by its scope
}

TEST(MaterialIdentifier, KeyMapsRefuseAnEmptyPool) {
    tnKlvKeyMap keys;
    tnKlvKey key(tnKlvKey::Value{1});
    // A lookup in a map that holds nothing throws, unlike a miss in a filled one; FAIL catches the
    // case where no exception comes.
    try {
        keys.findEqual(&key);
        FAIL();
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_ASSERTION);
        EXPECT_EQ(e.message(), L"empty pool");
    }
    // One stored key is enough for lookups to work: an equal key finds it, another gets its own
    // probe back.
    auto* stored = keys.insert(new tnKlvKey(tnKlvKey::Value{1}));
    EXPECT_EQ(keys.findEqual(&key), stored);
    tnKlvKey other(tnKlvKey::Value{2});
    EXPECT_EQ(keys.findEqual(&other), &other);
    EXPECT_EQ(key.hash(), tnUL::hash(key.value().data()));
}

TEST(MaterialIdentifier, UidsAndTheirTextForms) {
    tnUID uid;
    int owner = 0;
    uid.generate(&owner);
    EXPECT_EQ(uid.owner(), &owner);
    EXPECT_EQ(uid.hash(), tnUL::hash(uid.value().data()));
    EXPECT_EQ(uid.value()[6] >> 4, 1);  // version nibble where RFC 4122 puts it

    const tnUID::Value bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // The bytes are printed in stored order with no field swapped: 00 11 22 33 reads 00112233.
    EXPECT_EQ(guidText(bytes.data()), L"00112233-4455-6677-8899-aabbccddeeff");
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    tnUID(bytes).dump(file);
    // The stream's buffer and size are final only after the close, and the buffer is then the
    // caller's to free.
    std::fclose(file);
    // The dump groups four bytes at a time with dots and ends with a newline, unlike the dashed
    // form above.
    EXPECT_EQ(std::string(buffer, size), "00112233.44556677.8899aabb.ccddeeff\n");
    std::free(buffer);
}
