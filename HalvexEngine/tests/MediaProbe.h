#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace engineTest {

// What ffprobe sees of a movie: each stream's kind and counted frames, one
// line each, then the duration.
inline std::string probeStreams(const std::filesystem::path& movie) {
    const auto seen =
        halvex::test::run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                           "stream=codec_type,nb_read_frames:format=duration", "-of", "csv=p=0", movie.string()});
    EXPECT_EQ(seen.exitCode, 0) << seen.err;
    return seen.out;
}

}  // namespace engineTest
