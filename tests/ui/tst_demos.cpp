/*
 * Starts the main window's two demos and checks which joint they connect, enable and move. On the
 * simulated transport the tests wait for the front to report the result; over UDP, fake adapters
 * on loopback addresses record the frames, so that an enable or motion frame sent to the wrong
 * joint can be counted. init empties the settings and cleanup destroys the window, so a test that
 * needs stored joints writes them before it creates its window.
 */
#include "tests/support/AsyncDeviceServiceTestAccess.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSettings>

#include <algorithm>
#include <memory>

using namespace fenmoor;
using namespace fenmoor::ui;
using Access = MainWindowTestAccess;

namespace {

constexpr int generousMs = 10000;

// Two joints behind one loopback board, in this order.
void storeTwoMotors()
{
    const QJsonArray boards{
        QJsonObject{{"ip", "127.0.0.9"}, {"bitrate", 5000000}, {"protocol", "corvane.wirelay.canfd.v1"}}};
    // The order matters: the selector lists M1 before M2, and the mapping test relies on those
    // positions.
    const QJsonArray motors{QJsonObject{{"ip", "127.0.0.9"}, {"channel", 0}, {"id", 1}},
                            QJsonObject{{"ip", "127.0.0.9"}, {"channel", 0}, {"id", 2}}};
    QSettings settings;
    settings.setValue("registry/schema", 1);
    settings.setValue(
        "registry/data",
        QJsonDocument(QJsonObject{{"boards", boards}, {"motors", motors}}).toJson(QJsonDocument::Compact));
}

// One joint behind a loopback board at `ip`.
void storeMotorAt(const QString& ip)
{
    // The address is a parameter so that the stored joint can sit where the test has bound a fake
    // adapter.
    const QJsonArray boards{QJsonObject{{"ip", ip}, {"bitrate", 5000000}, {"protocol", "corvane.wirelay.canfd.v1"}}};
    const QJsonArray motors{QJsonObject{{"ip", ip}, {"channel", 0}, {"id", 1}}};
    QSettings settings;
    settings.setValue("registry/schema", 1);
    settings.setValue(
        "registry/data",
        QJsonDocument(QJsonObject{{"boards", boards}, {"motors", motors}}).toJson(QJsonDocument::Compact));
}

// Fires one of the front's device-service timers in the device thread.
bool fireInDeviceThread(AsyncDeviceService& front, const char* name)
{
    // The lambda runs in the device thread. It writes fired before it releases the semaphore, and
    // the return line reads fired only after a successful acquire, so the two threads do not touch
    // it at the same time.
    QSemaphore done;
    bool fired = false;
    AsyncDeviceServiceTestAccess::post(front, [&](DeviceService* service) {
        fired = DeviceServiceTestAccess::fire(*service, QString::fromLatin1(name));
        done.release();
    });
    return done.tryAcquire(1, generousMs) && fired;
}

// Compares the command as a plain number, so callers can pass the value they look for directly.
int countCommand(const QList<CanFrame>& frames, int command)
{
    return int(std::count_if(frames.cbegin(), frames.cend(),
                             [command](const CanFrame& frame) { return int(frame.command) == command; }));
}

}  // namespace

// The two demos on the simulated drive, and what the loopback entry does to
// the device selector.
class DemosTest : public QObject {
    Q_OBJECT

private:
    // A member and not a local, so cleanup destroys the window even when a failed check leaves the
    // test early.
    std::unique_ptr<MainWindow> window;

    MainWindow& build()
    {
        window = std::make_unique<MainWindow>(test::TestEnvironment::instance()->recordsDirectory(),
                                              TransportKind::Simulated);
        window->show();
        return *window;
    }

private slots:
    void init() { QSettings().clear(); }
    void cleanup() { window.reset(); }

    void demoMotionConnectsEnablesAndMoves()
    {
        MainWindow& w = build();
        AsyncDeviceService& front = Access::service(w);
        w.startDemoMotion();
        // Connecting, enabling and moving follow one another asynchronously; a single wait
        // requires that all three hold together.
        QTRY_VERIFY_WITH_TIMEOUT(
            front.connectionState == DeviceService::Connected && front.enabled && front.motionActive, generousMs);
        // The settings were empty, so this registry entry came into being during the test, and the
        // demo must have connected that one.
        QCOMPARE(front.address.key(), Access::registry(w).motors.first().key());
    }

    void loopbackDemoEnablesOnceThenStartsTheMotion()
    {
        MainWindow& w = build();
        AsyncDeviceService& front = Access::service(w);
        w.startLoopbackDemo();
        QTRY_VERIFY_WITH_TIMEOUT(front.motionActive, generousMs);
        QCOMPARE(front.address.key(), QStringLiteral("127.0.0.1 / CAN 0 / M1"));
        QVERIFY(front.enabled);

        // The handler is gone once it has started the motion.
        front.stopMotion();
        QTRY_VERIFY_WITH_TIMEOUT(!front.motionActive, generousMs);
        // Emitted by hand as a lure: a handler still attached would start the motion again. The
        // 300 ms give such a start time to show.
        emit front.stateChanged();
        QTest::qWait(300);
        QVERIFY(!front.motionActive);
    }

