// The AAF library's one-time load, through a loader of the tests' own and
// through the reader linked in.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AxEx.h"
#include "AxInit.h"
#include "CapturedLog.h"

namespace {

// Stands in for the real library and counts what AxInit asks of it. The counters are atomic
// because ensureLoaded() is called from several threads in the first test.
struct CountingLoader : AxInit::Loader {
    std::atomic<int> loads{0};
    std::atomic<int> registrations{0};
    std::atomic<int> unloads{0};
    tnResult answer = TN_S_OK;
    // Runs after the registration is counted, so one that throws still shows up in registrations.
    std::function<void()> onRegister;

    tnResult load() override {
        ++loads;
        return answer;
    }
    void registerPlugins() override {
        ++registrations;
        if (onRegister) onRegister();
    }
    void unload() override { ++unloads; }
};

// Counts lines whose whole text equals the given one; a line that merely contains it does not
// count.
int countOf(const halvex::test::CapturedLog& log, const std::string& text) {
    int count = 0;
    for (const auto& line : log.texts()) count += line == text;
    return count;
}

}  // namespace

TEST(AxInit, LoadsOnceAcrossThreadsAndUnloadsAtItsEnd) {
    CountingLoader loader;
    {
        // The inner scope ends AxInit while the loader is still alive, so the unload done by its
        // destructor can be counted afterwards.
        AxInit init(loader);
        std::vector<std::thread> threads;
        // Eight calls compete for one load. Whichever gets there first, the counts after the joins
        // must be 1 load and 1 registration.
        for (int i = 0; i < 8; ++i) threads.emplace_back([&] { init.ensureLoaded(); });
        for (auto& thread : threads) thread.join();
        EXPECT_TRUE(init.isLoaded());
        EXPECT_EQ(loader.loads, 1);
        EXPECT_EQ(loader.registrations, 1);
        init.ensureLoaded();
        EXPECT_EQ(loader.loads, 1);
        EXPECT_EQ(loader.unloads, 0);
    }
    EXPECT_EQ(loader.unloads, 1);

    // A holder that never loaded has nothing to give back, so its end must leave the unload count
    // at 0.
    CountingLoader unused;
    { AxInit never(unused); }
    EXPECT_EQ(unused.unloads, 0);
}

TEST(AxInit, AlreadyInitialisedIsAcceptedAndStillRegisters) {
    CountingLoader loader;
    // This code counts as success for load(): it leaves one info line in the log, and the plug-ins
    // are registered all the same.
    loader.answer = TN_E_AAF_ALREADY_INITIALISED;
    AxInit init(loader);
    halvex::test::CapturedLog log;
    init.ensureLoaded();
    EXPECT_TRUE(init.isLoaded());
    EXPECT_EQ(loader.registrations, 1);
    EXPECT_EQ(countOf(log, "AAF library already initialised"), 1);
    EXPECT_NE(log.text().find("info"), std::string::npos);
}

TEST(AxInit, FailuresPassAsTheAafLayersAndTheNextCallTriesAgain) {
    CountingLoader loader;
    loader.answer = TN_E_AAF_FILE_OPEN;
    AxInit init(loader);
    try {
        init.ensureLoaded();
        FAIL();
    } catch (const AxExHResult& e) {
        EXPECT_EQ(e.failedCode(), TN_E_AAF_FILE_OPEN);
    }
    EXPECT_FALSE(init.isLoaded());
    // A failed load stops ensureLoaded() before the registration step.
    EXPECT_EQ(loader.registrations, 0);

    // From here load() succeeds, so each failure below comes from the registration step. The same
    // AxInit is used on purpose: a failure must not stop later calls from trying again.
    loader.answer = TN_S_OK;
    struct Case {
        const char* name;
        std::function<void()> registration;
        std::function<void(AxInit&)> expect;
    };
    const Case cases[] = {
        {"a registration that hears already initialised is only logged",
         [] { aaf::throwFailure(TN_E_AAF_ALREADY_INITIALISED, L"registering"); },
         [](AxInit& init) {
             halvex::test::CapturedLog log;
             EXPECT_NO_THROW(init.ensureLoaded());
             EXPECT_EQ(countOf(log, "AAF library already initialised"), 1);
         }},
        {"a plain AAF-layer failure passes as it is", [] { aaf::throwText(L"plug-in missing"); },
         [](AxInit& init) {
             try {
                 init.ensureLoaded();
                 FAIL();
             } catch (const AxExHResult&) {
                 // The handler for coded failures stands before the AxEx one, so a failure that
                 // wrongly carries a code is reported here.
                 FAIL() << "no code was given";
             } catch (const AxEx& e) {
                 EXPECT_EQ(e.wideText(), L"plug-in missing");
             }
         }},
        {"any other failure becomes a plain AAF-layer one", [] { throw std::runtime_error("out of luck"); },
         [](AxInit& init) {
             try {
                 init.ensureLoaded();
                 FAIL();
             } catch (const AxEx& e) {
                 EXPECT_EQ(e.wideText(), L"Error initialising AAF Library");
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loader.onRegister = c.registration;
        c.expect(init);
        // Holds for the first case too: its failure is swallowed and logged, yet the object does
        // not count as loaded.
        EXPECT_FALSE(init.isLoaded());
    }
    loader.onRegister = nullptr;
    init.ensureLoaded();
    EXPECT_TRUE(init.isLoaded());
}

TEST(AxInit, TheLinkedReaderTellsASecondHolderItIsAlreadyInitialised) {
    // The program's own object may hold it already (another test loaded it).
    halvex::test::CapturedLog log;
    AxInit first;
    AxInit second;
    first.ensureLoaded();
    // May be 0 or 1, depending on whether something else in the process holds the library. The
    // test therefore checks the one line that second adds, not a fixed total.
    const int before = countOf(log, "AAF library already initialised");
    EXPECT_LE(before, 1);
    second.ensureLoaded();
    EXPECT_EQ(countOf(log, "AAF library already initialised"), before + 1);
    EXPECT_TRUE(first.isLoaded() && second.isLoaded());
}
