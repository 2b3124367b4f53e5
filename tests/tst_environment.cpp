/*
 * Checks that default settings and the HOME variable point to the places the test environment
 * provides.
 */
#include "tests/support/TestEnvironment.h"

#include <QSettings>

// The isolation every other test relies on.
class TestEnvironmentTest : public QObject {
    Q_OBJECT
private slots:
    void settingsLiveInTheTemporaryStore()
    {
        // Built without arguments on purpose: this shows which format and path other code gets by
        // default.
        QSettings settings;
        QCOMPARE(settings.format(), QSettings::IniFormat);
        QVERIFY(settings.fileName().startsWith(fenmoor::test::TestEnvironment::instance()->settingsDirectory()));
        QCOMPARE(qEnvironmentVariable("HOME"), fenmoor::test::TestEnvironment::instance()->home());
    }
};

BRACKWELL_TEST_MAIN(TestEnvironmentTest)
#include "tst_environment.moc"
