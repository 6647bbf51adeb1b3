// A GXF file of two clips with pre-charge video frames between them: the
// timeline's frames and audio come out without the pre-charge frames' audio,
// and the pre-charge frames themselves are delivered flagged as such.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MemoryEssence.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAudioTimeline.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnEssenceFileBuffer.h"
#include "tnFrameInfo.h"
#include "tnGXF.h"

namespace {

struct Layout {
    const char* name;
    EFrameRate rate;
    std::uint32_t cadence;
    std::uint32_t cadenceSamples;  // one channel's samples of a cadence
    std::uint32_t firstClip;       // frames of the first clip
    std::uint32_t preCharge;       // pre-charge frames between the clips
    std::uint32_t secondClip;      // frames of the second clip
    // Source frames between the first clip's end and the second clip's start
    // (an edit): the UMF and the packets' field numbers jump by it, the
    // packets' time-line field numbers do not.
    std::uint32_t jump = 0;
    // Frames of video each audio packet after the first is held back behind
    // the frame it starts at (ffmpeg's files may carry their audio far
    // behind the video).
    std::uint32_t audioLag = 0;
    // Read through an essence that reads only forward.
    bool streamed = false;
    // Read from a file through the essence file and its read block.
    bool onDisk = false;
};

// An essence over bytes in memory that can only be read forward.
class StreamedEssence : public MemoryEssence {
public:
    using MemoryEssence::MemoryEssence;
    bool isRandomAccess() const override { return false; }
};

std::shared_ptr<tnEssence> essenceOf(const Layout& l, std::vector<std::uint8_t> bytes) {
    if (l.streamed) return std::make_shared<StreamedEssence>(std::move(bytes));
    if (l.onDisk) {
        const std::filesystem::path file = halvex::test::freshDir("gxf-clips") / "clips.gxf";
        halvex::test::writeFile(file, std::string(bytes.begin(), bytes.end()));
        auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
        essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
        return essence;
    }
    return std::make_shared<MemoryEssence>(std::move(bytes));
}

void PrintTo(const Layout& l, std::ostream* out) { *out << l.name; }

constexpr std::uint32_t kChannels = 2;

// Samples of one channel up to frame index x of the file's frames.
std::uint64_t samplesUpTo(const Layout& l, std::uint64_t x) {
    const std::uint32_t g = l.cadence;
    return x / g * l.cadenceSamples + (x % g * l.cadenceSamples + (g > 1 ? 2 : 0)) / g;
}

// A 16-bit sample: the file frame it belongs to in the high byte (the channel
// in its top bit), its index in the frame in the low byte.
std::uint16_t sampleOf(std::uint32_t channel, std::uint32_t fileFrame, std::uint32_t index) {
    return static_cast<std::uint16_t>((channel << 15) | ((fileFrame + 1) & 0x7F) << 8 | (index & 0xFF));
}

std::vector<std::uint8_t> channelSamples(const Layout& l, std::uint32_t channel, std::uint32_t fileFrames) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t f = 0; f < fileFrames; ++f) {
        const std::uint64_t count = samplesUpTo(l, f + 1) - samplesUpTo(l, f);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint16_t s = sampleOf(channel, f, i);
            out.push_back(static_cast<std::uint8_t>(s));
            out.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    }
    return out;
}

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// The UMF packet of two clips on each audio track and on the video track.
std::vector<std::uint8_t> umfOf(const Layout& l) {
    const std::uint32_t entries = kChannels + 2;
    const std::uint32_t descriptions = 2 * kChannels + 1 + 2;
    const std::uint32_t first = 104 + 4 * entries;
    std::vector<std::uint8_t> data(first + 160 * descriptions, 0);
    put32(data, 0, static_cast<std::uint32_t>(data.size()));
    put32(data, 24, first);
    put16(data, 96, kChannels);
    put16(data, 98, 1);
    put16(data, 102, 1);
    for (std::uint32_t e = 0; e < entries; ++e) put16(data, 104 + 4 * e + 2, e == kChannels ? 1 : 2);
    std::size_t at = first;
    const auto describe = [&](std::uint32_t start, std::uint32_t frames) {
        put16(data, at, 160);
        put32(data, at + 8, 2 * frames);
        put32(data, at + 16, 2 * start);
        at += 160;
    };
    const auto clips = [&] {
        describe(0, l.firstClip);
        describe(l.firstClip + l.jump, l.secondClip);
    };
    for (std::uint32_t c = 0; c < kChannels; ++c) clips();
    describe(0, l.firstClip + l.secondClip);  // time code
    clips();
    std::vector<std::uint8_t> packet(16);
    tnGxfPacketHeader::make(gxf::kTypeUmf, static_cast<std::uint32_t>(16 + 5 + data.size())).serialise(packet.data());
    packet.push_back(0x03);
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<std::uint8_t>(data.size() >> shift));
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

