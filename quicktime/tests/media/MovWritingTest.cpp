// Movies written by the self-contained writer from frames cut out of
// ffmpeg-made files by ffprobe's packet sizes, served by a fake engine
// reader; ffprobe, mediainfo, GStreamer's demuxer and ffmpeg's stream copy
// judge the result, and our own reader reads it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <span>

#include "FakeReaderClip.h"
#include "QtMediaFixtures.h"
#include "tnAttributeKeys.h"
#include "tnMovAttr.h"
#include "tnMpegStream.h"
#include "tnSimpleMov.h"
#include "tnVideoSampling2FFV1.h"
#include "tnVideoSampling2J2K.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnWriteComposition.h"

namespace {

using namespace qt_media;
namespace keys = tnAttributeKeys;

// The position and size are ffprobe's, so the bytes must come from the very file that was probed;
// a position past its end makes substr throw.
std::string slice(const std::string& bytes, const Packet& packet) { return bytes.substr(packet.pos, packet.size); }

// One row of the table that writeMovie turns into a source and a written movie. When audioBits is
// not 0, tracks must be at least 1 and divide channels evenly, because the code divides one by the
// other without a check.
struct WriteCase {
    const char* name;
    std::vector<std::string> input;  // ffmpeg's input of the source's video
    std::vector<std::string> codec;  // and its coding
    const char* extension;           // ".mov" or ".mp4"
    int audioBits;                   // 0: no audio
    int channels;
    int tracks;
    // The source keeps PCM sound even when this is set; the AAC units come from a second file that
    // writeMovie encodes beside it.
    bool aac;
    const char* codecName;  // ffprobe's codec_name of the video; none: only our reader judges
    // Independent of codecName: a row may go unjudged by ffprobe and still be read back, as imx,
    // ffv1 and j2k are.
    bool readBack;          // our reader takes the written movie
    // The sampling of a source our reader does not take, and its rate.
    tnVS (*sampling)() = nullptr;
    // Used when sampling is set; otherwise writeMovie replaces it with the rate our reader finds
    // in the source.
    EFrameRate rate = TN_FR_25;
};

// The 50000000 and the 608 repeat the imx row's encoder arguments (50M, 720x608); change them
// together.
tnVS imxSampling() { return tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608); }
// Nothing is parsed from the source here, so the size has to agree with the ffv1 row's input of
// 1920x1080.
tnVS ffv1Sampling() {
    tnVS sampling = tnVideoSampling2::makeFFV1Sized(1920, 1080, L"progressive");
    sampling.set(keys::kBitDepth, 8);
    return sampling;
}
// Ten bits and 4:2:2 restate the yuv422p10le that the j2k row asks of the encoder, and the size
// restates its input.
tnVS j2kSampling() {
    tnVS sampling = tnVideoSampling2::makeJ2K(L"progressive", 1920, 1080, 1920, 1080, kJ2kDefault, 100000000);
    sampling.set(keys::kBitDepth, 10);
    sampling.set(keys::kChromaSampling, L"422");
    return sampling;
}

// What writeMovie leaves for the judges. The three results start at 0 and stay there if it returns
// early, so they mean something only once frames is known to be filled and the earlier results
// have been checked.
struct Written {
    fs::path source;
    fs::path file;
    fs::path aacSource;
    std::vector<std::string> frames;
    tnVS sampling;
    compositionInfo info;
    tnResult begin = 0;
    tnResult frameResult = 0;
    tnResult header = 0;
    // Kept after writing because judgeByGStreamer asks it for the AAC packets it put on each
    // track.
    std::shared_ptr<tnSimpleMov> mov;
};

// The sources' length: two GOPs of the Long-GOP cases, a second of sound.
constexpr const char* kSourceSeconds = "1";

std::vector<std::string> video(const std::string& size, const std::string& rate) {
    return ffmpegPattern(size, rate, kSourceSeconds);
}

// Every NAL unit of an access unit behind a four-byte start code, as the
// engine hands H.264 frames over (ffmpeg's filter leaves three-byte ones).
std::string fourByteStartCodes(const std::string& unit) {
    // A zero is put in front of 00 00 01 unless a zero already precedes it: 00 00 01 65 becomes 00
    // 00 00 01 65, while 00 00 00 01 65 passes unchanged, since the match at its second byte sees
    // the zero before it. H.264 escapes this pattern inside a NAL unit, so payload bytes are not
    // mistaken for a start code.
    std::string out;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        if (i + 2 < unit.size() && unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 &&
            (i == 0 || unit[i - 1] != 0)) {
            out.push_back('\0');
        }
        out.push_back(unit[i]);
    }
    return out;
}

