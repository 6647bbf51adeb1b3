/*
 * Pins how tnUL labels are hashed, found in tnULDictionary, printed, and held by tnULRef. A lookup
 * answers with the address of a shared dictionary entry, or with the key it was given when nothing
 * matches, so the tests compare addresses and not only bytes. A reference adds its own last four
 * bytes to a label and copies labels that are not dictionary entries. The remaining tests build
 * small tables of their own, so the shared dictionary keeps its contents.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "tnUL.h"

namespace {

// Bytes not listed stay zero, so `bytesOf({1})` is a 1 followed by zeros. The index is not
// checked: the list must not be longer than the array.
tnUL::Bytes bytesOf(std::initializer_list<int> values) {
    tnUL::Bytes out{};
    std::size_t i = 0;
    for (int v : values) out[i++] = static_cast<std::uint8_t>(v);
    return out;
}

// Takes a plain function pointer and an untyped object, so one helper serves labels and
// dictionaries. The lambdas passed in therefore cannot capture anything and must cast the pointer
// back to the type that was handed over.
std::string captured(void (*write)(std::FILE*, const void*), const void* object) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    write(file, object);
    // Closing comes before the text is built, because `buffer` and `size` are only settled once
    // the stream is flushed or closed. The memory then belongs to the caller, hence the free
    // below.
    std::fclose(file);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

}  // namespace

TEST(UniversalLabel, HashMatchesTheTestVectors) {
    struct Case {
        tnUL::Bytes bytes;
        std::uint32_t hash;
    };
    const Case cases[] = {
        {{}, 0x465C7E7B},
        {bytesOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), 0x2C2CE7C8},
        {bytesOf({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0, 0}),
         0x1B3214ED},
    };
    for (const auto& c : cases) {
        // The static function and the value stored by the constructor must agree, since the same
        // vectors are held against both.
        EXPECT_EQ(tnUL::hash(c.bytes.data()), c.hash);
        EXPECT_EQ(tnUL(c.bytes).storedHash(), c.hash);
    }
}

TEST(UniversalLabel, DictionaryHoldsEveryEntryUnderItsOwnHash) {
    auto& dictionary = tnULDictionary::instance();
    EXPECT_EQ(dictionary.size(), static_cast<std::size_t>(ul::Count));
    // The line above compares with the enumeration; this number is fixed, so adding or removing an
    // entry means changing it here and in the set check below.
    EXPECT_EQ(dictionary.size(), 165u);
    EXPECT_EQ(dictionary.refusedCount(), 0u);
    std::set<const tnUL*> seen;
    std::uint32_t previous = 0;
    // next() takes no argument, so the position of the walk is not held by the caller. Labels must
    // come in ascending hash order, and the set shows that none is visited twice.
    for (const tnUL* label = dictionary.first(); label; label = dictionary.next()) {
        EXPECT_TRUE(label->isDictionaryEntry());
        EXPECT_GE(label->storedHash(), previous);
        previous = label->storedHash();
        seen.insert(label);
    }
    EXPECT_EQ(seen.size(), 165u);
    EXPECT_EQ(tnULDictionary::entry(ul::LegacyTimecode).bytes()[0], 0x80);
    EXPECT_EQ(tnULDictionary::entry(ul::XACVSubdescriptor).kind(), 52);
}

TEST(UniversalLabel, LookupClearsTrailingBytesDownToByteEleven) {
    const auto& dictionary = tnULDictionary::instance();
    struct Case {
        tnUL::Bytes key;
        // lookup answers a miss with the pointer it was given, so a result can live no longer than
        // the key.
        const tnUL* expected;  // null: the key itself
    };
    // Byte 14 is 0x04 here and zero in the entry, so the key matches only after its tail has been
    // cleared.
    const auto header =
        bytesOf({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00});
    auto version2 = header;
    version2[7] = 0x02;
    const auto d10 =
        bytesOf({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x02, 0x02, 0x01, 0x02, 0x01, 0x00});
    // Differs from `d10` in byte 14 alone and yet has to find another entry. Clearing that byte
    // before trying the key as it stands would make the two keys equal.
    auto mpeg = d10;
    mpeg[14] = 0x05;
    auto fill1 = tnULDictionary::entry(ul::FillV1).bytes();
    auto ewcShort = tnULDictionary::entry(ul::AvidEWCAudioContainerCP).bytes();
    ewcShort[15] = 0x00;
    const Case cases[] = {
        {header, &tnULDictionary::entry(ul::PartitionPackHeader)},
        {version2, nullptr},  // byte 7 is compared
        {d10, &tnULDictionary::entry(ul::D10422PML)},
        {mpeg, &tnULDictionary::entry(ul::MPEG2422PML)},
        {fill1, &tnULDictionary::entry(ul::FillV1)},
        {tnULDictionary::entry(ul::FillV2).bytes(), &tnULDictionary::entry(ul::FillV2)},
        {ewcShort, nullptr},  // an entry with FF bytes matches only those bytes
        {bytesOf({0x06, 0x0E, 0x2B, 0x34, 0x7F}), nullptr},
    };
    for (const auto& c : cases) {
        const tnUL key(c.key);
        const tnUL* found = dictionary.lookup(&key);
        EXPECT_EQ(found, c.expected ? c.expected : &key);
        EXPECT_EQ(key.bytes(), c.key);  // never changed
    }
    EXPECT_EQ(tnULDictionary::entry(ul::FillV1).name(), L"fill");
    EXPECT_EQ(tnULDictionary::entry(ul::FillV1).kind(), 44);
    EXPECT_NE(&tnULDictionary::entry(ul::FillV1), &tnULDictionary::entry(ul::FillV2));
    // The key's byte 14 differs from the entry's, so this holds only if resolvesTo uses the
    // matching of lookup and not a plain comparison of bytes.
    EXPECT_TRUE(dictionary.resolvesTo(tnUL(header), tnULDictionary::entry(ul::PartitionPackHeader)));
}

TEST(UniversalLabel, OwnTablesCountRefusalsAndReportCollisions) {
    tnULDictionary table;
    auto* a = table.insert(new tnUL(bytesOf({1})));
    tnUL twin(bytesOf({1}));
    tnUL twin2(bytesOf({1}));
    // A refused label is handed back just as an accepted one is, so the return value does not tell
    // the two apart; refusedCount does.
    EXPECT_EQ(table.insert(&twin), &twin);
    table.insert(&twin2);
    table.insert(new tnUL(bytesOf({2})));
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.refusedCount(), 2u);
    // The test does not assume which of the two labels has the lower hash. The order of the calls
    // matters: first() starts the walk that next() continues.
    EXPECT_EQ(table.first() == a || table.next() == a, true);
    // Three labels with the same bytes were offered, one kept and two refused, and the report says
    // 3 collisions, so the kept one counts as well. A table without refusals reports 0.
    const std::string stats =
        captured([](std::FILE* f, const void* t) { static_cast<const tnULDictionary*>(t)->dumpStatistics(f); }, &table);
    EXPECT_EQ(stats, "---------------------\n2 hashes 3 collisions\n---------------------\n");
    tnULDictionary plain;
    plain.insert(new tnUL(bytesOf({3})));
    EXPECT_EQ(
        captured([](std::FILE* f, const void* t) { static_cast<const tnULDictionary*>(t)->dumpStatistics(f); }, &plain),
        "---------------------\n1 hashes 0 collisions\n---------------------\n");
}

TEST(UniversalLabel, DumpsWriteTheirTextForms) {
    // Sixteen different bytes make any swap visible. The words are built with the first byte
    // highest: 00 11 22 33 gives 0x00112233.
    const tnUL label(
        bytesOf({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    EXPECT_EQ(captured([](std::FILE* f, const void* l) { static_cast<const tnUL*>(l)->dump(f); }, &label),
              "00112233.44556677.8899aabbccddeeff\n");
    EXPECT_EQ(captured([](std::FILE* f, const void* l) { static_cast<const tnUL*>(l)->dumpWords(f); }, &label),
              "/*0x00112233,*/0x44556677, 0x8899aabb, 0xccddeeff");
}

