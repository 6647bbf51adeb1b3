#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CapturedLog.h"
#include "MpegBytes.h"
#include "ScriptedEssence.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnClip.h"
#include "tnEssenceFile.h"
#include "tnMpeg.h"
#include "tnMpegWrapper.h"
#include "tnSimpleSourceClip.h"

using namespace mpeg_bytes;

namespace {

constexpr std::uint32_t kVideo = 3;
constexpr std::uint32_t kAudio = 4;
constexpr int kGop = 12;

// A file in memory whose size is known, as a file's is; it cannot refresh
// its size (the base essence throws), as transports without a size query.
class MemoryEssence : public ScriptedEssence {
public:
    explicit MemoryEssence(Bytes content) : ScriptedEssence(std::move(content)) { m_lastKnownSize = bytes.size(); }
};

// A 25 Hz Long-GOP stream of frames in coded order: every twelfth begins
// with the sequence and GOP headers (its time code the frame's number), the
// others are P pictures; each frame's bytes differ.
struct Stream {
    std::vector<Bytes> frames;
    Bytes elementary() const {
        Bytes out;
        for (const Bytes& frame : frames) out += frame;
        return out;
    }
};

Stream longGop(int count, std::size_t pictureBytes = 40, std::uint32_t rateValue = 12500) {
    Stream stream;
    for (int i = 0; i < count; ++i) {
        Bytes frame;
        if (i % kGop == 0) {
            frame += sequenceHeader(720, 576, 2, 3, rateValue) + sequenceExtension(0x48, false, 1) +
                     gopHeader(0, 0, i / 25, i % 25, i == 0);
        }
        frame += pictureHeader(i % kGop == 0 ? 1 : 2, i % kGop) + slices(2);
        frame += Bytes(pictureBytes, static_cast<std::uint8_t>(0x10 + i));
        stream.frames.push_back(frame);
    }
    return stream;
}

// 768-byte Layer II frames (256 kbit/s), each filled with its own number.
std::vector<Bytes> audioFrames(int count) {
    std::vector<Bytes> frames;
    for (int i = 0; i < count; ++i) {
        Bytes frame = layer2Frame(12, 768);
        std::fill(frame.begin() + 4, frame.end(), static_cast<std::uint8_t>(i));
        frames.push_back(frame);
    }
    return frames;
}

// The audio frames that cover the first samples of video frames 0 to frame.
int audioFramesFor(int frame) { return ((frame + 1) * 1920 + 1151) / 1152 + 1; }

// A program stream: the video cut into PES packets of chunk bytes (the cuts
// fall anywhere, across start codes too), the audio of 0xC0 a frame per
// packet, kept ahead of the video; the end code when asked.
Bytes programStream(const Stream& video, const std::vector<Bytes>& audio, std::size_t chunk, bool endCode) {
    Bytes out;
    std::size_t audioSent = 0;
    const Bytes es = video.elementary();
    std::size_t frameEnd = 0;
    std::size_t sent = 0;
    for (std::size_t f = 0; f < video.frames.size(); ++f) {
        frameEnd += video.frames[f].size();
        out += packHeader();
        while (audioSent < audio.size() && static_cast<int>(audioSent) < audioFramesFor(static_cast<int>(f))) {
            out += pesPacket(0xC0, audio[audioSent], 90000 + 2160 * audioSent);
            ++audioSent;
        }
        for (; sent < frameEnd; sent += chunk) {
            const std::size_t end = std::min(sent + chunk, es.size());
            out += pesPacket(0xE0, Bytes(es.begin() + static_cast<long>(sent), es.begin() + static_cast<long>(end)));
        }
    }
    while (audioSent < audio.size()) out += pesPacket(0xC0, audio[audioSent++]);
    if (endCode) out += programEnd();
    return out;
}

// A wrapper over the bytes with a codec sensed from them, or from another
// file of the same streams.
std::shared_ptr<tnMpegWrapper> wrapperOn(const Bytes& file, const Bytes& sensed = {}) {
    auto codec = std::make_unique<tnMpeg>();
    EXPECT_EQ(codec->sense(TN_FR_UNDEF, sensed.empty() ? file : sensed), TN_S_OK);
    auto wrapper = tnMpegWrapper::create(std::make_shared<MemoryEssence>(file), std::move(codec));
    wrapper->setupStreams();
    EXPECT_EQ(wrapper->open(), TN_S_OK);
    return wrapper;
}

struct Read {
    tnResult result;
    Bytes bytes;
};

Read read(tnMpegWrapper& wrapper, std::uint32_t track, std::uint32_t frame, std::uint32_t capacity = 1 << 16) {
    Bytes buffer(capacity);
    std::uint32_t units = 0;
    std::uint32_t length = 0;
    const tnResult result = wrapper.readFrame(track, frame, 0, 0, capacity, 0, 1, buffer.data(), &units, &length);
    buffer.resize(length);
    return {result, buffer};
}

Bytes joined(const std::vector<Bytes>& parts, std::size_t from, std::size_t to) {
    Bytes out;
    for (std::size_t i = from; i < to; ++i) out += parts[i];
    return out;
}

}  // namespace

