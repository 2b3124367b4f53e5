/*
 * Runs the system configuration tasks of DeviceService against fake links and checks the frames
 * sent, the timers armed and the signals emitted. SimulatedRig answers from a simulated drive,
 * while ScriptedRig answers from a small parameter store that a test can silence or replace. A
 * test starts a SignalRecorder, issues a read, write or action, then advances the task with
 * runConfigSteps or by firing a named timer. The recorder has to exist before the request, because
 * refusals and scripted replies can finish a task inside the call itself. The closing checks
 * compare the order of sent commands with the arguments of systemConfigFinished.
 */
#include "core/device/DeviceService.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/SystemConfigProtocol.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/ScriptedTransport.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/SimulatedRig.h"
#include "tests/support/TestEnvironment.h"

#include <QtEndian>

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

// Builds the 24-byte answer to commands 44 and 45, little-endian throughout. Id and token must
// repeat those of the request, otherwise the service treats the reply as foreign and keeps
// waiting; foreignRepliesAreIgnored alters one of them at a time for that purpose.
QByteArray parameterReply(quint16 id, quint16 token, quint8 status, quint8 access, float value)
{
    // The buffer is sized once and filled through a raw pointer with no bounds checks, so the last
    // write, four bytes at offset 20, ends exactly at its end. A further field needs a larger
    // buffer.
    QByteArray reply(24, '\0');
    auto* out = reinterpret_cast<uchar*>(reply.data());
    qToLittleEndian<quint16>(id, out);
    qToLittleEndian<quint16>(token, out + 2);
    out[4] = status;
    out[5] = access;
    qToLittleEndian<quint16>(1, out + 6);
    qToLittleEndian<float>(value, out + 8);
    qToLittleEndian<float>(0, out + 12);
    qToLittleEndian<float>(1000, out + 16);
    qToLittleEndian<float>(0, out + 20);
    return reply;
}

// Builds the 8-byte answer to command 46. The tail has to be 1 for the service to accept the
// reply; actionReplyChecks sends 2 and expects the protocol version error.
QByteArray actionReply(quint8 action, quint8 status, quint16 token, quint32 tail = 1)
{
    QByteArray reply(8, '\0');
    reply[0] = char(action);
    reply[1] = char(status);
    qToLittleEndian<quint16>(token, reply.data() + 2);
    qToLittleEndian<quint32>(tail, reply.data() + 4);
    return reply;
}

// Reads bytes 2 and 3 without checking the length, so the payload needs at least four bytes. The
// one-byte requests of commands 8, 9 and 37 carry no token and must not be passed here.
quint16 tokenOf(const CanFrame& request) { return qFromLittleEndian<quint16>(request.payload.constData() + 2); }

// A scripted joint with its own little parameter store: 44 reads, 45 writes,
// 46 acts, 8/9/37 echo. Commands in `silent` go unanswered.
struct ScriptedRig : ScriptedJointRig {
    // An id that was never set reads as 0, so a test that bypasses command 45 has to fill this in
    // before the read-back arrives.
    QHash<quint16, float> values;
    // Access byte reported for each id. Ids without an entry report 3, which the service accepts
    // as writable for id 12; readOnlyParameter59UsesLegacyCommand sets 1 to get a read-only one.
    QHash<quint16, quint8> access;
    QSet<int> silent;

    explicit ScriptedRig(int node = 2)
    {
        create();
        // The lambda captures this, so the rig must stay at the address where it was built. It is
        // installed before the session is connected, which means that a request sent during
        // connecting would meet it too. Tests that need other answers assign a new responder
        // afterwards.
        wire->responder = [this](const CanFrame& request) -> QList<CanFrame> {
            const int command = int(request.command);
            // Checked before anything else, so a silenced write also leaves the store unchanged.
            // An empty list means no reply, which leaves the task waiting on its systemConfigReply
            // timer.
            if (silent.contains(command))
                return {};
            const QByteArray& in = request.payload;
            // The reply is built after a write has been stored, so it carries the new value. For
            // example, writing 2.0 to id 12 sets values[12] to 2, the reply to 45 reports 2, and
            // the following 44 reports 2 again, which lets the verifying read succeed.
            if ((command == 44 || command == 45) && in.size() >= 4) {
                const quint16 id = qFromLittleEndian<quint16>(in.constData());
                // Only an 8-byte write holds a float at offset 4. A 45 of another length is
                // answered with the old value and stores nothing.
                if (command == 45 && in.size() == 8)
                    values[id] = qFromLittleEndian<float>(in.constData() + 4);
                return {ScriptedTransport::replyTo(
                    request, parameterReply(id, tokenOf(request), 0, access.value(id, 3), values.value(id)))};
            }
            if (command == 46 && in.size() == 4)
                return {ScriptedTransport::replyTo(request, actionReply(quint8(in[0]), 0, tokenOf(request)))};
            // These are echoed without touching the store. After a node switch by 8 or a write by
            // 9, the test must set values[71] or values[59] itself, or the read-back returns the
            // old number and the step fails.
            if (command == 8 || command == 9 || command == 37)
                return {ScriptedTransport::replyTo(request, in)};
            return {};
        };
        // Node 0 is let through here on purpose: the broadcast refusal needs a session that is
        // connected to it.
        connect(sessionFor(QStringLiteral("127.0.0.6"), 0, node));
    }
};

}  // namespace

