/*
 * Checks how DeviceService notices a joint that has stopped answering and how it brings the
 * session back. Each liveness check is fired by hand and stands for one period. Unanswered probes
 * lead from Connected to Recovering, a version answer (22) leads on to RecoveryDisabling, and a
 * joint status (51) back to Connected; if 51 stays unanswered, the session ends up in
 * RecoveredUnconfirmed. Replies are scripted between checks, so the order of answer and check
 * decides which path a case takes. One case runs over UDP against a fake adapter and has to wait
 * for real replies.
 */
#include "core/device/DeviceService.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/DeviceServiceFixture.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/HostConfigFile.h"
#include "tests/support/ScriptedTransport.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/TestEnvironment.h"

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

// Names the joint that Rig connects to, in the form used at the end of the offline and recovery
// messages. It has to change together with that address.
const QString key = QStringLiteral("127.0.0.7 / CAN 1 / M3");

// Connected, then silent. Without further scripting every probe goes unanswered, which is the
// starting point for the offline cases.
struct Rig : ScriptedJointRig {
    Rig()
    {
        create(versionPayload(), 1);
        connect();
        wire->clearRules();
    }
    bool check() { return Access::fire(s(), QStringLiteral("liveness")); }
    // Silent joint: four checks, the fourth ends the third missed period.
    void goOffline()
    {
        // Otherwise a power command from less than a second ago would count as life and put off
        // the first probe.
        Access::forgetLastPowerCommand(s());
        // Four rounds are enough for a silent joint: three send 23, the fourth finds the third one
        // unanswered. The limit of 6 keeps the loop finite if the state does not change, so a case
        // that depends on being offline has to check the state itself.
        for (int i = 0; i < 6 && s().connectionState() == DeviceService::Connected; ++i)
            check();
    }
};

}  // namespace

class TestDeviceServiceLiveness : public QObject {
    Q_OBJECT

private slots:
    void init() { ScopedHostConfig::remove(); }

    void silentJointGoesOfflineAtThirdCheck();
    void answeredProbeKeepsSession();
    void regularTrafficNeedsNoProbe();
    void checkSuspendedDuringLongTasks_data();
    void checkSuspendedDuringLongTasks();
    void faultRecordReadSkipsOnePeriod();
    void recoveryDisablesThenVerifies();
    void recoveryWithoutJointStatusEndsUnconfirmed();
    void confirmRecoveryDisableSendsAtOnce();
    void unconfirmedTriesJointStatusEveryTenthAnswer();
    void recoveryReportsEnabledJoint();
    void silentAdapterIsReopened();
    void answeringAdapterKeepsTransport();
    void recoveryRepliesToOtherCommandsAreNotPublished();
    void mendKnownEnabledJointIsDisabledOffline();
    void mendCloseDuringRecoveryDisableSendsDisable_data();
    void mendCloseDuringRecoveryDisableSendsDisable();
    void udpSilencedAdapterGoesOfflineAndRecovers();
    void mendStillEnabledAfterRecoveryDisableIsDisabledAgain();
    void mendOperatorDisableInEveryRecoveryState_data();
    void mendOperatorDisableInEveryRecoveryState();
    void mendRecoveryDisableKeepsTheGuiDisableRequest();
};

