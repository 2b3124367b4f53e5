#pragma once

#include "tests/support/TestEnvironment.h"
#include "ui/Fonts.h"

#include <QApplication>

// Like QTEST_MAIN for widget tests: a QApplication on the offscreen platform,
// after the private HOME, INI settings store and records folder are in place,
// with the window's Windows font families mapped to installed ones.
#define BRACKWELL_UI_TEST_MAIN(TestObject)                               \
    int main(int argc, char** argv)                                      \
    {                                                                    \
        fenmoor::test::TestEnvironment environment;                      \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))              \
            qputenv("QT_QPA_PLATFORM", "offscreen");                     \
        QApplication app(argc, argv);                                    \
        app.setAttribute(Qt::AA_Use96Dpi, true);                         \
        fenmoor::ui::installFontSubstitutions();                         \
        TestObject tc;                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                       \
        return QTest::qExec(&tc, argc, argv);                            \
    }
