/*
 * Feeds built MPEG byte strings to a tnMpeg codec and checks what it keeps of them: the kind of
 * stream, the video stream, the audio list and the audio frame size. sense() takes the bytes
 * directly, while validate() first reads them from an essence, here a scripted one. The accessors
 * are read after a sense has succeeded. Failures carry different codes, and the tests hold the
 * codec to the exact one: kNotSensed, kBadProgramStream or TN_E_FAIL.
 */
#include <gtest/gtest.h>

#include <memory>

#include "CapturedLog.h"
#include "MpegBytes.h"
#include "ScriptedEssence.h"
#include "tnAttributeKeys.h"
#include "tnMpeg.h"

using namespace mpeg_bytes;
namespace keys = tnAttributeKeys;

namespace {

// A program stream: a pack, then each PES packet, then the end code.
Bytes programStream(std::initializer_list<Bytes> packets) {
    Bytes out = packHeader();
    for (const Bytes& packet : packets) out += packet;
    return out + programEnd() + Bytes(128, 0x00);
}

Bytes videoPes() { return pesPacket(0xE0, sdVideoStart(), 90000); }

// A transport stream: PAT on PID 0, PMT, then the video on its PID.
Bytes transportStream(const Bytes& pat, int pmtPid, const Bytes& pmt, int videoPid) {
    // The 0x00 before each table is the pointer field: the section starts on the next byte. With
    // the fourth argument true the stuffing follows the section instead of filling an adaptation
    // field.
    return transportPacket(0, Bytes{0x00} + pat, true, true) + transportPacket(pmtPid, Bytes{0x00} + pmt, true, true) +
           transportPacket(videoPid, pesPacket(0xE0, sdVideoStart(), 90000), true);
}

}  // namespace

TEST(MpegCodec, ProgramStreamAudioListedInIdOrderWithItsFrameSize) {
    tnMpeg codec;
    // The packets come as 0xC1, 0xBD, 0xC0, so the expected list shows both the sorting and that
    // private stream 1 is left out. Index 12 states 768 bytes and index 9 states 480, which tells
    // the last header from the first.
    const Bytes ps = programStream({videoPes(), pesPacket(0xC1, layer2Frame(12)), pesPacket(0xBD, Bytes(64, 0x0B)),
                                    pesPacket(0xC0, layer2Frame(9, 480))});
    ASSERT_EQ(codec.sense(TN_FR_UNDEF, ps), TN_S_OK);
    EXPECT_EQ(codec.streamKind(), tnMpeg::kProgramStream);
    EXPECT_EQ(codec.videoStream(), 0xE0u);
    EXPECT_EQ(codec.audioStreams(), (std::vector<std::uint32_t>{0xC0, 0xC1}));
    // The latest audio frame header seen.
    EXPECT_EQ(codec.audioFrameBytes(), 480u);
    EXPECT_TRUE(codec.validated());
    // nextAudioStream keeps its place between calls and gives 0 once the list is used up.
    EXPECT_EQ(codec.nextAudioStream(), 0xC0u);
    EXPECT_EQ(codec.nextAudioStream(), 0xC1u);
    EXPECT_EQ(codec.nextAudioStream(), 0u);
}

TEST(MpegCodec, ProgramStreamWithoutLayerTwoAudioRefused) {
    halvex::test::CapturedLog log;
    tnMpeg codec;
    // AC-3 in private stream 1 is no audio of the stream's.
    EXPECT_EQ(codec.sense(TN_FR_UNDEF,
                          programStream({videoPes(), pesPacket(0xBD, Bytes{0x80, 0x01, 0x00, 0x01, 0x0B, 0x77})})),
              tnMpeg::kBadProgramStream);
    EXPECT_FALSE(codec.validated());
    // Layer II at 44.1 kHz has no frame size the stream can be cut by.
    EXPECT_EQ(codec.sense(TN_FR_UNDEF, programStream({videoPes(), pesPacket(0xC0, Bytes{0xFF, 0xFD, 0xC0, 0x00})})),
              tnMpeg::kBadProgramStream);
    // A packet that does not start with a start code.
    EXPECT_EQ(codec.sense(TN_FR_UNDEF, packHeader() + videoPes() + Bytes(300, 0x55)), tnMpeg::kBadProgramStream);
    EXPECT_TRUE(log.contains("Could not sense MPEG Program Stream"));
}

