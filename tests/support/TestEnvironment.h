#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace fenmoor::test {

// Gives the test process a private HOME, settings store (INI) and records folder,
// so that no test reads or writes the user's real configuration.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();

    QString home() const;
    QString recordsDirectory() const;
    QString settingsDirectory() const;

    static TestEnvironment* instance();

private:
    QTemporaryDir m_root;
};

}  // namespace fenmoor::test

// Like QTEST_GUILESS_MAIN, but isolated first.
#define BRACKWELL_TEST_MAIN(TestObject)                                                                                \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        fenmoor::test::TestEnvironment environment;                                                                    \
        QCoreApplication app(argc, argv);                                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