TEST(MpegProgramStreamReading, FramesAndAudioWhereverThePacketsCut) {
    const Stream video = longGop(30);
    const auto audio = audioFrames(audioFramesFor(29) + 2);
    // Packets of 7 bytes cut inside every start code somewhere; 3000 bytes
    // hold several frames each. The headers the codec senses lie whole in the
    // packets of the last.
    const Bytes sensed = programStream(video, audio, 3000, true);
    for (const std::size_t chunk : {std::size_t{7}, std::size_t{13}, std::size_t{3000}}) {
        auto wrapper = wrapperOn(programStream(video, audio, chunk, true), sensed);
        Bytes served;
        for (std::uint32_t f = 0; f < 30; ++f) {
            const Read frame = read(*wrapper, kVideo, f);
            ASSERT_EQ(frame.result, TN_S_OK) << chunk << " " << f;
            EXPECT_EQ(frame.bytes, video.frames[f]) << chunk << " " << f;
            const Read sound = read(*wrapper, kAudio, f);
            ASSERT_EQ(sound.result, TN_S_OK) << chunk << " " << f;
            EXPECT_EQ(sound.bytes.size() % 768, 0u);
            served += sound.bytes;
        }
        EXPECT_EQ(served, joined(audio, 0, served.size() / 768)) << chunk;
        EXPECT_GE(served.size() / 768, 30u * 1920 / 1152);
    }
}

// A transfer of the sound alone reads no video: each read is the audio
// stream's again, all of it in order, for as long as the file lasts.
TEST(MpegProgramStreamReading, TheSoundAloneReadsWithoutTheVideo) {
    const Stream video = longGop(30);
    const auto audio = audioFrames(audioFramesFor(29) + 2);
    auto wrapper = wrapperOn(programStream(video, audio, 3000, false));
    Bytes served;
    for (std::uint32_t f = 0; f < 30; ++f) {
        const Read sound = read(*wrapper, kAudio, f);
        ASSERT_EQ(sound.result, TN_S_OK) << f;
        served += sound.bytes;
    }
    EXPECT_EQ(served, joined(audio, 0, served.size() / 768));
    EXPECT_GE(served.size() / 768, 30u * 1920 / 1152);
}

TEST(MpegProgramStreamReading, AudioPastTheEndRepeatsTheLastFrameSeventyFiveTimes) {
    halvex::test::CapturedLog log;
    const Stream video = longGop(4);
    const auto audio = audioFrames(8);
    auto wrapper = wrapperOn(programStream(video, audio, 3000, true));
    Bytes last;
    for (std::uint32_t f = 0; f < 4; ++f) {
        ASSERT_EQ(read(*wrapper, kVideo, f).result, TN_S_OK);
        const Read sound = read(*wrapper, kAudio, f);
        ASSERT_EQ(sound.result, TN_S_OK) << f;
        last = sound.bytes;
    }
    EXPECT_TRUE(log.contains("End of stream marker seen (00 00 01 B9)...exiting"));
    EXPECT_EQ(read(*wrapper, kVideo, 4).result, tnMpegWrapper::kBadStream);
    std::uint32_t frame = 5;
    for (; frame < 5 + tnMpegWrapper::kStashUseLimit; ++frame) {
        // Each frame's video first, as a track reads: it moves the reads back
        // to the first audio stream.
        EXPECT_EQ(read(*wrapper, kVideo, frame).result, tnMpegWrapper::kBadStream);
        const Read sound = read(*wrapper, kAudio, frame);
        ASSERT_EQ(sound.result, TN_S_OK) << frame;
        ASSERT_EQ(sound.bytes, last);
    }
    read(*wrapper, kVideo, frame);
    EXPECT_EQ(read(*wrapper, kAudio, frame).result, tnMpegWrapper::kEndOfStream);
    EXPECT_TRUE(log.contains("Retrieving stashed audio for frame 5"));
    EXPECT_TRUE(log.contains("Exceeded permitted extension of audio."));
}

