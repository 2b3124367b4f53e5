#include "core/platform/TerminationSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

using fenmoor::platform::TerminationSignals;

namespace {

bool isDefault(int number)
{
    struct sigaction current = {};
    return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

}  // namespace

// The three termination signals as one Qt signal, and what stays in place for
// a second one.
class TerminationSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void firstSignalIsReportedOnce_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
        QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
        QTest::newRow("SIGHUP") << int(SIGHUP) << QStringLiteral("SIGHUP");
    }
    void firstSignalIsReportedOnce()
    {
        QFETCH(int, number);
        QFETCH(QString, name);
        TerminationSignals termination;
        QVERIFY(termination.isActive());
        for (const int each : {SIGINT, SIGTERM, SIGHUP})
            QVERIFY(!isDefault(each));
        QSignalSpy received(&termination, &TerminationSignals::received);

        QCOMPARE(::raise(number), 0);
        // Nothing of the program ran inside the handler: the report comes
        // from the event loop.
        QCOMPARE(received.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        QCOMPARE(received.at(0).at(0).toInt(), number);
        QCOMPARE(TerminationSignals::name(number), name);

        // A second signal of any of the three would take its default action
        // (the process ends); it is not raised here, only looked at.
        for (const int each : {SIGINT, SIGTERM, SIGHUP})
            QVERIFY2(isDefault(each), qPrintable(TerminationSignals::name(each)));
        QTest::qWait(50);
        QCOMPARE(received.size(), 1);
    }

    // What was there before comes back, and the next instance starts afresh.
    void endRestoresTheFormerHandling()
    {
        const auto former = ::signal(SIGHUP, SIG_IGN);
        {
            TerminationSignals termination;
            QVERIFY(termination.isActive());
            TerminationSignals another;
            QVERIFY(!another.isActive());
        }
        struct sigaction current = {};
        QCOMPARE(::sigaction(SIGHUP, nullptr, &current), 0);
        QVERIFY(current.sa_handler == SIG_IGN);
        ::signal(SIGHUP, former);

        TerminationSignals again;
        QVERIFY(again.isActive());
        QSignalSpy received(&again, &TerminationSignals::received);
        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
    }
};

QTEST_GUILESS_MAIN(TerminationSignalsTest)
#include "tst_terminationsignals.moc"
