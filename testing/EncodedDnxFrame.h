/*
 * Makes test input by running ffmpeg to encode a single gray frame and ffprobe to measure its
 * packet; a step that fails fills error and returns early, so bytes is read only after both
 * succeed.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

// One gray frame made by ffmpeg's VC-3 encoder, and the size ffprobe reports
// for its packet. The encoder options pick the compression id.
struct EncodedDnxFrame {
    std::string bytes;
    std::uint32_t packetSize = 0;
    std::string error;  // empty when both tools did their part
};

inline EncodedDnxFrame encodeDnxFrame(int width, int height, const std::string& rate, const std::string& pixelFormat,
                                      const std::vector<std::string>& options) {
    namespace test = halvex::test;
    EncodedDnxFrame frame;
    const auto file = test::freshDir("dnx") / "frame.dnxhd";
    std::vector<std::string> argv{
        "ffmpeg",    "-v",
        "error",     "-y",
        "-f",        "lavfi",
        "-i",        "color=c=gray:size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + rate,
        "-frames:v", "1",
        "-threads",  "1",
        "-pix_fmt",  pixelFormat,
        "-c:v",      "dnxhd"};
    // Placed after the codec and before the output file, because ffmpeg applies options to the
    // next file named.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-f", "dnxhd", file.string()});
    const auto made = test::run(argv);
    if (made.exitCode != 0) {
        frame.error = "ffmpeg: " + made.err;
        return frame;
    }
    const auto probe = test::run(
        {"ffprobe", "-v", "error", "-show_packets", "-show_entries", "packet=size", "-of", "csv=p=0", file.string()});
    // Empty output counts as a failure too, since stoul throws when it finds no digits.
    if (probe.exitCode != 0 || probe.out.empty()) {
        frame.error = "ffprobe: " + probe.err;
        return frame;
    }
    // One frame gives one line, and stoul stops at its end: 4096 followed by a newline becomes
    // 4096.
    frame.packetSize = static_cast<std::uint32_t>(std::stoul(probe.out));
    frame.bytes = test::readFile(file);
    return frame;
}
