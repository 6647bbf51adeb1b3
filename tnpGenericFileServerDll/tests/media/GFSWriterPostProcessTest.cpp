// The writer's post-processing step: the destination's programs, real python3
// programs in a plugins folder, get the written file's path.
#include <gtest/gtest.h>

#include "../PostProcessSupport.h"
#include "FakeReaderClip.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnGFSWriterPlugin.h"

namespace {

// The type comes in as a plain number so that the cases below can mix kinds of entry; in them type
// 2 runs after the write and type 1 does not.
ExternalPlugin entry(std::int32_t type, const wchar_t* binary) {
    ExternalPlugin p;
    p.type = static_cast<EPluginType>(type);
    p.binary = binary;
    p.timeoutSecs = 30;
    return p;
}

TEST(GFSWriterPostProcess, ProgramsGetTheWrittenFileAndTheirResultIsTheTransfers) {
    HALVEX_NEED_TOOLS("python3");
    const auto root = halvex::test::freshDir("writerpost");
    const auto plugins = root / "plugins";
    std::filesystem::create_directories(plugins);
    const auto seen = root / "seen.txt";
    // Appending rather than overwriting makes each run leave its own line, so a repeated or
    // unexpected run shows up in the later comparisons.
    postprocess::writeProgram(plugins / "ok.py",
                              "import sys\nopen('" + seen.string() + "', 'a').write(sys.argv[1] + '\\n')\n");
    postprocess::writeProgram(plugins / "fail.py", "import sys\nsys.exit(3)\n");

    SrvrParam d;
    d.path = tnUtils::Strings::ToWide((root / "out").string());
    d.transportType = TRANSPORT_SMB;
    FakeReaderClip host;
    tnGFSWriterPlugin writer;
    // The entries name their programs by bare file name, so the writer needs this folder before
    // the first call.
    writer.setPluginFolder(plugins);

    // No POST_PROCESS entry: the write's own result stands.
    d.plugins = {{1, entry(1, L"ok.py")}};
    EXPECT_EQ(writer.postProcess(d, &host, L"F.mov", TN_S_OK), TN_S_OK);
    EXPECT_FALSE(std::filesystem::exists(seen));

    // Were the type 1 entry run, its exit code 3 would turn this result into a failure.
    d.plugins = {{3, entry(2, L"ok.py")}, {1, entry(1, L"fail.py")}};
    EXPECT_EQ(writer.postProcess(d, &host, L"F.mov", TN_S_OK), TN_S_OK);
    // The name is joined with no separator, so the transfer folder has to end in one.
    const std::string written = tnUtils::Strings::ToNarrow(d.transferFolder().str()) + "F.mov\n";
    EXPECT_EQ(halvex::test::readFile(seen), written);

    d.plugins = {{1, entry(2, L"fail.py")}, {2, entry(2, L"ok.py")}};
    EXPECT_EQ(writer.postProcess(d, &host, L"F.mov", TN_S_OK), TN_E_EXTERNAL_PROCESS_FAILED);
    EXPECT_EQ(halvex::test::readFile(seen), written);  // the second program never ran
}

}  // namespace
