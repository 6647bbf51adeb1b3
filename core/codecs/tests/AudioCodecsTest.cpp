/*
 * Checks the WAV, AIFF and PCM codecs and their wrappers against files made by ffmpeg, byte
 * strings built by hand and a scripted essence that records its calls. The reading tests write a
 * file, validate it and compare format and data offset with ffprobe's answers or with sums of
 * chunk sizes. The writing tests go the other way: a header made from a composition is read back
 * by ffprobe, by the codecs and field by field. Two tests in between cover the copying of adjacent
 * channels out of interleaved samples.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "AudioChunks.h"
#include "CapturedLog.h"
#include "EssenceFiles.h"
#include "ScriptedEssence.h"
#include "TagParser.h"
#include "TestSupport.h"
#include "tnAif.h"
#include "tnAttributeKeys.h"
#include "tnAudio.h"
#include "tnByteCursor.h"
#include "tnEssenceFile.h"
#include "tnPcm.h"
#include "tnWav.h"
#include "tnWriteComposition.h"

namespace fs = std::filesystem;
namespace test = halvex::test;
using namespace audio_chunks;

namespace {

// The header fields of a file read back, in their byte order.
tn::ByteCursor fieldAt(const std::string& bytes, std::size_t offset) {
    return tn::ByteCursor(bytes.data(), bytes.size(), TN_E_FAIL).at(offset);
}
std::uint32_t readLE32(const std::string& s, std::size_t offset) { return fieldAt(s, offset).le32(); }
std::uint32_t readBE32(const std::string& s, std::size_t offset) { return fieldAt(s, offset).be32(); }
std::uint16_t readLE16(const std::string& s, std::size_t offset) { return fieldAt(s, offset).le16(); }

// Channels, sample frames, sample size and 44100 as an extended number.
std::string commContent(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits) {
    // Gives 18 bytes: 2 + 4 + 2 and a ten-byte extended number, so the whole chunk takes 26. In
    // that number 0x400E less the bias 16383 is the exponent 15, and 0xAC44 at the top of the
    // mantissa is 44100. The literal needs its explicit length because it contains zero bytes.
    return std::string{char(channels >> 8), char(channels & 0xFF)} + be32(frames) +
           std::string{char(bits >> 8), char(bits & 0xFF)} + std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);
}

std::map<std::string, std::string> probeStream(const fs::path& file) {
    const auto r =
        test::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                   "stream=sample_rate,channels,bits_per_sample,duration_ts", "-of", "default=nw=1", file.string()});
    // ffprobe prints plain key=value lines here. A value it leaves out is missing from the map,
    // and the tests' at() then throws instead of comparing with an empty text.
    std::map<std::string, std::string> fields;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (const auto eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// Where ffprobe finds the first audio sample.
std::string firstPacketPosition(const fs::path& file) {
    // The interval stops ffprobe after one packet, and p=0 drops the section name, so the first
    // line is the bare byte position.
    const auto r = test::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pos",
                              "-read_intervals", "%+#1", "-of", "csv=p=0", file.string()});
    return r.out.substr(0, r.out.find('\n'));
}

// Readers leave writeKB at 0; the tests that write a header pass 64.
std::shared_ptr<tnEssenceFile> essenceOn(const fs::path& file, std::uint32_t writeKB = 0) {
    auto essence = std::make_shared<tnEssenceFile>(writeKB, tnEssence::kNoFileManager);
    essence->setPath(essence_test::pathOf(file));
    return essence;
}

TEST(AudioCodecs, FilesMadeByFfmpegValidateAsFfprobeReadsThem) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const struct {
        const char* what;
        const char* container;
        const char* codec;
        int rate;
        int channels;
        std::vector<std::string> extra;
        bool insertOddChunk;  // before "COMM", with the form size mended
        std::uint32_t layout;
        std::uint32_t byteOrder;
    } cases[] = {
        // The title makes a LIST chunk; the coding history an odd-sized bext chunk.
        {"wav 16-bit mono, LIST and odd bext",
         "wav",
         "pcm_s16le",
         44100,
         1,
         {"-write_bext", "1", "-metadata", "coding_history=ab"},
         false,
         1,
         2},
        // 24-bit stereo gets the 40-byte extensible format chunk.
        {"wav 24-bit stereo", "wav", "pcm_s24le", 48000, 2, {}, false, 2, 2},
        {"aiff 16-bit stereo", "aiff", "pcm_s16be", 44100, 2, {}, false, 2, 1},
        {"aiff 24-bit mono, odd chunk", "aiff", "pcm_s24be", 48000, 1, {}, true, 1, 1},
        {"aiff-c", "aiff", "pcm_s16le", 48000, 2, {}, false, 2, 1},
    };
    const auto dir = test::freshDir("ffmpeg-audio");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir / ("a" + std::to_string(++n) + "." + c.container);
        std::vector<std::string> argv = {"ffmpeg",
                                         "-v",
                                         "error",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "sine=frequency=440:sample_rate=" + std::to_string(c.rate) + ":duration=0.07",
                                         "-ac",
                                         std::to_string(c.channels),
                                         "-c:a",
                                         c.codec,
                                         "-metadata",
                                         "title=xyz"};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        argv.insert(argv.end(), {"-f", c.container, file.string()});
        ASSERT_EQ(test::run(argv).exitCode, 0);
        const bool aiff = std::string(c.container) == "aiff";
        if (c.insertOddChunk) {
            std::string bytes = test::readFile(file);
            const std::string odd = chunk("ANNO", "odd", true);
            // The three-byte payload takes 12 bytes with its header and pad byte, so COMM is found
            // only if the pad is skipped too.
            bytes.insert(bytes.find("COMM"), odd);
            // The size at offset 4 counts all that follows it, so it grows by the inserted 12
            // bytes.
            bytes.replace(4, 4, be32(readBE32(bytes, 4) + static_cast<std::uint32_t>(odd.size())));
            test::writeFile(file, bytes);
        }
        // Asked after the chunk was inserted, so the expected position already includes it.
        const auto facts = probeStream(file);
        const std::string position = firstPacketPosition(file);

        auto essence = essenceOn(file);
        std::shared_ptr<tnWrapper> wrapper;
        if (aiff) {
            wrapper = tnAifWrapper::create(essence);
        } else {
            wrapper = tnWavWrapper::create(essence);
        }
        ASSERT_TRUE(wrapper->validate(TN_FR_25, wrapper->getCodec(), 0));
        // Validation must not leave the file open behind the caller's back.
        EXPECT_FALSE(essence->isOpen());
        EXPECT_TRUE(wrapper->getCodec()->validated());
        EXPECT_EQ(std::to_string(wrapper->getDataOffset()), position);
        EXPECT_EQ(wrapper->getCodec()->dataOffset(), wrapper->getDataOffset());

        tnEssenceAttr attr;
        ASSERT_TRUE(wrapper->getEssenceAttr(attr));
        EXPECT_TRUE(attr.m_Valid);
        EXPECT_EQ(std::to_string(attr.m_SampleRate), facts.at("sample_rate"));
        EXPECT_EQ(std::to_string(attr.m_Channels), facts.at("channels"));
        EXPECT_EQ(std::to_string(attr.m_BitsPerSample), facts.at("bits_per_sample"));
        EXPECT_EQ(attr.m_AudioLayout, c.layout);
        EXPECT_EQ(attr.m_ByteOrder, c.byteOrder);
        std::uint64_t samples = 0;
        if (aiff) {
            samples = static_cast<tnAif*>(wrapper->getCodec())->sampleFrames();
            // For AIFF this field carries the bits of one sample, 16 for 16-bit stereo, not the
            // bytes of a sample frame as it does for WAV.
            EXPECT_EQ(attr.m_BlockAlign, static_cast<std::uint32_t>(attr.m_BitsPerSample));
        } else {
            // Nothing follows the samples in these files.
            ASSERT_NE(attr.m_BlockAlign, 0u);
            // WAV's count is derived from the file's size, which holds only because the samples
            // run to the end of the file.
            samples = (fs::file_size(file) - wrapper->getDataOffset()) / attr.m_BlockAlign;
            // Bytes of one sample frame: 24-bit stereo gives 2 * 24 / 8 = 6.
            EXPECT_EQ(attr.m_BlockAlign, attr.m_Channels * attr.m_BitsPerSample / 8);
        }
        EXPECT_EQ(std::to_string(samples), facts.at("duration_ts"));
    }
}

TEST(AudioCodecs, HandMadeHeadersAndTheirOutcome) {
    // The eight zero bytes are SSND's offset and block size fields; the samples start behind them.
    const std::string ssnd = chunk("SSND", std::string(8, '\0') + "samples!", true);
    const std::string comm = chunk("COMM", commContent(2, 4, 16), true);
    const std::string fmt = chunk("fmt ", fmtPayload(2, 48000, 16), false);
    auto form = [](const char* type, const std::string& chunks) {
        // The form's size covers its four-byte type and the chunks, but not the word FORM or the
        // size itself.
        return "FORM" + be32(4 + chunks.size()) + type + chunks;
    };
    const struct {
        const char* what;
        bool aiff;
        std::string bytes;
        // Success does not mean that samples were found: a header that merely ends early, or a
        // file that is no form at all, still gives 0. A form of another type is not sensed, and a
        // WAV chunk of unknown size before the data is a failure.
        tnResult result;
        // True only if the sample data was located. The AIFF probe is 2048 bytes: with 2100 bytes
        // of ANNO, SSND starts at 2146, beyond it; with 1992 it starts at 2038, so its header ends
        // at 2046 but its two fields run past the end.
        bool validated;
        // Sums of what precedes the samples. The SSND offset case has 12 for the form, 26 for
        // COMM, 16 for SSND's header and fields and 4 for the stated offset, 58 in all. The odd
        // WAV chunk adds 12 bytes, pad included, to the 36 before it, and the data header 8 more,
        // giving 56.
        std::uint64_t dataOffset;
    } cases[] = {
        {"SSND beyond the probe", true, form("AIFF", comm + chunk("ANNO", std::string(2100, 'x'), true) + ssnd), 0,
         false, 0},
        {"SSND fields cut at the probe's end", true,
         form("AIFF", comm + chunk("ANNO", std::string(1992, 'x'), true) + ssnd), 0, false, 0},
        {"SSND offset field", true, form("AIFC", comm + chunk("SSND", be32(4) + be32(0) + "pad!samples", true)), 0,
         true, 12 + 26 + 16 + 4},
        {"form of the wrong type", true, form("WAVE", comm + ssnd), tnCodec::kNotSensed, false, 0},
        {"not a form", true, riff(fmt), 0, false, 0},
        {"file shorter than the probe, no SSND", true, form("AIFF", comm), 0, false, 0},
        {"wav chunk of unknown size", false, riff(fmt + "JUNK" + le32(0xFFFFFFFF) + "data" + le32(4) + "abcd"),
         TN_E_FAIL, false, 0},
        {"wav data of unknown size", false, riff(fmt + "data" + le32(0xFFFFFFFF) + "abcd"), 0, true, 44},
        {"wav huge format chunk", false,
         riff(chunk("fmt ", fmtPayload(2, 48000, 16) + std::string(70000, 'f'), false) + "data" + le32(4) + "abcd"), 0,
         true, 12 + 8 + 70016 + 8},
        {"wav odd chunk before data", false, riff(fmt + chunk("junk", "odd", false) + "data" + le32(4) + "abcd"), 0,
         true, 36 + 12 + 8},
        // A header cut short of its data chunk ends the walk at the end of the
        // file, however much the RIFF size claims.
        {"wav cut after fmt", false, "RIFF" + le32(0xFFFFFF00) + "WAVE" + fmt, 0, false, 0},
    };
    const auto dir = test::freshDir("hand-audio");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so a message logged by an earlier case cannot satisfy the check
        // below.
        halvex::test::CapturedLog log;
        const auto file = dir / ("h" + std::to_string(++n) + (c.aiff ? ".aif" : ".wav"));
        test::writeFile(file, c.bytes);
        auto essence = essenceOn(file);
        std::unique_ptr<tnCodec> codec;
        if (c.aiff) {
            codec = std::make_unique<tnAif>();
        } else {
            codec = std::make_unique<tnWav>();
        }
        EXPECT_EQ(codec->validate(TN_FR_25, *essence), c.result);
        EXPECT_EQ(codec->validated(), c.validated);
        // The codec reports the offset in two places, on the essence and on itself, and both have
        // to agree.
        EXPECT_EQ(essence->dataOffset(), c.dataOffset);
        EXPECT_EQ(codec->dataOffset(), c.dataOffset);
        // The warning belongs to a form of the wrong type alone; a file that is not a form at all
        // passes without it.
        EXPECT_EQ(log.contains("Not a valid AIF file?"), c.result == tnCodec::kNotSensed);
        essence->close();
    }
}

TEST(AudioCodecs, AHeaderAtAStartOffsetGivesTheDataOffsetInTheFile) {
    // The hundred bytes in front belong to no chunk, so the parser finds a header only if it
    // starts at the offset it is given.
    const std::string prefix(100, 'p');
    const std::string wav = riff(chunk("fmt ", fmtPayload(1, 48000, 16), false) + "data" + le32(2) + "ab");
    // After the size come 4 bytes of type, 26 of COMM and 18 of SSND, the last being an 8-byte
    // header, 8 bytes of fields and one 16-bit sample.
    const std::string aif = "FORM" + be32(4 + 26 + 18) + "AIFF" + chunk("COMM", commContent(1, 1, 16), true) +
                            chunk("SSND", std::string(8, '\0') + "ab", true);
    const auto dir = test::freshDir("start-offset");
    test::writeFile(dir / "a.wav", prefix + wav);
    test::writeFile(dir / "a.aif", prefix + aif);
    auto wavWrapper = tnWavWrapper::create(essenceOn(dir / "a.wav"));
    auto aifWrapper = tnAifWrapper::create(essenceOn(dir / "a.aif"));
    ASSERT_TRUE(wavWrapper->validate(TN_FR_25, wavWrapper->getCodec(), prefix.size()));
    ASSERT_TRUE(aifWrapper->validate(TN_FR_25, aifWrapper->getCodec(), prefix.size()));
    // The offset counts from the start of the file, not of the header: 100 + 44 = 144, and for the
    // AIFF 100 + 54 = 154.
    EXPECT_EQ(wavWrapper->getDataOffset(), prefix.size() + 44);
    EXPECT_EQ(aifWrapper->getDataOffset(), prefix.size() + 12 + 26 + 16);
    EXPECT_TRUE(aifWrapper->getCodec()->validated());
}

TEST(AudioCodecs, ShortFormatChunkLeavesItsMissingFieldsZero) {
    const auto file = test::freshDir("short-fmt") / "a.wav";
    // Eight bytes hold the format tag, the channels and the sample rate; the byte rate, block
    // align and sample size are cut off.
    const std::string fmt = chunk("fmt ", fmtPayload(2, 48000, 16).substr(0, 8), false);
    // The RIFF size is 4 for WAVE, 16 for the shortened format chunk and 12 for the data chunk
    // with its four bytes.
    test::writeFile(file, "RIFF" + le32(4 + fmt.size() + 12) + "WAVE" + fmt + "data" + le32(4) + "abcd");
    tnWav codec;
    auto essence = essenceOn(file);
    ASSERT_EQ(codec.validate(TN_FR_25, *essence), TN_S_OK);
    EXPECT_TRUE(codec.validated());
    EXPECT_EQ(codec.channels(), 2);
    EXPECT_EQ(codec.samplesPerSecond(), 48000);
    // A field the chunk is too short for reads as 0 and does not make validation fail.
    EXPECT_EQ(codec.blockAlign(), 0);
    EXPECT_EQ(codec.bitsPerSample(), 0);
    // 12 for the RIFF header, 16 for the format chunk and 8 for the data chunk's header.
    EXPECT_EQ(essence->dataOffset(), 36u);
}

TEST(AudioCodecs, AFileThatCannotBeOpenedIsNotSensed) {
    const auto missing = test::freshDir("missing") / "none.wav";
    tnWav wav;
    tnAif aif;
    // A failed open gives the same answer as a foreign format. The temporary essence lives until
    // the end of the full expression, so it outlasts the call.
    EXPECT_EQ(wav.validate(TN_FR_25, *essenceOn(missing)), tnCodec::kNotSensed);
    EXPECT_EQ(aif.validate(TN_FR_25, *essenceOn(missing)), tnCodec::kNotSensed);
}

TEST(AudioCodecs, ACloneKeepsTheParsedFormatButNotTheDataOffset) {
    const auto file = test::freshDir("clone") / "a.wav";
    const std::string fmt = chunk("fmt ", fmtPayload(2, 44100, 24), false);
    // Six bytes of data are exactly one sample frame of 24-bit stereo.
    test::writeFile(file, "RIFF" + le32(4 + fmt.size() + 12) + "WAVE" + fmt + "data" + le32(6) + "abcdef");
    tnWav codec;
    ASSERT_EQ(codec.validate(TN_FR_25, *essenceOn(file)), TN_S_OK);
    ASSERT_EQ(codec.dataOffset(), 44u);
    const auto clone = codec.clone();
    const auto& copy = static_cast<const tnWav&>(*clone);
    EXPECT_EQ(copy.number(), tnCodec::kNumberWav);
    EXPECT_TRUE(copy.validated());
    // The offset belongs to the file that was sensed, so a clone starts at 0 although it counts as
    // validated and keeps the format.
    EXPECT_EQ(copy.dataOffset(), 0u);
    EXPECT_EQ(copy.channels(), 2);
    EXPECT_EQ(copy.bitsPerSample(), 24);
    EXPECT_EQ(copy.samplesPerSecond(), 44100);
    EXPECT_EQ(copy.blockAlign(), 6);
}

// A codec used again, or its clone, finds the samples of the essence it is
// given, not those of the first file it sensed.
TEST(AudioCodecs, AnAiffCodecFindsTheSamplesOfEachEssenceItSenses) {
    const std::string comm = chunk("COMM", commContent(1, 1, 16), true);
    const std::string ssnd = chunk("SSND", std::string(8, '\0') + "ab", true);
    const std::string anno = chunk("ANNO", "note", true);
    const auto dir = test::freshDir("aiff-again");
    test::writeFile(dir / "a.aif", "FORM" + be32(4 + comm.size() + ssnd.size()) + "AIFF" + comm + ssnd);
    test::writeFile(dir / "b.aif",
                    "FORM" + be32(4 + comm.size() + anno.size() + ssnd.size()) + "AIFF" + comm + anno + ssnd);
    // 12 + 26 + 16 = 54 for the first file; the ANNO chunk of 12 bytes moves the samples of the
    // second to 66.
    const std::uint64_t first = 12 + comm.size() + 16;
    const std::uint64_t second = first + anno.size();

    tnAif codec;
    ASSERT_EQ(codec.validate(TN_FR_25, *essenceOn(dir / "a.aif")), TN_S_OK);
    ASSERT_EQ(codec.dataOffset(), first);
    const auto clone = codec.clone();

    // The codec is already validated and holds 54, so the right answer here proves that it parsed
    // the second file and did not reuse its state.
    auto again = essenceOn(dir / "b.aif");
    EXPECT_EQ(codec.validate(TN_FR_25, *again), TN_S_OK);
    EXPECT_EQ(again->dataOffset(), second) << "the same codec on a second file";
    EXPECT_EQ(codec.dataOffset(), second);

    // A fresh essence is needed, because the first codec has already set the offset on the other
    // one.
    auto fresh = essenceOn(dir / "b.aif");
    EXPECT_EQ(clone->validate(TN_FR_25, *fresh), TN_S_OK);
    EXPECT_EQ(fresh->dataOffset(), second) << "a clone of a validated codec";
    EXPECT_TRUE(clone->validated());
}

TEST(AudioCodecs, AudioCodecsHaveNoVideoSampling) {
    tnVS sampling;
    // Set beforehand, so the comparison below can show that a refused call leaves the caller's
    // values alone.
    sampling.set(tnAttributeKeys::kFamily, L"dv");
    const tnVS before = sampling;
    tnAif aif;
    tnWav wav;
    tnPcm pcm(48000, 2, 24, tnPcm::kLittleEndian);
    // The list holds base pointers, so three codecs of different types go through the same checks.
    for (tnCodec* codec : std::initializer_list<tnCodec*>{&aif, &wav, &pcm}) {
        EXPECT_FALSE(codec->getVideoSampling(sampling));
        EXPECT_TRUE(sampling == before);
    }
    EXPECT_EQ(aif.essenceHint(), 100);
    EXPECT_EQ(wav.essenceHint(), 100);
    EXPECT_EQ(pcm.essenceHint(), 8);
    // The hand-made AIFF cases are sized around this limit; a change here moves the chunks that
    // count as beyond the probe.
    EXPECT_EQ(aif.probeBytes(), 2048u);
    EXPECT_EQ(wav.probeBytes(), 4096u);
    // Raw PCM has no header, so nothing is asked for in advance.
    EXPECT_EQ(pcm.probeBytes(), 0u);
}

TEST(PcmCodec, ValidatesWithoutReadingAndDescribesItsParameters) {
    tnPcm codec(48000, 1, 24, tnPcm::kBigEndian);
    ScriptedEssence essence({1, 2, 3});
    tnEssenceAttr attr;
    codec.getEssenceAttr(attr);
    // Before validation the attributes come back marked as not valid, even though the constructor
    // was given the whole format.
    EXPECT_FALSE(attr.m_Valid);
    EXPECT_EQ(codec.validate(TN_FR_25, essence), TN_S_OK);
    // The format comes from the constructor, so validation must succeed without a single call to
    // the essence.
    EXPECT_TRUE(essence.calls.empty());
    EXPECT_TRUE(codec.validated());
    ASSERT_TRUE(codec.getEssenceAttr(attr));
    EXPECT_TRUE(attr.m_Valid);
    EXPECT_EQ(attr.m_SampleRate, 48000u);
    EXPECT_EQ(attr.m_Channels, 1u);
    EXPECT_EQ(attr.m_BitsPerSample, 24);
    EXPECT_EQ(attr.m_AudioLayout, 1u);
    EXPECT_EQ(attr.m_ByteOrder, 1u);
    // As with AIFF this is in bits: by WAV's rule, 24-bit mono would give 3.
    EXPECT_EQ(attr.m_BlockAlign, 24u);
    EXPECT_EQ(codec.number(), tnCodec::kNumberPcm);

    // Without a codec the wrapper still answers, with a rate and channel count of 0 in place of
    // the values left in attr above.
    auto wrapper = tnPcmWrapper::create(std::make_shared<ScriptedEssence>(), nullptr);
    ASSERT_TRUE(wrapper->getEssenceAttr(attr));
    EXPECT_EQ(attr.m_SampleRate, 0u);
    EXPECT_EQ(attr.m_Channels, 0u);
}

TEST(PcmWrapper, ReadsShiftedFramesAndTurnsAShortReadOfAFinishedFileIntoAnError) {
    // The essence's word for a read that met the end of the recording. What the wrapper makes of
    // it depends on the record state.
    const tnResult shortRead = tnEssence::kRecordingFinished;
    const struct {
        std::int32_t recordState;
        tnResult essenceAnswer;
        tnResult expected;
        // True where the short read becomes kShortRead: when the clip is not in record or has no
        // record state. While recording, or in an unknown state, the answer passes through
        // unchanged, as do success and an ordinary read error.
        bool converted;
    } cases[] = {
        {tnEssence::kNotInRecord, shortRead, tnPcmWrapper::kShortRead, true},
        {tnEssence::kNoRecordState, shortRead, tnPcmWrapper::kShortRead, true},
        {tnEssence::kInRecord, shortRead, shortRead, false},
        {tnEssence::kRecordStateUnknown, shortRead, shortRead, false},
        {tnEssence::kNotInRecord, TN_S_OK, TN_S_OK, false},
        {tnEssence::kNotInRecord, TN_E_READ, TN_E_READ, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recordState);
        halvex::test::CapturedLog log;
        auto essence = std::make_shared<ScriptedEssence>();
        essence->setRecordStateField(c.recordState);
        essence->frameResult = c.essenceAnswer;
        auto wrapper = tnPcmWrapper::create(essence, std::make_unique<tnPcm>(48000, 2, 16, tnPcm::kLittleEndian));
        wrapper->setFrameOffset(100);
        // 7680 bytes are 1920 sample frames of two 16-bit channels. The expected answer varies
        // with the record state, while the frame asked for is the same in every case.
        EXPECT_EQ(wrapper->readFrame(2, 7, 0, 7680, 7680, 0, 1, nullptr, nullptr, nullptr), c.expected);
        // The wrapper adds its frame offset to the index before asking the essence: 100 + 7 = 107.
        EXPECT_EQ(essence->frameIndexes, std::vector<std::uint32_t>{107});
        EXPECT_EQ(log.contains("PCM Audio read is short and not \"in record\" clip, converting to error"), c.converted);
    }
}

TEST(AudioWrappers, OpenTheirEssenceAsTheirKind) {
    // One essence serves the three wrappers, so its call list shows the number each passes to
    // open, in the order of the calls.
    auto essence = std::make_shared<ScriptedEssence>();
    tnWavWrapper::create(essence)->open();
    tnAifWrapper::create(essence)->open();
    tnPcmWrapper::create(essence, nullptr)->open();
    EXPECT_EQ(essence->calls, (std::vector<std::string>{"open 5", "open 4", "open 6"}));
}

TEST(AudioChannels, ExtractCopiesARunOfAdjacentChannels) {
    // Three frames of four 2-byte channels: bytes "fc" for frame f, channel c.
    std::vector<std::uint8_t> source;
    for (std::uint8_t f = 0; f < 3; ++f) {
        for (std::uint8_t ch = 0; ch < 4; ++ch) {
            // The high digit is the frame and the low digit the channel, so 0x12 is channel 2 of
            // frame 1; the second byte of a sample is the same filler throughout.
            source.push_back(std::uint8_t(0x10 * f + ch));
            source.push_back(0xEE);
        }
    }
    // Three frames of two channels at two bytes each.
    std::vector<std::uint8_t> out(3 * 2 * 2, 0);
    // The caller moves the source pointer to the first wanted channel, here 2 bytes for channel 1.
    // The function is told just the sample size, the channels per frame, the channels to copy and
    // the frames.
    tnAudio::extractChannels(out.data(), source.data() + 2 * 1, 2, 4, 2, 3);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x01, 0xEE, 0x02, 0xEE, 0x11, 0xEE, 0x12, 0xEE, 0x21, 0xEE, 0x22, 0xEE}));
}

// Each width of copy (the fixed ones and the general loop) takes exactly its
// channels of every frame and writes nothing past the run.
TEST(AudioChannels, ExtractTakesEachWidthOfCopy) {
    const struct {
        // first + copied must not exceed channels, or the run would reach into the next frame. The
        // cases copy 2, 3, 4, 6, 8, 5 and 15 bytes from each frame.
        std::uint32_t bytesPerSample, channels, first, copied;
    } cases[] = {{2, 2, 1, 1}, {3, 4, 2, 1}, {4, 3, 0, 1}, {3, 4, 1, 2}, {2, 8, 4, 4}, {1, 6, 1, 5}, {3, 8, 3, 5}};
    constexpr std::uint32_t kFrames = 37;
    for (const auto& c : cases) {
        const std::uint32_t frameBytes = c.channels * c.bytesPerSample;
        std::vector<std::uint8_t> source(kFrames * frameBytes);
        // 13 and 256 share no factor, so the values repeat only after 256 bytes, and a copy that
        // is off by a few bytes shows up.
        for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 13 + 5);
        const std::uint32_t run = c.copied * c.bytesPerSample;
        // The eight extra bytes are a guard: they must still hold 0xAB after the copy.
        std::vector<std::uint8_t> out(kFrames * run + 8, 0xAB);
        tnAudio::extractChannels(out.data(), source.data() + c.first * c.bytesPerSample, c.bytesPerSample, c.channels,
                                 c.copied, kFrames);
        for (std::uint32_t f = 0; f < kFrames; ++f)
            for (std::uint32_t b = 0; b < run; ++b)
                ASSERT_EQ(out[f * run + b], source[f * frameBytes + c.first * c.bytesPerSample + b])
                    << c.bytesPerSample << "x" << c.copied << " frame " << f;
        for (std::size_t i = kFrames * run; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << i;
    }
}

// A write composition's audio: channels, bits and cadence.
compositionInfo audioInfo(std::uint32_t channels, std::uint32_t bits, std::uint32_t group, std::uint32_t samples,
                          std::uint32_t duration) {
    // group is a number of video frames and samples the sample count they share: 1 and 1920 give
    // 1920 for each frame, while 5 and 8008 give 1601.6 on average.
    compositionInfo info;
    info.channelCount = channels;
    info.bitsPerSample = bits;
    info.audioFrameGroup = group;
    info.audioSamplesPerGroup = samples;
    info.duration = duration;
    return info;
}

TEST(AudioHeaders, WrittenFilesAreReadByFfprobeAndByOurCodecs) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const struct {
        bool aiff;
        compositionInfo info;
        std::uint32_t channels;  // 0: the composition's
        std::uint32_t expectedChannels;
        // Whole samples for the duration: 10 * 1920 = 19200, 7 * 1601.6 = 11211.2 gives 11211, and
        // 3 * 1601.6 = 4804.8 gives 4805.
        std::uint32_t expectedSamples;
    } cases[] = {
        {false, audioInfo(2, 24, 1, 1920, 10), 0, 2, 19200},
        {false, audioInfo(8, 16, 5, 8008, 7), 1, 1, 11211},
        {true, audioInfo(2, 16, 1, 1920, 10), 0, 2, 19200},
        {true, audioInfo(4, 24, 5, 8008, 3), 3, 3, 4805},
    };
    const auto dir = test::freshDir("headers");
    int n = 0;
    for (const auto& c : cases) {
        const auto file = dir / ("w" + std::to_string(++n) + (c.aiff ? ".aif" : ".wav"));
        SCOPED_TRACE(file.filename().string());
        const tnWriteComposition composition(c.info);
        auto essence = essenceOn(file, 64);
        std::shared_ptr<tnWrapper> wrapper;
        tnResult written = TN_E_FAIL;
        if (c.aiff) {
            auto aif = tnAifWrapper::create(essence);
            // Called through the concrete type before the wrapper is kept as its base, through
            // which the rest of the loop writes and closes.
            written = aif->writeHeader(composition, c.channels);
            wrapper = aif;
        } else {
            auto wav = tnWavWrapper::create(essence);
            written = wav->writeHeader(composition, c.channels);
            wrapper = wav;
        }
        ASSERT_EQ(written, TN_S_OK);
        const std::uint32_t headerBytes = c.aiff ? tnAifWrapper::kHeaderBytes : tnWavWrapper::kHeaderBytes;
        EXPECT_EQ(wrapper->getDataOffset(), headerBytes);
        // The channels are those written to this file, not the composition's: the last case takes
        // 3 of 4 and gets 4805 * 3 * 3 = 43245 bytes.
        const std::size_t dataBytes = std::size_t{c.expectedSamples} * c.expectedChannels * (c.info.bitsPerSample / 8);
        const auto samples = essence_test::pattern(0, dataBytes, n);
        ASSERT_EQ(wrapper->write(samples.data(), static_cast<std::uint32_t>(samples.size())), TN_S_OK);
        // RIFF and AIFF chunks are padded to an even length. The empty literal supplies its
        // terminating zero as the one pad byte, needed here for the 43245 bytes of the last case.
        if (dataBytes % 2 != 0) wrapper->write("", 1);
        // Closed before ffprobe looks, so that buffered samples have reached the file.
        ASSERT_EQ(wrapper->close(), TN_S_OK);

        const auto facts = probeStream(file);
        EXPECT_EQ(facts.at("sample_rate"), "48000");
        EXPECT_EQ(facts.at("channels"), std::to_string(c.expectedChannels));
        EXPECT_EQ(facts.at("bits_per_sample"), std::to_string(c.info.bitsPerSample));
        EXPECT_EQ(facts.at("duration_ts"), std::to_string(c.expectedSamples));
        EXPECT_EQ(firstPacketPosition(file), std::to_string(headerBytes));

        // A new essence on the same path, so the check rests on the file's bytes and not on what
        // the writing wrapper remembers.
        auto reader = essenceOn(file);
        // Both branches are converted to the base pointer, since the conditional operator needs a
        // common type.
        auto check = c.aiff ? std::shared_ptr<tnWrapper>(tnAifWrapper::create(reader))
                            : std::shared_ptr<tnWrapper>(tnWavWrapper::create(reader));
        ASSERT_TRUE(check->validate(TN_FR_25, check->getCodec(), 0));
        EXPECT_EQ(check->getDataOffset(), headerBytes);
    }
}

TEST(AudioHeaders, FieldsOfTheWavAndAiffHeaders) {
    const auto dir = test::freshDir("header-bytes");
    // One frame of 1920 samples in 24-bit stereo, which announces 1920 * 2 * 3 = 11520 bytes of
    // data. The tests below write the header alone.
    const tnWriteComposition composition(audioInfo(2, 24, 1, 1920, 1));
    const auto wavFile = dir / "a.wav";
    // The wrapper and essence are temporaries that end with this statement, before the file is
    // read back.
    ASSERT_EQ(tnWavWrapper::create(essenceOn(wavFile, 64))->writeHeader(composition, 0), TN_S_OK);
    const std::string wav = test::readFile(wavFile);
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4) + wav.substr(8, 8) + wav.substr(36, 4), "RIFFWAVEfmt data");
    // The data's 11520 bytes and the 36 header bytes that follow this field.
    EXPECT_EQ(readLE32(wav, 4), 11556u);
    EXPECT_EQ(readLE32(wav, 16), 16u);
    EXPECT_EQ(readLE16(wav, 20), 1);
    EXPECT_EQ(readLE32(wav, 24), 48000u);
    // Bytes per second: 48000 sample frames of 6 bytes.
    EXPECT_EQ(readLE32(wav, 28), 288000u);
    EXPECT_EQ(readLE16(wav, 32), 6);
    EXPECT_EQ(readLE16(wav, 34), 24);
    EXPECT_EQ(readLE32(wav, 40), 11520u);

    const auto aifFile = dir / "a.aif";
    ASSERT_EQ(tnAifWrapper::create(essenceOn(aifFile, 64))->writeHeader(composition, 0), TN_S_OK);
    const std::string aif = test::readFile(aifFile);
    ASSERT_EQ(aif.size(), 54u);
    // SSND begins at 38, after the form's 12 bytes and the 26 of COMM.
    EXPECT_EQ(aif.substr(0, 4) + aif.substr(8, 8) + aif.substr(38, 4), "FORMAIFFCOMMSSND");
    // The 46 are 4 for the form type, 26 for COMM and 16 for SSND's header and two fields.
    EXPECT_EQ(readBE32(aif, 4), 11520u + 46);
    EXPECT_EQ(readBE32(aif, 16), 18u);
    EXPECT_EQ(readBE32(aif, 22), 1920u);
    // The same exponent as for 44100, with 0xBB80, which is 48000, at the top of the mantissa.
    EXPECT_EQ(aif.substr(28, 10), std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0", 10));
    // SSND's size includes its offset and block size fields, eight bytes, besides the samples.
    EXPECT_EQ(readBE32(aif, 42), 11520u + 8);
    EXPECT_EQ(aif.substr(46, 8), std::string(8, '\0'));
}

TEST(AudioHeaders, LongProgrammesKeepTheirSampleCountAndCapTheSizes) {
    const auto dir = test::freshDir("long-headers");
    // Ten hours at 29.97 in eight 24-bit channels: 1.7 billion samples, 41 GB.
    const tnWriteComposition composition(audioInfo(8, 24, 5, 8008, 1078920));
    // 1078920 / 5 * 8008. Multiplying first gives more than 8.6 billion, so that product needs 64
    // bits although the result fits in 32.
    const std::uint32_t samples = 1727998272;
    ASSERT_EQ(tnAifWrapper::create(essenceOn(dir / "a.aif", 64))->writeHeader(composition, 0), TN_S_OK);
    const std::string aif = test::readFile(dir / "a.aif");
    EXPECT_EQ(readBE32(aif, 22), samples);
    // At 24 bytes for each sample frame the data far exceeds 32 bits. The size fields must then
    // hold the largest value, not the low bits of the true size, while COMM's sample count stays
    // exact.
    EXPECT_EQ(readBE32(aif, 4), 0xFFFFFFFFu);
    EXPECT_EQ(readBE32(aif, 42), 0xFFFFFFFFu);
    ASSERT_EQ(tnWavWrapper::create(essenceOn(dir / "a.wav", 64))->writeHeader(composition, 0), TN_S_OK);
    const std::string wav = test::readFile(dir / "a.wav");
    EXPECT_EQ(readLE32(wav, 4), 0xFFFFFFFFu);
    EXPECT_EQ(readLE32(wav, 40), 0xFFFFFFFFu);
}

TEST(AudioHeaders, AFileThatCannotBeCreatedFails) {
    const auto dir = test::freshDir("uncreatable");
    // An ordinary file stands where the path needs a directory, so creating a file beneath it
    // fails whatever rights the test runs with.
    test::writeFile(dir / "plain", "x");
    const tnWriteComposition composition(audioInfo(2, 16, 1, 1920, 1));
    // The failure to create the file must come back from writeHeader itself, with its own code and
    // not a general one.
    EXPECT_EQ(tnWavWrapper::create(essenceOn(dir / "plain" / "a.wav", 64))->writeHeader(composition, 0),
              TN_E_FILE_CREATE);
    EXPECT_EQ(tnAifWrapper::create(essenceOn(dir / "plain" / "a.aif", 64))->writeHeader(composition, 0),
              TN_E_FILE_CREATE);
}

}  // namespace