// The source's frames as the engine hands them: H.264 with start codes.
std::vector<std::string> sourceFrames(const fs::path& source, bool h264) {
    // The probed file and the sliced file must be the same one. For H.264 both are the Annex B
    // copy, as packet positions in the MOV would point at other bytes.
    fs::path cut = source;
    if (h264) {
        cut = source.parent_path() / "annexb.264";
        // Stream copy keeps the coded pictures; the filter only changes their framing from length
        // prefixes to start codes and brings the parameter sets into the stream.
        ffmpegMake({"-i", source.string(), "-map", "0:v:0", "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264"},
                   cut);
    }
    const std::string bytes = halvex::test::readFile(cut);
    std::vector<std::string> frames;
    for (const Packet& packet : packets(cut, "v:0")) {
        frames.push_back(h264 ? fourByteStartCodes(slice(bytes, packet)) : slice(bytes, packet));
    }
    return frames;
}

// BCD 01:00:00:00.
constexpr std::uint32_t kOneHour = 0x01000000;

// Makes the source with ffmpeg, settles sampling and rate, cuts the frames out, fills the
// composition's description and the fake reader, then runs the writer. A source that cannot be
// parsed or a failed beginWrite returns early with what has been gathered so far.
Written writeMovie(const WriteCase& c) {
    Written w;
    const fs::path folder = halvex::test::freshDir(c.name);
    std::vector<std::string> arguments = c.input;
    // The tone is a further input, so it has to be added before the coding options: ffmpeg applies
    // options to the next file named, and those must reach the output.
    if (c.audioBits != 0) arguments = arguments + tone(kSourceSeconds, c.channels);
    arguments = arguments + c.codec;
    if (c.audioBits != 0) {
        // The PCM width follows audioBits, because the same number later picks the raw format and
        // the byte count per sample. With -shortest the output ends with the shorter of picture
        // and sound.
        arguments =
            arguments + std::vector<std::string>{"-c:a", c.audioBits == 24 ? "pcm_s24le" : "pcm_s16le", "-shortest"};
    }
    arguments = arguments + std::vector<std::string>{"-timecode", "01:00:00:00"};
    w.source = ffmpegMake(arguments, folder / "source.mov");
    EFrameRate rate = c.rate;
    // A row that brings its own sampling skips our reader on the source; the others take sampling
    // and rate from what the reader parsed, so those rows also depend on open() working.
    if (c.sampling) {
        w.sampling = c.sampling();
    } else {
        const Movie parsed = open(w.source);
        EXPECT_EQ(parsed.result, TN_S_OK);
        // Returns with frames still empty, which the test's first assertion catches.
        if (parsed.result != TN_S_OK || !parsed.video()) return w;
        w.sampling = parsed.video()->essenceAttr().m_Sampling;
        rate = parsed.composition->getFrameRate();
    }
    // Decided by the sampling's family, not by the row's name or codec, and readBack makes the
    // same test; the two must agree on which frames carry start codes.
    const bool h264 = w.sampling.isEqual(keys::kFamily, L"mpeg4");
    w.frames = sourceFrames(w.source, h264);

    compositionInfo& info = w.info;
    info.name = L"clip";
    info.fileName = L"source-id-\u00e9";
    info.videoFrameRate = rate;
    info.timecodeRate = info.videoFrameRate;
    info.videoSamplings = {w.sampling};
    info.videoTrackCount = 1;
    // Counted from the packets actually cut, one per frame, so the composition asks for no frame
    // the reader lacks.
    info.duration = static_cast<std::uint32_t>(w.frames.size());
    info.aspect = 2;
    info.startTimecode = kOneHour;
    FakeReaderClip reader;
    reader.frames = w.frames;
    if (c.audioBits != 0) {
        info.channelCount = static_cast<std::uint32_t>(c.channels);
        info.audioTrackCount = static_cast<std::uint32_t>(c.tracks);
        info.bitsPerSample = static_cast<std::uint32_t>(c.audioBits);
        // At a fractional rate a single frame does not hold a whole number of samples: at
        // 30000/1001 it is 1601.6. Five frames give 48000 * 1001 * 5 / 30000 = 8008. At 25 fps a
        // group of one frame gives 1920, at 50 fps 960.
        const bool fractional = tnFrameRateHelper::isFractional(info.videoFrameRate);
        info.audioFrameGroup = fractional ? 5 : 1;
        std::uint32_t num = 0;
        std::uint32_t den = 0;
        tnFrameRateHelper::toRational(info.videoFrameRate, num, den);
        info.audioSamplesPerGroup = 48000 * den * info.audioFrameGroup / num;
        info.byteOrder = 2;
        reader.audio = rawAudio(w.source, c.audioBits == 24 ? "s24le" : "s16le");
        // Bytes of one sample over all channels: four channels of 24 bits make 12.
        reader.audioFrameBytes = static_cast<std::uint32_t>(c.channels * c.audioBits / 8);
        if (c.aac) {
            // Encoded with the channels of a single track, not of the whole movie. The reader gets
            // this one list of units for all its tracks, which is why judgeByOutsideTools can hold
            // every track against the same file. The 256k matches the 256000 given to beginWrite.
            w.aacSource = ffmpegMake(
                tone(kSourceSeconds, c.channels / c.tracks) + std::vector<std::string>{"-c:a", "aac", "-b:a", "256k"},
                folder / "aac.mov");
            const std::string bytes = halvex::test::readFile(w.aacSource);
            for (const Packet& packet : packets(w.aacSource, "a:0")) reader.aacUnits.push_back(slice(bytes, packet));
            reader.aacTracks = static_cast<std::uint32_t>(c.tracks);
        }
    }
    tnWriteComposition composition(info);
    // The loop runs to duration inclusive, so there is one entry more than there are frames: 25
    // frames give 26 entries, and the last frame has an end as well as a start.
    for (std::uint32_t n = 0; n <= info.duration; ++n) reader.samplesBefore.push_back(composition.samplesUpTo64(n));

    auto essence = std::make_shared<tnEssenceFile>(256, tnEssence::kNoFileManager);
    w.mov = tnSimpleMov::create(essence);
    const std::wstring name = L"written" + tnUtils::Strings::ToWide(c.extension);
    // Must name the same place as the folder and name passed to setPath, since the judges open
    // w.file and not the writer's path.
    w.file = folder / tnUtils::Strings::ToUtf8(name);
    w.mov->setPath(tnUtils::Strings::ToWide(folder.string()).c_str(), name.c_str());
    w.mov->setAudioTrackCount(static_cast<std::uint32_t>(c.tracks));
    // Guarded because a silent row such as ffv1 has no tracks, and the division would be by zero.
    if (c.tracks) w.mov->setChannelsPerTrack(static_cast<std::uint32_t>(c.channels / c.tracks));
    std::shared_ptr<tnMovAttr> attr;
    EXPECT_EQ(tnMovAttr::create(info, w.sampling.isEqual(keys::kBrand, L"xdcam") ? 2 : 0, attr), TN_S_OK);
    attr->setAudioFileType(2);
    w.begin = w.mov->beginWrite(composition, attr, c.aac, 256000);
    // Frames and header are written only after a successful start. A failure in writeFrames does
    // not stop the header; the test asserts both results in turn.
    if (w.begin != TN_S_OK) return w;
    w.frameResult = w.mov->writeFrames(composition, reader);
    w.header = w.mov->writeMovieHeader();
    return w;
}

