#include "core/device/SingleMotionTracker.h"
#include "tests/support/TestEnvironment.h"

#include <QStringList>

using fenmoor::SingleMotionTracker;

// The tracker as a pure table with explicit times. A script is a list of events:
// S<t> send, F<t> flagged send, R<t> reply (its result is appended to `results`
// as 0 or 1), A<t> advance only, N new period at the next frame, C clear.
class SingleMotionTrackerTest : public QObject {
    Q_OBJECT

    static QString run(SingleMotionTracker& tracker, const QString& script)
    {
        QString results;
        for (const QString& event : script.split(' ', Qt::SkipEmptyParts)) {
            const qint64 t = event.mid(1).toLongLong();
            switch (event.at(0).toLatin1()) {
            case 'S': tracker.book(t, false); break;
            case 'F': tracker.book(t, true); break;
            case 'R': results += tracker.accountReply(t) ? '1' : '0'; break;
            case 'A': tracker.advance(t); break;
            case 'N': tracker.markNewPeriod(); break;
            case 'C': tracker.clearCounts(); break;
            default: qFatal("bad event");
            }
        }
        return results;
    }

private slots:
    void counts_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("lost");
        QTest::addColumn<QString>("results");

        QTest::newRow("answered in order") << "S0 R1 S2 R3" << 2LL << 2LL << 0LL << "00";
        QTest::newRow("answered at 99 ms") << "S0 R99" << 1LL << 1LL << 0LL << "0";
        QTest::newRow("window ends at 100 ms") << "S0 R100" << 1LL << 0LL << 1LL << "0";
        QTest::newRow("answered after 120 ms") << "S0 R120" << 1LL << 0LL << 1LL << "0";
        QTest::newRow("expired by advance alone") << "S0 S1 A101" << 2LL << 0LL << 2LL << "";
        QTest::newRow("reply with nothing sent") << "R5" << 0LL << 0LL << 0LL << "0";
        QTest::newRow("more replies than frames") << "S0 R1 R2" << 1LL << 1LL << 0LL << "00";
        // The frame at 110 starts afresh (nothing outstanding), so the late reply of
        // the first frame is not credited to it; the second reply is.
        QTest::newRow("late reply kept from newer frame") << "S0 S110 R120 R121" << 2LL << 1LL << 1LL << "00";
        // The late entry lives one more window (until 200 ms), then replies match again.
        QTest::newRow("late entry expires") << "S0 A100 S250 R251" << 2LL << 1LL << 1LL << "0";
        // In a steady stream (frames outstanding all along) a late entry does not
        // hold back the reply: it goes to the oldest outstanding frame.
        QTest::newRow("steady stream after a loss") << "S0 S50 A100 R101" << 2LL << 1LL << 1LL << "0";
        // An oldest outstanding stop frame lets late entries absorb replies first.
        QTest::newRow("late entries before a stop frame") << "S0 S50 F120 R160 R161 R162" << 3LL << 1LL << 2LL << "001";
        QTest::newRow("stop frame answered") << "S0 F1 R2 R3" << 2LL << 2LL << 0LL << "01";
        QTest::newRow("stop frame not the newest") << "F0 S1 R2 R3" << 2LL << 2LL << 0LL << "00";
        QTest::newRow("stop frame answered late") << "F0 R130" << 1LL << 0LL << 1LL << "0";
        QTest::newRow("new period at next frame") << "S0 R1 N S2 R3" << 1LL << 1LL << 0LL << "00";
        QTest::newRow("new period: old frame not counted") << "S0 N S1 A200" << 1LL << 0LL << 1LL << "";
        QTest::newRow("new period: old reply not counted") << "S0 N S1 R2 R3" << 1LL << 1LL << 0LL << "00";
        QTest::newRow("clear") << "S0 S1 R2 C" << 0LL << 0LL << 0LL << "0";
        QTest::newRow("clear: old frames not counted") << "S0 S1 C R2 A300" << 0LL << 0LL << 0LL << "0";
        QTest::newRow("clear: counting goes on") << "S0 C S1 R2 R3" << 1LL << 1LL << 0LL << "00";
    }

    void counts()
    {
        QFETCH(QString, script);
        QFETCH(qint64, sent);
        QFETCH(qint64, received);
        QFETCH(qint64, lost);
        QFETCH(QString, results);
        SingleMotionTracker tracker;
        QCOMPARE(run(tracker, script), results);
        QCOMPARE(tracker.sent, sent);
        QCOMPARE(tracker.received, received);
        QCOMPARE(tracker.lost, lost);
    }

    void resetForgetsEverything()
    {
        SingleMotionTracker tracker;
        run(tracker, "S0 S1 N S2 A150 S160");
        tracker.reset();
        QCOMPARE(tracker.sent, 0LL);
        QCOMPARE(tracker.motionId, 0LL);
        QCOMPARE(tracker.sequence, 0LL);
        QVERIFY(!tracker.resetPending);
        QVERIFY(tracker.outstanding.empty());
        QVERIFY(tracker.late.empty());
        QCOMPARE(run(tracker, "R170"), QString("0"));
        QCOMPARE(tracker.received, 0LL);
    }

    // A 1000 Hz stream answered within 1 ms loses nothing over ten seconds.
    void longStreamLosesNothing()
    {
        SingleMotionTracker tracker;
        for (qint64 t = 0; t < 10000; ++t) {
            tracker.book(t, false);
            tracker.accountReply(t);
        }
        tracker.advance(20000);
        QCOMPARE(tracker.sent, 10000LL);
        QCOMPARE(tracker.received, 10000LL);
        QCOMPARE(tracker.lost, 0LL);
        QVERIFY(tracker.outstanding.empty());
    }
};

BRACKWELL_TEST_MAIN(SingleMotionTrackerTest)
#include "tst_single_motion_tracker.moc"