// The disable was acknowledged, yet the joint still reports state 2: the
// recovery sends the disable again, three times at most, then says so once.
void TestDeviceServiceLiveness::mendStillEnabledAfterRecoveryDisableIsDisabledAgain()
{
    Rig rig;
    // Marks the joint as possibly powered. Going offline then leaves a disable owed, and the
    // recovery sends it as soon as the version is answered.
    Access::setEnableSent(rig.s(), true);
    rig.wire->answer(1, QByteArray(1, '\0'));
    rig.goOffline();
    rig.wire->answer(22, versionPayload());
    QVERIFY(rig.check());
    // One check has done it all: 22 was answered, command 1 sent and acknowledged. An
    // acknowledgement is not taken as proof, so the joint status is asked for next.
    QCOMPARE(Access::recoveryProbe(rig.s()), 51);
    rig.wire->answer(51, jointStatus(2));
    SignalRecorder events(rig.service.get());
    // In each round 51 comes back with state 2 and command 1 follows in the same check. Three
    // rounds use up the repeats.
    for (int round = 0; round < 3; ++round) {
        rig.wire->clearSent();
        QVERIFY(rig.check());
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{51, 1}));
    }
    rig.wire->clearSent();
    QVERIFY(rig.check());
    QVERIFY(rig.check());
    // The status is still read on each further check, but no disable follows, and the request to
    // look at the joint appears once for both checks.
    QCOMPARE(rig.wire->sentCommands(), (QList<int>{51, 51}));
    QCOMPARE(events.messages().count(QStringLiteral("恢复连接 · 关节仍报告已使能，请检查关节并手动失能")), 1);
    QCOMPARE(rig.s().connectionState(), DeviceService::RecoveryDisabling);

    // The operator's disable still goes out, and the next answer of state 0 completes.
    rig.wire->clearSent();
    // An operator's disable is not bound by the limit of three that holds for the recovery's own.
    rig.s().setEnabled(false);
    QCOMPARE(rig.wire->sentCommands(), QList<int>{1});
    // The standing state 2 answer is removed first, so that the next read finds state 0.
    rig.wire->silence(51);
    rig.wire->answer(51, jointStatus(0));
    QVERIFY(rig.check());
    QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
    QVERIFY(!events.messages().contains(QStringLiteral("请先连接设备")));
}

// setEnabled(false) sends command 1 at once in every recovery state.
void TestDeviceServiceLiveness::mendOperatorDisableInEveryRecoveryState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("after");
    QTest::newRow("recovering") << int(DeviceService::Recovering) << int(DeviceService::Recovering);
    QTest::newRow("disabling, joint status probed")
        << int(DeviceService::RecoveryDisabling) << int(DeviceService::RecoveryDisabling);
    // The one row in which the disable changes the state: from here the session goes back to
    // RecoveryDisabling so that the result can be verified. In the other two rows the recovery is
    // already under way and carries on.
    QTest::newRow("recovered unconfirmed")
        << int(DeviceService::RecoveredUnconfirmed) << int(DeviceService::RecoveryDisabling);
}

void TestDeviceServiceLiveness::mendOperatorDisableInEveryRecoveryState()
{
    QFETCH(int, state);
    QFETCH(int, after);
    Rig rig;
    rig.goOffline();
    if (state != DeviceService::Recovering) {
        // Nothing was enabled in this rig, so no disable is owed and the version answer leads
        // straight to the joint status.
        rig.wire->answer(22, versionPayload());
        QVERIFY(rig.check());  // nothing to disable: the joint status is probed
        QCOMPARE(Access::recoveryProbe(rig.s()), 51);
    }
    if (state == DeviceService::RecoveredUnconfirmed) {
        for (int i = 0; i < 3; ++i)
            QVERIFY(rig.check());  // 51 unanswered three times
        // The loop above has already sent one 23 without an answer. Scripted now, the next one is
        // answered, and the session settles as recovered but unconfirmed.
        rig.wire->answer(23, Codec::u16(0));
        QVERIFY(rig.check());
        QVERIFY(rig.check());
    }
    // Guards the setup: without it, a row that failed to reach its state would test the wrong one.
    QCOMPARE(int(rig.s().connectionState()), state);
    rig.wire->clearSent();
    SignalRecorder events(rig.service.get());
    rig.s().setEnabled(false);
    QCOMPARE(rig.wire->sentCommands(), QList<int>{1});
    QVERIFY(rig.sentOf(1).first().payload.isEmpty());
    QCOMPARE(int(rig.s().connectionState()), after);
    // Command 1 is not answered here, so the disable remains owed even though it was sent.
    QVERIFY(Access::disableNeeded(rig.s()));
    QVERIFY(!events.messages().contains(QStringLiteral("请先连接设备")));
}

