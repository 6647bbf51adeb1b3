// What the MXF writer tests share: ffmpeg's view of a source or a written
// file, and an essence file to write to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEssenceFile.h"

namespace halvex::test::mxfwrite {

// The file cut into its packets as ffprobe finds them.
inline std::vector<std::string> packetsOf(const std::filesystem::path& file) {
    const auto probed =
        test::run({"ffprobe", "-v", "error", "-show_entries", "packet=size", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(probed.exitCode, 0) << probed.err;
    const std::string bytes = test::readFile(file);
    std::vector<std::string> packets;
    std::istringstream lines(probed.out);
    std::size_t at = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t size = std::stoul(line);
        packets.push_back(bytes.substr(at, size));
        at += size;
    }
    return packets;
}

// The hashes of ffmpeg's framemd5 lines, without their times.
inline std::vector<std::string> decodedHashes(const std::filesystem::path& file, const std::string& stream) {
    const auto made = test::run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", stream, "-f", "framemd5", "-"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::vector<std::string> hashes;
    std::istringstream lines(made.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

inline std::shared_ptr<tnEssenceFile> essenceOn(const std::filesystem::path& file) {
    auto essence = std::make_shared<tnEssenceFile>(256, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    return essence;
}

}  // namespace halvex::test::mxfwrite
