#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnBlackFill.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnSimpleSourceClip.h"

// Compositions over real files, built the way a reader builds them: source
// clips given a path and validated, tracks validated, then duration and rate.
namespace media_test {

namespace fs = std::filesystem;

// A clip over a new essence file through the wrapper made by makeWrapper,
// given the file's path and validated at the rate.
template <class W, class MakeWrapper>
std::shared_ptr<tnSimpleSourceClip<W>> openClip(MakeWrapper makeWrapper, const fs::path& file, EFrameRate rate) {
    auto clip = std::make_shared<tnSimpleSourceClip<W>>(
        makeWrapper(std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager)));
    EXPECT_EQ(clip->setFilePath(tnUtils::Strings::ToWide(file.string())), TN_S_OK);
    EXPECT_TRUE(clip->validateMedia(rate)) << file;
    return clip;
}

// A video track showing frames [0, frames) of the clip's file in two clips
// cut at a frame: the clip itself and a clone of it, which share one wrapper.
inline std::shared_ptr<tnTrack> twoPieceVideo(const std::shared_ptr<tnSourceClip>& clip, std::uint32_t frames,
                                              std::uint32_t cut) {
    auto second = clip->clone();
    clip->setLength(cut);
    second->setInPoint(cut);
    second->setPosition(cut);
    second->setLength(frames - cut);
    auto track = std::make_shared<tnTrack>();
    track->addClip(clip);
    track->addClip(second);
    return track;
}

// An audio track of one clip over frames [0, frames) at the rate.
inline std::shared_ptr<tnTrack> audioTrack(const std::shared_ptr<tnSourceClip>& clip, std::uint32_t frames,
                                           EFrameRate rate) {
    clip->setLength(frames);
    auto track = std::make_shared<tnTrack>();
    EXPECT_TRUE(clip->getEssenceAttr(track->essenceAttr()));
    track->essenceAttr().m_FrameRate = rate;
    track->addClip(clip);
    return track;
}

// Adds the tracks and works the composition out as a reader does.
inline void complete(tnComposition& composition, const std::shared_ptr<tnTrack>& video,
                     const std::shared_ptr<tnTrack>& audio) {
    if (video) {
        composition.addTrack(video, tnTrack::kVideo);
        EXPECT_EQ(video->validateClips(), TN_S_OK);
    }
    if (audio) composition.addTrack(audio, tnTrack::kAudio);
    composition.updateDuration();
    EXPECT_TRUE(composition.determineFrameRate());
}

// Every video frame of the composition, in order.
inline std::vector<std::string> readVideo(tnComposition& composition) {
    std::vector<std::string> frames;
    std::string buffer(composition.getVideoFrameBytes(), '\0');
    for (std::uint32_t n = 0; n < composition.getDuration(); ++n) {
        std::uint32_t length = 0;
        const tnResult result = composition.readVideoFrame(n, buffer.data(), &length, nullptr, nullptr);
        EXPECT_TRUE(tnSucceeded(result)) << "frame " << n << " 0x" << std::hex << result;
        frames.push_back(buffer.substr(0, length));
    }
    return frames;
}

// The black frame the composition serves for frame -1, or the failure.
inline std::string readBlack(tnComposition& composition, tnResult* result = nullptr) {
    std::string buffer(composition.getVideoFrameBytes(), '\0');
    std::uint32_t length = 0;
    const tnResult read =
        composition.readVideoFrame(tnComposition::kBlackFrame, buffer.data(), &length, nullptr, nullptr);
    if (result) *result = read;
    return tnSucceeded(read) ? buffer.substr(0, length) : std::string();
}

// ffmpeg's packets of a file of a format, as MD5 lines (the times left out,
// since a raw stream read back has times of its own making).
inline std::vector<std::string> packetMd5s(const fs::path& file, const std::string& format) {
    const auto run = halvex::test::run({"ffmpeg", "-v", "error", "-f", format, "-i", file.string(), "-map", "0:v", "-c",
                                        "copy", "-f", "framemd5", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> sums;
    std::size_t at = 0;
    while (at < run.out.size()) {
        const std::size_t end = run.out.find('\n', at);
        const std::string line = run.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? run.out.size() : end + 1;
        if (line.empty() || line[0] == '#') continue;
        // stream, dts, pts, duration, size, hash: keep size and hash.
        std::size_t comma = 0;
        for (int field = 0; field < 4 && comma != std::string::npos; ++field) comma = line.find(',', comma + 1);
        sums.push_back(comma == std::string::npos ? line : line.substr(comma + 1));
    }
    return sums;
}

// The frames written one after the other into a file ffmpeg can cut again.
inline fs::path writeFrames(const std::vector<std::string>& frames, const std::string& name) {
    std::string joined;
    for (const auto& frame : frames) joined += frame;
    const fs::path file = halvex::test::freshDir("served") / name;
    halvex::test::writeFile(file, joined);
    return file;
}

// The black-fill folder of the build: where the build made the files.
inline std::wstring blackFillFolder() { return tnUtils::Strings::ToWide(halvex::test::buildBin().string()); }

}  // namespace media_test
