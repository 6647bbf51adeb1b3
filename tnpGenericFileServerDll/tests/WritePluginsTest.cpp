// The file server's small write plug-ins at the byte level: the program
// stream's rates, pack and PES headers, the transport stream's tables and
// packets, the raw essence and WAV layouts, and the checks each makes before
// it writes. Frames come from the fake reader through the write loop or are
// handed straight to a plug-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "FakeReaderClip.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnWritePluginMpegPS.h"
#include "tnWritePluginMpegTS.h"
#include "tnWritePluginMxfAtoms.h"
#include "tnWritePluginRawEssence.h"
#include "tnWritePluginShared.h"
#include "tnWritePluginWav.h"

namespace {

namespace fs = std::filesystem;
namespace test = halvex::test;
using Bytes = std::vector<std::uint8_t>;

std::string hexOf(const Bytes& bytes) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string text;
    for (const auto byte : bytes) {
        if (!text.empty()) text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// Occurrences of a start code followed by one byte.
std::size_t countStartCodes(const std::string& bytes, std::uint8_t code) {
    const std::string pattern{'\0', '\0', '\1', static_cast<char>(code)};
    std::size_t count = 0;
    for (auto at = bytes.find(pattern); at != std::string::npos; at = bytes.find(pattern, at + 1)) ++count;
    return count;
}

TEST(ProgramStreamRates, MuxRateOfTheTwoExamples) {
    // IMX 50 Mb/s at 25, cadence 1, two streams, 256 kbit/s audio: the video
    // overhead 19400 and the audio overhead 11200 on top of the rates, plus 2 %.
    const std::uint32_t imx = 50000000 + 256000 + 19400 + 11200;
    EXPECT_EQ(tnWritePluginMpegPS::muxRate(50000000, 25, 1, 1, 2, false, 256000), imx + imx / 50);
    // Long-GOP 15 Mb/s at 29.97, cadence 5, one stream, 384 kbit/s: 7912 and 1342.
    const std::uint32_t longGop = 15000000 + 384000 + 7912 + 1342;
    EXPECT_EQ(tnWritePluginMpegPS::muxRate(15000000, 30000, 1001, 5, 1, true, 384000), longGop + longGop / 50);
}

TEST(ProgramStreamHeaders, PackHeaderCarriesTheScrOfItsPosition) {
    Bytes first;
    tnWritePluginMpegPS::appendPackHeader(first, 0, 10000000);
    // SCR 0, mux rate 25000 (10 Mb/s ÷ 400) with its marker bits.
    EXPECT_EQ(hexOf(first), "00 00 01 BA 44 00 04 00 04 01 01 86 A3 F8");
    // One second of bytes later the SCR base is 90000, the extension 0.
    Bytes later;
    tnWritePluginMpegPS::appendPackHeader(later, 10000000 / 8, 10000000);
    const std::uint64_t base = (std::uint64_t{later[4] & 0x38u} << 27) | (std::uint64_t{later[4] & 0x03u} << 28) |
                               (std::uint64_t{later[5]} << 20) | (std::uint64_t{later[6] & 0xF8u} << 12) |
                               (std::uint64_t{later[6] & 0x03u} << 13) | (std::uint64_t{later[7]} << 5) |
                               (later[8] >> 3);
    EXPECT_EQ(base, 90000u);
}

TEST(ProgramStreamHeaders, SystemHeaderListsEachStream) {
    Bytes header;
    tnWritePluginMpegPS::appendSystemHeader(header, 10000000, 2);
    EXPECT_EQ(hexOf(header), "00 00 01 BB 00 0F 80 C3 51 0B E1 FF E0 E4 B0 C0 C0 80 C1 C0 80");
}

TEST(MpegTimeStamps, FollowThePictureType) {
    using gfsWrite::mpeg::videoTimeStamps;
    // At 29.97 (3003 ticks a frame) an I frame is shown three frames after
    // it is decoded, two after the clock...
    const auto intra = videoTimeStamps(true, 'I', 12000, 3003);
    EXPECT_EQ(intra.pts, 18006u);
    EXPECT_TRUE(intra.hasDts);
    EXPECT_EQ(intra.dts, 8997u);
    // ...a B frame one frame before the clock, without a DTS, so decoded
    // after the I frame before it...
    const auto bidir = videoTimeStamps(true, 'B', 15003, 3003);
    EXPECT_EQ(bidir.pts, 12000u);
    EXPECT_FALSE(bidir.hasDts);
    // ...and an intra-only stream's frames when decoded, whatever their index.
    const auto imx = videoTimeStamps(false, 'I', 151663, 3600);
    EXPECT_EQ(imx.pts, 151663u);
    EXPECT_FALSE(imx.hasDts);
}

TEST(MpegTimeStamps, PesHeaderWithPtsAndDts) {
    gfsWrite::mpeg::TimeStamps stamps;
    stamps.pts = 18006;
    stamps.hasDts = true;
    stamps.dts = 12000;
    Bytes header;
    gfsWrite::mpeg::appendPesHeader(header, 0xE0, 0, 0x85, &stamps);
    EXPECT_EQ(hexOf(header), "00 00 01 E0 00 00 85 C0 0A 31 00 01 8C AD 11 00 01 5D C1");
}

TEST(TransportStreamTables, CrcIsTheMpegTwoCrc) {
    const std::string check = "123456789";
    EXPECT_EQ(tnWritePluginMpegTS::crc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()),
              0x0376E6E7u);
}

TEST(TransportStreamTables, MapSectionLengthFollowsTheAudioStreams) {
    for (const auto& [streams, length] : {std::pair{1u, 29u}, std::pair{2u, 40u}}) {
        Bytes packets;
        tnWritePluginMpegTS::appendTables(packets, streams, 5);
        ASSERT_EQ(packets.size(), 2u * 188);
        // Association on PID 0, map on 0x30, both starting a unit, counter 5.
        EXPECT_EQ(hexOf(Bytes(packets.begin(), packets.begin() + 4)), "47 40 00 15");
        EXPECT_EQ(hexOf(Bytes(packets.begin() + 188, packets.begin() + 192)), "47 40 30 15");
        const std::uint8_t* map = packets.data() + 188 + 5;
        EXPECT_EQ(map[0], 0x02);
        EXPECT_EQ(((map[1] & 0x0Fu) << 8) | map[2], length);
        // A section followed by its CRC checks to 0.
        EXPECT_EQ(tnWritePluginMpegTS::crc32(map, 3 + length), 0u);
        EXPECT_EQ(tnWritePluginMpegTS::crc32(packets.data() + 5, 3 + 13), 0u);
        EXPECT_EQ(packets.back(), 0xFF);
    }
}

struct NoticeCase {
    std::uint32_t channels, files, perFile;
    bool wav;
    const wchar_t* text;
};

TEST(RawEssenceLayout, NoticeSentence) {
    const NoticeCase cases[] = {
        {4, 1, 4, true, L"Writing 4 channels of audio into 1 wav file."},
        {2, 2, 1, true, L"Writing 2 channels of audio into 2 mono wav files."},
        {3, 2, 2, true, L"Writing 3 channels of audio into 2 stereo wav files (last channel will be silent)."},
        {1, 1, 1, false, L"Writing 1 channel of audio into 1 mono aiff file."},
        {0, 0, 0, true, L"Writing 0 channels of audio into 0 wav file."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tnWritePluginRawEssence::layoutNotice(c.channels, c.files, c.perFile, c.wav), c.text);
    }
}

TEST(RawEssenceLayout, VideoExtensionByFamily) {
    EXPECT_EQ(tnWritePluginRawEssence::videoExtension(L"dv"), L".dv");
    EXPECT_EQ(tnWritePluginRawEssence::videoExtension(L"mpeg2"), L".mpg");
    EXPECT_EQ(tnWritePluginRawEssence::videoExtension(L"dnxhd"), L".dnxhd");
    EXPECT_EQ(tnWritePluginRawEssence::videoExtension(L"mpeg4"), L".264");
    EXPECT_EQ(tnWritePluginRawEssence::videoExtension(L"prores"), L"");
    EXPECT_EQ(gfsWrite::numberedFileName(L"clip", 3, L".wav"), L"clip_03.wav");
    EXPECT_EQ(gfsWrite::numberedFileName(L"clip", 12, L".mxf"), L"clip_12.mxf");
}

// A transfer through the loop with the fake reader: 16-bit PCM at 25 frames
// a second, samples numbered so that a channel's bytes can be told apart.
class WritePlugins : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = test::freshDir("wplugins");
        m_source.name = L"src";
        m_source.videoFrameRate = TN_FR_25;
        m_source.timecodeRate = TN_FR_25;
        m_source.duration = 4;
        m_source.bitsPerSample = 16;
        m_source.byteOrder = 2;
        m_source.audioFrameGroup = 1;
        m_source.audioSamplesPerGroup = 1920;
        m_destination.path = tnUtils::Strings::ToWide(m_folder.string());
        m_destination.file = L"clip";
    }

    // Channel c's sample n is c * 1000 + n % 1000, the channels interleaved.
    void withAudio(std::uint32_t channels) {
        m_source.channelCount = channels;
        m_source.outputChannelCount = channels;
        m_source.audioTrackCount = 1;
        m_source.audioBytesPerGroup = 1920 * 2 * channels;
        m_reader.audioFrameBytes = 2 * channels;
        m_reader.sampleBytes = 2;
        m_reader.audio.clear();
        for (std::uint32_t n = 0; n < 1920 * m_source.duration; ++n) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                const std::uint16_t value = static_cast<std::uint16_t>(c * 1000 + n % 1000);
                m_reader.audio.push_back(static_cast<char>(value & 0xFF));
                m_reader.audio.push_back(static_cast<char>(value >> 8));
            }
        }
        m_reader.samplesBefore.clear();
        for (std::uint32_t n = 0; n <= m_source.duration; ++n) m_reader.samplesBefore.push_back(n * 1920);
    }

    void withVideo(const tnVS& sampling) {
        m_source.videoTrackCount = 1;
        m_source.videoSamplings = {sampling};
        m_reader.frames.assign(m_source.duration, std::string(1000, 'v'));
    }

    tnResult run(tnWritePlugin& plugin, std::uint32_t wrapper, const std::wstring& attributes = L"") {
        m_destination.videoWrapper = wrapper;
        m_destination.serverAttributes = attributes;
        return tnWritePlugin::transfer(plugin, m_source, m_destination, &m_reader, 0);
    }

    // The 16-bit samples of a file after its header.
    std::vector<std::uint16_t> samplesOf(const std::string& file, std::size_t header, bool bigEndian = false) const {
        const std::string bytes = test::readFile(m_folder / file);
        std::vector<std::uint16_t> samples;
        for (std::size_t at = header; at + 1 < bytes.size(); at += 2) {
            const auto lo = static_cast<std::uint8_t>(bytes[at + (bigEndian ? 1 : 0)]);
            const auto hi = static_cast<std::uint8_t>(bytes[at + (bigEndian ? 0 : 1)]);
            samples.push_back(static_cast<std::uint16_t>(lo | (hi << 8)));
        }
        return samples;
    }

    fs::path m_folder;
    compositionInfo m_source;
    SrvrParam m_destination;
    FakeReaderClip m_reader;
};

