/*
 * Checks how a composition description becomes the attribute objects and the audio layout of an
 * MXF write. A test fills a compositionInfo and hands it with flags to a tnMxf factory, which sets
 * a shared pointer and returns a result code. The exact class of the new object and its public
 * fields are then compared with the description. The last test skips the description and lays out
 * the audio tracks directly on a wrapper over in-memory essence.
 */
#include <gtest/gtest.h>

#include <functional>

#include "MemoryEssence.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnMxf.h"
#include "tnMxfAttr.h"

namespace {

namespace keys = tnAttributeKeys;

// Makes a description with one video sampling. The keys are lowered before they are set, and a
// value keeps its type: a text L"12" and a number 12 under the same key are different things to
// the factories.
compositionInfo describing(std::initializer_list<std::pair<const wchar_t*, std::wstring>> texts,
                           std::initializer_list<std::pair<const wchar_t*, std::int32_t>> numbers = {}) {
    compositionInfo info;
    tnVS sampling;
    for (const auto& [key, value] : texts) sampling.set(keys::lowered(key), value);
    for (const auto& [key, value] : numbers) sampling.set(keys::lowered(key), value);
    info.videoSamplings.push_back(sampling);
    return info;
}

template <typename Attr>
bool is(const std::shared_ptr<tnMxfAttr>& attr) {
    // The null test must come first, as an empty pointer has no object to ask for its type. typeid
    // matches the exact class, so an object of a derived class does not pass for its base, as a
    // dynamic_cast would allow.
    return attr && typeid(*attr) == typeid(Attr);
}

TEST(MxfWriteSetup, ThePictureAttributeClassFollowsTheFirstSamplingsFamily) {
    struct Case {
        const char* name;
        compositionInfo info;
        tnResult result;
        std::function<bool(const std::shared_ptr<tnMxfAttr>&)> made;
    };
    const std::shared_ptr<tnMxfAttr> none;
    // The family alone does not always decide. For mpeg2 the GOP length picks the class: 1 gives
    // tnMxfMpegAttr, 12 gives tnMxfLongGopMpegAttr. For mpeg4 the codec picks it, and the codec
    // "mpeg4" is refused where "h264" is accepted. The last case has no sampling at all and gets a
    // result code, not an exception.
    const Case cases[] = {
        {"dv", describing({{L"family", L"dv"}, {L"codec", L"dv25"}}), TN_S_OK, is<tnMxfDifAttr>},
        {"mpeg2 I-frame", describing({{L"family", L"mpeg2"}}, {{L"mpeg max gop length", 1}}), TN_S_OK,
         is<tnMxfMpegAttr>},
        {"mpeg2 long GOP", describing({{L"family", L"mpeg2"}}, {{L"mpeg max gop length", 12}}), TN_S_OK,
         is<tnMxfLongGopMpegAttr>},
        {"dnxhd", describing({{L"family", L"dnxhd"}}), TN_S_OK, is<tnMxfDNxHDGenericAttr>},
        {"avc intra 50", describing({{L"family", L"mpeg4"}, {L"codec", L"avc intra 50"}}), TN_S_OK,
         is<tnMxfAvcIntraAttr>},
        {"avc intra 100", describing({{L"family", L"mpeg4"}, {L"codec", L"avc intra 100"}}), TN_S_OK,
         is<tnMxfAvcIntraAttr>},
        {"h264", describing({{L"family", L"mpeg4"}, {L"codec", L"h264"}}), TN_S_OK, is<tnMxfH264AvcAttr>},
        {"jfif", describing({{L"family", L"jfif"}}), TN_S_OK, is<tnMxfJFIFAttr>},
        {"j2k", describing({{L"family", L"j2k"}}), TN_S_OK, is<tnMxfJ2KAttr>},
        {"mpeg4 part 2", describing({{L"family", L"mpeg4"}, {L"codec", L"mpeg4"}}), tnMxf::kVideoUnsupported,
         [](const auto& attr) { return attr == nullptr; }},
        {"prores", describing({{L"family", L"prores"}}), tnMxf::kVideoUnsupported,
         [](const auto& attr) { return attr == nullptr; }},
        {"no sampling", compositionInfo{}, tnMxf::kVideoUnsupported, [](const auto& attr) { return attr == nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<tnMxfAttr> attr;
        EXPECT_EQ(tnMxf::makeVideoAttr(c.info, 0x4000, attr), c.result);
        EXPECT_TRUE(c.made(attr));
        if (attr) {
            EXPECT_EQ(attr->flags(), 0x4000u);
        }
    }
}

TEST(MxfWriteSetup, AnUnsupportedPictureLeavesTheOldAttributeObject) {
    auto old = std::make_shared<tnMxfDifAttr>();
    std::shared_ptr<tnMxfAttr> attr = old;
    // The pointer goes in filled here. Comparing pointers and not contents shows that a refusal
    // neither clears nor replaces the caller's object.
    EXPECT_EQ(tnMxf::makeVideoAttr(describing({{L"family", L"prores"}}), 0, attr), tnMxf::kVideoUnsupported);
    EXPECT_EQ(attr, old);
}

// The length is missing in the first call and stored as text in the second. Both throw instead of
// returning kVideoUnsupported, so a caller has to handle two ways of failing.
TEST(MxfWriteSetup, AnMpeg2SamplingWithoutAWholeGopLengthThrows) {
    std::shared_ptr<tnMxfAttr> attr;
    EXPECT_THROW(tnMxf::makeVideoAttr(describing({{L"family", L"mpeg2"}}), 0, attr), tnException);
    EXPECT_THROW(tnMxf::makeVideoAttr(describing({{L"family", L"mpeg2"}, {L"mpeg max gop length", L"12"}}), 0, attr),
                 tnException);
    EXPECT_EQ(attr, nullptr);
}

TEST(MxfWriteSetup, TheAttributesComeFromTheWritesDescription) {
    struct Case {
        std::uint32_t cadence, samples, bits, blockChannels;
        bool dataTrack;
        std::uint32_t frameBytes;
    };
    // The expected bytes are samples × bytes per sample × block channels for the whole group: 8008
    // × 2 × 2 = 32032 for five frames, 1920 × 3 × 4 = 23040 for 24 bits and four channels. A
    // cadence of 0 gives 0 bytes even with samples present. With a data track the figure is 10240
    // whatever the audio says.
    const Case cases[] = {
        {5, 8008, 16, 2, false, 32032}, {1, 1920, 16, 2, false, 7680}, {0, 1920, 16, 2, false, 0},
        {1, 1920, 24, 4, false, 23040}, {5, 8008, 16, 2, true, 10240}, {0, 0, 0, 0, true, 10240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cadence << " frames of " << c.samples << " samples, data " << c.dataTrack);
        compositionInfo info = describing({{L"family", L"dv"}, {L"codec", L"dv25"}});
        info.videoFrameRate = TN_FR_29_97;
        info.audioFrameGroup = c.cadence;
        info.audioSamplesPerGroup = c.samples;
        info.bitsPerSample = c.bits;
        info.channelCount = c.blockChannels;
        // Differs from channelCount on purpose: m_Channels must come from this value, while the
        // frame bytes are worked out from channelCount.
        info.outputChannelCount = 8;
        // The rate and the aspect are given values that must not come through: the attributes are
        // expected to hold 48000 and 0.
        info.sampleRate = 44100;
        info.aspect = 2;
        info.activeFormat = 0x4C;
        info.byteOrder = 2;
        info.compressedAudio = true;
        info.samplesPerPacket = 1152;
        // An empty data sampling is enough, since its presence alone switches the frame bytes to
        // 10240.
        if (c.dataTrack) info.dataSamplings.emplace_back();
        // The three factories share one signature, so one loop can hold them all to the same
        // common fields, whichever class they make.
        for (const auto make : {tnMxf::makeVideoAttr, tnMxf::makeSoundAttr, tnMxf::makeDataAttr}) {
            std::shared_ptr<tnMxfAttr> attr;
            ASSERT_EQ(make(info, 1, attr), TN_S_OK);
            EXPECT_EQ(attr->m_FrameBytes, c.frameBytes);
            EXPECT_EQ(attr->m_GroupLength, c.cadence);
            EXPECT_EQ(attr->m_FrameRate, TN_FR_29_97);
            EXPECT_EQ(attr->m_SampleRate, 48000u);
            EXPECT_EQ(attr->m_Channels, 8u);
            EXPECT_EQ(attr->m_BitsPerSample, static_cast<std::int32_t>(c.bits));
            EXPECT_EQ(attr->m_Aspect, 0);
            EXPECT_EQ(attr->m_Afd, 0x4C);
            EXPECT_EQ(attr->m_ByteOrder, 2u);
            EXPECT_TRUE(attr->m_Compressed);
            EXPECT_EQ(attr->m_SamplesPerPacket, 1152u);
            EXPECT_FALSE(attr->m_Valid);
            EXPECT_EQ(attr->m_AuxSamplings.size(), c.dataTrack ? 1u : 0u);
            // The sound and data attributes carry the first video sampling too.
            EXPECT_EQ(attr->m_Sampling, info.videoSamplings.front());
            EXPECT_EQ(attr->flags(), 1u);
        }
    }
    std::shared_ptr<tnMxfAttr> sound, data;
    // Unlike the picture factory, these two succeed on an empty description.
    ASSERT_EQ(tnMxf::makeSoundAttr(compositionInfo{}, 0, sound), TN_S_OK);
    ASSERT_EQ(tnMxf::makeDataAttr(compositionInfo{}, 0, data), TN_S_OK);
    EXPECT_TRUE(is<tnMxfSoundAttr>(sound));
    EXPECT_TRUE(is<tnMxfDataAttr>(data));
}

TEST(MxfWriteSetup, TheAudioLayoutFollowsTheTrackFlags) {
    struct Case {
        std::uint32_t channels;
        std::uint64_t flags;
        std::uint32_t total, tracks, perTrack;
    };
    // The total is always tracks × channels per track, so it can exceed the channels asked for: 9
    // channels in tracks of eight become 2 × 8 = 16, 5 in pairs become 3 × 2 = 6, and 0 in tracks
    // of eight still gives one full track. Without a flag, or with mono and pairs together, all
    // channels share one track.
    const Case cases[] = {
        {6, tnMxf::kEightChannelTracks, 8, 1, 8},
        {6, tnMxf::kEightChannelTracksToo, 8, 1, 8},
        {8, tnMxf::kEightChannelTracks, 8, 1, 8},
        {9, tnMxf::kEightChannelTracks, 16, 2, 8},
        {16, tnMxf::kEightChannelTracks, 16, 2, 8},
        {0, tnMxf::kEightChannelTracks, 8, 1, 8},
        {6, tnMxf::kPairTracks, 6, 3, 2},
        {5, tnMxf::kPairTracks, 6, 3, 2},
        {6, tnMxf::kMonoTracks, 6, 6, 1},
        {6, 0, 6, 1, 6},
        {6, tnMxf::kMonoTracks | tnMxf::kPairTracks, 6, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, flags " << c.flags);
        auto wrapper = tnMxf::create(std::make_shared<MemoryEssence>());
        wrapper->setAudioLayout(c.channels, c.flags);
        EXPECT_EQ(wrapper->audioChannelTotal(), c.total);
        EXPECT_EQ(wrapper->audioTrackTotal(), c.tracks);
        EXPECT_EQ(wrapper->channelsPerTrack(), c.perTrack);
        // The flags are kept as given, even when their combination falls back to the single track.
        EXPECT_EQ(wrapper->writerFlags(), c.flags);
    }
}

}  // namespace
