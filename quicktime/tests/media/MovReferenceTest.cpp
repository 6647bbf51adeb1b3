// Reference movies written by a builder that knows nothing of this code
// (tests/media/ref_movie.py): their video lies in an ffmpeg-made DV file named
// by an alias record, a 'url ' entry or a 'code' atom. The frames read through
// the movie must equal ffmpeg's stream copy of the referenced file.
#include <gtest/gtest.h>

#include <algorithm>

#include "CapturedLog.h"
#include "QtMediaFixtures.h"
#include "RefMovie.h"
#include "tnAttributeKeys.h"
#include "tnGFSMov.h"

namespace {

using namespace qt_media;

fs::path buildReference(const fs::path& folder, const std::string& form, const std::string& path,
                        const std::vector<Packet>& frames) {
    const std::string json = R"({"rate": 25, "width": 720, "height": 576, "format": "dvcp", "form": ")" + form +
                             R"(", "path": )" + jsonString(path) + R"(, "samples": )" + samplesJson(frames) + "}";
    return buildRefMovie(folder, "ref-" + std::string(form == "url " ? "url" : form) + ".mov", json);
}

class DvReference : public ::testing::TestWithParam<std::string> {};

TEST_P(DvReference, FramesEqualFfmpegCopyOfTheReferencedFile) {
    QT_NEED_TOOLS();
    HALVEX_NEED_TOOLS("python3");
    const fs::path folder = halvex::test::freshDir("qtref");
    const fs::path dv = ffmpegMake(
        ffmpegPattern("720x576", "25", "0.2") + std::vector<std::string>{"-target", "pal-dv"}, folder / "media.dv");
    const auto frames = packets(dv, "v:0");
    ASSERT_EQ(frames.size(), 5u);
    // The alias names the file the Macintosh way; the colon rule makes it a path.
    std::string path = systemPath(dv);
    if (GetParam() == "alis") std::replace(path.begin(), path.end(), '\\', ':');
    const Movie movie = open(buildReference(folder, GetParam(), path, frames));
    ASSERT_EQ(movie.result, TN_S_OK);
    const auto sums = frameSums(dv);
    ASSERT_EQ(sums.size(), frames.size());
    tnQtSourceClipBase& clip = movie.clip(movie.video());
    EXPECT_FALSE(clip.isSelfContained());
    for (std::uint32_t i = 0; i < sums.size(); ++i) {
        tnResult result = 0;
        const std::string frame = readFrame(clip, i, 200000, &result);
        ASSERT_EQ(result, TN_S_OK) << "frame " << i;
        EXPECT_EQ(frame.size(), sums[i].size) << "frame " << i;
        EXPECT_EQ(md5Of(frame), sums[i].md5) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DvReference, ::testing::Values("alis", "url ", "code"),
                         [](const auto& info) { return info.param == "url " ? std::string("url") : info.param; });

TEST(MovReference, MissingFileFailsToValidate) {
    QT_NEED_TOOLS();
    HALVEX_NEED_TOOLS("python3");
    const fs::path folder = halvex::test::freshDir("qtref");
    const fs::path dv = ffmpegMake(
        ffmpegPattern("720x576", "25", "0.08") + std::vector<std::string>{"-target", "pal-dv"}, folder / "media.dv");
    const auto frames = packets(dv, "v:0");
    halvex::test::CapturedLog log;
    const std::string gone = systemPath(folder / "gone.dv");
    const Movie movie = open(buildReference(folder, "alis", gone, frames));
    EXPECT_EQ(movie.result, TN_E_SOURCE_VALIDATE);
    EXPECT_TRUE(log.contains("Failed to validate \"" + gone + "\"")) << log.text();
}

// The file server finds a file that moved beside the movie: the alias names a
// folder that does not exist, the file lies in the movie's own folder.
TEST(MovReference, FileServerFindsTheFileBesideTheMovie) {
    QT_NEED_TOOLS();
    HALVEX_NEED_TOOLS("python3");
    const fs::path folder = halvex::test::freshDir("qtref");
    const fs::path dv = ffmpegMake(
        ffmpegPattern("720x576", "25", "0.08") + std::vector<std::string>{"-target", "pal-dv"}, folder / "media.dv");
    const auto frames = packets(dv, "v:0");
    const fs::path file = buildReference(folder, "alis", "\\nowhere\\old\\media.dv", frames);
    auto mov = tnGFSMov::create(essenceOn(file), tnEssence::kNoFileManager);
    auto composition = std::make_shared<tnComposition>(false);
    ASSERT_EQ(mov->openFolder(composition.get(), 0, nullptr, nullptr), TN_S_OK);
    auto& clip = dynamic_cast<tnQtSourceClipBase&>(*composition->getVideoTrack(0)->clips().front());
    tnResult result = 0;
    const std::string frame = readFrame(clip, 0, 200000, &result);
    ASSERT_EQ(result, TN_S_OK);
    EXPECT_EQ(md5Of(frame), frameSums(dv).front().md5);
}

}  // namespace

