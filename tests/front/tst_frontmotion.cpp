/*
 * Each case drives an asynchronous front from the test thread and waits on its published fields,
 * because a request returns before the device side has acted on it. The usual path is connect,
 * enable, perhaps stream, then disable, stop or destroy, and every step waits for the state the
 * next one needs. Signals are recorded through lambdas into local lists, whose content and order
 * are then checked. One case swaps the simulated transport for UDP and reads the frames that
 * reached a fake adapter.
 */
#include "tests/support/FakeAdapter.h"
#include "tests/support/FrontFixture.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

#include <algorithm>
#include <memory>

using namespace fenmoor;
using namespace fenmoor::test;

// The front against the simulated drive: the power handshake and a motion
// stream, seen only through the front's signals and published state.
class FrontMotionTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs these slots in declaration order. Each builds its own front, so no case needs
    // the connection or power state left by another.
    void connectsEnablesStreamsAndDisables();
    void commandOneAndTwoBecomeEnableRequests();
    void queuedDisableStopsEverySendButTheDisable();
    void stopMotionIsThePanelStop();
    void sendRateFollowsTheService();
    void destroyedWhileEnabledAndStreaming();
    void drivesAnAdapterOverLoopbackUdp();
};

void FrontMotionTest::connectsEnablesStreamsAndDisables()
{
    AsyncDeviceService front(TransportKind::Simulated);
    const DeviceAddress joint = loopbackJoint();
    QVERIFY(connectFront(front, joint));
    QCOMPARE(front.address, joint);

    front.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(front.enabled, generous);
    // This is compared without a further wait: by the time enabled turns true, the power handshake
    // must already be published as over.
    QCOMPARE(front.powerState, 0);

    // The slots are connected before the stream starts, so its first events are recorded too.
    QList<double> sampleTimes;
    QList<double> sentTimes;
    int feedback = 0;
    connect(&front, &AsyncDeviceService::motionSampleReceived, this,
            [&](Telemetry, double seconds, Motion) { sampleTimes << seconds; });
    connect(&front, &AsyncDeviceService::motionTargetSent, this, [&](double seconds, Motion) { sentTimes << seconds; });
    connect(&front, &AsyncDeviceService::telemetryReceived, this, [&](Telemetry) { ++feedback; });

    MotionProgram program;
    program.waveform = 1;
    program.amplitude = 0.2;
    program.frequency = 1.0;
    program.target.kp = 5;
    program.target.kd = 0.5;
    front.startMotion(program);
    QTRY_VERIFY_WITH_TIMEOUT(front.motionActive, generous);
    QTRY_VERIFY_WITH_TIMEOUT(sampleTimes.size() >= 50, generous);
    // Only the samples are waited for. Telemetry and sent targets must have reached 50 by the same
    // moment, so a stream that reports one kind of event far more slowly than the others fails
    // here.
    QVERIFY(feedback >= 50);
    QVERIFY(sentTimes.size() >= 50);
    // Batches keep the order in which the device thread produced the events.
    QVERIFY(std::is_sorted(sampleTimes.begin(), sampleTimes.end()));
    // Equal neighbours pass std::is_sorted, so two events may share a time; only a step backwards
    // fails.
    QVERIFY(std::is_sorted(sentTimes.begin(), sentTimes.end()));

    // The disable keeps a plain stream alive (its frames pause); the panel
    // stop ends it.
    front.setEnabled(false);
    // Both conditions are needed: enabled tells the result, and powerState 0 tells that the
    // handshake has ended as well.
    QTRY_VERIFY_WITH_TIMEOUT(!front.enabled && front.powerState == 0, generous);
    QCOMPARE(front.connectionState, 2);
    front.stopMotion();
    QTRY_VERIFY_WITH_TIMEOUT(!front.motionActive, generous);
    // Idle is checked without a wait, so the operation must be published no later than the end of
    // the motion.
    QCOMPARE(front.operation, DeviceOperation::Idle);

    front.disconnectDevice();
    QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, 0, generous);
}

