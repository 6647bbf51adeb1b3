/*
 * Checks the text and the pacing of a one-line progress display written to a string stream. The
 * pacing test passes its own time points, so the expected frame rates and the held-back lines do
 * not depend on how fast the test runs.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "StandaloneProgress.h"

namespace {

using Figures = StandaloneProgress::Figures;
using namespace std::chrono_literals;

TEST(StandaloneProgressLine, TextOfTheFigures) {
    // The figures are percent, frame, total, KB/s and seconds left. A total of 0 drops the "of"
    // part, -1 seconds gives --:--, and a missing rate drops the fps while 0.0 is printed.
    const struct {
        Figures figures;
        std::optional<double> framesPerSecond;
        const char* text;
    } cases[] = {
        {{0, 0, 0, 0, -1}, std::nullopt, "  0%  frame 0  0 KB/s  --:-- left"},
        {{42, 210, 500, 12345, 75}, 24.96, " 42%  frame 210 of 500  25.0 fps  12345 KB/s  1:15 left"},
        {{100, 500, 500, 800, 0}, 0.0, "100%  frame 500 of 500  0.0 fps  800 KB/s  0:00 left"},
        {{3, 9, 90000, 10, 3 * 3600 + 62}, 1.25, "  3%  frame 9 of 90000  1.2 fps  10 KB/s  3:01:02 left"},
    };
    for (const auto& c : cases) EXPECT_EQ(StandaloneProgress::lineText(c.figures, c.framesPerSecond), c.text);
}

TEST(StandaloneProgressLine, RewritesOneLineAtMostFourTimesASecondAndEndsIt) {
    std::ostringstream out;
    StandaloneProgress line(out, true);
    const auto start = StandaloneProgress::Clock::time_point{} + 100s;
    line.show({10, 10, 100, 5, 9}, start);
    line.show({11, 11, 100, 5, 8}, start + 100ms);  // too soon: not shown
    line.show({20, 20, 100, 5, 8}, start + 1s);
    // The rate runs from the first line shown: 90 frames in 1.01 s give 89.1 fps.
    line.show({100, 100, 100, 5, 0}, start + 1s + 10ms);  // the end is always shown
    line.finish();
    line.finish();  // nothing more: the line is ended once
    line.show({5, 5, 100, 7, 9}, start + 2s);
    // finish restarted the count, so the rate is 1 frame in 1 ms, 1000.0 fps.
    line.show({6, 6, 100, 7, 9}, start + 2s + 1ms);  // held back, written at the end
    line.finish();
    line.complete(start + 3s);  // no line shown: nothing
    line.show({1, 1, 50, 2, 30}, start + 4s);
    // Fills in the end itself: frame 50 of 50, and 49 frames in 1 s.
    line.complete(start + 5s);
    line.finish();
    EXPECT_EQ(out.str(),
              "\r 10%  frame 10 of 100  5 KB/s  0:09 left\x1b[K"
              "\r 20%  frame 20 of 100  10.0 fps  5 KB/s  0:08 left\x1b[K"
              "\r100%  frame 100 of 100  89.1 fps  5 KB/s  0:00 left\x1b[K\n"
              "\r  5%  frame 5 of 100  7 KB/s  0:09 left\x1b[K"
              "\r  6%  frame 6 of 100  1000.0 fps  7 KB/s  0:09 left\x1b[K\n"
              "\r  1%  frame 1 of 50  2 KB/s  0:30 left\x1b[K"
              "\r100%  frame 50 of 50  49.0 fps  2 KB/s  0:00 left\x1b[K\n");
}

TEST(StandaloneProgressLine, OffWritesNothing) {
    std::ostringstream out;
    StandaloneProgress line(out, false);
    line.show({50, 5, 10, 1, 1});
    line.finish();
    EXPECT_TRUE(out.str().empty());
}

}  // namespace