// Key flag and presentation rank of each video packet in stored order.
struct Order {
    std::string keys;
    std::vector<std::size_t> ranks;
};

// Reduces timestamps to ranks so that two files with different time scales or start offsets can be
// compared.
Order presentationOrder(const fs::path& file) {
    const auto run = halvex::test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=pts,flags", "-of", "csv=p=0", file.string()});
    std::vector<long long> pts;
    Order order;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // A line reads like "1024,K__": the time stands before the comma and the key flag is the
        // first character after it. Lines without a comma, such as blank ones, are passed over.
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        pts.push_back(std::stoll(line.substr(0, comma)));
        order.keys.push_back(line[comma + 1] == 'K' ? 'K' : '_');
    }
    // The rank is the time's place among the sorted times: stored times 1024, 2560, 1536, 2048
    // give ranks 0, 3, 1, 2. Equal times would share a rank.
    std::vector<long long> sorted = pts;
    std::sort(sorted.begin(), sorted.end());
    for (const long long value : pts) {
        order.ranks.push_back(
            static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin()));
    }
    return order;
}

// The body of the first atom of the type after the 'moov' atom's start.
std::string atomBody(const std::string& file, const char* type) {
    // The last "moov" is taken, so the same letters occurring by chance in media data ahead of it
    // do not mislead the search. Without any, the search starts at the beginning of the file.
    const std::size_t moov = file.rfind("moov");
    const std::size_t at = file.find(type, moov == std::string::npos ? 0 : moov);
    if (at == std::string::npos || at < 4) return {};
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[i])); };
    // An atom's big-endian size stands in the four bytes before its type and counts those eight
    // header bytes too: a size of 24 leaves a body of 16, which starts right after the type.
    const std::uint32_t size = byte(at - 4) << 24 | byte(at - 3) << 16 | byte(at - 2) << 8 | byte(at - 1);
    return file.substr(at + 4, size - 8);
}