TEST_F(WritePlugins, WavInterleavesEveryChannel) {
    withAudio(4);
    withVideo(tnVideoSampling2::makeDNxHD(1242));
    tnWritePluginWav plugin;
    ASSERT_EQ(run(plugin, 0x2000), TN_S_OK);
    EXPECT_EQ(plugin.name(), L"clip.wav");
    EXPECT_EQ(m_reader.audioLayout, IReaderClip::kLayoutInterleaved);
    // No video frame is read: the transfer's description says it has none, so
    // the engine reads and transcodes none for a file of sound.
    EXPECT_TRUE(m_reader.videoReads.empty());
    EXPECT_EQ(m_source.videoTrackCount, 0u);
    const std::string bytes = test::readFile(m_folder / "clip.wav");
    ASSERT_EQ(bytes.size(), 44 + m_reader.audio.size());
    EXPECT_EQ(bytes.substr(44), m_reader.audio);
    EXPECT_EQ(bytes[22], 4);  // channels
    EXPECT_EQ(fs::directory_iterator(m_folder)->path().filename(), "clip.wav");
}

TEST_F(WritePlugins, WavRefusesOtherOutputsAndOddChannels) {
    struct Case {
        std::uint32_t wrapper;
        std::uint32_t channels;
        tnResult result;
        const char* logged;
    };
    const Case cases[] = {
        {0x800, 2, tnWritePlugin::kUnsupportedOutput, "WAV files can only support WAV essence 2048"},
        {0x2000, 3, tnWritePlugin::kBadChannelCount, "Invalid number of audio channels (3) - must be an even number."},
        {0x2000, 0, tnWritePlugin::kBadChannelCount, "Invalid number of audio channels (0) - must be an even number."},
    };
    for (const auto& c : cases) {
        withAudio(c.channels);
        if (c.channels == 0) m_source.audioTrackCount = 0;
        m_reader.audioReads.clear();
        test::CapturedLog log;
        tnWritePluginWav plugin;
        EXPECT_EQ(run(plugin, c.wrapper), c.result);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_TRUE(m_reader.audioReads.empty());
        EXPECT_TRUE(fs::is_empty(m_folder));
    }
}