TEST(MpegProgramStreamReading, FileWithoutEndCodeStillGivesItsLastFrame) {
    const Stream video = longGop(5);
    auto wrapper = wrapperOn(programStream(video, audioFrames(12), 3000, false));
    for (std::uint32_t f = 0; f < 5; ++f) {
        const Read frame = read(*wrapper, kVideo, f);
        ASSERT_EQ(frame.result, TN_S_OK) << f;
        EXPECT_EQ(frame.bytes, video.frames[f]);
        read(*wrapper, kAudio, f);
    }
}

TEST(MpegProgramStreamReading, BrokenStreamsFail) {
    halvex::test::CapturedLog log;
    const Bytes good = programStream(longGop(3), audioFrames(6), 3000, true);
    // Bytes that are no packet after the first pack and video.
    const std::size_t cut = 14 + 9 + 5 + 200;
    Bytes lost(good.begin(), good.begin() + static_cast<long>(cut));
    lost += Bytes(200000, 0x55);
    auto wrapper = wrapperOn(lost, good);
    EXPECT_EQ(read(*wrapper, kVideo, 0).result, tnMpegWrapper::kBadStream);
    EXPECT_TRUE(log.contains("Lost synchronisation in MPEG Program Stream file (0x55555555)."));

    Bytes mpeg1 = good;
    mpeg1[4] = 0x21;  // the MPEG-1 form of the first pack header
    auto old = wrapperOn(mpeg1, good);
    EXPECT_EQ(read(*old, kVideo, 0).result, tnMpegWrapper::kBadStream);
    EXPECT_TRUE(log.contains("Error: Unhandled MPEG1 Program Stream encountered in MPEG file (0x00000000)"));
}

TEST(MpegProgramStreamReading, RequestsOutsideTheStreamsOrTheBuffer) {
    const Stream video = longGop(3, 5000);
    auto wrapper = wrapperOn(programStream(video, audioFrames(6), 3000, true));
    ASSERT_EQ(wrapper->streamList(), (std::vector<std::uint32_t>{0xE0, 0xC0}));
    // A frame larger than the buffer it is asked into.
    EXPECT_EQ(read(*wrapper, kVideo, 0, 100).result, tnMpegFrameQueue::kBufferTooSmall);
    EXPECT_EQ(read(*wrapper, kVideo, 0).result, TN_S_OK);
    EXPECT_EQ(read(*wrapper, kAudio, 0).result, TN_S_OK);
    // One audio stream: a second audio read without a video read between
    // (the sound alone read) is that stream's again.
    EXPECT_EQ(read(*wrapper, kAudio, 0).result, TN_S_OK);
    // A frame read before is still there; one long gone is not.
    EXPECT_EQ(read(*wrapper, kVideo, 0).bytes, video.frames[0]);
}

TEST(MpegProgramStreamReading, FramesFarLargerThanTheRateSaysStillRead) {
    // 400 bit/s: the buffer sized from the rate and the GOP holds 24 bytes.
    const Stream video = longGop(14, 20000, 1);
    auto wrapper = wrapperOn(programStream(video, audioFrames(audioFramesFor(14)), 2000, true));
    for (std::uint32_t f = 0; f < 14; ++f) {
        const Read frame = read(*wrapper, kVideo, f, 1 << 20);
        ASSERT_EQ(frame.result, TN_S_OK) << f;
        EXPECT_EQ(frame.bytes, video.frames[f]) << f;
        read(*wrapper, kAudio, f);
    }
}

