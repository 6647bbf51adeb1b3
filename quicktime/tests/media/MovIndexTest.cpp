// Partial-restore index movies: an index movie written by the builder gives
// ffprobe's packet positions of an ffmpeg-made DV file in its sample tables.
// Read as an index through a buffer that records every read asked of it (as a
// restoring buffer would fetch), only the index movie and the byte ranges of
// the frames read are touched, and the frames equal ffmpeg's stream copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "CapturedLog.h"
#include "RefMovie.h"
#include "tnEssenceFileBuffer.h"
#include "tnKXRMovRef.h"
#include "tnQtKXRParser.h"

namespace {

using namespace qt_media;

// One read asked of a buffer.
struct Read {
    std::wstring path;
    std::uint64_t position = 0;
    std::uint32_t length = 0;
};

struct ReadLog {
    std::mutex lock;
    std::vector<Read> reads;
    std::size_t clones = 0;
};

// A file buffer that records the reads asked of it; its clones record into the
// same log, as buffers of its kind.
class RecordingBuffer : public tnEssenceFileBuffer {
public:
    explicit RecordingBuffer(std::shared_ptr<ReadLog> log) : tnEssenceFileBuffer(0), m_log(std::move(log)) {}

    bool read(std::uint64_t position, void* data, std::uint32_t length, std::uint32_t* lengthRead) override {
        note(position, length);
        return tnEssenceFileBuffer::read(position, data, length, lengthRead);
    }
    bool readUncached(std::uint64_t position, void* data, std::uint32_t length, std::uint32_t* lengthRead) override {
        note(position, length);
        return tnEssenceFileBuffer::readUncached(position, data, length, lengthRead);
    }
    std::unique_ptr<IEssenceBuffer> clone() const override {
        const std::lock_guard<std::mutex> guard(m_log->lock);
        ++m_log->clones;
        return std::make_unique<RecordingBuffer>(m_log);
    }

private:
    void note(std::uint64_t position, std::uint32_t length) {
        const std::lock_guard<std::mutex> guard(m_log->lock);
        m_log->reads.push_back({getPath().str(), position, length});
    }

    std::shared_ptr<ReadLog> m_log;
};

struct IndexFixture {
    fs::path folder;
    fs::path dv;
    std::vector<Packet> frames;
    std::vector<FrameSum> sums;
};

IndexFixture makeDv(const std::string& seconds) {
    IndexFixture fixture;
    fixture.folder = halvex::test::freshDir("qtindex");
    fixture.dv = ffmpegMake(ffmpegPattern("720x576", "25", seconds) + std::vector<std::string>{"-target", "pal-dv"},
                            fixture.folder / "archived.dv");
    fixture.frames = packets(fixture.dv, "v:0");
    fixture.sums = frameSums(fixture.dv);
    return fixture;
}

// The index movie over the DV file; extra is more of the description's members.
fs::path buildIndex(const IndexFixture& fixture, const std::string& format, const std::string& extra) {
    const std::string json = R"({"rate": 25, "width": 720, "height": 576, "format": ")" + format +
                             R"(", "form": "url ", "path": )" + jsonString(systemPath(fixture.dv)) +
                             R"(, "samples": )" + samplesJson(fixture.frames) + extra + "}";
    return buildRefMovie(fixture.folder, "index.mov", json);
}

struct IndexMovie {
    std::shared_ptr<ReadLog> log = std::make_shared<ReadLog>();
    std::shared_ptr<tnMov> mov;
    std::shared_ptr<tnComposition> composition;
    tnResult result = 0;
    // The parse's log, for the failure message.
    std::string logText;
};

IndexMovie parseIndex(const fs::path& file) {
    IndexMovie movie;
    auto essence =
        std::make_shared<tnEssenceFile>(std::make_shared<RecordingBuffer>(movie.log), tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    movie.mov = tnMov::create(essence);
    movie.composition = std::make_shared<tnComposition>(false);
    halvex::test::CapturedLog log;
    movie.result = movie.mov->parse(movie.composition.get(), 1, 1, nullptr, nullptr, nullptr);
    movie.logText = log.text();
    return movie;
}

std::vector<tnQtSourceClip<tnKXRMovRef>*> indexClips(const IndexMovie& movie) {
    std::vector<tnQtSourceClip<tnKXRMovRef>*> clips;
    for (const auto& clip : movie.composition->getVideoTrack(0)->clips()) {
        clips.push_back(dynamic_cast<tnQtSourceClip<tnKXRMovRef>*>(clip.get()));
    }
    return clips;
}

TEST(MovIndex, ReadsOnlyTheWantedFramesOfTheArchivedFile) {
    QT_NEED_TOOLS();
    HALVEX_NEED_TOOLS("python3");
    const IndexFixture fixture = makeDv("0.4");
    ASSERT_EQ(fixture.frames.size(), 10u);
    ASSERT_EQ(fixture.sums.size(), fixture.frames.size());
    // Two frames a chunk and 64-bit chunk offsets: a frame's place is its
    // chunk's offset plus the sizes before it in the chunk.
    const fs::path index = buildIndex(fixture, "dvcp", R"(, "per_chunk": 2, "co64": true)");
    const IndexMovie movie = parseIndex(index);
    ASSERT_EQ(movie.result, TN_S_OK) << movie.logText;
    ASSERT_TRUE(std::dynamic_pointer_cast<tnQtKXRParser>(movie.mov->parser()));
    const auto track = std::dynamic_pointer_cast<tnQtKXRTrack>(movie.composition->getVideoTrack(0));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->indexPath().str(), tnUtils::Strings::ToWide(systemPath(index)));
    const auto clips = indexClips(movie);
    ASSERT_EQ(clips.size(), 1u);
    ASSERT_TRUE(clips[0]);
    // The archived file is read through a buffer of the index movie's kind.
    EXPECT_EQ(movie.log->clones, 1u);

    const std::vector<std::uint32_t> wanted = {1, 4, 5, 8};
    for (const std::uint32_t n : wanted) {
        tnResult result = 0;
        const std::string frame = readFrame(*clips[0], n, 200000, &result);
        ASSERT_EQ(result, TN_S_OK) << "frame " << n;
        EXPECT_EQ(frame.size(), fixture.sums[n].size) << "frame " << n;
        EXPECT_EQ(md5Of(frame), fixture.sums[n].md5) << "frame " << n;
    }

    const std::wstring indexPath = tnUtils::Strings::ToWide(systemPath(index));
    const std::wstring dvPath = tnUtils::Strings::ToWide(systemPath(fixture.dv));
    std::vector<bool> touched(fixture.frames.size(), false);
    for (const Read& read : movie.log->reads) {
        if (read.path == indexPath) continue;
        ASSERT_EQ(read.path, dvPath);
        bool inside = false;
        for (const std::uint32_t n : wanted) {
            const Packet& p = fixture.frames[n];
            if (read.position >= p.pos && read.position + read.length <= p.pos + p.size) {
                inside = true;
                touched[n] = true;
            }
        }
        EXPECT_TRUE(inside) << "read of " << read.length << " bytes at " << read.position;
    }
    for (const std::uint32_t n : wanted) EXPECT_TRUE(touched[n]) << "frame " << n;
}

