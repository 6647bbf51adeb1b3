/*
 * Checks how a worker thread is started, stopped, joined and abandoned, with three small thread
 * classes whose bodies wait in different ways. Server waits on five objects at once, Polite waits
 * for its stop event, and Stubborn ignores the stop. The tests drive them through StartThread,
 * StopThread and join, then read what the body left behind in atomics, events or the captured log.
 * Each class calls StopThread in its own destructor, because its members are destroyed before the
 * base class and a running body may still use them.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "CapturedLog.h"
#include "ChildProcess.h"
#include "Event.h"
#include "Threaded.h"
#include "Timer.h"
#include "tnException.h"

using namespace halvex::platform;
using namespace std::chrono_literals;
using tnUtils::Threads::Threaded;
using Clock = std::chrono::steady_clock;

namespace {

// Serves an event, a timer, a socket and a child process in one wait with its
// stop event, and ends on the first that wakes it.
class Server : public Threaded {
public:
    // EXPECT is used because the fatal ASSERT macros return from the function, which a constructor
    // does not allow.
    Server() : Threaded(5000) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
        SpawnOptions options({"cat"});
        options.stdinMode = Stdio::pipe();
        options.stdoutMode = Stdio::null();
        child = ChildProcess::spawn(options);  // ends when its input closes
    }
    // The thread must end first, since its body waits on the sockets and on the child's
    // descriptor. The kill comes before the wait because cat would otherwise go on reading while
    // its input is open.
    ~Server() override {
        StopThread();
        child->kill();
        child->wait();
        ::close(sockets[0]);
        ::close(sockets[1]);
    }

    Event event{ResetMode::Auto};
    Timer timer{ResetMode::Auto};
    int sockets[2] = {-1, -1};
    std::optional<ChildProcess> child;
    // Holds -1 until the wait of the body returns, then the index of the object that woke it, or
    // -2 if none did within 10 seconds.
    std::atomic<int> woken{-1};

protected:
    unsigned ThreadBody() override {
        DescriptorWait stop(m_StopEvent);
        DescriptorWait socket(sockets[0]);
        DescriptorWait process(child->pidfd());
        // The order of this list defines the indices the test expects: stop is 0, event 1, timer
        // 2, socket 3 and process 4. A new object belongs at the end, or the case table must
        // change with it.
        const auto result = waitForAny({&stop, &event, &timer, &socket, &process}, 10s);
        woken = result.signalled() ? static_cast<int>(result.index) : -2;
        return 0;
    }
};

// Ignores its stop event; ends only when its own gate opens. It touches
// nothing of its object once running, as a detached thread must not.
class Stubborn : public Threaded {
public:
    Stubborn() : Threaded(100) {}
    ~Stubborn() override { StopThread(); }

    // Shared ownership lets the test and the abandoned thread go on using the events after the
    // object is gone.
    std::shared_ptr<Event> gate = std::make_shared<Event>(ResetMode::Manual);
    std::shared_ptr<Event> entered = std::make_shared<Event>(ResetMode::Manual);
    std::shared_ptr<Event> done = std::make_shared<Event>(ResetMode::Manual);

protected:
    unsigned ThreadBody() override {
        // The copies must be taken before entered is set: from then on the test may stop waiting
        // and destroy the object while this thread still runs.
        auto gateHeld = gate;
        auto doneHeld = done;
        entered->set();
        gateHeld->wait();
        doneHeld->set();
        return 0;
    }
};

class Polite : public Threaded {
public:
    // With no event given, -1 is passed on as the stop descriptor. The body reads m_StopEvent in
    // both cases.
    explicit Polite(Event* stop = nullptr) : Threaded(5000, stop ? stop->waitFd() : -1) {}
    ~Polite() override { StopThread(); }

protected:
    unsigned ThreadBody() override {
        waitForFd(m_StopEvent, POLLIN, std::nullopt);
        return 0;
    }
};

}  // namespace

TEST(Threaded, TheWaitOfTheBodyWakesOnEachObjectAndOnStop) {
    const struct {
        const char* what;
        int index;
        std::function<void(Server&)> trigger;
    } cases[] = {
        {"stop", 0, [](Server& s) { s.StopThread(); }},
        {"event", 1, [](Server& s) { s.event.set(); }},
        {"timer", 2, [](Server& s) { s.timer.start(5ms); }},
        {"socket", 3, [](Server& s) { ASSERT_EQ(::write(s.sockets[1], "x", 1), 1); }},
        {"process", 4, [](Server& s) { s.child->takeStdin().reset(); }},
    };
    for (const auto& c : cases) {
        Server server;
        server.StartThread();
        // A join of 0 polls: false means the thread has not ended, so the trigger that follows is
        // what wakes it.
        EXPECT_FALSE(server.join(0)) << c.what << ": the body waits";
        c.trigger(server);
        EXPECT_TRUE(server.join(10000)) << c.what;
        // Read after a successful join, so the body has already stored its result.
        EXPECT_EQ(server.woken, c.index) << c.what;
    }
}

TEST(Threaded, AStopRequestEndsTheThreadWithinItsTimeOut) {
    halvex::test::CapturedLog log;
    Polite thread;
    thread.StartThread();
    EXPECT_FALSE(thread.join(0)) << "join of 0 on a running thread keeps it";
    EXPECT_FALSE(thread.join(0));
    thread.StopThread();
    EXPECT_TRUE(log.linesWith("did not stop").empty()) << "the thread ended, not its wait: " << log.text();
    EXPECT_TRUE(thread.join(0)) << "no thread is held after the stop";
    // With no thread held, this has to return rather than block the test.
    thread.WaitUntilThreadFinishes();
}

TEST(Threaded, AThreadThatIgnoresTheStopIsLeftAfterTheTimeOut) {
    halvex::test::CapturedLog log;
    auto gate = std::make_shared<Event>(ResetMode::Manual);
    auto done = std::make_shared<Event>(ResetMode::Manual);
    {
        Stubborn thread;
        // The events are taken out of the object so that they can be examined after its scope
        // ends.
        gate = thread.gate;
        done = thread.done;
        thread.StartThread();
        ASSERT_TRUE(thread.entered->wait(10s));
        const auto start = Clock::now();
        thread.StopThread();
        // The 100 ms are the time-out Stubborn gives its base class, so a shorter stop would mean
        // the thread was not waited for.
        EXPECT_GE(Clock::now() - start, 100ms);
        // Returned while the thread still waits at its gate: it gave up the wait.
        EXPECT_FALSE(done->isSignalled());
        EXPECT_TRUE(thread.join(0)) << "the thread is no longer held";
    }
    // One line, although StopThread ran twice: the call in the destructor finds no thread held and
    // reports nothing.
    EXPECT_EQ(log.linesWith("Thread did not stop within 100 ms").size(), 1u) << log.text();
    EXPECT_FALSE(done->isSignalled()) << "the thread was not killed: it still waits";
    // Lets the abandoned thread finish. Its signal on done proves that it was still alive.
    gate->set();
    EXPECT_TRUE(done->wait(10s));
}

TEST(Threaded, ACallersStopEventOutlivesTheObject) {
    Event stop(ResetMode::Manual);
    {
        Polite thread(&stop);
        thread.StartThread();
    }
    EXPECT_TRUE(stop.isSignalled()) << "the destructor stopped the thread through the caller's event";
    // Resetting and setting again works only while the descriptor is open, so this would show a
    // destructor that had closed the caller's event.
    stop.reset();
    EXPECT_FALSE(stop.isSignalled());
    stop.set();
    EXPECT_TRUE(stop.wait(0ms)) << "the event is still open";
}

TEST(Threaded, StartingASecondThreadIsRefused) {
    Polite thread;
    thread.StartThread();
    EXPECT_THROW(thread.StartThread(), tnException);
    thread.StopThread();
    // A stopped object can be started again. This second thread is ended by the destructor.
    thread.StartThread();
}
