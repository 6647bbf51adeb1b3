// OpenDML files written by tnAvi, judged by a RIFF walker written apart from
// our reader (riff_walk.py beside this file), ffprobe, ffmpeg, mediainfo and
// GStreamer's avidemux.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../AviWriteSupport.h"
#include "AviMediaSupport.h"
#include "MemoryEssence.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnAvi.h"
#include "tnEssenceFile.h"
#include "tnWriteComposition.h"

namespace {

using namespace avi_media;

// A file that can be created in memory, for the write failures.
class CreatableEssence : public MemoryEssence {
public:
    tnResult create() override {
        bytes.clear();
        seek(0);
        return TN_S_OK;
    }
};

tnVS samplingOf(const std::wstring& family, int width, int height,
                std::initializer_list<std::pair<std::wstring, int>> more = {}) {
    tnVS vs;
    vs.set(tnAttributeKeys::kFamily, family);
    vs.set(tnAttributeKeys::kDisplayWidth, width);
    vs.set(tnAttributeKeys::kDisplayHeight, height);
    for (const auto& [key, value] : more) vs.set(key, value);
    return vs;
}

tnVS dvSampling() { return samplingOf(L"dv", 720, 576); }

using avi_test::compositionOf;

// The frames given in turn (from the first again when they run out) and the
// audio of each cadence on the cadence's first frame, from the PCM given.
struct Writing {
    // Must not be empty when count is above 0, as the frame is picked by n modulo its size.
    std::vector<std::string> frames;
    // May be shorter than the frames need; writeAvi fills the rest with silence.
    std::string pcm;
    std::uint32_t count = 0;
    bool audio = false;
};

struct Written {
    tnResult created = -1;
    tnResult closed = -1;
    std::vector<tnResult> frames;
};

// Runs the whole order the writer needs: set the path, create, write the frames one by one, close.
// Results are collected, not checked, so each test decides what it expects of them.
Written writeAvi(const fs::path& file, const std::shared_ptr<tnWriteComposition>& composition, const Writing& w) {
    auto essence = std::make_shared<tnEssenceFile>(1024, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    const auto avi = tnAvi::createInstance(essence);
    Written written;
    written.created = avi->createOpenDML(composition, w.audio);
    if (tnFailed(written.created)) {
        // Closes after a failed create too, but drops the result: closed stays -1, and an ASSERT
        // on it cannot pass.
        avi->close();
        return written;
    }
    // At least 1, since n % group would otherwise divide by zero.
    const std::uint32_t group = std::max(composition->cadenceLength(), 1u);
    const std::uint32_t blockAlign = 4;
    for (std::uint32_t n = 0; n < w.count; ++n) {
        const std::string& frame = w.frames[n % w.frames.size()];
        std::string audio;
        if (w.audio && n % group == 0) {
            // Widened before the multiplication, so the byte position is not limited to 32 bits.
            // At 25 frames a second frame 3 takes samples 5760 to 7680, which is bytes 23040 to
            // 30720.
            const std::size_t from = std::size_t{composition->samplesUpTo(n)} * blockAlign;
            const std::size_t to = std::size_t{composition->samplesUpTo(n + group)} * blockAlign;
            // substr throws when it starts past the end, so PCM that has run out gives an empty
            // string here. The resize then brings the chunk to its full length with zeros.
            audio = from < w.pcm.size() ? w.pcm.substr(from, to - from) : std::string();
            audio.resize(to - from, '\0');
        }
        // Between the first frames of two cadences the audio has a size of 0 but still a pointer;
        // a null pointer is passed only when the file has no audio at all.
        written.frames.push_back(avi->writeFrame(frame.data(), static_cast<std::uint32_t>(frame.size()),
                                                 w.audio ? audio.data() : nullptr,
                                                 static_cast<std::uint32_t>(audio.size())));
    }
    written.closed = avi->close();
    return written;
}

// ---------------------------------------------------------------- the walker

struct Walk {
    // The walker's JSON: a flat array "chunks", where nested chunks stand beside the lists that
    // hold them, each with its code, offset and size and, where decoded, its fields.
    Json::Value root;
    std::vector<Json::Value> all(const std::string& code) const {
        std::vector<Json::Value> found;
        for (const auto& chunk : root["chunks"]) {
            if (chunk["code"].asString() == code) found.push_back(chunk);
        }
        return found;
    }
    // Lists share the code LIST and differ in their type, such as hdrl or movi, so both are
    // matched.
    std::vector<Json::Value> lists(const std::string& code, const std::string& type) const {
        std::vector<Json::Value> found;
        for (const auto& chunk : all(code)) {
            if (chunk["type"].asString() == type) found.push_back(chunk);
        }
        return found;
    }
    // Without a match this is a null value, whose numbers read as 0 and text as empty, so a check
    // for a nonzero value fails without an exception.
    Json::Value first(const std::string& code) const {
        const auto found = all(code);
        return found.empty() ? Json::Value() : found.front();
    }
    // The chunk whose header lies at the offset.
    Json::Value at(std::uint64_t offset) const {
        for (const auto& chunk : root["chunks"]) {
            if (chunk["offset"].asUInt64() == offset) return chunk;
        }
        return Json::Value();
    }
};

// Fails the running test when the script exits with an error, when its output is not JSON, or when
// the JSON has an "error" of its own.
Walk walk(const fs::path& file) {
    const auto out = run({"python3", AVI_RIFF_WALK, file.string()});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    Walk walked;
    std::istringstream text(out.out);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &walked.root, &errors)) << errors;
    EXPECT_TRUE(walked.root["error"].isNull()) << walked.root["error"].asString();
    return walked;
}