namespace {

// The value of the KLV packet that starts at the position: an MXF packet's
// place as ffprobe gives it is its key's.
std::uint64_t klvValueStart(const std::string& file, std::uint64_t key) {
    const auto lengthByte = static_cast<unsigned char>(file.at(key + 16));
    return key + 16 + 1 + (lengthByte & 0x80 ? (lengthByte & 0x7F) : 0);
}

// A reference movie into each kind of video file ffmpeg makes: the frames read
// through the movie equal ffmpeg's stream copy of the file.
TEST(MovReference, VideoOfEachKindOfReferencedFile) {
    QT_NEED_TOOLS();
    HALVEX_NEED_TOOLS("python3");
    const struct {
        const char* name;
        std::vector<std::string> encode;
        const char* format;
        // More members of the description.
        const char* extra;
        bool klv;
    } cases[] = {
        // Interlaced SD: the system's own 'tnM1' atom tells 8 Mb/s, main level, main
        // profile; 'fiel' two fields.
        {"media.m2v",
         {"-c:v",     "mpeg2video", "-pix_fmt", "yuv420p", "-b:v", "8M", "-minrate", "8M",          "-maxrate", "8M",
          "-bufsize", "1835k",      "-g",       "3",       "-bf",  "0",  "-flags",   "+ilme+ildct", "-top",     "1"},
         "mpeg",
         R"(, "children": [["tnM1", "00000000007a120000010001"], ["fiel", "0209"]])",
         false},
        {"media.mxf", {"-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-f", "mxf"}, "dvcp", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = halvex::test::freshDir("qtref");
        const fs::path file = ffmpegMake(ffmpegPattern("720x576", "25", "0.2") + c.encode, folder / c.name);
        auto frames = packets(file, "v:0");
        const auto sums = frameSums(file);
        ASSERT_EQ(frames.size(), 5u);
        ASSERT_EQ(sums.size(), frames.size());
        if (c.klv) {
            const std::string bytes = halvex::test::readFile(file);
            for (Packet& p : frames) p.pos = klvValueStart(bytes, p.pos);
        }
        const std::string json = R"({"rate": 25, "width": 720, "height": 576, "format": ")" + std::string(c.format) +
                                 R"(", "form": "url ", "path": )" + jsonString(systemPath(file)) + R"(, "samples": )" +
                                 samplesJson(frames) + c.extra + "}";
        halvex::test::CapturedLog log;
        const Movie movie = open(buildRefMovie(folder, "ref.mov", json));
        ASSERT_EQ(movie.result, TN_S_OK) << log.text();
        tnQtSourceClipBase& clip = movie.clip(movie.video());
        for (std::uint32_t i = 0; i < sums.size(); ++i) {
            tnResult result = 0;
            const std::string frame = readFrame(clip, i, 1 << 20, &result);
            ASSERT_EQ(result, TN_S_OK) << "frame " << i;
            EXPECT_EQ(frame.size(), sums[i].size) << "frame " << i;
            EXPECT_EQ(md5Of(frame), sums[i].md5) << "frame " << i;
        }
    }
}

// The byte offset of a WAV file's sample data.
std::uint64_t wavDataStart(const std::string& file) {
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::uint32_t size = static_cast<unsigned char>(file[at + 4]) |
                                   static_cast<unsigned char>(file[at + 5]) << 8 |
                                   static_cast<unsigned char>(file[at + 6]) << 16 |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 7])) << 24;
        if (file.compare(at, 4, "data") == 0) return at + 8;
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk";
    return 0;
}