    // The loopback demo acts for its own session only: once that fails, or
    // the operator picks or connects another joint, the joint the operator
    // chose gets no enable and no motion from it.
    void loopbackDemoLeavesTheOperatorsJointAlone_data()
    {
        // The first flag lets the demo's attempt fail before another joint is chosen; the second
        // connects that joint through the auto-connect path instead of selector and button.
        QTest::addColumn<bool>("demoFailsFirst");
        QTest::addColumn<bool>("viaAutoConnect");
        QTest::newRow("demo failed, then another entry connected") << true << false;
        QTest::newRow("another entry connected while the demo connects") << false << false;
        QTest::newRow("auto-connect found another joint while the demo connects") << false << true;
    }
    void loopbackDemoLeavesTheOperatorsJointAlone()
    {
        QFETCH(bool, demoFailsFirst);
        QFETCH(bool, viaAutoConnect);
        // No adapter answers the demo: this one only keeps 127.0.0.1 quiet.
        test::FakeAdapter quiet(QStringLiteral("127.0.0.1"));
        // Another program may hold the address, which says nothing about the demo, so the test is
        // skipped and not failed.
        if (!quiet.isBound())
            QSKIP(qPrintable(QStringLiteral("127.0.0.1 busy: ") + quiet.errorString()));
        quiet.setSilent(true);
        test::FakeAdapter joint(QStringLiteral("127.0.0.2"));
        QVERIFY2(joint.isBound(), qPrintable(joint.errorString()));
        joint.setEcho();
        // Stored before the window is built, so the selector knows the joint; the demo's entry
        // then goes in front and moves it to index 1.
        storeMotorAt(QStringLiteral("127.0.0.2"));

        window =
            std::make_unique<MainWindow>(test::TestEnvironment::instance()->recordsDirectory(), TransportKind::Udp);
        window->show();
        MainWindow& w = *window;
        AsyncDeviceService& front = Access::service(w);
        w.startLoopbackDemo();
        // The address is checked too, so that the attempt being disturbed is surely the demo's
        // own.
        QTRY_VERIFY_WITH_TIMEOUT(front.connectionState == DeviceService::Connecting
                                     && front.address.key() == QStringLiteral("127.0.0.1 / CAN 0 / M1"),
                                 generousMs);
        if (demoFailsFirst) {
            // The version reply's time-out, at once.
            QVERIFY(fireInDeviceThread(front, "connectTimeout"));
            QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, int(DeviceService::Failed), generousMs);
        }

        const DeviceSession chosen = joint.session(0, 1);
        if (viaAutoConnect) {
            Access::autoConnectFound(w, chosen);
        } else {
            QComboBox* selector = Access::deviceSelector(w);
            QCOMPARE(selector->itemText(1), chosen.address.key());
            selector->setCurrentIndex(1);
            // Changing the entry ends the running attempt. In the row where the demo has already
            // failed, the state may simply stay Failed, so both outcomes count before connect is
            // clicked.
            QTRY_VERIFY_WITH_TIMEOUT(front.connectionState == DeviceService::Disconnected
                                         || front.connectionState == DeviceService::Failed,
                                     generousMs);
            Access::connectButton(w)->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(front.connectionState == DeviceService::Connected
                                     && front.address.key() == chosen.address.key(),
                                 generousMs);
        // Long enough for an enable and the first motion frames to go out.
        QTest::qWait(500);
        // One more state change, now with the operator's joint connected, for a demo handler that
        // might still be listening.
        emit front.stateChanged();
        QTest::qWait(200);
        const QList<CanFrame> frames = joint.frames();
        // Proves that the joint was spoken to at all; without this, the zero counts below would
        // also hold for a joint that received nothing.
        QVERIFY(!frames.isEmpty());
        QCOMPARE(countCommand(frames, 2), 0);  // enable
        QCOMPARE(countCommand(frames, 4), 0);  // motion
        QVERIFY(!front.enabled);
        QVERIFY(!front.motionActive);
    }

    // The loopback entry sits in the selector only; the entries after it
    // still connect the joints they show.
    void selectorEntriesMapToTheirOwnJoints()
    {
        storeTwoMotors();
        MainWindow& w = build();
        AsyncDeviceService& front = Access::service(w);
        QComboBox* selector = Access::deviceSelector(w);
        QCOMPARE(selector->count(), 2);

        w.startLoopbackDemo();
        QCOMPARE(selector->count(), 3);
        // The new entry is put first and selected, which shifts the stored joints from 0 and 1 to
        // 1 and 2.
        QCOMPARE(selector->currentIndex(), 0);
        QCOMPARE(selector->itemText(0), QStringLiteral("127.0.0.1 / CAN 0 / M1"));
        // The demo runs to its end first: its motion is the last thing it asks for.
        QTRY_VERIFY_WITH_TIMEOUT(front.motionActive, generousMs);

        selector->setCurrentIndex(1);  // disconnects
        QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, int(DeviceService::Disconnected), generousMs);
        Access::connectButton(w)->click();
        QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, int(DeviceService::Connected), generousMs);
        QCOMPARE(front.address.key(), QStringLiteral("127.0.0.9 / CAN 0 / M1"));

        // Index 2 has to lead to the second stored joint, M2: one entry is taken off for the
        // loopback demo. Using the selector index unchanged would miss it.
        selector->setCurrentIndex(2);
        QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, int(DeviceService::Disconnected), generousMs);
        Access::connectButton(w)->click();
        QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, int(DeviceService::Connected), generousMs);
        QCOMPARE(front.address.key(), QStringLiteral("127.0.0.9 / CAN 0 / M2"));
    }
};

BRACKWELL_UI_TEST_MAIN(DemosTest)
#include "tst_demos.moc"
