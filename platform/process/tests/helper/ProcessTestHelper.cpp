// A process for the job tests that owns a job and then waits to be killed.
// "job-owner": starts "sleep 1000" and a shell with a background sleep inside
// a job, prints "<child pid> <grandchild pid>" and waits.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Job.h"

using namespace halvex::platform;

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) != "job-owner") return 2;
    Job job;
    auto child = job.spawn(SpawnOptions({"sleep", "1000"}));
    SpawnOptions shell;
    shell.argv = {"sh", "-c", "sleep 1000 & echo $!; wait"};
    shell.stdoutMode = Stdio::pipe();
    auto parent = job.spawn(shell);
    char line[32] = {};
    const ssize_t n = ::read(parent.stdoutFd(), line, sizeof line - 1);
    if (n <= 0) return 3;
    std::printf("%d %d\n", static_cast<int>(child.pid()), std::atoi(line));
    std::fflush(stdout);
    for (;;) ::pause();
}
