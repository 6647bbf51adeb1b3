// A stand-in source server plug-in for the EDL asset items' tests
// (tnpEdlTestSource.so; tnpEdlTestNoCapabilities.so is the same without
// capabilities). Its reader does what the source record's attributes say:
//   TEST_RESTORE   the host hook's answers in turn, decimal, comma-separated;
//                  the last one repeats (0 by default)
//   TEST_START     the source's start timecode in frames (250 by default)
//   TEST_DURATION  frames (100 by default)
//   TEST_RATE      the EFrameRate number of the source (1, 25 fps, by default)
//   TEST_PARSE     the parse's result (hexadecimal; 0 by default)
// Its validateMovie holds the movies the environment variable
// EDL_TEST_HELD_MOVIES lists: "path|file" entries separated by ";" (so the
// same library, built as tnpDIVA.so and tnpS3CLOUD.so, stands in for the
// archives the system only asks whether they hold a clip).
// The parse makes a composition of one video track and one stereo audio
// track of clips without media, which a sub-clip can cut.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "StandInReader.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnClip.h"
#include "tnComposition.h"
#include "tnEPIReader.h"
#include "tnVideoSampling2YUV.h"

namespace {

std::uint32_t numberAttribute(const std::wstring& attributes, const wchar_t* key, std::uint32_t absent, int base) {
    const std::wstring text = ServerAttributes::GetStringValue(attributes, key);
    return text.empty() ? absent : static_cast<std::uint32_t>(std::stoul(text, nullptr, base));
}

std::shared_ptr<tnTrack> trackOf(std::uint32_t frames) {
    auto clip = std::make_shared<tnDumbClip>();
    clip->setLength(frames);
    auto track = std::make_shared<tnTrack>();
    track->addClip(clip);
    return track;
}

class TestCapabilities : public tnEPICapabilities {
public:
    std::uint32_t version() const override { return 0x01000000; }
    std::uint32_t capabilities(std::uint32_t) const override { return 0; }
    const tnVSList& videoSamplings() const override { return m_videoSamplings; }
    std::wstring displayName() const override { return L"EDL test source"; }
};

class TestReader : public StandInReader {
public:
    tnResult validateMovie(SrvrParam& movie) override {
        const char* held = std::getenv("EDL_TEST_HELD_MOVIES");
        const std::wstring wanted = movie.path.str() + L"|" + movie.file.str() + L";";
        const std::string list = held ? std::string(held) + ";" : std::string();
        return std::wstring(list.begin(), list.end()).find(wanted) == std::wstring::npos ? TN_E_FAIL : TN_S_OK;
    }
    tnResult hostHook(const SrvrParam& source, const SrvrParam&, EFrameRate, IReaderClip*) override {
        std::vector<tnResult> answers;
        std::wstringstream list(ServerAttributes::GetStringValue(source.serverAttributes.str(), L"TEST_RESTORE"));
        for (std::wstring answer; std::getline(list, answer, L',');) answers.push_back(std::stoi(answer));
        if (answers.empty()) return TN_S_OK;
        const std::size_t step = m_restoreSteps++;
        return answers[step < answers.size() ? step : answers.size() - 1];
    }
    tnResult parse(SrvrParam& source, compositionInfo& info, const Buffers&) override {
        const std::wstring attributes = source.serverAttributes.str();
        const auto rate = static_cast<EFrameRate>(numberAttribute(attributes, L"TEST_RATE", TN_FR_25, 10));
        const std::uint32_t frames = numberAttribute(attributes, L"TEST_DURATION", 100, 10);
        auto composition = std::make_shared<tnComposition>();
        auto video = trackOf(frames);
        video->essenceAttr().m_Sampling =
            tnVideoSampling2::makeYUV(8, L"uyvy", tnAttributeKeys::kScanInterlace, 720, 576, 720);
        video->essenceAttr().m_FrameRate = rate;
        composition->addTrack(video, tnTrack::kVideo);
        auto audio = trackOf(frames);
        auto& attr = audio->essenceAttr();
        attr.m_Channels = 2;
        attr.m_BitsPerSample = 16;
        attr.m_BlockAlign = 4;
        attr.m_SampleRate = 48000;
        attr.m_FrameRate = rate;
        composition->addTrack(audio, tnTrack::kAudio);
        composition->updateDuration();
        composition->determineFrameRate();
        composition->setStartTimecode(tnTimecode(numberAttribute(attributes, L"TEST_START", 250, 10), rate));
        composition->setName(source.file.str());
        m_composition = composition;
        composition->fillInfo(&info);
        return static_cast<tnResult>(numberAttribute(attributes, L"TEST_PARSE", 0, 16));
    }

private:
    std::size_t m_restoreSteps = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) tnEPIBase* epiFactory(int type) {
    switch (type) {
        case tnEPIBase::kCapabilities:
#ifdef EDL_TEST_NO_CAPABILITIES
            return nullptr;
#else
            return new TestCapabilities;
#endif
        case tnEPIBase::kReader:
            return new TestReader;
        default:
            return nullptr;
    }
}
