// The control server's HTTP control as the control server runs it, hosted for
// the tests: the HTTP thread serves on the instance's port over the catalogue
// the registry names, until its quit event is set. Commands on standard input
// stand in for the rest of the program, one line each:
//   warn TEXT    logs TEXT as a warning                  -> "WARNED"
//   pass PLACE   passes a planned-crash place: ends the process with exit
//                code 1 when a crash is primed there     -> "PASSED"
// It prints "STARTED" once the HTTP thread runs, and "QUIT" once the quit
// event was set and the thread has ended ("INPUT ENDED" when standard input
// ended first); it then exits with 0.
//   server_control_host -instance N

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "ControlHTTP.h"
#include "Event.h"
#include "Instancing.h"
#include "PlannedCrash.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

using halvex::platform::DescriptorWait;
using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

void say(const char* line) { std::cout << line << std::endl; }

// One line of standard input; false at its end.
bool readLine(std::string& line) {
    line.clear();
    for (char c; ::read(0, &c, 1) == 1;) {
        if (c == '\n') return true;
        line.push_back(c);
    }
    return !line.empty();
}

void obey(const std::string& line) {
    const auto blank = line.find(' ');
    const std::string verb = line.substr(0, blank);
    const std::wstring rest = blank == std::string::npos ? L"" : tnUtils::Strings::ToWide(line.substr(blank + 1));
    if (verb == "warn") {
        TL_WriteLog(4, L"HalvexServer", L"%s", rest);
        say("WARNED");
    } else if (verb == "pass") {
        tnUtils::Crashing::crashIfRequired(rest);
        say("PASSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "-instance") tnUtils::Instancing::setInstance(std::atoi(argv[i + 1]));
    }
    TL_SetLogToConsole(false);
    TL_SetLogToService(false);
    Event quit(ResetMode::Manual);
    std::thread http([&quit] { runControlHTTP(quit, [&quit] { quit.set(); }); });
    say("STARTED");

    DescriptorWait input(0);
    bool quitSet = false;
    for (std::string line;;) {
        const auto woken = halvex::platform::waitForAny({&quit, &input}, std::nullopt);
        quitSet = woken.signalled() && woken.index == 0;
        if (quitSet || !readLine(line)) break;
        obey(line);
    }
    quit.set();
    http.join();
    say(quitSet ? "QUIT" : "INPUT ENDED");
    return 0;
}