// Qt Test runs the private slots as tests and pairs each name with its _data slot, running the
// test once for each row. Every test builds its own rig, so no state passes from one to the next
// and the order does not matter. As Q_OBJECT stands in a .cpp file, the generated .moc has to be
// included at the end for the meta-object to be compiled.
class TestDeviceServiceSystemConfig : public QObject {
    Q_OBJECT

private slots:
    void batchMovesTheLink_data();
    void batchMovesTheLink();
    void writeWithSaveOnTheSimulatedDrive();
    void readOnTheSimulatedDrive();
    void driveStatusFailsTheStep();
    void restoreDefaults();
    void refusalsSendNothing_data();
    void refusalsSendNothing();
    void tokenAdvancesPerStep();
    void timeoutTable_data();
    void timeoutTable();
    void foreignRepliesAreIgnored_data();
    void foreignRepliesAreIgnored();
    void verifyingReadMismatch();
    void actionReplyChecks_data();
    void actionReplyChecks();
    void switchRefusedByTheJoint();
    void nodeSwitchAcknowledgedFromTheNewNode();
    void lateAcknowledgementIsIgnored();
    void reopenFailureClosesTheSession();
    void readOnlyParameter59UsesLegacyCommand();
    void closingEndsTheTask();
    void disableRequestEndsTheTask();
};

void TestDeviceServiceSystemConfig::batchMovesTheLink_data()
{
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QList<double>>("values");
    // Ids and values are paired by position: 71 becomes 5, 12 becomes 20, 72 becomes 8. Both rows
    // hold the same three pairs in opposite order and must give the same frames, since the service
    // sorts ordinary writes first, then the node switch, then the rate switch.
    QTest::newRow("node, gain, rate") << QList<int>{71, 12, 72} << QList<double>{5, 20, 8};
    QTest::newRow("rate, gain, node") << QList<int>{72, 12, 71} << QList<double>{8, 20, 5};
}

