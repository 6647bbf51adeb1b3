#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "EngineStartup.h"
#include "TestSupport.h"

namespace {

// The check runs in a child, traced by this process or not: its exit code
// says what it saw.
int debuggerSeenByChild(bool traced) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
        ::_exit(isDebuggerAttached() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EngineStartup, ATracedEngineSeesItsDebugger) {
    EXPECT_EQ(debuggerSeenByChild(false), 0);
    EXPECT_EQ(debuggerSeenByChild(true), 1);
}

TEST(EngineStartup, CoderModulePathOnlyForAFolderThatHoldsCoderModules) {
    ::unsetenv("MAGICK_CODER_MODULE_PATH");
    const auto plain = halvex::test::freshDir("no-coders");
    halvex::test::writeFile(plain / "png.so", "not described");
    setCoderModulePath(plain);
    EXPECT_EQ(std::getenv("MAGICK_CODER_MODULE_PATH"), nullptr);

    const auto coders = halvex::test::freshDir("coders");
    halvex::test::writeFile(coders / "png.la", "dlname='png.so'\n");
    setCoderModulePath(coders);
    ASSERT_NE(std::getenv("MAGICK_CODER_MODULE_PATH"), nullptr);
    EXPECT_EQ(std::string(std::getenv("MAGICK_CODER_MODULE_PATH")), coders.string());
    ::unsetenv("MAGICK_CODER_MODULE_PATH");
}

}  // namespace

namespace {

std::string neededLibraries(const std::filesystem::path& file) {
    const auto dynamic = halvex::test::run({"readelf", "-d", file.string()});
    EXPECT_EQ(dynamic.exitCode, 0) << file << dynamic.err;
    std::string needed;
    std::istringstream lines(dynamic.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(NEEDED)") != std::string::npos) needed += line.substr(line.find('[')) + "\n";
    }
    return needed;
}

// Every job starts a process: the image library and all it brings load only
// where a graphic is rendered, in the image module, never at start.
TEST(EngineStartup, TheEngineAndItsFilePluginLinkNoImageLibrary) {
    HALVEX_NEED_TOOLS("readelf");
    const auto bin = halvex::test::buildBin();
    for (const char* file : {"HalvexEngine", "tnpGenericFileServer.so"}) {
        const std::string needed = neededLibraries(bin / file);
        EXPECT_NE(needed.find("libtnUtils.so"), std::string::npos) << file << "\n" << needed;
        EXPECT_EQ(needed.find("Magick"), std::string::npos) << file << "\n" << needed;
    }
    EXPECT_NE(neededLibraries(bin / "libtnGraphicImaging.so").find("libMagick++"), std::string::npos);
}

// Nor FFmpeg's libraries (some 85 with what they bring): the codec adapter and
// the picture scaler load them at their first use, so a job that runs no codec
// (a copy) never does.
TEST(EngineStartup, TheEngineLinksNoFFmpegLibrary) {
    HALVEX_NEED_TOOLS("readelf");
    const std::string needed = neededLibraries(halvex::test::buildBin() / "HalvexEngine");
    EXPECT_NE(needed.find("libtnUtils.so"), std::string::npos) << needed;
    for (const char* library : {"libavcodec", "libavutil", "libswscale", "libswresample", "libavformat"}) {
        EXPECT_EQ(needed.find(library), std::string::npos) << library << "\n" << needed;
    }
}

// A program finds the system's libraries where the loader looks for them and
// ours beside itself, never in the folder it was started from: an empty
// entry of its search path would be that folder, and any library left there
// would be loaded into a service.
TEST(EngineStartup, ProgramsAndModulesSearchOnlyTheirOwnFolderForLibraries) {
    HALVEX_NEED_TOOLS("readelf");
    std::vector<std::string> command{"readelf", "-d", "-W"};
    for (const auto& entry : std::filesystem::directory_iterator(halvex::test::buildBin())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        constexpr char kElf[4] = {0x7f, 'E', 'L', 'F'};
        char magic[4] = {};
        if (in.read(magic, 4) && std::equal(magic, magic + 4, kElf)) command.push_back(entry.path().string());
    }
    ASSERT_GT(command.size(), 10u);
    const auto dynamic = halvex::test::run(command);
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err;
    std::istringstream lines(dynamic.out);
    std::string file;
    std::size_t paths = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("File: ")) file = line.substr(6);
        if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos) continue;
        ++paths;
        // Each entry the folder of the file or one beside it (a test's own
        // folder of stand-ins reaches bin/ as $ORIGIN/..): no empty entry, no
        // path that is relative to the current folder or names the build's.
        const std::string path = line.substr(line.find('[') + 1, line.rfind(']') - line.find('[') - 1);
        for (std::size_t from = 0;;) {
            const std::size_t colon = path.find(':', from);
            const std::string entry = path.substr(from, colon - from);
            EXPECT_TRUE(entry == "$ORIGIN" || entry.starts_with("$ORIGIN/")) << file << ": \"" << entry << "\"";
            if (colon == std::string::npos) break;
            from = colon + 1;
        }
    }
    EXPECT_GT(paths, 10u) << dynamic.out.substr(0, 2000);
}

}  // namespace

namespace {

// The functions an archive of ours defines itself: its strong text symbols.
// Inline functions and templates (weak) may be compiled into any module that
// uses a header, so only what a library alone can hold counts.
std::set<std::string> definedFunctions(const std::filesystem::path& file, bool strongOnly) {
    const auto listed = halvex::test::run({"nm", "--defined-only", file.string()});
    EXPECT_EQ(listed.exitCode, 0) << file << listed.err;
    std::set<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (!(fields >> address >> kind >> name)) continue;
        const bool text = kind == "T" || (!strongOnly && kind == "t");
        if (text) names.insert(name);
    }
    return names;
}

// The engine drives plug-ins through the plug-in kit's interfaces only: no
// code of the file-server plug-in, nor of the container formats it reads and
// writes, is linked into the program (a plug-in's code runs from its own
// module, loaded by name).
TEST(EngineStartup, TheEngineHoldsNoCodeOfThePluginOrOfTheFormats) {
    HALVEX_NEED_TOOLS("nm");
    const auto bin = halvex::test::buildBin();
    const std::set<std::string> engine = definedFunctions(bin / "HalvexEngine", false);
    ASSERT_FALSE(engine.empty());
    for (const char* archive :
         {"libtnpGenericFileServerCode.a", "libMXF.a", "libquicktime.a", "libGXF.a", "libmpeg.a"}) {
        const std::set<std::string> own = definedFunctions(bin.parent_path() / "lib" / archive, true);
        EXPECT_GT(own.size(), 20u) << archive;
        std::vector<std::string> shared;
        std::set_intersection(own.begin(), own.end(), engine.begin(), engine.end(), std::back_inserter(shared));
        EXPECT_TRUE(shared.empty()) << archive << " code in the engine, first: " << shared.front();
    }
}

}  // namespace
