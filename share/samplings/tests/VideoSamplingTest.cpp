/*
 * Checks samplings, which are sets of keyed attributes, and the lists that hold them, against
 * literal expected values. The tests build small samplings, partly with two local builders, and
 * often change or drop a single key so that a result can be traced to it. Two questions recur in
 * opposite directions: whether a sampling holds the keys of a pattern, and whether the pattern
 * holds the keys of the sampling. The list searches rest on the same distinction and return a
 * pointer to an entry, or null. No state is shared between tests, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVS.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// Matches whatever integer stands on the other side, in a stored attribute as well as in a value
// passed for comparison.
constexpr std::int32_t kAnyInt = tnAttributes::kWildcardInt;

tnVS sampling(const wchar_t* family, const wchar_t* codec, std::int32_t width, std::int32_t bitDepth) {
    tnVS vs(family, codec);
    vs.set(keys::kStoredWidth, width);
    vs.set(keys::kBitDepth, bitDepth);
    return vs;
}

}  // namespace

TEST(VideoSampling, WildcardHoldsTheKeysOfACompleteSampling) {
    const tnVS pattern = tnVS::wildcard();
    EXPECT_EQ(pattern.toXmlText(),
              L"<tnVS>\n"
              L"<attr_int id=\"bit depth\">2147483647</attr_int>\n"
              L"<attr_str id=\"codec\">*</attr_str>\n"
              L"<attr_int id=\"display height\">2147483647</attr_int>\n"
              L"<attr_int id=\"display width\">2147483647</attr_int>\n"
              L"<attr_str id=\"family\">*</attr_str>\n"
              L"<attr_str id=\"scan\">*</attr_str>\n"
              L"<attr_int id=\"stored height\">2147483647</attr_int>\n"
              L"<attr_int id=\"stored width\">2147483647</attr_int>\n"
              L"</tnVS>\n");
    // A sampling that holds every one of those keys covers the pattern; one
    // that lacks a key does not.
    tnVS complete = sampling(L"dv", L"dv25", 720, 8);
    for (const auto* key : {&keys::kStoredHeight, &keys::kDisplayWidth, &keys::kDisplayHeight}) {
        complete.set(*key, 576);
    }
    complete.set(keys::kScan, keys::kScanInterlace);
    EXPECT_TRUE(complete.covers(pattern));
    // Seven of the eight keys are left. A wildcard in the pattern still demands its key.
    complete.remove(keys::kDisplayHeight);
    EXPECT_FALSE(complete.covers(pattern));
}

TEST(VideoSampling, CoversAPresetThroughWildcards) {
    const tnVS preset = sampling(L"dnxhd", L"dnxhd", 1920, 10);
    // The wildcard sits in the covering sampling this time, so a depth of 10 in the preset is
    // accepted.
    tnVS described = sampling(L"dnxhd", L"dnxhd", 1920, kAnyInt);
    EXPECT_TRUE(described.covers(preset));
    described.set(keys::kBitDepth, 8);
    EXPECT_FALSE(described.covers(preset));
    // A missing key is not read as a wildcard: without a bit depth the answer stays false, as it
    // was for 8 against 10.
    described.remove(keys::kBitDepth);
    EXPECT_FALSE(described.covers(preset));
}

TEST(VideoSampling, SameCodecComparesFamilyAndCodecOnly) {
    const struct {
        const char* what;
        tnVS a, b;
        bool same;
    } cases[] = {
        {"sizes differ", sampling(L"dv", L"dv25", 720, 8), sampling(L"dv", L"dv25", 1440, 10), true},
        {"codec differs", sampling(L"dv", L"dv25", 720, 8), sampling(L"dv", L"dvcpro50", 720, 8), false},
        {"family differs", tnVS(L"mpeg4", L"h264"), tnVS(L"ffmpeg", L"h264"), false},
        {"case differs", tnVS(L"dv", L"DV25"), tnVS(L"dv", L"dv25"), false},
        {"a wildcard is a text like any other", tnVS(L"dv", L"*"), tnVS(L"dv", L"dv25"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a.isSameCodec(c.b), c.same);
        EXPECT_EQ(c.b.isSameCodec(c.a), c.same);
    }
    // The family equals that of the other sampling, so a family difference cannot settle the
    // comparison before the missing codec is noticed.
    tnVS noCodec;
    noCodec.set(keys::kFamily, L"dv");
    try {
        tnVS(L"dv", L"dv25").isSameCodec(noCodec);
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.message(), L"Attribute \"codec\" not found");
    }
}

TEST(VideoSampling, DumpListsKeysInAscendingOrder) {
    tnVS vs;
    vs.set(keys::kFamily, L"dv");
    vs.set(keys::kBitRate, 25000000);
    EXPECT_EQ(vs.toXmlText(),
              L"<tnVS>\n<attr_int id=\"bit rate\">25000000</attr_int>\n<attr_str id=\"family\">dv</attr_str>\n"
              L"</tnVS>\n");
    EXPECT_EQ(tnVS().toXmlText(), L"<tnVS>\n</tnVS>\n");
}

TEST(VideoSampling, CopiesFromAnyAttributeSet) {
    tnAttributes attributes;
    attributes.set(keys::kCodec, L"yuv");
    attributes.set(keys::kYuvType, L"v210");
    tnVS vs(attributes);
    attributes.set(keys::kCodec, L"dv25");
    EXPECT_TRUE(vs.isEqual(keys::kCodec, L"yuv"));
    EXPECT_EQ(vs.size(), 2u);
}

TEST(VideoSampling, FrontOrDefaultAddsAnEmptySamplingToAnEmptyList) {
    std::vector<tnVS> none;
    // The reference leads into the vector itself, as the write through it shows below, so it holds
    // only until the vector reallocates.
    tnVS& first = tnVideoSamplingHelper::frontOrDefault(none);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(first.empty());
    first.set(keys::kFamily, L"dv");
    EXPECT_TRUE(none[0].isEqual(keys::kFamily, L"dv"));

    std::vector<tnVS> two{tnVS(L"dv", L"dv25"), tnVS(L"mpeg2", L"mpeg2")};
    EXPECT_TRUE(tnVideoSamplingHelper::frontOrDefault(two).isEqual(keys::kCodec, L"dv25"));
    EXPECT_EQ(two.size(), 2u);
}

TEST(VideoSamplingList, EntriesAreCopiesInTheOrderAdded) {
    tnVSList list;
    EXPECT_TRUE(list.empty());
    tnVS vs(L"dv", L"dv25");
    list.add(vs);
    vs.set(keys::kCodec, L"dvcpro50");
    list.add(vs);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list.at(0)->isEqual(keys::kCodec, L"dv25"));
    EXPECT_TRUE(list.at(1)->isEqual(keys::kCodec, L"dvcpro50"));

    tnVSList copy(list);
    copy.at(0)->set(keys::kCodec, L"changed");
    EXPECT_TRUE(list.at(0)->isEqual(keys::kCodec, L"dv25"));
    // Assignment has to discard the changed entry and clone those of the source, hence the pointer
    // comparison besides the value.
    copy = list;
    EXPECT_TRUE(copy.at(0)->isEqual(keys::kCodec, L"dv25"));
    EXPECT_NE(copy.at(0).get(), list.at(0).get());

    // With two entries, 2 is the first index past the end and 100 lies far beyond it; both must
    // give the same error.
    for (std::size_t index : {std::size_t{2}, std::size_t{100}}) {
        try {
            list.at(index);
            ADD_FAILURE() << index;
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_FAIL);
            EXPECT_EQ(e.message(), L"deque subscript out of range");
        }
    }
    EXPECT_THROW(tnVSList().at(0), tnException);
}

TEST(VideoSamplingList, FindMatchingAndCovering) {
    tnVSList list;
    tnVS withScan(L"dv", L"dv25");
    withScan.set(keys::kScan, keys::kScanInterlace);
    list.add(withScan);
    list.add(tnVS(L"mpeg2", L"mpeg2"));
    list.add(tnVS(L"dv", L"dvcpro50"));

    const tnVS pattern(L"dv", L"*");
    // Matching: every key of the entry is in the pattern, so the entry with
    // "scan" is skipped. Covering: the pattern's keys are in the entry.
    ASSERT_NE(list.findMatching(pattern), nullptr);
    EXPECT_TRUE(list.findMatching(pattern)->isEqual(keys::kCodec, L"dvcpro50"));
    ASSERT_NE(list.findCovering(pattern), nullptr);
    EXPECT_TRUE(list.findCovering(pattern)->isEqual(keys::kCodec, L"dv25"));

    // No entry has this family, and the codec wildcard cannot make up for that; the searches
    // report it with null, not an exception.
    EXPECT_EQ(list.findMatching(tnVS(L"jfif", L"*")), nullptr);
    EXPECT_EQ(list.findCovering(tnVS(L"jfif", L"*")), nullptr);
    EXPECT_EQ(tnVSList().findCovering(pattern), nullptr);
}

namespace {

// The codec text is just a label by which the tests below recognise an entry. The height goes to
// the display height; the stored height is not set here.
tnVS configEntry(const wchar_t* codec, std::int32_t width, std::int32_t height, std::int32_t configDefault) {
    tnVS vs(L"mpeg2", codec);
    vs.set(keys::kStoredWidth, width);
    vs.set(keys::kDisplayHeight, height);
    vs.set(keys::kScan, keys::kScanInterlace);
    vs.set(keys::kConfigDefault, configDefault);
    return vs;
}

}  // namespace

TEST(VideoSamplingList, ConfigurationDefaultsByRasterClass) {
    tnVSList list;
    // Right raster but value 0, so the search for class 3 has to pass over it and stop at
    // hd-first.
    list.add(configEntry(L"hd-not-default", 1920, 1080, 0));
    list.add(configEntry(L"sd", 720, 576, 1));
    list.add(configEntry(L"hd-first", 1920, 1080, 1));
    // A value of 5 counts as a default just as 1 does, which is why three entries are collected
    // below.
    list.add(configEntry(L"hd-second", 1920, 1080, 5));
    list.add(tnVS(L"dv", L"no-key"));

    ASSERT_NE(list.findConfigDefault(3), nullptr);
    EXPECT_TRUE(list.findConfigDefault(3)->isEqual(keys::kCodec, L"hd-first"));
    // The result points at the list's own entry and not at a copy, so it is valid only as long as
    // that entry.
    EXPECT_EQ(list.findConfigDefault(3), list.at(2).get());
    ASSERT_NE(list.findConfigDefault(1), nullptr);
    EXPECT_TRUE(list.findConfigDefault(1)->isEqual(keys::kCodec, L"sd"));
    EXPECT_EQ(list.findConfigDefault(4), nullptr);
    EXPECT_EQ(tnVSList().findConfigDefault(1), nullptr);

    const tnVSList defaults = tnVSList::configDefaults(list);
    ASSERT_EQ(defaults.size(), 3u);
    EXPECT_TRUE(defaults.at(0)->isEqual(keys::kCodec, L"sd"));
    EXPECT_TRUE(defaults.at(2)->isEqual(keys::kCodec, L"hd-second"));
    EXPECT_NE(defaults.at(0).get(), list.at(1).get());  // copies, not shared

    tnVS text = configEntry(L"text", 720, 576, 0);
    // The key now holds text. Placed last, the entry is reached only by a search that found
    // nothing before it.
    text.set(keys::kConfigDefault, L"1");
    list.add(text);
    EXPECT_NO_THROW(list.findConfigDefault(1));  // found before the text entry
    // No entry is of class 4, so the search runs on to the text value and fails on its type;
    // collecting the defaults reads that far as well.
    EXPECT_THROW(list.findConfigDefault(4), tnException);
    EXPECT_THROW(tnVSList::configDefaults(list), tnException);
}

TEST(VideoSampling, ValueReaders) {
    tnVS vs = configEntry(L"c", 720, 576, 1);
    EXPECT_EQ(vs.intValue(keys::kStoredWidth), 720);
    EXPECT_EQ(vs.stringValue(keys::kCodec), L"c");
    EXPECT_THROW(vs.intValue(keys::kCodec), tnException);
    EXPECT_THROW(vs.stringValue(keys::kBrand), tnException);
    EXPECT_TRUE(vs.isConfigDefault());
    vs.set(keys::kConfigDefault, 0);
    EXPECT_FALSE(vs.isConfigDefault());
    EXPECT_FALSE(tnVS(L"dv", L"dv25").isConfigDefault());

    EXPECT_TRUE(vs.matchesValue(keys::kStoredWidth, tnAttributes::Value(720)));
    EXPECT_TRUE(vs.matchesValue(keys::kStoredWidth, tnAttributes::Value(kAnyInt)));
    EXPECT_FALSE(vs.matchesValue(keys::kStoredWidth, tnAttributes::Value(1920)));
    // The text 720 is not converted to a number, so it does not match the integer 720.
    EXPECT_FALSE(vs.matchesValue(keys::kStoredWidth, tnAttributes::Value(L"720")));
    EXPECT_FALSE(vs.matchesValue(keys::kBrand, tnAttributes::Value(L"*")));  // missing key
    vs.set(keys::kCodec, L"*");
    EXPECT_TRUE(vs.matchesValue(keys::kCodec, tnAttributes::Value(L"h264")));
}