TEST(MpegCodec, TransportStreamFindsTheMapOfTheFirstRealProgram) {
    tnMpeg codec;
    // Program 0 names the network PID, program 1 its map.
    const Bytes ts = transportStream(patSection({{0, 0x10}, {1, 0x1000}}), 0x1000,
                                     pmtSection({{0x02, 0x100}, {0x03, 0x101}, {0x06, 0x102}, {0x03, 0x103}}), 0x100);
    ASSERT_EQ(codec.sense(TN_FR_UNDEF, ts), TN_S_OK);
    EXPECT_EQ(codec.streamKind(), tnMpeg::kTransportStream);
    EXPECT_EQ(codec.videoStream(), 0x100u);
    EXPECT_EQ(codec.audioStreams(), (std::vector<std::uint32_t>{0x101, 0x103}));
    // No packet of 0x101 or 0x103 is in the stream, so there is no frame header to read and the
    // default stands.
    EXPECT_EQ(codec.audioFrameBytes(), tnMpeg::kDefaultAudioFrameBytes);
}

TEST(MpegCodec, TransportTablesFoundAfterAnAdaptationFieldOrAPointer) {
    const Bytes pat = patSection({{1, 0x1000}});
    const Bytes pmt = pmtSection({{0x02, 0x100}, {0x03, 0x101}});
    const Bytes video = transportPacket(0x100, pesPacket(0xE0, sdVideoStart(), 90000), true);
    // A packet of the map's PID that starts no section is no map.
    const Bytes continued = transportPacket(0x1000, Bytes(20, 0xFF), false, true);
    // The cases share their tables and video and differ in what stands before the sections. In the
    // pointer case 0x02 skips 0xAB 0xCD and 0x01 skips 0xEF; without the skip those bytes would be
    // read as the start of a table.
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        // Stuffing in an adaptation field before the pointer field.
        {"adaptation field",
         transportPacket(0, Bytes{0x00} + pat, true) + transportPacket(0x1000, Bytes{0x00} + pmt, true) + video},
        // The pointer field passes over the end of a section before.
        {"pointer field", transportPacket(0, Bytes{0x02, 0xAB, 0xCD} + pat, true, true) +
                              transportPacket(0x1000, Bytes{0x01, 0xEF} + pmt, true, true) + video},
        {"continuation first", transportPacket(0, Bytes{0x00} + pat, true, true) + continued +
                                   transportPacket(0x1000, Bytes{0x00} + pmt, true, true) + video},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tnMpeg codec;
        EXPECT_EQ(codec.sense(TN_FR_UNDEF, c.stream), TN_S_OK);
        EXPECT_EQ(codec.videoStream(), 0x100u);
        EXPECT_EQ(codec.audioStreams(), (std::vector<std::uint32_t>{0x101}));
    }
}

TEST(MpegCodec, TransportAudioFrameSizeFromItsFirstHeader) {
    tnMpeg codec;
    // The audio packet holds 160 bytes of a frame whose header says 1152, so that it fits into one
    // 188-byte packet. The expected size comes from the header, 144 × 384000 / 48000, and not from
    // the bytes present.
    const Bytes ts =
        transportStream(patSection({{1, 0x1000}}), 0x1000, pmtSection({{0x02, 0x100}, {0x03, 0x101}}), 0x100) +
        transportPacket(0x101, pesPacket(0xC0, layer2Frame(14, 160), 90000), true);
    ASSERT_EQ(codec.sense(TN_FR_UNDEF, ts), TN_S_OK);
    EXPECT_EQ(codec.audioFrameBytes(), 1152u);
}