void FrontMotionTest::commandOneAndTwoBecomeEnableRequests()
{
    AsyncDeviceService front(TransportKind::Simulated);
    QVERIFY(connectFront(front, loopbackJoint()));
    // The raw commands must show up in the same published state as setEnabled: 2 turns enabled on,
    // 1 turns it off again.
    front.command(Command(2));
    QTRY_VERIFY_WITH_TIMEOUT(front.enabled, generous);
    front.command(Command(1));
    QTRY_VERIFY_WITH_TIMEOUT(!front.enabled && front.powerState == 0, generous);
}

void FrontMotionTest::queuedDisableStopsEverySendButTheDisable()
{
    AsyncDeviceService front(TransportKind::Simulated);
    QVERIFY(connectFront(front, loopbackJoint()));
    front.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(front.enabled, generous);

    QList<int> replies;
    // Connected only after the enable has finished, so the list is about the requests made below.
    connect(&front, &AsyncDeviceService::responseFrame, this,
            [&](const CanFrame& frame) { replies << int(frame.command); });

    // Without a disable, a queued diagnostic request is answered.
    {
        DeviceThreadHold hold(front);
        front.sendDiagnostic(Command(53), {});
    }
    QTRY_VERIFY_WITH_TIMEOUT(replies.contains(53), generous);
    // The 53 answered above would otherwise make the later check for its absence fail.
    replies.clear();

    {
        DeviceThreadHold hold(front);
        // The disable is requested last, yet it must overtake what is queued before it: of 53, 17
        // and the disable, only the disable's reply, 1, may appear.
        front.sendDiagnostic(Command(53), {});
        front.command(Command(17));
        front.setEnabled(false);
    }
    // The absence checks mean something only once the disable is complete. Finding 1 in the list
    // also shows that replies were still being recorded.
    QTRY_VERIFY_WITH_TIMEOUT(!front.enabled && front.powerState == 0, generous);
    QVERIFY2(replies.contains(1), qPrintable(QString::number(replies.size())));
    QVERIFY(!replies.contains(53));
    QVERIFY(!replies.contains(17));
}

void FrontMotionTest::stopMotionIsThePanelStop()
{
    AsyncDeviceService front(TransportKind::Simulated);
    QVERIFY(connectFront(front, loopbackJoint()));
    front.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(front.enabled, generous);
    front.startMotion(MotionProgram{});
    QTRY_VERIFY_WITH_TIMEOUT(front.motionActive, generous);

    QStringList messages;
    // Connected before the stop, so the confirmation can't be missed. The text is matched whole,
    // so a change of wording in the service has to be repeated here.
    connect(&front, &AsyncDeviceService::message, this, [&](const QString& text) { messages << text; });
    front.stopMotion();
    QTRY_VERIFY_WITH_TIMEOUT(!front.motionActive, generous);
    // Only the operator's stop ends the stream with a confirmed zero target
    // and keeps the joint enabled.
    QTRY_VERIFY_WITH_TIMEOUT(messages.contains(QStringLiteral("已停止周期发送并发送一次零给定，驱动器通信保护仍有效")),
                             generous);
    QVERIFY(front.enabled);
}

void FrontMotionTest::sendRateFollowsTheService()
{
    AsyncDeviceService front(TransportKind::Simulated);
    const int before = front.motionSendHz;
    QVERIFY(before == 500 || before == 1000);
    // The rate is kept between fronts, so the starting value depends on what was stored before.
    // Choosing the other one makes the request a real change: 500 asks for 1000, and 1000 asks for
    // 500.
    const int wanted = before == 500 ? 1000 : 500;
    QList<int> seen;
    // Each signal adds two entries, its argument and the field as read inside the slot. Starting
    // from 500, the expected {1000, 1000} proves that the field is updated before the signal goes
    // out and that the signal came once.
    connect(&front, &AsyncDeviceService::motionSendHzChanged, this, [&](int hz) { seen << hz << front.motionSendHz; });
    front.setMotionSendHz(wanted);
    QCOMPARE(front.motionSendHz, before);  // until the service reports it
    QTRY_COMPARE_WITH_TIMEOUT(seen, (QList<int>{wanted, wanted}), generous);

    // A new front starts from the rate the service keeps in its host file.
    AsyncDeviceService next(TransportKind::Simulated);
    // Read straight after construction, with no event loop in between, so the constructor itself
    // must supply the stored rate.
    QCOMPARE(next.motionSendHz, wanted);
}

