/*
 * Checks reading, writing and looking up Scenarist SCC captions. Text is parsed into runs of
 * consecutive frames with two bytes a frame, and frame pairs added one by one are written back as
 * timecoded lines. Some tests compare runs or text directly, others go through files on disk and
 * let ttconv or ffprobe read the result. The frame rate must be set before frames are turned into
 * timecodes, as it also decides whether drop-frame counting applies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "SCCFile.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using halvex::test::freshDir;

std::wstring wide(const std::filesystem::path& path) { return tnUtils::Strings::ToWide(path.string()); }

SCCFile loaded(const std::string& text, EFrameRate rate) {
    SCCFile scc;
    // The name given here is the one the warnings quote. EXPECT is used because ASSERT cannot
    // return from a function that has a value to return.
    EXPECT_TRUE(scc.loadText(text, L"test.scc", rate));
    return scc;
}

TEST(SccFileTest, DataLinesBecomeRunsOfFrames) {
    // A run covers start up to but not including end: two pairs at frame 30 give 30 to 32. The
    // pair 8080 is filler, so it takes up frame 11 but is not stored, which splits the run. Parity
    // sets the top bit where the count of ones is even: 0x14 becomes 0x94, and 0000 becomes 8080
    // and is dropped as filler. Lines before the header are ignored, and a lone carriage return
    // ends a line.
    const struct {
        const char* name;
        std::string text;
        EFrameRate rate;
        std::vector<SCCFile::Run> runs;
    } cases[] = {
        {"semicolon at 29.97 counts drop-frame",
         "Scenarist_SCC V1.0\r\n\r\n00:00:01;00\t9420 9420\r\n",
         TN_FR_29_97,
         {{30, 32, {0x94, 0x20, 0x94, 0x20}}}},
        {"the rate, not the separator, decides",
         "Scenarist_SCC V1.0\n00:00:01;00 9420\n",
         TN_FR_25,
         {{25, 26, {0x94, 0x20}}}},
        {"a gap splits the run",
         "Scenarist_SCC V1.0\n00:00:00:10 9420 8080 942c\n",
         TN_FR_25,
         {{10, 11, {0x94, 0x20}}, {12, 13, {0x94, 0x2C}}}},
        {"parity is made odd",
         "Scenarist_SCC V1.0\n00:00:00:00 1420 c1C2 0000\n",
         TN_FR_25,
         {{0, 2, {0x94, 0x20, 0xC1, 0xC2}}}},
        {"header with text after it, lines before it",
         "garbage\r\n00:00:00:00 9420\r\nScenarist_SCC V1.0 extra\r00:00:00:05 9420\r",
         TN_FR_25,
         {{5, 6, {0x94, 0x20}}}},
        {"consecutive lines join one run",
         "Scenarist_SCC V1.0\n00:00:00:00 9420\n00:00:00:01 9420\n",
         TN_FR_25,
         {{0, 2, {0x94, 0x20, 0x94, 0x20}}}},
    };
    for (const auto& c : cases) {
        const SCCFile scc = loaded(c.text, c.rate);
        // Must stop the test on a mismatch, since the loop indexes both lists by the expected
        // size.
        ASSERT_EQ(scc.runs().size(), c.runs.size()) << c.name;
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            EXPECT_EQ(scc.runs()[i].start, c.runs[i].start) << c.name;
            EXPECT_EQ(scc.runs()[i].end, c.runs[i].end) << c.name;
            EXPECT_EQ(scc.runs()[i].bytes, c.runs[i].bytes) << c.name;
        }
    }
}

TEST(SccFileTest, LinesThatDoNotMatchAreSkippedWithAWarning) {
    halvex::test::CapturedLog log;
    // Six lines are malformed: no pairs, three digits, five digits, a one-digit hour, a dash for a
    // colon, and a stray word after a good pair. The last one spoils its whole line, so its 9420
    // does not count either. Only the seventh line is kept, at 2 × 25 = frame 50.
    const SCCFile scc = loaded(
        "Scenarist_SCC V1.0\n00:00:00:00\n00:00:00:00 942\n00:00:00:00 94200\n0:00:00:00 9420\n"
        "00-00:00:00 9420\n00:00:00:00 9420 zz\n00:00:02:00 9420\n",
        TN_FR_25);
    ASSERT_EQ(scc.runs().size(), 1u);
    EXPECT_EQ(scc.runs()[0].start, 50u);
    std::size_t warnings = 0;
    for (const std::string& line : log.lines()) {
        if (line.find("Unexpected line in SCC file [test.scc] [") != std::string::npos) ++warnings;
    }
    EXPECT_EQ(warnings, 6u);
    EXPECT_NE(log.text().find("[00:00:00:00]"), std::string::npos);
}

TEST(SccFileTest, AFileWithoutHeaderDoesNotLoad) {
    SCCFile scc;
    // The header here lacks its final digit, so it does not count as one, and the data line has
    // nothing to belong to.
    EXPECT_FALSE(scc.loadText("00:00:00:00 9420\nScenarist_SCC V1.\n", L"x", TN_FR_25));
    EXPECT_FALSE(scc.load(wide(freshDir("scc") / "missing.scc"), TN_FR_25));
}

TEST(SccFileTest, WritesTheRunsAsTheFormatHasThem) {
    SCCFile scc;
    // No current frame is set, so writing starts at frame 0, and each added pair moves on by one
    // frame.
    scc.setFrameRate(TN_FR_25);
    scc.addFramePair(0x94, 0x20);
    // Parity is also applied to added pairs: 0x14 is written as 94.
    scc.addFramePair(0x14, 0x20);
    scc.addFramePair(0x94, 0x2C);
    EXPECT_EQ(scc.saveText(), "Scenarist_SCC V1.0\r\n\r\n00:00:00:00\t9420 9420 942c\r\n\r\n");

    SCCFile dropFrame;
    dropFrame.setFrameRate(TN_FR_29_97);
    dropFrame.setCurrentFrame(1800);  // the first frame of minute 1 is 00:01:00;02
    // 0x20 has a single bit set, which is already odd, so it is written unchanged.
    dropFrame.addFramePair(0x20, 0x20);
    EXPECT_EQ(dropFrame.saveText(), "Scenarist_SCC V1.0\r\n\r\n00:01:00;02\t2020\r\n\r\n");
}

// Three pop-on captions (resume caption loading, a preamble address, "HI",
// end of caption, each code sent twice; erase the memory a second later) as
// an outside SCC reader reads a file written here: ttconv makes three cues
// at their times of them.
TEST(SccFileTest, AnOutsideReaderReadsTheCaptionsWritten) {
    HALVEX_NEED_TOOLS("ttconv");
    SCCFile scc;
    scc.setFrameRate(TN_FR_29_97);
    for (std::uint32_t second : {1, 3, 5}) {
        // No frame numbers are dropped within minute 0, so frame 30 × second falls exactly on that
        // second. The seven pairs take frames 30 to 36 of the first caption, and the erase codes
        // follow at frame 60 as a run of their own.
        scc.setCurrentFrame(30 * second);
        for (const auto& [b1, b2] : {std::pair{0x94, 0x20},
                                     {0x94, 0x20},
                                     {0x94, 0x70},
                                     {0x94, 0x70},
                                     {0xC8, 0x49},
                                     {0x94, 0x2F},
                                     {0x94, 0x2F}}) {
            scc.addFramePair(static_cast<std::uint8_t>(b1), static_cast<std::uint8_t>(b2));
        }
        scc.setCurrentFrame(30 * (second + 1));
        scc.addFramePair(0x94, 0x2C);
        scc.addFramePair(0x94, 0x2C);
    }
    const std::filesystem::path folder = freshDir("scc");
    ASSERT_TRUE(scc.save(wide(folder / "captions.scc")));
    const auto converted = halvex::test::run(
        {"ttconv", "convert", "-i", (folder / "captions.scc").string(), "-o", (folder / "captions.srt").string()});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    const std::string cues = halvex::test::readFile(folder / "captions.srt");
    std::size_t count = 0;
    for (auto at = cues.find("-->"); at != std::string::npos; at = cues.find("-->", at + 1)) ++count;
    EXPECT_EQ(count, 3u) << cues;
    // Only the whole seconds are compared: the caption is shown by the end code, a few frames
    // after the run begins, so the milliseconds are not zero.
    for (const char* start : {"00:00:01,", "00:00:03,", "00:00:05,"}) EXPECT_NE(cues.find(start), std::string::npos);
    EXPECT_NE(cues.find("HI"), std::string::npos);
}

TEST(SccFileTest, ThePartsExamplesRoundTripThroughAFile) {
    // The text must already be in the form the writer uses, as it is compared byte for byte: tab
    // after the timecode, lower-case digits, odd parity, no filler, and a blank line after each
    // run.
    const std::string text =
        "Scenarist_SCC V1.0\r\n\r\n00:00:01;00\t9420 9420 94ae 94ae 9452 9452 97a2 97a2\r\n\r\n"
        "00:00:03;15\t942c 942c\r\n\r\n00:10:00;02\t9420 9420 c1c2\r\n\r\n";
    const SCCFile first = loaded(text, TN_FR_29_97);
    const std::filesystem::path file = freshDir("scc") / "out.scc";
    // A copy is saved, so the const original remains the yardstick for the runs read back.
    SCCFile copy = first;
    ASSERT_TRUE(copy.save(wide(file)));
    EXPECT_EQ(halvex::test::readFile(file), text);
    SCCFile again;
    ASSERT_TRUE(again.load(wide(file), TN_FR_29_97));
    ASSERT_EQ(again.runs().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(again.runs()[i].start, first.runs()[i].start);
        EXPECT_EQ(again.runs()[i].bytes, first.runs()[i].bytes);
    }
}

TEST(SccFileTest, PairAtFindsTheFramesPair) {
    const SCCFile scc = loaded("Scenarist_SCC V1.0\n00:00:00:10 9420 942c\n00:00:01:00 c1c2\n", TN_FR_25);
    const struct {
        std::uint32_t frame;
        bool found;
        // The first run starts at frame 10 with two pairs, so frame 12 is already outside it, and
        // 00:00:01:00 is frame 25. The bytes are compared only for a hit; what they hold after a
        // miss is left open.
        std::uint8_t b1, b2;
    } table[] = {{9, false, 0, 0},  {10, true, 0x94, 0x20}, {11, true, 0x94, 0x2C},
                 {12, false, 0, 0}, {25, true, 0xC1, 0xC2}, {26, false, 0, 0}};
    for (const auto& row : table) {
        std::uint8_t b1 = 0, b2 = 0;
        EXPECT_EQ(scc.pairAt(tnTimecode(row.frame, TN_FR_25), b1, b2), row.found) << row.frame;
        if (row.found) {
            EXPECT_EQ(b1, row.b1) << row.frame;
            EXPECT_EQ(b2, row.b2) << row.frame;
        }
    }
}

TEST(SccFileTest, TheSidecarIsFoundByTheMoviesName) {
    const std::filesystem::path folder = freshDir("sidecar");
    halvex::test::writeFile(folder / "Clip.scc", "Scenarist_SCC V1.0\n00:00:00:01 9420\n");
    // The first pattern splits Clip_001 into "Clip" and "001". The group \1 then goes into the
    // sidecar pattern, giving Clip\.scc, which finds Clip.scc in the folder.
    const auto scc = loadSccSidecar(L"Clip_001", L"(.*)_(\\d+)", wide(folder), L"\\1\\.scc", TN_FR_25);
    ASSERT_TRUE(scc);
    EXPECT_EQ(scc->runs().size(), 1u);
    halvex::test::CapturedLog log;
    // The pattern matches this name as well, but no Other.scc exists: the result is empty and the
    // movie's name is logged.
    EXPECT_FALSE(loadSccSidecar(L"Other_001", L"(.*)_(\\d+)", wide(folder), L"\\1\\.scc", TN_FR_25));
    EXPECT_NE(log.text().find("Failed to load .SCC file for movie [Other_001]"), std::string::npos);
}

// ffmpeg's SCC reader takes the file we write with the caption times we
// wrote; it counts 33 ms per frame number after the second.
TEST(SccFileTest, FfmpegReadsTheCaptionTimesWeWrite) {
    HALVEX_NEED_TOOLS("ffprobe");
    SCCFile scc;
    scc.setFrameRate(TN_FR_29_97);
    const struct {
        std::uint32_t frame;
        int pairs;
    } runs[] = {{30, 3}, {159, 2}, {1800, 1}, {107892, 4}};
    std::string expected;
    // Frame 159 is 5 s and 9 frames, so 5000 + 9 × 33 = 5297 ms. Frame 1800 reads as 00:01:00;02
    // and gives 60066, and frame 107892 is exactly one hour in drop-frame. A packet holds three
    // bytes for each pair, so three pairs make 9. The runs lie far enough apart to stay separate
    // packets.
    for (const auto& run : runs) {
        scc.setCurrentFrame(run.frame);
        for (int i = 0; i < run.pairs; ++i) scc.addFramePair(0x94, static_cast<std::uint8_t>(0x20 + i));
        const tnTimecode tc(run.frame, TN_FR_29_97);
        const long ms = ((tc.hours() * 60L + tc.minutes()) * 60 + tc.seconds()) * 1000 + tc.frames() * 33L;
        expected += std::to_string(ms) + "," + std::to_string(3 * run.pairs) + "\n";
    }
    const std::filesystem::path file = freshDir("ffscc") / "captions.scc";
    ASSERT_TRUE(scc.save(wide(file)));
    const auto probe = halvex::test::run(
        {"ffprobe", "-v", "error", "-show_entries", "packet=pts,size", "-of", "csv=p=0", file.string()});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    // Comparing the whole output also fixes the number of packets and their order.
    EXPECT_EQ(probe.out, expected);
}

}  // namespace