// The recovery's own disable leaves a disable request of the GUI raised, so
// that requests queued before the GUI's disable still find it.
void TestDeviceServiceLiveness::mendRecoveryDisableKeepsTheGuiDisableRequest()
{
    Rig rig;
    Access::setEnableSent(rig.s(), true);
    rig.wire->answer(1, QByteArray(1, '\0'));
    rig.goOffline();
    rig.wire->clearSent();
    rig.wire->answer(22, versionPayload());
    // Raised after going offline and before the recovery sends its own command 1, so that the two
    // disables overlap.
    Access::raiseDisableRequest(rig.s());
    QVERIFY(rig.check());
    QCOMPARE(rig.wire->sentCommands(), (QList<int>{22, 1}));
    QVERIFY(Access::disableRequested(rig.s()));

    rig.wire->answer(51, jointStatus(0));
    QVERIFY(rig.check());
    QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
    // An enable queued before the GUI's disable does nothing.
    rig.wire->clearSent();
    // With this answer in place an enable would succeed if it were sent. The joint staying
    // disabled therefore comes from the request that is still raised, not from a missing reply.
    rig.wire->answer(2, Codec::u16(0));
    rig.s().setEnabled(true);
    QVERIFY(!rig.wire->sentCommands().contains(2));
    QVERIFY(!rig.s().isEnabled());
}

void TestDeviceServiceLiveness::silentJointGoesOfflineAtThirdCheck()
{
    Rig rig;
    SignalRecorder events(rig.service.get());
    // Taken as a baseline because connecting may close the transport too; what matters is that
    // going offline adds no close.
    const int closes = rig.wire->closes;
    Access::forgetLastPowerCommand(rig.s());
    QVERIFY(rig.check());
    QVERIFY(rig.check());
    QVERIFY(rig.check());
    QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
    QCOMPARE(rig.wire->sentCommands(), (QList<int>{23, 23, 23}));
    // The first check has nothing to miss yet. The second and third count one and two missed
    // periods, and this one counts the third and ends the session.
    QVERIFY(rig.check());
    QCOMPARE(rig.s().connectionState(), DeviceService::Recovering);
    QCOMPARE(events.messages().last(), QStringLiteral("设备离线 · 连续三个检测周期未收到目标应答 · ") + key);
    QCOMPARE(rig.wire->closes, closes);  // the transport stays open
    QVERIFY(rig.wire->isOpen());
    // The liveness timer has to go on, since its checks also drive the recovery. The joint-status
    // poll stops, and the displayed version falls back to a dash.
    QVERIFY(Access::isActive(rig.s(), "liveness"));
    QVERIFY(!Access::isActive(rig.s(), "jointStatusPoll"));
    QCOMPARE(events.last("versionChanged").value(0).toString(), QStringLiteral("—"));
    // Nothing was powered: no disable on the way out.
    QCOMPARE(rig.wire->sentCommands(), (QList<int>{23, 23, 23}));
    QVERIFY(!Access::disableNeeded(rig.s()));
}

void TestDeviceServiceLiveness::answeredProbeKeepsSession()
{
    Rig rig;
    rig.wire->answer(23, Codec::u16(0));
    Access::forgetLastPowerCommand(rig.s());
    for (int i = 0; i < 10; ++i)
        QVERIFY(rig.check());
    QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
    // An answer resets the count, so ten periods leave no misses behind, at a cost of one 23 each.
    QCOMPARE(Access::liveMisses(rig.s()), 0);
    QCOMPARE(rig.wire->count(23), 10);
}

void TestDeviceServiceLiveness::regularTrafficNeedsNoProbe()
{
    Rig rig;
    Access::forgetLastPowerCommand(rig.s());
    // Six rounds are more than the four that take a silent joint offline. Any reply from the joint
    // since the last check replaces the probe, so none is sent.
    for (int i = 0; i < 6; ++i) {
        rig.inject(53, QByteArray(8, '\0'));  // some reply between two checks
        QVERIFY(rig.check());
    }
    QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
    QVERIFY(rig.wire->sent.isEmpty());
    // A power command less than a second ago counts as well.
    QVERIFY(Access::send(rig.s(), 1));
    // Removes the command 1 just sent; an empty list after the check then means that no probe was
    // added.
    rig.wire->clearSent();
    QVERIFY(rig.check());
    QVERIFY(rig.wire->sent.isEmpty());
}

