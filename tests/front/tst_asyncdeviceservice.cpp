/*
 * Drives AsyncDeviceService from the test's thread while its DeviceService lives in a device
 * thread, and checks what crosses between them. The usual pattern is to emit service signals by
 * hand inside onDevice, then let the event loop run until the front has re-emitted them. Telemetry
 * and motion events travel in batches, flushed at 128 events or by a timer; some signals push the
 * pending batch out first, while plain relays do not wait for it. Snapshots, status reports and
 * fault words fill fields published on the front, which the cases read after the matching signal.
 * Cases that count stateChanged first let the initial snapshot pass, or it would be counted too.
 */
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/FrontFixture.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::test;

class AsyncDeviceServiceTest : public QObject {
    Q_OBJECT

private slots:
    void startsWithTheInitialStateAndResetsTheCacheOnce();
    void runsTheServiceInTheDeviceThread();
    void batchIsFlushedAt128EventsInOneCall();
    void batchIsFlushedByTheTimer();
    void otherRepliesComeAfterPendingMotionReplies();
    void flushingSignalsFollowThePendingBatch_data();
    void flushingSignalsFollowThePendingBatch();
    void motionSampleUpdatesTargetBeforeItsSignal();
    void connectSessionPublishesAtOnce();
    void snapshotOfTheSameConnectedJointKeepsTheCache();
    void snapshotOfAnUpgradeOrAnotherJointResetsTheCache_data();
    void snapshotOfAnUpgradeOrAnotherJointResetsTheCache();
    void modeSwitchPendingOnlyWhenAProgramWaits_data();
    void modeSwitchPendingOnlyWhenAProgramWaits();
    void staleJointStatusIsAnnouncedOnce();
    void faultWordIsAnnouncedOncePerWord();
    void jointStatusOfAnotherJointIsDropped();
    void cacheIgnoresReportsDuringFirmwareUpgrade();
    void plainRelaysCarryTheirArguments();
    void fiftyLivesWithAnOpenSession();
};

void AsyncDeviceServiceTest::startsWithTheInitialStateAndResetsTheCacheOnce()
{
    // Declared before front, so it outlives the object whose signals write to it.
    QList<QString> order;
    std::unique_ptr<AsyncDeviceService> front;
    // The first snapshot is queued during construction: connect before the
    // event loop runs again.
    front = std::make_unique<AsyncDeviceService>(TransportKind::Simulated);
    connect(front.get(), &AsyncDeviceService::jointDisplayChanged, this, [&] { order << "display"; });
    connect(front.get(), &AsyncDeviceService::stateChanged, this, [&] { order << "state"; });

    // No events have run yet, so these are the values set by construction and not those of a
    // snapshot. A jointState of -1 stands for no status known.
    QCOMPARE(front->connectionState, 0);
    QCOMPARE(front->motionSendHz, 500);
    QCOMPARE(front->jointState, -1);
    QVERIFY(!front->jointStatusTime.isValid());
    QCOMPARE(front->session.bitrate, 5000000);
    QCOMPARE(front->session.protocol, QStringLiteral("corvane.wirelay.canfd.v1"));

    QTRY_VERIFY_WITH_TIMEOUT(order.contains("state"), generous);
    // The exact list proves both the order and the count: the cache reset is announced once,
    // before stateChanged, so a listener to stateChanged already sees the cleared values.
    QCOMPARE(order, (QList<QString>{"display", "state"}));
}

void AsyncDeviceServiceTest::runsTheServiceInTheDeviceThread()
{
    AsyncDeviceService front(TransportKind::Simulated);
    QString name;
    bool ownedHere = false;
    QSemaphore done;
    onDevice(front, [&](DeviceService* service) {
        name = QThread::currentThread()->objectName();
        ownedHere = service->thread() == QThread::currentThread();
        done.release();
    });
    // tryAcquire blocks without running this thread's event loop, so a lambda queued to this
    // thread could not run during the wait. The release comes after both writes, which makes name
    // and ownedHere ready to read here.
    QVERIFY(done.tryAcquire(1, generous));
    QCOMPARE(name, QStringLiteral("device-communication"));
    QVERIFY(ownedHere);
    QVERIFY(QThread::currentThread() != nullptr);
}