// Each byte goes through uint8_t first, or a char above 0x7F would be sign-extended and spoil the
// higher bits. The result is signed so that a negative offset shows: FF FF FE 00 reads as -512.
// The caller makes sure that four bytes are there.
std::int32_t be32(const std::string& bytes, std::size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) << 24 |
                                     static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 16 |
                                     static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 8 |
                                     static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])));
}

// Gives an empty string when the tool is absent, so callers check haveTool before comparing. The
// output keeps its closing newline, which the expected texts include.
std::string mediainfo(const fs::path& file, const std::string& inform) {
    if (!halvex::test::haveTool("mediainfo")) return {};
    return halvex::test::run({"mediainfo", "--Inform=" + inform, file.string()}).out;
}

class WrittenMovies : public ::testing::TestWithParam<WriteCase> {};

// Declared ahead so the test can stand before them. An ASSERT inside one returns from that
// function only, so the test still goes on to the next judge.
void judgeByOutsideTools(const WriteCase& c, const Written& w);
void judgeByGStreamer(const WriteCase& c, const Written& w);
void readBack(const Written& w);

TEST_P(WrittenMovies, OutsideToolsAndOurReaderFindTheSourcesFrames) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-inspect-1.0");
    const WriteCase& c = GetParam();
    const Written w = writeMovie(c);
    // Comes first because an early return from writeMovie leaves the results at their initial
    // value, and they alone would not show that nothing was written.
    ASSERT_FALSE(w.frames.empty());
    ASSERT_EQ(w.begin, TN_S_OK);
    ASSERT_EQ(w.frameResult, TN_S_OK);
    ASSERT_EQ(w.header, TN_S_OK);
    // The null check also protects the judge, which builds a std::string from codecName.
    if (c.codecName) judgeByOutsideTools(c, w);
    judgeByGStreamer(c, w);
    if (c.readBack) readBack(w);
}

// GStreamer's demuxer reads the movie to its end: every frame written comes
// out of its video pad, and each sound track's pad gives the PCM bytes or
// the AAC units written on it.
void judgeByGStreamer(const WriteCase& c, const Written& w) {
    const auto read = halvex::test::gstDemux(w.file, "qtdemux");
    EXPECT_TRUE(read.ok()) << read.output;
    const auto* video = read.pad("video/");
    ASSERT_NE(video, nullptr) << read.output;
    EXPECT_EQ(video->buffers, w.frames.size()) << read.output;
    std::vector<const halvex::test::GstDemuxPad*> sound;
    for (const auto& pad : read.pads) {
        if (pad.caps.starts_with("audio/")) sound.push_back(&pad);
    }
    // Fatal, because the loop below indexes the pads by track number.
    ASSERT_EQ(sound.size(), static_cast<std::size_t>(c.tracks)) << read.output;
    tnWriteComposition composition(w.info);
    // Bytes of one track, not of the movie. Four 24-bit channels on two tracks over 25 frames at
    // 25 fps give 48000 * 2 * 24 / 8 = 288000. The inner condition avoids dividing by zero for a
    // silent movie.
    const std::uint64_t pcmBytes =
        composition.samplesUpTo64(w.frames.size()) * (c.tracks ? c.channels / c.tracks : 0) * c.audioBits / 8;
    for (int track = 0; track < c.tracks; ++track) {
        if (c.aac) {
            // AAC is counted in units, one buffer each, against the writer's own list; its byte
            // count depends on the encoder.
            EXPECT_EQ(sound[track]->buffers, w.mov->aacPackets().at(track).size()) << read.output;
        } else {
            EXPECT_EQ(sound[track]->bytes, pcmBytes) << read.output;
        }
    }
}

