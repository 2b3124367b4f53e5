/*
 * Runs a DeviceService against a scripted transport and checks how it treats one connected joint:
 * when it polls the joint status (command 51), how fault words turn into reports and disables, and
 * which commands it holds back while other work is open. Each case starts from a Rig, whose joint
 * is connected but silent, and then scripts replies with wire->answer or delivers unrequested ones
 * with inject. Timers are not waited for: Access::fire runs a named one by hand. A SignalRecorder
 * sees what follows its creation, so where it is created decides which signals a case counts.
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

// A connected joint that no longer answers. The version reply has to be given at construction
// because connect() consumes it; a case that needs other replies scripts them afterwards. The list
// of sent commands starts empty, which cases rely on when they compare it without clearing it
// first.
struct Rig : ScriptedJointRig {
    explicit Rig(QByteArray versionReply = versionPayload())
    {
        create(std::move(versionReply), 1);
        connect();
        // Has to come after connect(): dropped earlier, the version request would find no answer.
        wire->clearRules();
    }
};

}  // namespace

class TestDeviceServiceJoint : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so a host configuration left
    // by one row cannot reach the next.
    void init() { ScopedHostConfig::remove(); }

    void taskChangeLogLine();
    void jointStatusPollReadsAlone();
    void jointStatusReadExpires();
    void jointStatusCannotPoll_data();
    void jointStatusCannotPoll();
    void jointStatusRidesBehindMotionFrames();
    void invalidJointStatusDropped_data();
    void invalidJointStatusDropped();
    void jointStatusUpdatesEnabled();
    void jointFaultEndsStream_data();
    void jointFaultEndsStream();
    void jointFaultOnIdleJoint_data();
    void jointFaultOnIdleJoint();
    void faultWordReportedOnce();
    void nonZeroStatusWordDisables();
    void idleProbeAnswerNeedsNoDisable();
    void idleProbeAnswerOnKnownEnabledJointDisables();
    void driveFeatures();
    void plainCommands();
    void plainCommandsWaitForConfiguration_data();
    void plainCommandsWaitForConfiguration();
    void historyRead();
    void rateMeasurement();
};

void TestDeviceServiceJoint::taskChangeLogLine()
{
    Rig rig;
    SignalRecorder events(rig.service.get(), {"message", "stateChanged"});
    // The service is already idle. Setting the same task again still emits stateChanged but writes
    // no log line, hence the single entry in the recorded names.
    Access::changeOperation(rig.s(), DeviceOperation::Idle);
    QCOMPARE(events.names(), QList<QByteArray>{"stateChanged"});
    events.clear();
    Access::changeOperation(rig.s(), DeviceOperation::Inspection);
    Access::changeOperation(rig.s(), DeviceOperation::Idle);
    // One line for each real change, with the old task on the left and the new one on the right.
    QCOMPARE(events.messages(), (QStringList{"任务切换 空闲 → inspection", "任务切换 inspection → 空闲"}));
    QCOMPARE(events.count("stateChanged"), 2);
    // Entering calibration keeps its report poll; any other task stops it.
    Access::timer(rig.s(), "calibrationReportPoll")->start();
    Access::changeOperation(rig.s(), DeviceOperation::Calibration);
    QVERIFY(Access::isActive(rig.s(), "calibrationReportPoll"));
    Access::changeOperation(rig.s(), DeviceOperation::Idle);
    QVERIFY(!Access::isActive(rig.s(), "calibrationReportPoll"));
}

void TestDeviceServiceJoint::jointStatusPollReadsAlone()
{
    Rig rig;
    // The scripted reply is delivered while fire is still running, so the read is complete on
    // return and its window timer is already stopped. No event loop is needed.
    rig.wire->answer(51, jointStatus(0, 0, 48.5f));
    SignalRecorder events(rig.service.get());
    QVERIFY(Access::fire(rig.s(), "jointStatusPoll"));
    QCOMPARE(rig.wire->sentCommands(), QList<int>{51});
    QVERIFY(!Access::isActive(rig.s(), "jointStatusWindow"));
    // Decoded before it is published.
    QCOMPARE(events.names().mid(0, 2), (QList<QByteArray>{"jointStatusChanged", "responseFrame"}));
    // The arguments are state, fault word and voltage; state 0 means disabled.
    QCOMPARE(events.args("jointStatusChanged"), (QVariantList{0, ushort(0), 48.5f}));
}

void TestDeviceServiceJoint::jointStatusReadExpires()
{
    Rig rig;
    SignalRecorder events(rig.service.get(), {"jointStatusChanged", "message"});
    QVERIFY(Access::fire(rig.s(), "jointStatusPoll"));
    // Nothing answers 51, so the window stays open for 850 ms. Its expiry publishes state -1 with
    // zeroed values, and the single recorded entry shows that no log message goes with it.
    QCOMPARE(Access::interval(rig.s(), "jointStatusWindow"), 850);
    QVERIFY(Access::fire(rig.s(), "jointStatusWindow"));
    QCOMPARE(events.entries.size(), 1);
    QCOMPARE(events.args("jointStatusChanged"), (QVariantList{-1, ushort(0), 0.f}));
}

// The rows cover three separate reasons to hold the poll back: a running task, a pending power
// handshake and a raised disable request. Each row sets one of them and leaves the others at rest.
void TestDeviceServiceJoint::jointStatusCannotPoll_data()
{
    QTest::addColumn<int>("task");
    QTest::addColumn<int>("power");
    QTest::addColumn<bool>("disableRequested");
    QTest::newRow("parameters") << int(DeviceOperation::Parameters) << 0 << false;
    QTest::newRow("inspection") << int(DeviceOperation::Inspection) << 0 << false;
    QTest::newRow("firmware") << int(DeviceOperation::Firmware) << 0 << false;
    QTest::newRow("homing") << int(DeviceOperation::Homing) << 0 << false;
    QTest::newRow("enable pending") << int(DeviceOperation::Idle) << 1 << false;
    QTest::newRow("disable requested") << int(DeviceOperation::Idle) << 0 << true;
}

// A poll that may not send still reports: state -2 goes out at once, distinct from the -1 of a
// read that was sent and expired. Listeners can therefore tell a blocked poll from a silent joint.
void TestDeviceServiceJoint::jointStatusCannotPoll()
{
    QFETCH(int, task);
    QFETCH(int, power);
    QFETCH(bool, disableRequested);
    Rig rig;
    Access::setOperation(rig.s(), DeviceOperation(task));
    Access::setPowerState(rig.s(), DeviceService::PowerState(power));
    if (disableRequested)
        rig.s().raiseDisableRequest();
    SignalRecorder events(rig.service.get(), {"jointStatusChanged", "message"});
    QVERIFY(Access::fire(rig.s(), "jointStatusPoll"));
    QVERIFY(rig.wire->sent.isEmpty());
    QCOMPARE(events.entries.size(), 1);
    QCOMPARE(events.args("jointStatusChanged"), (QVariantList{-2, ushort(0), 0.f}));
}

void TestDeviceServiceJoint::jointStatusRidesBehindMotionFrames()
{
    Rig rig;
    Access::startMotionTick(rig.s());
    // With the motion tick running, the poll sends nothing itself. It marks the read to travel
    // with the next motion frame and starts a 135 ms retry in case no such frame comes.
    QVERIFY(Access::fire(rig.s(), "jointStatusPoll"));
    QVERIFY(rig.wire->sent.isEmpty());
    QVERIFY(Access::jointStatusPiggyback(rig.s()));
    QCOMPARE(Access::interval(rig.s(), "jointStatusRetry"), 135);
    // Command 4 takes the waiting 51 along: one batch, motion frame first. The mark is then
    // cleared, so the following motion frames do not repeat the read.
    QVERIFY(Access::send(rig.s(), 4, QByteArray(16, '\0')));
    QCOMPARE(rig.wire->batches.size(), 1);
    QCOMPARE(rig.wire->sentCommands(), (QList<int>{4, 51}));
    QVERIFY(!Access::jointStatusPiggyback(rig.s()));

    rig.wire->clearSent();
    // The read went out but was not answered. The first retry again waits for a motion frame, now
    // for 275 ms, and none is sent here; the second retry stops waiting and sends 51 by itself,
    // outside any batch.
    QVERIFY(Access::fire(rig.s(), "jointStatusRetry"));
    QCOMPARE(Access::interval(rig.s(), "jointStatusRetry"), 275);
    QVERIFY(rig.wire->sent.isEmpty());
    QVERIFY(Access::fire(rig.s(), "jointStatusRetry"));  // third attempt: alone
    QCOMPARE(rig.wire->sentCommands(), QList<int>{51});
    QVERIFY(rig.wire->batches.isEmpty());
    rig.s().disconnectDevice();
}

void TestDeviceServiceJoint::invalidJointStatusDropped_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("7 bytes") << jointStatus(0).left(7);
    QTest::newRow("state 4") << jointStatus(4);
    QTest::newRow("negative voltage") << jointStatus(0, 0, -1.f);
    // NaN compares false with every number, so a plain test for a voltage below zero would let it
    // through. It needs a row of its own.
    QTest::newRow("nan voltage") << jointStatus(0, 0, std::numeric_limits<float>::quiet_NaN());
}

// A malformed status must neither be published nor end the read. The window stays active, so a
// well-formed reply can still complete it or the expiry can report the silence.
void TestDeviceServiceJoint::invalidJointStatusDropped()
{
    QFETCH(QByteArray, payload);
    Rig rig;
    QVERIFY(Access::fire(rig.s(), "jointStatusPoll"));
    SignalRecorder events(rig.service.get());
    rig.inject(51, payload);
    QCOMPARE(events.size(), 0);
    QVERIFY(Access::isActive(rig.s(), "jointStatusWindow"));

    // Not published either while a power handshake is pending.
    Access::setPowerState(rig.s(), DeviceService::EnablePending);
    rig.inject(51, jointStatus(0));
    QCOMPARE(events.size(), 0);
    Access::setPowerState(rig.s(), DeviceService::Stable);
}

void TestDeviceServiceJoint::jointStatusUpdatesEnabled()
{
    Rig rig;
    SignalRecorder events(rig.service.get(), {"stateChanged", "deviceFaultReported"});
    // State 2 means enabled. The fault word here is 0, yet it is reported once, because no earlier
    // word exists to compare it with.
    rig.inject(51, jointStatus(2));
    QVERIFY(rig.s().isEnabled());
    QCOMPARE(events.count("stateChanged"), 1);
    QCOMPARE(events.count("deviceFaultReported"), 1);
    // Set by hand to show that a reported state 0 clears the record of a sent enable along with
    // the enabled flag. A stale record would make the service treat the joint as powered later on.
    Access::setEnableSent(rig.s(), true);
    rig.inject(51, jointStatus(0));
    QVERIFY(!rig.s().isEnabled());
    QVERIFY(!Access::enableSent(rig.s()));
    QCOMPARE(events.count("stateChanged"), 2);
}

// Ending the stream and disabling are separate decisions. A fault word ends the stream in either
// state, but command 1 follows only for a joint that reports itself enabled; one in state 0 is
// already off.
void TestDeviceServiceJoint::jointFaultEndsStream_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("faults");
    QTest::addColumn<bool>("streamEnds");
    QTest::addColumn<bool>("disables");
    QTest::newRow("enabled with fault") << 2 << 0x0020 << true << true;
    QTest::newRow("disabled with fault") << 0 << 0x0020 << true << false;
    QTest::newRow("enabled, no fault") << 2 << 0 << false << false;
}

void TestDeviceServiceJoint::jointFaultEndsStream()
{
    QFETCH(int, state);
    QFETCH(int, faults);
    QFETCH(bool, streamEnds);
    QFETCH(bool, disables);
    Rig rig;
    rig.s().startMotion(MotionProgram{});
    QVERIFY(Access::motionTickActive(rig.s()));
    // Drops whatever starting the stream sent, so that a command 1 found below can only be the
    // reaction to the injected status.
    rig.wire->clearSent();
    SignalRecorder events(rig.service.get(), {"motionStateChanged"});
    rig.inject(51, jointStatus(state, faults));
    QCOMPARE(!Access::motionTickActive(rig.s()), streamEnds);
    QCOMPARE(events.count("motionStateChanged"), streamEnds ? 1 : 0);
    QCOMPARE(rig.wire->sentCommands().contains(1), disables);
    QCOMPARE(rig.s().powerState(), disables ? DeviceService::DisablePending : DeviceService::Stable);
    rig.s().disconnectDevice();
}

// No stream: a fault word in the joint status of an enabled joint disables
// it, as a non-zero status word would.
void TestDeviceServiceJoint::jointFaultOnIdleJoint_data()
{
    QTest::addColumn<bool>("knownEnabled");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("faults");
    QTest::addColumn<bool>("disables");
    QTest::newRow("known enabled, fault") << true << 2 << 0x0020 << true;
    // The service learns of the enabled state and of the fault from the same frame. The disable
    // must not depend on the joint having been known as enabled beforehand.
    QTest::newRow("reported enabled with the fault") << false << 2 << 0x0020 << true;
    QTest::newRow("known enabled, no fault") << true << 2 << 0 << false;
    QTest::newRow("disabled with fault") << false << 0 << 0x0020 << false;
}

void TestDeviceServiceJoint::jointFaultOnIdleJoint()
{
    QFETCH(bool, knownEnabled);
    QFETCH(int, state);
    QFETCH(int, faults);
    QFETCH(bool, disables);
    Rig rig;
    // A first status without a fault teaches the service that the joint is enabled. It is injected
    // before the recorder exists and before the second status, so the checks see just the reaction
    // to the latter.
    if (knownEnabled) {
        rig.inject(51, jointStatus(2));
        QVERIFY(rig.s().isEnabled());
    }
    rig.wire->clearSent();
    SignalRecorder events(rig.service.get());
    rig.inject(51, jointStatus(state, faults));
    QCOMPARE(rig.wire->sentCommands().contains(1), disables);
    QCOMPARE(rig.s().powerState(), disables ? DeviceService::DisablePending : DeviceService::Stable);
    QCOMPARE(events.messages().contains(QStringLiteral("设备报告故障 · 已发送电机失能命令")), disables);
    rig.s().disconnectDevice();
}

// The last fault word is remembered across commands: status word replies (23) and joint status
// (51) share it. Only a change is reported, while statusWordReceived still goes out for a repeated
// word.
void TestDeviceServiceJoint::faultWordReportedOnce()
{
    Rig rig;
    SignalRecorder events(rig.service.get(), {"deviceFaultReported", "message", "statusWordReceived"});
    rig.inject(23, Codec::u16(0));
    QCOMPARE(events.messages(), QStringList{"J3 · 状态字 · 0x0000 · 状态正常"});
    QCOMPARE(events.last("deviceFaultReported").value(1).value<ushort>(), ushort(0));
    events.clear();
    rig.inject(23, Codec::u16(0));
    QVERIFY(events.messages().isEmpty());
    QCOMPARE(events.count("deviceFaultReported"), 0);
    QCOMPARE(events.count("statusWordReceived"), 1);

    events.clear();
    rig.inject(23, Codec::u16(0x0020));
    rig.inject(23, Codec::u16(0x0020));
    // The same word by the other route. After 0, the run 0x0020, 0x0020, 0x0020 is one change and
    // so gives one report.
    rig.inject(51, jointStatus(0, 0x0020));
    QCOMPARE(events.count("deviceFaultReported"), 1);
    const QVariantList reported = events.args("deviceFaultReported");
    QCOMPARE(reported.value(0).value<DeviceAddress>().key(), QStringLiteral("127.0.0.7 / CAN 1 / M3"));
    QCOMPARE(reported.value(1).value<ushort>(), ushort(0x0020));
    QStringList faultLines;
    for (const QString& text : events.messages()) {
        // Matched by its beginning, since the text continues after the line break with a part this
        // case does not check.
        if (text.startsWith(QStringLiteral("J3 · 状态字 · 0x0020\n")))
            faultLines.append(text);
    }
    QCOMPARE(faultLines.size(), 1);
    // A return to 0 is reported.
    rig.inject(23, Codec::u16(0));
    // Two since the last clear: 0 to 0x0020, then back to 0.
    QCOMPARE(events.count("deviceFaultReported"), 2);
}

void TestDeviceServiceJoint::nonZeroStatusWordDisables()
{
    Rig rig;
    Access::setEnabled(rig.s(), true);
    SignalRecorder events(rig.service.get(), {"message"});
    rig.inject(23, Codec::u16(0x0001));
    QVERIFY(events.messages().contains(QStringLiteral("设备报告故障 · 已发送电机失能命令")));
    QVERIFY(rig.wire->sentCommands().contains(1));
    QCOMPARE(rig.s().powerState(), DeviceService::DisablePending);
}

void TestDeviceServiceJoint::idleProbeAnswerNeedsNoDisable()
{
    Rig rig;
    rig.wire->answer(23, Codec::u16(0x0001));
    // A recent power command counts as a sign of life and would suppress the probe. Forgetting it
    // makes the first check send 23.
    Access::forgetLastPowerCommand(rig.s());
    SignalRecorder events(rig.service.get(), {"message"});
    QVERIFY(Access::fire(rig.s(), "liveness"));
    QCOMPARE(rig.wire->sentCommands(), QList<int>{23});
    QVERIFY(!events.messages().contains(QStringLiteral("设备报告故障 · 已发送电机失能命令")));
    QVERIFY(events.messages().first().startsWith(QStringLiteral("J3 · 状态字 · 0x0001\n")));
    // The same word outside the probe, with an enable sent, disables.
    Access::setEnableSent(rig.s(), true);
    Access::setEnabled(rig.s(), true);
    rig.inject(23, Codec::u16(0x0001));
    QVERIFY(events.messages().contains(QStringLiteral("设备报告故障 · 已发送电机失能命令")));
}

// Same steps as idleProbeAnswerNeedsNoDisable except for the enabled flag. That flag alone is
// enough to turn the probe's non-zero answer from a mere report into a disable.
void TestDeviceServiceJoint::idleProbeAnswerOnKnownEnabledJointDisables()
{
    // Enabled as far as the joint-status poll knows, though this session sent no enable.
    Rig rig;
    rig.wire->answer(23, Codec::u16(0x0001));
    Access::forgetLastPowerCommand(rig.s());
    Access::setEnabled(rig.s(), true);
    SignalRecorder events(rig.service.get(), {"message"});
    QVERIFY(Access::fire(rig.s(), "liveness"));
    QVERIFY(events.messages().contains(QStringLiteral("设备报告故障 · 已发送电机失能命令")));
    QVERIFY(rig.wire->sentCommands().contains(1));
    QCOMPARE(rig.s().powerState(), DeviceService::DisablePending);
}

void TestDeviceServiceJoint::driveFeatures()
{
    {
        // The first word of the version reply is the same as below; the second decides. With 1205
        // the feature query 55 is not sent, with 1214 it is.
        Rig rig(Codec::u16(614) + Codec::u16(1205));
        QVERIFY(!rig.wire->sentCommands().contains(55));
    }
    // Built without Rig, because the answer to 55 has to be scripted before connecting. The
    // service takes ownership of the transport, so the raw pointer is valid just as long as the
    // service lives.
    auto owned = std::make_unique<ScriptedTransport>();
    ScriptedTransport* wire = owned.get();
    wire->answer(22, Codec::u16(614) + Codec::u16(1214));
    // The feature byte is masked: 0x07 comes in and 0x03 is kept, so bit 0x04 is dropped.
    wire->answer(55, QByteArray(DeviceService::driveFeatureTag, 3) + QByteArray(1, '\x07'));
    DeviceService service(std::move(owned));
    service.connectSession(DeviceSession{});
    QCOMPARE(wire->sentCommands(), (QList<int>{22, 55, 42}));
    QCOMPARE(Access::driveFeatures(service), std::uint8_t(0x03));
    // A reply without the tag changes nothing.
    Access::setDriveFeatures(service, 0);
    // The last byte would set both kept bits if the tag were not compared, so the features staying
    // at 0 proves the comparison.
    wire->inject(Access::makeFrame(service, 55, QByteArray("XYZ\x03", 4)));
    QCOMPARE(Access::driveFeatures(service), std::uint8_t(0));
    service.disconnectDevice();
}

void TestDeviceServiceJoint::plainCommands()
{
    Rig rig;
    SignalRecorder events(rig.service.get(), {"message"});
    rig.s().command(Command(5));
    QCOMPARE(rig.wire->sentCommands(), QList<int>{5});
    rig.wire->clearSent();
    Access::setOperation(rig.s(), DeviceOperation::Parameters);
    rig.s().command(Command(6));
    QCOMPARE(events.messages(), QStringList{"设零需要连接单个关节并结束其他任务，两次设零须间隔至少 500 ms"});
    Access::setOperation(rig.s(), DeviceOperation::Homing);
    // Refused without a word: during homing neither 6 nor 17 adds a message, so the count stays at
    // the one from the Parameters task.
    rig.s().command(Command(6));
    rig.s().command(Command(17));
    QCOMPARE(events.messages().size(), 1);
    Access::setOperation(rig.s(), DeviceOperation::MultiJoint);
    rig.s().command(Command(17));
    QVERIFY(rig.wire->sent.isEmpty());
    Access::setOperation(rig.s(), DeviceOperation::Idle);
}

void TestDeviceServiceJoint::plainCommandsWaitForConfiguration_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("refused");
    QTest::newRow("reset") << 5 << true;
    QTest::newRow("save") << 16 << true;
    QTest::newRow("clear error") << 17 << true;
    QTest::newRow("status word") << 23 << false;
}

// The unanswered read of command 44 keeps the configuration busy. Commands 5, 16 and 17 are then
// refused with a message and send nothing, while 23 goes out as usual.
void TestDeviceServiceJoint::plainCommandsWaitForConfiguration()
{
    QFETCH(int, command);
    QFETCH(bool, refused);
    Rig rig;
    rig.s().systemConfigRead({11});  // the joint does not answer: the read stays open
    QCOMPARE(rig.wire->sentCommands(), QList<int>{44});
    rig.wire->clearSent();
    SignalRecorder events(rig.service.get(), {"message"});
    rig.s().command(Command(command));
    QCOMPARE(events.messages(), refused ? QStringList{"请等待配置读写结束后再执行此操作"} : QStringList{});
    QCOMPARE(rig.wire->sentCommands(), refused ? QList<int>{} : QList<int>{command});
}

void TestDeviceServiceJoint::historyRead()
{
    Rig rig;
    SignalRecorder events(rig.service.get(), {"message", "inspectionHistory"});
    Access::setEnabled(rig.s(), true);
    rig.s().command(Command(54));
    // The refusal arrives as an inspectionHistory result and not as a log message, so whoever
    // asked for the record gets an answer by the same signal.
    QCOMPARE(events.last("inspectionHistory").value(0).value<TestResult>().text,
             QStringLiteral("请先连接单个节点并失能，等待当前任务结束"));
    QVERIFY(rig.wire->sent.isEmpty());
    Access::setEnabled(rig.s(), false);
    events.clear();
    rig.s().command(Command(54));
    QCOMPARE(rig.wire->sentCommands(), QList<int>{54});
    QCOMPARE(events.messages(), QStringList{"读取下线记录 · 命令 54 · 127.0.0.7 / CAN 1 / M3"});
    QVERIFY(!rig.s().canSetHome());  // while the record is read
    QCOMPARE(Access::interval(rig.s(), "historyTimeout"), 1800);
    // The unanswered read ends with a result as well, and ending it makes canSetHome true again.
    QVERIFY(Access::fire(rig.s(), "historyTimeout"));
    const TestResult result = events.last("inspectionHistory").value(0).value<TestResult>();
    QCOMPARE(result.text, QStringLiteral("未收到下线记录，请核对连接及固件是否支持命令 54"));
    QCOMPARE(result.validMask, std::uint16_t(0x00FF));
    QVERIFY(rig.s().canSetHome());
}

// A status word reply must not count towards the refresh rate. Both signals are still emitted when
// nothing was measured, send rate first, each with 0.
void TestDeviceServiceJoint::rateMeasurement()
{
    Rig rig;
    SignalRecorder events(rig.service.get(), {"motionSendRateMeasured", "refreshRateChanged"});
    rig.inject(23, Codec::u16(0));  // a reply, but not a motion reply
    QVERIFY(Access::fire(rig.s(), "rateMeasurement"));
    QCOMPARE(events.names(), (QList<QByteArray>{"motionSendRateMeasured", "refreshRateChanged"}));
    QCOMPARE(events.args("motionSendRateMeasured").value(0).toDouble(), 0.0);
    QCOMPARE(events.args("refreshRateChanged").value(0).toInt(), 0);
}

// The moc include after this line is needed because the Q_OBJECT class is defined in a source
// file, not in a header.
BRACKWELL_TEST_MAIN(TestDeviceServiceJoint)
#include "tst_device_service_joint.moc"