TEST_F(WritePlugins, RawEssenceOddStereoLayoutHasASilentLastChannel) {
    withAudio(3);
    withVideo(tnVideoSampling2::makeDNxHD(1242));
    test::CapturedLog log;
    tnWritePluginRawEssence plugin;
    ASSERT_EQ(run(plugin, 0x10000, L"AUDIO_FILE_LAYOUT=STEREO;"), TN_S_OK);
    EXPECT_EQ(plugin.name(), L"clip");
    EXPECT_TRUE(log.contains("Writing 3 channels of audio into 2 stereo wav files (last channel will be silent)."));
    EXPECT_EQ(test::readFile(m_folder / "clip.dnxhd"), std::string(4000, 'v'));
    const auto first = samplesOf("clip_01.wav", 44);
    const auto second = samplesOf("clip_02.wav", 44);
    ASSERT_EQ(first.size(), 2u * 1920 * 4);
    ASSERT_EQ(second.size(), 2u * 1920 * 4);
    for (std::size_t n = 0; n < 1920 * 4; ++n) {
        ASSERT_EQ(first[2 * n], n % 1000);
        ASSERT_EQ(first[2 * n + 1], 1000 + n % 1000);
        ASSERT_EQ(second[2 * n], 2000 + n % 1000);
        ASSERT_EQ(second[2 * n + 1], 0);
    }
}

