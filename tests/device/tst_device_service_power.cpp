/*
 * Drives the enabling, disabling and stopping of one joint through DeviceService, with a scripted
 * transport answering in place of the drive. A case builds a Rig, which connects in its
 * constructor, scripts replies or send failures, calls the service, then checks the commands sent,
 * the messages logged and the power state. Rules for replies have to be set before the call that
 * sends the command, because the checks follow that call directly. Timers are fired by hand
 * through Access and their intervals compared as numbers, except in disableUnconfirmedTiming,
 * which waits on the real clock.
 */
#include "core/device/DeviceService.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/DeviceServiceFixture.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/HostConfigFile.h"
#include "tests/support/ScriptedTransport.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/TestEnvironment.h"

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

// Lays out the four-byte answer to command 56: status at byte 0, drive timeout at byte 1, token in
// the last two bytes. The casts keep the low bits, so a timeout of 255 travels as 0xFF and has to
// be read back as unsigned.
QByteArray zeroDemandReply(int status, int timeoutByte, int token)
{
    QByteArray reply;
    reply.append(char(status));
    reply.append(char(timeoutByte));
    reply.append(Codec::u16(std::uint16_t(token)));
    return reply;
}

// A connected service on a scripted joint (node 3 on channel 1).
struct Rig : ScriptedJointRig {
    // A member is constructed before the constructor body runs, so the scoped configuration is
    // already in place when create() builds the service.
    ScopedHostConfig config;

    Rig()
    {
        create();
        connect();
    }
    // Starting a motion only arms the tick; no command 4 leaves before the first tick, which is
    // why callers can count commands right after this. A failing QVERIFY here returns from
    // stream() alone, so the calling test would run on with the failure recorded.
    void stream(MotionProgram program = {})
    {
        s().startMotion(program);
        QVERIFY(Access::motionTickActive(s()));
    }
};

// Reads the 16-byte payload of command 4: three floats at offsets 0, 4 and 8, then two 16-bit
// gains in tenths at 12 and 14. A raw gain of 300 therefore decodes to 30.0.
Motion decode(const CanFrame& frame)
{
    Motion m;
    m.position = Codec::readFloat(frame.payload, 0);
    m.velocity = Codec::readFloat(frame.payload, 4);
    m.torque = Codec::readFloat(frame.payload, 8);
    m.kp = Codec::readU16(frame.payload, 12) / 10.f;
    m.kd = Codec::readU16(frame.payload, 14) / 10.f;
    return m;
}

// Compares bytes, not decoded numbers, and includes the command number. A float of -0.0 has its
// sign bit set and would not pass.
bool allZero(const CanFrame& frame) { return frame.command == 4 && frame.payload == QByteArray(16, '\0'); }

}  // namespace

class DeviceServicePowerTest : public QObject {
    Q_OBJECT
private slots:
    void enable()
    {
        Rig rig;
        rig.wire->answer(2, Codec::u16(0));
        SignalRecorder events(rig.service.get());
        rig.s().setEnabled(true);
        QCOMPARE(rig.wire->sentCommands(), QList<int>{2});
        QVERIFY(rig.sentOf(2).first().payload.isEmpty());
        QVERIFY(rig.s().isEnabled());
        QCOMPARE(rig.s().powerState(), DeviceService::Stable);
        // The reply has to stop this timer. Left running, it would expire later and request a
        // disable of a joint that had answered correctly, as enableTimeoutThenLateReply shows for
        // a reply that stays out.
        QVERIFY(!Access::isActive(rig.s(), "enableTimeout"));
        QCOMPARE(events.messages(), QStringList{"电机使能成功"});

        // Already enabled: nothing sent, nothing logged.
        rig.wire->clearSent();
        events.clear();
        rig.s().setEnabled(true);
        QVERIFY(rig.wire->sent.isEmpty());
        QVERIFY(events.messages().isEmpty());
    }

