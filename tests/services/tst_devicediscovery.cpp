/*
 * Drives scans over 32 candidate sessions and checks the exact order of the signals. Signals are
 * turned into lines of text, so a whole scan can be compared as a list of strings. Some cases use
 * an in-process transport that opens or fails by channel, others the UDP one talking to a fake
 * adapter. An unanswered attempt ends through the attempt timer, whose timeout the tests mostly
 * raise by hand; a failed open ends through a step queued on the event loop. Several cases
 * therefore depend on exactly when that loop runs.
 */
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/services/DeviceDiscovery.h"
#include "tests/support/DeviceServiceFixture.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/TestEnvironment.h"

#include <QSignalSpy>

namespace fenmoor {

// Fires the 900 ms attempt limit at once and reads the embedded service.
struct DeviceDiscoveryTestAccess {
    // Both functions return references into the discovery, valid only while it lives. QTimer's
    // timeout is a private signal that cannot be emitted from here, so the tests raise it by name
    // through QMetaObject::invokeMethod, which on the same thread acts at once and does not itself
    // stop the timer.
    static QTimer& attemptTimer(DeviceDiscovery& discovery) { return discovery.m_attemptTimer; }
    static DeviceService& service(DeviceDiscovery& discovery) { return discovery.m_service; }
};

}  // namespace fenmoor

using fenmoor::CanFrame;
using fenmoor::DeviceDiscovery;
using fenmoor::DeviceDiscoveryTestAccess;
using fenmoor::DeviceService;
using fenmoor::DeviceSession;
using fenmoor::LegacyCanFdCodec;
using fenmoor::Transport;
using fenmoor::test::FakeAdapter;
using fenmoor::test::SignalRecorder;

namespace {

// A transport that never hears back; its opens fail at once on the channels
// listed in failingChannels (all by default).
class ClosedTransport : public Transport {
public:
    bool open(const DeviceSession& session) override
    {
        // Failed opens count too, so the counter tells how many candidates were tried.
        ++opens;
        // With the list empty every channel fails; with {0}, channel 0 fails and channel 1 opens.
        m_open = !failingChannels.empty() && !failingChannels.contains(session.address.channel);
        return m_open;
    }
    void close() override { m_open = false; }
    bool send(const CanFrame&) override { return m_open; }
    bool isOpen() const override { return m_open; }
    int opens = 0;
    QList<int> failingChannels;

private:
    bool m_open = false;
};

// Every signal of a discovery, in order, as text.
QString line(const SignalRecorder::Entry& event)
{
    // value() gives an empty QVariant for a missing argument, so a signal with fewer arguments
    // shows up as a wrong line and not as an out-of-range access.
    const QVariantList& a = event.args;
    if (event.name == "scanStarted")
        return QStringLiteral("started %1").arg(a.value(0).toInt());
    if (event.name == "attemptStarted") {
        const auto session = a.value(2).value<DeviceSession>();
        return QStringLiteral("attempt %1/%2 %3 %4")
            .arg(a.value(0).toInt())
            .arg(a.value(1).toInt())
            .arg(session.address.key())
            .arg(session.bitrate);
    }
    if (event.name == "deviceFound") {
        const auto session = a.value(0).value<DeviceSession>();
        return QStringLiteral("found %1 %2 %3")
            .arg(session.address.key())
            .arg(session.bitrate)
            .arg(a.value(1).toString());
    }
    if (event.name == "scanFinished")
        return QStringLiteral("finished %1").arg(a.value(0).toInt());
    if (event.name == "scanStopped")
        return QStringLiteral("stopped %1").arg(a.value(0).toInt());
    if (event.name == "validationFailed")
        return QStringLiteral("invalid ") + a.value(0).toString();
    // A signal not named above yields an empty string; a new one needs its own branch before a
    // test can tell it apart.
    return {};
}

QStringList attempts(const SignalRecorder& events) { return events.lines().filter(QStringLiteral("attempt ")); }

// The session of every attempt, in order.
QList<DeviceSession> sessions(const SignalRecorder& events)
{
    QList<DeviceSession> result;
    for (const SignalRecorder::Entry& event : events.entries) {
        if (event.name == "attemptStarted")
            result.append(event.args.value(2).value<DeviceSession>());
    }
    return result;
}

}  // namespace