TEST_F(WritePlugins, RawEssenceAiffMonoFilesAreBigEndian) {
    withAudio(2);
    tnWritePluginRawEssence plugin;
    ASSERT_EQ(run(plugin, 0x10000, L"AUDIO_FILE_LAYOUT=MONO;AUDIO_FILE_TYPE=AIFF;"), TN_S_OK);
    EXPECT_EQ(m_reader.audioByteOrder, 1);
    const auto second = samplesOf("clip_02.aiff", 54, true);
    ASSERT_EQ(second.size(), 1920u * 4);
    EXPECT_EQ(second[7], 1007);
    // Audio only: no video file.
    EXPECT_FALSE(fs::exists(m_folder / "clip"));
    EXPECT_TRUE(fs::exists(m_folder / "clip_01.aiff"));
}

TEST_F(WritePlugins, RawEssenceRefusesAnotherOutput) {
    withAudio(2);
    tnWritePluginRawEssence plugin;
    EXPECT_EQ(run(plugin, 0x800), tnWritePlugin::kUnsupportedOutput);
    EXPECT_TRUE(fs::is_empty(m_folder));
}

TEST_F(WritePlugins, ProgramStreamChecksItsSource) {
    struct Case {
        const char* what;
        tnVS sampling;
        std::uint32_t channels;
        const wchar_t* attributes;
        tnResult result;
    };
    const Case cases[] = {
        {"not MPEG-2", tnVideoSampling2::makeDNxHD(1242), 2, L"", tnWritePlugin::kUnsupportedOutput},
        {"3 channels", tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608), 3, L"", tnWritePlugin::kBadChannelCount},
        {"6 channels", tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608), 6, L"", tnWritePlugin::kBadChannelCount},
        {"no Layer II rate", tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608), 2, L"MPEG_AUDIO_RATE=250000;",
         tnWritePlugin::kUnsupportedOutput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        withAudio(c.channels);
        withVideo(c.sampling);
        tnWritePluginMpegPS plugin;
        EXPECT_EQ(run(plugin, 0x800, c.attributes), c.result);
        EXPECT_TRUE(fs::is_empty(m_folder));
    }
}

