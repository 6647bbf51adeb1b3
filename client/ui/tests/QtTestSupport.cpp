#include "QtTestSupport.h"

#include <cstdlib>

#include <QApplication>

namespace clientUiTest {

void ensureApplication() {
    if (QApplication::instance() != nullptr) return;
    // Run by hand too, the program needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "client_tests";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
}

}  // namespace clientUiTest