// The last two rows are not about the task alone: one is idle with a disable pending, the other
// has a multi-joint scan in progress, shown by a non-zero step.
void TestDeviceServiceLiveness::checkSuspendedDuringLongTasks_data()
{
    QTest::addColumn<int>("task");
    QTest::addColumn<int>("power");
    QTest::addColumn<int>("scanStep");
    QTest::newRow("calibration") << int(DeviceOperation::Calibration) << 0 << 0;
    QTest::newRow("inspection") << int(DeviceOperation::Inspection) << 0 << 0;
    QTest::newRow("parameters") << int(DeviceOperation::Parameters) << 0 << 0;
    QTest::newRow("firmware") << int(DeviceOperation::Firmware) << 0 << 0;
    QTest::newRow("homing") << int(DeviceOperation::Homing) << 0 << 0;
    QTest::newRow("disable pending") << int(DeviceOperation::Idle) << int(DeviceService::DisablePending) << 0;
    QTest::newRow("multi-joint scan") << int(DeviceOperation::MultiJoint) << 0 << 5;
}

void TestDeviceServiceLiveness::checkSuspendedDuringLongTasks()
{
    QFETCH(int, task);
    QFETCH(int, power);
    QFETCH(int, scanStep);
    Rig rig;
    Access::forgetLastPowerCommand(rig.s());
    QVERIFY(rig.check());  // one probe outstanding
    Access::setOperation(rig.s(), DeviceOperation(task));
    Access::setPowerState(rig.s(), DeviceService::PowerState(power));
    Access::setMultiScanStep(rig.s(), scanStep);
    // Twice as many checks as a silent joint survives, yet the list holds just the probe from
    // before the task: suspended checks neither send nor count.
    for (int i = 0; i < 8; ++i)
        QVERIFY(rig.check());
    QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
    QCOMPARE(rig.wire->sentCommands(), QList<int>{23});
    // Back to idle: the count starts afresh.
    Access::setOperation(rig.s(), DeviceOperation::Idle);
    Access::setPowerState(rig.s(), DeviceService::Stable);
    Access::setMultiScanStep(rig.s(), 0);
    // The probe left open before the task must not count as a miss. If it did, the session would
    // be lost within these three checks instead of at the fourth.
    for (int i = 0; i < 3; ++i)
        QVERIFY(rig.check());
    QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
    QVERIFY(rig.check());
    QCOMPARE(rig.s().connectionState(), DeviceService::Recovering);
}

void TestDeviceServiceLiveness::faultRecordReadSkipsOnePeriod()
{
    Rig rig;
    Access::forgetLastPowerCommand(rig.s());
    // The mark excuses one check. The second check probes again although nothing here takes the
    // mark back.
    Access::setFaultRecordRead(rig.s(), true);
    QVERIFY(rig.check());
    QVERIFY(rig.wire->sent.isEmpty());
    QVERIFY(rig.check());
    QCOMPARE(rig.wire->sentCommands(), QList<int>{23});
}

void TestDeviceServiceLiveness::recoveryDisablesThenVerifies()
{
    Rig rig;
    Access::setEnableSent(rig.s(), true);
    rig.wire->answer(1, QByteArray(1, '\0'));
    rig.goOffline();
    QCOMPARE(rig.s().connectionState(), DeviceService::Recovering);
    // Command 1 has a scripted answer even while going offline, but the disable stays owed. What
    // is sent on the way out is no substitute for the one during recovery.
    QVERIFY(Access::disableNeeded(rig.s()));
    QCOMPARE(rig.wire->sentCommands().last(), 1);  // best-effort disable on the way out
    rig.wire->clearSent();

    SignalRecorder events(rig.service.get());
    rig.wire->answer(22, versionPayload());
    QVERIFY(rig.check());
    // The version answer leads straight to the disable, whose reply arrives.
    QCOMPARE(rig.wire->sentCommands(), (QList<int>{22, 1}));
    QCOMPARE(rig.s().connectionState(), DeviceService::RecoveryDisabling);
    QVERIFY(events.messages().contains(QStringLiteral("恢复连接 · 已收到目标关节失能应答")));
    QCOMPARE(Access::recoveryProbe(rig.s()), 51);

    // State 0 is the proof the recovery waits for. Only with it does the session return to
    // Connected, publish the status and restart the poll.
    rig.wire->answer(51, jointStatus(0));
    QVERIFY(rig.check());
    QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
    QVERIFY(!rig.s().isEnabled());
    QCOMPARE(events.messages().last(), QStringLiteral("设备已恢复在线 · 关节停机状态已核实 · ") + key);
    QCOMPARE(events.last("jointStatusChanged"), (QVariantList{0, ushort(0), 48.f}));
    QVERIFY(Access::isActive(rig.s(), "jointStatusPoll"));
    // The replies to 22, 1 and 51, one frame each.
    QCOMPARE(events.count("responseFrame"), 3);
}