// An 'ffhd' block of n bytes: the first read of each wrapper returns the
// length, the block and the frame; later reads and a copy of a clip that has
// read return the frame alone. The two data references of the one path are
// two wrappers over one shared buffer.
TEST(MovIndex, FirstFrameOfEachWrapperCarriesTheHeaderBlock) {
    QT_NEED_TOOLS();
    HALVEX_NEED_TOOLS("python3");
    const IndexFixture fixture = makeDv("0.24");
    ASSERT_EQ(fixture.frames.size(), 6u);
    const std::string block = "0123456789abcdefghijklmnopq";  // 27 bytes, odd on purpose
    std::string hex;
    for (const char c : block) {
        static const char* const kDigits = "0123456789abcdef";
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[c & 15];
    }
    const fs::path index = buildIndex(fixture, "ffv1", R"(, "ffhd": ")" + hex + R"(", "refs": 2, "split": 4)");
    const IndexMovie movie = parseIndex(index);
    ASSERT_EQ(movie.result, TN_S_OK) << movie.logText;
    const auto clips = indexClips(movie);
    ASSERT_EQ(clips.size(), 2u);
    ASSERT_TRUE(clips[0] && clips[1]);
    EXPECT_NE(clips[0]->getWrapper(), clips[1]->getWrapper());
    const auto bufferOf = [](const tnQtSourceClip<tnKXRMovRef>& clip) {
        return std::dynamic_pointer_cast<tnEssenceFile>(clip.getWrapper()->essence())->getBuffer();
    };
    EXPECT_EQ(bufferOf(*clips[0]), bufferOf(*clips[1]));

    std::string header(4, '\0');
    header[0] = static_cast<char>(block.size());
    header += block;
    // Clip 0 holds frames 0 to 2, clip 1 frames 3 to 5.
    const struct {
        std::size_t clip;
        std::uint32_t frame;
        bool withBlock;
    } reads[] = {{0, 1, true}, {0, 2, false}, {1, 0, true}, {1, 2, false}, {0, 0, false}};
    for (const auto& r : reads) {
        const std::uint32_t global = static_cast<std::uint32_t>(r.clip * 3) + r.frame;
        tnResult result = 0;
        const std::string got = readFrame(*clips[r.clip], r.frame, 200000, &result);
        ASSERT_EQ(result, TN_S_OK);
        const std::string frame = got.substr(r.withBlock ? header.size() : 0);
        EXPECT_EQ(got.size(), (r.withBlock ? header.size() : 0) + fixture.sums[global].size) << "frame " << global;
        if (r.withBlock) {
            EXPECT_EQ(got.substr(0, header.size()), header);
        }
        EXPECT_EQ(md5Of(frame), fixture.sums[global].md5) << "frame " << global;
    }
    const auto copy = std::dynamic_pointer_cast<tnQtSourceClipBase>(clips[1]->clone());
    tnResult result = 0;
    EXPECT_EQ(readFrame(*copy, 1, 200000, &result).size(), fixture.sums[4].size);
}

// The block and the frame must both fit: a buffer with room for the frame
// alone is refused, and the block is still delivered by the next read.
TEST(MovIndex, HeaderBlockThatDoesNotFitIsRefused) {
    QT_NEED_TOOLS();
    HALVEX_NEED_TOOLS("python3");
    const IndexFixture fixture = makeDv("0.08");
    const fs::path index = buildIndex(fixture, "ffv1", R"(, "ffhd": "0a0b0c0d0e0f10")");
    const IndexMovie movie = parseIndex(index);
    ASSERT_EQ(movie.result, TN_S_OK) << movie.logText;
    auto& clip = *indexClips(movie).at(0);
    tnResult result = 0;
    const std::uint32_t size = fixture.frames[0].size;
    readFrame(clip, 0, size + 4 + 6, &result);
    EXPECT_EQ(result, tnMov::kBufferTooSmall);
    EXPECT_TRUE(clip.getWrapper()->headerPending());
    const std::string got = readFrame(clip, 0, size + 4 + 7, &result);
    ASSERT_EQ(result, TN_S_OK);
    EXPECT_EQ(got.size(), size + 11u);
    EXPECT_EQ(md5Of(got.substr(11)), fixture.sums[0].md5);
}

}  // namespace