// Counts the frames that decode, where ffprobeFrames counts packets. Empty output gives 0, so the
// caller's comparison fails and std::stoul does not throw.
std::uint32_t ffprobeCountedFrames(const fs::path& file) {
    const auto out = run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    return out.out.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(out.out));
}

// ffmpeg decodes every stream of the file without a word.
void expectCleanDecode(const fs::path& file) {
    // With "-v error" only complaints are printed. The exit code alone would not do, as ffmpeg can
    // report a damaged frame, go on and still end with 0.
    const auto out = run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.err + out.out, "");
}

// ---------------------------------------------------------------- layouts

std::vector<std::string> dvFrames() {
    // Made once for the whole test program, on the first call. A raw DV stream has no header of
    // its own, so the file can be cut into frames of 144000 bytes from its first byte.
    static const std::vector<std::string> frames = [] {
        const fs::path file = halvex::test::ffmpegMake({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=1",
                                                        "-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-f", "dv"},
                                                       halvex::test::freshDir("dv") / "pattern.dv");
        const std::string bytes = halvex::test::readFile(file);
        std::vector<std::string> split;
        for (std::size_t at = 0; at + 144000 <= bytes.size(); at += 144000) split.push_back(bytes.substr(at, 144000));
        return split;
    }();
    return frames;
}

// The length comes out exact for the layouts with audio: 831 frames are 33.24 seconds, which is
// 1595520 samples or 831 * 1920. That lets the layout test compare the PCM for equality.
std::string sinePcm(double seconds) {
    const fs::path file = halvex::test::ffmpegMake(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), "-ac", "2",
         "-f", "s16le", "-c:a", "pcm_s16le"},
        halvex::test::freshDir("pcm") / "sine.pcm");
    return halvex::test::readFile(file);
}

struct Layout {
    std::uint32_t frames;
    bool audio;
    std::vector<std::uint32_t> chunks;  // frames of each standard index chunk
};

class AviWriteLayout : public testing::TestWithParam<Layout> {};