void TestDeviceServiceLiveness::recoveryWithoutJointStatusEndsUnconfirmed()
{
    Rig rig;
    rig.goOffline();
    rig.wire->clearSent();
    rig.wire->answer(22, versionPayload());
    // Already scripted here, so the first 23 is answered in the same check that gives up on 51.
    rig.wire->answer(23, Codec::u16(0));
    SignalRecorder events(rig.service.get());
    QVERIFY(rig.check());  // 22 answered, then 51 goes out
    QCOMPARE(rig.s().connectionState(), DeviceService::RecoveryDisabling);
    QCOMPARE(rig.wire->sentCommands(), (QList<int>{22, 51}));
    QVERIFY(rig.check());
    QVERIFY(rig.check());
    // The first check sent one 51 right after the version answer, and the two that followed sent
    // one each.
    QCOMPARE(rig.wire->count(51), 3);
    QVERIFY(rig.check());  // three unanswered: the status word instead
    QCOMPARE(rig.wire->sentCommands().last(), 23);
    QCOMPARE(rig.s().connectionState(), DeviceService::RecoveredUnconfirmed);
    QVERIFY(rig.s().jointStatusUnavailable());
    QCOMPARE(events.messages().last(), QStringLiteral("设备已恢复在线 · 使能状态未确认，可手动确认失能"));
    // The command that was answered becomes the regular probe: 23 here, but 22 when the joint
    // leaves the status word unanswered.
    QCOMPARE(Access::livenessProbe(rig.s()), 23);
    // Still probed every second with the status word.
    rig.wire->clearSent();
    QVERIFY(rig.check());
    QCOMPARE(rig.wire->sentCommands(), QList<int>{23});
}

void TestDeviceServiceLiveness::confirmRecoveryDisableSendsAtOnce()
{
    Rig rig;
    rig.goOffline();
    rig.wire->answer(22, versionPayload());
    QVERIFY(rig.check());
    for (int i = 0; i < 3; ++i)
        QVERIFY(rig.check());  // 51 three times, then 23 (unanswered) once
    // From now on 23 is answered, which takes the session to RecoveredUnconfirmed, the state in
    // which the manual confirmation has an effect.
    rig.wire->answer(23, Codec::u16(0));
    QVERIFY(rig.check());
    QVERIFY(rig.check());
    QCOMPARE(rig.s().connectionState(), DeviceService::RecoveredUnconfirmed);

    // Ignored in every other state.
    rig.wire->clearSent();
    rig.wire->answer(1, QByteArray(1, '\0'));
    SignalRecorder events(rig.service.get());
    // Does not wait for the next check: command 1 leaves within the call and its scripted reply is
    // handled there too.
    rig.s().confirmRecoveryDisable();
    QCOMPARE(rig.wire->sentCommands(), QList<int>{1});
    QCOMPARE(rig.s().connectionState(), DeviceService::RecoveryDisabling);
    QVERIFY(events.messages().contains(QStringLiteral("恢复连接 · 已收到目标关节失能应答")));
    // The joint status stays unread: the version answer completes.
    QVERIFY(rig.check());
    QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
    QCOMPARE(events.messages().last(), QStringLiteral("设备已恢复在线 · 失能应答已确认，关节状态未回读"));
    // Called once more when Connected, where it must leave the state as it is.
    rig.s().confirmRecoveryDisable();
    QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
}

