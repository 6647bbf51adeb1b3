// A stand-in source server plug-in for the conform reader's tests
// (tnpConformTest.so). Its reader describes its source from the source file
// itself: a text of "key=value" lines,
//   id       the number its video frames carry (1 by default)
//   frames   frames of the source (100)
//   start    its start timecode in frames (0)
//   rate     the EFrameRate number (1, 25 fps)
//   video    1 with a video track, 0 without (1)
//   width    the video's stored width, 720 or 1920 (720)
//   gop      the "mpeg max gop length" of the video, when given
//   audio    channels of each audio track, comma-separated; empty: none (2)
//   bits     bits per sample, 16 or 24 (16)
//   layout   the tracks' audio layout: 2 interleaved PCM, 3 AES3 (2)
//   parse    the parse's result (hexadecimal, 0)
//   reads    the results of the video reads in turn, hexadecimal and
//            comma-separated; 0 after the last
// A video frame is 8 bytes: the id and the source frame number (little
// endian); the black frame has the id 0xB1AC and the number 0xFFFFFFFF. Audio
// is a staircase over the frames: every sample of source frame f on channel
// g (counted over all tracks) holds (g << 12) | (f & 0xFFF), 24-bit samples
// that shifted up by 8, AES3 words that 24-bit value in their bits 4 to 27.
// Audio is read forward only: a frame asked for again fails with TN_E_READ.
// The parse reports its buffers in the source's fileUID as
// "count:read block:mode while parsed". The reader keeps its source file open
// until it is destroyed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "IEssenceBuffer.h"
#include "NativePath.h"
#include "SrvrParam.h"
#include "StandInReader.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnClip.h"
#include "tnComposition.h"
#include "tnEPIReader.h"
#include "tnFrameInfo.h"
#include "tnVideoSampling2YUV.h"