// The video bytes of a file frame.
std::string videoOf(std::uint32_t fileFrame) { return "video frame " + std::to_string(fileFrame) + "    "; }

// Map, UMF, then per channel audio packets of 32768 samples ahead of the video
// they belong to. The pre-charge frames repeat the last frame number of the
// first clip; the second clip's frames carry on from it.
std::vector<std::uint8_t> twoClips(const Layout& l) {
    std::vector<std::uint8_t> out;
    const auto append = [&out](const std::vector<std::uint8_t>& bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    mapPacket map;
    map.material.setName("m");
    const bool pal = l.rate == TN_FR_25;
    auto video = std::make_unique<trackData>(pal ? gxf::kCodeDv25_625 : gxf::kCodeDv25_525, 0, "m.D0");
    const std::uint8_t dv[8] = {1};
    video->addItem(std::make_unique<binaryDataItem>(0x4D, dv));
    map.tracks.tracks.push_back(std::move(video));
    const std::uint8_t zeros[8] = {};
    for (std::uint32_t c = 0; c < kChannels; ++c) {
        auto audio =
            std::make_unique<trackData>(gxf::kCodePcm16, static_cast<std::uint8_t>(c + 1), "m.A" + std::to_string(c));
        audio->addItem(std::make_unique<binaryDataItem>(0x4D, zeros));
        map.tracks.tracks.push_back(std::move(audio));
    }
    map.updateLength();
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(map.serialise(bytes), 0);
    append(bytes);
    append(umfOf(l));

    const std::uint32_t fileFrames = l.firstClip + l.preCharge + l.secondClip;
    std::vector<std::vector<std::uint8_t>> samples;
    for (std::uint32_t c = 0; c < kChannels; ++c) samples.push_back(channelSamples(l, c, fileFrames));
    const std::size_t packetBytes = 2 * gxf::kAudioPacketSamples;
    std::size_t audioWritten = 0;
    // The source's field of a time-line field: behind the first clip, the jump.
    const auto sourceField = [&l](std::uint32_t field) {
        return field >= 2 * l.firstClip ? field + 2 * l.jump : field;
    };
    const auto audioPackets = [&](std::uint32_t field) {
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            mediaPacket packet;
            packet.code = gxf::kCodePcm16;
            packet.trackNumber = static_cast<std::uint8_t>(c + 1);
            packet.fieldNumber = sourceField(field);
            packet.timelineField = field;
            packet.fieldInformation = gxf::kAudioPacketSamples;
            packet.updateLength();
            std::vector<std::uint8_t> data(packetBytes, 0);
            const std::size_t take =
                std::min(packetBytes, samples[c].size() - std::min(samples[c].size(), audioWritten));
            std::copy_n(samples[c].begin() + static_cast<std::ptrdiff_t>(audioWritten), take, data.begin());
            EXPECT_EQ(packet.serialiseWith(data, bytes), 0);
            append(bytes);
        }
        audioWritten += packetBytes;
    };
    const auto audioDue = [&](std::uint32_t f) { return 2 * samplesUpTo(l, f + 1) > audioWritten; };
    for (std::uint32_t f = 0; f < fileFrames; ++f) {
        // The audio goes ahead of the frame that needs it, or (but for the
        // first packets, which parse looks for first) as far behind it as
        // the layout holds it back.
        const std::uint32_t lag = audioWritten == 0 ? 0 : l.audioLag;
        if (f >= lag && audioDue(f - lag)) audioPackets(2 * (f - lag));
        const std::uint32_t number = f < l.firstClip                 ? f
                                     : f < l.firstClip + l.preCharge ? l.firstClip - 1
                                                                     : f - l.preCharge;
        mediaPacket packet;
        packet.code = pal ? gxf::kCodeDv25_625 : gxf::kCodeDv25_525;
        // Pre-charge frames come from the source just before the second clip.
        const bool preCharge = f >= l.firstClip && f < l.firstClip + l.preCharge;
        packet.fieldNumber =
            preCharge ? 2 * (l.firstClip + l.jump - l.preCharge + (f - l.firstClip)) : sourceField(2 * number);
        packet.timelineField = 2 * number;
        const std::string frame = videoOf(f);
        packet.fieldInformation = static_cast<std::uint32_t>(frame.size());
        packet.updateLength();
        EXPECT_EQ(packet.serialiseWith({reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()}, bytes), 0);
        append(bytes);
    }
    for (std::uint32_t f = fileFrames - std::min(l.audioLag, fileFrames); f < fileFrames; ++f)
        if (audioDue(f)) audioPackets(2 * f);
    endOfStreamPacket end;
    end.updateLength();
    EXPECT_EQ(end.serialise(bytes), 0);
    append(bytes);
    return out;
}