void TestDeviceServiceLiveness::unconfirmedTriesJointStatusEveryTenthAnswer()
{
    Rig rig;
    rig.goOffline();
    rig.wire->answer(22, versionPayload());
    // 22, 51 x3, 23 x3 unanswered, then 22 again: the status word is not read.
    for (int i = 0; i < 7; ++i)
        QVERIFY(rig.check());
    // Seven checks cover eight commands, since the first sends both 22 and 51. The remaining ones
    // are two times 51, three times 23, and the 22 whose answer settles the state.
    QCOMPARE(rig.s().connectionState(), DeviceService::RecoveredUnconfirmed);
    QCOMPARE(Access::livenessProbe(rig.s()), 22);
    rig.wire->clearSent();
    for (int i = 0; i < 10; ++i)
        QVERIFY(rig.check());
    QCOMPARE(rig.wire->count(22), 10);
    // After ten answered probes the eleventh check sends 51 in place of 22. It goes unanswered, so
    // the twelfth returns to 22 and the state does not change.
    QVERIFY(rig.check());
    QCOMPARE(rig.wire->sentCommands().last(), 51);  // one joint-status try
    QVERIFY(rig.check());
    QCOMPARE(rig.wire->sentCommands().last(), 22);
    QCOMPARE(rig.s().connectionState(), DeviceService::RecoveredUnconfirmed);
}

void TestDeviceServiceLiveness::recoveryReportsEnabledJoint()
{
    Rig rig;
    rig.goOffline();
    rig.wire->answer(22, versionPayload());
    // Limited to one reply, so that the state 2 answer scripted later is the one the second read
    // finds. State 1 is neither on nor off, and the recovery waits.
    rig.wire->answer(51, jointStatus(1), 1);  // calibrating
    SignalRecorder events(rig.service.get());
    QVERIFY(rig.check());
    QCOMPARE(events.messages().last(), QStringLiteral("恢复连接 · 目标关节正在校准，等待停机"));
    QCOMPARE(rig.s().connectionState(), DeviceService::RecoveryDisabling);
    rig.wire->answer(51, jointStatus(2));
    QVERIFY(rig.check());
    // No disable was owed in this session, so an enabled joint is accepted as it is: the session
    // completes, keeps the enabled flag and asks for a look at the joint. With a disable owed, the
    // same answer would bring another command 1.
    QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
    QVERIFY(rig.s().isEnabled());
    QCOMPARE(events.messages().last(), QStringLiteral("设备已恢复在线 · 关节报告已使能，请核对现场状态 · ") + key);
}

void TestDeviceServiceLiveness::silentAdapterIsReopened()
{
    Rig rig;
    rig.goOffline();
    // Both counts are taken once offline, so that connecting does not enter the comparison.
    const int closes = rig.wire->closes;
    const int opens = int(rig.wire->opened.size());
    for (int i = 0; i < 3; ++i)
        QVERIFY(rig.check());
    QCOMPARE(rig.wire->count(22), 3);
    QCOMPARE(rig.wire->closes, closes);
    QVERIFY(rig.check());  // nothing from the adapter in this round: reopen
    // Three silent rounds are tolerated and the fourth reopens the transport. The version request
    // still goes out in that round, over the new connection, which makes four.
    QCOMPARE(rig.wire->closes, closes + 1);
    QCOMPARE(int(rig.wire->opened.size()), opens + 1);
    QCOMPARE(rig.wire->count(22), 4);
    QCOMPARE(rig.s().connectionState(), DeviceService::Recovering);
    // A failed reopen is retried every tick without a message.
    rig.wire->close();
    rig.wire->failOpen = true;
    SignalRecorder events(rig.service.get(), {"message"});
    QVERIFY(rig.check());
    QVERIFY(rig.check());
    QVERIFY(events.messages().isEmpty());
    // One successful reopen and two failed ones: opened records attempts, whatever their outcome.
    QCOMPARE(int(rig.wire->opened.size()), opens + 3);
}