void judgeByOutsideTools(const WriteCase& c, const Written& w) {
    const auto source = probe(w.source, "v:0", "stream=codec_name,width,height,r_frame_rate,nb_frames");
    const auto written = probe(w.file, "v:0", "stream=codec_name,width,height,r_frame_rate,nb_frames");
    // The codec is held against the table as well as the source, so a source encoded as something
    // else fails here too.
    EXPECT_EQ(written.at("codec_name"), c.codecName);
    for (const char* key : {"codec_name", "width", "height", "r_frame_rate"}) {
        EXPECT_EQ(written.at(key), source.at(key)) << key;
    }
    EXPECT_EQ(written.at("nb_frames"), std::to_string(w.frames.size()));
    const auto timecode = probe(w.file, "d:0", "stream_tags=timecode");
    // A missing tag becomes an empty string and fails the comparison, where at() alone would
    // throw.
    EXPECT_EQ(timecode.count("TAG:timecode") ? timecode.at("TAG:timecode") : "", "01:00:00:00");

    if (c.audioBits != 0) {
        const auto audio = probe(w.file, "a:0", "stream=codec_name,channels,sample_rate");
        EXPECT_EQ(audio.at("channels"), std::to_string(c.channels / c.tracks));
        EXPECT_EQ(audio.at("sample_rate"), "48000");
        EXPECT_EQ(audio.at("codec_name"), c.aac ? "aac" : c.audioBits == 24 ? "pcm_s24le" : "pcm_s16le");
        const auto streams = halvex::test::run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                                "stream=index", "-of", "csv=p=0", w.file.string()});
        // ffprobe prints one line per stream, so the newlines count the tracks.
        EXPECT_EQ(std::count(streams.out.begin(), streams.out.end(), '\n'), c.tracks);
        if (c.aac) {
            // Every access unit is the encoder's, in its order, on each track.
            const std::string theirs = halvex::test::readFile(w.aacSource);
            const std::string ours = halvex::test::readFile(w.file);
            const auto expected = packets(w.aacSource, "a:0");
            ASSERT_FALSE(expected.empty());
            for (int track = 0; track < c.tracks; ++track) {
                const auto found = packets(w.file, "a:" + std::to_string(track));
                // The written sound may stop up to two units short of the encoder's, but not run
                // past it: with 48 encoded units, 46 to 48 pass. Being fatal, this also keeps
                // expected[n] in range.
                ASSERT_LE(found.size(), expected.size());
                EXPECT_GE(found.size() + 2, expected.size());
                for (std::size_t n = 0; n < found.size(); ++n) {
                    ASSERT_EQ(slice(ours, found[n]), slice(theirs, expected[n])) << "track " << track << " unit " << n;
                }
            }
        }
        // Left to single-track movies: the source interleaves all channels in one stream, so its
        // bytes match a written track only when that track holds them all.
        if (!c.aac && c.tracks == 1) {
            // The composition's samples of the frames, which the source's
            // audio may outlast.
            const char* format = c.audioBits == 24 ? "s24le" : "s16le";
            tnWriteComposition composition(w.info);
            const std::size_t bytes = composition.samplesUpTo64(w.frames.size()) * c.channels * c.audioBits / 8;
            const std::string ours = rawAudio(w.file, format);
            EXPECT_EQ(ours.size(), bytes);
            EXPECT_EQ(md5Of(ours), md5Of(rawAudio(w.source, format).substr(0, bytes)));
        }
    }
    if (halvex::test::haveTool("mediainfo")) {
        const std::string video = "Video;%Format%|%Width%|%Height%|%FrameRate%|";
        EXPECT_EQ(mediainfo(w.file, video), mediainfo(w.source, video));
        EXPECT_EQ(mediainfo(w.file, "Video;%FrameCount%"), std::to_string(w.frames.size()) + "\n");
        EXPECT_EQ(mediainfo(w.file, "Other;%TimeCode_FirstFrame%|"), "01:00:00:00|\n");
        if (c.audioBits != 0) {
            std::string channels;
            // One "2|" per track: two stereo tracks give "2|2|" and then the newline.
            for (int track = 0; track < c.tracks; ++track) channels += std::to_string(c.channels / c.tracks) + "|";
            EXPECT_EQ(mediainfo(w.file, "Audio;%Channel(s)%|"), channels + "\n");
        }
    }

    // Sync samples and presentation order are the source's; MP4 offsets
    // never go below zero; XDCAM output says which samples depend on which.
    const Order sourceOrder = presentationOrder(w.source);
    const Order writtenOrder = presentationOrder(w.file);
    EXPECT_EQ(writtenOrder.keys, sourceOrder.keys);
    EXPECT_EQ(writtenOrder.ranks, sourceOrder.ranks);
    const std::string bytes = halvex::test::readFile(w.file);
    const std::string ctts = atomBody(bytes, "ctts");
    // The body holds four bytes of version and flags, four of entry count, then pairs of sample
    // count and offset, so the first offset lies at byte 12. A movie without the atom yields an
    // empty body and is passed over.
    if (std::string(c.extension) == ".mp4" && ctts.size() >= 8) {
        for (std::size_t at = 8; at + 8 <= ctts.size(); at += 8) EXPECT_GE(be32(ctts, at + 4), 0) << "entry at " << at;
    }
    if (w.sampling.isEqual(keys::kBrand, L"xdcam")) {
        const std::string sdtp = atomBody(bytes, "sdtp");
        // One byte per sample follows four bytes of version and flags, with no count of its own;
        // the size check keeps the indexing below in range.
        ASSERT_EQ(sdtp.size(), 4 + w.frames.size());
        for (std::size_t n = 0; n < w.frames.size(); ++n) {
            const std::span<const std::uint8_t> frame(reinterpret_cast<const std::uint8_t*>(w.frames[n].data()),
                                                      w.frames[n].size());
            // The expected value comes from the picture type in the frame as handed to the writer,
            // which works because frames and table entries share the stored order.
            const char type = tnMpegStream::pictureType(frame);
            EXPECT_EQ(static_cast<int>(static_cast<std::uint8_t>(sdtp[4 + n])), type == 'I'   ? 0x60
                                                                                : type == 'P' ? 0x40
                                                                                              : 0x08)
                << "sample " << n << " " << type;
            EXPECT_TRUE(sdtp[4 + n] == 0x60 || sdtp[4 + n] == 0x40 || sdtp[4 + n] == 0x08) << "sample " << n;
            EXPECT_EQ(sdtp[4 + n] == 0x60, sourceOrder.keys[n] == 'K') << "sample " << n;
        }
    }

    const bool h264 = std::string(c.codecName) == "h264";
    if (h264) {
        // The frames went in with start codes and come out length-prefixed:
        // the pictures are what must not change.
        auto decoded = [](const fs::path& file) {
            return halvex::test::run(
                       {"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-f", "framemd5", "-"})
                .out;
        };
        const std::string ours = decoded(w.file);
        EXPECT_FALSE(ours.empty());
        // Cuts each listing at its first frame line, so the header lines, which may differ between
        // the two containers, are not compared.
        EXPECT_EQ(ours.substr(ours.find("\n0,")), decoded(w.source).substr(decoded(w.source).find("\n0,")));
    } else {
        const auto ours = frameSums(w.file);
        const auto theirs = frameSums(w.source);
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t n = 0; n < ours.size(); ++n) {
            EXPECT_EQ(ours[n].md5, theirs[n].md5) << "frame " << n;
        }
    }
}