TEST_F(WritePlugins, TransportStreamChecksItsSource) {
    withAudio(2);
    withVideo(tnVideoSampling2::makeDNxHD(1242));
    tnWritePluginMpegTS plugin;
    EXPECT_EQ(run(plugin, 0x400), tnWritePlugin::kUnsupportedOutput);
    withAudio(1);
    withVideo(tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608));
    tnWritePluginMpegTS other;
    EXPECT_EQ(run(other, 0x400), tnWritePlugin::kBadChannelCount);
    EXPECT_TRUE(fs::is_empty(m_folder));
}

// The plug-ins driven directly, as the loop would after initialising them.
class MpegPlugins : public WritePlugins {
protected:
    void SetUp() override {
        WritePlugins::SetUp();
        withAudio(2);
        withVideo(tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608));
    }
};

TEST_F(MpegPlugins, ProgramStreamCutsALargeFrameInThreePackets) {
    m_destination.videoWrapper = 0x800;
    tnWritePluginMpegPS plugin;
    ASSERT_EQ(plugin.initialise(m_source, m_destination), TN_S_OK);
    const std::string header = test::readFile(m_folder / "clip.mpg");
    const Bytes frame(150000, 0x55);
    ASSERT_EQ(plugin.writeVideo(0, frame.data(), static_cast<std::uint32_t>(frame.size())), TN_S_OK);
    ASSERT_EQ(plugin.finish(true), TN_S_OK);
    const std::string bytes = test::readFile(m_folder / "clip.mpg");
    // The file starts with a pack of SCR 0, the system header and 1000 bytes of padding.
    EXPECT_EQ(bytes.substr(0, 10), std::string("\0\0\1\xBA\x44\0\4\0\4\1", 10));
    EXPECT_EQ(bytes.substr(14, 4), std::string("\0\0\1\xBB", 4));
    EXPECT_EQ(countStartCodes(bytes, 0xE0), 3u);
    EXPECT_EQ(countStartCodes(bytes, 0xBA), 4u);
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\0\0\1\xB9", 4));
    // Only the first PES packet has a time stamp (intra-only: a PTS alone):
    // 65000 + 8 bytes, then 65000 + 3 and 20000 + 3.
    std::vector<std::uint32_t> lengths;
    const std::string pes{'\0', '\0', '\1', '\xE0'};
    for (auto at = bytes.find(pes); at != std::string::npos; at = bytes.find(pes, at + 1)) {
        lengths.push_back((static_cast<std::uint8_t>(bytes[at + 4]) << 8) | static_cast<std::uint8_t>(bytes[at + 5]));
    }
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{65008, 65003, 20003}));
}

TEST_F(MpegPlugins, ProgramStreamPadsAFileBehindItsSchedule) {
    m_destination.videoWrapper = 0x800;
    tnWritePluginMpegPS plugin;
    ASSERT_EQ(plugin.initialise(m_source, m_destination), TN_S_OK);
    const Bytes frame(1000, 0x55);
    // Frame 0 is due at byte 0: the file is ahead, no padding. Frame 1 is due
    // a frame's worth of the mux rate later: at most 65000 bytes of padding.
    ASSERT_EQ(plugin.writeVideo(0, frame.data(), 1000), TN_S_OK);
    ASSERT_EQ(plugin.writeVideo(1, frame.data(), 1000), TN_S_OK);
    ASSERT_EQ(plugin.finish(true), TN_S_OK);
    const std::string bytes = test::readFile(m_folder / "clip.mpg");
    const std::string padding{'\0', '\0', '\1', '\xBE'};
    const std::string video{'\0', '\0', '\1', '\xE0'};
    // The header's padding packet, frame 0, one filler, frame 1.
    EXPECT_EQ(countStartCodes(bytes, 0xBE), 2u);
    const auto firstFrame = bytes.find(video);
    const auto filler = bytes.find(padding, firstFrame);
    ASSERT_NE(filler, std::string::npos);
    EXPECT_LT(filler, bytes.find(video, firstFrame + 1));
    EXPECT_EQ((static_cast<std::uint8_t>(bytes[filler + 4]) << 8) | static_cast<std::uint8_t>(bytes[filler + 5]),
              65000 - 20);
}