void TestDeviceServiceLiveness::answeringAdapterKeepsTransport()
{
    Rig rig;
    rig.goOffline();
    const int closes = rig.wire->closes;
    for (int i = 0; i < 3; ++i)
        QVERIFY(rig.check());
    CanFrame other = rig.frame(22, versionPayload());
    // Only the node differs from a valid answer. It says nothing about the joint being recovered,
    // but it shows that the adapter works, so the fourth check has no reason to reopen.
    other.node = 9;  // another joint behind the same adapter answers
    rig.wire->inject(other);
    QVERIFY(rig.check());
    QCOMPARE(rig.wire->closes, closes);
}

// During recovery the service waits for the reply to its own probe. Replies of the target to other
// commands, here 23 and 5, must not emit any signal.
void TestDeviceServiceLiveness::recoveryRepliesToOtherCommandsAreNotPublished()
{
    Rig rig;
    rig.goOffline();
    QVERIFY(rig.check());  // probe 22 outstanding
    SignalRecorder events(rig.service.get());
    rig.inject(23, Codec::u16(0));
    rig.inject(5, QByteArray(1, '\0'));
    QCOMPARE(events.size(), 0);
}

void TestDeviceServiceLiveness::mendKnownEnabledJointIsDisabledOffline()
{
    Rig rig;
    // The joint-status poll learns that the joint is enabled; no enable was
    // sent in this session.
    rig.wire->answer(51, jointStatus(2), 1);
    QVERIFY(Access::fire(rig.s(), "jointStatusPoll"));
    QVERIFY(rig.s().isEnabled());
    QVERIFY(!Access::enableSent(rig.s()));
    rig.wire->clearSent();
    rig.goOffline();
    QCOMPARE(rig.s().connectionState(), DeviceService::Recovering);
    QVERIFY(Access::disableNeeded(rig.s()));
    // The three probes, then the disable sent in the check that gives up. Knowing the joint as
    // enabled is enough to owe it, just as a sent enable is.
    QCOMPARE(rig.wire->sentCommands(), (QList<int>{23, 23, 23, 1}));
    // And the recovery disables it before anything else.
    rig.wire->clearSent();
    rig.wire->answer(22, versionPayload());
    QVERIFY(rig.check());
    QCOMPARE(rig.wire->sentCommands(), (QList<int>{22, 1}));
}

// Both ways of leaving a recovery must deliver the owed disable, whether the user disconnects or
// opens another session over it.
void TestDeviceServiceLiveness::mendCloseDuringRecoveryDisableSendsDisable_data()
{
    QTest::addColumn<bool>("newConnection");
    QTest::newRow("disconnect") << false;
    QTest::newRow("new connection") << true;
}

void TestDeviceServiceLiveness::mendCloseDuringRecoveryDisableSendsDisable()
{
    QFETCH(bool, newConnection);
    Rig rig;
    Access::setEnableSent(rig.s(), true);
    rig.goOffline();
    rig.wire->answer(22, versionPayload());
    QVERIFY(rig.check());  // version answered, disable sent, no reply
    QCOMPARE(rig.s().connectionState(), DeviceService::RecoveryDisabling);
    rig.wire->clearSent();
    if (newConnection) {
        // The new session is for node 4 while node 3 is still owed its disable. That frame has to
        // be the first one sent, before anything meant for the new joint.
        rig.s().connectSession(test::sessionFor(QStringLiteral("127.0.0.7"), 0, 4));
    } else {
        rig.s().disconnectDevice();
    }
    QVERIFY(!rig.wire->sent.isEmpty());
    const CanFrame disable = rig.wire->sent.first();
    QCOMPARE(int(disable.command), 1);
    QCOMPARE(int(disable.node), 3);  // to the joint that was being recovered
    QCOMPARE(int(disable.channel), 1);

    // Once the disable was confirmed nothing more is owed.
    Rig confirmed;
    // Same path, but command 1 is answered. Closing in the same state then sends nothing, so it is
    // the missing reply that decides, not the state.
    Access::setEnableSent(confirmed.s(), true);
    confirmed.wire->answer(1, QByteArray(1, '\0'));
    confirmed.goOffline();
    confirmed.wire->answer(22, versionPayload());
    QVERIFY(confirmed.check());
    QCOMPARE(confirmed.s().connectionState(), DeviceService::RecoveryDisabling);
    confirmed.wire->clearSent();
    confirmed.s().disconnectDevice();
    QVERIFY(confirmed.wire->sent.isEmpty());
}

