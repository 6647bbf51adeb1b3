#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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