TEST(MpegCodec, TransportStreamOfH264VideoHasNoVideoStream) {
    tnMpeg codec;
    // Stream type 0x1B is H.264. The map is still good, so sensing succeeds and lists the audio;
    // the video stream of 0 is what tells the caller.
    const Bytes ts =
        transportStream(patSection({{1, 0x1000}}), 0x1000, pmtSection({{0x1B, 0x100}, {0x03, 0x101}}), 0x100);
    ASSERT_EQ(codec.sense(TN_FR_UNDEF, ts), TN_S_OK);
    EXPECT_EQ(codec.videoStream(), 0u);
    EXPECT_EQ(codec.audioStreams(), (std::vector<std::uint32_t>{0x101}));
}

TEST(MpegCodec, TransportStreamWithoutProgramMapFails) {
    halvex::test::CapturedLog log;
    tnMpeg codec;
    // The PAT names PID 0x1000, but no packet has it. The closing 188 zeros are as long as a
    // packet and lack the 0x47 sync byte, which the log line reports.
    const Bytes ts = transportPacket(0, Bytes{0x00} + patSection({{1, 0x1000}}), true, true) +
                     transportPacket(0x100, pesPacket(0xE0, sdVideoStart(), 90000), true) + Bytes(188, 0x00);
    EXPECT_EQ(codec.sense(TN_FR_UNDEF, ts), TN_E_FAIL);
    EXPECT_TRUE(log.contains("Non-TS Packet found when sensing MPEG stream"));
}

TEST(MpegCodec, SectionLengthsPastThePacketStayInIt) {
    tnMpeg codec;
    Bytes pmt = pmtSection({{0x02, 0x100}});
    // The length is 12 bits, the low four of byte 1 and all of byte 2. At 4095 it runs far beyond
    // the 184 bytes after a packet header, so reading must stop where the packet does.
    pmt[1] = 0xBF;  // section length 0xFFF
    pmt[2] = 0xFF;
    EXPECT_EQ(codec.sense(TN_FR_UNDEF, transportStream(patSection({{1, 0x1000}}), 0x1000, pmt, 0x100)), TN_S_OK);
    EXPECT_EQ(codec.videoStream(), 0x100u);
    // The stuffing after the real entry reads as a program whose map never comes.
    Bytes pat = patSection({{1, 0x1000}});
    pat[1] = 0xBF;
    pat[2] = 0xFF;
    // The map of program 1 does arrive on 0x1000, yet the false entry behind the real one decides
    // the outcome.
    EXPECT_EQ(codec.sense(TN_FR_UNDEF, transportStream(pat, 0x1000, pmtSection({{0x02, 0x100}}), 0x100)), TN_E_FAIL);
}

TEST(MpegCodec, ElementaryStreamHasNoStreams) {
    tnMpeg codec;
    ASSERT_EQ(codec.sense(TN_FR_UNDEF, sdVideoStart()), TN_S_OK);
    EXPECT_EQ(codec.streamKind(), tnMpeg::kElementaryStream);
    EXPECT_EQ(codec.videoStream(), 0u);
    EXPECT_TRUE(codec.audioStreams().empty());
    EXPECT_EQ(codec.audioFrameBytes(), 0u);
}

TEST(MpegCodec, RequestedRateMustMatchUnlessNoneIsAsked) {
    halvex::test::CapturedLog log;
    tnMpeg codec;
    // The stream is 25 Hz, so 29.97 is refused. The same codec then accepts it at 25: a refusal
    // does not stick.
    EXPECT_EQ(codec.sense(TN_FR_29_97, sdVideoStart()), tnCodec::kNotSensed);
    EXPECT_TRUE(log.contains("MPEG validation - Wrong Frame Rate"));
    EXPECT_EQ(codec.sense(TN_FR_25, sdVideoStart()), TN_S_OK);
    EXPECT_EQ(codec.sense(TN_FR_UNDEF, sdVideoStart()), TN_S_OK);
}