void TestDeviceServiceLiveness::udpSilencedAdapterGoesOfflineAndRecovers()
{
    FakeAdapter adapter;
    QVERIFY2(adapter.isBound(), qPrintable(adapter.errorString()));
    // Echoed: enable 00 00, disable 00, joint status all zero.
    adapter.setResponder(echoJoint());
    DeviceService service(udpTransport());
    SignalRecorder events(&service, {"message", "stateChanged"});
    // Replies now arrive through the event loop, so results are awaited with QTRY macros instead
    // of being compared right after the call.
    service.connectSession(adapter.session(0, 2));
    QTRY_COMPARE_WITH_TIMEOUT(service.connectionState(), DeviceService::Connected, 5000);
    // The echoed joint status (all zero: disabled) must not race the enable.
    Access::timer(service, "jointStatusPoll")->stop();
    service.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(service.isEnabled(), 5000);

    // The adapter falls silent while the joint is enabled.
    adapter.setSilent(true);
    adapter.clear();
    // The enable above is a recent power command; left in place, it would stand in for the first
    // probe.
    Access::forgetLastPowerCommand(service);
    for (int i = 0; i < 6 && service.connectionState() == DeviceService::Connected; ++i)
        QVERIFY(Access::fire(service, "liveness"));
    QCOMPARE(service.connectionState(), DeviceService::Recovering);
    // Hides the constant of the same name, because this session runs on the fake adapter's address
    // with channel 0 and node 2.
    const QString key = adapter.address() + QStringLiteral(" / CAN 0 / M2");
    QVERIFY(events.messages().contains(QStringLiteral("设备离线 · 连续三个检测周期未收到目标应答 · ") + key));
    const auto commands = [&adapter] {
        QList<int> list;
        for (const CanFrame& frame : adapter.frames()) {
            if (int(frame.command) != 51)  // the joint-status poll runs on real time
                list.append(int(frame.command));
        }
        return list;
    };
    // Probes, then the best-effort disable.
    QTRY_COMPARE_WITH_TIMEOUT(commands(), (QList<int>{23, 23, 23, 1}), 5000);

    // While silent, the recovery asks for the version.
    adapter.clear();
    QVERIFY(Access::fire(service, "liveness"));
    QVERIFY(adapter.waitForFrames(1));
    QCOMPARE(int(adapter.frames().last().command), 22);

    // The adapter answers again: version, then the disable, then the joint
    // status prove the joint is off.
    adapter.setSilent(false);
    QVERIFY(Access::fire(service, "liveness"));
    QTRY_COMPARE_WITH_TIMEOUT(service.connectionState(), DeviceService::RecoveryDisabling, 5000);
    // The acknowledgement has to be in before the next check is fired; the check then goes on to
    // read the joint status instead of finding the disable still open.
    QTRY_VERIFY_WITH_TIMEOUT(events.messages().contains(QStringLiteral("恢复连接 · 已收到目标关节失能应答")), 5000);
    QVERIFY(Access::fire(service, "liveness"));
    QTRY_COMPARE_WITH_TIMEOUT(service.connectionState(), DeviceService::Connected, 5000);
    // The echoed status is all zero, which reads as state 0, so the enabled flag from before the
    // silence is gone.
    QVERIFY(!service.isEnabled());
    QCOMPARE(events.messages().last(), QStringLiteral("设备已恢复在线 · 关节停机状态已核实 · ") + key);
    service.disconnectDevice();
}

BRACKWELL_TEST_MAIN(TestDeviceServiceLiveness)
#include "tst_device_service_liveness.moc"
