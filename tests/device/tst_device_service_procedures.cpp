/*
 * Runs the longer procedures of DeviceService against a scripted joint: homing, calibration, the
 * inspection and its records, the sampling queries and the change of the CAN FD data rate. A
 * procedure occupies the service's operation from its first command until a reply, a timeout, a
 * failed send or a close returns it to Idle. The cases play the drive with scripted answers or
 * with receive, and move time on by firing named timers. A SignalRecorder is created after the
 * setup whose messages should not count, so its position in a case matters.
 */
#include "core/device/DeviceService.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/StatusWordCatalog.h"
#include "tests/support/Builders.h"
#include "tests/support/DeviceServiceFixture.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/HostConfigFile.h"
#include "tests/support/ScriptedTransport.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/TestEnvironment.h"

#include <cmath>
#include <limits>

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

// Every comparison with a NaN is false, so a test such as value < 0 lets it through. It is used
// below to prove that the service checks for it explicitly.
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();

// A connected service on a scripted joint.
struct Rig : ScriptedJointRig {
    ScopedHostConfig config;

    explicit Rig(int node = 3, const QMap<QString, QVariant>& hostConfig = {})
    {
        // The configuration has to be written before create(), so that the service finds the
        // values whenever it reads them. An empty map leaves the scoped configuration untouched.
        if (!hostConfig.isEmpty())
            config.write(hostConfig);
        create();
        connect(session(node));
    }
    // Static, so that a case can also build a session for another joint, as the rate change does
    // when it connects to node 4 in the middle of a change.
    static DeviceSession session(int node) { return sessionFor(QStringLiteral("127.0.0.7"), 1, node); }
    // An inspection past its start, with the step and result polls running.
    void runInspection()
    {
        // The last argument limits each rule to one answer. Replies to later starts then have to
        // come from the case itself, and a repeated command 33 would not be confirmed by accident.
        wire->answer(32, QByteArray(1, '\1'), 1);
        wire->answer(33, QByteArray(1, '\1'), 1);
        s().startInspection({0.5f, 1.f, 0.2f, 1.f});
        QCOMPARE(s().operation(), DeviceOperation::Inspection);
        // Sends the first command 34 and starts the step poll. The list of sent commands is
        // cleared afterwards, so callers see only what their own steps cause.
        QVERIFY(Access::fire(s(), "inspectionFollowUp"));  // 34, step poll
        wire->clearSent();
    }
};

// A result record of the drive: 48 bytes (command 35) or 64 (command 54).
QByteArray resultRecord(int result, int step, int node, std::uint16_t status, std::uint16_t mask,
                        std::array<float, 9> values = {0.1f, -0.2f, 0.3f, 0.5f, 0.01f, -0.1f, 0.2f, 0.3f, 0.05f},
                        bool stored = false, std::array<float, 4> thresholds = {0.5f, 1.f, 0.2f, 1.f})
{
    // The layout is nine floats at bytes 0 to 35, the marker 0xE1 at 36, result at 37, step at 38,
    // node at 39, status word at 40, mask at 42 and metadata at 44, which makes 48 bytes. Four
    // thresholds add 16 more for a stored record. Some cases change or read single bytes by these
    // offsets.
    QByteArray record;
    for (float v : values)
        record += Codec::floats({v});
    record += char(0xE1);
    record += char(result);
    record += char(step);
    record += char(node);
    record += Codec::u16(status);
    record += Codec::u16(mask);
    record += Codec::u32(0xA1B2C3D4u);
    if (stored) {
        for (float t : thresholds)
            record += Codec::floats({t});
    }
    return record;
}

// The older form is eight floats, 32 bytes, with no marker, step, node or mask. The service has to
// take the step from command 34 and work out for itself which values are valid.
QByteArray olderRecord(std::array<float, 8> values)
{
    QByteArray record;
    for (float v : values)
        record += Codec::floats({v});
    return record;
}

// The messages without the task-switch lines.
QStringList logged(const SignalRecorder& events)
{
    QStringList texts = events.messages();
    texts.removeIf([](const QString& text) { return text.startsWith(QStringLiteral("任务切换 ")); });
    return texts;
}

// Without a recorded signal this returns a default TestResult, so first() is never called on an
// empty list. Because the default may equal an expected zero, the cases also compare signal counts
// or fields that cannot be zero.
TestResult resultOf(const QVariantList& args)
{
    return args.isEmpty() ? TestResult{} : args.first().value<TestResult>();
}

}  // namespace

// Where a table has a situation column, the number selects the setup in the switch of the matching
// test. Row numbers and case labels have to be kept in step, and a number without a label means
// that the setup is done elsewhere or that none is needed.
class DeviceServiceProceduresTest : public QObject {
    Q_OBJECT
private slots:
    // ------------------------------------------------------------- homing
    void setHomeAfterDisable_data()
    {
        // Codes 0, 1 and 2 have texts of their own. 9 stands for the codes without one and must
        // appear as a number in the message.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "设置零点成功";
        QTest::newRow("1") << 1 << "设置零点失败 · 关节未静止、设备忙或 Flash 保存失败，请核对后再操作";
        QTest::newRow("2") << 2 << "设置零点失败 · 固件限制两次设零至少间隔 500 ms";
        QTest::newRow("9") << 9 << "设置零点失败 · 设备返回码 9";
    }
    void setHomeAfterDisable()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        Rig rig;
        // The joint was never enabled, yet setting the zero starts with a disable all the same, so
        // command 6 is sent only after the drive has confirmed that it is off.
        rig.wire->answer(1, QByteArray(1, '\0'));
        QVERIFY(rig.s().canSetHome());
        rig.s().command(CAN_CMD_SET_HOME);
        QCOMPARE(rig.wire->sentCommands(), QList<int>{1});
        QCOMPARE(rig.s().operation(), DeviceOperation::Homing);
        // The same timer serves two steps in turn: first 250 ms between the confirmed disable and
        // command 6, then 1800 ms as the limit for the reply. Which of them an expiry means
        // depends on whether command 6 has been sent.
        QCOMPARE(Access::interval(rig.s(), "homeStep"), 250);

        rig.wire->clearSent();
        SignalRecorder events(rig.service.get());
        QVERIFY(Access::fire(rig.s(), "homeStep"));
        QCOMPARE(rig.wire->sentCommands(), QList<int>{6});
        QVERIFY(rig.sentOf(6).first().payload.isEmpty());
        QCOMPARE(Access::interval(rig.s(), "homeStep"), 1800);
        QVERIFY(Access::isActive(rig.s(), "setHomeGuard"));
        // The firmware wants at least 500 ms between two zero settings, as the text for code 2
        // says. The guard of 550 ms keeps a margin of 50 ms and runs from the sending of the
        // command, not from its reply.
        QCOMPARE(Access::interval(rig.s(), "setHomeGuard"), 550);

