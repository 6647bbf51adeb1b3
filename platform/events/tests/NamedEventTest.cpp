/*
 * Tests named events across handles, processes and namespaces. A helper program plays the other
 * process: it sets an event, waits on it, or creates it and holds it until killed, and its exit
 * code or first output line tells the test what happened. Names carry the process id, so test
 * processes running side by side do not meet. The kill tests rely on a fixed order: read the
 * helper's line, kill it, wait for it, then look at the files it left.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

#include <csignal>
#include <system_error>
#include <thread>

#include "NamedEvent.h"
#include "StringUtilities.h"
#include "TestSupport.h"

using namespace halvex::platform;
using namespace std::chrono_literals;

namespace {

std::string helper() { return (halvex::test::buildBin() / "platform_events_helper").string(); }

// A name no other test process uses.
std::wstring uniqueName(const std::wstring& stem) { return stem + std::to_wstring(::getpid()); }

}  // namespace

TEST(NamedEvent, OpeningAMissingNameFails) {
    EXPECT_FALSE(NamedEvent::open(uniqueName(L"HalvexKillEvent")));
    EXPECT_FALSE(NamedEvent::open(L""));
    // An empty name is a plain failure for open but an exception for create, which has no empty
    // result to return.
    EXPECT_THROW(NamedEvent::create(L"", ResetMode::Manual), std::system_error);
}

TEST(NamedEvent, AnotherProcessSetsTerminateEvent) {
    const std::wstring name = uniqueName(L"terminate_");
    auto event = NamedEvent::create(name, ResetMode::Auto);
    EXPECT_TRUE(event.created());
    EXPECT_FALSE(event.wait(0ms));

    const std::string narrow = tnUtils::Strings::ToUtf8(name);
    // The helper runs on its own thread, so this one can already be waiting when the signal comes.
    std::thread other([&] { EXPECT_EQ(halvex::test::run({helper(), "set", narrow}).exitCode, 0); });
    EXPECT_TRUE(event.wait(10s));
    other.join();
    EXPECT_FALSE(event.isSignalled()) << "the wait took the auto-reset event";

    // And the other way round: this process sets, another waits.
    std::thread waiter([&] { EXPECT_EQ(halvex::test::run({helper(), "wait", narrow, "10000"}).exitCode, 0); });
    // The set may come before the helper has opened the event; the signalled state holds until a
    // wait takes it, so either order passes.
    event.set();
    waiter.join();
    EXPECT_EQ(halvex::test::run({helper(), "wait", narrow, "0"}).exitCode, 1) << "taken by the other process";
    // Exit code 2 means the helper found no event: one more letter makes another name.
    EXPECT_EQ(halvex::test::run({helper(), "set", narrow + "x"}).exitCode, 2);
}

TEST(NamedEvent, HandlesShareOneStateAndTheCreatorRemovesTheName) {
    const std::wstring name = uniqueName(L"HalvexKillEvent");
    std::optional<NamedEvent> opened;
    {
        auto creator = NamedEvent::create(name, ResetMode::Manual);
        // Asks for auto reset and a signalled start; both must be ignored because the event
        // exists.
        auto second = NamedEvent::create(name, ResetMode::Auto, true);
        EXPECT_TRUE(creator.created());
        EXPECT_FALSE(second.created());
        EXPECT_EQ(second.mode(), ResetMode::Manual) << "an existing event keeps its mode";
        EXPECT_FALSE(second.isSignalled()) << "and its state";
        opened = NamedEvent::open(name);
        ASSERT_TRUE(opened);

        opened->set();
        EXPECT_TRUE(creator.wait(0ms));
        EXPECT_TRUE(creator.wait(0ms)) << "manual reset";
        creator.reset();
        EXPECT_FALSE(second.isSignalled());
        { auto dropped = NamedEvent::open(name); }
        EXPECT_TRUE(NamedEvent::open(name)) << "an opener does not remove the name";
    }
    EXPECT_FALSE(NamedEvent::open(name)) << "the creator removed the name";
    EXPECT_FALSE(std::filesystem::exists(NamedEvent::fileFor(name)));
    opened->set();
    EXPECT_TRUE(opened->wait(0ms)) << "a holder keeps a working event";
}

TEST(NamedEvent, EventOfADeadCreatorIsNeverOpened) {
    const std::wstring name = uniqueName(L"stale-");
    const auto file = NamedEvent::fileFor(name);
    halvex::test::Child holder({helper(), "hold", tnUtils::Strings::ToUtf8(name), "manual"});
    ASSERT_EQ(holder.readLine(), "created");
    {
        auto event = NamedEvent::open(name);
        ASSERT_TRUE(event);
        // Leaves the event signalled, a state that a later open of the same name must not pick up.
        event->set();
    }
    ASSERT_TRUE(holder.signal(SIGKILL));
    holder.wait();
    ASSERT_TRUE(std::filesystem::exists(file)) << "a killed creator cannot clean up";

    EXPECT_FALSE(NamedEvent::open(name)) << "a stale event must not be opened";
    EXPECT_FALSE(std::filesystem::exists(file)) << "the stale event is removed";

    halvex::test::Child again({helper(), "hold", tnUtils::Strings::ToUtf8(name), "manual"});
    ASSERT_EQ(again.readLine(), "created");
    again.signal(SIGKILL);
    again.wait();
    // Here create meets the leftover directly, with no open in between to remove it first.
    auto fresh = NamedEvent::create(name, ResetMode::Manual);
    EXPECT_TRUE(fresh.created()) << "a stale event is replaced";
    EXPECT_FALSE(fresh.isSignalled());
}

TEST(NamedEvent, NamesAreKeptApart) {
    const std::wstring stem = uniqueName(L"names-");
    // Names that a careless mapping to file names could merge or misplace: a dot against its
    // escaped form, a slash, a backslash with a space, and letters outside ASCII.
    const std::wstring names[] = {stem + L"a.b", stem + L"a%2Eb", stem + L"a/b", stem + L"Global\\a b",
                                  stem + L"\u00FC\u65E5"};
    std::vector<NamedEvent> events;
    for (const auto& name : names) {
        events.push_back(NamedEvent::create(name, ResetMode::Manual));
        // A name that shared a file with an earlier one would find an existing event here.
        EXPECT_TRUE(events.back().created()) << tnUtils::Strings::ToUtf8(name);
        EXPECT_EQ(NamedEvent::fileFor(name).parent_path(), "/dev/shm");
    }
    events[0].set();
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_FALSE(events[i].isSignalled());

    const char* current = std::getenv("HALVEX_OBJECT_NAMESPACE");
    // Copied because a later setenv may invalidate the pointer getenv returned.
    const std::string original = current ? current : "";
    ::setenv("HALVEX_OBJECT_NAMESPACE", "other", 1);
    EXPECT_FALSE(NamedEvent::open(names[0])) << "another namespace sees other events";
    if (original.empty()) {
        ::unsetenv("HALVEX_OBJECT_NAMESPACE");
    } else {
        ::setenv("HALVEX_OBJECT_NAMESPACE", original.c_str(), 1);
    }
    EXPECT_TRUE(NamedEvent::open(names[0]));
}

TEST(NamedEvent, OneSignalOfAnAutoResetEventWakesOneWaiter) {
    const std::wstring name = uniqueName(L"auto-");
    auto event = NamedEvent::create(name, ResetMode::Auto);
    auto other = NamedEvent::open(name);
    ASSERT_TRUE(other);
    std::atomic<int> woken{0};
    std::thread first([&] { woken += event.wait(300ms) ? 1 : 0; });
    std::thread second([&] { woken += other->wait(300ms) ? 1 : 0; });
    // Whichever waiter loses runs into its 300 ms limit and adds 0, so the sum is 1 also when the
    // set comes before both waits.
    event.set();
    first.join();
    second.join();
    EXPECT_EQ(woken.load(), 1);
}

namespace {

// Runs the call with HALVEX_OBJECT_NAMESPACE set to space (the environment is
// inherited whole by a child, where a second entry for the name would not count).
template <typename Call>
auto inNamespace(const std::string& space, Call call) {
    const std::string original = std::getenv("HALVEX_OBJECT_NAMESPACE");
    ::setenv("HALVEX_OBJECT_NAMESPACE", space.c_str(), 1);
    // The call runs while the other value is set, so a child it starts inherits it and a path it
    // builds belongs to that namespace.
    auto result = call();
    ::setenv("HALVEX_OBJECT_NAMESPACE", original.c_str(), 1);
    return result;
}

// A helper that created the event and was killed before it could remove it.
int killedCreator(const std::wstring& name) {
    halvex::test::Child holder({helper(), "hold", tnUtils::Strings::ToUtf8(name), "auto"});
    // Once the line has arrived the event exists, so the kill is sure to leave it behind.
    EXPECT_EQ(holder.readLine(), "created");
    holder.signal(SIGKILL);
    holder.wait();
    // The process has been waited for, so this id stands for one that has ended.
    return holder.pid();
}

}  // namespace

TEST(NamedEvent, TheSweepRemovesOnlyWhatEndedProcessesLeft) {
    const std::string space = std::getenv("HALVEX_OBJECT_NAMESPACE");
    const std::wstring stem = uniqueName(L"sweep-");
    const int dead = killedCreator(stem + L"killed");
    inNamespace(space + "other", [&] { return killedCreator(stem + L"elsewhere"); });
    halvex::test::Child live({helper(), "hold", tnUtils::Strings::ToUtf8(stem + L"live"), "auto"});
    ASSERT_EQ(live.readLine(), "created");
    auto own = NamedEvent::create(stem + L"own", ResetMode::Manual);
    // Regions whose maker died, or lives, while building them; and a file
    // that is not an event.
    const std::string killedTemp = NamedEvent::fileFor(stem + L"half").string() + ".new." + std::to_string(dead) + ".1";
    // The same pattern with this process's own id, so its maker counts as alive.
    const std::string ownTemp =
        NamedEvent::fileFor(stem + L"half").string() + ".new." + std::to_string(::getpid()) + ".1";
    const auto notAnEvent = NamedEvent::fileFor(stem + L"odd");
    for (const auto& file : {killedTemp, ownTemp, notAnEvent.string()}) halvex::test::writeFile(file, "x");

    const std::filesystem::path elsewhere =
        inNamespace(space + "other", [&] { return NamedEvent::fileFor(stem + L"elsewhere"); });
    struct Expect {
        std::filesystem::path file;
        bool kept;
    } const expected[] = {
        {NamedEvent::fileFor(stem + L"killed"), false},
        {killedTemp, false},
        {elsewhere, true},
        {NamedEvent::fileFor(stem + L"live"), true},
        {NamedEvent::fileFor(stem + L"own"), true},
        {ownTemp, true},
        {notAnEvent, true},
    };
    // Checks all seven files before the sweep; otherwise one that was missing from the start would
    // pass as removed.
    for (const auto& e : expected) ASSERT_TRUE(std::filesystem::exists(e.file)) << e.file;

    // The killed creator's event and the half-built region with its id make two; leftovers of
    // other runs may raise the count.
    EXPECT_GE(NamedEvent::sweepStale(), 2u);
    for (const auto& e : expected) EXPECT_EQ(std::filesystem::exists(e.file), e.kept) << e.file;
    EXPECT_TRUE(NamedEvent::open(stem + L"live")) << "a live creator's event still works";
    // These three survive the sweep and have no handle here to remove them; the event named own
    // goes with its creator.
    for (const auto& file : {elsewhere, std::filesystem::path(ownTemp), notAnEvent}) std::filesystem::remove(file);
}