namespace {

using Settings = std::map<std::string, std::string>;

Settings readSettings(const std::filesystem::path& file) {
    Settings settings;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return settings;
}

std::uint32_t number(const Settings& settings, const char* key, std::uint32_t absent, int base = 10) {
    const auto it = settings.find(key);
    return it == settings.end() || it->second.empty()
               ? absent
               : static_cast<std::uint32_t>(std::stoul(it->second, nullptr, base));
}

std::vector<std::uint32_t> numbers(const Settings& settings, const char* key, const char* absent, int base = 10) {
    const auto it = settings.find(key);
    std::stringstream list(it == settings.end() ? std::string(absent) : it->second);
    std::vector<std::uint32_t> out;
    for (std::string item; std::getline(list, item, ',');) {
        if (!item.empty()) out.push_back(static_cast<std::uint32_t>(std::stoul(item, nullptr, base)));
    }
    return out;
}

void putLe(std::uint8_t* out, std::uint32_t value, std::uint32_t bytes) {
    for (std::uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::shared_ptr<tnTrack> trackOf(std::uint32_t type, std::uint32_t frames) {
    auto clip = std::make_shared<tnDumbClip>();
    clip->setLength(frames);
    auto track = std::make_shared<tnTrack>();
    track->setType(type);
    track->addClip(clip);
    return track;
}

class ConformReader : public StandInReader {
public:
    ~ConformReader() override {
        if (m_fd >= 0) ::close(m_fd);
    }

    tnResult parse(SrvrParam& source, compositionInfo& info, const Buffers& buffers) override {
        std::error_code failed;
        const std::filesystem::path file = halvex::platform::nativePath(source.firstFile(), failed);
        if (failed) return TN_E_FAIL;
        m_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) return TN_E_MOVIE_FILE_OPEN;
        const Settings settings = readSettings(file);
        m_id = number(settings, "id", 1);
        m_reads = numbers(settings, "reads", "", 16);
        const std::uint32_t frames = number(settings, "frames", 100);
        const auto rate = static_cast<EFrameRate>(number(settings, "rate", TN_FR_25));
        auto composition = std::make_shared<tnComposition>();
        if (number(settings, "video", 1) != 0) {
            auto video = trackOf(tnTrack::kVideo, frames);
            const auto width = static_cast<std::int32_t>(number(settings, "width", 720));
            const std::int32_t height = width == 1920 ? 1080 : 576;
            tnVS sampling =
                tnVideoSampling2::makeYUV(8, L"uyvy", tnAttributeKeys::kScanInterlace, width, height, width);
            const std::uint32_t gop = number(settings, "gop", 0);
            if (gop != 0) sampling.set(tnAttributeKeys::kMpegMaxGopLength, static_cast<std::int32_t>(gop));
            video->essenceAttr().m_Sampling = sampling;
            video->essenceAttr().m_FrameRate = rate;
            composition->addTrack(video, tnTrack::kVideo);
        }
        m_bits = number(settings, "bits", 16);
        m_layout = number(settings, "layout", 2);
        for (const std::uint32_t channels : numbers(settings, "audio", "2")) {
            auto audio = trackOf(tnTrack::kAudio, frames);
            auto& attr = audio->essenceAttr();
            attr.m_Channels = static_cast<std::int32_t>(channels);
            attr.m_BitsPerSample = static_cast<std::int32_t>(m_bits);
            attr.m_BlockAlign = static_cast<std::int32_t>(m_layout == 3 ? 32 : channels * ((m_bits + 7) / 8));
            attr.m_SampleRate = 48000;
            attr.m_FrameRate = rate;
            attr.m_AudioLayout = m_layout;
            attr.m_ByteOrder = kAudioLittleEndian;
            composition->addTrack(audio, tnTrack::kAudio);
        }
        composition->updateDuration();
        composition->determineFrameRate();
        composition->setStartTimecode(tnTimecode(number(settings, "start", 0), rate));
        composition->setName(file.filename().wstring());
        m_composition = composition;
        composition->fillInfo(&info);
        source.fileUID = std::to_wstring(buffers.size()) + L":" +
                         (buffers.empty() ? L"0" : std::to_wstring(buffers.front()->readBlockSize())) + L":" +
                         (buffers.empty() ? L"0" : std::to_wstring(buffers.front()->mode()));
        return static_cast<tnResult>(number(settings, "parse", 0, 16));
    }

    tnResult readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length, std::uint32_t*,
                            tnFrameInfo*) override {
        auto* out = static_cast<std::uint8_t*>(buffer);
        if (n == tnComposition::kBlackFrame) {
            putLe(out, 0xB1AC, 4);
            putLe(out + 4, 0xFFFFFFFF, 4);
        } else {
            putLe(out, m_id, 4);
            putLe(out + 4, firstFrame(tnTrack::kVideo) + n, 4);
        }
        *length = 8;
        return m_readCount < m_reads.size() ? static_cast<tnResult>(m_reads[m_readCount++]) : TN_S_OK;
    }

    tnResult readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                       std::vector<tnAudioTimeline>& timelines) override {
        // Audio is read forward, as the system's readers of files read it.
        if (m_audioRead && n < m_nextAudio) return TN_E_READ;
        m_audioRead = true;
        m_nextAudio = n + frames;
        const std::uint32_t samples = m_composition->getAudioSamples(frames);
        const std::uint32_t perFrame = m_composition->getAudioSamples(1);
        const std::uint32_t frame = firstFrame(tnTrack::kAudio) + n;
        const std::uint32_t sampleBytes = (m_bits + 7) / 8;
        auto* out = static_cast<std::uint8_t*>(buffer);
        *bytes = 0;
        std::uint32_t channel = 0;
        for (std::uint32_t t = 0; t < m_composition->getAudioTrackCount(); ++t) {
            const tnEssenceAttr& attr = m_composition->audioTrack(t)->essenceAttr();
            const auto channels = static_cast<std::uint32_t>(attr.m_Channels);
            for (std::uint32_t s = 0; s < samples; ++s) {
                const std::uint32_t f = frame + (perFrame == 0 ? 0 : s / perFrame);
                if (m_layout == 3) {
                    for (std::uint32_t w = 0; w < 8; ++w) {
                        const std::uint32_t value = (((channel + w) << 12) | (f & 0xFFF)) << 8;
                        putLe(out + *bytes, w < channels ? value << 4 : 0, 4);
                        *bytes += 4;
                    }
                    continue;
                }
                for (std::uint32_t c = 0; c < channels; ++c) {
                    const std::uint32_t value = ((channel + c) << 12) | (f & 0xFFF);
                    putLe(out + *bytes, sampleBytes == 3 ? value << 8 : value, sampleBytes);
                    *bytes += sampleBytes;
                }
            }
            tnAudioTimeline timeline;
            timeline.format().channels = m_layout == 3 ? 8 : channels;
            timeline.format().audioCoding = m_layout;
            timeline.format().bitsPerSample = m_bits;
            timeline.format().byteOrder = kAudioLittleEndian;
            timelines.push_back(timeline);
            channel += m_layout == 3 ? 8 : channels;
        }
        return TN_S_OK;
    }

private:
    // The source frame the cut composition starts at.
    std::uint32_t firstFrame(std::uint32_t type) const {
        const auto track = type == tnTrack::kVideo ? m_composition->getVideoTrack(0) : m_composition->audioTrack(0);
        return track && !track->clips().empty() ? track->clips().front()->getInPoint() : 0;
    }

    int m_fd = -1;
    std::uint32_t m_id = 1;
    std::uint32_t m_bits = 16;
    std::uint32_t m_layout = 2;
    std::vector<std::uint32_t> m_reads;
    std::size_t m_readCount = 0;
    bool m_audioRead = false;
    std::uint32_t m_nextAudio = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) tnEPIBase* epiFactory(int type) {
    return type == tnEPIBase::kReader ? new ConformReader : nullptr;
}