// Writes a file with the given number of frames and checks it from the outside in: segments,
// headers, then each level of index down to the chunks it names. At the end other tools have to
// read it too.
TEST_P(AviWriteLayout, SegmentsIndexesAndHeadersAreWhereTheLayoutPutsThem) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-inspect-1.0");
    const Layout& layout = GetParam();
    const fs::path dir = halvex::test::freshDir("layout");
    const fs::path file = dir / "out.avi";
    const auto composition = compositionOf(dvSampling(), TN_FR_25, layout.frames, layout.audio);
    const std::string pcm = layout.audio ? sinePcm(layout.frames / 25.0) : std::string();
    const Written written = writeAvi(file, composition, {dvFrames(), pcm, layout.frames, layout.audio});
    ASSERT_EQ(written.created, 0);
    ASSERT_EQ(written.closed, 0);
    for (const tnResult r : written.frames) ASSERT_EQ(r, 0);

    const Walk w = walk(file);
    const std::uint64_t size = w.root["size"].asUInt64();
    const auto riffs = w.all("RIFF");
    // A segment has at most two index chunks for the video. The chunks {415, 415, 1} make (3 + 1)
    // / 2 = 2 segments, {830} makes one.
    const std::size_t segments = (layout.chunks.size() + 1) / 2;
    ASSERT_EQ(riffs.size(), segments);
    for (std::size_t i = 0; i < riffs.size(); ++i) {
        EXPECT_EQ(riffs[i]["type"].asString(), i == 0 ? "AVI " : "AVIX");
        const std::uint64_t end = i + 1 < riffs.size() ? riffs[i + 1]["offset"].asUInt64() : size;
        // The segments must lie end to end: offset, 8 bytes of header and size lead to the next
        // RIFF, or for the last one to the end of the file.
        EXPECT_EQ(riffs[i]["size"].asUInt64() + 8 + riffs[i]["offset"].asUInt64(), end) << "segment " << i;
    }
    const auto hdrl = w.lists("LIST", "hdrl");
    ASSERT_EQ(hdrl.size(), 1u);
    // 12 is the 8 bytes of the RIFF header and the 4 of its type, so the header list comes first
    // of all.
    EXPECT_EQ(hdrl[0]["offset"].asUInt(), 12u);
    EXPECT_EQ(hdrl[0]["size"].asUInt(), layout.audio ? 103226u : 52052u);
    const auto movis = w.lists("LIST", "movi");
    ASSERT_EQ(movis.size(), segments);
    // The movie list starts at the same place whatever the number of frames; only audio moves it.
    // Adding its 12 bytes of list header to 104320 gives the 104332 bytes of headers that the
    // tests in memory count on.
    EXPECT_EQ(movis[0]["offset"].asUInt(), layout.audio ? 104320u : 53152u);
    EXPECT_EQ(movis[0]["offset"].asUInt() % 16, 0u);
    EXPECT_EQ(w.first("ISFT")["fields"]["text"].asString(), "Tolvern Transfer Halvex 4.0.0.0     ");
    // Both this count and the one in dmlh are expected to cover the whole file, also when it has
    // more than one segment.
    EXPECT_EQ(w.first("avih")["fields"]["totalFrames"].asUInt(), layout.frames);
    EXPECT_EQ(w.first("avih")["fields"]["flags"].asUInt(), layout.audio ? 0x10130u : 0x10030u);
    EXPECT_EQ(w.first("dmlh")["fields"]["totalFrames"].asUInt(), layout.frames);
    EXPECT_TRUE(w.first("dmlh")["fields"]["restZero"].asBool());
    for (const auto& junk : w.all("JUNK")) EXPECT_TRUE(junk["fields"]["zero"].asBool()) << junk["offset"];

    // Each standard index names its chunks; the super index names the indexes.
    const auto indexes = w.all("ix00");
    ASSERT_EQ(indexes.size(), layout.chunks.size());
    const auto supers = w.all("indx");
    // The super indexes come in the order of the streams, video first and audio second, which is
    // what the positions 0 and 1 below rely on.
    ASSERT_EQ(supers.size(), layout.audio ? 2u : 1u);
    const Json::Value& video = supers[0]["fields"];
    EXPECT_EQ(video["chunkId"].asString(), "00dc");
    EXPECT_TRUE(video["unusedZero"].asBool());
    ASSERT_EQ(video["entries"].size(), layout.chunks.size());
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const Json::Value& ix = indexes[i]["fields"];
        ASSERT_EQ(ix["entries"].size(), layout.chunks[i]) << "index " << i;
        // The super index points at the header of the index chunk, counted from the start of the
        // file. Its size includes that header: 8 bytes, 24 of fixed fields and 8 for each entry,
        // so 832 for 100 frames.
        EXPECT_EQ(video["entries"][int(i)]["offset"].asUInt64(), indexes[i]["offset"].asUInt64());
        EXPECT_EQ(video["entries"][int(i)]["size"].asUInt(), 32 + 8 * layout.chunks[i]);
        EXPECT_EQ(video["entries"][int(i)]["duration"].asUInt(), layout.chunks[i]);
        for (const auto& entry : ix["entries"]) {
            // An entry counts from the base and points at the data of its chunk, so the header
            // that the walker knows lies 8 bytes earlier.
            const Json::Value chunk = w.at(ix["base"].asUInt64() + entry[0].asUInt64() - 8);
            ASSERT_EQ(chunk["code"].asString(), "00dc");
            EXPECT_EQ(chunk["size"].asUInt(), entry[1].asUInt());
        }
    }
    const auto idx1s = w.all("idx1");
    ASSERT_EQ(idx1s.size(), segments);
    for (std::size_t s = 0; s < segments; ++s) {
        // Adds up the one or two index chunks of the segment. With 831 frames the first has 415 +
        // 415 = 830 and the second 1, and audio doubles the entries to 1660 and 2.
        std::uint32_t inSegment =
            layout.chunks[2 * s] + (2 * s + 1 < layout.chunks.size() ? layout.chunks[2 * s + 1] : 0);
        EXPECT_EQ(idx1s[s]["fields"]["entries"].size(), inSegment * (layout.audio ? 2 : 1));
    }
    if (layout.audio) {
        const Json::Value& audio = supers[1]["fields"];
        EXPECT_EQ(audio["chunkId"].asString(), "01wb");
        ASSERT_EQ(audio["entries"].size(), layout.chunks.size());
        // For audio the duration is in samples, not frames: an index over 100 frames stands for
        // 192000.
        EXPECT_EQ(audio["entries"][0]["duration"].asUInt(), layout.chunks[0] * 1920);
        EXPECT_EQ(w.all("ix01").size(), layout.chunks.size());
        const auto strhs = w.all("strh");
        ASSERT_EQ(strhs.size(), 2u);
        EXPECT_EQ(strhs[1]["fields"]["length"].asUInt(), layout.frames * 1920);
        EXPECT_EQ(ffmpegPcm(file), pcm);
    }

    EXPECT_EQ(ffprobeCountedFrames(file), layout.frames);
    expectCleanDecode(file);
    // mediainfo names a file OpenDML once it has a RIFF-AVIX segment.
    EXPECT_EQ(mediainfo(file, "General;%Format%/%Format_Profile%"), segments > 1 ? "AVI/OpenDML" : "AVI/");
    EXPECT_EQ(mediainfo(file, "Video;%FrameCount%"), std::to_string(layout.frames));
    const auto gst = halvex::test::gstDemux(file, "avidemux");
    EXPECT_TRUE(gst.ok()) << gst.output;
    ASSERT_NE(gst.pad("video/"), nullptr) << gst.output;
    EXPECT_EQ(gst.pad("video/")->buffers, layout.frames);
    // Reached only when no ASSERT has failed, so the file of a failed layout stays in its folder.
    fs::remove_all(dir);
}