    // Each row breaks one precondition and leaves the others acceptable, so a refusal can be
    // traced to a single cause. The last row sets nothing unusual in the three numbers; its empty
    // text marks the case of a raised disable request.
    void enableRefused_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("power");
        QTest::addColumn<int>("task");
        QTest::addColumn<QString>("text");
        QTest::newRow("not connected") << int(DeviceService::Recovering) << 0 << 0 << "请先连接设备";
        QTest::newRow("multi-joint") << 2 << 0 << int(DeviceOperation::MultiJoint) << "请使用多关节页面的使能按钮";
        QTest::newRow("handshake pending")
            << 2 << int(DeviceService::DisablePending) << 0 << "当前任务进行中，请先停止或等待结束";
        QTest::newRow("inspection") << 2 << 0 << int(DeviceOperation::Inspection)
                                    << "当前任务进行中，请先停止或等待结束";
        QTest::newRow("disable requested") << 2 << 0 << 0 << QString();
    }
    void enableRefused()
    {
        QFETCH(int, state);
        QFETCH(int, power);
        QFETCH(int, task);
        QFETCH(QString, text);
        Rig rig;
        // The states are forced after a normal connect instead of being reached through real
        // traffic. That keeps the wire empty, so a single command sent by setEnabled would show.
        Access::setState(rig.s(), DeviceService::ConnectionState(state));
        Access::setPowerState(rig.s(), DeviceService::PowerState(power));
        Access::setOperation(rig.s(), DeviceOperation(task));
        // The empty text has two roles: it raises the disable request here and it demands silence
        // below. A further row that expects no message would also get the raised request.
        if (text.isEmpty())
            Access::raiseDisableRequest(rig.s());
        SignalRecorder events(rig.service.get());
        rig.s().setEnabled(true);
        QVERIFY(rig.wire->sent.isEmpty());
        QCOMPARE(events.messages(), text.isEmpty() ? QStringList{} : QStringList{text});
        // A refused enable must leave the handshake as it found it. In the row with
        // DisablePending, a change here would lose the disable that is still awaited.
        QCOMPARE(int(rig.s().powerState()), power);
    }

    void enableFaultWord()
    {
        Rig rig;
        // The enable reply carries a 16-bit status word and only 0 means success. With 0x0010 the
        // handshake is over all the same: the state goes back to Stable instead of waiting for the
        // timeout, and the mark that an enable was sent is cleared.
        rig.wire->answer(2, Codec::u16(0x0010));
        rig.s().setEnabled(true);
        QVERIFY(!rig.s().isEnabled());
        QCOMPARE(rig.s().powerState(), DeviceService::Stable);
        QVERIFY(!Access::enableSent(rig.s()));
    }

    // The timeout disables; the enable reply that comes after it is ignored.
    void enableTimeoutThenLateReply()
    {
        Rig rig;
        // The reply is held back until releaseHeld, which keeps the service in EnablePending long
        // enough to fire the timeout first.
        rig.wire->answerHeld(2, Codec::u16(0));
        rig.s().setEnabled(true);
        QCOMPARE(rig.s().powerState(), DeviceService::EnablePending);
        QCOMPARE(Access::interval(rig.s(), "enableTimeout"), 600);
        SignalRecorder events(rig.service.get());
        QVERIFY(Access::fire(rig.s(), "enableTimeout"));
        QCOMPARE(events.messages().value(0), QStringLiteral("使能应答超时，正在请求失能"));
        QCOMPARE(rig.s().powerState(), DeviceService::DisablePending);
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{2, 1}));

        // A success word now arrives while a disable is pending. Taking it would report the joint
        // as enabled although the service has already asked for the opposite.
        rig.wire->releaseHeld();
        QVERIFY(!rig.s().isEnabled());
        QCOMPARE(rig.s().powerState(), DeviceService::DisablePending);
        QVERIFY(!events.messages().contains("电机使能成功"));
    }

    void enableSendFailureRestoresCalibration()
    {
        Rig rig;
        Access::setOperation(rig.s(), DeviceOperation::Calibration);
        Access::setCalibrationKind(rig.s(), 2);
        // One send of command 2 fails. The service must then look as if the enable had never been
        // tried, with the calibration and its kind still there; the second attempt passes and
        // gives both up.
        rig.wire->failSends(2, 1);
        rig.s().setEnabled(true);
        QCOMPARE(rig.s().powerState(), DeviceService::Stable);
        QCOMPARE(rig.s().operation(), DeviceOperation::Calibration);
        QCOMPARE(Access::calibrationKind(rig.s()), 2);
        QVERIFY(!Access::enableSent(rig.s()));

        // Sent this time: the calibration is suspended.
        rig.wire->answer(2, Codec::u16(0));
        rig.s().setEnabled(true);
        QVERIFY(rig.s().isEnabled());
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QCOMPARE(Access::calibrationKind(rig.s()), 0);
    }

    void disable()
    {
        Rig rig;
        rig.enable();
        rig.wire->answer(1, QByteArray(1, '\0'));
        SignalRecorder events(rig.service.get());
        rig.s().setEnabled(false);
        QCOMPARE(rig.wire->sentCommands(), QList<int>{1});
        QVERIFY(!rig.s().isEnabled());
        QCOMPARE(rig.s().powerState(), DeviceService::Stable);
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QStringList texts = events.messages();
        // The disable runs as a task of its own and logs the switches into and out of it. Dropping
        // those lines leaves the two messages whose order matters: first the wait, then the
        // confirmation.
        texts.removeIf([](const QString& t) { return t.startsWith("任务切换"); });
        QCOMPARE(texts, (QStringList{"等待失能确认", "电机失能成功"}));
        QVERIFY(!Access::isActive(rig.s(), "disableRetry"));
    }

    // The front raises the flag before it queues the disable: only command 1 passes.
    void disableRequestedFlag()
    {
        Rig rig;
        rig.enable();
        rig.stream();
        Access::raiseDisableRequest(rig.s());
        // The tick timer is still running here, so an empty wire proves that the flag itself holds
        // back the frame.
        Access::tick(rig.s());
        QVERIFY(rig.wire->sent.isEmpty());
        rig.wire->answer(1, QByteArray(1, '\0'));
        rig.s().setEnabled(false);
        QVERIFY(!Access::disableRequested(rig.s()));
        QCOMPARE(rig.wire->sentCommands(), QList<int>{1});
        // The confirmed disable has cleared the flag and a plain stream outlives it, so this tick
        // sends command 4 again.
        Access::tick(rig.s());
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{1, 4}));
    }

    // The spacing is the wait after each of three attempts. Plain disables give up after 3 x 120 =
    // 360 ms, a disable during an inspection after 3 x 350 = 1050 ms.
    void disableUnconfirmed_data()
    {
        QTest::addColumn<bool>("inspection");
        QTest::addColumn<int>("spacing");
        QTest::newRow("plain") << false << 120;
        QTest::newRow("inspection") << true << 350;
    }
    void disableUnconfirmed()
    {
        QFETCH(bool, inspection);
        QFETCH(int, spacing);
        Rig rig;
        rig.enable();
        if (inspection)
            Access::setOperation(rig.s(), DeviceOperation::Inspection);
        SignalRecorder events(rig.service.get());
        rig.s().setEnabled(false);
        // In pass 1 one command is out and firing the timer sends the second; pass 2 leads to the
        // third. In pass 3 the timer finds the attempts used up, so the count stays at 3 and the
        // state becomes DisableUnconfirmed.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QCOMPARE(rig.wire->count(1), attempt);
            QCOMPARE(rig.s().powerState(), DeviceService::DisablePending);
            QCOMPARE(Access::interval(rig.s(), "disableRetry"), spacing);
            QVERIFY(Access::fire(rig.s(), "disableRetry"));
        }
        QCOMPARE(rig.wire->count(1), 3);
        QCOMPARE(rig.s().powerState(), DeviceService::DisableUnconfirmed);
        // No reply has shown that the joint is off, so the service goes on treating it as enabled.
        QVERIFY(rig.s().isEnabled());
        QCOMPARE(events.messages().last(), QStringLiteral("失能未确认，请检查关节后重试停止"));
        QCOMPARE(events.args("inspectionStatusChanged").isEmpty(), !inspection);

        // The panel stop asks again, attempts from 0; a late 0 confirms.
        rig.s().stopMotionFromPanel();
        QCOMPARE(rig.s().powerState(), DeviceService::DisablePending);
        QCOMPARE(rig.wire->count(1), 4);
        rig.receive(1, QByteArray(1, '\0'));
        QCOMPARE(rig.s().powerState(), DeviceService::Stable);
        QVERIFY(!rig.s().isEnabled());
    }

    // Real time, generous margins: the third retry period ends about 360 ms after the first disable.
    void disableUnconfirmedTiming()
    {
        Rig rig;
        rig.enable();
        QElapsedTimer clock;
        clock.start();
        rig.s().setEnabled(false);
        // This macro runs the event loop, which lets the real timers expire. Three periods of 120
        // ms make 360 ms, and 5 % less is 342 ms, hence the lower bound of 340; the 5000 ms merely
        // limit a hang.
        QTRY_COMPARE_WITH_TIMEOUT(rig.s().powerState(), DeviceService::DisableUnconfirmed, 5000);
        // Coarse timers may fire up to 5 % early.
        QVERIFY2(clock.elapsed() >= 340, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(rig.wire->count(1), 3);
    }

    void disableRefusedByDrive()
    {
        Rig rig;
        rig.enable();
        // A non-zero byte is a refusal. It is logged with its code but does not end the handshake:
        // the retry timer stays active, so the service will ask again as it does after no reply.
        rig.wire->answer(1, QByteArray(1, char(5)));
        SignalRecorder events(rig.service.get());
        rig.s().setEnabled(false);
        QVERIFY(events.messages().contains("设备拒绝失能，返回码 5"));
        QCOMPARE(rig.s().powerState(), DeviceService::DisablePending);
        QVERIFY(Access::isActive(rig.s(), "disableRetry"));
    }

    // A disable during a plain stream keeps the stream: frames pause, then resume.
    void disableDuringStreamPausesFrames()
    {
        Rig rig;
        rig.enable();
        rig.wire->answer(4, feedback());
        rig.stream();
        Access::tick(rig.s());
        QCOMPARE(rig.wire->count(4), 1);

        rig.wire->answerHeld(1, QByteArray(1, '\0'));
        rig.s().setEnabled(false);
        QCOMPARE(Access::disablePurpose(rig.s()), DeviceService::StreamingStop);
        QVERIFY(Access::motionTickActive(rig.s()));
        // The tick timer stays active while the disable is pending, yet two ticks add no frame to
        // the one already sent. Only after the reply is released does the next tick bring the
        // count to 2.
        Access::tick(rig.s());
        Access::tick(rig.s());
        QCOMPARE(rig.wire->count(4), 1);

        SignalRecorder events(rig.service.get());
        rig.wire->releaseHeld();
        QVERIFY(events.messages().contains("电机失能成功"));
        QVERIFY(Access::motionTickActive(rig.s()));
        Access::tick(rig.s());
        QCOMPARE(rig.wire->count(4), 2);
    }

    // The forms of the panel stop.
    void panelStopZeroDemand_data()
    {
        QTest::addColumn<int>("timeoutByte");
        QTest::addColumn<int>("token");
        QTest::addColumn<int>("heartbeatMs");  // 0: no heartbeat
        // The expected periods fit a quarter of the drive timeout held between 1 and 40 ms: 100
        // gives 25, 2 would give 0 and becomes 1, 255 would give 63 and becomes 40. A timeout of 0
        // needs no heartbeat, and -1 marks a reply that is not accepted.
        QTest::newRow("100 ms drive timeout") << 100 << 0xBEEF << 25;
        QTest::newRow("2 ms drive timeout") << 2 << 7 << 1;
        QTest::newRow("255 ms drive timeout") << 255 << 7 << 40;
        QTest::newRow("no drive timeout") << 0 << 7 << 0;
        QTest::newRow("token 0 not accepted") << 100 << 0 << -1;
    }
    void panelStopZeroDemand()
    {
        QFETCH(int, timeoutByte);
        QFETCH(int, token);
        QFETCH(int, heartbeatMs);
        Rig rig;
        rig.enable();
        // With this feature bit the panel stop uses command 56 and its token instead of a zero
        // frame on command 4.
        Access::setDriveFeatures(rig.s(), 0x01);
        rig.stream();
        rig.wire->answer(56, zeroDemandReply(0, timeoutByte, token));
        SignalRecorder events(rig.service.get());
        rig.s().stopMotionFromPanel();

        QVERIFY(!Access::motionTickActive(rig.s()));
        QCOMPARE(rig.wire->sentCommands(), QList<int>{56});
        QCOMPARE(rig.sentOf(56).first().payload, QByteArray(16, '\0'));
        // Token 0 cannot identify a stop, so the confirmation timer keeps running as if no answer
        // had come.
        if (heartbeatMs < 0) {
            QCOMPARE(Access::stopToken(rig.s()), std::uint16_t(0));
            QVERIFY(Access::isActive(rig.s(), "stopConfirmation"));
            QVERIFY(!Access::isActive(rig.s(), "stopHeartbeat"));
            return;
        }
        QVERIFY(events.messages().contains("零给定已确认，运动参数已停发"));
        QCOMPARE(Access::stopToken(rig.s()), std::uint16_t(token));
        QVERIFY(!Access::isActive(rig.s(), "stopConfirmation"));
        QCOMPARE(Access::isActive(rig.s(), "stopHeartbeat"), heartbeatMs > 0);
        if (heartbeatMs == 0)
            return;
        QCOMPARE(Access::interval(rig.s(), "stopHeartbeat"), heartbeatMs);
        rig.wire->clearSent();
        // Firing twice shows that the heartbeat repeats; each command 58 carries the token from
        // the reply.
        QVERIFY(Access::fire(rig.s(), "stopHeartbeat"));
        QVERIFY(Access::fire(rig.s(), "stopHeartbeat"));
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{58, 58}));
        QCOMPARE(rig.sentOf(58).first().payload, Codec::u16(std::uint16_t(token)));

        // A new stream ends the heartbeat.
        rig.stream();
        QVERIFY(!Access::isActive(rig.s(), "stopHeartbeat"));
        QCOMPARE(Access::stopToken(rig.s()), std::uint16_t(0));
    }

    // Position mode without fresh feedback: no command 4 before the disable,
    // one all-zero frame after the disable reply.
    void panelStopPositionModeStaleFeedback()
    {
        Rig rig;
        rig.enable();
        Access::setControlMode(rig.s(), 7);
        rig.stream();
        // A position was known once and is then made stale, so the case tests the age of the
        // feedback and not merely its absence.
        rig.receive(4, feedback(0.5f));
        Access::staleFeedback(rig.s());
        rig.wire->answerHeld(1, QByteArray(1, '\0'));
        SignalRecorder events(rig.service.get());
        rig.s().stopMotionFromPanel();

        QCOMPARE(events.messages().value(0), QStringLiteral("无有效位置反馈，已转入保护停机，未向使能关节发送零角度"));
        QCOMPARE(rig.wire->sentCommands(), QList<int>{1});
        QVERIFY(!Access::motionTickActive(rig.s()));
        Access::tick(rig.s());
        QCOMPARE(rig.wire->count(4), 0);

        // The zero frame may go out only now. Sent earlier, in a position mode, it would be a
        // target of angle 0 for a joint that is still enabled.
        rig.wire->releaseHeld();
        QVERIFY(!rig.s().isEnabled());
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{1, 4}));
        QVERIFY(allZero(rig.sentOf(4).first()));
        QCOMPARE(events.messages().last(), QStringLiteral("关节已应答失能，五项零指令已发送"));
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
    }

    // Position mode with fresh feedback: the stop frame holds the last position.
    void panelStopPositionModeHoldsFeedback()
    {
        Rig rig;
        rig.enable();
        Access::setControlMode(rig.s(), 6);
        MotionProgram program;
        // None of the five targets is zero, so a stop frame that reused the program would differ
        // from the expected one in every field.
        program.target = {2.0f, 1.0f, 0.5f, 30.0f, 1.0f};
        rig.stream(program);
        rig.receive(4, feedback(0.75f));
        rig.wire->clearSent();
        SignalRecorder events(rig.service.get());
        rig.s().stopMotionFromPanel();

        QCOMPARE(rig.wire->sentCommands(), QList<int>{4});
        const Motion held = decode(rig.sentOf(4).first());
        QCOMPARE(held.position, 0.75f);
        QCOMPARE(held.velocity, 0.0f);
        QCOMPARE(held.torque, 0.0f);
        QCOMPARE(held.kp, 0.0f);
        QCOMPARE(held.kd, 0.0f);
        QVERIFY(events.messages().contains("已停发，旧固件按最近反馈位置保持，通信保护仍有效"));
        QCOMPARE(Access::interval(rig.s(), "stopConfirmation"), 200);
    }

    // Current mode while enabled: one zero frame, 220 ms; one more and 135 ms; then a disable.
    void panelStopCurrentModeUnanswered()
    {
        Rig rig;
        rig.enable();
        Access::setControlMode(rig.s(), 1);
        rig.stream();
        SignalRecorder events(rig.service.get());
        rig.s().stopMotionFromPanel();
        QCOMPARE(rig.wire->sentCommands(), QList<int>{4});
        QVERIFY(allZero(rig.wire->sent.first()));
        QVERIFY(events.messages().contains("已停止周期发送并发送一次零给定，驱动器通信保护仍有效"));
        QCOMPARE(Access::interval(rig.s(), "stopConfirmation"), 220);

        // Command 4 has no scripted answer, so both waits run out: 220 ms, a second zero frame,
        // 135 ms, then the disable, about 355 ms in all.
        QVERIFY(Access::fire(rig.s(), "stopConfirmation"));
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{4, 4}));
        QVERIFY(allZero(rig.wire->sent.last()));
        QCOMPARE(Access::interval(rig.s(), "stopConfirmation"), 135);

        QVERIFY(Access::fire(rig.s(), "stopConfirmation"));
        QVERIFY(events.messages().contains("停止后的零给定应答未确认，正在请求失能"));
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{4, 4, 1}));
        QCOMPARE(rig.s().powerState(), DeviceService::DisablePending);
    }

    void panelStopCurrentModeConfirmed()
    {
        Rig rig;
        rig.enable();
        Access::setControlMode(rig.s(), 1);
        // The stop frame is answered within the call, so nothing is left to confirm and the joint
        // stays enabled. It is the single command 4, as no tick has run.
        rig.wire->answer(4, feedback());
        rig.stream();
        rig.s().stopMotionFromPanel();
        QCOMPARE(rig.wire->count(4), 1);
        QVERIFY(!Access::isActive(rig.s(), "stopConfirmation"));
        QCOMPARE(rig.s().powerState(), DeviceService::Stable);
        QVERIFY(rig.s().isEnabled());
    }

    void panelStopSendFailureDisables()
    {
        Rig rig;
        rig.enable();
        Access::setControlMode(rig.s(), 0);
        rig.stream();
        rig.wire->failSends(4, 1);
        SignalRecorder events(rig.service.get());
        rig.s().stopMotionFromPanel();
        QVERIFY(events.messages().contains("零给定发送失败，正在请求失能"));
        // The failed frame is not in the list of sent commands. The service goes straight to the
        // disable, without the confirmation wait.
        QCOMPARE(rig.wire->sentCommands(), QList<int>{1});
    }

    // The protective disable: a zero frame first only outside the position modes.
    void safetyDisable_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<int>>("commands");
        QTest::newRow("MIT") << 0 << QList<int>{4, 1};
        // An unknown mode may be a position mode: no zero target either.
        QTest::newRow("unknown mode") << -1 << QList<int>{1};
        QTest::newRow("position") << 7 << QList<int>{1};
    }
    void safetyDisable()
    {
        QFETCH(int, mode);
        QFETCH(QList<int>, commands);
        Rig rig;
        rig.enable();
        Access::setControlMode(rig.s(), mode);
        rig.stream();
        SignalRecorder events(rig.service.get());
        Access::safetyDisable(rig.s(), QStringLiteral("设备报告故障 · 已发送电机失能命令"));
        // The zero frame and the disable leave in the same call; unlike the panel stop, this path
        // waits for no reply in between.
        QCOMPARE(rig.wire->sentCommands(), commands);
        if (commands.first() == 4)
            QVERIFY(allZero(rig.wire->sent.first()));
        QVERIFY(!Access::motionTickActive(rig.s()));
        QVERIFY(events.messages().contains("设备报告故障 · 已发送电机失能命令"));
        QCOMPARE(rig.s().powerState(), DeviceService::DisablePending);
        QCOMPARE(Access::disablePurpose(rig.s()), DeviceService::PlainDisable);
    }

    // A mode switch asked for during an enabled mode-7 stream stops it as the
    // panel stop does: the joint holds its feedback position, or without
    // fresh feedback it is disabled first; never a target of position 0.
    void modeMotionDuringPositionStream_data()
    {
        QTest::addColumn<bool>("freshFeedback");
        QTest::addColumn<QList<int>>("commands");
        QTest::newRow("fresh feedback: held, then the mode read") << true << QList<int>{4, 42};
        QTest::newRow("no feedback: disabled first") << false << QList<int>{1};
    }
    void modeMotionDuringPositionStream()
    {
        QFETCH(bool, freshFeedback);
        QFETCH(QList<int>, commands);
        Rig rig;
        rig.enable();
        Access::setControlMode(rig.s(), 7);
        rig.stream();
        if (freshFeedback)
            rig.receive(4, feedback(1.5f));
        rig.wire->clearSent();
        MotionProgram program;
        program.mode = 7;
        rig.s().startModeMotion(7, program, 0.f);
        QCOMPARE(rig.wire->sentCommands(), commands);
        // In the row without feedback there is no command 4 and the loop checks nothing; the
        // comparison of the command list already excludes a frame there.
        for (const CanFrame& frame : rig.sentOf(4))
            QCOMPARE(decode(frame).position, 1.5f);
        QVERIFY(!Access::motionTickActive(rig.s()));
    }

    void safetyDisableWhileDisabledDoesNothing()
    {
        Rig rig;
        SignalRecorder events(rig.service.get());
        Access::safetyDisable(rig.s(), QStringLiteral("设备报告故障 · 已发送电机失能命令"));
        QVERIFY(rig.wire->sent.isEmpty());
        QVERIFY(events.messages().isEmpty());
    }

    // A plain disable replaces a pending follow-up without a second command.
    void plainDisableOverridesPendingPurpose()
    {
        Rig rig;
        rig.enable();
        Access::beginDisable(rig.s(), DeviceService::StreamingStop);
        QCOMPARE(rig.wire->count(1), 1);
        // The second request only changes what happens after the reply. The command already on its
        // way serves both, so the count stays at 1.
        Access::beginDisable(rig.s(), DeviceService::PlainDisable);
        QCOMPARE(rig.wire->count(1), 1);
        QCOMPARE(Access::disablePurpose(rig.s()), DeviceService::PlainDisable);
        QCOMPARE(rig.s().operation(), DeviceOperation::MotionStop);
    }
};

BRACKWELL_TEST_MAIN(DeviceServicePowerTest)
#include "tst_device_service_power.moc"
