// Another process for the quit-event tests.
//   quit   install the quit event, print "ready", wait for it (at most 60 s),
//          then print "quit" and whether the event stays set; exit 1 when it never came
#include <chrono>
#include <cstdio>
#include <string>

#include "QuitEvent.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) != "quit") return 64;
    auto& quit = halvex::platform::quitEvent();
    std::printf("ready\n");
    std::fflush(stdout);
    if (!quit.wait(std::chrono::seconds(60))) return 1;
    std::printf("quit %s\n", quit.isSignalled() ? "set" : "reset");
    return 0;
}