// The counts sit on the borders of the layout. 416 is one more than an index of 415 takes, and 831
// one more than a segment of 830. A full segment that ends the file has a single index of 830,
// while one followed by another segment has two of 415.
INSTANTIATE_TEST_SUITE_P(Frames, AviWriteLayout,
                         testing::Values(Layout{100, false, {100}}, Layout{100, true, {100}},
                                         Layout{416, false, {415, 1}}, Layout{830, false, {830}},
                                         Layout{831, true, {415, 415, 1}}, Layout{1246, false, {415, 415, 415, 1}},
                                         Layout{1660, false, {415, 415, 830}}),
                         [](const auto& info) {
                             // The suffix keeps the two layouts of 100 frames apart, as GoogleTest
                             // needs a different name for each.
                             return std::to_string(info.param.frames) + (info.param.audio ? "_audio" : "");
                         });

// ---------------------------------------------------------------- round trips

class AviWriteRoundTrip : public testing::TestWithParam<Source> {};

// Frames and audio of an ffmpeg file, read through our reader and written
// again: ffmpeg copies out the same packets and decodes the same PCM.
TEST_P(AviWriteRoundTrip, PacketsAndPcmAreTheSource) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const Source& source = GetParam();
    const fs::path dir = halvex::test::freshDir("trip");
    const fs::path from = halvex::test::ffmpegMake(source.words, dir / "source.avi");
    const Opened opened = openAvi(from);
    ASSERT_EQ(opened.result, 0);
    tnVS sampling;
    // The writer gets the sampling just as our reader describes it, so the test also covers
    // whether the two agree on the keys.
    ASSERT_TRUE(opened.composition->getVideoSampling(sampling));
    // For FFV1 the first frame comes with the length and private data in front, the same form
    // writeFrame expects.
    const std::vector<std::string> frames = media_test::readVideo(*opened.composition);
    // Taken from ffmpeg and not from our reader, so a fault in reading the audio cannot hide one
    // in writing it.
    const std::string pcm = ffmpegPcm(from);
    const auto count = static_cast<std::uint32_t>(frames.size());

    const fs::path file = dir / "ours.avi";
    const auto composition = compositionOf(sampling, source.rate, count, true);
    const Written written = writeAvi(file, composition, {frames, pcm, count, true});
    ASSERT_EQ(written.created, 0);
    ASSERT_EQ(written.closed, 0);

    const std::vector<Packet> theirs = ffmpegVideoPackets(from);
    const std::vector<Packet> ours = ffmpegVideoPackets(file);
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t n = 0; n < ours.size(); ++n) {
        EXPECT_EQ(ours[n].size, theirs[n].size) << "frame " << n;
        EXPECT_EQ(ours[n].md5, theirs[n].md5) << "frame " << n;
    }
    // Not compared for equality, because writeAvi fills the last cadence with silence and the
    // written audio may be longer than the source.
    expectSameAudio(ffmpegPcm(file), pcm);
    EXPECT_EQ(ffprobeCountedFrames(file), count);
    expectCleanDecode(file);
    // Our own reader gives back what it read.
    const Opened back = openAvi(file);
    ASSERT_EQ(back.result, 0);
    // Compared as a bool, since a mismatch would otherwise print the raw frames.
    EXPECT_TRUE(media_test::readVideo(*back.composition) == frames);
    if (std::string(source.family) == "ffmpeg") {
        // ffmpeg's 200 bytes of private data moved behind the bitmap header.
        const Walk w = walk(file);
        const Json::Value strf = w.first("strf");
        EXPECT_EQ(strf["size"].asUInt(), 240u);
        // The chunk right after strf takes up what the private data leaves of its 512 bytes: 200 +
        // 312.
        EXPECT_EQ(w.at(strf["offset"].asUInt64() + 8 + 240)["size"].asUInt(), 312u);
    }
    fs::remove_all(dir);
}

