// The source's external pre-processing programs, run by the reader's thread
// before the source's parse.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "CapturedLog.h"
#include "ReaderTestSupport.h"
#include "StringUtilities.h"
#include "TestSupport.h"

using namespace readerTest;
using tnUtils::Strings::ToWide;

namespace {

// Writes its arguments, one a line, beside itself, then exits with the code
// its name ends in before its extension (0 for a name without a digit there).
const char* const kProgram =
    "import sys, os\n"
    "open(sys.argv[0] + '.args', 'w').write('\\n'.join(sys.argv[1:]))\n"
    "last = os.path.splitext(sys.argv[0])[0][-1]\n"
    "sys.exit(int(last) if last.isdigit() else 0)\n";

// delays is declared before rig and so outlives it: the short failure pause is set before the
// reader exists and still holds while the rig's destructor releases it.
class PreProcessor : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("python3");
        std::filesystem::create_directories(plugins);
        // All three share one body, so the name alone sets the exit code: pass0 gives 0, fail1
        // gives 1, and VORNMetadataPreProcessor ends in a letter and gives 0.
        for (const char* name : {"pass0.py", "fail1.py", "VORNMetadataPreProcessor.exe"}) {
            const auto program = plugins / name;
            halvex::test::writeFile(program, "#!/usr/bin/env python3\n" + std::string(kProgram));
            ::chmod(program.c_str(), 0755);
        }
        rig.reader.setPluginFolder(plugins);
        rig.source->description = description(sd10(), 5);
    }

    // The map key sets the program's place in the run, and a second program under the same key
    // would replace the first.
    void addProgram(std::int32_t key, const wchar_t* binary) {
        ExternalPlugin program;
        program.type = TYPE_PREPROCESSOR;
        program.binary = binary;
        program.initParam = L"init";
        program.timeoutSecs = 30;
        rig.record.plugins[key] = program;
    }

    // The name includes its extension, so pass0.py is looked up as pass0.py.args, a file that
    // exists only once the script has run.
    std::string argumentsOf(const char* program) const {
        return halvex::test::readFile(plugins / (std::string(program) + ".args"));
    }

    std::filesystem::path plugins = halvex::test::freshDir("pre") / "plugins";
    ShortDelays delays{{L"HalvexEngine.PreProcessorFailurePause", 10}};
    ReaderRig rig;
};

}  // namespace

TEST_F(PreProcessor, ProgramsRunInKeyOrderOnTheSourceFileBeforeTheParse) {
    addProgram(2, L"pass0.py");
    ASSERT_EQ(rig.reader.parse(rig.record, rig.info, rig.buffers, L"renamed", L""), 0);
    // The first argument joins the record's path and file, \tmp and source.mxf; name and value
    // pairs follow, the last value being the fourth argument of parse.
    EXPECT_EQ(argumentsOf("pass0.py"),
              "\\tmp\\source.mxf\n/Phase\nPRE_PROCESS\n/ConfigurationURL\ninit\n/DEST_FILENAME\nrenamed");
    EXPECT_EQ(rig.source->callsOf("parse").size(), 1u);
}

TEST_F(PreProcessor, AFailingProgramEndsTheParseWithItsCode) {
    halvex::test::CapturedLog log;
    addProgram(1, L"fail1.py");
    addProgram(2, L"pass0.py");
    EXPECT_EQ(rig.parse(), TN_E_EXTERNAL_PROCESS_FAILED);
    EXPECT_TRUE(log.contains("External plugin failure - aborting transfer"));
    EXPECT_TRUE(rig.source->callsOf("parse").empty()) << "the source is never parsed";
    EXPECT_FALSE(std::filesystem::exists(plugins / "pass0.py.args")) << "the first failure ends the list";
}

TEST_F(PreProcessor, AMetadataSourceAddsItsOwnPreProcessor) {
    // No program is added by hand: the attribute alone brings in the script, and its value arrives
    // where initParam does for the others.
    rig.record = sourceRecord(L"VORN_METADATA_SOURCE=newsfeed;");
    ASSERT_EQ(rig.parse(), 0);
    const std::string arguments = argumentsOf("VORNMetadataPreProcessor.exe");
    EXPECT_NE(arguments.find("/ConfigurationURL\nnewsfeed"), std::string::npos) << arguments;
}

TEST_F(PreProcessor, WithoutASourceFileAPreProcessorCannotRun) {
    halvex::test::CapturedLog log;
    addProgram(1, L"pass0.py");
    // Only the file name is emptied; the path stays set and is not enough.
    rig.record.file = L"";
    EXPECT_EQ(rig.parse(), TN_E_FAIL);
    EXPECT_TRUE(log.contains("Calling external with no source file name"));
}
