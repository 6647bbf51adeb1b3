#include "QtTestSupport.h"

#include <cstdlib>

#include <QApplication>

// Fontconfig keeps a cache the offscreen platform's fonts fill and never
// frees; it is Qt's and the system's, not ours.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace clientUiTest {

void ensureApplication() {
    if (QApplication::instance() != nullptr) return;
    // Run by hand too, the program needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "client_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own objects still go at exit after the last test,
    // and an application object ended among the program's statics would
    // leave them to a torn-down library.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

}  // namespace clientUiTest