// Leaves out the GStreamer entries, because the test hands the words to ffmpeg and theirs are a
// pipeline.
std::vector<Source> roundTripSources() {
    std::vector<Source> kept;
    for (const Source& s : sources()) {
        if (!s.gstreamer) kept.push_back(s);
    }
    return kept;
}

INSTANTIATE_TEST_SUITE_P(Codecs, AviWriteRoundTrip, testing::ValuesIn(roundTripSources()), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

// ---------------------------------------------------------------- edges

std::string le32Text(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

// An FFV1 stream whose first frame carries 201 bytes of private data and
// frames of 1001 bytes: the odd strf keeps its pad byte (the JUNK after it is
// one shorter), every odd frame its pad byte, and the audio of a frame lies
// 8 + 1001 + 1 + 8 bytes after its video chunk's header.
TEST(AviWriteEdges, OddPrivateDataAndOddFramesKeepTheirPadBytes) {
    HALVEX_NEED_TOOLS("ffprobe");
    const fs::path dir = halvex::test::freshDir("odd");
    const fs::path file = dir / "odd.avi";
    const std::string frame(1001, '\x5A');
    // 4 + 201 + 1001 = 1206 bytes are passed in, but the checks below expect a video chunk of only
    // 1001: the private data goes to the header.
    const std::string first = le32Text(201) + std::string(201, '\xAB') + frame;
    const std::string pcm(3 * 7680, '\x11');
    const Written written = writeAvi(file, compositionOf(samplingOf(L"ffmpeg", 720, 576), TN_FR_25, 3, true),
                                     {{first, frame, frame}, pcm, 3, true});
    ASSERT_EQ(written.created, 0);
    ASSERT_EQ(written.closed, 0);
    const Walk w = walk(file);
    const Json::Value strf = w.first("strf");
    EXPECT_EQ(strf["offset"].asUInt(), 164u);
    // 40 bytes of bitmap header and 201 of private data. The pad byte is not counted in the size,
    // which is why the next chunk is looked for one byte further on.
    EXPECT_EQ(strf["size"].asUInt(), 241u);
    EXPECT_EQ(strf["fields"]["biSize"].asUInt(), 241u);
    const Json::Value junk = w.at(164 + 8 + 241 + 1);
    EXPECT_EQ(junk["code"].asString(), "JUNK");
    // 201 bytes of data, 1 of padding and 310 here fill the room of 512. The next chunk then
    // starts at 414 + 8 + 310 = 732, where an even length would also have put it.
    EXPECT_EQ(junk["size"].asUInt(), 310u);
    EXPECT_EQ(w.at(732)["code"].asString(), "indx");
    const auto videos = w.all("00dc");
    const auto audios = w.all("01wb");
    ASSERT_EQ(videos.size(), 3u);
    ASSERT_EQ(audios.size(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(videos[n]["size"].asUInt(), 1001u);
        EXPECT_TRUE(videos[n]["padded"].asBool());
        // From header to header: 8 bytes of header, 1001 of frame and 1 of padding.
        EXPECT_EQ(audios[n]["offset"].asUInt64(), videos[n]["offset"].asUInt64() + 1010);
    }
    const Json::Value ix01 = w.first("ix01")["fields"];
    // The index points at the data and not the header, so 8 bytes come on top of the 1010.
    EXPECT_EQ(ix01["entries"][0][0].asUInt64() + ix01["base"].asUInt64(), videos[0]["offset"].asUInt64() + 1018);
    fs::remove_all(dir);
}

// A writer that stops early closes the frames it has: the headers count them.
TEST(AviWriteEdges, FewerFramesThanPlannedAreCountedInTheHeaders) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const fs::path dir = halvex::test::freshDir("stop");
    const fs::path file = dir / "stopped.avi";
    const std::string pcm = sinePcm(1);
    // 900 frames are planned, more than the 830 of one segment, but only 11 are written. The file
    // must end up with one RIFF and with counts from the frames it got, not from the plan.
    const Written written =
        writeAvi(file, compositionOf(dvSampling(), TN_FR_25, 900, true), {dvFrames(), pcm, 11, true});
    ASSERT_EQ(written.created, 0);
    ASSERT_EQ(written.closed, 0);
    const Walk w = walk(file);
    EXPECT_EQ(w.first("avih")["fields"]["totalFrames"].asUInt(), 11u);
    EXPECT_EQ(w.first("dmlh")["fields"]["totalFrames"].asUInt(), 11u);
    const auto strhs = w.all("strh");
    ASSERT_EQ(strhs.size(), 2u);
    EXPECT_EQ(strhs[0]["fields"]["length"].asUInt(), 11u);
    EXPECT_EQ(strhs[1]["fields"]["length"].asUInt(), 11u * 1920);
    EXPECT_EQ(w.all("RIFF").size(), 1u);
    EXPECT_EQ(w.first("ix00")["fields"]["entries"].size(), 11u);
    EXPECT_EQ(ffprobeCountedFrames(file), 11u);
    expectCleanDecode(file);
    // 11 frames are 84480 bytes of PCM, well within the 192000 of the one-second sine, so no
    // silence is added and the audio has to match exactly.
    EXPECT_EQ(ffmpegPcm(file), pcm.substr(0, 11 * 7680));
    fs::remove_all(dir);
}

// A file of no frames is its headers and an empty movie list.
TEST(AviWriteEdges, NoFramesGiveTheHeadersOnly) {
    HALVEX_NEED_TOOLS("ffprobe");
    const fs::path dir = halvex::test::freshDir("empty");
    const fs::path file = dir / "empty.avi";
    const Written written = writeAvi(file, compositionOf(dvSampling(), TN_FR_25, 0, false), {dvFrames(), {}, 0, false});
    ASSERT_EQ(written.created, 0);
    ASSERT_EQ(written.closed, 0);
    const Walk w = walk(file);
    EXPECT_TRUE(w.all("00dc").empty());
    EXPECT_TRUE(w.all("ix00").empty());
    // Without frames there is no standard index, and so no super index to point at one either.
    EXPECT_TRUE(w.all("indx").empty());
    ASSERT_EQ(w.lists("LIST", "movi").size(), 1u);
    // The 4 bytes are the list's own type, movi, with nothing after it.
    EXPECT_EQ(w.lists("LIST", "movi")[0]["size"].asUInt(), 4u);
    EXPECT_EQ(w.first("idx1")["size"].asUInt(), 0u);
    EXPECT_EQ(run({"ffprobe", "-v", "error", file.string()}).exitCode, 0);
    fs::remove_all(dir);
}

// Over 1 GiB of YUY2 in two segments: ffmpeg reads every frame back. The
// file is deleted after.
TEST(AviWriteEdges, AFileOverAGigabyteReadsBackInFfmpeg) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const fs::path dir = halvex::test::freshDir("big");
    // Removes the folder on every way out, unlike the remove_all at the end of the other tests,
    // since a failed run would leave more than 1 GiB behind.
    const RemovedAfter remove{dir};
    const fs::path file = dir / "big.avi";
    // The sampling of YUY2 as our reader describes an ffmpeg file.
    const Opened small = openAvi(halvex::test::ffmpegMake(sources()[2].words, dir / "yuy2.avi"));
    ASSERT_EQ(small.result, 0);
    tnVS sampling;
    ASSERT_TRUE(small.composition->getVideoSampling(sampling));
    std::vector<std::string> frames;
    // Five frames filled with 0x40, 0x50 and so on up to 0x80, so that neighbours differ and a
    // lost or doubled frame shows in the MD5s. Reusing them spares the test from holding 1 GiB in
    // memory.
    for (int n = 0; n < 5; ++n) frames.emplace_back(720 * 576 * 2, static_cast<char>(0x40 + 16 * n));
    // 1300 frames of 829440 bytes are 1078272000 bytes, just above the 1073741824 of 1 GiB; with
    // fewer than 1295 the size check below would fail.
    const std::uint32_t count = 1300;
    const Written written = writeAvi(file, compositionOf(sampling, TN_FR_25, count, false), {frames, {}, count, false});
    ASSERT_EQ(written.created, 0);
    ASSERT_EQ(written.closed, 0);
    ASSERT_GT(fs::file_size(file), std::uintmax_t{1} << 30);
    EXPECT_EQ(mediainfo(file, "General;%Format_Profile%"), "OpenDML");
    EXPECT_EQ(ffprobeCountedFrames(file), count);
    const std::vector<Packet> packets = ffmpegVideoPackets(file);
    ASSERT_EQ(packets.size(), count);
    // Raw video packets are the frame bytes unchanged, so their MD5s can be compared with those of
    // the buffers passed to the writer.
    for (std::uint32_t n = 0; n < count; ++n) ASSERT_EQ(packets[n].md5, md5Of(frames[n % 5])) << n;
}

}  // namespace
