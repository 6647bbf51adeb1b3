// The per-codec MXF attribute classes: the labels, descriptor values,
// geometry and Avid ids each hands the writers, checked byte for byte
// against the published label values.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "JfifType.h"
#include "MemoryEssence.h"
#include "tnAttributeKeys.h"
#include "tnMxf.h"
#include "tnMxfAttr.h"
#include "tnVideoSampling2.h"
#include "tnVideoSampling2Configs.h"
#include "tnVideoSampling2H264.h"

namespace {

namespace keys = tnAttributeKeys;

// Builds the dotted upper-case form that the expected labels are written in. Two digits, the dot
// and the terminator fill the four characters of part exactly. The last dot is removed
// unconditionally, so at least one byte must be passed.
std::string hex(const tnUL::Bytes& bytes) {
    std::string text;
    char part[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(part, sizeof part, "%02X.", byte);
        text += part;
    }
    text.pop_back();
    return text;
}

// An absent label becomes the text "none", so a table row can expect a missing label through the
// same string comparison as a present one, and a null pointer is not dereferenced. The second
// overload does the same for the reference type that coding labels use.
std::string hex(const std::unique_ptr<tnUL>& label) { return label ? hex(label->bytes()) : "none"; }
std::string hex(const std::unique_ptr<tnULRef>& label) { return label ? hex(label->bytes()) : "none"; }

// Builds a sampling from literal keys. Each key goes through keys::lowered first, which lets rows
// write mixed-case names such as "H.264 Profile" while lookups elsewhere use the keys:: constants.
// Texts are stored before numbers, and a key that is not listed stays unset, which several tests
// rely on.
tnVS sampling(std::initializer_list<std::pair<const wchar_t*, std::wstring>> texts,
              std::initializer_list<std::pair<const wchar_t*, std::int32_t>> numbers) {
    tnVS vs;
    for (const auto& [key, value] : texts) vs.set(keys::lowered(key), value);
    for (const auto& [key, value] : numbers) vs.set(keys::lowered(key), value);
    return vs;
}

// Only the flags go through the constructor; sampling, rate and aspect are assigned afterwards, so
// nothing derived from them can be expected at construction time. The attribute receives its own
// copy of the sampling, and later changes to vs do not reach it. The default aspect 2 is expected
// as 16:9 in the XAVC case, and 1 as 4:3 in the IMX case.
template <typename Attr>
Attr make(const tnVS& vs, EFrameRate rate, std::uint64_t flags = 0, std::int32_t aspect = 2) {
    Attr attr(flags);
    attr.m_Sampling = vs;
    attr.m_FrameRate = rate;
    attr.m_Aspect = aspect;
    return attr;
}

// Holds one essenceLabels answer. The three pointers start out null, so a label that the call does
// not supply can be told from one it does. The struct owns the labels, which keeps them valid
// after the attribute has gone.
struct Labels {
    tnResult result = 0;
    std::unique_ptr<tnUL> container;
    std::unique_ptr<tnULRef> coding;
    std::unique_ptr<tnUL> key;
};

// Takes the attribute by non-const reference because essenceLabels may rewrite the sampling inside
// it: the IMX test reads the promoted bit rate back from m_Sampling after this call. The argument
// order is container, coding, key.
Labels labelsOf(tnMxfAttr& attr, bool frameWrapped) {
    Labels labels;
    labels.result = attr.essenceLabels(frameWrapped, labels.container, labels.coding, labels.key);
    return labels;
}

// An in-memory MXF object for descriptors to be built on. The member order matters: members are
// initialised in declaration order, and the initialiser of mxf reads essence, so swapping the two
// would hand create an unconstructed pointer. A Wrapper should be declared before the descriptors
// that refer to its mxf, so that it is destroyed after them.
struct Wrapper {
    std::shared_ptr<MemoryEssence> essence = std::make_shared<MemoryEssence>();
    std::shared_ptr<tnMxf> mxf = tnMxf::create(essence);
};

// Display and stored size are given the same height, so any difference a descriptor shows between
// them was worked out by the attribute class. No bit rate is set here; a test adds one, or leaves
// it out to see the default.
tnVS imx(std::int32_t height) {
    return sampling({{L"family", L"mpeg2"},
                     {L"codec", L"mpeg2"},
                     {L"brand", L"imx"},
                     {L"scan", L"interlace"},
                     {L"chroma sampling", L"422"}},
                    {{L"display width", 720},
                     {L"display height", height},
                     {L"stored width", 720},
                     {L"stored height", height},
                     {L"mpeg max gop length", 1}});
}

TEST(MxfAttr, ImxIsPromotedToTheNearestD10RateAndLabelledAsD10) {
    struct Case {
        std::int32_t bitRate;  // 0: none
        std::int32_t promoted;
        tnResult result;
    };
    // The D10 rates reached here are 30, 40 and 50 Mbit/s. A missing rate becomes 30000000.
    // 44999999 lies just under the midpoint between 40 and 50 million and drops to 40000000, while
    // the exact midpoint 45000000 has no nearest rate: it is reported as unsupported and stays as
    // it was.
    for (const Case& c : {Case{0, 30000000, 0}, Case{44999999, 40000000, 0},
                          Case{45000000, 45000000, tnMxfAttr::kUnsupported}, Case{50000000, 50000000, 0}}) {
        SCOPED_TRACE(c.bitRate);
        tnVS vs = imx(608);
        // Zero marks the row without a bit rate, so the key is left out entirely instead of being
        // stored as 0.
        if (c.bitRate != 0) vs.set(keys::kBitRate, c.bitRate);
        auto attr = make<tnMxfMpegAttr>(vs, TN_FR_25, 1);
        const Labels labels = labelsOf(attr, true);
        EXPECT_EQ(labels.result, c.result);
        // Read after labelsOf on purpose: make stores the sampling unchanged, and it is
        // essenceLabels that writes the promoted rate back into it.
        EXPECT_EQ(attr.m_Sampling.getInt(keys::kBitRate, 0), c.promoted);
    }
    struct Rate {
        EFrameRate rate;
        const char* container;
        const char* coding;
    };
    // With the bit rate held at 50000000, only the frame rate varies. Going from 25 to 29.97
    // changes the next-to-last byte of the container label and the last byte of the coding label
    // from 01 to 02, while the element key stays the same.
    for (const Rate& r : {Rate{TN_FR_25, "06.0E.2B.34.04.01.01.01.0D.01.03.01.02.01.01.01",
                               "06.0E.2B.34.04.01.01.01.04.01.02.02.01.02.01.01"},
                          Rate{TN_FR_29_97, "06.0E.2B.34.04.01.01.01.0D.01.03.01.02.01.02.01",
                               "06.0E.2B.34.04.01.01.01.04.01.02.02.01.02.01.02"}}) {
        tnVS vs = imx(608);
        vs.set(keys::kBitRate, 50000000);
        auto attr = make<tnMxfMpegAttr>(vs, r.rate, 1);
        const Labels labels = labelsOf(attr, true);
        EXPECT_EQ(labels.result, TN_S_OK);
        EXPECT_EQ(hex(labels.container), r.container);
        EXPECT_EQ(hex(labels.coding), r.coding);
        EXPECT_EQ(hex(labels.key), "06.0E.2B.34.01.02.01.01.0D.01.03.01.05.01.01.00");
    }
}

TEST(MxfAttr, MpegCodingLabelsAndProfileAndLevelFollowRasterChromaAndLevel) {
    struct Case {
        std::int32_t height;
        const wchar_t* chroma;
        const wchar_t* level;
        const char* coding;
        std::uint8_t profileAndLevel;
    };
    // At 1080 lines with 420 chroma the level decides: high1440 gives 05 in byte 13 of the coding
    // label (counted from 0) and 0x46, high gives 03 and 0x44. Changing the chroma to 422 at level
    // high moves these to 04 and 0x82. Byte 7 also differs, 08 for high1440 and 03 for the others,
    // so whole labels are compared.
    const Case cases[] = {
        {1080, L"420", L"high1440", "06.0E.2B.34.04.01.01.08.04.01.02.02.01.05.03.00", 0x46},
        {1080, L"420", L"high", "06.0E.2B.34.04.01.01.03.04.01.02.02.01.03.03.00", 0x44},
        {1080, L"422", L"high", "06.0E.2B.34.04.01.01.03.04.01.02.02.01.04.03.00", 0x82},
        {576, L"420", L"main", "06.0E.2B.34.04.01.01.03.04.01.02.02.01.02.03.00", 0x85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        // The width follows from the height, 1920 for 1080 lines and 720 otherwise, so a row needs
        // to name only one dimension. The GOP length of 12 makes this long-GOP material, in
        // contrast to the length of 1 in the IMX sampling.
        const tnVS vs = sampling({{L"family", L"mpeg2"},
                                  {L"codec", L"mpeg2"},
                                  {L"scan", L"interlace"},
                                  {L"chroma sampling", c.chroma},
                                  {L"mpeg2 level", c.level}},
                                 {{L"display width", c.height == 1080 ? 1920 : 720},
                                  {L"display height", c.height},
                                  {L"mpeg max gop length", 12},
                                  {L"bit rate", 50000000}});
        auto attr = make<tnMxfLongGopMpegAttr>(vs, TN_FR_25);
        const Labels labels = labelsOf(attr, false);
        EXPECT_EQ(labels.result, TN_S_OK);
        EXPECT_EQ(hex(labels.coding), c.coding);
        // Container and key do not depend on the row: raster, chroma and level show up only in the
        // coding label. The trailing 02 of the container belongs to the clip-wrapped form
        // requested by passing false.
        EXPECT_EQ(hex(labels.container), "06.0E.2B.34.04.01.01.02.0D.01.03.01.02.04.60.02");
        EXPECT_EQ(hex(labels.key), "06.0E.2B.34.01.02.01.01.0D.01.03.01.15.01.06.00");
        Wrapper wrapper;
        MXFmpeg2EssenceDescriptor descriptor(*wrapper.mxf);
        attr.fillDescriptor(descriptor);
        EXPECT_EQ(descriptor.profileAndLevel, c.profileAndLevel);
        // Bit rate and GOP length reach the descriptor straight from the sampling, so the values
        // 50000000 and 12 set above must come back unaltered.
        EXPECT_EQ(descriptor.avidBitRate, 50000000u);
        EXPECT_EQ(descriptor.maxGop, 12);
    }
}

TEST(MxfAttr, MpegGeometryOfA608LineImxPicture) {
    tnVS vs = imx(608);
    vs.set(keys::kBitRate, 30000000);
    // The last argument selects aspect 1, which is expected as 4:3 below. The bit rate is already
    // an exact D10 rate, and fillDescriptor is called without asking for labels first, so the two
    // calls need no particular order here.
    auto attr = make<tnMxfMpegAttr>(vs, TN_FR_25, 1, 1);
    Wrapper wrapper;
    MXFcdciEssenceDescriptor descriptor(*wrapper.mxf);
    attr.fillDescriptor(descriptor);
    EXPECT_EQ(descriptor.storedWidth, 720u);
    // Interlaced heights are per field: 608 stored lines give 608 / 2 = 304. The visible picture
    // is 576 lines, or 288 per field, and the remaining 304 - 288 = 16 lines appear as the
    // vertical display offset, placing the picture at the bottom of the stored area.
    EXPECT_EQ(descriptor.storedHeight, 304u);
    EXPECT_EQ(descriptor.displayHeight, 288u);
    EXPECT_EQ(descriptor.displayYOffset, 16u);
    EXPECT_EQ(descriptor.videoLineMap, (std::vector<std::int32_t>{7, 320}));
    EXPECT_EQ(descriptor.aspectRatio, mxfRational(4, 3));
    EXPECT_EQ(descriptor.activeFormatDescriptor, 0x40);
    EXPECT_EQ(descriptor.signalStandard, 1);
    EXPECT_EQ(descriptor.fieldDominance, 1);
    tnMxfAttr::AvidParameters avid;
    attr.avidParameters(avid);
    EXPECT_EQ(avid.resolutionId, 162);
    // Only the alignment is checked: the frame size bound has to be a multiple of 4096, whatever
    // its size.
    EXPECT_EQ(avid.frameSizeBound % 4096, 0u);
}

TEST(MxfAttr, DvLabelsByCodecAndRate) {
    struct Case {
        const wchar_t* codec;
        std::int32_t height;
        EFrameRate rate;
        const char* coding;
        const char* container;
    };
    // Codec, height and rate together select a row, as dvcprohd shows: 1080 lines at 25 ends its
    // coding label in 06.00 and has 61 in byte 14 of the container, 720 lines at 59.94 gives 07.00
    // and 62. All rows ask for frame wrapping, hence the final 01 in each container label.
    const Case cases[] = {
        {L"dv25", 480, TN_FR_29_97, "06.0E.2B.34.04.01.01.01.04.01.02.02.02.01.01.00",
         "06.0E.2B.34.04.01.01.01.0D.01.03.01.02.02.01.01"},
        {L"dvcprohd", 1080, TN_FR_25, "06.0E.2B.34.04.01.01.01.04.01.02.02.02.02.06.00",
         "06.0E.2B.34.04.01.01.01.0D.01.03.01.02.02.61.01"},
        {L"dvcpro50", 576, TN_FR_25, "06.0E.2B.34.04.01.01.01.04.01.02.02.02.02.04.00",
         "06.0E.2B.34.04.01.01.01.0D.01.03.01.02.02.51.01"},
        {L"dvcprohd", 720, TN_FR_59_94, "06.0E.2B.34.04.01.01.01.04.01.02.02.02.02.07.00",
         "06.0E.2B.34.04.01.01.01.0D.01.03.01.02.02.62.01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(tnULDictionary::entry(ul::DV).bytes()));
        auto attr = make<tnMxfDifAttr>(
            sampling({{L"family", L"dv"}, {L"codec", c.codec}}, {{L"display height", c.height}}), c.rate);
        const Labels labels = labelsOf(attr, true);
        EXPECT_EQ(labels.result, TN_S_OK);
        EXPECT_EQ(hex(labels.coding), c.coding);
        EXPECT_EQ(hex(labels.container), c.container);
        EXPECT_EQ(hex(labels.key), "06.0E.2B.34.01.02.01.01.0D.01.03.01.18.01.01.00");
    }
    // An unknown codec name with no height. The result is kUnsupported and the coding label stays
    // null, yet the container is still filled with a general DV label whose final 02 stands for
    // clip wrapping. A caller therefore has to look at the result and cannot infer success from a
    // container being present.
    auto other = make<tnMxfDifAttr>(sampling({{L"codec", L"dv100"}}, {}), TN_FR_25);
    const Labels labels = labelsOf(other, false);
    EXPECT_EQ(labels.result, tnMxfAttr::kUnsupported);
    EXPECT_EQ(labels.coding, nullptr);
    EXPECT_EQ(hex(labels.container), "06.0E.2B.34.04.01.01.01.0D.01.03.01.02.02.00.02");
}

TEST(MxfAttr, DvGeometryKeepsFieldLayoutExceptAt720Lines) {
    struct Case {
        std::int32_t height;
        const wchar_t* scan;
        EFrameRate rate;
        std::uint8_t layout;
        std::uint32_t storedHeight;
    };
    // Stored heights follow two steps. 1080 progressive lines are rounded up to a multiple of 16,
    // 68 * 16 = 1088. 576 interlaced lines are halved to 288 per field. 720 lines need neither,
    // being 45 * 16, and this is the row with layout 0; the progressive 1080 row keeps layout 1 in
    // spite of its scan.
    for (const Case& c : {Case{1080, L"progressive", TN_FR_25, 1, 1088}, Case{720, L"progressive", TN_FR_50, 0, 720},
                          Case{576, L"interlace", TN_FR_25, 1, 288}}) {
        SCOPED_TRACE(c.height);
        auto attr = make<tnMxfDifAttr>(
            sampling({{L"codec", L"dvcprohd"}, {L"scan", c.scan}}, {{L"display height", c.height}}), c.rate);
        Wrapper wrapper;
        MXFcdciEssenceDescriptor descriptor(*wrapper.mxf);
        attr.fillDescriptor(descriptor);
        EXPECT_EQ(descriptor.frameLayout, c.layout);
        EXPECT_EQ(descriptor.storedHeight, c.storedHeight);
        EXPECT_EQ(descriptor.componentDepth, 10u);
        // Compares addresses, not label bytes: the descriptor must point at the dictionary's own
        // entry. The choice follows the frame rate and nothing else in these rows, so 720 lines at
        // 50 frames expects the NTSC entry, just as any rate other than 25 would.
        EXPECT_EQ(descriptor.transferCharacteristic,
                  &tnULDictionary::entry(c.rate == TN_FR_25 ? ul::PALGamma : ul::NTSCGamma));
    }
    // A height of 1000 lines matches no raster used here and is refused with an exception instead
    // of being rounded to a neighbour. The same attribute throws for the CDCI and for the RGBA
    // descriptor.
    auto attr = make<tnMxfDifAttr>(
        sampling({{L"codec", L"dv25"}, {L"scan", L"interlace"}}, {{L"display height", 1000}}), TN_FR_25);
    Wrapper wrapper;
    MXFcdciEssenceDescriptor descriptor(*wrapper.mxf);
    EXPECT_THROW(attr.fillDescriptor(descriptor), tnException);
    MXFrgbaEssenceDescriptor rgba(*wrapper.mxf);
    EXPECT_THROW(attr.fillDescriptor(rgba), tnException);
}

TEST(MxfAttr, SoundDescriptorsByLayoutBits) {
    struct Case {
        const char* name;
        std::uint64_t flags;
        std::uint32_t channels;
        bool soundClass;
        std::vector<std::uint32_t> channelsEach;
    };
    // Channels are split by the layout bits. Pairs round up, so 3 channels become {2, 2} and the
    // second descriptor counts two although one channel is left. Setting both bits cancels the
    // split and gives one descriptor with all 4. Without channels the picture class yields no
    // descriptor, while the sound class still yields one with a count of 0.
    const Case cases[] = {
        {"pairs", tnMxfAttr::kDescriptorPerPair, 2, false, {2}},
        {"three in pairs", tnMxfAttr::kDescriptorPerPair, 3, false, {2, 2}},
        {"per channel", tnMxfAttr::kDescriptorPerChannel, 3, false, {1, 1, 1}},
        {"both bits", tnMxfAttr::kDescriptorPerChannel | tnMxfAttr::kDescriptorPerPair, 4, false, {4}},
        {"no channels", 0, 0, false, {}},
        {"no channels, sound class", 0, 0, true, {0}},
        {"eVTR", tnMxfAttr::kEvtr, 4, false, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<tnMxfAttr> attr;
        // The class is picked at run time because the two differ for zero channels; everything
        // after this goes through the base pointer.
        if (c.soundClass)
            attr = std::make_unique<tnMxfSoundAttr>(c.flags);
        else
            attr = std::make_unique<tnMxfMpegAttr>(c.flags);
        attr->m_Channels = c.channels;
        attr->m_BitsPerSample = 24;
        std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>> descriptors;
        attr->soundDescriptors(descriptors, 0, &tnULDictionary::entry(ul::AESBWF));
        // A fatal assertion, since the loop below indexes channelsEach by descriptor position; a
        // longer result would otherwise read past the end of the expected list.
        ASSERT_EQ(descriptors.size(), c.channelsEach.size());
        for (std::size_t i = 0; i < descriptors.size(); ++i) {
            EXPECT_EQ(descriptors[i]->channelCount, c.channelsEach[i]);
            // With the eVTR flag the descriptor carries the general sound key, so the wave fields
            // are not looked at and the rest of the loop body is skipped.
            if (c.flags & tnMxfAttr::kEvtr) {
                EXPECT_EQ(hex(descriptors[i]->key()->bytes()),
                          hex(tnULDictionary::entry(ul::SoundEssenceDescriptor).bytes()));
                continue;
            }
            const auto* wave = dynamic_cast<MXFwaveEssenceDescriptor*>(descriptors[i].get());
            ASSERT_NE(wave, nullptr);
            // 24 bits are 3 bytes a sample, so a pair has a block of 6 bytes and 6 * 48000 =
            // 288000 bytes a second. No sample rate is set in this test, which makes 48000 the
            // default being checked. The channel count is the one in the descriptor, so a padded
            // pair counts both channels.
            EXPECT_EQ(wave->blockAlign, 3 * c.channelsEach[i]);
            EXPECT_EQ(wave->averageBytesPerSecond, 3 * c.channelsEach[i] * 48000);
        }
    }
    // The DV class with the eVTR flag adds no sound descriptor even though two channels are
    // present, unlike the MPEG class, which gives one for the same flag in the table above.
    tnMxfDifAttr dv(tnMxfAttr::kEvtr);
    dv.m_Channels = 2;
    std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>> none;
    dv.soundDescriptors(none, 0, nullptr);
    EXPECT_TRUE(none.empty());
    // Without a layout bit both AES3 channels share one descriptor. Its block is 2 channels * 3
    // bytes = 6, and the fixed status data holds one entry per channel. A null label is accepted
    // as the last argument here.
    tnMxfMpegAttr aes(tnMxfAttr::kAes3);
    aes.m_Channels = 2;
    aes.m_BitsPerSample = 24;
    std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>> one;
    aes.soundDescriptors(one, 0, nullptr);
    ASSERT_EQ(one.size(), 1u);
    const auto* aes3 = dynamic_cast<MXFaesEssenceDescriptor*>(one[0].get());
    ASSERT_NE(aes3, nullptr);
    EXPECT_EQ(aes3->blockAlign, 6);
    EXPECT_EQ(aes3->fixedChannelStatusData.size(), 2u);
    EXPECT_EQ(aes3->fixedChannelStatusData[0][0], 0x85);
}

TEST(MxfAttr, SoundAndDataLabelsByFlag) {
    struct Case {
        const char* name;
        std::uint64_t flags;
        bool frameWrapped;
        const char* container;
        const char* key;
    };
    // A missing label is not an error: the eVTR row has a key but no container, and the row
    // without flags has neither, yet each call returns TN_S_OK. The frame-wrapped BWF row and the
    // clip-wrapped style 1 row share one element key, and their containers differ only in byte 14,
    // 01 against 02.
    const Case cases[] = {
        {"eVTR", tnMxfAttr::kEvtr, true, "none", "06.0E.2B.34.01.02.01.01.0D.01.03.01.06.01.10.00"},
        {"AES3", tnMxfAttr::kAes3, false, "06.0E.2B.34.04.01.01.01.0D.01.03.01.02.06.04.00",
         "06.0E.2B.34.01.02.01.01.0D.01.03.01.16.00.04.00"},
        {"BWF", tnMxfAttr::kBwf, true, "06.0E.2B.34.04.01.01.01.0D.01.03.01.02.06.01.00",
         "06.0E.2B.34.01.02.01.01.0D.01.03.01.16.01.01.00"},
        {"AIFF", tnMxfAttr::kAiff, false, "06.0E.2B.34.04.01.01.07.0D.01.13.01.01.04.02.00",
         "06.0E.2B.34.01.02.01.01.0D.01.03.01.16.01.02.00"},
        {"style 1", 1, false, "06.0E.2B.34.04.01.01.01.0D.01.03.01.02.06.02.00",
         "06.0E.2B.34.01.02.01.01.0D.01.03.01.16.01.01.00"},
        {"none", 0, true, "none", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tnMxfSoundAttr attr(c.flags);
        std::unique_ptr<tnUL> container;
        std::unique_ptr<tnUL> key;
        EXPECT_EQ(attr.soundLabels(c.frameWrapped, container, key), TN_S_OK);
        EXPECT_EQ(hex(container), c.container);
        EXPECT_EQ(hex(key), c.key);
    }
    tnMxfDataAttr data;
    std::unique_ptr<tnUL> container;
    std::unique_ptr<tnUL> key;
    data.dataLabels(true, container, key);
    EXPECT_EQ(hex(container), "06.0E.2B.34.04.01.01.0A.0D.01.03.01.02.0D.00.00");
    EXPECT_EQ(hex(key), "06.0E.2B.34.01.02.01.01.0D.01.03.01.17.01.01.01");
    // The same two pointers are passed again while still holding the first answer, so dataLabels
    // has to replace their contents. Clip wrapping changes 0D to 0E in byte 13 of the container
    // and 01 to 02 in byte 14 of the key.
    data.dataLabels(false, container, key);
    EXPECT_EQ(hex(container), "06.0E.2B.34.04.01.01.0A.0D.01.03.01.02.0E.00.00");
    EXPECT_EQ(hex(key), "06.0E.2B.34.01.02.01.01.0D.01.03.01.17.01.02.01");
}

TEST(MxfAttr, LongGopAvidIds) {
    // Everything but the bit rate is fixed, so the two calls below differ in that value alone.
    const auto longGop = [](std::int32_t bitRate) {
        return make<tnMxfLongGopMpegAttr>(
            sampling({{L"codec", L"mpeg2"}, {L"scan", L"interlace"}}, {{L"display width", 1920},
                                                                       {L"display height", 1080},
                                                                       {L"bit rate", bitRate},
                                                                       {L"mpeg max gop length", 12}}),
            TN_FR_25);
    };
    tnMxfAttr::AvidParameters avid;
    auto fifty = longGop(50000000);
    fifty.avidParameters(avid);
    EXPECT_EQ(avid.resolutionId, 4074);
    // The long-GOP id comes with a bound of 0, in contrast to the intra-only classes tested
    // elsewhere, where the bound is a size.
    EXPECT_EQ(avid.frameSizeBound, 0u);
    auto other = longGop(45000000);
    // EXPECT_THROW would check only the exception type, and the code inside it matters here, so
    // the exception is caught by hand. ADD_FAILURE is reached only if the call returns. Having no
    // Avid id is thrown, whereas an unsupported label combination is returned as a result.
    try {
        other.avidParameters(avid);
        ADD_FAILURE() << "no throw";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), tnMxfAttr::kNoAvidId);
    }
}

TEST(MxfAttr, JfifLabelsAndTheTypeOfACodingLabel) {
    // No scan is given, and the heights expected below are those of the whole 243-line picture,
    // not halved.
    const tnVS vs = sampling({{L"family", L"jfif"}, {L"codec", L"jfif"}},
                             {{L"display width", 288}, {L"display height", 243}, {L"jfif compression ratio", 4}});
    auto attr = make<tnMxfJFIFAttr>(vs, TN_FR_29_97);
    const Labels labels = labelsOf(attr, true);
    EXPECT_EQ(labels.result, TN_S_OK);
    EXPECT_EQ(hex(labels.container), "06.0E.2B.34.01.01.01.FF.4B.46.41.41.00.0D.4D.01");
    EXPECT_EQ(hex(labels.coding), "06.0E.2B.34.04.01.01.01.0E.04.02.01.02.01.04.03");
    EXPECT_EQ(hex(labels.key), "06.0E.2B.34.01.02.01.01.0D.01.03.01.15.01.05.00");
    // The way back from label to type: compression ratio, variant and rate class are all recovered
    // from the coding label that the attribute has just produced, so writing and reading must
    // agree on the same bytes.
    const JfifType type = JfifType::fromCodingLabel(*labels.coding);
    EXPECT_EQ(type.compressionRatio(), 4);
    EXPECT_EQ(type.variant(), kJfifM);
    EXPECT_EQ(type.rateClass(), kJfifRate2997);
    // Starts from an empty sampling, which shows that the size is recovered from the label alone
    // and not carried over from vs.
    tnVS read;
    jfifSamplingFromCodingLabel(read, *labels.coding);
    EXPECT_EQ(read.getInt(keys::kDisplayWidth, 0), 288);
    EXPECT_EQ(read.getInt(keys::kStoredHeight, 0), 248);
    tnMxfAttr::AvidParameters avid;
    attr.avidParameters(avid);
    EXPECT_EQ(avid.resolutionId, 111);
    Wrapper wrapper;
    MXFcdciEssenceDescriptor descriptor(*wrapper.mxf);
    attr.fillDescriptor(descriptor);
    // 243 lines are rounded up to a multiple of 8, 31 * 8 = 248. The 248 - 243 = 5 extra lines
    // become the vertical offset, so the picture sits at the bottom of the stored area. The stored
    // height read back from the label above has to give the same 248.
    EXPECT_EQ(descriptor.storedHeight, 248u);
    EXPECT_EQ(descriptor.displayYOffset, 5u);
    EXPECT_EQ(descriptor.imageAlignmentOffset, 1u);

    // The same bytes 14 and 15 under another label are no JFIF type.
    const tnULRef other(tnULDictionary::entry(ul::DVCPRO), {0x02, 0x01, 0x04, 0x03});
    EXPECT_THROW(jfifSamplingFromCodingLabel(read, other), MXFLib::UL::UnrecognisedEssenceCodingULException);
    // A codec other than jfif in the JFIF class is reported through the result code; only the
    // reading direction, tested just above, throws.
    auto mpeg = make<tnMxfJFIFAttr>(sampling({{L"codec", L"mpeg2"}}, {}), TN_FR_25);
    EXPECT_EQ(labelsOf(mpeg, true).result, tnMxfAttr::kUnsupported);
}

// Returns a non-owning pointer. The static vector holds the objects until the program ends, and
// because it stores unique_ptrs, its growth moves the owners and not the sub-descriptors, so
// pointers handed out earlier stay valid. The first component is unsubsampled; the other two are
// halved horizontally, with yr as their vertical step.
J2KSubDescriptor* j2kSub(Wrapper& wrapper, std::uint8_t ssiz, std::uint8_t yr) {
    static std::vector<std::unique_ptr<J2KSubDescriptor>> kept;
    kept.push_back(std::make_unique<J2KSubDescriptor>(*wrapper.mxf));
    J2KSubDescriptor* sub = kept.back().get();
    sub->xsiz = 1920;
    sub->ysiz = 1080;
    sub->csiz = 3;
    sub->pictureComponentSizing = {{ssiz, 1, 1}, {ssiz, 2, yr}, {ssiz, 2, yr}};
    return sub;
}

TEST(MxfAttr, Jpeg2000SamplingsReadFromTheSubDescriptor) {
    Wrapper wrapper;
    MXFcdciEssenceDescriptor descriptor(*wrapper.mxf);
    descriptor.storedWidth = 1920;
    descriptor.storedHeight = 1080;
    struct Case {
        std::uint8_t ssiz;
        std::uint8_t yr;
        tnResult result;
        std::int32_t depth;
        const wchar_t* chroma;
    };
    // The size field holds the depth minus one, so 9 means 10 bits and 7 means 8. A vertical step
    // of 1 reads as 422, 2 as 420. Depth and chroma are judged separately: 11 (12 bits) fails with
    // the depth unset but the chroma still read, and a step of 3 fails with the depth read but no
    // chroma. Both report the same code.
    for (const Case& c : {Case{9, 1, 0, 10, L"422"}, Case{7, 2, 0, 8, L"420"},
                          Case{11, 1, TN_E_J2K_SAMPLE_SIZE, 0, L"422"}, Case{9, 3, TN_E_J2K_SAMPLE_SIZE, 10, L""}}) {
        SCOPED_TRACE(c.ssiz);
        tnVS read;
        EXPECT_EQ(descriptor.readJ2KSampling(j2kSub(wrapper, c.ssiz, c.yr), read), c.result);
        EXPECT_EQ(read.getInt(keys::kBitDepth, 0), c.depth);
        EXPECT_EQ(read.getString(keys::kChromaSampling, L""), c.chroma);
        // Checked in the failing rows too: the size is stored even when the call returns an error,
        // so a caller must test the result before using what it finds in the sampling.
        EXPECT_EQ(read.getInt(keys::kDisplayWidth, 0), 1920);
    }
    // Without a sub-descriptor the sampling comes from the descriptor's own fields, where 2 by 2
    // subsampling means 420. These have to be set before the call with the null pointer.
    descriptor.componentDepth = 10;
    descriptor.horizontalSubsampling = 2;
    descriptor.verticalSubsampling = 2;
    tnVS read;
    EXPECT_EQ(descriptor.readJ2KSampling(nullptr, read), TN_S_OK);
    EXPECT_EQ(read.getString(keys::kChromaSampling, L""), L"420");
}

TEST(MxfAttr, Jpeg2000DescriptorsLabelsAndAvidIds) {
    // The two zeros at the end are the flags and the aspect. With aspect 0 a 1920 by 1080 picture
    // is still expected to come out as 16:9.
    const auto j2k = [](std::int32_t width, std::int32_t height, const wchar_t* scan, EFrameRate rate) {
        return make<tnMxfJ2KAttr>(
            sampling({{L"family", L"j2k"}, {L"codec", L"j2k"}, {L"scan", scan}}, {{L"display width", width},
                                                                                  {L"display height", height},
                                                                                  {L"stored width", width},
                                                                                  {L"stored height", height}}),
            rate, 0, 0);
    };
    Wrapper wrapper;
    auto hd = j2k(1920, 1080, L"interlace", TN_FR_25);
    std::vector<std::shared_ptr<KLVset>> subs;
    auto descriptor = hd.createDescriptor(*wrapper.mxf, subs);
    ASSERT_NE(descriptor, nullptr);
    ASSERT_EQ(subs.size(), 1u);
    // The sub-descriptor is returned separately through subs and linked by its instance id. Both
    // must be kept, since the descriptor itself holds only the reference.
    EXPECT_EQ(descriptor->subDescriptors.front(), subs[0]->instanceUid());
    // The sampling names neither depth nor chroma, so this component shows the defaults: 9 for 10
    // bits, halved horizontally and full vertically, which is 4:2:2.
    EXPECT_EQ(dynamic_cast<J2KSubDescriptor&>(*subs[0]).pictureComponentSizing[1],
              (KLVPicComponentEntry::Component{9, 2, 1}));
    hd.fillDescriptor(*descriptor);
    // An interlaced picture is described per field, 1080 / 2 = 540 lines, with a first line for
    // each of the two fields in the line map. The progressive picture below has no such pair and
    // gets zeros in both places.
    EXPECT_EQ(descriptor->displayHeight, 540u);
    EXPECT_EQ(descriptor->videoLineMap, (std::vector<std::int32_t>{21, 584}));
    EXPECT_EQ(descriptor->aspectRatio, mxfRational(16, 9));
    auto p720 = j2k(1280, 720, L"progressive", TN_FR_50);
    MXFcdciEssenceDescriptor progressive(*wrapper.mxf);
    p720.fillDescriptor(progressive);
    EXPECT_EQ(progressive.videoLineMap, (std::vector<std::int32_t>{0, 0}));
    const Labels labels = labelsOf(p720, false);
    EXPECT_EQ(hex(labels.container), "06.0E.2B.34.04.01.01.07.0D.01.03.01.02.0C.02.00");
    EXPECT_EQ(hex(labels.coding), "06.0E.2B.34.04.01.01.0A.04.01.02.02.03.01.01.00");
    EXPECT_EQ(hex(labels.key), "06.0E.2B.34.01.02.01.01.0D.01.03.01.15.01.09.00");

    tnMxfAttr::AvidParameters avid;
    // Raster and rate are the same in this pair, and the scan alone moves the id from 553 to 554.
    // 1080 progressive lines at 50 frames has no id and throws.
    auto sdInterlaced = j2k(720, 486, L"interlace", TN_FR_29_97);
    sdInterlaced.avidParameters(avid);
    EXPECT_EQ(avid.resolutionId, 553);
    auto sdProgressive = j2k(720, 486, L"progressive", TN_FR_29_97);
    sdProgressive.avidParameters(avid);
    EXPECT_EQ(avid.resolutionId, 554);
    auto odd = j2k(1920, 1080, L"progressive", TN_FR_50);
    EXPECT_THROW(odd.avidParameters(avid), tnException);
    const J2kAtomRow* row = j2kFrameSizeRow(hd.m_Sampling, TN_FR_25);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->id, 557);
    // Both sizes come to 25,000,000 bytes a second: divided by 25 that is 1,000,000 a frame, and
    // at 30000/1001 frames it is 834,166.67, cut to 834,166 and not rounded up.
    EXPECT_EQ(row->frameBytes(), 1000000u);
    EXPECT_EQ(j2kFrameSizeRow(sdInterlaced.m_Sampling, TN_FR_29_97)->frameBytes(), 834166u);
}

TEST(MxfAttr, DnxhdCodingLabelsCarryTheResolutionIdInByte13) {
    struct Case {
        std::int32_t id;
        bool frameWrapped;
        const char* coding;
        const char* container;
        const char* key;
    };
    // Byte 13, counted from 0, is the resolution id minus 1234: 1235 gives 1, or 01, and 1274
    // gives 40, or 28 in hex. The wrapping shows separately, as 01 or 02 in byte 14 of the
    // container and as 05 or 06 in byte 14 of the key.
    for (const Case& c :
         {Case{1235, true, "06.0E.2B.34.04.01.01.0A.04.01.02.02.71.01.00.00",
               "06.0E.2B.34.04.01.01.01.0D.01.03.01.02.11.01.00", "06.0E.2B.34.01.02.01.01.0D.01.03.01.15.01.05.00"},
          Case{1274, false, "06.0E.2B.34.04.01.01.0D.04.01.02.02.71.28.00.00",
               "06.0E.2B.34.04.01.01.01.0D.01.03.01.02.11.02.00", "06.0E.2B.34.01.02.01.01.0D.01.03.01.15.01.06.00"}}) {
        SCOPED_TRACE(c.id);
        auto attr =
            make<tnMxfDNxHDGenericAttr>(sampling({{L"family", L"dnxhd"}}, {{L"dnxhd resolution id", c.id}}), TN_FR_25);
        const Labels labels = labelsOf(attr, c.frameWrapped);
        EXPECT_EQ(hex(labels.coding), c.coding);
        EXPECT_EQ(hex(labels.container), c.container);
        EXPECT_EQ(hex(labels.key), c.key);
    }
}

TEST(MxfAttr, DnxhdDescriptors) {
    Wrapper wrapper;
    std::vector<std::shared_ptr<KLVset>> subs;
    // Both ids have a width of 1920 and differ in frame layout, 1 for 1242 and 0 for 1238. The
    // layout is not passed in; it follows from the sampling that configDNxHDId builds for the id.
    for (const auto& [id, layout] : {std::pair{1242, 1}, std::pair{1238, 0}}) {
        SCOPED_TRACE(id);
        auto attr = make<tnMxfDNxHDGenericAttr>(tnVideoSampling2::configDNxHDId(id), TN_FR_25);
        auto descriptor = attr.createDescriptor(*wrapper.mxf, subs);
        ASSERT_NE(dynamic_cast<MXFcdciEssenceDescriptor*>(descriptor.get()), nullptr);
        attr.fillDescriptor(*descriptor);
        EXPECT_EQ(descriptor->frameLayout, layout);
        EXPECT_EQ(descriptor->storedWidth, 1920u);
    }
    auto dnxhr = make<tnMxfDNxHDGenericAttr>(sampling({{L"family", L"dnxhd"}}, {{L"dnxhd resolution id", 1270},
                                                                                {L"display width", 3840},
                                                                                {L"display height", 2160},
                                                                                {L"stored width", 3840},
                                                                                {L"stored height", 2160}}),
                                             TN_FR_25);
    // Id 1270 changes the descriptor class from CDCI to RGBA, so the class must be taken from
    // createDescriptor and not assumed for the codec. The layout already has its full 16 bytes at
    // creation; fillDescriptor then supplies the contents, eight bytes in use and the rest zero.
    auto rgba = dnxhr.createDescriptor(*wrapper.mxf, subs);
    auto* layout = dynamic_cast<MXFrgbaEssenceDescriptor*>(rgba.get());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->pixelLayout.size(), 16u);
    dnxhr.fillDescriptor(*rgba);
    EXPECT_EQ(layout->pixelLayout,
              (std::vector<std::uint8_t>{0x52, 0x0A, 0x47, 0x0A, 0x42, 0x0A, 0x46, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rgba->storedWidth, 3840u);
    // subs was passed to each createDescriptor call in this test, so this one check covers all of
    // them: DNxHD adds no sub-descriptor, unlike JPEG 2000 and H.264.
    EXPECT_TRUE(subs.empty());
}

TEST(MxfAttr, AvcIntraCodingBytesAndAvidIds) {
    struct Case {
        bool fifty;
        const wchar_t* scan;
        std::int32_t height;
        EFrameRate rate;
        const char* coding;
    };
    // Class, raster and rate appear in the last two bytes of the coding label: 31.01 for the 100
    // class at 1080 interlaced lines and 29.97, 21.09 for the 50 class at 720 lines and 24. The
    // container is the same for both.
    for (const Case& c :
         {Case{false, L"interlace", 1080, TN_FR_29_97, "06.0E.2B.34.04.01.01.0A.04.01.02.02.01.32.31.01"},
          Case{true, L"progressive", 720, TN_FR_24, "06.0E.2B.34.04.01.01.0A.04.01.02.02.01.32.21.09"}}) {
        SCOPED_TRACE(c.coding);
        const tnVS vs = c.fifty ? tnVideoSampling2::makeMPEG4_AVCIntra50(c.scan, c.height)
                                : tnVideoSampling2::makeMPEG4_AVCIntra100(c.scan, c.height);
        auto attr = make<tnMxfAvcIntraAttr>(vs, c.rate);
        const Labels labels = labelsOf(attr, true);
        EXPECT_EQ(labels.result, TN_S_OK);
        EXPECT_EQ(hex(labels.coding), c.coding);
        EXPECT_EQ(hex(labels.container), "06.0E.2B.34.04.01.01.0A.0D.01.03.01.02.10.60.01");
    }
    tnVS i25 = tnVideoSampling2::makeMPEG4_AVCIntra100(L"interlace", 1080);
    i25.set(keys::kBitRate, 100000000);
    auto plain = make<tnMxfAvcIntraAttr>(i25, TN_FR_25);
    tnMxfAttr::AvidParameters avid;
    plain.avidParameters(avid);
    EXPECT_EQ(avid.resolutionId, 3416);
    // Saved before the next avidParameters call overwrites avid. Setting the brand to XAVC on
    // otherwise equal material changes the id from 3416 to 3425 and enlarges the bound by 512. The
    // brand is set after plain took its copy, so plain is unaffected.
    const std::uint32_t reduced = avid.frameSizeBound;
    i25.set(keys::kBrand, L"XAVC");
    auto xavc = make<tnMxfAvcIntraAttr>(i25, TN_FR_25);
    xavc.avidParameters(avid);
    EXPECT_EQ(avid.resolutionId, 3425);
    EXPECT_EQ(avid.frameSizeBound, reduced + 512);

    Wrapper wrapper;
    auto p25 = make<tnMxfAvcIntraAttr>(tnVideoSampling2::makeMPEG4_AVCIntra100(L"progressive", 1080), TN_FR_25);
    MXFcdciEssenceDescriptor cdci(*wrapper.mxf);
    p25.fillDescriptor(cdci);
    EXPECT_EQ(cdci.storedHeight, 1080u);
    EXPECT_EQ(cdci.componentDepth, 10u);
    EXPECT_EQ(cdci.verticalSubsampling, 1u);
    // The descriptor class decides the stored height: the same attribute writes the plain 1080
    // into the CDCI descriptor and the padded 68 * 16 = 1088 into the MPEG-2 one.
    MXFmpeg2EssenceDescriptor mpeg2(*wrapper.mxf);
    p25.fillDescriptor(mpeg2);
    EXPECT_EQ(mpeg2.storedHeight, 1088u);
    EXPECT_THROW(MXFLib::CDCI::createCdciAttributes(L"mpeg2"), tnException);
}

TEST(MxfAttr, H264SubDescriptorGeometryAndCodingLabels) {
    Wrapper wrapper;
    std::vector<std::shared_ptr<KLVset>> subs;
    auto longGop = make<tnMxfH264AvcAttr>(
        sampling({{L"family", L"mpeg4"}, {L"codec", L"h264"}, {L"scan", L"interlace"}, {L"H.264 Profile", L"High-422"}},
                 {{L"display width", 1920},
                  {L"display height", 1080},
                  {L"stored width", 1920},
                  {L"stored height", 1080},
                  {L"bit rate", 50000000},
                  {L"mpeg max gop length", 12},
                  {L"H.264 Level", 41}}),
        TN_FR_25);
    auto descriptor = longGop.createDescriptor(*wrapper.mxf, subs);
    ASSERT_EQ(subs.size(), 1u);
    // A cast to a reference throws on a wrong type, so the checks below cannot run on anything but
    // an XAVC sub-descriptor. The profile name High-422 arrives as the number 122, and the level
    // is taken over unchanged as 41.
    const auto& sub = dynamic_cast<XAVCSubDescriptor&>(*subs[0]);
    EXPECT_EQ(sub.maximumBitrate, 41708333u);
    EXPECT_EQ(sub.profile, 122);
    EXPECT_EQ(sub.level, 41);
    EXPECT_EQ(sub.maximumBPictureCount, 6);
    longGop.fillDescriptor(*descriptor);
    // Padding comes before the split into fields: 1080 becomes 1088, and half of that is 544.
    // Halving 1080 alone would give 540.
    EXPECT_EQ(descriptor->storedHeight, 544u);
    EXPECT_EQ(descriptor->videoLineMap, (std::vector<std::int32_t>{21, 584}));
    const Labels labels = labelsOf(longGop, false);
    EXPECT_EQ(labels.result, TN_S_OK);
    EXPECT_EQ(hex(labels.coding), "06.0E.2B.34.04.01.01.0D.04.01.02.02.01.31.60.01");
    EXPECT_EQ(hex(labels.container), "06.0E.2B.34.04.01.01.0A.0D.01.03.01.02.10.60.02");
    EXPECT_EQ(hex(labels.key), "06.0E.2B.34.01.02.01.01.0D.01.03.01.15.01.06.01");

    // A copy is changed so that longGop keeps its valid profile. An unsupported profile shows up
    // in the result code of essenceLabels, not as an exception.
    auto unsupported = longGop;
    unsupported.m_Sampling.set(keys::kH264Profile, L"High-444");
    EXPECT_EQ(labelsOf(unsupported, false).result, tnMxfAttr::kUnsupported);

    tnVS intra4k =
        sampling({{L"family", L"mpeg4"}, {L"codec", L"h264"}, {L"brand", L"XAVC"}, {L"scan", L"progressive"}},
                 {{L"display width", 3840},
                  {L"display height", 2160},
                  {L"stored width", 3840},
                  {L"stored height", 2160},
                  {L"mpeg max gop length", 1}});
    // The configuration name is added to a sampling that is intra-only because its GOP length is
    // 1. The height needs no padding, 2160 being 135 * 16, and a progressive picture is not
    // halved, so stored and display size agree.
    intra4k.set(keys::kConfigName, L"XAVC 4K");
    auto xavc = make<tnMxfH264AvcAttr>(intra4k, TN_FR_50);
    auto cdci = xavc.createDescriptor(*wrapper.mxf, subs);
    xavc.fillDescriptor(*cdci);
    EXPECT_EQ(cdci->storedWidth, 3840u);
    EXPECT_EQ(cdci->storedHeight, 2160u);
    EXPECT_EQ(cdci->aspectRatio, mxfRational(16, 9));
    EXPECT_EQ(hex(labelsOf(xavc, true).coding), "06.0E.2B.34.04.01.01.0A.04.01.02.02.01.32.30.01");
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    // The two flags start at 0, so the 1 in the first shows that the call wrote it; the second is
    // expected to be 0 for this intra-only picture.
    xavc.editUnitFlags(first, second);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(h264ProfileNumber(L"High-10"), 110);
    // A name without a number gives 0 instead of an exception, so callers have to treat 0 as no
    // profile.
    EXPECT_EQ(h264ProfileNumber(L"Cavlc-444"), 0);
}

TEST(MxfAttr, H264FrameParameterInfoParsesANewBufferOnly) {
    tnMxfH264AvcAttr attr;
    // An IDR access unit whose only NAL unit is a slice without parameter
    // sets: no picture type can be told.
    auto frame =
        std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 0, 0, 1, 0x65, 0x88, 0x80});
    // The low five bits of 0x65, the byte after the start code, are 5, the type of an IDR slice.
    // The second call passes the same shared buffer to the same attribute and must repeat the
    // first answer, and a null buffer is also answered with 0.
    EXPECT_EQ(attr.frameParameterInfo(frame), 0);
    EXPECT_EQ(attr.frameParameterInfo(frame), 0);
    EXPECT_EQ(attr.frameParameterInfo(nullptr), 0);
}

}  // namespace