        // A reply of the wrong length is not an answer.
        rig.receive(6, QByteArray(2, '\0'));
        QVERIFY(Access::homeAckPending(rig.s()));
        rig.receive(6, QByteArray(1, char(code)));
        QCOMPARE(events.messages().last(), text);
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QVERIFY(!Access::isActive(rig.s(), "homeStep"));
        QVERIFY(!Access::homeAckPending(rig.s()));
    }

    void setHomeTimeoutAndSendFailure()
    {
        Rig rig;
        rig.wire->answer(1, QByteArray(1, '\0'));
        // Enters the sequence at its disable, without going through command(). The scripted reply
        // confirms it at once, so the next expiry of homeStep sends command 6.
        Access::beginDisable(rig.s(), DeviceService::SetHomeDisable);
        QVERIFY(Access::fire(rig.s(), "homeStep"));
        SignalRecorder events(rig.service.get());
        QVERIFY(Access::fire(rig.s(), "homeStep"));  // 1800 ms without a reply
        QCOMPARE(logged(events), QStringList{"设零应答超时，设备保存结果未确认，请核对当前零点"});
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        // The drive may have stored the zero although its reply was lost. The command is therefore
        // not repeated, and the message asks for a check instead of reporting a failure.
        QCOMPARE(rig.sentOf(6).size(), 1);

        Rig failing;
        failing.wire->answer(1, QByteArray(1, '\0'));
        Access::beginDisable(failing.s(), DeviceService::SetHomeDisable);
        failing.wire->failSends(6, 1);
        SignalRecorder failed(failing.service.get());
        // When the send fails there is no reply to wait for, so the procedure ends at once and the
        // 1800 ms wait is not started.
        QVERIFY(Access::fire(failing.s(), "homeStep"));
        QCOMPARE(failed.messages().last(), QStringLiteral("设零请求发送失败，请检查设备连接"));
        QCOMPARE(failing.s().operation(), DeviceOperation::Idle);
        QVERIFY(!Access::isActive(failing.s(), "homeStep"));
    }

    void latchedCapture_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("disableSent");
        // The last column tells who switches the joint off. With codes 0 and 3 the drive has
        // already done so as part of the capture and no command 1 follows; with code 1 it refused,
        // and the service has to request the disable.
        QTest::newRow("stored") << 0 << "锁存设零成功，已保存卸力前的双编码器位置，关节已失能" << false;
        QTest::newRow("not saved") << 3 << "关节已失能，锁存零点保存失败，请重新核对" << false;
        QTest::newRow("refused") << 1 << "未能锁存零点，请确认静止及双编码器校准状态。已请求失能，未改写零点" << true;
    }
    void latchedCapture()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(bool, disableSent);
        Rig rig;
        rig.enable();
        // On an enabled joint this feature bit selects the capture with command 57, which stores
        // the position before the torque is released. The sequence with commands 1 and 6 would let
        // the joint go first.
        Access::setDriveFeatures(rig.s(), 0x02);
        SignalRecorder events(rig.service.get());
        rig.s().command(CAN_CMD_SET_HOME);
        QCOMPARE(rig.wire->sentCommands(), QList<int>{57});
        QCOMPARE(rig.sentOf(57).first().payload, DeviceService::homeCaptureWord());
        QCOMPARE(rig.sentOf(57).first().payload.size(), 4);
        QCOMPARE(rig.s().operation(), DeviceOperation::Homing);
        // One reply covers the disable and the saving together, and it gets 3000 ms instead of the
        // 1800 ms allowed for command 6.
        QCOMPARE(Access::interval(rig.s(), "homeStep"), 3000);
        QCOMPARE(Access::interval(rig.s(), "setHomeGuard"), 550);
        QVERIFY(Access::isActive(rig.s(), "setHomeGuard"));
        QCOMPARE(logged(events), QStringList{"正在锁存双编位置，等待关节失能和保存确认"});

        rig.wire->clearSent();
        rig.receive(57, QByteArray(1, char(code)));
        // Entry 0 is the message logged at the start, so the answer's text is entry 1. mid returns
        // an empty list if that entry is absent, which fails the comparison without reading past
        // the end.
        QCOMPARE(logged(events).mid(1, 1), QStringList{text});
        QVERIFY(!Access::isActive(rig.s(), "homeStep"));
        QCOMPARE(rig.wire->sentCommands().contains(1), disableSent);
        if (!disableSent) {
            // The accepted capture also ends the enabled state inside the service, without a
            // separate disable reply.
            QVERIFY(!rig.s().isEnabled());
            QVERIFY(!Access::enableSent(rig.s()));
            QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        }
    }

    void strayZeroReplyDuringCapture()
    {
        // Command 6 was never sent during a latched capture: its answer is no stored zero.
        Rig rig;
        rig.enable();
        Access::setDriveFeatures(rig.s(), 0x02);
        rig.s().command(CAN_CMD_SET_HOME);
        SignalRecorder events(rig.service.get());
        rig.receive(6, QByteArray(1, '\0'));
        QVERIFY(events.messages().isEmpty());
        QCOMPARE(rig.s().operation(), DeviceOperation::Homing);
        // The timer must survive the stray reply, since the capture is still open; the answer to
        // 57 that follows has to be able to finish it.
        QVERIFY(Access::isActive(rig.s(), "homeStep"));
        rig.receive(57, QByteArray(1, '\0'));
        QVERIFY(events.messages().contains(QStringLiteral("锁存设零成功，已保存卸力前的双编码器位置，关节已失能")));
    }

    void latchedCaptureRefusedAndUnanswered()
    {
        // Without the feature bit only the message: nothing sent, still enabled.
        Rig rig;
        rig.enable();
        SignalRecorder events(rig.service.get());
        rig.s().command(CAN_CMD_SET_HOME);
        QCOMPARE(events.messages(), QStringList{"当前固件未确认支持卸力前锁存。请在失能状态设零，未执行失能或写入。"});
        QVERIFY(rig.wire->sent.isEmpty());
        QVERIFY(rig.s().isEnabled());
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);

        // 3000 ms without a reply: a disable, never a second write.
        Access::setDriveFeatures(rig.s(), 0x02);
        Access::requestHomeCapture(rig.s());
        // Drops the message logged when the capture began, so that first() below is the one from
        // the timeout.
        events.clear();
        rig.wire->clearSent();
        QVERIFY(Access::fire(rig.s(), "homeStep"));
        QCOMPARE(events.messages().first(), QStringLiteral("锁存设零结果未确认，已请求失能。请核对零点，未重复写入"));
        QCOMPARE(rig.wire->sentCommands(), QList<int>{1});

        // The request cannot be sent.
        Rig failing;
        failing.enable();
        Access::setDriveFeatures(failing.s(), 0x02);
        failing.wire->failSends(57, 1);
        SignalRecorder failed(failing.service.get());
        Access::requestHomeCapture(failing.s());
        QVERIFY(failed.messages().contains(QStringLiteral("锁存请求未发送，已请求失能")));
        QCOMPARE(failing.wire->sentCommands(), QList<int>{1});
        // No answer to command 1 is scripted here, so the disable that replaces the failed request
        // stays pending.
        QCOMPARE(failing.s().powerState(), DeviceService::DisablePending);
    }

    // The last column separates two kinds of refusal: a request during a running homing is ignored
    // without a word, the others get the common message.
    void homingRefusals_data()
    {
        QTest::addColumn<int>("situation");
        QTest::addColumn<bool>("silent");
        QTest::newRow("disconnected") << 0 << false;
        QTest::newRow("node 0") << 1 << false;
        QTest::newRow("within 550 ms") << 2 << false;
        QTest::newRow("calibration") << 3 << false;
        QTest::newRow("enable pending") << 4 << false;
        QTest::newRow("record read") << 5 << false;
        QTest::newRow("homing") << 6 << true;
    }
    void homingRefusals()
    {
        QFETCH(int, situation);
        QFETCH(bool, silent);
        // Situation 1 needs a session on node 0 from the start, so it is set up here and has no
        // case label below.
        Rig rig(situation == 1 ? 0 : 3);
        rig.wire->answer(1, QByteArray(1, '\0'));
        rig.wire->answer(6, QByteArray(1, '\0'));
        switch (situation) {
        case 0: rig.s().disconnectDevice(); break;
        case 2:
            // Runs a complete homing with scripted replies. It ends in Idle, so the guard timer is
            // the one thing left that can refuse the next request.
            rig.s().command(CAN_CMD_SET_HOME);
            QVERIFY(Access::fire(rig.s(), "homeStep"));
            QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
            QVERIFY(Access::isActive(rig.s(), "setHomeGuard"));
            break;
        case 3: Access::setOperation(rig.s(), DeviceOperation::Calibration); break;
        case 4: Access::setPowerState(rig.s(), DeviceService::EnablePending); break;
        // Command 54 gets no scripted answer, so the record read stays open while the homing is
        // requested.
        case 5: rig.s().command(CAN_CMD_GET_EOL_HISTORY); break;
        case 6: Access::setOperation(rig.s(), DeviceOperation::Homing); break;
        }
        // canSetHome has to agree with what command() does, since a caller may use it to decide
        // whether to offer the action.
        QVERIFY(!rig.s().canSetHome());
        rig.wire->clearSent();
        SignalRecorder events(rig.service.get());
        rig.s().command(CAN_CMD_SET_HOME);
        QVERIFY(rig.wire->sent.isEmpty());
        if (silent)
            QVERIFY(events.messages().isEmpty());
        else
            QCOMPARE(events.messages(), QStringList{"设零需要连接单个关节并结束其他任务，两次设零须间隔至少 500 ms"});

        // The guard's expiry makes a new request possible again.
        if (situation == 2) {
            QCOMPARE(Access::interval(rig.s(), "setHomeGuard"), 550);
            QVERIFY(Access::fire(rig.s(), "setHomeGuard"));
            // The expiry is announced through stateChanged, which gives a listener the occasion to
            // ask canSetHome again.
            QCOMPARE(events.names().last(), QByteArray("stateChanged"));
            QVERIFY(rig.s().canSetHome());
        }
    }

    void closeDuringHomingLogsTheUnconfirmedZero()
    {
        Rig rig;
        rig.wire->answer(1, QByteArray(1, '\0'));
        Access::beginDisable(rig.s(), DeviceService::SetHomeDisable);
        // Sends command 6 before the connection is closed. From then on the drive may have written
        // a zero that was never confirmed, and that is what the message has to say.
        QVERIFY(Access::fire(rig.s(), "homeStep"));
        SignalRecorder events(rig.service.get());
        rig.s().disconnectDevice();
        QVERIFY(events.messages().contains(QStringLiteral("设零应答未确认 · 连接已断开，请重新核对零点")));
    }

    // -------------------------------------------------------- calibration
    void calibrationRefusals_data()
    {
        QTest::addColumn<int>("situation");
        QTest::newRow("disconnected") << 0;
        QTest::newRow("enabled") << 1;
        QTest::newRow("inspection") << 2;
        QTest::newRow("disable pending") << 3;
    }
    void calibrationRefusals()
    {
        QFETCH(int, situation);
        Rig rig;
        switch (situation) {
        case 0: rig.s().disconnectDevice(); break;
        case 1: rig.enable(); break;
        case 2: Access::setOperation(rig.s(), DeviceOperation::Inspection); break;
        case 3: Access::setPowerState(rig.s(), DeviceService::DisablePending); break;
        }
        rig.wire->clearSent();
        SignalRecorder events(rig.service.get());
        // Even situations ask for the output calibration and odd ones for the input calibration,
        // so the refusal is tried with both kinds without another column.
        rig.s().calibrate(situation % 2 == 0);
        QCOMPARE(events.messages(), QStringList{"校准前请先失能，并结束其他任务"});
        QVERIFY(rig.wire->sent.isEmpty());
        QVERIFY(!Access::isActive(rig.s(), "calibrationReportPoll"));
    }

    void inputCalibration()
    {
        Rig rig;
        // Command 3 is only acknowledged by this word; 0 means started. The results come later in
        // answers to command 31, which is polled every 500 ms.
        rig.wire->answer(3, Codec::u16(0));
        SignalRecorder events(rig.service.get());
        rig.s().calibrate(false);
        QCOMPARE(rig.wire->sentCommands(), QList<int>{3});
        QCOMPARE(rig.s().operation(), DeviceOperation::Calibration);
        QCOMPARE(events.args("inputCalibrationCommandResponse"), QVariantList{ushort(0)});
        QCOMPARE(Access::interval(rig.s(), "calibrationReportPoll"), 500);

        rig.wire->clearSent();
        QVERIFY(Access::fire(rig.s(), "calibrationReportPoll"));
        QCOMPARE(rig.wire->sentCommands(), QList<int>{31});

        // The first 16-bit word of an answer to command 31 is its step and decides how the rest is
        // read. Step 1 brings three words, 2 and 3 bring one point each, 5 ends an input
        // calibration and 6 an output calibration.
        rig.receive(31, Codec::u16(1) + Codec::u16(10) + Codec::u16(20) + Codec::u16(30));
        QCOMPARE(events.last("inputCalibrationReportReceived"),
                 (QVariantList{ushort(1), ushort(10), ushort(20), ushort(30)}));
        rig.receive(31, Codec::u16(2) + Codec::u16(0) + Codec::floats({0.25f}));
        QCOMPARE(events.last("inputCalibrationPoint"), (QVariantList{0, 0.25}));
        // The four bytes 0xFF would be a NaN as a float but are -1 as a signed 32-bit integer, and
        // -1.0 is expected. Step 3 thus carries its value in another form than step 2, and the
        // first signal argument, 1 instead of 0, tells the two apart.
        rig.receive(31, Codec::u16(3) + Codec::u16(0) + QByteArray(4, char(0xFF)));
        QCOMPARE(events.last("inputCalibrationPoint"), (QVariantList{1, -1.0}));
        // With the step and the second word alone, four bytes, there is no value to read, so no
        // point may be reported.
        rig.receive(31, Codec::u16(3) + Codec::u16(0));  // too short
        QCOMPARE(events.count("inputCalibrationPoint"), 2);
        QCOMPARE(rig.s().operation(), DeviceOperation::Calibration);

        // An output report does not end an input calibration.
        rig.receive(31, Codec::u16(6) + QByteArray(6, '\0'));
        QCOMPARE(rig.s().operation(), DeviceOperation::Calibration);

        events.clear();
        // The final report is passed on with its three words like a progress report, and it also
        // ends the task and stops the poll.
        rig.receive(31, Codec::u16(5) + Codec::u16(7) + Codec::u16(8) + Codec::u16(9));
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QCOMPARE(events.last("inputCalibrationReportReceived"),
                 (QVariantList{ushort(5), ushort(7), ushort(8), ushort(9)}));
        QCOMPARE(events.messages().last(), QStringLiteral("输入轴校准完成"));
        QVERIFY(!Access::isActive(rig.s(), "calibrationReportPoll"));
    }

    void outputCalibration()
    {
        Rig rig;
        rig.wire->answer(25, Codec::u16(0));
        SignalRecorder events(rig.service.get());
        rig.s().calibrate(true);
        QCOMPARE(rig.wire->sentCommands(), QList<int>{25});
        QCOMPARE(events.args("outputCalibrationCommandResponse"), QVariantList{ushort(0)});
        QVERIFY(events.messages().contains(QStringLiteral("输出端编码器校准中")));

        // The report is taken without a poll having been fired. Its step word 6 is consumed, so
        // the signal carries just the three words that follow.
        rig.receive(31, Codec::u16(6) + Codec::u16(1) + Codec::u16(2) + Codec::u16(3));
        QCOMPARE(events.last("outputCalibrationResultReceived"), (QVariantList{ushort(1), ushort(2), ushort(3)}));
        QCOMPARE(events.messages().last(), QStringLiteral("输出轴校准成功 · step 6"));
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QCOMPARE(Access::calibrationKind(rig.s()), 0);
    }

    void calibrationErrorsAndCancel()
    {
        // A non-zero acknowledgement ends the calibration.
        Rig rig;
        // The rule is good for one answer. When calibrate(true) is called again further down, no
        // error word comes back and the calibration stays running.
        rig.wire->answer(25, Codec::u16(0x0100), 1);
        SignalRecorder events(rig.service.get());
        rig.s().calibrate(true);
        QCOMPARE(events.args("outputCalibrationCommandResponse"), QVariantList{ushort(0x0100)});
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QCOMPARE(events.args("deviceFaultReported").at(1).toUInt(), 0x0100u);
        QVERIFY(events.messages().last().startsWith(QStringLiteral("J3 · 输出轴校准失败 · 0x0100")));
        QCOMPARE(Access::calibrationKind(rig.s()), 0);

        // A send that fails leaves the service as it was.
        rig.wire->failSends(3, 1);
        rig.s().calibrate(false);
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QCOMPARE(Access::calibrationKind(rig.s()), 0);
        QVERIFY(!Access::isActive(rig.s(), "calibrationReportPoll"));

        // A running calibration may be restarted with the other kind.
        rig.s().calibrate(false);
        QCOMPARE(Access::calibrationKind(rig.s()), 1);
        rig.s().calibrate(true);
        QCOMPARE(Access::calibrationKind(rig.s()), 2);
        QCOMPARE(rig.s().operation(), DeviceOperation::Calibration);

        events.clear();
        rig.wire->clearSent();
        // Cancelling ends the waiting in the service and sends nothing, so the drive is not told
        // to stop. A second call finds no calibration and only logs that.
        rig.s().cancelCalibration();
        QCOMPARE(logged(events), QStringList{"已结束校准等待"});
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QVERIFY(rig.wire->sent.isEmpty());
        rig.s().cancelCalibration();
        QCOMPARE(events.messages().last(), QStringLiteral("当前没有正在等待的校准任务"));
    }

    // --------------------------------------------------------- inspection
    void inspectionRefusals_data()
    {
        QTest::addColumn<int>("situation");
        QTest::addColumn<float>("threshold");
        QTest::addColumn<QString>("text");
        const QString busy = QStringLiteral("下线检查前请先连接单个节点、失能，并结束其他任务");
        // The four threshold rows share valid settings apart from one value, so a refused
        // threshold is not confused with a joint that is not ready. The last row has its own text
        // because an open record read is a different obstacle from a running task.
        QTest::newRow("disconnected") << 0 << 1.f << busy;
        QTest::newRow("enabled") << 1 << 1.f << busy;
        QTest::newRow("task") << 2 << 1.f << busy;
        QTest::newRow("node 0") << 3 << 1.f << busy;
        QTest::newRow("negative") << 4 << -0.1f << "测试阈值无效";
        QTest::newRow("qnan") << 4 << qnan << "测试阈值无效";
        QTest::newRow("record read") << 5 << 1.f << "正在获取下线记录";
    }
    void inspectionRefusals()
    {
        QFETCH(int, situation);
        QFETCH(float, threshold);
        QFETCH(QString, text);
        Rig rig(situation == 3 ? 0 : 3);
        switch (situation) {
        case 0: rig.s().disconnectDevice(); break;
        case 1: rig.enable(); break;
        case 2: Access::setOperation(rig.s(), DeviceOperation::Calibration); break;
        // Starting the timer is enough to make a record read appear open; no command 54 is needed
        // for it.
        case 5: Access::timer(rig.s(), "historyTimeout")->start(); break;
        default: break;
        }
        rig.wire->clearSent();
        SignalRecorder events(rig.service.get());
        // The value from the row is the second of four thresholds and the other three are valid,
        // so it alone can cause the refusal.
        rig.s().startInspection({0.5f, threshold, 0.2f, 1.f});
        QCOMPARE(events.messages(), QStringList{text});
        QVERIFY(rig.wire->sent.isEmpty());
        QVERIFY(!Access::isActive(rig.s(), "inspectionFeedback"));
    }

    void inspectionStart()
    {
        Rig rig;
        // Accepted thresholds lead straight to command 33 within the same call. That command has
        // no rule here, which keeps the start unconfirmed and lets the repeat be seen.
        rig.wire->answer(32, QByteArray(1, '\1'));
        SignalRecorder events(rig.service.get());
        rig.s().startInspection({0.5f, 1.f, 0.2f, 1.f});
        QCOMPARE(events.messages().first(),
                 QStringLiteral("下线 J3 · 阈值 线性 0.5° / 速度力矩 1 N·m / 角度 0.2° / 位置力矩 1 N·m"));
        QCOMPARE(rig.sentOf(32).first().payload, Codec::floats({0.5f, 1.f, 0.2f, 1.f}));
        QCOMPARE(rig.s().operation(), DeviceOperation::Inspection);
        QCOMPARE(events.args("inspectionStatusChanged"), QVariantList{"设置成功"});
        // The start is repeated every 500 ms until the drive confirms it.
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{32, 33}));
        // Three timers run side by side: the start is repeated every 500 ms, command 23 asks for
        // the status every 1000 ms, and 4500 ms without usable feedback end the run.
        QCOMPARE(Access::interval(rig.s(), "inspectionStartRepeat"), 500);
        QCOMPARE(Access::interval(rig.s(), "inspectionStatusPoll"), 1000);
        QCOMPARE(Access::interval(rig.s(), "inspectionFeedback"), 4500);
        QVERIFY(Access::fire(rig.s(), "inspectionStartRepeat"));
        QVERIFY(Access::fire(rig.s(), "inspectionStatusPoll"));
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{32, 33, 33, 23}));

        rig.wire->clearSent();
        // The confirmation stops the repeat. Nothing is sent at once; the first step query follows
        // after 500 ms.
        rig.receive(33, QByteArray(1, '\1'));
        QCOMPARE(events.last("inspectionStatusChanged"), QVariantList{"开始测试"});
        QVERIFY(!Access::isActive(rig.s(), "inspectionStartRepeat"));
        QCOMPARE(Access::interval(rig.s(), "inspectionFollowUp"), 500);
        QVERIFY(rig.wire->sent.isEmpty());

        QVERIFY(Access::fire(rig.s(), "inspectionFollowUp"));
        QCOMPARE(rig.wire->sentCommands(), QList<int>{34});
        QCOMPARE(Access::interval(rig.s(), "inspectionStepPoll"), 1000);
        // The follow-up timer alternates its task. Its first expiry sent 34 and started the step
        // poll; this one sends 35, the result query. After that each poll sends 34 and the
        // follow-up behind it sends 35, which gives 34, 35, 34, 35.
        QVERIFY(Access::fire(rig.s(), "inspectionFollowUp"));
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{34, 35}));
        QVERIFY(Access::fire(rig.s(), "inspectionStepPoll"));
        QVERIFY(Access::fire(rig.s(), "inspectionFollowUp"));
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{34, 35, 34, 35}));

        rig.receive(34, QByteArray(1, '\4'));
        QCOMPARE(events.last("inspectionStep"), QVariantList{4});
    }

    void inspectionStartTimeout_data()
    {
        QTest::addColumn<int>("node");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("interval");
        // The long limit of 90000 ms needs both the node number 10 and the right version. The
        // first row has the version with another node, the next two have the node with other
        // versions, and all three stay at 4500 ms.
        QTest::newRow("node 3") << 3 << "V614-1214" << 4500;
        QTest::newRow("node 10 V614-1205") << 10 << "V614-1205" << 4500;
        QTest::newRow("node 10 V614-1207") << 10 << "V614-1207" << 4500;
        QTest::newRow("node 10 V614-1214") << 10 << "V614-1214" << 90000;
    }
    void inspectionStartTimeout()
    {
        QFETCH(int, node);
        QFETCH(QString, version);
        QFETCH(int, interval);
        Rig rig(node);
        // The version is replaced after the connect and before the start, because the limit is
        // chosen while the inspection is being started.
        Access::setVersion(rig.s(), version);
        rig.wire->answer(32, QByteArray(1, '\1'));
        rig.wire->answer(33, QByteArray(1, '\1'));
        rig.s().startInspection({1.f, 1.f, 1.f, 1.f});
        QVERIFY(Access::isActive(rig.s(), "inspectionFeedback"));
        QCOMPARE(Access::interval(rig.s(), "inspectionFeedback"), interval);
    }

    void inspectionRefusedByTheDrive()
    {
        Rig rig;
        // A 0 rejects the thresholds, so the procedure ends before command 33 is sent. The second
        // rig gets past this step and is refused at the start itself.
        rig.wire->answer(32, QByteArray(1, '\0'));
        SignalRecorder events(rig.service.get());
        rig.s().startInspection({1.f, 1.f, 1.f, 1.f});
        QCOMPARE(events.args("inspectionStatusChanged"), QVariantList{"设置失败"});
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);

        Rig start;
        start.wire->answer(32, QByteArray(1, '\1'));
        start.wire->answer(33, QByteArray(1, '\2'));
        SignalRecorder started(start.service.get());
        start.s().startInspection({1.f, 1.f, 1.f, 1.f});
        QCOMPARE(started.last("inspectionStatusChanged"), QVariantList{"测试失败"});
        QCOMPARE(start.s().operation(), DeviceOperation::Idle);
        // A repeat still running would send command 33 again and start a test that the service has
        // already reported as failed.
        QVERIFY(!Access::isActive(start.s(), "inspectionStartRepeat"));
        QVERIFY(!Access::isActive(start.s(), "inspectionStatusPoll"));
    }

    void inspectionFeedbackTimeoutStops()
    {
        Rig rig;
        rig.wire->answer(32, QByteArray(1, '\1'));  // 33 is never confirmed
        rig.s().startInspection({1.f, 1.f, 1.f, 1.f});
        rig.wire->clearSent();
        SignalRecorder events(rig.service.get());
        QVERIFY(Access::fire(rig.s(), "inspectionFeedback"));
        QCOMPARE(events.messages().first(), QStringLiteral("下线检测反馈超时，停止重试启动并请求失能"));
        // The list shows a disable and no further command 33. The order in the service matters
        // here: the repeat has to end before the stop is requested.
        QCOMPARE(rig.wire->sentCommands(), QList<int>{1});
        QCOMPARE(Access::disablePurpose(rig.s()), DeviceService::InspectionStop);
        QCOMPARE(events.args("inspectionStatusChanged"), QVariantList{"已请求停止，等待失能应答"});
        QVERIFY(!Access::isActive(rig.s(), "inspectionStartRepeat"));
        QVERIFY(!Access::isActive(rig.s(), "inspectionStatusPoll"));

        // Late replies of the stopped run are not taken.
        rig.receive(33, QByteArray(1, '\1'));
        QCOMPARE(events.count("inspectionStatusChanged"), 1);
    }

    void stopInspection()
    {
        Rig rig;
        rig.runInspection();
        rig.s().stopInspection();
        QCOMPARE(rig.wire->sentCommands(), QList<int>{1});
        QCOMPARE(Access::disablePurpose(rig.s()), DeviceService::InspectionStop);
        // The follow-up of the stopped run sends nothing.
        rig.wire->clearSent();
        // The result of fire is not checked, because the stop may already have ended the timer.
        // What counts is that no query leaves afterwards.
        Access::fire(rig.s(), "inspectionFollowUp");
        QVERIFY(rig.wire->sent.isEmpty());

        Rig idle;
        idle.s().stopInspection();
        QVERIFY(idle.wire->sent.isEmpty());
    }

    void resultRecordChecks_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("text");
        // Taken means that the values are reported, finished that the record also ends the run. A
        // result of 0 is progress, so that row is taken without finishing.
        QTest::newRow("running") << resultRecord(0, 3, 3, 0, 0x1FF) << true << false << "";
        QTest::newRow("pass at step 7") << resultRecord(1, 7, 3, 0, 0x1FF) << true << true << "测试成功";
        QTest::newRow("aborted") << resultRecord(3, 4, 3, 0, 0x0FF) << true << true << "测试中止";
        QTest::newRow("failed with word") << resultRecord(2, 5, 3, 0x0005, 0x0FF) << true << true
                                          << "测试失败\n" + statusWordLines(0x0005, 3, true).join('\n');
        // A valid record with one byte changed from 0xE1 to 0xE0, which shows that the marker
        // alone decides here.
        QByteArray marker = resultRecord(1, 7, 3, 0, 0x1FF);
        marker[36] = char(0xE0);
        QTest::newRow("marker") << marker << false << false << "";
        // A pass is believed only at step 7 and with a status word of 0. The two rows that break
        // this are ignored as records, not turned into a failed test.
        QTest::newRow("pass at step 6") << resultRecord(1, 6, 3, 0, 0x1FF) << false << false << "";
        QTest::newRow("pass with word") << resultRecord(1, 7, 3, 1, 0x1FF) << false << false << "";
        // Results above 3 belong to stored records and are refused here. The rows after it cover
        // the other limits: the node has to be the one in the session, the step at most 7, and the
        // mask may use the nine bits of 0x1FF, so 0x200 is out.
        QTest::newRow("result 4") << resultRecord(4, 7, 3, 0, 0x1FF) << false << false << "";
        QTest::newRow("other node") << resultRecord(2, 7, 4, 0, 0x1FF) << false << false << "";
        QTest::newRow("step 8") << resultRecord(2, 8, 3, 0, 0x1FF) << false << false << "";
        QTest::newRow("mask 0x200") << resultRecord(2, 7, 3, 0, 0x200) << false << false << "";
        // A NaN matters only where its mask bit is set. With mask 0x001 it sits in a valid value
        // and spoils the record; with 0x1FE bit 0 is clear and the same record is taken.
        QTest::newRow("qnan valid") << resultRecord(2, 7, 3, 0, 0x001, {qnan, 0, 0, 0, 0, 0, 0, 0, 0}) << false << false
                                    << "";
        QTest::newRow("qnan not valid") << resultRecord(2, 7, 3, 0, 0x1FE, {qnan, 0, 0, 0, 0, 0, 0, 0, 0}) << true
                                        << true << "测试失败";
        QTest::newRow("47 bytes") << resultRecord(1, 7, 3, 0, 0x1FF).left(47) << false << false << "";
    }
    void resultRecordChecks()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, taken);
        QFETCH(bool, finished);
        QFETCH(QString, text);
        Rig rig;
        rig.runInspection();
        SignalRecorder events(rig.service.get());
        // Set to 90000 ms beforehand, so that finding 4500 ms later proves that the accepted
        // record restarted the timer.
        Access::timer(rig.s(), "inspectionFeedback")->start(90000);
        rig.receive(35, record);
        QCOMPARE(events.count("inspectionDataReceived"), taken ? 1 : 0);
        QCOMPARE(events.count("inspectionFinished"), finished ? 1 : 0);
        if (taken)
            QCOMPARE(Access::interval(rig.s(), "inspectionFeedback"), 4500);
        // A rejected record and a progress record both leave the inspection running, so the checks
        // of the final result are skipped for them.
        if (!finished) {
            QCOMPARE(rig.s().operation(), DeviceOperation::Inspection);
            return;
        }
        const TestResult result = resultOf(events.args("inspectionFinished"));
        QCOMPARE(result.text, text);
        QCOMPARE(result.step, int(std::uint8_t(record.at(38))));
        QCOMPARE(result.node, 3);
        QCOMPARE(result.metadata, 0xA1B2C3D4u);
        // The 48-byte record has no room for thresholds, so they have to stay zero.
        QCOMPARE(result.thresholds, (std::array<float, 4>{}));
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QVERIFY(!Access::isActive(rig.s(), "inspectionStepPoll"));
        QVERIFY(!Access::isActive(rig.s(), "inspectionStatusPoll"));
        // Values outside the mask stay zero.
        for (int i = 0; i < 9; ++i) {
            if (!(result.validMask & (1 << i)))
                QCOMPARE(result.values[std::size_t(i)], 0.f);
        }
    }

    void olderResult_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<int>("mask");
        QTest::addColumn<float>("midpoint");
        QTest::addColumn<bool>("finished");
        // Bits 0 to 7 of the expected mask stand for the eight values, bit 8 for a midpoint that
        // the service computes from values 1 and 2: (-0.2 + 0.4) / 2 = 0.1. At step 2 it is not
        // given yet, so the mask is 0x00FF; from step 5 it is 0x01FF.
        const QByteArray ordered = olderRecord({0.1f, -0.2f, 0.4f, 0.6f, 0.01f, -0.1f, 0.2f, 0.3f});
        QTest::newRow("early") << 2 << ordered << 0x00FF << 0.f << false;
        QTest::newRow("step 5") << 5 << ordered << 0x01FF << 0.1f << false;
        QTest::newRow("step 7") << 7 << ordered << 0x01FF << 0.1f << true;
        // The minimum 3 is above the maximum 2, so values 1 to 3 lose their bits and no midpoint
        // is formed: 0xFF without 0x0E is 0xF1. The run still finishes, since step 7 decides that.
        QTest::newRow("speed min above max")
            << 7 << olderRecord({0.1f, 3.f, 2.f, 0.6f, 0.01f, -0.1f, 0.2f, 0.3f}) << 0x00F1 << 0.f << true;
        // Here values 5 and 6 are in the wrong order, which clears bits 5 to 7. The speed group is
        // not touched, so bit 8 and the midpoint stay: 0x1F plus 0x100 is 0x11F.
        QTest::newRow("position min above max")
            << 5 << olderRecord({0.1f, -0.2f, 0.4f, 0.6f, 0.01f, 0.3f, 0.2f, 0.3f}) << 0x011F << 0.1f << false;
        // Three zeros in the speed group before the end look like a measurement that has not been
        // made, so no midpoint is given although step 5 is reached.
        QTest::newRow("zero speed torque before the end")
            << 5 << olderRecord({0.1f, 0.f, 0.f, 0.f, 0.01f, -0.1f, 0.2f, 0.3f}) << 0x00FF << 0.f << false;
    }
    void olderResult()
    {
        QFETCH(int, step);
        QFETCH(QByteArray, record);
        QFETCH(int, mask);
        QFETCH(float, midpoint);
        QFETCH(bool, finished);
        Rig rig;
        rig.runInspection();
        // The older record has no step, so the answer to 34 has to arrive first; the service
        // applies the last step it saw to the next record.
        rig.receive(34, QByteArray(1, char(step)));
        SignalRecorder events(rig.service.get());
        rig.receive(35, record);
        const TestResult data = resultOf(events.args("inspectionDataReceived"));
        QCOMPARE(int(data.validMask), mask);
        QCOMPARE(data.values[8], midpoint);
        // The data signal repeats only what the record holds, and the older form has neither step
        // nor result. The step 7 checked further down is added when the run finishes.
        QCOMPARE(data.step, 0);
        QCOMPARE(int(data.result), 0);
        QCOMPARE(events.count("inspectionFinished"), finished ? 1 : 0);
        if (finished) {
            const TestResult result = resultOf(events.args("inspectionFinished"));
            QCOMPARE(result.text, QStringLiteral("测试成功"));
            // The numeric result stays 0 even for a passed test in the older form. A reader of the
            // result has to use the text there.
            QCOMPARE(int(result.result), 0);
            QCOMPARE(result.step, 7);
            QCOMPARE(result.node, 3);
            QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        }
    }

    void olderResultWithStatusWordFails_data()
    {
        QTest::addColumn<int>("node");
        QTest::newRow("node 3") << 3;
        QTest::newRow("node 10") << 10;
    }
    void olderResultWithStatusWordFails()
    {
        QFETCH(int, node);
        Rig rig(node);
        rig.runInspection();
        rig.receive(34, QByteArray(1, '\3'));
        SignalRecorder events(rig.service.get());
        // The words the status-word handling passes on during the test.
        Access::inspectionStatusWord(rig.s(), 0);
        Access::inspectionStatusWord(rig.s(), 0x0004);
        Access::inspectionStatusWord(rig.s(), 0x0001);
        if (node == 10) {
            QCOMPARE(events.count("inspectionStatusWordChanged"), 3);
            QCOMPARE(events.args("inspectionStatusWordChanged"), (QVariantList{ushort(0), "状态正常"}));
            QCOMPARE(events.last("inspectionStatusWordChanged"),
                     (QVariantList{ushort(1), statusWordLines(1, 10, true).join('\n')}));
        } else {
            QCOMPARE(events.count("inspectionStatusWordChanged"), 0);
        }

        rig.receive(35, QByteArray(31, '\0'));  // other lengths are ignored
        QCOMPARE(events.count("inspectionDataReceived"), 0);
        // Even before step 5 a word seen gives the midpoint, and fails the test.
        rig.receive(35, olderRecord({0.1f, -0.2f, 0.4f, 0.6f, 0.01f, -0.1f, 0.2f, 0.3f}));
        QCOMPARE(int(resultOf(events.args("inspectionDataReceived")).validMask), 0x01FF);
        const TestResult result = resultOf(events.args("inspectionFinished"));
        QCOMPARE(result.statusWord, std::uint16_t(0x0005));
        // The run ends at step 3, long before step 7, because a status word seen during the test
        // is a failure whatever step follows.
        QCOMPARE(result.step, 3);
        QCOMPARE(result.node, node);
        QCOMPARE(result.text, "测试失败\n" + statusWordLines(0x0005, node, true).join('\n'));
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
    }

    void olderResultNodeTenTimeout()
    {
        Rig rig(10);
        rig.runInspection();
        // On node 10 a record restarts the feedback timer with a limit that depends on the step:
        // 90000 ms at step 1 and 4500 ms at step 2. The records are all zeros, so the step from
        // command 34 is the only thing that differs.
        rig.receive(34, QByteArray(1, '\1'));
        rig.receive(35, olderRecord({0, 0, 0, 0, 0, 0, 0, 0}));
        QCOMPARE(Access::interval(rig.s(), "inspectionFeedback"), 90000);
        rig.receive(34, QByteArray(1, '\2'));
        rig.receive(35, olderRecord({0, 0, 0, 0, 0, 0, 0, 0}));
        QCOMPARE(Access::interval(rig.s(), "inspectionFeedback"), 4500);
    }

    // ------------------------------------------------------ stored record
    void storedRecord_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("text");
        const std::array<float, 9> values{0.1f, -0.2f, 0.3f, 0.5f, 0.01f, -0.1f, 0.2f, 0.3f, 0.05f};
        // The stored record names node 5 while the session is on node 3, so the node is checked
        // for its range and not against the session. The rows with 0 and 16 lie outside that
        // range.
        QTest::newRow("pass") << resultRecord(1, 7, 5, 0, 0x1FF, values, true, {0.5f, 1.f, 0.2f, 1.f}) << true
                              << "测试成功";
        // 0x1EE lacks bits 0 and 4 and still counts as a full pass.
        QTest::newRow("pass 0x1EE") << resultRecord(1, 7, 5, 0, 0x1EE, values, true) << true << "测试成功";
        // 0x0FF lacks bit 8. The pass mark and the valid values then contradict each other, and
        // the record is shown with a text that asks for a check instead of being dropped.
        QTest::newRow("pass with mask 0x0FF")
            << resultRecord(1, 7, 5, 0, 0x0FF, values, true) << true << "历史通过标记与反馈有效位不符，需复核";
        QTest::newRow("failed") << resultRecord(2, 4, 5, 0, 0x0FF, values, true) << true << "测试失败";
        // Results 4 to 6 report on the storage and not on a test, so they are accepted with node 0
        // and an empty mask, which would be refused for a test result.
        QTest::newRow("no record") << resultRecord(4, 0, 0, 0, 0, values, true) << true << "暂无有效下线记录";
        QTest::newRow("saving") << resultRecord(5, 0, 0, 0, 0, values, true) << true << "停机保存中，请稍后重新获取";
        QTest::newRow("save failed") << resultRecord(6, 0, 0, 0, 0, values, true) << true
                                     << "下线记录保存或回读校验失败";
        QTest::newRow("result 0") << resultRecord(0, 3, 5, 0, 0x0FF, values, true) << false << "";
        QTest::newRow("result 7") << resultRecord(7, 3, 5, 0, 0x0FF, values, true) << false << "";
        QTest::newRow("node 0") << resultRecord(2, 3, 0, 0, 0x0FF, values, true) << false << "";
        QTest::newRow("node 16") << resultRecord(2, 3, 16, 0, 0x0FF, values, true) << false << "";
        QTest::newRow("negative threshold")
            << resultRecord(2, 3, 5, 0, 0x0FF, values, true, {0.5f, -1.f, 0.2f, 1.f}) << false << "";
        QTest::newRow("qnan threshold") << resultRecord(2, 3, 5, 0, 0x0FF, values, true, {0.5f, qnan, 0.2f, 1.f})
                                        << false << "";
        // A record without thresholds has the right content but 16 bytes less than command 54
        // needs.
        QTest::newRow("48 bytes") << resultRecord(2, 3, 5, 0, 0x0FF, values) << false << "";
    }
    void storedRecord()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, taken);
        QFETCH(QString, text);
        Rig rig;
        rig.s().command(CAN_CMD_GET_EOL_HISTORY);
        QCOMPARE(rig.wire->sentCommands(), QList<int>{54});
        QCOMPARE(Access::interval(rig.s(), "historyTimeout"), 1800);
        SignalRecorder events(rig.service.get());
        rig.receive(54, record);
        QCOMPARE(events.count("inspectionHistory"), taken ? 1 : 0);
        // A refused record leaves the timeout running, so a good one can still arrive within the
        // 1800 ms.
        QCOMPARE(Access::isActive(rig.s(), "historyTimeout"), !taken);
        if (!taken)
            return;
        const TestResult result = resultOf(events.args("inspectionHistory"));
        QCOMPARE(result.text, text);
        QCOMPARE(int(result.result), int(std::uint8_t(record.at(37))));
        // For results 4 and above the values are cleared even though the record bytes contain
        // some, so no one mistakes them for measurements.
        if (int(result.result) < 4) {
            QCOMPARE(result.node, 5);
            QCOMPARE(result.thresholds[0], 0.5f);
            QCOMPARE(result.values[1], -0.2f);
        } else {
            QCOMPARE(result.values, (std::array<float, 9>{}));
        }

        // Without a read running the record is not taken.
        events.clear();
        // The first record closed the read. The same bytes again are unrequested and must not
        // produce a second signal.
        rig.receive(54, record);
        QCOMPARE(events.count("inspectionHistory"), 0);
    }

    // --------------------------------------------------------- sampling queries
    void angleErrorPayloadAndParameters()
    {
        Rig rig;
        rig.s().setAngleErrorParameters(1.5f, 0.25f);
        // The payload is the velocity as a little-endian float, 1.5 being 0000c03f, followed by
        // the gain in tenths. 0.25 x 10 is 2.5 and is rounded up to 3, hence 0300.
        QCOMPARE(rig.s().angleErrorPayload(), QByteArray::fromHex("0000c03f0300"));
        // The gain has to fit 32767 tenths. 3276.8 would be 32768 and is refused, and a refusal
        // drops both values: the velocity stays 1.5 although 2.0 was acceptable. A NaN and a
        // negative gain are treated alike, while a negative velocity is allowed below.
        rig.s().setAngleErrorParameters(2.f, 3276.8f);
        rig.s().setAngleErrorParameters(qnan, 1.f);
        rig.s().setAngleErrorParameters(2.f, -0.1f);
        QCOMPARE(rig.s().angleErrorVelocity(), 1.5f);
        QCOMPARE(rig.s().angleErrorKd(), 0.25f);
        rig.s().setAngleErrorParameters(-1.f, 3276.7f);
        QCOMPARE(Codec::readU16(rig.s().angleErrorPayload(), 4), std::uint16_t(32767));

        rig.s().setAngleErrorParameters(1.5f, 0.25f);
        SignalRecorder events(rig.service.get());
        rig.s().startAngleErrorQuery();
        QCOMPARE(rig.sentOf(39).first().payload, QByteArray::fromHex("0000c03f0300"));
        QCOMPARE(events.args("angleErrorQueryStateChanged"), QVariantList{true});
        QCOMPARE(events.messages(), QStringList{"角度误差读取已启动"});

        // A change takes effect on the next tick.
        rig.s().setAngleErrorParameters(0.5f, 1.f);
        QVERIFY(Access::fire(rig.s(), "angleErrorPoll"));
        QCOMPARE(rig.sentOf(39).last().payload, Codec::floats({0.5f}) + Codec::u16(10));

        // One NaN among the four floats discards the whole reply. The valid one after it gives its
        // fourth float as the error in degrees.
        rig.receive(39, Codec::floats({1.f, 2.f, qnan, 4.f}));
        QCOMPARE(events.count("angleErrorReceived"), 0);
        rig.receive(39, Codec::floats({1.f, 2.f, 3.f, 4.f}));
        const auto data = events.args("angleErrorReceived").first().value<AngleErrorData>();
        QCOMPARE(data.errorDegrees, 4.f);
        rig.receive(39, Codec::floats({1.f, 2.f, 3.f, 4.f}));
        // Two valid replies came in, but the message about the first answer appears once per
        // query; otherwise it would fill the log at the polling rate.
        QCOMPARE(events.messages().count(QStringLiteral("角度误差读取已收到设备应答")), 1);

        // Linearity cannot start while the angle error runs.
        rig.s().startLinearity();
        QCOMPARE(events.messages().last(), QStringLiteral("请先停止双编角度误差发送"));

        rig.wire->clearSent();
        // Stopping sends one last request with zero velocity and zero gain. It is not enough to
        // stop polling here, since the request itself carries a motion demand.
        rig.s().stopAngleErrorQuery();
        QCOMPARE(rig.sentOf(39).first().payload, QByteArray(6, '\0'));
        QCOMPARE(events.last("angleErrorQueryStateChanged"), QVariantList{false});
        QCOMPARE(events.messages().last(), QStringLiteral("角度误差读取已停止"));
    }

    void angleErrorStopWhileDisconnectedSendsNothing()
    {
        Rig rig;
        rig.s().startAngleErrorQuery();
        // The state is forced instead of calling disconnectDevice, so the query is still running
        // when it is stopped. The zero request cannot be sent then, but the signal and the message
        // must still appear.
        Access::setState(rig.s(), DeviceService::Disconnected);
        rig.wire->clearSent();
        SignalRecorder events(rig.service.get());
        rig.s().stopAngleErrorQuery();
        QVERIFY(rig.wire->sent.isEmpty());
        QCOMPARE(events.args("angleErrorQueryStateChanged"), QVariantList{false});
        QCOMPARE(events.messages(), QStringList{"角度误差读取已停止"});
    }

    void pollIntervalsFromConfig_data()
    {
        QTest::addColumn<int>("phaseHz");
        QTest::addColumn<int>("angleHz");
        QTest::addColumn<int>("phaseMs");
        QTest::addColumn<int>("angleMs");
        // The periods are 1000 / Hz rounded to the nearest millisecond: 300 Hz gives 3.33 and so
        // 3, 7 Hz gives 142.86 and so 143. A rate of 0 cannot be used and the angle error falls
        // back to 10 ms.
        QTest::newRow("300 Hz / invalid") << 300 << 0 << 3 << 10;
        QTest::newRow("7 Hz / 500 Hz") << 7 << 500 << 143 << 2;
        QTest::newRow("1 Hz / 300 Hz") << 1 << 300 << 1000 << 3;
    }
    void pollIntervalsFromConfig()
    {
        QFETCH(int, phaseHz);
        QFETCH(int, angleHz);
        QFETCH(int, phaseMs);
        QFETCH(int, angleMs);
        // The rates go through the constructor so that they are written before the service is
        // created.
        Rig rig(3, {{"periodic_queries/uvw_phase_angle_hz", phaseHz}, {"periodic_queries/angle_error_hz", angleHz}});
        rig.s().startPhaseAngleQuery();
        rig.s().startAngleErrorQuery();
        QVERIFY(Access::isActive(rig.s(), "phaseAnglePoll"));
        QVERIFY(Access::isActive(rig.s(), "angleErrorPoll"));
        QCOMPARE(Access::interval(rig.s(), "phaseAnglePoll"), phaseMs);
        QCOMPARE(Access::interval(rig.s(), "angleErrorPoll"), angleMs);
    }

    void phaseAngle()
    {
        Rig rig;
        SignalRecorder events(rig.service.get());
        rig.s().startPhaseAngleQuery();
        QCOMPARE(rig.wire->sentCommands(), QList<int>{38});
        QCOMPARE(events.args("phaseAngleQueryStateChanged"), QVariantList{true});
        QCOMPARE(events.messages(), QStringList{"UVW 相位与电角度读取已启动"});
        rig.s().startPhaseAngleQuery();  // already running
        QCOMPARE(rig.wire->sentCommands(), QList<int>{38});

        // The reply is a 32-bit phase order and a float. A NaN in the float discards it, and it
        // does not count as the first answer for the log either.
        rig.receive(38, Codec::u32(1) + Codec::floats({qnan}));
        QCOMPARE(events.count("phaseAngleReceived"), 0);
        rig.receive(38, Codec::u32(1) + Codec::floats({0.5f}));
        rig.receive(38, Codec::u32(0) + Codec::floats({0.25f}));
        QCOMPARE(events.count("phaseAngleReceived"), 2);
        const auto first = events.args("phaseAngleReceived").first().value<PhaseAngleData>();
        QCOMPARE(first.phaseOrder, 1);
        QCOMPARE(first.electricalOffset, 0.5f);
        QCOMPARE(events.messages().count(QStringLiteral("UVW相位与电角度已收到设备应答")), 1);
        QVERIFY(Access::fire(rig.s(), "phaseAnglePoll"));
        QCOMPARE(rig.sentOf(38).size(), 2);

        rig.wire->clearSent();
        rig.s().stopPhaseAngleQuery();
        // This query only reads, so its stop sends nothing, in contrast to the angle error, which
        // ends with a zero request.
        QVERIFY(rig.wire->sent.isEmpty());
        QCOMPARE(events.last("phaseAngleQueryStateChanged"), QVariantList{false});
        QCOMPARE(events.messages().last(), QStringLiteral("UVW 相位与电角度读取已停止"));
        // An answer still under way when the query was stopped must not produce another signal.
        rig.receive(38, Codec::u32(0) + Codec::floats({0.25f}));
        QCOMPARE(events.count("phaseAngleReceived"), 2);
    }

    void queriesIgnoredOrRefused()
    {
        Rig rig;
        Access::setOperation(rig.s(), DeviceOperation::Homing);
        SignalRecorder events(rig.service.get());
        rig.s().startPhaseAngleQuery();
        rig.s().queryCanFdCounters();
        // The operation is put back to Idle before the power state is changed, so that each of the
        // two conditions is seen to block the queries on its own.
        Access::setOperation(rig.s(), DeviceOperation::Idle);
        Access::setPowerState(rig.s(), DeviceService::EnablePending);
        rig.s().startPhaseAngleQuery();
        rig.s().queryCanFdCounters();
        rig.s().startAngleErrorQuery();
        QVERIFY(rig.wire->sent.isEmpty());
        QVERIFY(events.entries.isEmpty());

        Access::setPowerState(rig.s(), DeviceService::Stable);
        rig.s().disconnectDevice();
        events.clear();
        rig.s().startPhaseAngleQuery();
        rig.s().startAngleErrorQuery();
        rig.s().queryCanFdCounters();
        rig.s().startLinearity();
        // Without a connection the four starts each log the same request to connect first. While a
        // task or a power handshake is running they stayed silent.
        QCOMPARE(events.messages(), QStringList(4, QStringLiteral("请先连接设备")));
    }

    void counters()
    {
        Rig rig;
        SignalRecorder events(rig.service.get());
        rig.receive(53, QByteArray::fromHex("0100000002000000"));  // unrequested: still a signal
        const auto counters = events.args("canFdCountersReceived").first().value<CanFdCounters>();
        QCOMPARE(counters.rxCount, 1u);
        QCOMPARE(counters.txCount, 2u);
        QVERIFY(events.messages().isEmpty());

        // From here on one answer is expected by the service, so the first reply is logged. The
        // second one still gives a signal but no message; together with the unrequested one that
        // makes three signals.
        rig.s().queryCanFdCounters();
        QCOMPARE(rig.wire->sentCommands(), QList<int>{53});
        rig.receive(53, Codec::u32(10) + Codec::u32(20));
        rig.receive(53, Codec::u32(11) + Codec::u32(21));
        rig.receive(53, Codec::u32(11));  // too short
        QCOMPARE(events.count("canFdCountersReceived"), 3);
        QCOMPARE(events.messages(), QStringList{"CAN FD收发计数查询已收到设备应答"});
    }

    void linearity_data()
    {
        QTest::addColumn<int>("situation");
        QTest::addColumn<QString>("text");
        QTest::newRow("disabled") << 0 << "请先使能电机";
        QTest::newRow("task") << 1 << "当前任务进行中";
        QTest::newRow("power") << 2 << "当前任务进行中";
    }
    void linearity()
    {
        QFETCH(int, situation);
        QFETCH(QString, text);
        Rig rig;
        // Enabling is the first condition checked, so the rows about the task and the power state
        // need an enabled joint to reach their own message.
        if (situation > 0)
            rig.enable();
        if (situation == 1)
            Access::setOperation(rig.s(), DeviceOperation::Parameters);
        if (situation == 2)
            Access::setPowerState(rig.s(), DeviceService::DisableUnconfirmed);
        SignalRecorder events(rig.service.get());
        rig.s().startLinearity();
        QCOMPARE(events.messages(), QStringList{text});
        QVERIFY(!Access::isActive(rig.s(), "linearityPoll"));

        // Nothing at all during the multi-joint task.
        events.clear();
        // During the multi-joint task even the refusal is silent, whatever the row has set up
        // before.
        Access::setOperation(rig.s(), DeviceOperation::MultiJoint);
        rig.s().startLinearity();
        QVERIFY(events.entries.isEmpty());
    }

    void linearitySampling()
    {
        Rig rig;
        rig.enable();
        SignalRecorder events(rig.service.get());
        rig.s().startLinearity();
        QCOMPARE(events.args("linearityStateChanged"), QVariantList{true});
        QCOMPARE(events.messages(), QStringList{"线性度检查开始"});
        // Sampling runs every 2 ms. Each expiry sends one command 26, and the answer's float
        // becomes the second argument of encoderPoint.
        QCOMPARE(Access::interval(rig.s(), "linearityPoll"), 2);
        QVERIFY(Access::fire(rig.s(), "linearityPoll"));
        QCOMPARE(rig.wire->sentCommands(), QList<int>{26});
        rig.receive(26, Codec::floats({1.25f}));
        QCOMPARE(events.last("encoderPoint").at(1).toDouble(), 1.25);
        QVERIFY(events.last("encoderPoint").at(0).toDouble() >= 0);

        // The angle error cannot start meanwhile.
        rig.s().startAngleErrorQuery();
        QVERIFY(!Access::isActive(rig.s(), "angleErrorPoll"));

        // The stop sends command 27. Its answer produces a message of its own, apart from the one
        // logged when the polling ends.
        rig.wire->answer(27, QByteArray(1, '\0'));
        rig.s().stopLinearity();
        QCOMPARE(rig.wire->sentCommands().last(), 27);
        QCOMPARE(events.last("linearityStateChanged"), QVariantList{false});
        QVERIFY(events.messages().contains(QStringLiteral("线性度检查停止")));
        QVERIFY(events.messages().contains(QStringLiteral("编码器采集已停止")));
        // A sample that arrives after the stop is dropped, so the count stays at the one point
        // taken before.
        rig.receive(26, Codec::floats({1.5f}));
        QCOMPARE(events.count("encoderPoint"), 1);
    }

    // ---------------------------------------------------------- data rate
    void rateRefusals_data()
    {
        QTest::addColumn<int>("situation");
        QTest::addColumn<int>("mbps");
        QTest::addColumn<QString>("text");
        const QString busy = QStringLiteral("修改CAN FD数据波特率需要已连接、已失能且无其他任务");
        QTest::newRow("enabled") << 0 << 8 << busy;
        QTest::newRow("disconnected") << 1 << 8 << busy;
        QTest::newRow("task") << 2 << 5 << busy;
        QTest::newRow("power") << 3 << 5 << busy;
        // The row for 6 Mbps uses a joint that is ready, so the rate itself is what gets refused.
        QTest::newRow("6 Mbps") << 4 << 6 << "CAN FD数据波特率只支持5 Mbps或8 Mbps";
    }
    void rateRefusals()
    {
        QFETCH(int, situation);
        QFETCH(int, mbps);
        QFETCH(QString, text);
        Rig rig;
        switch (situation) {
        case 0: rig.enable(); break;
        case 1: rig.s().disconnectDevice(); break;
        case 2: Access::setOperation(rig.s(), DeviceOperation::Calibration); break;
        case 3: Access::setPowerState(rig.s(), DeviceService::DisableUnconfirmed); break;
        default: break;
        }
        rig.wire->clearSent();
        SignalRecorder events(rig.service.get());
        rig.s().setCanFdDataRate(uchar(mbps));
        QCOMPARE(events.messages(), QStringList{text});
        // A refused change reports that no request was sent and stops there. canFdDataRateFinished
        // belongs to a change that was begun, so a caller must not wait for it after a false here.
        QCOMPARE(events.args("canFdDataRateRequestSent"), (QVariantList{uchar(mbps), false}));
        QCOMPARE(events.count("canFdDataRateFinished"), 0);
        QVERIFY(rig.wire->sent.isEmpty());
    }

    void rateRejected_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("actual");
        // The reply names the rate by a byte, 0 for 5 Mbps and 1 for 8. An answer of 1 to a
        // request for 5 is therefore a refusal with the actual rate 8; a byte of 7 names no rate
        // and is reported as 255.
        QTest::newRow("8 for 5") << 5 << 1 << 8;
        QTest::newRow("7") << 8 << 7 << 255;
    }
    void rateRejected()
    {
        QFETCH(int, requested);
        QFETCH(int, byte);
        QFETCH(int, actual);
        Rig rig;
        rig.wire->answer(37, QByteArray(1, char(byte)));
        SignalRecorder events(rig.service.get());
        rig.s().setCanFdDataRate(uchar(requested));
        QCOMPARE(rig.sentOf(37).first().payload, QByteArray(1, requested == 8 ? '\1' : '\0'));
        QCOMPARE(events.args("canFdDataRateResponse"), (QVariantList{uchar(requested), uchar(actual), false}));
        QCOMPARE(events.args("canFdDataRateFinished"), (QVariantList{uchar(requested), false}));
        QCOMPARE(events.count("canFdDataRateFinished"), 1);
        QVERIFY(events.messages().contains(
            QStringLiteral("关节拒绝切换至 %1 Mbps，请确认已停机且无其他任务").arg(requested)));
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QVERIFY(!Access::isActive(rig.s(), "canFdReconnect"));
    }

    void rateSwitchAndVerification()
    {
        Rig rig;
        // A running query has to be stopped before the rate is changed; its polls would otherwise
        // go out while the two sides use different rates.
        rig.s().startPhaseAngleQuery();
        SignalRecorder events(rig.service.get());
        rig.wire->answer(37, QByteArray(1, '\1'));
        rig.s().setCanFdDataRate(8);
        QCOMPARE(events.last("phaseAngleQueryStateChanged"), QVariantList{false});
        QCOMPARE(events.args("canFdDataRateRequestSent"), (QVariantList{uchar(8), true}));
        QCOMPARE(events.args("canFdDataRateResponse"), (QVariantList{uchar(8), uchar(8), true}));
        // The acknowledgement is not the end. The operation stays at Parameters and no finish is
        // reported until the joint has answered at the new rate.
        QCOMPARE(rig.s().operation(), DeviceOperation::Parameters);
        QVERIFY(events.messages().contains(QStringLiteral("关节已确认 8 Mbps，正在同步转接板并重新连接")));
        QVERIFY(events.messages().contains(QStringLiteral("正在请求切换至 8 Mbps，等待关节确认")));
        QCOMPARE(Access::interval(rig.s(), "canFdReconnect"), 100);
        QCOMPARE(events.count("canFdDataRateFinished"), 0);

        // Opens the transport a second time, with the same node and 8000000 as the bitrate. The
        // scripted version answer completes the handshake within this call, and only that reports
        // success.
        QVERIFY(Access::fire(rig.s(), "canFdReconnect"));
        QCOMPARE(rig.wire->opened.size(), 2);
        QCOMPARE(rig.wire->opened.last().bitrate, 8000000);
        QCOMPARE(rig.wire->opened.last().address.id, std::uint8_t(3));
        QCOMPARE(rig.s().session().bitrate, 8000000);
        QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
        QCOMPARE(events.args("canFdDataRateFinished"), (QVariantList{uchar(8), true}));
        QCOMPARE(events.count("canFdDataRateFinished"), 1);
        QCOMPARE(events.messages().last(), QStringLiteral("CAN FD已切换至 8 Mbps，目标速率版本握手验证成功"));
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
    }

    void rateVerifiedByALaterHandshake()
    {
        // The joint answers the version of the new session only later.
        Rig rig;
        rig.wire->answer(37, QByteArray(1, '\0'));
        // Removes the standing rules, among them the one that answers the version at once. The
        // rules the case needs are set after this line, with the version reply held back.
        rig.wire->clearRules();
        rig.wire->answer(37, QByteArray(1, '\0'));
        rig.wire->answerHeld(22, versionPayload());
        SignalRecorder events(rig.service.get());
        rig.s().setCanFdDataRate(5);
        QVERIFY(Access::fire(rig.s(), "canFdReconnect"));
        // The reopened session is waiting for its handshake. Reporting success here would claim a
        // rate at which the joint has not yet answered.
        QCOMPARE(rig.s().connectionState(), DeviceService::Connecting);
        QCOMPARE(events.count("canFdDataRateFinished"), 0);
        rig.wire->releaseHeld();
        QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
        QCOMPARE(events.args("canFdDataRateFinished"), (QVariantList{uchar(5), true}));

        // A new session that never answers: the connect timeout ends the change.
        rig.wire->clearRules();
        rig.wire->answer(37, QByteArray(1, '\1'));
        events.clear();
        rig.s().setCanFdDataRate(8);
        QVERIFY(Access::fire(rig.s(), "canFdReconnect"));
        QCOMPARE(rig.s().connectionState(), DeviceService::Connecting);
        QCOMPARE(Access::interval(rig.s(), "connectTimeout"), 2200);
        QVERIFY(Access::fire(rig.s(), "connectTimeout"));
        QCOMPARE(events.args("canFdDataRateFinished"), (QVariantList{uchar(8), false}));
        QCOMPARE(events.count("canFdDataRateFinished"), 1);
    }

    void rateReconnectOpenFails()
    {
        Rig rig;
        rig.wire->answer(37, QByteArray(1, '\1'));
        rig.s().setCanFdDataRate(8);
        // Set after the joint has acknowledged, so the request succeeds and it is the reopening of
        // the transport that fails.
        rig.wire->failOpen = true;
        SignalRecorder events(rig.service.get());
        QVERIFY(Access::fire(rig.s(), "canFdReconnect"));
        QCOMPARE(rig.s().connectionState(), DeviceService::Failed);
        QCOMPARE(events.args("canFdDataRateFinished"), (QVariantList{uchar(8), false}));
        QCOMPARE(events.count("canFdDataRateFinished"), 1);
    }

    void rateTimeoutAndDisable()
    {
        Rig rig;
        SignalRecorder events(rig.service.get());
        rig.s().setCanFdDataRate(8);
        QCOMPARE(Access::interval(rig.s(), "canFdRateTimeout"), 1500);
        // After 1500 ms without an answer nobody knows which rate the joint uses. The message
        // therefore points to the search over both rates instead of stating that nothing changed.
        QVERIFY(Access::fire(rig.s(), "canFdRateTimeout"));
        QCOMPARE(events.args("canFdDataRateFinished"), (QVariantList{uchar(8), false}));
        QCOMPARE(events.messages().last(),
                 QStringLiteral("CAN FD 速率修改未收到应答，请使用自动连接搜索5M/8M，确认关节当前速率"));
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        rig.receive(37, QByteArray(1, '\1'));  // too late
        QCOMPARE(events.count("canFdDataRateResponse"), 0);

        // A send that fails ends the change at once.
        events.clear();
        rig.wire->failSends(37, 1);
        rig.s().setCanFdDataRate(5);
        // Here the change had already begun when the send failed, so both signals appear: the
        // request as not sent, and the finish as a failure.
        QCOMPARE(events.args("canFdDataRateRequestSent"), (QVariantList{uchar(5), false}));
        QCOMPARE(events.args("canFdDataRateFinished"), (QVariantList{uchar(5), false}));
        QVERIFY(!Access::isActive(rig.s(), "canFdRateTimeout"));
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
    }

    // A change closed while its reply is awaited, or acknowledged but closed
    // before its reconnect, still ends, once, as a failure.
    void rateCloseBeforeReconnect_data()
    {
        QTest::addColumn<int>("close");
        QTest::addColumn<bool>("acknowledged");
        // Two stages times four ways of closing give eight rows. The number in the first column
        // selects the way in the switch of the test.
        for (bool acknowledged : {true, false}) {
            const char* stage = acknowledged ? "acknowledged" : "awaiting reply";
            QTest::addRow("%s, disconnect", stage) << 0 << acknowledged;
            QTest::addRow("%s, failed", stage) << 1 << acknowledged;
            QTest::addRow("%s, offline", stage) << 2 << acknowledged;
            QTest::addRow("%s, new session", stage) << 3 << acknowledged;
        }
    }
    void rateCloseBeforeReconnect()
    {
        QFETCH(int, close);
        QFETCH(bool, acknowledged);
        Rig rig;
        if (acknowledged)
            rig.wire->answer(37, QByteArray(1, '\1'));
        SignalRecorder events(rig.service.get());
        rig.s().setCanFdDataRate(8);
        // Shows which wait is open when the close comes: the 100 ms until the reconnect if the
        // joint has acknowledged, otherwise the wait for its reply. Exactly one of them may be
        // active.
        QCOMPARE(Access::isActive(rig.s(), "canFdReconnect"), acknowledged);
        QCOMPARE(Access::isActive(rig.s(), "canFdRateTimeout"), !acknowledged);
        QCOMPARE(events.count("canFdDataRateFinished"), 0);

        switch (close) {
        case 0: rig.s().disconnectDevice(); break;
        case 1: Access::failConnection(rig.s(), QStringLiteral("x")); break;
        case 2: Access::closeSession(rig.s(), DeviceService::Recovering); break;
        case 3: rig.s().connectSession(Rig::session(4)); break;
        }
        QCOMPARE(events.args("canFdDataRateFinished"), (QVariantList{uchar(8), false}));
        QCOMPARE(events.count("canFdDataRateFinished"), 1);

        // The reconnection planned before the close does nothing.
        const int opens = int(rig.wire->opened.size());
        // The close may already have stopped the timer, so the result is not checked. If the plan
        // still ran, it would replace the state the user chose with a reconnect to the old joint.
        Access::fire(rig.s(), "canFdReconnect");
        QCOMPARE(int(rig.wire->opened.size()), opens);
        QCOMPARE(events.count("canFdDataRateFinished"), 1);
        QVERIFY(!Access::rateVerificationPending(rig.s()));
        QVERIFY(!Access::isActive(rig.s(), "canFdRateTimeout"));
    }
};

// The class is declared in a source file, so the output of moc for it is included below, after the
// class is complete.
BRACKWELL_TEST_MAIN(DeviceServiceProceduresTest)
#include "tst_device_service_procedures.moc"