class GxfClipTransition : public ::testing::TestWithParam<Layout> {};

TEST_P(GxfClipTransition, LeavesOutThePreChargeFramesAudio) {
    const Layout& l = GetParam();
    const std::shared_ptr<tnEssence> essence = essenceOf(l, twoClips(l));
    auto gxf = tnGxf::create(essence);
    tnComposition composition(false);
    ASSERT_EQ(gxf->parse(-1, composition), 0);
    const std::uint32_t frames = l.firstClip + l.secondClip;
    ASSERT_EQ(composition.getDuration(), frames);
    ASSERT_EQ(gxf->cadence(), l.cadence);
    ASSERT_EQ(gxf->cadenceBytes(), 2 * l.cadenceSamples);

    std::vector<std::uint8_t> video(composition.getVideoFrameBytes());
    std::vector<std::uint8_t> audio(composition.getAudioBytes(l.cadence));
    std::vector<std::string> ours(kChannels);
    std::uint32_t preChargeSeen = 0;
    for (std::uint32_t n = 0; n < frames; ++n) {
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        tnFrameInfo info;
        tnResult read = composition.readVideoFrame(n, video.data(), &length, &clipLength, &info);
        // The decoder's pre-charge frames come first, flagged, then the frame.
        for (; read == TN_S_PRECHARGE; ++preChargeSeen) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(video.data()), length),
                      videoOf(l.firstClip + preChargeSeen));
            read = composition.readVideoFrame(n, video.data(), &length, &clipLength, &info);
        }
        ASSERT_EQ(read, 0) << n;
        const std::uint32_t fileFrame = n < l.firstClip ? n : n + l.preCharge;
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(video.data()), length), videoOf(fileFrame)) << n;
        if (n % l.cadence != 0) continue;
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        ASSERT_EQ(composition.readAudio(n, l.cadence, audio.data(), &bytes, timelines), 0) << n;
        ASSERT_EQ(bytes, kChannels * 2 * l.cadenceSamples) << n;
        for (std::uint32_t c = 0; c < kChannels; ++c)
            ours[c].append(reinterpret_cast<const char*>(audio.data()) + c * bytes / kChannels, bytes / kChannels);
    }
    EXPECT_EQ(preChargeSeen, l.preCharge);
    EXPECT_FALSE(gxf->clipTransition());
    if (const auto file = std::dynamic_pointer_cast<tnEssenceFile>(essence)) {
        // While frames were passed it read in small blocks; once they are
        // read, in its own again.
        EXPECT_EQ(file->getBuffer()->readBlockSize(), tnEssenceFileBuffer::kDefaultReadBlock);
    }
    for (std::uint32_t c = 0; c < kChannels; ++c) {
        // The file's audio without the pre-charge frames' samples.
        const auto all = channelSamples(l, c, l.firstClip + l.preCharge + l.secondClip);
        const std::size_t cut = 2 * samplesUpTo(l, l.firstClip);
        const std::size_t resume = 2 * samplesUpTo(l, l.firstClip + l.preCharge);
        std::string expected(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut));
        expected.append(all.begin() + static_cast<std::ptrdiff_t>(resume), all.end());
        ASSERT_LE(ours[c].size(), expected.size()) << c;
        EXPECT_TRUE(ours[c] == expected.substr(0, ours[c].size())) << "channel " << c;
    }
}