TEST(MpegTransportStreamReading, LastFrameAnsweredFromWhatWasAssembled) {
    const Stream video = longGop(3, 400);
    const auto audio = audioFrames(8);
    Bytes ts = transportPacket(0, Bytes{0x00} + patSection({{1, 0x1000}}), true, true) +
               transportPacket(0x1000, Bytes{0x00} + pmtSection({{0x02, 0x100}, {0x03, 0x101}}), true, true);
    for (std::size_t f = 0; f < video.frames.size(); ++f) {
        ts += transportPes(0x101, pesPacket(0xC0, audio[2 * f] + audio[2 * f + 1], 90000 + 4320 * f));
        // Unbounded video packets, as muxers write them.
        ts += transportPes(0x100, pesPacket(0xE0, video.frames[f], 90000 + 3600 * f, 0));
    }
    auto wrapper = wrapperOn(ts);
    ASSERT_EQ(wrapper->streamList(), (std::vector<std::uint32_t>{0x100, 0x101}));
    Bytes served;
    for (std::uint32_t f = 0; f < 3; ++f) {
        const Read frame = read(*wrapper, kVideo, f);
        ASSERT_EQ(frame.result, TN_S_OK) << f;
        // The last one has no PES after it: it is answered at the end of the file.
        EXPECT_EQ(frame.bytes, video.frames[f]) << f;
        const Read sound = read(*wrapper, kAudio, f);
        ASSERT_EQ(sound.result, TN_S_OK) << f;
        served += sound.bytes;
    }
    EXPECT_EQ(served, joined(audio, 0, served.size() / 768));
    // A transport stream states no length: past its end is its end, no
    // failure, and the sound's last read stands in as a program stream's does.
    EXPECT_EQ(read(*wrapper, kVideo, 3).result, tnMpegWrapper::kEndOfStream);
    const Read past = read(*wrapper, kAudio, 3);
    EXPECT_EQ(past.result, TN_S_OK);
    EXPECT_FALSE(past.bytes.empty());
    // Past its last picture and its last sound the stream has ended: no
    // earlier read stands in, so the sound read alone ends there.
    halvex::test::CapturedLog log;
    std::uint32_t f = 4;
    while (f < 10 && read(*wrapper, kAudio, f).result == TN_S_OK) ++f;
    EXPECT_LT(f, 10u);
    EXPECT_EQ(read(*wrapper, kAudio, f + 1).result, tnMpegWrapper::kEndOfStream);
    EXPECT_FALSE(log.contains("Retrieving stashed audio")) << log.text();
}

TEST(MpegElementaryStreamReading, ImxRewrapRewritesTheRateOfEachFrame) {
    Bytes frame = sequenceHeader(720, 608, 2, 3, 125000) + sequenceExtension(0x85, false, 2) + gopHeader(0, 0, 0, 0) +
                  pictureHeader(1) + slices(45 * 38);
    frame.resize(250000, 0x00);
    const Bytes file = frame + frame;
    const auto path = halvex::test::freshDir("imx") / "imx.m2v";
    halvex::test::writeFile(path, std::string(file.begin(), file.end()));
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(path.string())));
    auto wrapper = tnMpegWrapper::create(essence, nullptr);
    ASSERT_TRUE(wrapper->validate(TN_FR_25, wrapper->getCodec(), 0));
    ASSERT_EQ(wrapper->open(), TN_S_OK);
    wrapper->setForcedBitRate(30000000);
    Bytes buffer(250000);
    std::uint32_t units = 0;
    std::uint32_t length = 0;
    ASSERT_EQ(wrapper->readFrame(kVideo, 1, 0, 250000, 250000, 0, 1, buffer.data(), &units, &length), TN_S_OK);
    EXPECT_EQ(length, 150000u);
    EXPECT_EQ(buffer[8], 75000 >> 10);

    // A frame without a sequence header cannot take the rate.
    const auto zeros = halvex::test::freshDir("zeros") / "zeros.m2v";
    halvex::test::writeFile(zeros, std::string(1000, '\0'));
    auto essence2 = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence2->setPath(tn::Path::file(tnUtils::Strings::ToWide(zeros.string())));
    auto broken = tnMpegWrapper::create(essence2, nullptr);
    ASSERT_EQ(broken->open(), TN_S_OK);
    broken->setForcedBitRate(30000000);
    EXPECT_EQ(broken->readFrame(kVideo, 0, 0, 500, 500, 0, 1, buffer.data(), &units, &length),
              tnMpegWrapper::kRewrapFailed);
}

