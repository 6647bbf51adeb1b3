// A stand-in for the control server in the sync service's tests: started as
// HalvexSrvr beside the service, it records each start and its arguments,
// then does what the test told it through its environment:
//   HALVEX_STANDIN_LOG   the file it appends its lines to:
//                        "START <pid>" and one "ARG <argument>" per argument
//                        (the program's own name first),
//                        then "QUIT <pid>" when its quit event is set
//   HALVEX_STANDIN_MODE  "wait" (or nothing): waits for the named quit event
//                        of -quiteventname and exits with 0;
//                        "exit": exits at once with 3;
//                        "crash": ends at once by SIGABRT.
// Without a quit event of that name it records "NOEVENT <pid>" and exits with 1.

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "NamedEvent.h"

namespace {

void record(const std::string& line) {
    const char* file = std::getenv("HALVEX_STANDIN_LOG");
    if (!file || !*file) return;
    std::ofstream out(file, std::ios::app);
    out << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    const std::string pid = std::to_string(::getpid());
    std::string lines = "START " + pid;
    std::string quitName;
    for (int i = 0; i < argc; ++i) {
        lines += std::string("\nARG ") + argv[i];
        if (std::string(argv[i]) == "-quiteventname" && i + 1 < argc) quitName = argv[i + 1];
    }
    record(lines);

    const char* modeText = std::getenv("HALVEX_STANDIN_MODE");
    const std::string mode = modeText ? modeText : "";
    if (mode == "exit") return 3;
    if (mode == "crash") std::raise(SIGABRT);

    auto quit = halvex::platform::NamedEvent::open(std::wstring(quitName.begin(), quitName.end()));
    if (!quit) {
        record("NOEVENT " + pid);
        return 1;
    }
    quit->wait();
    record("QUIT " + pid);
    return 0;
}
