/*
 * Starts a helper program as a child process, sends it real signals and judges by its output lines
 * and exit status whether the quit event was set.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>

#include "TestSupport.h"

namespace {

std::string helper() { return (halvex::test::buildBin() / "platform_services_helper").string(); }

}  // namespace

TEST(QuitEvent, TermAndInterruptSetItAndItStaysSet) {
    const struct {
        int signal;
        bool blockedByParent;  // a started program inherits its parent's blocked signals
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}};
    for (const auto& c : cases) {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, c.signal);
        // Blocked only around the start, so the child inherits the mask and the test's own thread
        // gets its old state back. Unless the child unblocks the signal, it stays pending and
        // "quit set" never comes.
        if (c.blockedByParent) ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        halvex::test::Child service({helper(), "quit"});
        if (c.blockedByParent) ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);

        // A signal sent before the handlers are in place could kill the child, hence the wait for
        // this line.
        ASSERT_EQ(service.readLine(), "ready") << c.signal;
        ASSERT_TRUE(service.signal(c.signal));
        EXPECT_EQ(service.readLine(), "quit set") << c.signal << (c.blockedByParent ? " blocked by the parent" : "");
        EXPECT_EQ(service.wait(), 0) << "a clean stop, not death by signal " << c.signal;
    }
}