TEST(MpegLongGopClip, PreparedFromTheFirstGopStartAfterThePreRoll) {
    const Stream video = longGop(40);
    auto wrapper = wrapperOn(programStream(video, audioFrames(audioFramesFor(40)), 3000, true));
    ASSERT_EQ(dynamic_cast<tnMpeg&>(*wrapper->getCodec()).attributes().m_EssenceAttr.m_GroupLength, 12u);
    tnDumbClip clip;
    clip.setInPoint(30);
    clip.setLength(5);
    wrapper->prepareLongGopClip(&clip);
    // 30 - 2 × 12 = frame 6 is read first; frame 12 is the first to begin a GOP.
    EXPECT_EQ(clip.getHeadPreCharge(), 18u);
    EXPECT_EQ(wrapper->preRoll(), 18);
    EXPECT_EQ(clip.getHeadTranscode(), 5u);
    EXPECT_EQ(clip.getHeadPostCharge(), 6u);
    // The clip reads on from there.
    for (std::uint32_t f = 12; f < 35; ++f) {
        const Read frame = read(*wrapper, kVideo, f);
        ASSERT_EQ(frame.result, TN_S_OK) << f;
        EXPECT_EQ(frame.bytes, video.frames[f]) << f;
    }
}

TEST(MpegLongGopClip, InPointWithinTheFirstGopNeedsNoPreRoll) {
    auto wrapper = wrapperOn(programStream(longGop(20), audioFrames(audioFramesFor(20)), 3000, true));
    tnDumbClip clip;
    clip.setInPoint(8);
    clip.setLength(5);
    wrapper->prepareLongGopClip(&clip);
    EXPECT_EQ(wrapper->preRoll(), 0);
    EXPECT_EQ(clip.getHeadPreCharge(), 0u);
    EXPECT_EQ(clip.getHeadPostCharge(), 6u);
}

TEST(MpegDuration, FromTheTimeStampsAtBothEnds) {
    // Every frame in a packet of its own with its time stamp.
    const Stream video = longGop(20);
    const auto audio = audioFrames(audioFramesFor(22));
    Bytes ps;
    std::size_t audioSent = 0;
    for (std::size_t f = 0; f < video.frames.size(); ++f) {
        ps += packHeader();
        while (static_cast<int>(audioSent) < audioFramesFor(static_cast<int>(f))) {
            ps += pesPacket(0xC0, audio[audioSent], 90000 + 2160 * audioSent);
            ++audioSent;
        }
        ps += pesPacket(0xE0, video.frames[f], 90000 + 3600 * f);
    }
    ps += programEnd();
    auto wrapper = wrapperOn(ps);
    std::uint32_t frames = 0;
    EXPECT_EQ(wrapper->durationFrames(TN_FR_25, frames), TN_S_OK);
    EXPECT_EQ(frames, 20u);

    // Without time stamps at the end, the end is taken as far as it can be.
    Bytes noStamps = programStream(video, {}, 3000, true);
    auto unknown = wrapperOn(noStamps, ps);
    EXPECT_EQ(unknown->durationFrames(TN_FR_25, frames), TN_S_OK);
    EXPECT_EQ(frames, 0x7FFFFFFu / 3600);
}

TEST(MpegSourceClip, TheDefaultWrapperHasNoEssenceAndTheClipNoCodec) {
    tnSimpleSourceClip<tnMpegWrapper> clip;
    ASSERT_NE(clip.getWrapper(), nullptr);
    EXPECT_EQ(clip.getWrapper()->essence(), nullptr);
    EXPECT_EQ(clip.getCodec(), nullptr);
    EXPECT_EQ(clip.getFormatCode(), 0);
    // A clip over a wrapper that has a codec takes it.
    auto wrapper = tnMpegWrapper::create(nullptr, std::make_unique<tnMpeg>());
    const tnSimpleSourceClip<tnMpegWrapper> over(wrapper);
    EXPECT_EQ(over.getCodec(), wrapper->getCodec());
    EXPECT_NE(over.getCodec(), nullptr);
}