// The sound of a reference movie lies in a WAV file, its picture in a DV file:
// the audio read through the movie equals the WAV file's samples.
TEST(MovReference, AudioOfAReferencedWavFile) {
    QT_NEED_TOOLS();
    HALVEX_NEED_TOOLS("python3");
    const fs::path folder = halvex::test::freshDir("qtref");
    const fs::path dv = ffmpegMake(
        ffmpegPattern("720x576", "25", "0.4") + std::vector<std::string>{"-target", "pal-dv"}, folder / "media.dv");
    const fs::path wav = ffmpegMake(tone("0.4") + std::vector<std::string>{"-c:a", "pcm_s16le"}, folder / "sound.wav");
    const std::string samples = rawAudio(wav, "s16le");
    ASSERT_EQ(samples.size(), 2u * 19200);
    const std::string audio = R"({"form": "url ", "path": )" + jsonString(systemPath(wav)) +
                              R"(, "format": "sowt", "channels": 1, "bits": 16, "sample_rate": 48000, "offset": )" +
                              std::to_string(wavDataStart(halvex::test::readFile(wav))) +
                              R"(, "samples": 19200, "per_chunk": 1920})";
    const std::string json = R"({"rate": 25, "width": 720, "height": 576, "format": "dvcp", "form": "url ", "path": )" +
                             jsonString(systemPath(dv)) + R"(, "samples": )" + samplesJson(packets(dv, "v:0")) +
                             R"(, "audio": )" + audio + "}";
    halvex::test::CapturedLog log;
    const Movie movie = open(buildRefMovie(folder, "ref.mov", json));
    ASSERT_EQ(movie.result, TN_S_OK) << log.text();
    ASSERT_TRUE(movie.audio());
    EXPECT_FALSE(movie.clip(movie.audio()).isSelfContained());
    EXPECT_EQ(readAllAudio(*movie.composition), samples);
}

// DV essence knows its own aspect, but the movie's pixel aspect wins: the
// override names the essence's aspect, then the movie's, and the clip takes the
// movie's aspect and the display raster that carries it, so the track does not
// refuse the clip as mixed; its frames are still the file's.
TEST(MovReference, DvAspectOverriddenByTheMovie) {
    QT_NEED_TOOLS();
    HALVEX_NEED_TOOLS("python3");
    const struct {
        const char* aspect;  // of the DV file
        const char* pasp;    // of the movie, hex; none: square pixels, 4:3 at 720x576
        const char* logged;  // the override's names, or nothing
        std::int32_t expected;
        std::int32_t displayWidth;  // of the composition's sampling
    } cases[] = {
        {"4:3", "000000400000002d", "ASPECT4x3 and QT Movie has aspect of ASPECT16x9", 2, 1024},
        {"16:9", nullptr, "ASPECT16x9 and QT Movie has aspect of ASPECT4x3", 1, 720},
        {"4:3", nullptr, nullptr, 1, 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.aspect) + " " + (c.pasp ? c.pasp : "-"));
        const fs::path folder = halvex::test::freshDir("qtref");
        const fs::path dv = ffmpegMake(
            ffmpegPattern("720x576", "25", "0.08") + std::vector<std::string>{"-target", "pal-dv", "-aspect", c.aspect},
            folder / "media.dv");
        const std::string json = R"({"rate": 25, "width": 720, "height": 576, "format": "dvcp", "form": "url ", )"
                                 R"("path": )" +
                                 jsonString(systemPath(dv)) + R"(, "samples": )" + samplesJson(packets(dv, "v:0")) +
                                 (c.pasp ? R"(, "children": [["pasp", ")" + std::string(c.pasp) + R"("]])" : "") + "}";
        halvex::test::CapturedLog log;
        const Movie movie = open(buildRefMovie(folder, "ref.mov", json));
        ASSERT_EQ(movie.result, TN_S_OK) << log.text();
        const auto overrides = log.linesWith("Overridding essence value.");
        if (c.logged) {
            ASSERT_EQ(overrides.size(), 1u) << log.text();
            EXPECT_NE(overrides[0].find(std::string("Essence file has aspect of ") + c.logged + ".  Overridding"),
                      std::string::npos)
                << overrides[0];
        } else {
            EXPECT_TRUE(overrides.empty()) << log.text();
        }
        tnQtSourceClipBase& clip = movie.clip(movie.video());
        tnEssenceAttr attr;
        ASSERT_TRUE(clip.getEssenceAttr(attr));
        EXPECT_EQ(attr.m_Aspect, c.expected);
        tnAttributes sampling;
        ASSERT_TRUE(movie.composition->getVideoSampling(sampling));
        EXPECT_EQ(sampling.getInt(tnAttributeKeys::kDisplayWidth, 0), c.displayWidth) << sampling.toXmlText();
        EXPECT_EQ(movie.video()->essenceAttr().m_Aspect, c.expected);
        const auto sums = frameSums(dv);
        ASSERT_EQ(sums.size(), 2u);
        for (std::uint32_t i = 0; i < sums.size(); ++i) {
            tnResult result = 0;
            const std::string frame = readFrame(clip, i, 200000, &result);
            ASSERT_EQ(result, TN_S_OK) << "frame " << i;
            EXPECT_EQ(md5Of(frame), sums[i].md5) << "frame " << i;
        }
    }
}

}  // namespace