void AsyncDeviceServiceTest::batchIsFlushedAt128EventsInOneCall()
{
    AsyncDeviceService front(TransportKind::Simulated);
    int received = 0;
    // Stores how many telemetry events had arrived when each marker message came in, which shows
    // their order across the two threads.
    QMap<QString, int> receivedAtMark;
    connect(&front, &AsyncDeviceService::telemetryReceived, this, [&](Telemetry) { ++received; });
    connect(&front, &AsyncDeviceService::message, this, [&](const QString& text) { receivedAtMark[text] = received; });

    // Holds the device thread inside the lambda until the checks are done.
    QSemaphore release;
    onDevice(front, [&release](DeviceService* service) {
        for (int i = 0; i < 127; ++i)
            emit service->telemetryReceived(Telemetry{});
        // A plain relay is not ordered against the batch: it overtakes the 127.
        emit service->message(QStringLiteral("after 127"));
        // This is event 128, which fills the batch. The batch goes out within this emit, ahead of
        // the marker that follows.
        emit service->telemetryReceived(Telemetry{});
        emit service->message(QStringLiteral("after 128"));
        // Keep the thread (and with it the batch timer) busy: only the
        // size bound can have delivered the batch.
        release.tryAcquire(1, 30000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(receivedAtMark.contains("after 128"), generous);
    // The first marker arrives with a count of 0 because the 127 events before it are still
    // pending; the second one finds all 128 delivered.
    QCOMPARE(receivedAtMark.value("after 127"), 0);
    QCOMPARE(received, 128);
    release.release();

    // The timer is still running; its time-out finds nothing to send.
    onDevice(front, [](DeviceService* service) { emit service->telemetryReceived(Telemetry{}); });
    // One event is far below the size bound, so the timer has to deliver it: 128 + 1 = 129.
    QTRY_COMPARE_WITH_TIMEOUT(received, 129, generous);
}

void AsyncDeviceServiceTest::batchIsFlushedByTheTimer()
{
    AsyncDeviceService front(TransportKind::Simulated);
    // Each signal adds its own number, so one list records the order across four different
    // signals.
    QList<int> kinds;
    connect(&front, &AsyncDeviceService::responseFrame, this, [&](const CanFrame&) { kinds << 0; });
    connect(&front, &AsyncDeviceService::telemetryReceived, this, [&](Telemetry) { kinds << 1; });
    connect(&front, &AsyncDeviceService::motionSampleReceived, this, [&](Telemetry, double, Motion) { kinds << 2; });
    connect(&front, &AsyncDeviceService::motionTargetSent, this, [&](double, Motion) { kinds << 3; });

    onDevice(front, [](DeviceService* service) {
        emit service->motionTargetSent(0.001, Motion{});
        emit service->responseFrame(frameFor(DeviceAddress{}, Command(4)));
        emit service->telemetryReceived(Telemetry{});
        emit service->motionSampleReceived(Telemetry{}, 0.001, Motion{});
    });
    // The four kinds share one batch and come out as they were emitted. The order 3, 0, 1, 2 would
    // differ if the batch were delivered grouped by kind.
    QTRY_COMPARE_WITH_TIMEOUT(kinds, (QList<int>{3, 0, 1, 2}), generous);
}

void AsyncDeviceServiceTest::otherRepliesComeAfterPendingMotionReplies()
{
    AsyncDeviceService front(TransportKind::Simulated);
    QList<int> commands;
    connect(&front, &AsyncDeviceService::responseFrame, this,
            [&](const CanFrame& frame) { commands << int(frame.command); });
    onDevice(front, [](DeviceService* service) {
        for (int i = 0; i < 3; ++i)
            emit service->responseFrame(frameFor(DeviceAddress{}, Command(4)));
        // A reply with command 23 must not overtake the three command 4 replies still pending, nor
        // be overtaken by the one emitted after it.
        emit service->responseFrame(frameFor(DeviceAddress{}, Command(23), QByteArray(2, 0)));
        emit service->responseFrame(frameFor(DeviceAddress{}, Command(4)));
    });
    QTRY_COMPARE_WITH_TIMEOUT(commands, (QList<int>{4, 4, 4, 23, 4}), generous);
}

void AsyncDeviceServiceTest::flushingSignalsFollowThePendingBatch_data()
{
    // The number picks which signal the device thread emits behind the pending telemetry.
    QTest::addColumn<int>("which");
    QTest::newRow("stateChanged") << 0;
    QTest::newRow("motionStateChanged") << 1;
    QTest::newRow("motionTimelineAdvanced") << 2;
}

void AsyncDeviceServiceTest::flushingSignalsFollowThePendingBatch()
{
    QFETCH(int, which);
    AsyncDeviceService front(TransportKind::Simulated);
    // If the first snapshot came later, its stateChanged would set feedbackSeen to 0 and end the
    // wait before the real signal.
    QVERIFY(QSignalSpy(&front, &AsyncDeviceService::stateChanged).wait(generous));  // the first snapshot

    int feedback = 0;
    // -1 means no signal seen yet, which keeps it apart from a signal that came before the
    // telemetry and saw 0.
    int feedbackSeen = -1;
    bool activeSeen = false;
    connect(&front, &AsyncDeviceService::telemetryReceived, this, [&](Telemetry) { ++feedback; });
    connect(&front, &AsyncDeviceService::stateChanged, this, [&] { feedbackSeen = feedback; });
    // Also checks that motionActive already has the new value when the signal is delivered, so a
    // slot may read the field instead of the argument.
    connect(&front, &AsyncDeviceService::motionStateChanged, this, [&](bool active) {
        feedbackSeen = feedback;
        activeSeen = front.motionActive == active;
    });
    connect(&front, &AsyncDeviceService::motionTimelineAdvanced, this, [&](double) { feedbackSeen = feedback; });

    QSemaphore release;
    onDevice(front, [&release, which](DeviceService* service) {
        for (int i = 0; i < 5; ++i)
            emit service->telemetryReceived(Telemetry{});
        // Five events are far below 128 and the timer cannot fire while the lambda holds the
        // thread, so the signal itself must flush them.
        if (which == 0)
            emit service->stateChanged();
        else if (which == 1)
            emit service->motionStateChanged(true);
        else
            emit service->motionTimelineAdvanced(1.5);
        // Hold the thread so that the batch timer cannot be what delivered them.
        release.tryAcquire(1, 30000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(feedbackSeen >= 0, generous);
    release.release();
    // A value below 5 would mean that the signal had overtaken part of the batch.
    QCOMPARE(feedbackSeen, 5);
    if (which == 1)
        QVERIFY(activeSeen);
}

void AsyncDeviceServiceTest::motionSampleUpdatesTargetBeforeItsSignal()
{
    AsyncDeviceService front(TransportKind::Simulated);
    QList<float> seen;
    // Reads target inside the slot, during delivery. If the front set it once for the whole batch,
    // the list would be 3, 3, 3 instead of 1, 2, 3.
    connect(&front, &AsyncDeviceService::motionSampleReceived, this,
            [&](Telemetry, double, Motion) { seen << front.target.position; });
    onDevice(front, [](DeviceService* service) {
        for (int i = 1; i <= 3; ++i) {
            Motion motion;
            motion.position = float(i);
            emit service->motionSampleReceived(Telemetry{}, 0.001 * i, motion);
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(seen, (QList<float>{1.0f, 2.0f, 3.0f}), generous);
}

void AsyncDeviceServiceTest::connectSessionPublishesAtOnce()
{
    AsyncDeviceService front(TransportKind::Simulated);
    // Lets the first snapshot pass before the spies exist, so that the counts below start from
    // zero.
    QVERIFY(QSignalSpy(&front, &AsyncDeviceService::stateChanged).wait(generous));  // the first snapshot
    QSignalSpy display(&front, &AsyncDeviceService::jointDisplayChanged);
    QSignalSpy state(&front, &AsyncDeviceService::stateChanged);

    DeviceSession fast;
    fast.address = loopbackJoint(3);
    // Differs from the default of 5000000, so the return to the default after connectDevice can be
    // seen.
    fast.bitrate = 8000000;
    front.connectSession(fast);
    // Before the device thread has seen the request.
    QCOMPARE(front.address, fast.address);
    QCOMPARE(front.session, fast);
    // No events have run since the call, so jointDisplayChanged was emitted directly from
    // connectSession. stateChanged and connectionState wait for a snapshot from the device thread.
    QCOMPARE(display.count(), 1);
    QCOMPARE(state.count(), 0);
    QCOMPARE(front.connectionState, 0);

    // connectDevice takes an address alone, so bit rate and protocol go back to their defaults
    // instead of keeping those of the previous session.
    front.connectDevice(loopbackJoint(4));
    QCOMPARE(front.session.bitrate, 5000000);
    QCOMPARE(front.session.protocol, QStringLiteral("corvane.wirelay.canfd.v1"));
    QCOMPARE(front.session.address, loopbackJoint(4));
    QCOMPARE(display.count(), 2);
}

void AsyncDeviceServiceTest::snapshotOfTheSameConnectedJointKeepsTheCache()
{
    AsyncDeviceService front(TransportKind::Simulated);
    QVERIFY(connectFront(front, loopbackJoint()));
    // Handles what connecting left in the queue, so that the spies do not count it.
    QCoreApplication::processEvents();
    QSignalSpy display(&front, &AsyncDeviceService::jointDisplayChanged);
    QSignalSpy state(&front, &AsyncDeviceService::stateChanged);
    // Forces a new snapshot with nothing changed. For the same connected joint it must leave the
    // cached status alone.
    onDevice(front, [](DeviceService* service) { emit service->stateChanged(); });
    QVERIFY(state.wait(generous));
    QCOMPARE(display.count(), 0);

    // Losing the connection resets it, every time.
    front.disconnectDevice();
    QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, 0, generous);
    QVERIFY(display.count() >= 1);
    // Disconnecting may cause more than one reset, so the count is taken as a base and the next
    // snapshot must add exactly one.
    const int before = display.count();
    onDevice(front, [](DeviceService* service) { emit service->stateChanged(); });
    QTRY_COMPARE_WITH_TIMEOUT(display.count(), before + 1, generous);
}

void AsyncDeviceServiceTest::snapshotOfAnUpgradeOrAnotherJointResetsTheCache_data()
{
    QTest::addColumn<bool>("upgrade");
    QTest::newRow("firmware upgrade") << true;
    QTest::newRow("another joint") << false;
}

void AsyncDeviceServiceTest::snapshotOfAnUpgradeOrAnotherJointResetsTheCache()
{
    QFETCH(bool, upgrade);
    AsyncDeviceService front(TransportKind::Simulated);
    QVERIFY(connectFront(front, loopbackJoint()));
    QCoreApplication::processEvents();
    // Fills the cache first; without known values in it a reset could not be told from the
    // starting state.
    onDevice(front, [](DeviceService* service) { emit service->jointStatusChanged(2, 0x0001, 48.0f); });
    QTRY_COMPARE_WITH_TIMEOUT(front.jointState, 2, generous);
    QVERIFY(front.faultWordKnown);

    QList<QString> order;
    connect(&front, &AsyncDeviceService::jointDisplayChanged, this, [&] { order << "display"; });
    connect(&front, &AsyncDeviceService::stateChanged, this, [&] { order << "state"; });
    if (!upgrade)
        front.address.id += 1;  // the published joint is not the one the snapshot shows
    // The operation is changed in the device thread, where the service lives, and reaches the
    // front with the snapshot that stateChanged triggers.
    onDevice(front, [upgrade](DeviceService* service) {
        if (upgrade)
            DeviceServiceTestAccess::setOperation(*service, DeviceOperation::Firmware);
        emit service->stateChanged();
    });
    QTRY_VERIFY_WITH_TIMEOUT(order.contains("state"), generous);
    QCOMPARE(order, (QList<QString>{"display", "state"}));
    // Status, fault word and voltage all return to their starting values, not just the state.
    QCOMPARE(front.jointState, -1);
    QVERIFY(!front.faultWordKnown);
    QCOMPARE(front.busVoltage, 0.0f);
    // The snapshot also carries the operation to the front. The service is then put back to Idle
    // in its own thread.
    if (upgrade) {
        QCOMPARE(front.operation, DeviceOperation::Firmware);
        onDevice(front, [](DeviceService* service) {
            DeviceServiceTestAccess::setOperation(*service, DeviceOperation::Idle);
        });
    }
}

void AsyncDeviceServiceTest::modeSwitchPendingOnlyWhenAProgramWaits_data()
{
    QTest::addColumn<bool>("withProgram");
    QTest::newRow("mode motion") << true;
    QTest::newRow("plain mode write") << false;
}

// A switch that will start a motion is published as pending; a plain write of
// the control mode runs the same switch but starts nothing.
void AsyncDeviceServiceTest::modeSwitchPendingOnlyWhenAProgramWaits()
{
    QFETCH(bool, withProgram);
    AsyncDeviceService front(TransportKind::Simulated);
    QVERIFY(connectFront(front, loopbackJoint()));
    QList<bool> pendingWhileSwitching;
    // Keeps the flag just for snapshots that show the Parameters operation, which marks the switch
    // in progress; snapshots before and after it say nothing about this case.
    connect(&front, &AsyncDeviceService::stateChanged, this, [&] {
        if (front.operation == DeviceOperation::Parameters)
            pendingWhileSwitching << front.modeSwitchPending;
    });
    if (withProgram)
        front.startModeMotion(3, MotionProgram{}, 0.f);
    else
        front.writeControlMode(3);
    QTRY_VERIFY_WITH_TIMEOUT(!pendingWhileSwitching.isEmpty(), generous);
    // The first snapshot of the switch must already be right, so a listener never sees a wrong
    // flag at its start.
    QCOMPARE(pendingWhileSwitching.first(), withProgram);
}

void AsyncDeviceServiceTest::staleJointStatusIsAnnouncedOnce()
{
    AsyncDeviceService front(TransportKind::Simulated);
    QVERIFY(connectFront(front, loopbackJoint()));
    QCoreApplication::processEvents();
    QSignalSpy display(&front, &AsyncDeviceService::jointDisplayChanged);
    QSignalSpy relayed(&front, &AsyncDeviceService::jointStatusChanged);

    onDevice(front, [](DeviceService* service) { emit service->jointStatusChanged(2, 0x0010, 48.5f); });
    // The first report changes the cache and is announced once.
    QTRY_COMPARE_WITH_TIMEOUT(display.count(), 1, generous);
    QCOMPARE(front.jointState, 2);
    QCOMPARE(front.faultWord, ushort(0x0010));
    QVERIFY(front.faultWordKnown);
    QCOMPARE(front.busVoltage, 48.5f);
    QVERIFY(front.jointStatusTime.isValid());
    QVERIFY(!front.jointStatusStale);

    // Two negative states in a row: both are relayed, but just the first turns the cached status
    // stale.
    onDevice(front, [](DeviceService* service) {
        emit service->jointStatusChanged(-1, 0, 0);
        emit service->jointStatusChanged(-2, 0, 0);
    });
    QTRY_COMPARE_WITH_TIMEOUT(relayed.count(), 3, generous);
    // Relays are 1 + 2 = 3, while the display changes are 1 + 1 = 2, since the second negative
    // state alters nothing.
    QCOMPARE(display.count(), 2);
    QVERIFY(front.jointStatusStale);
    QCOMPARE(front.jointState, 2);  // the old values stay, marked stale
    QCOMPARE(front.busVoltage, 48.5f);

    // State 0 is a real state and not a failure mark: it replaces the cached values and clears the
    // stale flag.
    onDevice(front, [](DeviceService* service) { emit service->jointStatusChanged(0, 0, 47.0f); });
    QTRY_COMPARE_WITH_TIMEOUT(display.count(), 3, generous);
    QVERIFY(!front.jointStatusStale);
    QCOMPARE(front.jointState, 0);
}

void AsyncDeviceServiceTest::faultWordIsAnnouncedOncePerWord()
{
    AsyncDeviceService front(TransportKind::Simulated);
    const DeviceAddress joint = loopbackJoint();
    QVERIFY(connectFront(front, joint));
    QCoreApplication::processEvents();
    QSignalSpy display(&front, &AsyncDeviceService::jointDisplayChanged);
    QSignalSpy faults(&front, &AsyncDeviceService::deviceFaultReported);

    // The repeated word and the other joint's word are both relayed, but neither may touch the
    // cache again.
    onDevice(front, [joint](DeviceService* service) {
        emit service->deviceFaultReported(joint, 0x0020);
        emit service->deviceFaultReported(joint, 0x0020);
        emit service->deviceFaultReported(loopbackJoint(9), 0x0040);  // another joint
    });
    // Waiting for all three relays makes sure the other joint's report has been handled before the
    // display count is read.
    QTRY_COMPARE_WITH_TIMEOUT(faults.count(), 3, generous);
    QCOMPARE(display.count(), 1);
    QCOMPARE(front.faultWord, ushort(0x0020));
    QVERIFY(front.faultWordKnown);

    // Zero is a word like the others: going from 0x0020 to 0 is a change, so it is announced, and
    // the word remains known.
    onDevice(front, [joint](DeviceService* service) { emit service->deviceFaultReported(joint, 0); });
    QTRY_COMPARE_WITH_TIMEOUT(faults.count(), 4, generous);
    QCOMPARE(display.count(), 2);
    QCOMPARE(front.faultWord, ushort(0));
}

void AsyncDeviceServiceTest::jointStatusOfAnotherJointIsDropped()
{
    AsyncDeviceService front(TransportKind::Simulated);
    QVERIFY(connectFront(front, loopbackJoint(1)));
    QCoreApplication::processEvents();
    QSignalSpy relayed(&front, &AsyncDeviceService::jointStatusChanged);
    QSignalSpy message(&front, &AsyncDeviceService::message);

    // Read from joint 1 while the front has already moved on to joint 2.
    onDevice(front, [](DeviceService* service) {
        emit service->jointStatusChanged(2, 0, 48.0f);
        emit service->message(QStringLiteral("marker"));
    });
    // Called before this thread handles events again, so the queued status of joint 1 arrives when
    // the published address is already joint 2.
    front.connectDevice(loopbackJoint(2));
    // The marker is emitted behind the status, so its arrival means that the status has had its
    // turn; processEvents then handles what is still queued.
    QTRY_VERIFY_WITH_TIMEOUT(message.count() >= 1, generous);
    QCoreApplication::processEvents();
    QCOMPARE(relayed.count(), 0);
    // The switch to joint 2 cleared the state, and the late report of joint 1 must not fill it
    // again.
    QCOMPARE(front.jointState, -1);
}

void AsyncDeviceServiceTest::cacheIgnoresReportsDuringFirmwareUpgrade()
{
    AsyncDeviceService front(TransportKind::Simulated);
    const DeviceAddress joint = loopbackJoint();
    QVERIFY(connectFront(front, joint));
    QCoreApplication::processEvents();
    QSignalSpy display(&front, &AsyncDeviceService::jointDisplayChanged);
    QSignalSpy relayed(&front, &AsyncDeviceService::jointStatusChanged);
    QSignalSpy faults(&front, &AsyncDeviceService::deviceFaultReported);
    // As a snapshot taken during an upgrade would publish it.
    front.operation = DeviceOperation::Firmware;
    onDevice(front, [joint](DeviceService* service) {
        emit service->jointStatusChanged(2, 0x0001, 48.0f);
        emit service->deviceFaultReported(joint, 0x0001);
    });
    // Both reports are still relayed to listeners; it is the cache that has to stay untouched,
    // with no display change.
    QTRY_VERIFY_WITH_TIMEOUT(relayed.count() == 1 && faults.count() == 1, generous);
    QCOMPARE(display.count(), 0);
    QCOMPARE(front.jointState, -1);
    QVERIFY(!front.faultWordKnown);
}

void AsyncDeviceServiceTest::plainRelaysCarryTheirArguments()
{
    AsyncDeviceService front(TransportKind::Simulated);
    QVERIFY(QSignalSpy(&front, &AsyncDeviceService::stateChanged).wait(generous));
    QSignalSpy finished(&front, &AsyncDeviceService::inspectionFinished);
    QSignalSpy multi(&front, &AsyncDeviceService::multiUpdate);
    QSignalSpy values(&front, &AsyncDeviceService::v3Values);
    QSignalSpy rate(&front, &AsyncDeviceService::canFdDataRateResponse);
    QSignalSpy text(&front, &AsyncDeviceService::message);
    QSignalSpy single(&front, &AsyncDeviceService::singleMotionStatisticsChanged);

    // schedulingNotice belongs to the thread object and not to the service, so the test needs the
    // thread itself to emit it.
    DeviceIoThread& thread = AsyncDeviceServiceTestAccess::deviceThread(front);
    onDevice(front, [&thread](DeviceService* service) {
        emit thread.schedulingNotice(QStringLiteral("实时调度"));
        TestResult result;
        result.text = QStringLiteral("测试成功");
        result.values[8] = 0.5f;
        result.result = TestOutcome::Pass;
        emit service->inspectionFinished(result);
        MultiReport report;
        report.text = QStringLiteral("scan");
        report.joints.append(JointSample{});
        emit service->multiUpdate(report);
        emit service->v3Values({9.0, 1.0}, true, 7);
        emit service->canFdDataRateResponse(8, 5, false);
        emit service->message(QStringLiteral("电机使能成功"));
        emit service->singleMotionStatisticsChanged(SingleMotionStatistics{3, 2, 1});
    });
    // The statistics signal is emitted last, so once it arrives the other relays can be checked
    // without waiting.
    QTRY_COMPARE_WITH_TIMEOUT(single.count(), 1, generous);
    QCOMPARE(finished.count(), 1);
    // The spy stores arguments as QVariant: the outer first() is the first emission, the inner one
    // its first argument.
    const auto result = finished.first().first().value<TestResult>();
    QCOMPARE(result.text, QStringLiteral("测试成功"));
    QCOMPARE(result.values[8], 0.5f);
    QCOMPARE(int(result.result), 1);
    QCOMPARE(multi.first().first().value<MultiReport>().joints.size(), 1);
    QCOMPARE(values.first().at(0).value<QList<double>>(), (QList<double>{9.0, 1.0}));
    QCOMPARE(values.first().at(1).toBool(), true);
    QCOMPARE(values.first().at(2).toInt(), 7);
    QCOMPARE(rate.first().at(1).value<uchar>(), uchar(5));
    // The thread's notice and the service's message come out of the same front signal, in the
    // order they were emitted.
    QCOMPARE(text.size(), 2);
    QCOMPARE(text.first().first().toString(), QStringLiteral("实时调度"));
    QCOMPARE(text.last().first().toString(), QStringLiteral("电机使能成功"));
    // The statistics are kept on the front as well as passed on in the signal.
    QCOMPARE(front.singleMotionStatistics, (SingleMotionStatistics{3, 2, 1}));
}

void AsyncDeviceServiceTest::fiftyLivesWithAnOpenSession()
{
    for (int round = 0; round < 50; ++round) {
        auto front = std::make_unique<AsyncDeviceService>(TransportKind::Simulated);
        // The id runs through 1 to 15 and starts over: round 14 gives 15, round 15 gives 1.
        QVERIFY(connectFront(*front, loopbackJoint(1 + round % 15)));
        // Ten of the fifty rounds, 0, 5 and so on up to 45, go on to destroy the front with the
        // joint enabled.
        if (round % 5 == 0) {
            front->setEnabled(true);
            QTRY_VERIFY_WITH_TIMEOUT(front->enabled, generous);
        }
        front->command(Command(23));
        // Destroys the front straight after a command and without disconnecting, so shutdown has
        // to cope with an open session. Nothing is checked afterwards: a crash or a hang is what
        // would fail this case.
        front.reset();
    }
}

BRACKWELL_TEST_MAIN(AsyncDeviceServiceTest)
#include "tst_asyncdeviceservice.moc"
