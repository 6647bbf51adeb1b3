// The worked examples of the job-file page (HalvexEngine/job-files.md), run
// exactly as the page writes them, from a folder holding in/news.mxf and out,
// judged by ffprobe and cmp.

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "MediaProbe.h"

using namespace engineTest;

namespace {

// The job text the page gives under "<!-- example: NAME -->".
std::string pageExample(const std::string& name) {
    const std::string page = halvex::test::readFile(halvex::test::buildBin() / "job-files.md");
    const std::string mark = "<!-- example: " + name + " -->\n```xml\n";
    const auto begin = page.find(mark);
    if (begin == std::string::npos) return {};
    const auto from = begin + mark.size();
    return page.substr(from, page.find("```", from) - from);
}

std::string probe(const std::filesystem::path& movie, const std::string& entries) {
    const auto seen =
        halvex::test::run({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", movie.string()});
    EXPECT_EQ(seen.exitCode, 0) << seen.err;
    return seen.out;
}

struct ExampleRow {
    const char* name;
    const char* output;   // in out/
    const char* streams;  // ffprobe: codec, profile, width, height of each stream (sound, time code)
};

const ExampleRow kExamples[] = {
    {"copy", "news.mxf", nullptr},
    {"rewrap", "news.mov", "dvvideo,unknown,720,576\npcm_s16be,unknown\nunknown,unknown\n"},
    {"transcode", "news-hq.mov", "prores,HQ,720,576\npcm_s16be,unknown\nunknown,unknown\n"},
};

class EngineJobExamples : public ::testing::TestWithParam<ExampleRow> {};

TEST_P(EngineJobExamples, RunAsThePageWritesThem) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "cmp");
    const ExampleRow& row = GetParam();
    const std::string job = pageExample(row.name);
    ASSERT_FALSE(job.empty()) << "no example " << row.name << " on the page";
    const auto folder = halvex::test::freshDir(std::string("example-") + row.name);
    std::filesystem::create_directories(folder / "in");
    std::filesystem::create_directories(folder / "out");
    const auto made =
        halvex::test::ffmpegMake({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=2", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "dvvideo", "-pix_fmt",
                                  "yuv420p", "-c:a", "pcm_s16le", "-shortest"},
                                 folder / "news.mxf");
    std::filesystem::copy_file(made, folder / "in" / "news.mxf");
    halvex::test::writeFile(folder / "job.xml", job);

    EngineProcess engine({"-nologservice", "-job", "job.xml"}, "0.5", folder);
    ASSERT_EQ(engine.exitCode(60s), 0) << engine.output();
    const auto output = folder / "out" / row.output;
    ASSERT_TRUE(std::filesystem::exists(output)) << engine.output();
    if (!row.streams) {
        EXPECT_EQ(halvex::test::run({"cmp", (folder / "in" / "news.mxf").string(), output.string()}).exitCode, 0);
        return;
    }
    EXPECT_EQ(probe(output, "stream=codec_name,profile,width,height"), row.streams);
    EXPECT_EQ(probeStreams(output), "video,50\naudio,97\ndata,N/A\n2.000000\n");
}

INSTANTIATE_TEST_SUITE_P(Page, EngineJobExamples, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return std::string(info.param.name); });

// The rewrap into folders that are not there yet: the writer makes them, and
// the free space is that of the disk they will be on, so the job succeeds
// with no error logged.
TEST(EngineJobIntoNewFolders, TheMovieIsWrittenAndNothingFails) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    std::string job = pageExample("rewrap");
    const std::string out = "<path>out</path>";
    ASSERT_NE(job.find(out), std::string::npos);
    job.replace(job.find(out), out.size(), "<path>out/2026/december</path>");
    const auto folder = halvex::test::freshDir("example-newfolders");
    std::filesystem::create_directories(folder / "in");
    const auto made = halvex::test::ffmpegMake(
        {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=1", "-c:v", "dvvideo", "-pix_fmt", "yuv420p"},
        folder / "news.mxf");
    std::filesystem::copy_file(made, folder / "in" / "news.mxf");
    halvex::test::writeFile(folder / "job.xml", job);
    EngineProcess engine({"-nologservice", "-job", "job.xml"}, "0.5", folder);
    EXPECT_EQ(engine.exitCode(60s), 0) << engine.output();
    EXPECT_EQ(engine.count("ERROR"), 0u) << engine.output();
    EXPECT_EQ(probeStreams(folder / "out/2026/december/news.mov"), "video,25\ndata,N/A\n1.000000\n");
}

}  // namespace

namespace {

// DV from an OP1a MXF into D-10, which holds IMX alone: refused before any
// file is made, saying why.
TEST(EngineJobRefusals, DvIntoD10LeavesNothing) {
    HALVEX_NEED_TOOLS("ffmpeg");
    std::string job = pageExample("rewrap");
    const std::string wrapper = "<videoWrapper>2</videoWrapper>";
    ASSERT_NE(job.find(wrapper), std::string::npos);
    job.replace(job.find(wrapper), wrapper.size(), "<videoWrapper>64</videoWrapper>");
    const auto folder = halvex::test::freshDir("example-d10");
    std::filesystem::create_directories(folder / "in");
    std::filesystem::create_directories(folder / "out");
    const auto made = halvex::test::ffmpegMake(
        {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=1", "-c:v", "dvvideo", "-pix_fmt", "yuv420p"},
        folder / "news.mxf");
    std::filesystem::copy_file(made, folder / "in" / "news.mxf");
    halvex::test::writeFile(folder / "job.xml", job);
    EngineProcess engine({"-nologservice", "-job", "job.xml"}, "0.5", folder);
    EXPECT_EQ(engine.exitCode(60s), 1) << engine.output();
    EXPECT_EQ(engine.count("D-10 (wrapper 0x40) holds IMX video only; the video to write is dv"), 1u)
        << engine.output();
    EXPECT_TRUE(std::filesystem::is_empty(folder / "out")) << "nothing is left";
}

}  // namespace