TEST_F(MpegPlugins, ProgramStreamRefusesPartialLayerTwoFrames) {
    m_destination.videoWrapper = 0x800;
    tnWritePluginMpegPS plugin;
    ASSERT_EQ(plugin.initialise(m_source, m_destination), TN_S_OK);
    const Bytes audio(1000, 0);
    std::uint32_t consumed = 0;
    try {
        plugin.writeAudio(0, audio.data(), 1000, consumed);
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), tnWritePlugin::kAudioProblem);
    }
    plugin.finish(false);
    EXPECT_TRUE(fs::is_empty(m_folder));
}

TEST_F(MpegPlugins, TransportStreamPacketsAFrameAndAudio) {
    withAudio(4);
    m_destination.videoWrapper = 0x400;
    tnWritePluginMpegTS plugin;
    ASSERT_EQ(plugin.initialise(m_source, m_destination), TN_S_OK);
    // 162 bytes fit the first packet (a PCR and, intra-only, a PTS alone);
    // 182 are left for two continuation packets of 180 and 2 bytes.
    const Bytes frame(162 + 182, 0x55);
    ASSERT_EQ(plugin.writeVideo(0, frame.data(), static_cast<std::uint32_t>(frame.size())), TN_S_OK);
    ASSERT_EQ(plugin.writeVideo(1, frame.data(), static_cast<std::uint32_t>(frame.size())), TN_S_OK);
    const Bytes audio(1536, 0x66);
    std::uint32_t consumed = 0;
    ASSERT_EQ(plugin.writeAudio(0, audio.data(), 1536, consumed), TN_S_OK);
    EXPECT_EQ(consumed, 1536u);
    ASSERT_EQ(plugin.finish(true), TN_S_OK);
    const std::string bytes = test::readFile(m_folder / "clip.m2t");
    ASSERT_EQ(bytes.size() % 188, 0u);
    auto packet = [&](std::size_t n) { return bytes.substr(n * 188, 188); };
    auto header = [&](std::size_t n) {
        const std::string p = packet(n);
        return Bytes(p.begin(), p.begin() + 4);
    };
    // Tables, then frame 0 in three packets, frame 1 in three without tables.
    EXPECT_EQ(hexOf(header(0)), "47 40 00 10");
    EXPECT_EQ(hexOf(header(1)), "47 40 30 10");
    EXPECT_EQ(hexOf(header(2)), "47 40 A0 30");
    // The first PCR runs 12000 behind the video clock: 139663.
    const std::string first = packet(2);
    EXPECT_EQ(static_cast<std::uint8_t>(first[5]), 0x10);
    const std::uint64_t pcr = (std::uint64_t{static_cast<std::uint8_t>(first[6])} << 25) |
                              (std::uint64_t{static_cast<std::uint8_t>(first[7])} << 17) |
                              (std::uint64_t{static_cast<std::uint8_t>(first[8])} << 9) |
                              (std::uint64_t{static_cast<std::uint8_t>(first[9])} << 1) |
                              (static_cast<std::uint8_t>(first[10]) >> 7);
    EXPECT_EQ(pcr, 139663u);
    EXPECT_EQ(hexOf(header(3)), "47 00 A0 31");
    EXPECT_EQ(static_cast<std::uint8_t>(packet(3)[4]), 3);  // 180 payload bytes
    EXPECT_EQ(hexOf(header(4)), "47 00 A0 32");
    EXPECT_EQ(static_cast<std::uint8_t>(packet(4)[4]), 181);  // 2 payload bytes
    EXPECT_EQ(hexOf(header(5)), "47 40 A0 33");
    // Audio: each stream's 768 bytes in a first packet of 170 and continuations,
    // both streams with the same counter values.
    std::vector<std::string> audioHeaders;
    for (std::size_t n = 8; n < bytes.size() / 188; ++n) audioHeaders.push_back(hexOf(header(n)));
    ASSERT_EQ(audioHeaders.size(), 10u);
    EXPECT_EQ(audioHeaders[0], "47 40 64 10");
    EXPECT_EQ(audioHeaders[4], "47 00 64 34");
    EXPECT_EQ(audioHeaders[5], "47 40 65 10");
    EXPECT_EQ(audioHeaders[9], "47 00 65 34");
}

