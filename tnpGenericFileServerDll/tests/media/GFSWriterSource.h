#pragma once

// The file-server writer's tests: the plug-in loaded by name as the engine
// loads it, a source movie made by ffmpeg whose frames and audio a fake reader
// serves, and the destination records they write to.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "FakeReaderClip.h"
#include "Module.h"
#include "QtMediaFixtures.h"
#include "RecordingReader.h"
#include "SrvrParam.h"
#include "WriterModule.h"
#include "tnAttributeKeys.h"
#include "tnEPIBase.h"
#include "tnGFSWriterPlugin.h"
#include "tnWriteComposition.h"

namespace gfs_writer {

using namespace qt_media;
using gfs_test::FactoryFn;

using ::RecordingReader;

// Every NAL unit behind a four-byte start code, as the engine hands H.264 over.
inline std::string fourByteStartCodes(const std::string& unit) {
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

struct Source {
    fs::path file;
    compositionInfo info;
    std::unique_ptr<RecordingReader> reader = std::make_unique<RecordingReader>();
};

// What a source movie is made of: the coding, the length and the audio
// (by default a tone on two channels).
struct SourceSpec {
    bool h264 = false;
    std::string seconds = "1";
    int channels = 2;
    // An ffmpeg audio input of the channels, in place of the tone.
    std::vector<std::string> audio;
};

// A source movie by ffmpeg, its frames and audio served by the reader, and
// its description as the engine would give it.
inline Source makeSource(const fs::path& folder, const SourceSpec& spec) {
    const bool h264 = spec.h264;
    Source s;
    const std::vector<std::string> coding =
        h264 ? std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "2", "-g", "12"}
             : std::vector<std::string>{"-c:v", "dvvideo", "-pix_fmt", "yuv420p"};
    const std::vector<std::string> audio = spec.audio.empty() ? tone(spec.seconds, spec.channels) : spec.audio;
    s.file = ffmpegMake(ffmpegPattern("720x576", "25", spec.seconds) + audio + coding +
                            std::vector<std::string>{"-c:a", "pcm_s16le", "-shortest"},
                        folder / "source.mov");
    const Movie parsed = open(s.file);
    EXPECT_EQ(parsed.result, TN_S_OK);
    if (parsed.result != TN_S_OK || !parsed.video()) return s;

    fs::path cut = s.file;
    if (h264) {
        cut = folder / "annexb.264";
        ffmpegMake({"-i", s.file.string(), "-map", "0:v:0", "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264"},
                   cut);
    }
    const std::string bytes = halvex::test::readFile(cut);
    for (const Packet& packet : packets(cut, "v:0")) {
        const std::string frame = bytes.substr(packet.pos, packet.size);
        s.reader->frames.push_back(h264 ? fourByteStartCodes(frame) : frame);
    }

    compositionInfo& info = s.info;
    info.name = L"clip";
    info.videoFrameRate = TN_FR_25;
    info.timecodeRate = TN_FR_25;
    info.videoSamplings = {parsed.video()->essenceAttr().m_Sampling};
    info.videoTrackCount = 1;
    info.duration = static_cast<std::uint32_t>(s.reader->frames.size());
    info.aspect = 2;
    info.channelCount = static_cast<std::uint32_t>(spec.channels);
    info.audioTrackCount = 1;
    info.bitsPerSample = 16;
    info.audioFrameGroup = 1;
    info.audioSamplesPerGroup = 1920;
    info.byteOrder = 2;
    s.reader->audio = rawAudio(s.file, "s16le");
    s.reader->audioFrameBytes = 2 * info.channelCount;
    tnWriteComposition composition(info);
    for (std::uint32_t n = 0; n <= info.duration; ++n) {
        s.reader->samplesBefore.push_back(composition.samplesUpTo64(n));
    }
    if (h264) {
        // The engine encodes AAC; here ffmpeg's units of the same tone stand in.
        const fs::path aac =
            ffmpegMake(audio + std::vector<std::string>{"-c:a", "aac", "-b:a", "256k"}, folder / "aac.mp4");
        const std::string aacBytes = halvex::test::readFile(aac);
        for (const Packet& packet : packets(aac, "a:0"))
            s.reader->aacUnits.push_back(aacBytes.substr(packet.pos, packet.size));
    }
    return s;
}

inline Source makeSource(const fs::path& folder, bool h264) {
    SourceSpec spec;
    spec.h264 = h264;
    return makeSource(folder, spec);
}

class GFSWriterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QT_NEED_TOOLS();
        m_folder = halvex::test::freshDir("gfswriter");
    }

    SrvrParam destination(std::uint32_t wrapper, const std::wstring& attributes = L"") {
        return gfs_test::folderDestination(m_folder / "out", wrapper, attributes, L"dyn\\");
    }

    tnResult write(Source& source, SrvrParam& d) {
        return gfs_test::writeWithPlugin(source.info, d, source.reader.get());
    }

    static std::vector<std::string> md5s(const std::vector<FrameSum>& sums) {
        std::vector<std::string> out;
        for (const auto& s : sums) out.push_back(s.md5);
        return out;
    }

    fs::path m_folder;
};

}  // namespace gfs_writer
