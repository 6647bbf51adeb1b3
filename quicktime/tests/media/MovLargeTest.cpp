// A movie whose media data ends past 4 GiB: the chunk offsets take 64 bits
// and the 'mdat' header its 64-bit form, decided by where the media really
// ends. The file is sparse: the frames are zeros but for a mark, and runs of
// zeros are left as holes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>

#include "FakeReaderClip.h"
#include "QtMediaFixtures.h"
#include "tnAttributeKeys.h"
#include "tnMovAttr.h"
#include "tnSimpleMov.h"
#include "tnVideoSampling2YUV.h"
#include "tnWriteComposition.h"

namespace {

using namespace qt_media;
namespace keys = tnAttributeKeys;

// An essence over a real file that leaves trailing zeros of each write as a hole.
class SparseEssence : public tnEssence {
public:
    explicit SparseEssence(const fs::path& file) : tnEssence(kNoFileManager), m_file(file) {
        setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    }
    ~SparseEssence() override { close(); }
    tnResult create() override {
        m_fd = ::open(m_file.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
        m_position = 0;
        return m_fd >= 0 ? 0 : TN_E_FAIL;
    }
    tnResult close() override {
        if (m_fd >= 0) {
            if (::ftruncate(m_fd, static_cast<off_t>(m_end)) != 0) return TN_E_FAIL;
            ::close(m_fd);
        }
        m_fd = -1;
        return 0;
    }
    bool isOpen() const override { return m_fd >= 0; }
    bool isRandomAccess() const override { return true; }
    bool exists() override { return true; }
    void setRecordState(std::int32_t) override {}
    tnResult write(const void* data, std::uint32_t length) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::uint32_t used = length;
        // Gigabytes of zeros pass through here: whole blocks are compared first.
        static const std::array<std::uint8_t, 4096> zeros{};
        while (used >= zeros.size() && std::memcmp(bytes + used - zeros.size(), zeros.data(), zeros.size()) == 0) {
            used -= static_cast<std::uint32_t>(zeros.size());
        }
        while (used > 0 && bytes[used - 1] == 0) --used;
        if (used > 0 && ::pwrite(m_fd, bytes, used, static_cast<off_t>(m_position)) != static_cast<ssize_t>(used)) {
            return TN_E_FAIL;
        }
        m_position += length;
        m_end = std::max(m_end, m_position);
        return 0;
    }
    tnResult writeAt(std::uint64_t position, std::uint32_t length, const void* data) override {
        const std::uint64_t keep = m_position;
        m_position = position;
        const tnResult result = write(data, length);
        m_position = keep;
        return result;
    }
    tnResult seek(std::uint64_t position) override {
        m_position = position;
        return 0;
    }

private:
    fs::path m_file;
    int m_fd = -1;
    std::uint64_t m_end = 0;
};

TEST(LargeMovie, OffsetsPast4GiBTake64Bits) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-inspect-1.0");
    const fs::path folder = halvex::test::freshDir("large");
    const fs::path file = folder / "large.mov";
    compositionInfo info;
    info.name = L"large";
    info.videoFrameRate = TN_FR_25;
    info.timecodeRate = TN_FR_25;
    tnVS sampling = tnVideoSampling2::makeYUV(10, L"422", L"progressive", 1920, 1080, 1920);
    sampling.set(keys::kChromaSampling, L"422");
    sampling.set(keys::kBitDepth, 10);
    info.videoSamplings = {sampling};
    info.videoTrackCount = 1;
    info.aspect = 2;
    const std::uint32_t frameBytes = 1920 / 48 * 128 * 1080;
    const std::uint32_t frames = static_cast<std::uint32_t>((5ULL << 30) / frameBytes);
    info.duration = frames;
    info.channelCount = 2;
    info.audioTrackCount = 1;
    info.bitsPerSample = 16;
    info.audioFrameGroup = 1;
    info.audioSamplesPerGroup = 1920;
    info.byteOrder = 2;
    tnWriteComposition composition(info);

    FakeReaderClip reader;
    reader.frameCount = frames;
    reader.markedFrameBytes = frameBytes;
    reader.markFrame = [](std::uint32_t n, std::uint8_t* frame) {
        std::memcpy(frame, &n, sizeof(n));
        frame[4] = 'F';
    };
    for (std::uint32_t n = 0; n <= frames; ++n) reader.samplesBefore.push_back(composition.samplesUpTo64(n));
    reader.audioFrameBytes = 4;
    reader.audio = std::string(reader.samplesBefore.back() * 4, '\0');

    auto essence = std::make_shared<SparseEssence>(file);
    auto mov = tnSimpleMov::create(essence);
    mov->setPath(tnUtils::Strings::ToWide(folder.string()).c_str(), L"large.mov");
    mov->setChannelsPerTrack(2);
    std::shared_ptr<tnMovAttr> attr;
    tnMovAttr::create(info, 0, attr);
    attr->setAudioFileType(2);
    ASSERT_EQ(mov->beginWrite(composition, attr, false, 0), TN_S_OK);
    ASSERT_EQ(mov->writeFrames(composition, reader), TN_S_OK);
    ASSERT_EQ(mov->writeMovieHeader(), TN_S_OK);
    reader.audio.clear();
    EXPECT_TRUE(mov->use64BitOffsets());
    ASSERT_GT(fs::file_size(file), 0x100000000ULL);

    // The 64-bit 'mdat' header right after the file type.
    std::string head(48, '\0');
    std::ifstream(file, std::ios::binary).read(head.data(), 48);
    EXPECT_EQ(head.substr(32, 8), std::string("\0\0\0\x01mdat", 8));

    // ffprobe finds every video packet where the sample list put it, the
    // last ones past 4 GiB.
    const auto found = packets(file, "v:0");
    ASSERT_EQ(found.size(), frames);
    for (std::uint32_t n = 0; n < frames; ++n) {
        std::uint64_t offset = 0;
        ASSERT_TRUE(mov->getSample(n, &offset, nullptr, nullptr, nullptr));
        ASSERT_EQ(found[n].pos, offset) << "frame " << n;
    }
    EXPECT_GT(found.back().pos, 0xFFFFFFFFULL);
    const auto audio = packets(file, "a:0");
    ASSERT_FALSE(audio.empty());
    EXPECT_GT(audio.back().pos, 0xFFFFFFFFULL);

    // GStreamer's demuxer reads every frame and all the sound, the last
    // beyond 4 GiB.
    const auto gst = halvex::test::gstDemux(file, "qtdemux");
    EXPECT_TRUE(gst.ok()) << gst.output;
    const auto* video = gst.pad("video/");
    ASSERT_NE(video, nullptr) << gst.output;
    EXPECT_EQ(video->buffers, frames);
    const auto* sound = gst.pad("audio/x-raw");
    ASSERT_NE(sound, nullptr) << gst.output;
    EXPECT_EQ(sound->bytes, composition.samplesUpTo64(frames) * 4);

    // Our reader reads the last frame from beyond 4 GiB.
    const Movie back = open(file);
    ASSERT_EQ(back.result, TN_S_OK);
    tnQtSourceClipBase& clip = back.clip(back.video());
    tnResult result = 0;
    const std::string last = readFrame(clip, frames - 1, frameBytes, &result);
    ASSERT_EQ(result, TN_S_OK);
    std::uint32_t mark = 0;
    std::memcpy(&mark, last.data(), sizeof(mark));
    EXPECT_EQ(mark, frames - 1);
    EXPECT_EQ(last[4], 'F');
    fs::remove(file);
}

}  // namespace