// Opens the written movie with our own reader and compares attributes, rate, length and, except
// for H.264, the frames' bytes with what was handed to the writer.
void readBack(const Written& w) {
    const bool h264 = w.sampling.isEqual(keys::kFamily, L"mpeg4");
    const Movie back = open(w.file);
    ASSERT_EQ(back.result, TN_S_OK);
    ASSERT_TRUE(back.video());
    const tnVS& sampling = back.video()->essenceAttr().m_Sampling;
    for (const std::wstring* key :
         {&keys::kFamily, &keys::kCodec, &keys::kBrand, &keys::kStoredWidth, &keys::kStoredHeight, &keys::kDisplayWidth,
          &keys::kDisplayHeight, &keys::kScan, &keys::kChromaSampling, &keys::kBitRate}) {
        // Attributes the source's sampling lacks are not asked for, so a sampling made by hand is
        // compared on just what it sets.
        if (w.sampling.hasAttribute(*key)) {
            EXPECT_EQ(sampling.get(*key).toText(), w.sampling.get(*key).toText())
                << tnUtils::Strings::ToUtf8(*key) << "\n"
                << tnUtils::Strings::ToUtf8(sampling.toXmlText());
        }
    }
    EXPECT_EQ(back.composition->getFrameRate(), w.info.videoFrameRate);
    EXPECT_EQ(back.composition->getDuration(), w.frames.size());
    const bool imx = w.sampling.isEqual(keys::kBrand, L"imx");
    // H.264 is left out because its frames are stored in another framing than they were handed
    // over in.
    if (!h264) {
        tnQtSourceClipBase& clip = back.clip(back.video());
        for (std::uint32_t n = 0; n < w.frames.size(); ++n) {
            tnResult result = 0;
            // 8 << 20 is 8388608 bytes, enough for a v210 frame of 1920x1080: 5120 bytes a row
            // over 1080 rows, 5529600 in all.
            const std::string frame = readFrame(clip, n, 8 << 20, &result);
            ASSERT_EQ(result, TN_S_OK) << "frame " << n;
            if (imx) {
                // The reader steps over the key and length; the frame is
                // padded to the fixed IMX size.
                ASSERT_GE(frame.size(), w.frames[n].size());
                EXPECT_EQ(md5Of(frame.substr(0, w.frames[n].size())), md5Of(w.frames[n])) << "frame " << n;
                // Finds nothing when the rest is all zeros, and also when the frame has no padding
                // at all.
                EXPECT_EQ(frame.find_first_not_of('\0', w.frames[n].size()), std::string::npos);
            } else {
                EXPECT_EQ(md5Of(frame), md5Of(w.frames[n])) << "frame " << n;
            }
        }
    }
}

