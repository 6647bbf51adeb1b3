/*
 * Runs the transfer engine on job files and judges it by its exit code, by its output lines and by
 * the files it leaves behind. Most tests write their media and a job file into folders of their
 * own and start the program on that file through EngineProcess. The progress tests with a terminal
 * go through python3 instead, and the log tests call runJobFile in a forked child. The order
 * inside a test matters: the media come first, then the job that names them, then the run, and
 * only then the checks on output and files.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "EngineTestSupport.h"
#include "MediaProbe.h"
#include "StandaloneJob.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

using namespace engineTest;

namespace {

// A movie of two streams, 2 s at 25 frames per second, made by ffmpeg.
std::filesystem::path makeMovie(const std::filesystem::path& folder) {
    auto arguments = halvex::test::ffmpegPattern("320x240", "25", "2");
    // The sine tone is a second input and has to stand before the codec options. ffmpeg applies an
    // option to the next file named, so -c:v, -c:a and -shortest, coming after both inputs, belong
    // to the output file.
    for (const char* more : {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "mpeg4",
                             "-c:a", "pcm_s16le", "-shortest"}) {
        arguments.emplace_back(more);
    }
    return halvex::test::ffmpegMake(arguments, folder / "movie.mov");
}

// Sets up a job that copies movie.mov from one folder to another. gtest builds a new fixture
// object and calls SetUp for each test, so a test may rewrite the job file or remove the copy
// without disturbing the others.
class EngineJob : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "cmp");
        source = halvex::test::freshDir("src");
        destination = halvex::test::freshDir("dest");
        makeMovie(source);
        job = halvex::test::freshDir("job") / "copy.xml";
        halvex::test::writeFile(job, folderCopyJob(source, "movie.mov", destination));
    }

    std::filesystem::path source;
    std::filesystem::path destination;
    std::filesystem::path job;
};

TEST_F(EngineJob, ProgramCopiesAMovieBetweenTwoFolderServers) {
    EngineProcess engine({"-nologservice", "-loglevel", "7", "-job", job.string()});
    EXPECT_EQ(engine.exitCode(), 0) << engine.output();
    EXPECT_EQ(engine.count("Starting Halvex Transfer Engine (Standalone)"), 1u);
    EXPECT_EQ(engine.count("Clip completion message for MovieID 12"), 1u) << engine.output();
    EXPECT_EQ(engine.count("Halvex Engine finished."), 1u);
    const auto copy = destination / "movie.mov";
    ASSERT_TRUE(std::filesystem::exists(copy));
    // The counts follow from the length of 2 s: 2 x 25 gives 50 video frames, and 96000 audio
    // samples in blocks of 1024 make 93.75, so 94 with the short last one.
    EXPECT_EQ(probeStreams(copy), "video,50\naudio,94\n2.000000\n");
    // cmp exits with 0 only when every byte agrees. A copy that was wrapped anew could still pass
    // the stream counts above, but not this.
    EXPECT_EQ(halvex::test::run({"cmp", (source / "movie.mov").string(), copy.string()}).exitCode, 0);
}

// A job whose destination is its own source, by the same folder or through a
// link to it, is refused before anything is opened for writing: the source
// keeps every byte.
TEST_F(EngineJob, ADestinationThatIsTheSourceIsRefusedAndTheSourceKept) {
    const auto pristine = halvex::test::freshDir("pristine") / "movie.mov";
    // The engine is given the source folder as its destination, so the source can't vouch for
    // itself afterwards. This copy, kept in a folder the job doesn't name, is what it is compared
    // with.
    std::filesystem::copy_file(source / "movie.mov", pristine);
    const auto link = halvex::test::freshDir("linked") / "folder";
    std::filesystem::create_directory_symlink(source, link);
    // The first pass names the same folder twice. In the second the two paths differ as text and
    // meet only once the link is followed, so comparing path strings would not be enough to refuse
    // it.
    for (const auto& folder : {source, link}) {
        SCOPED_TRACE(folder.string());
        halvex::test::writeFile(job, folderCopyJob(source, "movie.mov", folder));
        EngineProcess engine({"-nologservice", "-loglevel", "6", "-job", job.string()});
        EXPECT_EQ(engine.exitCode(), 1) << engine.output();
        EXPECT_EQ(engine.count("(Source and destination are the same file)"), 1u) << engine.output();
        EXPECT_EQ(halvex::test::run({"cmp", pristine.string(), (source / "movie.mov").string()}).exitCode, 0);
        // Counts the entries of the source folder. movie.mov is the one expected; a temporary or
        // partial file left by the refused job would make it 2. The link lies in another folder
        // and doesn't count.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(source), std::filesystem::directory_iterator()), 1)
            << "nothing written beside it";
    }
}

// The job runs in a child of the test process, which has written the given
// log lines first: the exit code the program would give.
int jobExitCodeAfter(const std::filesystem::path& job, const std::function<void()>& logFirst) {
    // The child works on its own copy of the process memory, so an error it logs is not remembered
    // by the test process and can't fail a job run by a later call.
    const pid_t child = ::fork();
    if (child == 0) {
        TL_SetLogToConsole(false);
        logFirst();
        // The result becomes 0 or 1 and leaves through _exit, which skips the exit handlers and
        // static destructors inherited from the test process. The child must not return from here,
        // or it would go on running the tests a second time.
        const tnResult result = runJobFile(tnUtils::Strings::ToWide(job.string()));
        ::_exit(tnFailed(result) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code and gives -1. That equals neither 0 nor 1, so a
    // crash can't pass for the failure a test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(EngineJob, WarningsLeaveTheJobSucceededAnyErrorSinceStartUpFailsIt) {
    EXPECT_EQ(jobExitCodeAfter(job, [] { TL_WriteLog(4, L"HalvexEngine", L"a warning"); }), 0);
    // Removes the copy made by the first run, so that the last check of this test can be met only
    // by the second run.
    std::filesystem::remove(destination / "movie.mov");
    EXPECT_EQ(jobExitCodeAfter(job,
                               [] {
                                   TL_WriteLog(3, L"HalvexEngine", L"an error");
                                   // One error followed by 60 warnings puts the error at least 61
                                   // lines back. A verdict drawn from the last 50 lines alone
                                   // would see warnings only and let the job succeed.
                                   for (int i = 0; i < 60; ++i) TL_WriteLog(4, L"HalvexEngine", L"warning %d", i);
                               }),
              1)
        << "the error is older than the last 50 lines but still counts";
    // With the movie in place, the exit code of 1 comes from the earlier error and not from a copy
    // that failed.
    EXPECT_TRUE(std::filesystem::exists(destination / "movie.mov")) << "the copy itself succeeded";
}

// One unusable job and the reason the engine must log for it.
struct BadJobRow {
    // Becomes the end of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores, as gtest demands.
    const char* name;
    const char* text;    // nullptr: no file at all
    const char* logged;  // a piece of the line that says why
};

// The first three rows share one message, since a missing file, text that is no XML and a wrong
// root element all count as an unreadable job. Each later row is a job with a single thing wrong,
// such as no dest element or a word where videoWrapper needs a number, so that its message can be
// pinned to that cause. To add a row, change one thing only and quote a piece of the log line
// specific enough to tell it from the others.
const BadJobRow kBadJobRows[] = {
    {"Missing", nullptr, "Unable to read job file"},
    {"NotXml", "this is not XML <", "Unable to read job file"},
    {"NoTransform", "<?xml version=\"1.0\"?><Other/>", "Unable to read job file"},
    {"NoDestination",
     "<Transform><eMovieType>MOVIE_TYPE_FLAT</eMovieType><nOldMovieID>1</nOldMovieID><nNewMovieID>2</nNewMovieID>"
     "<src><PrimaryCredentials/><TransferCredentials/><serverNameType>GenericFileServer</serverNameType>"
     "<path>/tmp</path><file>a.mov</file><videoWrapper>0</videoWrapper></src><bAllowMixed>0</bAllowMixed>"
     "</Transform>",
     "XML failed to parse (Child tag \"dest\" not found recursively under \"Transform\""},
    {"NoFile",
     "<Transform><eMovieType>MOVIE_TYPE_FLAT</eMovieType><nOldMovieID>1</nOldMovieID><nNewMovieID>2</nNewMovieID>"
     "<src><PrimaryCredentials/><TransferCredentials/><serverNameType>GenericFileServer</serverNameType>"
     "<path>/tmp</path><file>a.mov</file><videoWrapper>0</videoWrapper></src>"
     "<dest><PrimaryCredentials/><TransferCredentials/><serverNameType>GenericFileServer</serverNameType>"
     "<path>/tmp</path><videoWrapper>0</videoWrapper></dest><bAllowMixed>0</bAllowMixed></Transform>",
     "Child tag \"file\" not found under \"dest\""},
    {"BogusMovieType",
     "<Transform><eMovieType>MOVIE_TYPE_MOV</eMovieType><nOldMovieID>1</nOldMovieID><nNewMovieID>2</nNewMovieID>"
     "<src><PrimaryCredentials/><TransferCredentials/><serverNameType>GenericFileServer</serverNameType>"
     "<path>/tmp</path><file>a.mov</file><videoWrapper>0</videoWrapper></src>"
     "<dest><PrimaryCredentials/><TransferCredentials/><serverNameType>GenericFileServer</serverNameType>"
     "<path>/tmp</path><file>a</file><videoWrapper>2</videoWrapper></dest><bAllowMixed>0</bAllowMixed></Transform>",
     "eMovieType \"MOVIE_TYPE_MOV\" under \"Transform\" is none of MOVIE_TYPE_FLAT"},
    {"WrapperWord",
     "<Transform><eMovieType>MOVIE_TYPE_FLAT</eMovieType><nOldMovieID>1</nOldMovieID><nNewMovieID>2</nNewMovieID>"
     "<src><PrimaryCredentials/><TransferCredentials/><serverNameType>GenericFileServer</serverNameType>"
     "<path>/tmp</path><file>a.mov</file><videoWrapper>0</videoWrapper></src>"
     "<dest><PrimaryCredentials/><TransferCredentials/><serverNameType>GenericFileServer</serverNameType>"
     "<path>/tmp</path><file>a</file><videoWrapper>MOV</videoWrapper></dest><bAllowMixed>0</bAllowMixed>"
     "</Transform>",
     "videoWrapper \"MOV\" under \"dest\" is no number"},
    {"UnknownOutputName",
     "<Transform><eMovieType>MOVIE_TYPE_FLAT</eMovieType><nOldMovieID>1</nOldMovieID><nNewMovieID>2</nNewMovieID>"
     "<src><PrimaryCredentials/><TransferCredentials/><serverNameType>GenericFileServer</serverNameType>"
     "<path>/tmp</path><file>a.mov</file><videoWrapper>0</videoWrapper><possibleOutputVideoTypes><vs><attr>"
     "<key>config name</key><type>0</type><valstr>ProRes Ultra</valstr></attr></vs></possibleOutputVideoTypes>"
     "</src><dest><PrimaryCredentials/><TransferCredentials/><serverNameType>GenericFileServer</serverNameType>"
     "<path>/tmp</path><file>a</file><videoWrapper>2</videoWrapper></dest><bAllowMixed>0</bAllowMixed></Transform>",
     "Unsupported video sampling name ProRes Ultra (the names are listed in HalvexEngine/job-files.md)"},
};

class EngineBadJob : public ::testing::TestWithParam<BadJobRow> {};

// At the default log level: the one line says what is wrong and where.
TEST_P(EngineBadJob, ExitsWithOneNamingTheCause) {
    const auto file = halvex::test::freshDir("bad") / "job.xml";
    // With a null text nothing is written, and the engine is given a path in an existing folder
    // where no file lies.
    if (GetParam().text) halvex::test::writeFile(file, GetParam().text);
    EngineProcess engine({"-nologservice", "-job", file.string()});
    EXPECT_EQ(engine.exitCode(), 1) << engine.output();
    const auto& lines = engine.lines();
    // Both pieces must stand in the same line, and in exactly one line: a cause logged below error
    // level fails the row, and so does one reported twice.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("ERROR") != std::string::npos &&
                                       line.find(GetParam().logged) != std::string::npos;
                            }),
              1)
        << engine.output();
    EXPECT_EQ(engine.count("Starting Halvex Transfer Engine"), 0u) << "no transfer begins";
}

// The generator names each test after its row rather than its index, for example
// Rows/EngineBadJob.ExitsWithOneNamingTheCause/NotXml.
INSTANTIATE_TEST_SUITE_P(Rows, EngineBadJob, ::testing::ValuesIn(kBadJobRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EngineProgram, UsageErrorExitsAtOnceAfterTheEarlierEchoes) {
    // -instance comes last so that no number can follow it. The two valid options before it are
    // echoed first, which shows that the arguments are handled from left to right.
    EngineProcess engine({"-oneshot", "-nologservice", "-instance"});
    EXPECT_EQ(engine.exitCode(), 1);
    // Compares the whole output, so any further line, such as a start message, would fail the
    // test.
    EXPECT_EQ(engine.lines(), (std::vector<std::string>{"Will not be endless", "Not logging to service",
                                                        "Expected number after -instance"}));
}

}  // namespace

// A flattened job between the stand-in plug-ins beside the program: the
// source's reader hands out a genealogy timeline, the destination wants the
// report.
TEST(EngineFlattenedJob, ProgramRunsAFlattenedTransferAndWritesTheGenealogyReport) {
    HALVEX_NEED_TOOLS("xmllint");
    const auto source = halvex::test::freshDir("flatjobsrc");
    const auto destination = halvex::test::freshDir("flatjobdest");
    const auto genealogy = halvex::test::freshDir("flatjobgen");
    // Builds a src or dest element. The text in more goes in just before the closing tag and has
    // to bring its own indentation and line end; an empty string adds nothing.
    auto server = [](const char* element, const char* type, const std::filesystem::path& folder, const char* file,
                     const std::string& more) {
        return std::string("  <") + element + ">\n    <PrimaryCredentials/>\n    <TransferCredentials/>\n" +
               "    <serverNameType>" + type + "</serverNameType>\n    <path>" + folder.string() + "</path>\n" +
               "    <file>" + file + "</file>\n    <videoWrapper>0</videoWrapper>\n" + more + "  </" + element + ">\n";
    };
    const auto job = halvex::test::freshDir("flatjob") / "flat.xml";
    halvex::test::writeFile(job,
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Transform>\n"
                            "  <eMovieType>MOVIE_TYPE_FLAT</eMovieType>\n  <nOldMovieID>11</nOldMovieID>\n"
                            "  <nNewMovieID>12</nNewMovieID>\n" +
                                server("src", "FlatSource", source, "source.mov",
                                       "    <serverAttributes>FAKE_GENEALOGY=timeline;</serverAttributes>\n") +
                                server("dest", "FlatWriter", destination, "a.mov",
                                       "    <GenealogyOutputPath>" + genealogy.string() + "</GenealogyOutputPath>\n") +
                                "  <bAllowMixed>false</bAllowMixed>\n</Transform>\n");

    EngineProcess engine({"-nologservice", "-loglevel", "7", "-job", job.string()});
    EXPECT_EQ(engine.exitCode(), 0) << engine.output();
    EXPECT_EQ(engine.count("Got genealogy from reader, writing report"), 1u) << engine.output();
    EXPECT_EQ(engine.count("Return following transfer statistics to the server"), 1u) << engine.output();
    // No a.mov is looked for here: the destination's side is judged by the record file in its
    // folder.
    EXPECT_TRUE(std::filesystem::exists(destination / "writer-record.txt"));
    // The report takes the destination's file name whole, ending included, and adds _gen.xml:
    // a.mov gives a.mov_gen.xml. It lies in the folder of GenealogyOutputPath, not beside the
    // movie.
    const auto report = genealogy / "a.mov_gen.xml";
    ASSERT_TRUE(std::filesystem::exists(report));
    EXPECT_EQ(halvex::test::run({"xmllint", "--noout", report.string()}).exitCode, 0);
}

namespace {

// A rewrap of an ffmpeg-made DV OP1a MXF of 100 frames into QuickTime.
class EngineJobProgress : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "python3");
        const auto source = halvex::test::freshDir("progresssrc");
        destination = halvex::test::freshDir("progressdest");
        // 4 s at 25 frames per second make the 100 frames that the progress tests look for by
        // number, so a change of rate or duration must be carried over to them. No output format
        // is given; ffmpeg takes it from the .mxf ending.
        halvex::test::ffmpegMake(
            {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=4", "-c:v", "dvvideo", "-pix_fmt", "yuv420p"},
            source / "movie.mxf");
        job = halvex::test::freshDir("progressjob") / "rewrap.xml";
        // The output name is given without an ending, and the finished movie is looked for as
        // promo.mov.
        halvex::test::writeFile(job, flatJob(source, "movie.mxf", familyOutput("dv"), destination, "promo", 2));
    }

    std::filesystem::path destination;
    std::filesystem::path job;
};

TEST_F(EngineJobProgress, ATerminalSeesOneProgressLineThatEndsAtEveryFrame) {
    // The program on a pseudo-terminal, its output copied by python3's pty.
    const auto result = halvex::test::run(
        {"python3", "-c", "import os, pty, sys; sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))",
         (halvex::test::buildBin() / "HalvexEngine").string(), "-nologservice", "-job", job.string()});
    // pty.spawn returns a wait status, which the python line turns into an exit code and passes
    // on, so this is the engine's own code and not just python3's.
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    // The leading carriage return takes the cursor back to the start of the line, so each update
    // overwrites the last one. The final update must have reached the last frame, 100 of 100.
    EXPECT_NE(result.out.find("\r100%  frame 100 of 100  "), std::string::npos) << result.out;
    // The escape sequence clears what a longer earlier text left to the right. The terminal layer
    // turns the program's newline into \r\n, which is why both characters are expected here.
    EXPECT_NE(result.out.find(" left\x1b[K\r\n"), std::string::npos) << "the line ends once:\n" << result.out;
    EXPECT_TRUE(std::filesystem::exists(destination / "promo.mov"));
}

// A transport stream states no length: the line counts its frames, with no
// length, share or time left made up, and ends on the frames written.
TEST(EngineJobProgressOfNoLength, ATransportStreamIsCountedToItsLastFrame) {
    HALVEX_NEED_TOOLS("ffmpeg", "python3");
    const auto source = halvex::test::freshDir("progresstssrc");
    const auto destination = halvex::test::freshDir("progresstsdest");
    // Again 4 s at 25 frames per second, so 100 frames, but in a container that doesn't announce
    // that number in advance.
    halvex::test::ffmpegMake({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=4", "-c:v", "mpeg2video",
                              "-pix_fmt", "yuv420p", "-f", "mpegts"},
                             source / "movie.ts");
    const auto job = halvex::test::freshDir("progresstsjob") / "rewrap.xml";
    halvex::test::writeFile(job, flatJob(source, "movie.ts", familyOutput("mpeg2"), destination, "out", 2));
    const auto result = halvex::test::run(
        {"python3", "-c", "import os, pty, sys; sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))",
         (halvex::test::buildBin() / "HalvexEngine").string(), "-nologservice", "-job", job.string()});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    // Only the closing update may say 100%, since by then the frames written are all there are.
    // The two spaces directly after the number show that no total follows it.
    EXPECT_NE(result.out.find("\r100%  frame 100  "), std::string::npos) << result.out;
    // Searches the entire output and not just the progress line, so any other message containing
    // this word between spaces would fail the test too.
    EXPECT_EQ(result.out.find(" of "), std::string::npos) << result.out;
    EXPECT_TRUE(std::filesystem::exists(destination / "out.mov"));
}

// Runs the same job as the terminal test, so the difference in output comes from where it is
// written and not from the transfer.
TEST_F(EngineJobProgress, APipeSeesNoProgressLine) {
    EngineProcess engine({"-nologservice", "-job", job.string()});
    ASSERT_EQ(engine.exitCode(), 0) << engine.output();
    EXPECT_EQ(engine.count("frame 100 of 100"), 0u) << engine.output();
    // Catches updates of any kind, including those for earlier frames, which the search for the
    // last frame's text would miss.
    EXPECT_EQ(engine.output().find('\r'), std::string::npos) << engine.output();
}

}  // namespace
