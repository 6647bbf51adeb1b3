/*
 * These tests pin the contents of the master codec list and its two lookups, by configuration name
 * and by codec bit. Positions, names and bits are checked as fixed values, so inserting, removing
 * or reordering an entry means updating the index tables here. Lookups are compared by address,
 * which proves that they return the list's own entry and not an equal one. One test also checks
 * that two list objects alive together share the same storage.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <set>
#include <string>

#include "StringUtilities.h"
#include "tnAttributeKeys.h"
#include "tnMasterCodecList.h"

namespace {

// A missing name comes back as empty text, which the name test below rejects explicitly.
std::wstring configName(const tnMasterCodecList::Entry& entry) {
    return entry.sampling.getString(tnAttributeKeys::kConfigName, L"");
}

}  // namespace

TEST(MasterCodecList, HoldsItsEntriesInTheirGroupsInOrder) {
    const tnMasterCodecList codecs;
    const auto& entries = codecs.entries();
    // This is an assertion that stops the test, because the table below indexes up to 128 and a
    // shorter list would be read out of bounds.
    ASSERT_EQ(entries.size(), 129u);
    // The first and last of each group: standard definition, 720p, 1080i,
    // 1080p, then 4K.
    const struct {
        // Each group's last index is followed directly by the next group's first, so the marks
        // also fix the group sizes: 28, 27, 31, 29 and 14 entries, which add up to 129.
        std::size_t index;
        const wchar_t* name;
    } marks[] = {{0, L"DV (25 Mb/s)"},
                 {27, L"Upscale to 1080i"},
                 {28, L"DNxHD 720p (60/120/145 Mb/s)"},
                 {54, L"MPEG-2 pass-through 720p"},
                 {55, L"DNxHD 1080i (120/145 Mb/s)"},
                 {85, L"MPEG-2 pass-through 1080i"},
                 {86, L"DNxHD 1080p (115/120/145 Mb/s)"},
                 {114, L"MPEG-2 pass-through 1080p"},
                 {115, L"XAVC LongGOP 4K 8Bit 420"},
                 {128, L"FFMPEG ffv1 (lossless)"}};
    for (const auto& mark : marks) EXPECT_EQ(entries[mark.index].displayName, mark.name) << mark.index;
}

TEST(MasterCodecList, EveryConfigNameFindsItsOwnEntry) {
    const tnMasterCodecList codecs;
    // A multiset keeps repeats, so count() can show that several entries share a display name.
    std::multiset<std::wstring> displayNames;
    for (const auto& entry : codecs.entries()) {
        const std::wstring name = configName(entry);
        ASSERT_FALSE(name.empty()) << tnUtils::Strings::ToUtf8(entry.displayName);
        // Comparing addresses makes this a uniqueness check as well: if two entries had the same
        // configuration name, the lookup could return only one of them and the other would fail
        // here.
        EXPECT_EQ(codecs.findByConfigName(name), &entry) << tnUtils::Strings::ToUtf8(name);
        displayNames.insert(entry.displayName);
    }
    // Shared display names, each with its own configuration.
    EXPECT_EQ(displayNames.count(L"DNxHD 1080p (36/45 Mb/s)"), 2u);
    EXPECT_EQ(displayNames.count(L"FFMPEG ffv1 (lossless)"), 4u);
    EXPECT_EQ(codecs.findByConfigName(L"no such configuration"), nullptr);
    EXPECT_EQ(codecs.findByConfigName(L""), nullptr);
}

TEST(MasterCodecList, CodecBitsClassesAndRatesOfTheOlderConfigurations) {
    const tnMasterCodecList codecs;
    // Collects the bits seen so far, so that each new one can be checked against all earlier ones.
    std::uint64_t mask = 0;
    int withBit = 0;
    for (const auto& entry : codecs.entries()) {
        // Zero means that the entry has no bit. It must be skipped, since its bit count is 0 and
        // the check for exactly one bit would fail.
        if (entry.codecBit == 0) continue;
        ++withBit;
        EXPECT_EQ(std::popcount(entry.codecBit), 1) << tnUtils::Strings::ToUtf8(entry.displayName);
        // This has to run before the bit is added to the mask; afterwards every entry would
        // collide with itself.
        EXPECT_EQ(mask & entry.codecBit, 0u) << tnUtils::Strings::ToUtf8(entry.displayName);
        mask |= entry.codecBit;
    }
    // The remaining 94 of the 129 entries have no bit and cannot be found by mask.
    EXPECT_EQ(withBit, 35);
    // Bits of configurations long gone belong to no entry.
    EXPECT_EQ(mask & 0x3240200440ULL, 0u);
    // The rows sample entries with and without a bit, and with open or zero rate limits, so a
    // shifted column in the list's data shows up. The columns after the bit are class, minimum
    // rate, maximum rate and rate family.
    const struct {
        std::size_t index;
        std::uint64_t bit;
        std::int32_t codecClass, minimum, maximum, family;
    } rows[] = {
        {1, 0x1, 1, 0, 0, 0},                        // DVCPRO (25 Mb/s)
        {9, 0x800, 2, 5000000, 50000000, 1},         // MPEG-2 Long GOP
        {15, 0, 0, 0, 0, 0},                         // JFIF 2:1
        {24, 0, 2, 800000, 10000000, 2},             // H.264/AVC Proxy SD
        {49, 0, 1, 0, 0, 5},                         // XAVC HD Long422 720p (mxf)
        {48, 0, 2, 0, 0, 0},                         // JPEG 2000 (Lossless) 720p
        {59, 0x2000000, 2, 20000000, 200000000, 1},  // MPEG-2 Long GOP 1080i
        {82, 0, 0, 0, 0, 0},                         // H.264/AVC pass-through 1080i
        {68, 0x400000000, 1, 0, 0, 0},               // AVC Intra Class 50 1080i
        {106, 0, 2, 5000000, 200000000, 3},          // H.264/AVC 1080p
        {127, 0, 2, 0, 0, 0},                        // Downscale to 1080p
    };
    for (const auto& row : rows) {
        const auto& entry = codecs.entries()[row.index];
        const std::string name = tnUtils::Strings::ToUtf8(entry.displayName);
        EXPECT_EQ(entry.codecBit, row.bit) << name;
        EXPECT_EQ(entry.codecClass, row.codecClass) << name;
        EXPECT_EQ(entry.minimumBitRate, row.minimum) << name;
        EXPECT_EQ(entry.maximumBitRate, row.maximum) << name;
        EXPECT_EQ(entry.rateFamily, row.family) << name;
    }
}

TEST(MasterCodecList, ALaterHoldSharesTheListUntilTheLastIsGivenBack) {
    const tnMasterCodecList first;
    // The address is kept so that later checks can tell shared storage from a fresh copy with
    // equal contents.
    const tnMasterCodecList::Entry* entry = &first.entries().front();
    {
        const tnMasterCodecList second;
        EXPECT_EQ(&second.entries().front(), entry);
    }
    // Reading the list again after the inner object has gone shows that its destruction did not
    // release or rebuild what the first object still uses.
    ASSERT_EQ(first.entries().size(), 129u);
    EXPECT_EQ(&first.entries().front(), entry);
}

TEST(MasterCodecList, ACodecBitFindsTheConfigurationItStoodFor) {
    const tnMasterCodecList codecs;
    // A mask must match one entry's bit exactly. 0x3 combines two bits and finds nothing, although
    // 0x1 alone finds DVCPRO, and 0x40 belongs to no entry.
    const struct {
        std::uint64_t mask;
        const wchar_t* displayName;  // null: none
    } cases[] = {
        {0x80, L"DV (25 Mb/s)"},
        {0x1, L"DVCPRO (25 Mb/s)"},
        {0x100000000, L"AVC Intra Class 100 720p"},
        {0x40000000000, L"XDCAM 35 EX 720p"},
        {0x10000000000, L"XDCAM HD 50 1080i"},
        // Most entries have no bit: 0 names none of them.
        {0, nullptr},
        {0x40, nullptr},
        {0x3, nullptr},
    };
    for (const auto& c : cases) {
        const tnMasterCodecList::Entry* entry = codecs.findByChoiceMask(c.mask);
        if (!c.displayName) {
            EXPECT_EQ(entry, nullptr) << c.mask;
            // Rows expecting no entry stop here, because the checks below dereference the result.
            continue;
        }
        ASSERT_NE(entry, nullptr) << c.mask;
        EXPECT_EQ(entry->displayName, c.displayName) << c.mask;
        // Finding the entry again by its configuration name must give the same address, which ties
        // the two lookups together.
        EXPECT_EQ(entry, codecs.findByConfigName(configName(*entry)));
    }
}
