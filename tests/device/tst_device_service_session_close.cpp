// What a closed session must not leave behind: a reply of the old session that
// arrives after a reconnect finds nothing of the old handshakes to complete.

#include "core/device/DeviceService.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/DeviceServiceFixture.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/HostConfigFile.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/TestEnvironment.h"

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

QByteArray modeConfig(int mode, float slope)
{
    return QByteArray(1, char(mode)) + QByteArray(7, '\0') + Codec::floats({slope}) + QByteArray(16, '\0');
}

// A connected service on a scripted joint (node 3 on channel 1) that always
// answers the version request.
struct Rig : ScriptedJointRig {
    ScopedHostConfig config;

    Rig()
    {
        create();
        connect();
    }
    // The old session's replies still in flight arrive after a reconnect.
    void reconnect()
    {
        s().disconnectDevice();
        s().connectSession(sessionFor());
        QCOMPARE(s().connectionState(), DeviceService::Connected);
        wire->clearSent();
    }
};

}  // namespace

class DeviceServiceSessionCloseTest : public QObject {
    Q_OBJECT
private slots:
    // The safety frames of a close: exactly these, in this order, to the
    // joint of the session. A zero target only to a joint streaming in a
    // mode known not to hold a position; only the disable when the GUI
    // raised its disable request.
    void safetyFramesOfAClose_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("frames");
        const QString zeroTarget = QStringLiteral("4:") + QString(32, QLatin1Char('0'));
        const QString stopSweep = QStringLiteral("39:") + QString(12, QLatin1Char('0'));
        QTest::newRow("idle and disabled") << "idle" << QStringList{};
        QTest::newRow("enabled") << "enabled" << QStringList{"1:"};
        QTest::newRow("streaming in MIT") << "mit" << QStringList{zeroTarget, "1:"};
        QTest::newRow("streaming in mode 7") << "position" << QStringList{"1:"};
        QTest::newRow("streaming, mode unknown") << "unknown" << QStringList{"1:"};
        QTest::newRow("disable flag raised while streaming in MIT") << "flag" << QStringList{"1:"};
        QTest::newRow("angle-error poll running") << "angleError" << QStringList{stopSweep, "1:"};
        QTest::newRow("recovering a joint enabled when it went offline") << "recovering" << QStringList{"1:"};
    }
    void safetyFramesOfAClose()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, frames);
        Rig rig;
        if (situation != QLatin1String("idle"))
            rig.enable();
        const QMap<QString, int> modes{{"mit", 0}, {"position", 7}, {"unknown", -1}, {"flag", 0}};
        if (modes.contains(situation)) {
            Access::setControlMode(rig.s(), modes.value(situation));
            rig.s().startMotion(MotionProgram{});
            QVERIFY(Access::motionTickActive(rig.s()));
        }
        if (situation == QLatin1String("flag"))
            rig.s().raiseDisableRequest();
        if (situation == QLatin1String("angleError")) {
            rig.s().startAngleErrorQuery();
            QVERIFY(Access::isActive(rig.s(), "angleErrorPoll"));
        }
        if (situation == QLatin1String("recovering")) {
            Access::forgetLastPowerCommand(rig.s());
            for (int i = 0; i < 6 && rig.s().connectionState() == DeviceService::Connected; ++i)
                Access::fire(rig.s(), QStringLiteral("liveness"));
            QCOMPARE(rig.s().connectionState(), DeviceService::Recovering);
        }
        rig.wire->clearSent();

        rig.s().disconnectDevice();
        QStringList sent;
        for (const CanFrame& frame : std::as_const(rig.wire->sent)) {
            QCOMPARE(int(frame.node), 3);
            QCOMPARE(int(frame.channel), 1);
            sent << QStringLiteral("%1:%2").arg(int(frame.command)).arg(QString::fromLatin1(frame.payload.toHex()));
        }
        QCOMPARE(sent, frames);
    }

    // A mode switch closed while its slope write was outstanding: the late
    // acknowledgement neither ends a task of the new session nor starts the
    // old pending program.
    void lateSlopeAckAfterReconnect_data()
    {
        QTest::addColumn<int>("task");
        QTest::newRow("idle") << int(DeviceOperation::Idle);
        QTest::newRow("calibration running") << int(DeviceOperation::Calibration);
    }
    void lateSlopeAckAfterReconnect()
    {
        QFETCH(int, task);
        Rig rig;
        rig.wire->answer(42, modeConfig(0, 1.f), 1);
        rig.wire->answer(36, Codec::u16(4) + QByteArray(1, '\0'), 1);
        rig.wire->answer(42, modeConfig(4, 1.f), 1);
        rig.wire->answerHeld(40, QByteArray(1, '\x01') + QByteArray(1, '\0') + Codec::floats({2.f}), 1);
        MotionProgram program;
        program.mode = 4;
        rig.s().startModeMotion(4, program, 2.f);
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{42, 36, 42, 40}));
        QVERIFY(rig.s().modeSwitchPending());

        rig.reconnect();
        Access::setOperation(rig.s(), DeviceOperation(task));
        SignalRecorder events(rig.service.get());
        rig.wire->releaseHeld();

        QVERIFY(!Access::motionTickActive(rig.s()));
        QCOMPARE(int(rig.s().operation()), task);
        QCOMPARE(rig.s().controlMode(), -1);
        QCOMPARE(events.count("motionStateChanged"), 0);
        QCOMPARE(events.count("controlModeReceived"), 0);
        QVERIFY(rig.wire->sent.isEmpty());
    }

    // A zero-demand stop closed before its reply: the late reply does not
    // start stop heartbeats to the joint enabled in the new session.
    void lateZeroDemandReplyAfterReconnect()
    {
        Rig rig;
        rig.enable();
        Access::setDriveFeatures(rig.s(), 0x01);
        rig.s().startMotion(MotionProgram{});
        rig.wire->answerHeld(56, QByteArray(1, '\0') + QByteArray(1, char(100)) + Codec::u16(0xBEEF), 1);
        rig.s().stopMotionFromPanel();
        QVERIFY(Access::zeroDemandPending(rig.s()));

        rig.reconnect();
        QVERIFY(!Access::zeroDemandPending(rig.s()));
        rig.enable();
        SignalRecorder events(rig.service.get());
        rig.wire->releaseHeld();

        QCOMPARE(Access::stopToken(rig.s()), std::uint16_t(0));
        QVERIFY(!Access::isActive(rig.s(), "stopHeartbeat"));
        QVERIFY(!events.messages().contains("零给定已确认，运动参数已停发"));
    }
};

BRACKWELL_TEST_MAIN(DeviceServiceSessionCloseTest)
#include "tst_device_service_session_close.moc"