TEST(MpegCodec, UnknownOrEmptyStreamsAreNotSensed) {
    halvex::test::CapturedLog log;
    tnMpeg codec;
    EXPECT_EQ(codec.sense(TN_FR_UNDEF, Bytes{0x00, 0x00, 0x01, 0xB8, 0x00}), tnCodec::kNotSensed);
    EXPECT_TRUE(log.contains("Failed to validate MPEG file - unknown stream type"));
    // The sequence header shows this to be MPEG, but frame rate code 0 names no rate and no
    // picture follows, hence the other message.
    EXPECT_EQ(codec.sense(TN_FR_UNDEF, sequenceHeader(720, 576, 2, 0, 20000) + Bytes(8, 0)), tnCodec::kNotSensed);
    EXPECT_TRUE(log.contains("MPEG validation - not an MPEG frame"));
    EXPECT_FALSE(codec.validated());
}

TEST(MpegCodec, ImxStreamWithARateNoImxPresetHasIsNotSensed) {
    tnMpeg codec;
    Bytes stream;
    // 4:2:2 intra with a slice per macroblock at 60 Mb/s.
    stream += sequenceHeader(720, 608, 2, 3, 150000) + sequenceExtension(0x85, false, 2) + gopHeader(0, 0, 0, 0) +
              pictureHeader(1) + slices(45 * 38) + pictureHeader(1);
    // Apart from its 150000 rate units the stream is the one BitRateRewrittenForAnImxRewrap senses
    // at 125000, so the rate alone causes the refusal.
    EXPECT_EQ(codec.sense(TN_FR_UNDEF, stream), tnCodec::kNotSensed);
}

TEST(MpegCodec, KeptBitRateOverridesTheSensedOne) {
    tnMpeg codec;
    tnVS given;
    // Both the sampling and the flag are set before sense(). The stream itself states 8 Mb/s, so
    // the 35 Mb/s found afterwards is the given rate.
    given.set(keys::kBitRate, 35000000);
    codec.setVideoSampling(given);
    codec.setKeepBitRate(true);
    ASSERT_EQ(codec.sense(TN_FR_UNDEF, sdVideoStart()), TN_S_OK);
    tnVS sampling;
    ASSERT_TRUE(codec.getVideoSampling(sampling));
    EXPECT_EQ(sampling.getInt(keys::kBitRate, 0), 35000000);
}

TEST(MpegCodec, ValidateReadsTheFileAndRewindsIt) {
    auto essence = std::make_shared<ScriptedEssence>(
        videoPes().empty() ? Bytes{} : programStream({videoPes(), pesPacket(0xC0, layer2Frame())}));
    tnMpeg codec;
    EXPECT_EQ(codec.validate(TN_FR_25, *essence), TN_S_OK);
    // The order matters: open, one read asking for 5000000 bytes, then a seek back to 0 so that
    // the next reader starts at the beginning of the file.
    EXPECT_EQ(essence->calls, (std::vector<std::string>{"open 3", "read 5000000", "seek 0"}));
    tnEssenceAttr attr;
    ASSERT_TRUE(codec.getEssenceAttr(attr));
    EXPECT_TRUE(attr.m_Valid);
    EXPECT_EQ(attr.m_FrameRate, TN_FR_25);

    auto closed = std::make_shared<ScriptedEssence>();
    closed->openResult = TN_E_FAIL;
    // The essence's own TN_E_FAIL is not passed on; a file that does not open counts as not
    // sensed.
    EXPECT_EQ(codec.validate(TN_FR_25, *closed), tnCodec::kNotSensed);
}

