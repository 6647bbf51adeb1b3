/*
 * Tests three process-wide services: crash places primed by name, a status text, and a lock per
 * title that tells whether another copy runs. What one process can show is checked in place. A
 * crash, a lock seen from outside and the death of a lock's holder need a second process, so those
 * tests start the tnutils-probe program and judge its exit code and output.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "PlannedCrash.h"
#include "ProcessStatus.h"
#include "SingleInstance.h"
#include "TestSupport.h"

namespace test = halvex::test;
using tnUtils::SingleAppInstance::SingleInstance;

namespace {
std::string probe() { return (test::buildBin() / "tnutils-probe").string(); }

// Whether a separate process finds another copy running under the title.
std::string askFromAnotherProcess(const std::string& title) {
    // The probe answers "another" or "first" and a newline; the exit code is checked apart, so a
    // probe that fails is reported with its error output.
    const auto result = test::run({probe(), "instance-check", title});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}
}  // namespace

TEST(PlannedCrash, PrimedPlacesMatchWithoutCase) {
    using namespace tnUtils::Crashing;
    EXPECT_FALSE(shouldCrash(L"MainLoop"));
    primeCrash(L"MainLoop");
    EXPECT_TRUE(shouldCrash(L"mainloop"));
    EXPECT_FALSE(shouldCrash(L"other"));
    crashIfRequired(L"other");  // not primed: returns
    // A third spelling shows that removal ignores case just as the lookup does.
    defuseCrash(L"MAINLOOP");
    EXPECT_FALSE(shouldCrash(L"MainLoop"));
    defuseCrash(L"never primed");
}

TEST(PlannedCrash, APrimedPlaceEndsTheProcessWithExitCodeOne) {
    // The first name is primed and the second is the place reached, so the two spellings must
    // match for the process to end.
    const auto crashed = test::run({probe(), "crash", "Election", "ELECTION"});
    EXPECT_EQ(crashed.exitCode, 1);
    EXPECT_EQ(crashed.out.find("survived"), std::string::npos) << "nothing runs after the crash";
    EXPECT_NE(crashed.err.find("Planned crash at \"ELECTION\""), std::string::npos) << crashed.err;

    // The control run: a different place is reached, so the probe goes on to its last line.
    const auto passed = test::run({probe(), "crash", "Election", "Replication"});
    EXPECT_EQ(passed.exitCode, 0);
    EXPECT_NE(passed.out.find("Priming crash for \"Election\"\n"), std::string::npos) << passed.out;
    EXPECT_TRUE(passed.out.ends_with("\nsurvived\n")) << passed.out;
}

TEST(ProcessStatus, StartsInitialisingAndKeepsTheLastText) {
    EXPECT_EQ(tnUtils::ProcessStatus::status(), L"intialising");
    tnUtils::ProcessStatus::status(L"ready");
    EXPECT_EQ(tnUtils::ProcessStatus::status(), L"ready");
}

TEST(SingleInstance, OtherProcessesAreRefusedWhileTheFirstLives) {
    const std::string title = "Halvex Client";
    {
        // The inner scope ends the lock's life before the last question, which must then get
        // "first".
        SingleInstance first;
        ASSERT_FALSE(first.isAnotherRunning(L"Halvex Client"));
        EXPECT_EQ(askFromAnotherProcess(title), "another\n");
        EXPECT_EQ(askFromAnotherProcess("Halvex Configurator"), "first\n") << "titles are separate";
        // A second object in the same process is refused as well, so the lock belongs to the
        // object and not to the process.
        SingleInstance sameProcess;
        EXPECT_TRUE(sameProcess.isAnotherRunning(L"Halvex Client"));
    }
    EXPECT_EQ(askFromAnotherProcess(title), "first\n");
}

TEST(SingleInstance, TheLockIsFreedWhenTheHolderDies) {
    test::Child holder({probe(), "instance-hold", "Halvex Client"});
    ASSERT_TRUE(holder.started());
    // Waiting for this line makes sure the holder has the lock before anyone else asks for it.
    ASSERT_EQ(holder.readLine(), "first");
    {
        SingleInstance second;
        EXPECT_TRUE(second.isAnotherRunning(L"Halvex Client"));
    }
    // SIGKILL lets no destructor run, so the release has to come from the system; wait reports it
    // as 128 + 9 = 137.
    ASSERT_TRUE(holder.signal(SIGKILL));
    ASSERT_EQ(holder.wait(), 128 + SIGKILL);
    SingleInstance next;
    EXPECT_FALSE(next.isAnotherRunning(L"Halvex Client"));
}

TEST(SingleInstance, TitlesCannotReachOutsideTheLockFolder) {
    const std::filesystem::path runtime = std::getenv("XDG_RUNTIME_DIR");
    SingleInstance odd;
    EXPECT_FALSE(odd.isAnotherRunning(L"../escape"));
    // The odd title still works as a lock between processes; it just must not become a path that
    // climbs out of the folder.
    EXPECT_EQ(askFromAnotherProcess("../escape"), "another\n");
    EXPECT_FALSE(std::filesystem::exists(runtime / "escape Startup Mutex.lock"));
    EXPECT_FALSE(std::filesystem::exists(runtime / "escape Startup Mutex"));
}
