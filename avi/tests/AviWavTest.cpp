#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AviTestSupport.h"
#include "ServerAttributes.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEssenceFile.h"
#include "tnSimpleSourceClip.h"
#include "tnTrack.h"

using namespace avi_test;
namespace fs = std::filesystem;

namespace {

// A PCM WAV file of the given bytes of 48 kHz stereo 16-bit samples.
std::string wavFile(std::uint32_t bytes) {
    const std::string format = le16(1) + le16(2) + le32(48000) + le32(48000 * 4) + le16(4) + le16(16);
    return "RIFF" + le32(4 + 8 + 16 + 8 + bytes) + "WAVE" + chunk("fmt ", format) +
           chunk("data", std::string(bytes, '\1'));
}

// The AVI (video only) and WAV files in a fresh folder, parsed with the
// server attributes: the names of the WAV files of its audio tracks in order.
std::vector<std::string> wavTracks(const std::string& aviName, const std::vector<std::string>& wavNames,
                                   const std::wstring& attributes, const std::string& broken = {}) {
    const fs::path dir = halvex::test::freshDir("wav");
    halvex::test::writeFile(dir / aviName, build(numberedMovie(10, false)));
    for (const auto& name : wavNames) halvex::test::writeFile(dir / name, wavFile(10 * 7680));
    // A WAV file whose chunk claims an unknown size does not validate.
    if (!broken.empty()) halvex::test::writeFile(dir / broken, "RIFF" + le32(100) + "WAVE" + "LIST" + le32(0xFFFFFFFF));
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide((dir / aviName).string())));
    auto avi = tnAvi::createInstance(essence);
    tnComposition composition(false);
    const ServerAttributes serverAttributes(attributes);
    EXPECT_EQ(avi->parse(composition, &serverAttributes), 0);
    EXPECT_EQ(composition.getVideoTrackCount(), 1u);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < composition.getAudioTrackCount(); ++i) {
        const auto& clip = composition.audioTrack(i)->clips().front();
        const auto* source = dynamic_cast<tnSourceClip*>(clip.get());
        EXPECT_TRUE(source);
        EXPECT_EQ(clip->getLength(), 10u);
        if (source) names.push_back(tnUtils::Strings::ToNarrow(source->wrapperBase()->getFileName()));
    }
    return names;
}

}  // namespace

TEST(AviWav, TheNameRootPicksTheWavFilesOfTheMovie) {
    const std::vector<std::string> files{"ABCDEF_1.wav", "ABCDEF_video_2.WAV", "ABCDEX.wav", "notes.txt"};
    // A root of 7: the folder and the first six characters.
    EXPECT_EQ(wavTracks("ABCDEF_video.avi", files, L"AVI_WAV_NAME_ROOT=7;"), std::vector<std::string>{"ABCDEF_1.wav"});
    // None: the AVI's path less its extension.
    EXPECT_EQ(wavTracks("ABCDEF_video.avi", files, L"AVI_WAV_NAME_ROOT=0;"),
              std::vector<std::string>{"ABCDEF_video_2.WAV"});
    EXPECT_EQ(wavTracks("ABCDEF_video.avi", files, L""), std::vector<std::string>{"ABCDEF_video_2.WAV"});
    EXPECT_TRUE(wavTracks("ABCDEF_video.avi", {"other.wav"}, L"").empty());
}

TEST(AviWav, ChannelNumbersInTheNamesGiveOneTrackEachInTheirOrder) {
    const std::vector<std::string> files{"clip_A02.wav", "clip_A01.wav"};
    EXPECT_EQ(wavTracks("clip.avi", files, L"WAV_CHAN_NUM_POS=7,2;"),
              (std::vector<std::string>{"clip_A01.wav", "clip_A02.wav"}));
    // Without it only one of them is taken.
    EXPECT_EQ(wavTracks("clip.avi", files, L"").size(), 1u);
    // A WAV file that does not validate is left out.
    EXPECT_EQ(wavTracks("clip.avi", files, L"WAV_CHAN_NUM_POS=7,2;", "clip_A00.wav"),
              (std::vector<std::string>{"clip_A01.wav", "clip_A02.wav"}));
}

TEST(AviWav, KeysAndRootsStayInsideTheName) {
    const struct {
        int position;
        int length;
        const wchar_t* key;
    } keys[] = {{7, 2, L"01"}, {0, 2, L"0"}, {7, 0, L"0"}, {11, 5, L"av"},
                {12, 1, L"v"}, {13, 2, L""}, {-1, 2, L""}, {1, -4, L""}};
    for (const auto& k : keys) EXPECT_EQ(wavChannelKey(L"clip_A01.wav", k.position, k.length), k.key) << k.position;
    EXPECT_EQ(aviNameRoot(L"ABCDEF_video", 7), L"ABCDEF");
    EXPECT_EQ(aviNameRoot(L"ABCDEF_video", 1), L"");
    EXPECT_EQ(aviNameRoot(L"ABCDEF_video", 0), L"ABCDEF_video");
    EXPECT_EQ(aviNameRoot(L"ABCDEF_video", 100), L"ABCDEF_video");
    EXPECT_EQ(aviNameRoot(L"ABCDEF_video", -3), L"ABCDEF_video");
}
