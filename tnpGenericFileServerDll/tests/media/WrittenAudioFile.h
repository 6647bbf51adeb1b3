#pragma once

// A WAV or AIFF file the writer wrote, judged by readers written apart from
// ours: its header states the samples that follow it, so mediainfo finds it
// whole and ffprobe gives the duration of those samples, and GStreamer's
// demuxer reads it to its end without an error, giving every sample byte the
// writer wrote. The tests name "ffprobe", "mediainfo" and "gst-inspect-1.0"
// in HALVEX_NEED_TOOLS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "QtMediaFixtures.h"
#include "TestSupport.h"

namespace gfs_audio {

namespace fs = std::filesystem;

inline std::uint32_t fieldAt(const std::string& bytes, std::size_t at, bool bigEndian) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + i)));
        value |= bigEndian ? byte << (8 * (3 - i)) : byte << (8 * i);
    }
    return value;
}

// dataBytes: the sample bytes the writer was given for the file; blockAlign:
// the bytes of one sample of all its channels.
inline void expectAudioFileHolds(const fs::path& file, std::uint64_t dataBytes, std::uint32_t blockAlign) {
    SCOPED_TRACE(file.filename().string());
    const bool aiff = file.extension() == ".aiff";
    const std::string bytes = halvex::test::readFile(file);
    const std::uint64_t header = aiff ? 54 : 44;
    ASSERT_EQ(bytes.size(), header + dataBytes);
    if (aiff) {
        EXPECT_EQ(fieldAt(bytes, 4, true), bytes.size() - 8) << "FORM size";
        EXPECT_EQ(fieldAt(bytes, 22, true), dataBytes / blockAlign) << "COMM sample frames";
        EXPECT_EQ(fieldAt(bytes, 42, true), dataBytes + 8) << "SSND size";
    } else {
        EXPECT_EQ(fieldAt(bytes, 4, false), bytes.size() - 8) << "RIFF size";
        EXPECT_EQ(fieldAt(bytes, 40, false), dataBytes) << "data size";
    }
    const auto probed = qt_media::probe(file, "a:0", "stream=duration");
    ASSERT_EQ(probed.count("duration"), 1u);
    // A file of no samples has no duration to tell.
    if (dataBytes != 0 || probed.at("duration") != "N/A") {
        EXPECT_NEAR(std::stod(probed.at("duration")), static_cast<double>(dataBytes / blockAlign) / 48000, 1e-6);
    }

    // A header that claims more than the file holds is a truncated file.
    const auto media = halvex::test::run({"mediainfo", "--Inform=General;%IsTruncated%", file.string()});
    EXPECT_EQ(media.exitCode, 0);
    EXPECT_EQ(media.out.find("Yes"), std::string::npos) << "mediainfo: truncated";

    const auto read = halvex::test::gstDemux(file, aiff ? "aiffparse" : "wavparse");
    EXPECT_TRUE(read.ok()) << read.output;
    const auto* pad = read.pad("audio/x-raw");
    ASSERT_NE(pad, nullptr) << read.output;
    EXPECT_EQ(pad->bytes, dataBytes) << read.output;
}

}  // namespace gfs_audio