// A program stream shorter than the probe, without the end code (as ffmpeg
// writes a short one): sensed over its own bytes, not the zeros after them.
TEST(MpegCodec, AShortProgramStreamWithoutEndCodeIsSensedOverItsOwnBytes) {
    Bytes file = packHeader() + videoPes() + pesPacket(0xC0, layer2Frame());
    for (int i = 0; i < 4; ++i) file += pesPacket(0xE0, Bytes(400, 0x20));
    // An essence that knows its size, as a file does.
    struct SizedEssence : ScriptedEssence {
        // The size is taken from bytes because content has been moved from by now.
        explicit SizedEssence(Bytes content) : ScriptedEssence(std::move(content)) { m_lastKnownSize = bytes.size(); }
    };
    auto essence = std::make_shared<SizedEssence>(file);
    tnMpeg codec;
    EXPECT_EQ(codec.validate(TN_FR_25, *essence), TN_S_OK);
    EXPECT_EQ(codec.audioStreams(), (std::vector<std::uint32_t>{0xC0}));
    EXPECT_EQ(codec.audioFrameBytes(), 768u);
}

TEST(MpegCodec, CloneKeepsTheDescriptionButNotTheAudioList) {
    tnMpeg codec;
    ASSERT_EQ(codec.sense(TN_FR_UNDEF, programStream({videoPes(), pesPacket(0xC0, layer2Frame())})), TN_S_OK);
    const auto copy = codec.clone();
    auto& clone = dynamic_cast<tnMpeg&>(*copy);
    EXPECT_TRUE(clone.validated());
    EXPECT_EQ(clone.number(), tnCodec::kNumberMpeg);
    EXPECT_EQ(clone.streamKind(), tnMpeg::kProgramStream);
    EXPECT_EQ(clone.videoStream(), 0xE0u);
    EXPECT_EQ(clone.audioFrameBytes(), 768u);
    // The clone has a frame size but no streams, so the size does not tell whether there is audio
    // to read.
    EXPECT_TRUE(clone.audioStreams().empty());
    EXPECT_EQ(clone.attributes().m_EssenceAttr.m_Sampling.getString(keys::kMpegStreamType, L""), L"program");
}

TEST(MpegCodec, BitRateRewrittenForAnImxRewrap) {
    tnMpeg codec;
    const Bytes imx = sequenceHeader(720, 608, 2, 3, 125000) + sequenceExtension(0x85, false, 2) +
                      gopHeader(0, 0, 0, 0) + pictureHeader(1) + slices(45 * 38) + pictureHeader(1);
    ASSERT_EQ(codec.sense(TN_FR_UNDEF, imx), TN_S_OK);
    // Two bytes in front put the sequence header at offset 2, so it has to be searched for.
    Bytes frame = Bytes{0x00, 0x00} + imx;
    std::uint32_t length = static_cast<std::uint32_t>(frame.size());
    // length goes in as the size of the buffer and comes out as the frame size at the new rate,
    // 30000000 / 8 / 25 = 150000. The buffer itself is not resized.
    ASSERT_TRUE(codec.patchBitRate(frame.data(), length, 30000000));
    EXPECT_EQ(length, 150000u);
    EXPECT_EQ(codec.attributes().m_EssenceAttr.m_FrameBytes, 150000u);
    // 75000 units of 400 bit/s, the marker bit and the rest of byte 6 kept.
    EXPECT_EQ(frame[2 + 8], 75000 >> 10);
    EXPECT_EQ(frame[2 + 9], (75000 >> 2) & 0xFF);
    // The 18-bit rate ends in the top two bits of byte 10. For 75000 the three bytes get 73, 62
    // and 0, and the last shares its byte with the marker bit 0x20.
    EXPECT_EQ(frame[2 + 10], (75000 & 3) << 6 | 0x20);
    // The rate the stream has already: only the size changes.
    Bytes same = imx;
    length = static_cast<std::uint32_t>(same.size());
    ASSERT_TRUE(codec.patchBitRate(same.data(), length, 50000000));
    EXPECT_EQ(length, 250000u);
    EXPECT_EQ(same, imx);
    Bytes none = gopHeader(0, 0, 0, 0) + pictureHeader(1);
    length = static_cast<std::uint32_t>(none.size());
    EXPECT_FALSE(codec.patchBitRate(none.data(), length, 30000000));
    // Without a sequence header length stays as it was, so a caller must go by the return value.
    EXPECT_EQ(length, none.size());
}
