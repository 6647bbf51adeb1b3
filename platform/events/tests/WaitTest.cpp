/*
 * Tests waits over mixed objects: in-process events, timers, sockets, child processes and named
 * events. The cases put objects into a known state, run a wait, and check the status, the index or
 * what the wait took. Zero timeouts look at the present state, the 10 s limits are upper bounds
 * for waits that should end early, and short ones show that nothing more fires. Measured times are
 * checked against lower bounds only.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "ChildProcess.h"
#include "Event.h"
#include "NamedEvent.h"
#include "Timer.h"

using namespace halvex::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// An event, a timer, a socket and a child process, none of them signalled.
struct Objects {
    Event event{ResetMode::Auto};
    Timer timer{ResetMode::Auto};
    int sockets[2] = {-1, -1};
    // Optional because the descriptor is known only once the constructor has run socketpair; the
    // process wait below is delayed for a like reason, until the child exists.
    std::optional<DescriptorWait> socket;
    std::optional<ChildProcess> child;
    std::optional<DescriptorWait> process;

    Objects() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
        socket.emplace(sockets[0]);
        SpawnOptions options({"cat"});
        options.stdinMode = Stdio::pipe();
        options.stdoutMode = Stdio::null();
        child = ChildProcess::spawn(options);  // ends when its input closes
        process.emplace(child->pidfd());
    }
    ~Objects() {
        child->kill();
        child->wait();
        ::close(sockets[0]);
        ::close(sockets[1]);
    }
    // The order fixes the indexes the tests expect: event 0, timer 1, socket 2, process 3. The
    // pointers lead into this object, which must outlive the list.
    std::vector<Waitable*> all() { return {&event, &timer, &*socket, &*process}; }
};

}  // namespace

TEST(Wait, AnyReportsWhichObjectWokeIt) {
    struct Case {
        const char* what;
        std::size_t index;
        std::function<void(Objects&)> trigger;
    };
    const Case cases[] = {
        {"event", 0, [](Objects& o) { o.event.set(); }},
        {"timer", 1, [](Objects& o) { o.timer.start(5ms); }},
        {"socket", 2, [](Objects& o) { ASSERT_EQ(::write(o.sockets[1], "x", 1), 1); }},
        {"process", 3, [](Objects& o) { o.child->takeStdin().reset(); }},
    };
    for (const auto& c : cases) {
        Objects objects;
        const auto list = objects.all();
        EXPECT_EQ(waitForAny(list, 0ms).status, WaitStatus::TimedOut) << c.what;
        // The trigger may run before or during the wait; both orders must give the same index.
        std::thread trigger([&] { c.trigger(objects); });
        const auto result = waitForAny(list, 10s);
        trigger.join();
        EXPECT_EQ(result.status, WaitStatus::Signalled) << c.what;
        EXPECT_EQ(result.index, c.index) << c.what;
    }
}

TEST(Wait, TimeOutIsReportedAfterTheTime) {
    Objects objects;
    auto named = NamedEvent::create(L"wait-timeout-" + std::to_wstring(::getpid()), ResetMode::Manual);
    auto list = objects.all();
    // A named event has no descriptor to sleep on, so this wait goes round in short test intervals
    // and must still last the full 60 ms.
    list.push_back(&named);
    const auto start = Clock::now();
    EXPECT_EQ(waitForAny(list, 60ms).status, WaitStatus::TimedOut);
    EXPECT_GE(Clock::now() - start, 60ms);
    EXPECT_EQ(waitForAll(list, 0ms).status, WaitStatus::TimedOut);
}

TEST(Wait, FirstListedSignalledObjectWins) {
    Event first(ResetMode::Manual);
    Event second(ResetMode::Auto, true);
    first.set();
    EXPECT_EQ(waitForAny({&second, &first}, 0ms).index, 0u);
    EXPECT_EQ(waitForAny({&second, &first}, 0ms).index, 1u) << "the auto-reset event was taken";
}

TEST(Wait, AllWaitsForEveryObjectAndTakesNothingOnTimeOut) {
    Event autoEvent(ResetMode::Auto, true);
    Event manual(ResetMode::Manual);
    Timer timer(ResetMode::Auto);
    // Read before the timer starts, so the 50 ms checked below cannot come out short.
    const auto armed = Clock::now();
    timer.start(50ms);

    // The timer has 50 ms to run and manual is unset, so the one signalled object out of three
    // must be left alone.
    EXPECT_EQ(waitForAll({&autoEvent, &timer, &manual}, 10ms).status, WaitStatus::TimedOut);
    EXPECT_TRUE(autoEvent.isSignalled()) << "a wait-all that timed out took an object";

    manual.set();
    EXPECT_TRUE(waitForAll({&autoEvent, &timer, &manual}, 10s).signalled());
    EXPECT_GE(Clock::now() - armed, 50ms) << "returned before the timer fired";
    EXPECT_FALSE(autoEvent.isSignalled()) << "auto-reset objects are taken";
    EXPECT_FALSE(timer.isSignalled());
    EXPECT_TRUE(manual.isSignalled()) << "manual-reset objects stay signalled";
}

TEST(Wait, ResetModesOfEventsAndTimers) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<Waitable>(ResetMode)> make;
        std::function<void(Waitable&)> signal;
    };
    const Case cases[] = {
        {"event", [](ResetMode m) { return std::make_unique<Event>(m); },
         [](Waitable& w) {
             auto& e = static_cast<Event&>(w);
             e.set();
             e.set();  // twice still counts once
         }},
        {"timer", [](ResetMode m) { return std::make_unique<Timer>(m); },
         [](Waitable& w) { static_cast<Timer&>(w).start(1ms); }},
    };
    for (const auto& c : cases) {
        // For auto reset the first wait takes the signal, so the second must run into its limit;
        // for manual reset both succeed.
        auto autoReset = c.make(ResetMode::Auto);
        c.signal(*autoReset);
        EXPECT_TRUE(waitForAny({autoReset.get()}, 10s).signalled()) << c.what;
        EXPECT_EQ(waitForAny({autoReset.get()}, 20ms).status, WaitStatus::TimedOut) << c.what;

        auto manual = c.make(ResetMode::Manual);
        c.signal(*manual);
        EXPECT_TRUE(waitForAny({manual.get()}, 10s).signalled()) << c.what;
        EXPECT_TRUE(waitForAny({manual.get()}, 0ms).signalled()) << c.what << " stays signalled";
    }
    Event manual(ResetMode::Manual, true);
    manual.reset();
    EXPECT_FALSE(manual.wait(0ms));
}

TEST(Wait, TimersFireOnceOrPeriodicallyAndCanBeCancelled) {
    Timer periodic(ResetMode::Auto);
    periodic.start(1ms, 5ms);
    // Each wait takes the timer, so three successes need three firings, the earliest due at 1, 6
    // and 11 ms.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(periodic.wait(10s)) << "firing " << i;
    periodic.cancel();
    EXPECT_FALSE(periodic.wait(30ms));

    Timer once(ResetMode::Auto);
    once.start(1ms);
    EXPECT_TRUE(once.wait(10s));
    EXPECT_FALSE(once.wait(30ms));

    Timer atTime(ResetMode::Manual);
    atTime.startAt(std::chrono::system_clock::now() - 1h);
    EXPECT_TRUE(atTime.wait(10s)) << "a time that has passed fires at once";
    // The timer is still signalled from its first firing, since a wait leaves a manual-reset timer
    // as it is; arming it an hour ahead must clear that.
    atTime.startAt(std::chrono::system_clock::now() + 1h);
    EXPECT_FALSE(atTime.wait(0ms)) << "starting again clears the signalled state";
}

TEST(Wait, NamedAndInProcessObjectsTogether) {
    auto named = NamedEvent::create(L"wait-mixed-" + std::to_wstring(::getpid()), ResetMode::Auto);
    Event event(ResetMode::Auto);
    std::thread setter([&] { named.set(); });
    const auto result = waitForAny({&event, &named}, 10s);
    setter.join();
    EXPECT_EQ(result.status, WaitStatus::Signalled);
    EXPECT_EQ(result.index, 1u);
    EXPECT_FALSE(named.isSignalled());
}

TEST(Wait, BadInputFails) {
    Event event(ResetMode::Manual);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    ::close(fds[0]);
    // Holds a number that is no longer open; poll marks it POLLNVAL, which the wait reports as
    // EBADF. The valid event is listed first, so index 1 shows that the faulty object was named
    // and not just the start of the list.
    DescriptorWait closed(fds[0]);
    const auto result = waitForAny({&event, &closed}, 10s);
    EXPECT_EQ(result.status, WaitStatus::Failed);
    EXPECT_EQ(result.index, 1u);
    EXPECT_EQ(result.error, EBADF);
    EXPECT_EQ(waitForAny(std::span<Waitable* const>(), 0ms).status, WaitStatus::Failed);
}