TEST(UniversalLabel, ReferencesKeepTheTailAsReadAndOwnOnlyTheirCopies) {
    const auto header =
        bytesOf({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00});
    const tnUL read(header);
    const tnUL* entry = tnULDictionary::instance().lookup(&read);
    {
        // Lives in a block of its own so that it is destroyed before the entry is read again
        // below. Its destructor may free the copy made by assign, but never the dictionary's
        // entry.
        tnULRef ref(*entry);
        // The tail starts at byte 12, so index 2 is byte 14. Writing it changes what bytes()
        // returns, while label() remains the shared entry.
        ref.tail()[2] = 0x04;  // the file's byte 14
        EXPECT_EQ(&ref.label(), entry);
        EXPECT_EQ(ref.bytes(), header);
        ref.assign(read);  // an unknown label: a copy of its own
        EXPECT_NE(&ref.label(), &read);
        EXPECT_FALSE(ref.label().isDictionaryEntry());
    }
    EXPECT_TRUE(entry->isDictionaryEntry());
}

TEST(UniversalLabel, AReferenceMayBeGivenTheLabelItHolds) {
    const auto bytes = bytesOf({0x06, 0x0E, 0x2B, 0x34, 0x7F, 0x7F, 0x7F, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8});
    // The temporary is gone after this line, so the reference must hold a copy.
    tnULRef ref{tnUL(bytes)};
    // The argument is the very copy the reference owns. Freeing the old label before copying the
    // new one would read released memory.
    ref.assign(ref.label());
    EXPECT_EQ(ref.bytes(), bytes);
    EXPECT_FALSE(ref.label().isDictionaryEntry());
}

TEST(UniversalLabel, AReferenceWithATailOfItsOwn) {
    const tnUL& entry = tnULDictionary::entry(ul::JFIFCoding);
    // The four bytes given replace bytes 12 to 15 in bytes(), and the entry itself is still the
    // one referred to.
    const tnULRef ref(entry, {0x02, 0x01, 0x04, 0x03});
    EXPECT_EQ(&ref.label(), &entry);
    EXPECT_EQ(ref.bytes(), bytesOf({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0E, 0x04, 0x02, 0x01, 0x02, 0x01,
                                    0x04, 0x03}));
}