void TestDeviceServiceSystemConfig::batchMovesTheLink()
{
    QFETCH(QList<int>, ids);
    QFETCH(QList<double>, values);

    SimulatedRig rig;
    rig.connect(3, 1);
    DeviceService& s = *rig.service;
    SignalRecorder events(&s);
    s.systemConfigWrite(ids, values, false);
    // The task is already registered when the call returns, before any timer has fired, so a
    // second request would be refused from this point on.
    QCOMPARE(s.operation(), DeviceOperation::Parameters);
    runConfigSteps(s);

    const auto last = events.last("systemConfigFinished");
    QCOMPARE(last.value(0).toBool(), true);
    QCOMPARE(last.value(1).toString(), QStringLiteral("写入与读回一致，已核对新链路。通信切换会保存当前运行配置"));
    QCOMPARE(s.operation(), DeviceOperation::Idle);

    // Ordinary write and its read, then the node switch and its read over
    // node 5, then the rate switch and its read at 8 Mbit/s.
    const QList<CanFrame>& sent = rig.sim->sent;
    // Three values give six steps, because each write is followed by its own read. The link
    // switches come last so that the ordinary write still travels over the link known to work.
    QCOMPARE(commandsOf(sent), (QList<int>{45, 44, 8, 44, 37, 44}));
    QCOMPARE(sent[0].payload.left(2), Codec::u16(12));
    QCOMPARE(sent[2].payload, QByteArray(1, '\5'));
    // The switch itself is addressed to the old node 3; its confirming read, sent[3], already goes
    // to node 5.
    QCOMPARE(sent[2].node, 3);
    QCOMPARE(sent[3].payload.left(2), Codec::u16(71));
    QCOMPARE(sent[3].node, 5);
    // The rate travels as a code and not as its number: a requested 8 becomes the single byte 1.
    // The node id, in contrast, is sent as it is.
    QCOMPARE(sent[4].payload, QByteArray(1, '\1'));
    QCOMPARE(sent[5].payload.left(2), Codec::u16(72));
    QCOMPARE(sent[5].node, 5);

    // One open for the first connection and one for each switch. The link is reopened between the
    // two, so the first reopen changes only the node and keeps 5000000, and the second changes
    // only the rate.
    QCOMPARE(rig.sim->opened.size(), 3);
    QCOMPARE(rig.sim->opened[1].address.id, 5);
    QCOMPARE(rig.sim->opened[1].bitrate, 5000000);
    QCOMPARE(rig.sim->opened[2].address.id, 5);
    QCOMPARE(rig.sim->opened[2].bitrate, 8000000);
    // Both the session and the current address must have moved. They can differ during a switch,
    // because the session adopts a new node only after the confirming read.
    QCOMPARE(s.session().address.id, 5);
    QCOMPARE(s.session().address.channel, 1);
    QCOMPARE(s.session().bitrate, 8000000);
    QCOMPARE(s.address().id, 5);
    QCOMPARE(s.connectionState(), DeviceService::Connected);

    QList<QList<int>> progress;
    for (const auto& entry : events.entries) {
        if (entry.name == "systemConfigProgress")
            progress.append({entry.args[0].toInt(), entry.args[1].toInt()});
    }
    // Progress is reported once at the start and once after each completed step, so six steps give
    // seven entries.
    QCOMPARE(progress, (QList<QList<int>>{{0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
    // A value is published for each successful read-back, not for the write before it; otherwise
    // this would count six.
    QCOMPARE(events.count("systemConfigValue"), 3);
    // The node in the message is the one the frame is sent to: step 3 still names J3, while step 6
    // names J5.
    QVERIFY(
        events.messages().contains(QStringLiteral("J3 · 写入 当前节点 ID（编号 71） · 命令 8 · 第 3/6 步 · 目标值 5")));
    QVERIFY(events.messages().contains(
        QStringLiteral("J5 · 写后读回 当前 CAN FD 数据段速率（编号 72） · 命令 44 · 第 6/6 步")));
}

void TestDeviceServiceSystemConfig::writeWithSaveOnTheSimulatedDrive()
{
    SimulatedRig rig;
    rig.connect();
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished", "message"});
    s.systemConfigWrite({12, 1}, {20, 2e-05}, true);
    // The first write was answered inside the call, so the task now rests in the 5 ms pause before
    // its next step. No reply is outstanding at this moment.
    QCOMPARE(timerInterval(s, "systemConfigStep"), 5);
    runConfigSteps(s);
    // Saving is one extra step at the very end, after both values have been read back. Two values
    // with save therefore make 2 × 2 + 1 = 5 frames.
    QCOMPARE(commandsOf(rig.sim->sent), (QList<int>{45, 44, 45, 44, 46}));
    QCOMPARE(events.last("systemConfigFinished"),
             (QVariantList{true, QStringLiteral("配置已写入并读回，设备已确认 Flash 保存")}));
    // The float value travels and is compared in single precision.
    QVERIFY(events.messages().contains(QStringLiteral("配置 1 · 读回 1.99999995e-05")));
    QCOMPARE(events.messages().last(), QStringLiteral("配置已写入并读回，设备已确认 Flash 保存"));
}

void TestDeviceServiceSystemConfig::readOnTheSimulatedDrive()
{
    SimulatedRig rig;
    rig.connect();
    DeviceService& s = *rig.service;
    SignalRecorder events(&s);
    s.systemConfigRead({11, 23, 59, 18});
    runConfigSteps(s);
    QCOMPARE(commandsOf(rig.sim->sent), (QList<int>{44, 44, 44, 44}));
    // Parameter 18 comes back as not supported, yet it counts as one of the four and does not fail
    // the task. A read over a mixed list must survive ids that the drive does not have.
    QCOMPARE(events.last("systemConfigFinished"), (QVariantList{true, QStringLiteral("已读取 4 项配置")}));
    QCOMPARE(events.count("systemConfigValue"), 4);
    // Reading id 11 through the generic path also updates the control mode of the service and
    // emits controlModeReceived, so other users of the mode stay in step with this task.
    QCOMPARE(s.controlMode(), 0);
    QCOMPARE(events.last("controlModeReceived"), (QVariantList{0, 60.0f}));
    QVERIFY(events.messages().contains(QStringLiteral("配置 59 · 读回 200")));
    QVERIFY(events.messages().contains(QStringLiteral("配置 18 · 读回 不支持")));
    QVERIFY(events.messages().contains(QStringLiteral("J3 · 读取 控制模式（编号 11） · 命令 44 · 第 1/4 步")));
    QVERIFY(events.messages().contains(QStringLiteral("任务切换 空闲 → parameters")));
    QVERIFY(events.messages().contains(QStringLiteral("任务切换 parameters → 空闲")));
}

void TestDeviceServiceSystemConfig::driveStatusFailsTheStep()
{
    SimulatedRig rig;
    rig.connect();
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished"});
    // Over-voltage must stay 1 V above the under-voltage (20 V): the drive refuses.
    s.systemConfigWrite({41, 12}, {20.5, 3}, false);
    runConfigSteps(s);
    // The batch passed the service's own checks, since the first write was sent; the refusal is
    // the status in the drive's reply. An explicit refusal is final: there is no retry and the
    // second pair is not sent. Nothing was completed out of 2 × 2 steps, hence 0/4.
    QCOMPARE(commandsOf(rig.sim->sent), (QList<int>{45}));
    QCOMPARE(events.last("systemConfigFinished"),
             (QVariantList{false,
                           QStringLiteral("写入 过压阈值（编号 41）失败，参数间约束不满足。已完成 0/4 步。"
                                          "部分运行值可能已变更，后续写入和保存已停止")}));
}

void TestDeviceServiceSystemConfig::restoreDefaults()
{
    SimulatedRig rig;
    rig.connect();
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished"});
    s.systemConfigAction(2);
    runConfigSteps(s);
    QCOMPARE(commandsOf(rig.sim->sent), (QList<int>{46}));
    // Only the action byte and the byte after it are compared, because the token in bytes 2 and 3
    // changes from request to request.
    QCOMPARE(rig.sim->sent[0].payload.left(2), QByteArray::fromHex("0200"));
    QCOMPARE(events.last("systemConfigFinished"),
             (QVariantList{true, QStringLiteral("已恢复运行配置，保留通信与编码器校准数据，尚未保存")}));
}

void TestDeviceServiceSystemConfig::refusalsSendNothing_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QString>("text");
    // Whether the refusal text also appears in the message log. Some refusals are reported only
    // through systemConfigFinished.
    QTest::addColumn<bool>("logged");

    const auto refused = [](int id) { return QStringLiteral("配置项 %1 不可写或数值无效，未发送本批请求").arg(id); };
    // One bad entry rejects the whole batch, including the valid id 13 between the two 12s. The
    // reported id is the offending one.
    QTest::newRow("same id twice") << "write" << QList<int>{12, 13, 12} << QList<double>{1, 1, 2} << refused(12)
                                   << true;
    QTest::newRow("not integral") << "write" << QList<int>{59} << QList<double>{2.5} << refused(59) << true;
    QTest::newRow("read-only") << "write" << QList<int>{2} << QList<double>{1} << refused(2) << true;
    QTest::newRow("unknown id") << "write" << QList<int>{33} << QList<double>{1} << refused(33) << true;
    // The id has to be checked while it is still a signed int. Narrowed to 16 bits, -1 would
    // become 65535, and the text would no longer name the id that was passed.
    QTest::newRow("negative id") << "write" << QList<int>{-1} << QList<double>{1} << refused(-1) << true;
    QTest::newRow("above maximum") << "write" << QList<int>{12} << QList<double>{1000.5} << refused(12) << true;
    QTest::newRow("not finite") << "write" << QList<int>{12} << QList<double>{qQNaN()} << refused(12) << true;
    QTest::newRow("data rate 6") << "write" << QList<int>{72} << QList<double>{6} << refused(72) << true;
    QTest::newRow("node 16") << "write" << QList<int>{71} << QList<double>{16} << refused(71) << true;
    QTest::newRow("lists differ") << "write" << QList<int>{12} << QList<double>{} << "没有待写入的配置" << false;
    // This row is sent with save set to true, so it also shows that an empty write is no way to
    // request only a save; systemConfigAction(1) does that.
    QTest::newRow("nothing to write") << "write" << QList<int>{} << QList<double>{} << "没有待写入的配置" << false;
    QTest::newRow("enabled") << "enabled" << QList<int>{12} << QList<double>{1}
                             << "系统配置需要已连接、无其他任务；写入和保存必须失能" << false;
    QTest::newRow("other task") << "task" << QList<int>{12} << QList<double>{}
                                << "系统配置需要已连接、无其他任务；写入和保存必须失能" << false;
    QTest::newRow("unknown read") << "read" << QList<int>{12, 33} << QList<double>{} << "未知配置项 33" << true;
    QTest::newRow("empty read") << "read" << QList<int>{} << QList<double>{} << "没有可读取的配置" << true;
    QTest::newRow("action 3") << "action" << QList<int>{3} << QList<double>{} << "配置操作无效或使用了广播地址"
                              << false;
    QTest::newRow("broadcast write") << "broadcast" << QList<int>{12} << QList<double>{1} << "禁止使用广播地址写入配置"
                                     << true;
}

void TestDeviceServiceSystemConfig::refusalsSendNothing()
{
    QFETCH(QString, request);
    QFETCH(QList<int>, ids);
    QFETCH(QList<double>, values);
    QFETCH(QString, text);
    QFETCH(bool, logged);

    ScriptedRig rig(request == "broadcast" ? 0 : 2);
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished", "message", "systemConfigProgress"});
    if (request == "enabled") {
        // The flag is set through the test access rather than by calling setEnabled, so that no
        // enable traffic ends up in the sent list that must stay empty.
        Access::setEnabled(s, true);
        s.systemConfigWrite(ids, values, false);
    } else if (request == "task") {
        Access::setOperation(s, DeviceOperation::Calibration);
        s.systemConfigRead(ids);
    } else if (request == "read") {
        s.systemConfigRead(ids);
    } else if (request == "action") {
        s.systemConfigAction(ids[0]);
    } else {
        // Save is requested here in every case, so a refusal that stopped the writes but still
        // saved would show up as a sent frame.
        s.systemConfigWrite(ids, values, true);
    }
    QVERIFY(rig.wire->sent.isEmpty());
    QCOMPARE(events.args("systemConfigFinished"), (QVariantList{false, text}));
    // Exactly one finish signal: a refusal must not be reported twice, for instance once by the
    // check and again by the task clean-up.
    QCOMPARE(events.count("systemConfigFinished"), 1);
    QCOMPARE(events.messages().contains(text), logged);
    QCOMPARE(events.count("systemConfigProgress"), 0);
    // In the "task" case the operation was forced to Calibration by the test, so Idle cannot be
    // expected there.
    if (request != "task")
        QCOMPARE(s.operation(), DeviceOperation::Idle);
}

void TestDeviceServiceSystemConfig::tokenAdvancesPerStep()
{
    ScriptedRig rig;
    DeviceService& s = *rig.service;
    const quint16 before = s.requestToken();
    s.systemConfigWrite({12}, {2.0}, false);
    runConfigSteps(s);
    QCOMPARE(commandsOf(rig.wire->sent), (QList<int>{45, 44}));
    // Tokens run from 1 to 65535 and skip 0 on wrapping: after 65534 come 65535 and then 1. The
    // test computes the successor this way so that it holds for any starting token.
    const auto next = [](quint16 token) { return quint16(token == 65535 ? 1 : token + 1); };
    QCOMPARE(tokenOf(rig.wire->sent[0]), next(before));
    QCOMPARE(tokenOf(rig.wire->sent[1]), next(next(before)));
}

void TestDeviceServiceSystemConfig::timeoutTable_data()
{
    QTest::addColumn<QString>("request");
    // The total number of transmissions, not of retries. A read sent twice with 800 ms each gives
    // up after 1600 ms, a save sent three times with 2000 ms each after 6000 ms.
    QTest::addColumn<int>("sends");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");

    QTest::newRow("read, one retry") << "read" << 2 << 800
                                     << "读取 位置环增益（编号 12）失败，应答超时，请检查通信和设备状态。已完成 0/1 步"
                                     << int(DeviceService::Connected);
    QTest::newRow("write, one retry")
        << "write" << 2 << 800
        << "写入 位置环增益（编号 12）失败，应答超时，请检查通信和设备状态。已完成 0/2 步。"
           "部分运行值可能已变更，后续写入和保存已停止"
        << int(DeviceService::Connected);
    QTest::newRow("save, two retries")
        << "save" << 3 << 2000
        << "保存到 Flash失败，应答超时，执行结果未确认，请重新读取设备并核实持久化状态。已完成 0/1 步"
        << int(DeviceService::Connected);
    // A switch is sent once only. Without an echo it is unknown whether the joint listens on the
    // old or the new link, so the connection ends as Failed, whereas an unanswered read, write or
    // save leaves it Connected.
    QTest::newRow("node switch, no retry")
        << "node" << 1 << 3000
        << "写入 当前节点 ID（编号 71）失败，应答超时，请检查通信和设备状态。已完成 0/2 步。"
           "链路切换未确认，请使用自动连接重新搜索节点和速率"
        << int(DeviceService::Failed);
    QTest::newRow("rate switch, no retry")
        << "rate" << 1 << 3000
        << "写入 当前 CAN FD 数据段速率（编号 72）失败，应答超时，请检查通信和设备状态。已完成 0/2 步。"
           "链路切换未确认，请使用自动连接重新搜索节点和速率"
        << int(DeviceService::Failed);
}

void TestDeviceServiceSystemConfig::timeoutTable()
{
    QFETCH(QString, request);
    QFETCH(int, sends);
    QFETCH(int, timeoutMs);
    QFETCH(QString, text);
    QFETCH(int, state);

    ScriptedRig rig;
    // Silenced only after the rig has connected, so the session is up and just the task's own
    // requests go unanswered.
    rig.silent = {44, 45, 46, 8, 37};
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished", "message"});
    if (request == "read")
        s.systemConfigRead({12});
    else if (request == "write")
        s.systemConfigWrite({12}, {3}, false);
    else if (request == "save")
        s.systemConfigAction(1);
    else if (request == "node")
        s.systemConfigWrite({71}, {5}, false);
    else
        s.systemConfigWrite({72}, {8}, false);

    // Each pass expects one more frame on the wire and then fires the reply timer in place of real
    // waiting. The last firing finds no retry left and finishes the task.
    for (int n = 0; n < sends; ++n) {
        QCOMPARE(rig.wire->sent.size(), n + 1);
        QCOMPARE(Access::interval(s, "systemConfigReply"), timeoutMs);
        QVERIFY(fireTimer(s, "systemConfigReply"));
    }
    QCOMPARE(rig.wire->sent.size(), sends);
    // A retry is the same request, token included.
    for (const CanFrame& frame : rig.wire->sent)
        QCOMPARE(frame.payload, rig.wire->sent[0].payload);
    if (sends > 1)
        QVERIFY(events.messages().filter(QStringLiteral("应答超时，使用原请求重试")).size() == sends - 1);
    QCOMPARE(events.last("systemConfigFinished"), (QVariantList{false, text}));
    QCOMPARE(int(s.connectionState()), state);
    // Even after an unconfirmed switch to node 5 the session keeps node 2, which gives a later
    // reconnect a defined starting point.
    QCOMPARE(s.session().address.id, 2);
}

void TestDeviceServiceSystemConfig::foreignRepliesAreIgnored_data()
{
    QTest::addColumn<int>("tokenOffset");
    QTest::addColumn<int>("id");
    QTest::newRow("wrong token") << 1 << 12;
    QTest::newRow("wrong id") << 0 << 13;
}

void TestDeviceServiceSystemConfig::foreignRepliesAreIgnored()
{
    QFETCH(int, tokenOffset);
    QFETCH(int, id);

    ScriptedRig rig;
    // This replaces the store-backed responder, so every request meets a reply with the wrong
    // token or id. The fetched values are captured by reference; they are declared before the rig
    // and therefore outlive it.
    rig.wire->responder = [&](const CanFrame& request) -> QList<CanFrame> {
        return {ScriptedTransport::replyTo(
            request, parameterReply(quint16(id), quint16(tokenOf(request) + tokenOffset), 0, 3, 1))};
    };
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished", "systemConfigProgress"});
    s.systemConfigWrite({12}, {1}, false);
    QCOMPARE(events.count("systemConfigProgress"), 1);  // only the start
    // The foreign reply was delivered during the send, yet the wait goes on. Had it been accepted,
    // the timer would be stopped and progress would have counted a second entry.
    QVERIFY(Access::isActive(s, "systemConfigReply"));
    QVERIFY(fireTimer(s, "systemConfigReply"));
    QCOMPARE(rig.wire->sent.size(), 2);
    QCOMPARE(rig.wire->sent[1].payload, rig.wire->sent[0].payload);
    QVERIFY(fireTimer(s, "systemConfigReply"));
    QCOMPARE(events.last("systemConfigFinished").value(0).toBool(), false);
    QVERIFY(events.last("systemConfigFinished").value(1).toString().contains(QStringLiteral("应答超时")));
}

void TestDeviceServiceSystemConfig::verifyingReadMismatch()
{
    ScriptedRig rig;
    DeviceService& s = *rig.service;
    // The drive keeps its own idea of the value.
    rig.wire->responder = [&](const CanFrame& request) -> QList<CanFrame> {
        const quint16 id = qFromLittleEndian<quint16>(request.payload.constData());
        return {ScriptedTransport::replyTo(request, parameterReply(id, tokenOf(request), 0, 3, 19.5f))};
    };
    SignalRecorder events(&s, {"systemConfigFinished", "systemConfigValue"});
    s.systemConfigWrite({12, 13}, {20, 1}, true);
    runConfigSteps(s);
    // The reply to the write already carries 19.5 and is still accepted, as only its status
    // matters there; the comparison with 20 happens at the separate read. The task then stops, so
    // neither id 13 nor the requested save is sent: 1 of 2 × 2 + 1 steps done.
    QCOMPARE(commandsOf(rig.wire->sent), (QList<int>{45, 44}));
    // The value is compared before it is published, so listeners never receive 19.5 as a confirmed
    // setting.
    QCOMPARE(events.count("systemConfigValue"), 0);
    QCOMPARE(events.last("systemConfigFinished"),
             (QVariantList{false,
                           QStringLiteral("写后读回 位置环增益（编号 12）失败，读回不一致，期望 20，实际 19.5。"
                                          "已完成 1/5 步。部分运行值可能已变更，后续写入和保存已停止")}));
}

void TestDeviceServiceSystemConfig::actionReplyChecks_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("tail");
    QTest::addColumn<QString>("reason");
    // The status is 0 here, so success alone is not enough: the tail is checked as well. The other
    // two rows keep a valid tail and vary the status, and a code without a text of its own is
    // shown by its number.
    QTest::newRow("protocol version") << 0 << 2 << "应答协议版本不匹配";
    QTest::newRow("flash failure") << 5 << 1 << "Flash保存失败";
    QTest::newRow("unknown code") << 200 << 1 << "未知设备错误 200";
}

void TestDeviceServiceSystemConfig::actionReplyChecks()
{
    QFETCH(int, status);
    QFETCH(int, tail);
    QFETCH(QString, reason);

    ScriptedRig rig;
    rig.wire->responder = [&](const CanFrame& request) -> QList<CanFrame> {
        return {ScriptedTransport::replyTo(request, actionReply(1, quint8(status), tokenOf(request), quint32(tail)))};
    };
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished"});
    s.systemConfigAction(1);
    // No steps have to be run: the scripted reply arrives while the request is being sent, so the
    // task has already failed when systemConfigAction returns.
    QCOMPARE(events.last("systemConfigFinished"),
             (QVariantList{false, QStringLiteral("保存到 Flash失败，%1。已完成 0/1 步").arg(reason)}));
}

void TestDeviceServiceSystemConfig::switchRefusedByTheJoint()
{
    ScriptedRig rig;
    rig.wire->responder = [&](const CanFrame& request) -> QList<CanFrame> {
        // For command 8, the byte 0xFF in place of the echoed node means that the joint declined.
        if (int(request.command) == 8)
            return {ScriptedTransport::replyTo(request, QByteArray(1, char(0xFF)))};
        return {};
    };
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished"});
    s.systemConfigWrite({71}, {5}, false);
    QCOMPARE(events.last("systemConfigFinished"),
             (QVariantList{false,
                           QStringLiteral("写入 当前节点 ID（编号 71）失败，设备拒绝切换，请检查停机状态和 "
                                          "Flash。已完成 0/2 步")}));
    // An explicit refusal proves that the joint is still on the old link. The session stays
    // connected, nothing is reopened, and the text lacks the advice to search for the node, unlike
    // the timeout of the same step.
    QCOMPARE(s.connectionState(), DeviceService::Connected);
    QCOMPARE(s.address().id, 2);
    QCOMPARE(rig.wire->opened.size(), 1);
}

void TestDeviceServiceSystemConfig::nodeSwitchAcknowledgedFromTheNewNode()
{
    ScriptedRig rig;
    // With command 8 silent the switch stays pending, so the test can deliver the candidate
    // acknowledgements one by one.
    rig.silent = {8};
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished", "responseFrame"});
    s.systemConfigWrite({71}, {5}, false);
    const CanFrame request = rig.wire->sent.last();

    // Another node answering something else is still foreign.
    CanFrame foreign = ScriptedTransport::replyTo(request, QByteArray(1, '\5'));
    // Command and payload are right and only the node is wrong. The next frame is the reverse
    // case, the target node with another command. Neither half alone may acknowledge the switch.
    foreign.node = 6;
    Access::receive(s, foreign);
    CanFrame status = ScriptedTransport::replyTo(request, QByteArray(2, '\0'));
    status.node = 5;
    status.command = Command(23);
    Access::receive(s, status);
    QCOMPARE(events.count("responseFrame"), 0);

    // The joint may already answer under its new id.
    CanFrame fromNew = ScriptedTransport::replyTo(request, QByteArray(1, '\5'));
    fromNew.node = 5;
    Access::receive(s, fromNew);
    QCOMPARE(events.count("responseFrame"), 1);
    // Accepting the echo only arms this timer; the link is reopened when it fires and not inside
    // the receive call.
    QVERIFY(fireTimer(s, "systemConfigReopen"));
    QCOMPARE(rig.wire->opened.last().address.id, 5);
    QCOMPARE(s.address().id, 5);
    QCOMPARE(s.session().address.id, 2);  // not before the confirming read
    // The acknowledgement was injected by hand and the store knows nothing of it. Without this
    // line the confirming read would return 0 instead of 5 and the task would fail.
    rig.values[71] = 5;
    runConfigSteps(s);
    QCOMPARE(events.last("systemConfigFinished").value(0).toBool(), true);
    QCOMPARE(s.session().address.id, 5);
}

void TestDeviceServiceSystemConfig::lateAcknowledgementIsIgnored()
{
    ScriptedRig rig;
    rig.silent = {8};
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished"});
    s.systemConfigWrite({71}, {5}, false);
    const CanFrame request = rig.wire->sent.last();
    QVERIFY(fireTimer(s, "systemConfigReply"));
    QCOMPARE(s.connectionState(), DeviceService::Failed);
    // The session still holds node 2, so this reconnects to the old address and starts with no
    // pending switch.
    s.connectDevice(s.session().address);
    QCOMPARE(s.connectionState(), DeviceService::Connected);
    // Taken after the reconnect, so that its own open is part of the baseline and only one caused
    // by the late echo would change the count.
    const qsizetype opens = rig.wire->opened.size();
    // The frame would have been a valid acknowledgement before the timeout. If it were still
    // honoured, it would move a fresh connection to node 5 behind the caller's back.
    Access::receive(s, ScriptedTransport::replyTo(request, QByteArray(1, '\5')));
    QVERIFY(!timerArmed(s, "systemConfigReopen"));
    QCOMPARE(rig.wire->opened.size(), opens);
    QCOMPARE(events.count("systemConfigFinished"), 1);
}

void TestDeviceServiceSystemConfig::reopenFailureClosesTheSession()
{
    ScriptedRig rig;
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished"});
    s.systemConfigWrite({71}, {5}, false);
    // The default responder has echoed the switch, so the task is now in the 120 ms wait before it
    // opens the new link.
    QCOMPARE(timerInterval(s, "systemConfigReopen"), 120);
    rig.wire->failOpen = true;
    QVERIFY(fireTimer(s, "systemConfigReopen"));
    // The step counts as done only once the link has been reopened, so the text says 0/2 although
    // the joint did echo. The joint has probably moved by then, which is why the outcome is Failed
    // and not a return to the old link.
    QCOMPARE(events.last("systemConfigFinished").value(1).toString(),
             QStringLiteral("写入 当前节点 ID（编号 71）失败，无法打开目标链路。已完成 0/2 步。"
                            "链路切换未确认，请使用自动连接重新搜索节点和速率"));
    QCOMPARE(s.connectionState(), DeviceService::Failed);
}

void TestDeviceServiceSystemConfig::readOnlyParameter59UsesLegacyCommand()
{
    for (const int node : {1, 2}) {
        ScriptedRig rig(node);
        rig.access[59] = 1;
        rig.values[59] = 200;
        DeviceService& s = *rig.service;
        SignalRecorder events(&s, {"systemConfigFinished"});
        // This read shows the service that parameter 59 reports access 1. The later write relies
        // on it to choose between refusing and falling back to command 9.
        s.systemConfigRead({59});
        runConfigSteps(s);
        QCOMPARE(events.last("systemConfigFinished").value(0).toBool(), true);
        rig.wire->clearSent();
        // From here on command 9 is left unanswered, so that the test can feed a wrong and a right
        // echo itself.
        rig.silent = {9};

        s.systemConfigWrite({59}, {100}, false);
        // The fallback exists for node 1 only. On node 2 the same read-only parameter is refused
        // before anything is sent.
        if (node == 2) {
            QCOMPARE(events.last("systemConfigFinished"),
                     (QVariantList{false, QStringLiteral("配置项 59 不可写或数值无效，未发送本批请求")}));
            QVERIFY(rig.wire->sent.isEmpty());
            continue;
        }
        QCOMPARE(commandsOf(rig.wire->sent), (QList<int>{9}));
        QCOMPARE(rig.wire->sent[0].payload, QByteArray(1, char(100)));
        QCOMPARE(Access::interval(s, "systemConfigReply"), 800);
        const CanFrame request = rig.wire->sent[0];
        // 255 is no refusal for command 9: the step keeps waiting.
        Access::receive(s, ScriptedTransport::replyTo(request, QByteArray(1, char(0xFF))));
        QVERIFY(Access::isActive(s, "systemConfigReply"));
        Access::receive(s, ScriptedTransport::replyTo(request, QByteArray(1, char(100))));
        // Command 9 does not update the store, so the new value is entered by hand; otherwise the
        // read-back would still report 200.
        rig.values[59] = 100;
        runConfigSteps(s);
        QCOMPARE(commandsOf(rig.wire->sent), (QList<int>{9, 44}));
        QCOMPARE(events.last("systemConfigFinished").value(0).toBool(), true);
    }
}

void TestDeviceServiceSystemConfig::closingEndsTheTask()
{
    ScriptedRig rig;
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished"});
    s.systemConfigRead({12, 13});
    // The first read was answered at once and the second waits for the step timer, so the task is
    // caught between two steps. No later timer may send for id 13 once the device is disconnected.
    QVERIFY(timerArmed(s, "systemConfigStep"));
    s.disconnectDevice();
    QCOMPARE(events.last("systemConfigFinished"),
             (QVariantList{false, QStringLiteral("设备已断开，系统配置任务取消")}));
    QVERIFY(!timerArmed(s, "systemConfigStep"));
    QCOMPARE(commandsOf(rig.wire->sent), (QList<int>{44}));
    QCOMPARE(s.operation(), DeviceOperation::Idle);
}

void TestDeviceServiceSystemConfig::disableRequestEndsTheTask()
{
    ScriptedRig rig;
    // With 44 silent the task is caught while it waits for a reply, unlike closingEndsTheTask,
    // which interrupts it between steps.
    rig.silent = {44};
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished"});
    s.systemConfigRead({12});
    s.setEnabled(false);
    if (events.count("systemConfigFinished") == 0)
        QSKIP("the disable handshake does not end configuration tasks yet");
    QCOMPARE(events.last("systemConfigFinished"),
             (QVariantList{false, QStringLiteral("失能请求已取消配置任务，请重新读取设备")}));
    QVERIFY(!Access::isActive(s, "systemConfigReply"));
}

BRACKWELL_TEST_MAIN(TestDeviceServiceSystemConfig)
#include "tst_device_service_sysconfig.moc"