// The last two members may be omitted, as most rows do. A row with its own sampling and a rate
// other than 25 has to give the rate too, since nothing is parsed to correct it.
std::vector<WriteCase> writeCases() {
    using V = std::vector<std::string>;
    return {
        {"dv25", video("720x576", "25"), V{"-c:v", "dvvideo", "-pix_fmt", "yuv420p"}, ".mov", 16, 2, 1, false,
         "dvvideo", true},
        {"dvcprohd", video("1440x1080", "25"), V{"-c:v", "dvvideo", "-pix_fmt", "yuv422p"}, ".mov", 24, 4, 2, false,
         "dvvideo", true},
        {"xdcam422", video("1920x1080", "25"),
         V{"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize",
           "17M", "-flags", "+ildct+ilme", "-g", "12", "-bf", "2"},
         ".mov", 24, 2, 1, false, "mpeg2video", true},
        {"h264", video("1280x720", "50"), V{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "2", "-g", "25"}, ".mp4",
         16, 2, 1, true, "h264", true},
        {"avcintra100", video("1280x720", "50"),
         V{"-c:v", "libx264", "-avcintra-class", "100", "-pix_fmt", "yuv422p10le"}, ".mov", 16, 2, 1, false, "h264",
         true},
        {"dnxhd", video("1920x1080", "25"),
         V{"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-flags", "+ildct"}, ".mov", 16, 2, 1, true, "dnxhd",
         true},
        {"prores", video("1920x1080", "25"), V{"-c:v", "prores_ks", "-profile:v", "3"}, ".mov", 24, 2, 1, false,
         "prores", true},
        {"v210", ffmpegPattern("1920x1080", "25", "0.4"), V{"-c:v", "v210"}, ".mov", 16, 2, 2, false, "v210", true},
        {"imx", ffmpegPattern("720x608", "25", "0.5"),
         V{"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize",
           "2M", "-rc_init_occupancy", "2M", "-g", "1", "-flags", "+ildct+ilme"},
         ".mov", 24, 4, 1, false, nullptr, true, imxSampling},
        {"ffv1", ffmpegPattern("1920x1080", "25", "0.4"), V{"-c:v", "ffv1", "-level", "1"}, ".mov", 0, 0, 0, false,
         nullptr, true, ffv1Sampling},
        {"j2k", ffmpegPattern("1920x1080", "25", "0.4"), V{"-c:v", "libopenjpeg", "-pix_fmt", "yuv422p10le"}, ".mov",
         16, 2, 1, false, nullptr, true, j2kSampling},
    };
}

// The row's name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores and no duplicates; it also names the row's working folder.
INSTANTIATE_TEST_SUITE_P(Mov, WrittenMovies, ::testing::ValuesIn(writeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
