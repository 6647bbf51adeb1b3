/*
 * Feeds argument lists to readCommandLine and checks what comes back: the echo on one stream, the
 * complaint on the other, an optional exit code and the fields of EngineOptions. Log level, log
 * file and instance number live in the process rather than in the options, so those are read back
 * through the log and Instancing calls, and the fixture resets them around each case. A table
 * covers the messages, one call per row; the separate cases cover stored values, unknown arguments
 * and a real log file. The number parsing behind numeric values is tested last, on its own.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "EngineOptions.h"
#include "Instancing.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "TolvernLog.h"

namespace {

// The command line changes the process's log and instance settings as it is
// read: every case starts from and goes back to the test process's own.
class EngineCommandLine : public ::testing::Test {
protected:
    // The log file case writes its message at this same level and expects to find it, so the two
    // belong together.
    void SetUp() override { TL_ConfigChanged(5); }
    void TearDown() override {
        TL_ConfigChanged(5);
        TL_SetLogToFile(false, nullptr);
        TL_SetLogToConsole(false);
        TL_SetLogToService(false);
        // SetUp does not reset the instance, so a case that follows instance 3 or 4 relies on this
        // line.
        tnUtils::Instancing::setInstance(0);
    }
};

struct CommandLineRow {
    const char* name;
    // Without the program's own name: the first element is already read as an option.
    std::vector<std::wstring> arguments;
    std::string echoed;  // standard output, lines joined by '\n'
    std::string usage;   // standard error
    int exitCode;        // -1: none, the engine goes on
};

// Echoes come in argument order, and options match whatever their case. An option with a value
// takes the next argument unseen, even "-oneshot". If none is left, reading ends with 1, but
// earlier options have already acted: "-oneshot -instance" still echoes "Will not be endless".
const CommandLineRow kCommandLineRows[] = {
    {"Nothing", {}, "", "", -1},
    {"NoBonjour", {L"-nobonjour"}, "Bonjour will be disabled\n", "", -1},
    {"Testing", {L"-testing"}, "Testing flag set - will start admin http server\n", "", -1},
    {"Console", {L"-nologconsole", L"-nologservice"}, "Not logging to console\nNot logging to service\n", "", -1},
    {"CapitalsAndLaterWins", {L"-ENDLESS", L"-Oneshot"}, "Will be endless\nWill not be endless\n", "", -1},
    {"LevelWithoutDigits", {L"-loglevel", L"high"}, "Logging level 0\n", "", -1},
    {"LevelLeadingDigits", {L"-loglevel", L"7th"}, "Logging level 7\n", "", -1},
    {"Instance", {L"-instance", L"3"}, "Instance 3\n", "", -1},
    {"JobTakesAnyNextArgument", {L"-job", L"-oneshot"}, "Job file at \"-oneshot\"\n", "", -1},
    {"ReadyAndAccepted",
     {L"-ready", L"R 1", L"-accepted", L"Acc"},
     "Ready Event: \"R 1\"\nAccepted Event: \"Acc\"\n",
     "",
     -1},
    {"Parent", {L"-parent", L"4321"}, "parent: 4321\n", "", -1},
    {"LogfileLast", {L"-logfile"}, "", "Expected file path after -logfile\n", 1},
    {"LoglevelLast", {L"-loglevel"}, "", "Expected number after -loglevel\n", 1},
    {"InstanceLast", {L"-oneshot", L"-instance"}, "Will not be endless\n", "Expected number after -instance\n", 1},
    {"JobLast", {L"-job"}, "", "Expected file path after -job\n", 1},
    {"ReadyLast", {L"-ready"}, "", "Expected event name after -ready\n", 1},
    {"AcceptedLast", {L"-accepted"}, "", "Expected event name after -accepted\n", 1},
    {"ParentLast", {L"-parent"}, "", "Expected parent process ID after -parent\n", 1},
};

// WithParamInterface adds only GetParam; TestWithParam would bring in a second ::testing::Test
// base beside the fixture's.
class EngineCommandLineRows : public EngineCommandLine, public ::testing::WithParamInterface<CommandLineRow> {};

TEST_P(EngineCommandLineRows, EchoesEachOptionAndStopsAtAMissingValue) {
    const auto& row = GetParam();
    EngineOptions options;
    std::ostringstream out;
    std::ostringstream err;
    const auto exitCode = readCommandLine(row.arguments, options, out, err);
    EXPECT_EQ(out.str(), row.echoed);
    EXPECT_EQ(err.str(), row.usage);
    // An empty result becomes -1, which is why no row can use -1 as a real exit code.
    EXPECT_EQ(exitCode.value_or(-1), row.exitCode);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, EngineCommandLineRows, ::testing::ValuesIn(kCommandLineRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A mistyped option, a double dash or a bare job file name would otherwise
// start a listening engine with nothing said.
TEST_F(EngineCommandLine, ArgumentsThatAreNoOptionAreNamedOnStandardErrorAndSkipped) {
    EngineOptions options;
    std::ostringstream out;
    std::ostringstream err;
    // "--job" takes no value, so "job.xml" is reported by itself. "-nobonjour" stands last to show
    // that reading goes on after four unknown arguments.
    EXPECT_FALSE(readCommandLine({L"--job", L"job.xml", L"-jbo", L"--help", L"-nobonjour"}, options, out, err));
    EXPECT_EQ(out.str(), "Bonjour will be disabled\n");
    EXPECT_TRUE(options.jobFile.empty());
    // Begins with the quote that closes the argument's name. A new option, or a changed order,
    // must be reflected here.
    const std::string known =
        "\"; the options are: -nobonjour -logfile <value> -nologconsole -nologservice -endless -oneshot -loglevel "
        "<value> -instance <value> -job <value> -testing -ready <value> -accepted <value> -parent <value>\n";
    EXPECT_EQ(err.str(), "Ignoring unknown argument \"--job" + known + "Ignoring unknown argument \"job.xml" + known +
                             "Ignoring unknown argument \"-jbo" + known + "Ignoring unknown argument \"--help" + known);
}

TEST_F(EngineCommandLine, OptionsLandInTheirFieldsAndTheLaterOneWins) {
    EngineOptions options;
    std::ostringstream sink;
    // The default has to be checked before "-accepted" replaces it below.
    EXPECT_EQ(options.acceptedEventName, L"HALVEX_ENGINE_STARTED_TRANSFER");
    EXPECT_FALSE(readCommandLine({L"-endless", L"-job", L"a.xml", L"-JOB", L"b.xml", L"-ready", L"up", L"-accepted",
                                  L"took", L"-parent", L"12x", L"-parent", L"77", L"-instance", L"4"},
                                 options, sink, sink));
    EXPECT_TRUE(options.endless);
    EXPECT_EQ(options.jobFile, L"b.xml");
    EXPECT_EQ(options.readyEventName, L"up");
    EXPECT_EQ(options.acceptedEventName, L"took");
    EXPECT_EQ(options.parentProcessId, 77u);
    EXPECT_EQ(tnUtils::Instancing::currentInstance(), 4u);
    // Reuses the same options, so endless must go from true back to false; level 6 differs from
    // the fixture's 5.
    EXPECT_FALSE(readCommandLine({L"-oneshot", L"-loglevel", L"6"}, options, sink, sink));
    EXPECT_FALSE(options.endless);
    EXPECT_EQ(TL_GetLogLevel(), 6);
}

TEST_F(EngineCommandLine, LogFileOptionOpensTheFileAndQuotesItsPath) {
    // The space in the name shows that the path stays one argument.
    const auto file = halvex::test::freshDir("engine-log") / "engine log.txt";
    EngineOptions options;
    std::ostringstream out;
    std::ostringstream err;
    readCommandLine({L"-logfile", tnUtils::Strings::ToWide(file.string())}, options, out, err);
    EXPECT_EQ(out.str(), "Log file at \"" + file.string() + "\"\n");
    TL_WriteLog(5, L"HalvexEngine", L"written to the file");
    // Read while logging is still on, so the message must have reached the file when TL_WriteLog
    // returns.
    EXPECT_NE(halvex::test::readFile(file).find("written to the file"), std::string::npos);
}

// Parsing stops at the first character that is no digit: "12ab3" gives 12, and the 3 is lost. A
// sign is no digit either, so "-5" gives 0, the same as empty text.
TEST(EngineNumbers, LeadingDigitsOnly) {
    EXPECT_EQ(leadingNumber(L""), 0u);
    EXPECT_EQ(leadingNumber(L"abc"), 0u);
    EXPECT_EQ(leadingNumber(L"-5"), 0u);
    EXPECT_EQ(leadingNumber(L"60806"), 60806u);
    EXPECT_EQ(leadingNumber(L"12ab3"), 12u);
}

}  // namespace