// At 29.97 the first clip ends inside a cadence of five frames, so one read
// spans both clips; at 25 each frame is its own cadence and the second clip's
// first read starts behind the pre-charge.
INSTANTIATE_TEST_SUITE_P(
    Gxf, GxfClipTransition,
    ::testing::Values(Layout{"ntsc_inside_a_cadence", TN_FR_29_97, 5, 8008, 7, 2, 13},
                      Layout{"ntsc_three_precharge", TN_FR_29_97, 5, 8008, 12, 3, 8},
                      // One 1601-sample frame left out, not a 1602-sample one.
                      Layout{"ntsc_one_precharge", TN_FR_29_97, 5, 8008, 6, 1, 14},
                      Layout{"ntsc_on_a_cadence", TN_FR_29_97, 5, 8008, 10, 2, 10},
                      Layout{"pal", TN_FR_25, 1, 1920, 7, 2, 13},
                      // The second clip starts elsewhere in the source.
                      Layout{"ntsc_jump_inside_a_cadence", TN_FR_29_97, 5, 8008, 7, 2, 13, 1000},
                      Layout{"ntsc_jump_on_a_cadence", TN_FR_29_97, 5, 8008, 10, 2, 10, 37},
                      Layout{"pal_jump", TN_FR_25, 1, 1920, 7, 2, 13, 500},
                      // Audio behind its video: the frames passed wait where they
                      // lie, or in memory when the essence reads only forward.
                      Layout{"pal_audio_behind", TN_FR_25, 1, 1920, 7, 2, 33, 0, 21},
                      Layout{"pal_audio_behind_streamed", TN_FR_25, 1, 1920, 7, 2, 33, 0, 21, true},
                      Layout{"ntsc_audio_behind", TN_FR_29_97, 5, 8008, 7, 2, 33, 0, 12},
                      Layout{"ntsc_audio_behind_streamed", TN_FR_29_97, 5, 8008, 7, 2, 33, 0, 12, true},
                      Layout{"pal_audio_behind_on_disk", TN_FR_25, 1, 1920, 7, 2, 33, 0, 21, false, true},
                      Layout{"ntsc_audio_behind_on_disk", TN_FR_29_97, 5, 8008, 7, 2, 33, 0, 12, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct InPointCase {
    const char* name;
    Layout layout;
    std::uint32_t inPoint;   // on the material's timeline
    std::uint32_t duration;  // frames of the cut, as the reader plug-in cuts it
};

void PrintTo(const InPointCase& c, std::ostream* out) { *out << c.name; }

class GxfInPoint : public ::testing::TestWithParam<InPointCase> {};

// A cut of the material from an in-point: the frames and audio of the
// timeline from there on, also in a clip whose source jumps elsewhere (the
// packets' field numbers jump with it, the time-line fields do not), and
// for cuts shorter than an audio cadence or a single frame.
TEST_P(GxfInPoint, ReadsTheTimelineFromTheInPoint) {
    const InPointCase& c = GetParam();
    const Layout& l = c.layout;
    auto gxf = tnGxf::create(essenceOf(l, twoClips(l)));
    tnComposition composition(false);
    ASSERT_EQ(gxf->parse(c.inPoint, composition), 0);
    ASSERT_EQ(composition.subclip(c.inPoint, static_cast<std::int32_t>(c.duration), false), 0);
    ASSERT_EQ(composition.getDuration(), c.duration);

    std::vector<std::uint8_t> video(composition.getVideoFrameBytes());
    std::vector<std::uint8_t> audio(composition.getAudioBytes(l.cadence) + 16);
    std::vector<std::string> ours(kChannels);
    for (std::uint32_t n = 0; n < c.duration; ++n) {
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        tnFrameInfo info;
        tnResult read = composition.readVideoFrame(n, video.data(), &length, &clipLength, &info);
        // A cut across the clips meets the pre-charge frames, flagged, before the frame behind them.
        while (read == TN_S_PRECHARGE) read = composition.readVideoFrame(n, video.data(), &length, &clipLength, &info);
        ASSERT_EQ(read, 0) << n;
        const std::uint32_t frame = c.inPoint + n;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(video.data()), length),
                  videoOf(frame < l.firstClip ? frame : frame + l.preCharge))
            << n;
        if (n % l.cadence != 0) continue;
        const std::uint32_t count = std::min(l.cadence, c.duration - n);
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        ASSERT_TRUE(tnSucceeded(composition.readAudio(n, count, audio.data(), &bytes, timelines))) << n;
        const std::uint32_t block = composition.getAudioBytes(count) / kChannels;
        for (std::uint32_t ch = 0; ch < kChannels; ++ch)
            ours[ch].append(reinterpret_cast<const char*>(audio.data()) + ch * block,
                            std::min(bytes / kChannels, block));
    }
    for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
        // The timeline's audio: the file's without the pre-charge frames' samples.
        auto all = channelSamples(l, ch, l.firstClip + l.preCharge + l.secondClip);
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(2 * samplesUpTo(l, l.firstClip)),
                  all.begin() + static_cast<std::ptrdiff_t>(2 * samplesUpTo(l, l.firstClip + l.preCharge)));
        const std::string expected(
            all.begin() + static_cast<std::ptrdiff_t>(2 * samplesUpTo(l, c.inPoint)),
            all.begin() + static_cast<std::ptrdiff_t>(2 * samplesUpTo(l, c.inPoint + c.duration)));
        EXPECT_TRUE(ours[ch] == expected)
            << "channel " << ch << ": " << ours[ch].size() << " bytes, " << expected.size() << " expected";
    }
}