class DeviceDiscoveryTest : public QObject {
    Q_OBJECT
private slots:
    void candidates()
    {
        // The id runs fastest and the rate slowest: indices 0 to 15 are ids 0 to 15 at 5000000,
        // and 16 to 31 repeat them at 8000000. Attempts are numbered from 1, so attempt 20 is
        // index 19, id 3 at 8000000.
        const QList<DeviceSession> list = DeviceDiscovery::candidates("127.0.0.9", 2);
        QCOMPARE(list.size(), 32);
        for (int i = 0; i < 32; ++i) {
            QCOMPARE(list[i].address.ip, QStringLiteral("127.0.0.9"));
            QCOMPARE(list[i].address.channel, 2);
            QCOMPARE(list[i].address.id, i % 16);
            QCOMPARE(list[i].bitrate, i < 16 ? 5000000 : 8000000);
            QCOMPARE(list[i].protocol, QStringLiteral("corvane.wirelay.canfd.v1"));
        }
    }

    void refusedInput_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("channel");
        QTest::newRow("channel 4") << "127.0.0.9" << 4;
        QTest::newRow("channel -1") << "127.0.0.9" << -1;
        QTest::newRow("IPv6") << "::1" << 0;
        QTest::newRow("host name") << "localhost" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("out of range") << "127.0.0.300" << 0;
        QTest::newRow("zero-padded part") << "127.0.0.010" << 0;
        QTest::newRow("three parts") << "127.0.1" << 0;
        QTest::newRow("bare number") << "2130706433" << 0;
    }
    void refusedInput()
    {
        QFETCH(QString, ip);
        QFETCH(int, channel);
        DeviceDiscovery discovery(std::make_unique<ClosedTransport>());
        SignalRecorder events(&discovery, line);
        // start() returns true although this transport fails the first open, because a failed
        // candidate is left later, from the event loop. Blanks around the address are accepted.
        QVERIFY(discovery.start(" 127.0.0.9 ", 1));
        // The event loop has not run yet, so the refused start below can add only its own line. A
        // stop line here would mean it had ended the running scan.
        const int before = events.lines().size();
        QVERIFY(!discovery.start(ip, channel));
        QCOMPARE(events.lines().mid(before), QStringList({"invalid 请输入有效 IPv4 地址和 CAN 通道"}));
        // The running scan goes on.
        QCOMPARE(events.lines().first(), QStringLiteral("started 32"));
        QCOMPARE(events.lines().at(1), QStringLiteral("attempt 1/32 127.0.0.9 / CAN 1 / M0 5000000"));
        // QTRY_COMPARE runs the event loop, and with it the remaining 31 failing candidates.
        QTRY_COMPARE(events.lines().last(), QStringLiteral("finished 32"));
        QCOMPARE(attempts(events).size(), 32);
    }

    // The joint answers only at motor id 3 and 8 Mbit/s: attempt 20.
    void findsJointAtCandidate20()
    {
        FakeAdapter adapter;
        QVERIFY2(adapter.isBound(), qPrintable(adapter.errorString()));
        adapter.setResponder(
            fenmoor::test::hiddenJoint(adapter, 1, 3, 8000000, fenmoor::test::versionPayload(614, 1207)));

        DeviceDiscovery discovery;  // the UDP transport of the built-in protocol
        SignalRecorder events(&discovery, line);
        QTimer& attemptTimer = DeviceDiscoveryTestAccess::attemptTimer(discovery);
        // Candidates that cannot answer are given up at once instead of after 900 ms.
        connect(&discovery, &DeviceDiscovery::attemptStarted, this, [&](int current) {
            // The joint's own attempt gets a generous limit on a loaded machine;
            // the service's 2200 ms handshake limit still applies.
            if (current == 20)
                attemptTimer.setInterval(10000);
            // The zero timer waits until the signal handler has returned, so an attempt is not
            // ended from inside its own start. A shot starts the next attempt, whose signal queues
            // the next shot. The one queued by attempt 19 starts attempt 20, which queues none and
            // can wait for its answer.
            if (current != 20)
                QTimer::singleShot(0, &attemptTimer, [&attemptTimer] {
                    // The timer may have been stopped between queueing and running; the limit is
                    // then not raised.
                    if (attemptTimer.isActive())
                        QMetaObject::invokeMethod(&attemptTimer, "timeout");
                });
        });
        QVERIFY(discovery.start(" " + adapter.address(), 1));
        QVERIFY(attemptTimer.isActive());
        // Read before the event loop runs, since attempt 20 later changes the interval to 10000.
        QCOMPARE(attemptTimer.interval(), 900);
        QTRY_VERIFY_WITH_TIMEOUT(events.lines().last().startsWith("finished"), 10000);

        const QString key = adapter.address() + " / CAN 1 / M";
        QCOMPARE(events.lines().first(), QStringLiteral("started 32"));
        // Entry 0 is the start, so attempt n sits at index n. Attempt 17 is the first at the
        // higher rate, with the ids starting over at 0.
        QCOMPARE(events.lines().at(1), "attempt 1/32 " + key + "0 5000000");
        QCOMPARE(events.lines().at(17), "attempt 17/32 " + key + "0 8000000");
        QCOMPARE(events.lines().at(20), "attempt 20/32 " + key + "3 8000000");
        // The finish carries the 20 attempts made, not the 32 announced: finding the joint ends
        // the scan.
        QCOMPARE(events.lines().mid(21), QStringList({"found " + key + "3 8000000 V614-1207", "finished 20"}));
        QCOMPARE(attempts(events).size(), 20);
        QCOMPARE(DeviceDiscoveryTestAccess::service(discovery).connectionState(), DeviceService::Disconnected);
        QVERIFY(!attemptTimer.isActive());

        // Each candidate opened its own session with its data rate.
        const auto configurations = adapter.configurations();
        QCOMPARE(configurations.size(), 20);
        // Counted from 0, so 15 is attempt 16, the last at 5000000, and 16 is attempt 17.
        QCOMPARE(configurations.at(15).dataRate, 5000000u);
        QCOMPARE(configurations.at(16).dataRate, 8000000u);

        // A late attempt limit after the end does nothing.
        QMetaObject::invokeMethod(&attemptTimer, "timeout");
        QCOMPARE(events.lines().last(), QStringLiteral("finished 20"));
    }

    void stopAndRestart()
    {
        FakeAdapter adapter;
        QVERIFY(adapter.isBound());
        DeviceDiscovery discovery;
        SignalRecorder events(&discovery, line);
        QTimer& attemptTimer = DeviceDiscoveryTestAccess::attemptTimer(discovery);

        discovery.stop();  // idle: nothing
        QVERIFY(events.lines().isEmpty());

        QVERIFY(discovery.start(adapter.address(), 0));
        // A timeout gives up the current candidate and starts the next within the call, so
        // attempts 2 and 3 exist without a turn of the event loop.
        QMetaObject::invokeMethod(&attemptTimer, "timeout");
        QMetaObject::invokeMethod(&attemptTimer, "timeout");
        QCOMPARE(attempts(events).size(), 3);
        discovery.stop();
        QCOMPARE(events.lines().last(), QStringLiteral("stopped 3"));
        QVERIFY(!attemptTimer.isActive());
        QCOMPARE(DeviceDiscoveryTestAccess::service(discovery).connectionState(), DeviceService::Disconnected);
        discovery.stop();
        QCOMPARE(events.lines().last(), QStringLiteral("stopped 3"));
        QMetaObject::invokeMethod(&attemptTimer, "timeout");  // stale: nothing
        QCOMPARE(attempts(events).size(), 3);

        // A start while scanning ends the old scan first.
        events.clear();
        QVERIFY(discovery.start(adapter.address(), 2));
        QMetaObject::invokeMethod(&attemptTimer, "timeout");
        QVERIFY(discovery.start(adapter.address(), 3));
        // The old scan's stop, with its 2 attempts, has to come before the new start; otherwise a
        // listener would take it for the end of the new scan.
        QCOMPARE(events.lines(),
                 QStringList({"started 32", "attempt 1/32 " + adapter.address() + " / CAN 2 / M0 5000000",
                              "attempt 2/32 " + adapter.address() + " / CAN 2 / M1 5000000", "stopped 2", "started 32",
                              "attempt 1/32 " + adapter.address() + " / CAN 3 / M0 5000000"}));
        discovery.stop();
    }

    // The owner stops a scan; deleting a running one still emits nothing.
    void destroyedWhileScanning()
    {
        FakeAdapter adapter;
        QVERIFY(adapter.isBound());
        auto discovery = std::make_unique<DeviceDiscovery>();
        SignalRecorder events(discovery.get(), line);
        QVERIFY(discovery->start(adapter.address(), 0));
        // Waits until the scan has really sent something, so that the object is deleted with a
        // session in progress.
        QVERIFY(adapter.waitForDatagrams(1));
        const QStringList before = events.lines();
        discovery.reset();
        // Gives queued calls and timers time to run, so that a late signal would be recorded.
        QTest::qWait(20);
        QCOMPARE(events.lines(), before);
    }

    // A candidate that fails at once is left on the next turn of the event loop.
    // That step belongs to its scan: a stop and a new start before it runs must
    // not make the new scan skip its first candidate.
    void staleStepAfterRestart()
    {
        auto transport = std::make_unique<ClosedTransport>();
        // Ownership moves to the discovery; this pointer serves only to read the counter while the
        // discovery lives.
        ClosedTransport* closed = transport.get();
        DeviceDiscovery discovery(std::move(transport));
        SignalRecorder events(&discovery, line);

        QVERIFY(discovery.start("127.0.0.9", 0));
        // The open has already failed, but the step to candidate 2 is only queued. Nothing may run
        // the event loop before the second start, or the stale step would be used up and the case
        // would prove nothing.
        QCOMPARE(DeviceDiscoveryTestAccess::service(discovery).connectionState(), DeviceService::Failed);
        discovery.stop();
        QVERIFY(discovery.start("127.0.0.9", 1));
        events.clear();

        // The clear dropped the new scan's start and first attempt. Attempts 2 to 32 and the
        // finish remain, 32 lines together.
        QTRY_COMPARE(events.lines().size(), 32);
        QCOMPARE(events.lines().last(), QStringLiteral("finished 32"));
        const QList<DeviceSession> attempted = sessions(events);
        QCOMPARE(attempted.size(), 31);  // attempt 1 came before the clear
        for (int i = 0; i < attempted.size(); ++i) {
            QCOMPARE(attempted[i].address.channel, 1);
            // Index 0 is attempt 2 with id 1; index 15 is attempt 17, where the ids start over at
            // 0.
            QCOMPARE(attempted[i].address.id, (i + 1) % 16);
        }
        // One open from the stopped scan plus 32 from the new one.
        QCOMPARE(closed->opens, 33);
        QTest::qWait(20);
        QCOMPARE(events.lines().size(), 32);
    }

    // The same, with the new scan's first candidate still waiting for its answer.
    void staleStepDoesNotCutTheNextAttempt()
    {
        auto transport = std::make_unique<ClosedTransport>();
        transport->failingChannels = {0};
        DeviceDiscovery discovery(std::move(transport));
        SignalRecorder events(&discovery, line);
        QTimer& attemptTimer = DeviceDiscoveryTestAccess::attemptTimer(discovery);

        QVERIFY(discovery.start("127.0.0.9", 0));  // fails at once: a step is queued
        discovery.stop();
        QVERIFY(discovery.start("127.0.0.9", 1));  // opens and waits
        QCOMPARE(DeviceDiscoveryTestAccess::service(discovery).connectionState(), DeviceService::Connecting);
        // Long enough for the stale step to run, yet far below the 900 ms limit that would rightly
        // end the attempt.
        QTest::qWait(50);
        // Skips the start and the single attempt of the channel 0 scan.
        QCOMPARE(events.lines().mid(2),
                 QStringList({"stopped 1", "started 32", "attempt 1/32 127.0.0.9 / CAN 1 / M0 5000000"}));
        QVERIFY(attemptTimer.isActive());
        QCOMPARE(DeviceDiscoveryTestAccess::service(discovery).connectionState(), DeviceService::Connecting);

        // Its own limit moves it on.
        QMetaObject::invokeMethod(&attemptTimer, "timeout");
        QCOMPARE(events.lines().last(), QStringLiteral("attempt 2/32 127.0.0.9 / CAN 1 / M1 5000000"));
        discovery.stop();
    }
};

BRACKWELL_TEST_MAIN(DeviceDiscoveryTest)
#include "tst_devicediscovery.moc"