void FrontMotionTest::destroyedWhileEnabledAndStreaming()
{
    // Even rounds are destroyed while streaming, odd rounds while merely enabled. Repeating them
    // gives differences in thread timing a chance to show.
    for (int round = 0; round < 10; ++round) {
        auto front = std::make_unique<AsyncDeviceService>(TransportKind::Simulated);
        QVERIFY(connectFront(*front, loopbackJoint()));
        front->setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(front->enabled, generous);
        if (round % 2 == 0) {
            front->startMotion(MotionProgram{});
            QTRY_VERIFY_WITH_TIMEOUT(front->motionActive, generous);
        }
        // What the service itself last announced, seen in the device thread,
        // and whether it was deleted there.
        std::atomic<int> lastState{-1};
        // Both flags are written in the device thread and read in this one, hence atomics. The -1
        // in lastState can't be mistaken for the closed state 0, which only a stateChanged can
        // store.
        std::atomic<bool> deletedInDeviceThread{false};
        QSemaphore hooked;
        // Direct connections run the lambdas in the thread that emits, which is what the thread
        // comparison relies on. The flags are captured by reference and outlive the reset below;
        // deviceThread is copied, because that local is gone when destroyed is emitted.
        onDevice(*front, [&](DeviceService* service) {
            connect(
                service, &DeviceService::stateChanged, service,
                [&, service] { lastState = int(service->connectionState()); }, Qt::DirectConnection);
            QThread* deviceThread = QThread::currentThread();
            connect(
                service, &QObject::destroyed, service,
                [&, deviceThread] { deletedInDeviceThread = QThread::currentThread() == deviceThread; },
                Qt::DirectConnection);
            hooked.release();
        });
        // The front must not go before both hooks are in place, or the final state change could
        // pass unseen.
        QVERIFY(hooked.tryAcquire(1, generous));
        front.reset();
        // There is no wait after the reset, so the front's destructor must return only when the
        // service has closed its session and been deleted.
        QCOMPARE(lastState.load(), 0);  // the session was closed before the service went
        QVERIFY(deletedInDeviceThread.load());
    }
}

void FrontMotionTest::drivesAnAdapterOverLoopbackUdp()
{
    FakeAdapter adapter;
    QVERIFY2(adapter.isBound(), qPrintable(adapter.errorString()));
    adapter.setEcho();

    // Held by pointer so that the front can be destroyed while the adapter lives on to receive and
    // show the last frames.
    auto front = std::make_unique<AsyncDeviceService>(TransportKind::Udp);
    front->connectSession(adapter.session(0, 1));
    QTRY_COMPARE_WITH_TIMEOUT(front->connectionState, 2, generous);
    front->setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(front->enabled, generous);

    // Takes a fresh list of the command numbers at every call, in the order of the adapter's
    // frames, so it can be polled.
    const auto commandsSent = [&] {
        QList<int> commands;
        for (const CanFrame& frame : adapter.frames())
            commands << int(frame.command);
        return commands;
    };
    // The search for the disable starts at the last enable, so a 1 sent earlier doesn't count.
    // With commands 1, 2, 1 the enable is at index 1 and the disable is found at 2; with no later
    // 1, indexOf gives -1 and the wait goes on.
    const qsizetype enableAt = commandsSent().lastIndexOf(2);
    QVERIFY(enableAt >= 0);

    // Going away with the joint enabled closes the session first, which
    // disables the joint.
    front.reset();
    QTRY_VERIFY_WITH_TIMEOUT(commandsSent().indexOf(1, enableAt) > enableAt, generous);
}

BRACKWELL_TEST_MAIN(FrontMotionTest)
#include "tst_frontmotion.moc"
