// Leads the process group of one job and ends the whole group when the process
// that owns the job dies (its parent-death signal) or when it is told to
// (SIGTERM). Usage: HalvexJobGuard <owner pid>. Writes one byte to standard
// output once the death signal is armed.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The owner may have died before the death signal was armed.
    if (argc != 2 || ::getppid() != static_cast<pid_t>(std::atol(argv[1]))) {
        ::kill(0, SIGKILL);
        return 1;
    }
    (void)!::write(STDOUT_FILENO, "R", 1);
    ::close(STDOUT_FILENO);
    int received = 0;
    while (sigwait(&signals, &received) != 0) {}
    ::kill(0, SIGKILL);
    return 0;
}