TEST_F(MpegPlugins, TransportStreamRefusesPartialLayerTwoFrames) {
    m_destination.videoWrapper = 0x400;
    tnWritePluginMpegTS plugin;
    ASSERT_EQ(plugin.initialise(m_source, m_destination), TN_S_OK);
    const Bytes audio(1000, 0);
    std::uint32_t consumed = 0;
    EXPECT_THROW(plugin.writeAudio(0, audio.data(), 1000, consumed), tnException);
    plugin.finish(false);
    EXPECT_TRUE(fs::is_empty(m_folder));
}

TEST_F(WritePlugins, OpAtomRefusesLongGopAndOtherOutputs) {
    withAudio(2);
    withVideo(tnVideoSampling2::makeMPEG2_420_LongGop_SD(15000000, 12, 576, 576, L"main"));
    tnWritePluginMxfAtoms longGop;
    EXPECT_EQ(run(longGop, 0x1), tnWritePlugin::kUnsupportedVideo);
    withVideo(tnVideoSampling2::makeDNxHD(1242));
    tnWritePluginMxfAtoms other;
    EXPECT_EQ(run(other, 0x2), tnWritePlugin::kUnsupportedOutput);
    EXPECT_TRUE(fs::is_empty(m_folder));
}

}  // namespace

namespace {

TEST_F(WritePlugins, OpAtomRefusedOverwriteDeletesTheFilesOpenedBefore) {
    withAudio(4);
    withVideo(tnVideoSampling2::makeDNxHD(1242));
    test::writeFile(m_folder / "clip_02.mxf", "someone else's");
    tnWritePluginMxfAtoms plugin;
    EXPECT_EQ(run(plugin, 0x1000000, L"PREVENT_OVERWRITE=yes;"), tnWritePlugin::kCannotOverwrite);
    EXPECT_FALSE(fs::exists(m_folder / "clip.mxf"));
    EXPECT_FALSE(fs::exists(m_folder / "clip_01.mxf"));
    EXPECT_EQ(test::readFile(m_folder / "clip_02.mxf"), "someone else's");
    EXPECT_FALSE(fs::exists(m_folder / "clip_03.mxf"));
    EXPECT_TRUE(m_reader.videoReads.empty());
}

// An output whose last bytes cannot be written (a device that is always full)
// fails the transfer and is deleted, though every frame was taken.
TEST_F(WritePlugins, AnOutputThatCannotBeFinishedIsTheTransfersFailure) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct Case {
        const char* file;
        std::uint32_t wrapper;
    };
    for (const Case c : {Case{"clip.wav", 0x2000}, Case{"clip.mpg", 0x800}, Case{"clip.m2t", 0x400}}) {
        SCOPED_TRACE(c.file);
        withAudio(2);
        withVideo(tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608));
        // MPEG outputs are served Layer II frames; none here, so no audio is written.
        m_reader.reports.clear();
        fs::create_symlink("/dev/full", m_folder / c.file);
        std::unique_ptr<tnWritePlugin> plugin;
        if (c.wrapper == 0x2000) plugin = std::make_unique<tnWritePluginWav>();
        if (c.wrapper == 0x800) plugin = std::make_unique<tnWritePluginMpegPS>();
        if (c.wrapper == 0x400) plugin = std::make_unique<tnWritePluginMpegTS>();
        const tnResult result = run(*plugin, c.wrapper);
        EXPECT_LT(result, 0);
        ASSERT_FALSE(m_reader.reports.empty());
        EXPECT_EQ(m_reader.reports.back().type, 9999);
        EXPECT_EQ(static_cast<tnResult>(m_reader.reports.back().value), result);
        EXPECT_FALSE(fs::is_symlink(m_folder / c.file));
    }
}

}  // namespace