// Edits of intra-coded material: no pre-charge frames between the clips.
constexpr Layout kPalJump{"pal_jump", TN_FR_25, 1, 1920, 7, 0, 23, 500};
constexpr Layout kNtscJump{"ntsc_jump", TN_FR_29_97, 5, 8008, 10, 0, 20, 37};
// Long-GOP edits: pre-charge frames between the clips, whose audio the file
// carries and the timeline does not.
constexpr Layout kPalPreCharge{"pal", TN_FR_25, 1, 1920, 7, 2, 33};
constexpr Layout kNtscPreCharge{"ntsc", TN_FR_29_97, 5, 8008, 12, 3, 28};
constexpr Layout kNtscPreChargeJump{"ntsc_jump", TN_FR_29_97, 5, 8008, 7, 2, 33, 1000};
// Audio packets after the first held behind their video by 21 frames.
constexpr Layout kPalPreChargeAudioBehind{"pal_audio_behind", TN_FR_25, 1, 1920, 7, 2, 33, 0, 21};
constexpr Layout kPalPreChargeAudioBehindStreamed{
    "pal_audio_behind_streamed", TN_FR_25, 1, 1920, 7, 2, 33, 0, 21, true};

INSTANTIATE_TEST_SUITE_P(Gxf, GxfInPoint,
                         ::testing::Values(InPointCase{"pal_first_clip", kPalJump, 3, 4},
                                           InPointCase{"pal_after_the_jump", kPalJump, 10, 6},
                                           // Behind the first audio packet's 17 frames.
                                           InPointCase{"pal_after_the_first_audio_packet", kPalJump, 20, 5},
                                           InPointCase{"pal_one_frame", kPalJump, 29, 1},
                                           InPointCase{"ntsc_after_the_jump", kNtscJump, 15, 10},
                                           InPointCase{"ntsc_off_the_cadence", kNtscJump, 12, 8},
                                           InPointCase{"ntsc_shorter_than_a_cadence", kNtscJump, 22, 3},
                                           InPointCase{"ntsc_one_frame", kNtscJump, 25, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

const InPointCase kPreChargeCases[] = {
    // Before the pre-charge frames, the cut passing them.
    {"ntsc_across_the_precharge", kNtscPreCharge, 10, 10},
    {"pal_across_the_precharge", kPalPreCharge, 5, 6},
    // Behind the pre-charge frames: their audio is left out.
    {"pal_at_the_second_clip", kPalPreCharge, 7, 5},
    {"pal_behind_the_precharge", kPalPreCharge, 9, 6},
    // The pre-charge frames lie before the audio packet parse stops at.
    {"pal_far_behind_the_precharge", kPalPreCharge, 25, 5},
    {"ntsc_behind_the_precharge", kNtscPreCharge, 15, 10},
    {"ntsc_off_the_cadence_behind_the_precharge", kNtscPreCharge, 13, 8},
    {"ntsc_behind_the_precharge_and_a_jump", kNtscPreChargeJump, 10, 12},
    // The in-point's video comes before the audio parse stops at.
    {"pal_audio_behind_the_precharge", kPalPreChargeAudioBehind, 25, 5},
    {"pal_audio_behind_the_precharge_streamed", kPalPreChargeAudioBehindStreamed, 25, 5},
};

INSTANTIATE_TEST_SUITE_P(GxfPreCharge, GxfInPoint, ::testing::ValuesIn(kPreChargeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
