#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QString>
#include <QWidget>

// The application of the window tests, on Qt's offscreen platform.
inline void ensureApplication() {
    if (QApplication::instance() != nullptr) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "halvexConfigurationUi_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own objects go at exit after the last test.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

// The window's widget of that object name.
template <typename Widget>
Widget* child(const QWidget& window, const char* name) {
    auto* widget = window.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}
