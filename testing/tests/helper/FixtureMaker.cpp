// Makes one fixture through ffmpegMake, as a media test would, so that the
// cache's tests can run several makers at once in processes of their own.
//
//   halvex-fixture-maker OUTPUT FFMPEG_ARGUMENT...
//
// Exits 0 when the fixture was made or copied and nothing went wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::filesystem::path file = argv[1];
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    halvex::test::ffmpegMake(arguments, file);
    std::error_code error;
    const bool failed = ::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed();
    return !failed && std::filesystem::file_size(file, error) > 0 && !error ? 0 : 1;
}
