/*
 * Runs the V3 parameter tasks of DeviceService, in which one command reads a block of nine values
 * and commands 7 to 15 each write one of them. LegacyRig keeps that block as raw bytes in either
 * byte order, and SimulatedRig does the same job with a simulated drive. A v3Request needs an
 * earlier successful read of the node, so most tests read first and then clear the sent frames;
 * writeParameters does its own read. Each write is followed by a fresh read of the block, and the
 * tests check the command order, the encoded payloads and the text of systemConfigFinished.
 */
#include "core/device/DeviceService.h"
#include "core/device/V3Config.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/Builders.h"
#include "tests/support/DeviceServiceFixture.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/ScriptedTransport.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/SimulatedRig.h"
#include "tests/support/TestEnvironment.h"

#include <QtEndian>

#include <algorithm>

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

// Offset and width of parameter 7..15 in the read reply.
std::pair<int, int> fieldSpan(int id)
{
    // Ids 10 to 15 are two-byte fields in a row from offset 6: id 12 gives 6 + 2 × 2 = 10, and id
    // 15 gives 16, so the block is 18 bytes long. Nothing rejects other ids: 16 would yield an
    // offset past the end, so callers must stay within 7 to 15.
    switch (id) {
    case 7: return {0, 4};
    case 8: return {4, 1};
    case 9: return {5, 1};
    default: return {6 + (id - 10) * 2, 2};
    }
}

// A scripted legacy joint in either byte order: 24 reads its block, 7..15
// store and echo, 16 saves. `silent` commands go unanswered; `echo` replaces
// the echo of a command.
struct LegacyRig {
    // Borrowed from the service, which owns the transport. It is valid only as long as the service
    // lives.
    ScriptedTransport* wire = nullptr;
    std::unique_ptr<DeviceService> service;
    // Kept in the byte order of the joint and never converted, so stored writes and read replies
    // need no knowledge of bigEndian.
    QByteArray block;  // as the joint sends it
    bool bigEndian = false;
    QSet<int> silent;
    // Keyed by command number. A replaced echo also prevents the value from being stored, which is
    // how a joint that acknowledges a write but ignores it is played.
    QHash<int, QByteArray> echo;

    explicit LegacyRig(bool big = false, int node = 2, double overVoltage = 60, QByteArray version = {})
        : bigEndian(big)
    {
        // The fields are appended in id order, 7 to 15, and have to match fieldSpan. With the
        // default arguments the block decodes to the list that simulatedValues returns for the
        // same node.
        block = QByteArray(4, '\0');
        qToLittleEndian<float>(9.0f, block.data());
        block += char(node);
        block += char(10);
        block += Codec::u16(1000);
        // Ids 11 to 15 are held in tenths: 200 stands for 20.0, and an over-voltage of 40.5
        // becomes 405.
        for (int tenths : {200, 180, int(overVoltage * 10), 850, 800})
            block += Codec::u16(std::uint16_t(tenths));
        if (big) {
            // The block was built little-endian, so each multi-byte field is reversed in place:
            // 1000 goes from e8 03 to 03 e8. Ids 8 and 9 are single bytes and need no change.
            for (int id : {7, 10, 11, 12, 13, 14, 15}) {
                const auto [offset, width] = fieldSpan(id);
                std::reverse(block.begin() + offset, block.begin() + offset + width);
            }
        }
        auto owned = std::make_unique<ScriptedTransport>();
        // The pointer has to be taken before ownership moves into the service, since the
        // unique_ptr is empty afterwards.
        wire = owned.get();
        // The version answer is set up before connectSession, so it is ready for a query made
        // while connecting. The timeout rows pass another version to get different failure texts.
        wire->answer(22, version.isEmpty() ? versionPayload() : version);
        // The lambda refers to this rig through this, so a rig must not be moved after
        // construction. Silence is tested before the replaced echo and wins if a command is in
        // both.
        wire->responder = [this](const CanFrame& request) -> QList<CanFrame> {
            const int command = int(request.command);
            if (silent.contains(command))
                return {};
            if (echo.contains(command))
                return {ScriptedTransport::replyTo(request, echo.value(command))};
            if (command == 24)
                return {ScriptedTransport::replyTo(request, block)};
            if (command == 16)
                return {ScriptedTransport::replyTo(request, QByteArray(1, '\0'))};
            if (command >= 7 && command <= 15) {
                const auto [offset, width] = fieldSpan(command);
                // Only a payload of the field's exact width is stored, which keeps the block at 18
                // bytes. Another length is still echoed, so the failure would surface at the
                // read-back.
                if (request.payload.size() == width)
                    block.replace(offset, width, request.payload);
                return {ScriptedTransport::replyTo(request, request.payload)};
            }
            return {};
        };
        service = std::make_unique<DeviceService>(std::move(owned));
        service->connectSession(test::sessionFor(QStringLiteral("127.0.0.8"), 0, node));
    }

    // Gives the service the values and the byte order that v3Request depends on, and leaves an
    // empty sent list for the test. It must run before a test silences command 24.
    void read()
    {
        service->readParameters();
        runConfigSteps(*service);
        wire->clearSent();
    }
};

// The index is the parameter id minus 7, so index 4 is the torque limit, 5 the under-voltage and 6
// the over-voltage. Tests that alter single entries rely on this.
const QList<double> simulatedValues(int node) { return {9, double(node), 10, 1000, 20, 18, 60, 85, 80}; }

// Joint 3 on the simulated drive with its parameters read once; the read's
// frames are forgotten.
DeviceService& connectAndRead(SimulatedRig& rig)
{
    // The returned reference belongs to the rig, which must therefore outlive it.
    rig.connect(3);
    rig.service->readParameters();
    runConfigSteps(*rig.service);
    rig.sim->sent.clear();
    return *rig.service;
}

}  // namespace

class TestDeviceServiceV3 : public QObject {
    Q_OBJECT

private slots:
    void readOnTheSimulatedDrive();
    void writeWithReadBackOnTheSimulatedDrive();
    void saveOnTheSimulatedDrive();
    void nodeChangeOnTheSimulatedDrive();
    void protectionGroupOrderIsMended();
    void protectionGroupLowersUnderVoltageFirst();
    void requestVoltageOrder_data();
    void requestVoltageOrder();
    void bigEndianJoint();
    void torqueLimitIsTruncated();
    void refusals_data();
    void refusals();
    void gearRatioWithoutTorqueWarns();
    void echoChecks_data();
    void echoChecks();
    void undecodableRead();
    void timeouts_data();
    void timeouts();
    void failedTaskForgetsTheRead();
};

void TestDeviceServiceV3::readOnTheSimulatedDrive()
{
    SimulatedRig rig;
    rig.connect(3);
    DeviceService& s = *rig.service;
    SignalRecorder events(&s);
    s.readParameters();
    runConfigSteps(s);
    // One request brings all nine values, so the full read is a single step.
    QCOMPARE(commandsOf(rig.sim->sent), (QList<int>{24}));
    // The second argument tells whether the block is big-endian. The third is the id a read-back
    // belongs to, and 0 here because the read was not made for a write.
    QCOMPARE(events.last("v3Values"), (QVariantList{QVariant::fromValue(simulatedValues(3)), false, 0}));
    QCOMPARE(events.last("parametersReceived").value(0).value<QList<double>>(), simulatedValues(3));
    QCOMPARE(events.last("systemConfigFinished"), (QVariantList{true, QStringLiteral("已读取全部 9 项 V3 配置")}));
    QVERIFY(events.messages().contains(
        QStringLiteral("V3 J3 · 减速比=9 / 关节 ID=3 / CAN 超时=10 / 电流环带宽=1000 / 限制扭矩=20 / 欠压阈值=18 / "
                       "过压阈值=60 / 电机过温阈值=85 / 驱动器过温阈值=80 · 读取")));
    QVERIFY(events.messages().contains(QStringLiteral("J3 · V3 读取配置 · 命令 24 · 第 1/1 步")));
    QCOMPARE(timerInterval(s, "systemConfigReply"), 800);
    QCOMPARE(s.operation(), DeviceOperation::Idle);
}

void TestDeviceServiceV3::writeWithReadBackOnTheSimulatedDrive()
{
    SimulatedRig rig;
    DeviceService& s = connectAndRead(rig);

    SignalRecorder events(&s);
    // Given out of order: written in the fixed order, each read back.
    s.v3Request({14, 9}, {90, 20}, false);
    QCOMPARE(timerInterval(s, "systemConfigStep"), 12);
    runConfigSteps(s);
    // Parameter 14 was passed first but 9 is written first. Every write is followed by its own
    // read of the whole block, which makes four steps for two values.
    QCOMPARE(commandsOf(rig.sim->sent), (QList<int>{9, 24, 14, 24}));
    QCOMPARE(rig.sim->sent[0].payload, QByteArray(1, char(20)));
    // The limit goes out in tenths, so 90 is sent as 900 in two bytes, while the CAN timeout
    // before it is a plain single byte.
    QCOMPARE(rig.sim->sent[2].payload, Codec::u16(900));
    QCOMPARE(events.last("systemConfigFinished"),
             (QVariantList{true, QStringLiteral("写入与独立读回一致，掉电保留请保存到设备")}));
    QCOMPARE(events.args("v3Values", 0).value(2).toInt(), 9);
    QCOMPARE(events.args("v3Values", 1).value(2).toInt(), 14);
    // The read-backs of a v3Request are published through v3Values only; parametersReceived
    // belongs to a full read.
    QCOMPARE(events.count("parametersReceived"), 0);
    QVERIFY(events.messages().contains(QStringLiteral("V3 J3 · 电机过温阈值=90 · 复读一致")));
    QVERIFY(events.messages().contains(QStringLiteral("J3 · V3 CAN 超时写入 · 命令 9 · 第 1/4 步 · 目标值 20")));
    QVERIFY(events.messages().contains(QStringLiteral("J3 · V3 CAN 超时复读 · 命令 24 · 第 2/4 步")));

    // The stored read stays valid after a successful legacy task.
    rig.sim->sent.clear();
    s.v3Request({15}, {70}, false);
    runConfigSteps(s);
    // No command 24 precedes the write: the values read earlier, updated by the read-backs, are
    // still accepted as the basis of the new request.
    QCOMPARE(commandsOf(rig.sim->sent), (QList<int>{15, 24}));
}

void TestDeviceServiceV3::saveOnTheSimulatedDrive()
{
    SimulatedRig rig;
    DeviceService& s = connectAndRead(rig);
    SignalRecorder events(&s, {"systemConfigFinished"});
    // Empty lists with save set are the form of a pure save. Passing ids together with save is
    // refused, as a row of refusals_data shows.
    s.v3Request({}, {}, true);
    QCOMPARE(timerInterval(s, "systemConfigReply"), 3000);
    runConfigSteps(s);
    // A save is confirmed by its own reply and is not followed by a read.
    QCOMPARE(commandsOf(rig.sim->sent), (QList<int>{16}));
    QCOMPARE(events.last("systemConfigFinished"), (QVariantList{true, QStringLiteral("设备已确认 V3 保存成功")}));
}

void TestDeviceServiceV3::nodeChangeOnTheSimulatedDrive()
{
    SimulatedRig rig;
    DeviceService& s = connectAndRead(rig);

    SignalRecorder events(&s, {"systemConfigFinished", "stateChanged", "v3Values"});
    s.v3Request({8}, {4}, false);
    // After a node write the task pauses for 150 ms, much longer than the 12 ms after other
    // writes, before it addresses the joint under its new id.
    QCOMPARE(timerInterval(s, "systemConfigStep"), 150);
    QCOMPARE(s.address().id, 4);          // addressed at once after the echo
    QCOMPARE(s.session().address.id, 3);  // adopted only after the read
    runConfigSteps(s);
    QCOMPARE(commandsOf(rig.sim->sent), (QList<int>{8, 24}));
    // The write still goes to node 3 and the read to node 4. Only an answer from node 4 proves
    // that the change took effect, and the session follows after that.
    QCOMPARE(rig.sim->sent[0].node, 3);
    QCOMPARE(rig.sim->sent[1].node, 4);
    QCOMPARE(events.last("systemConfigFinished"),
             (QVariantList{true, QStringLiteral("新节点及写入值已复核，请确认设备的保存方式")}));
    QCOMPARE(s.session().address.id, 4);
    QCOMPARE(events.last("v3Values").value(0).value<QList<double>>(), simulatedValues(4));
    QVERIFY(events.count("stateChanged") > 0);
    QCOMPARE(s.connectionState(), DeviceService::Connected);
}

void TestDeviceServiceV3::protectionGroupOrderIsMended()
{
    // The fault: with under-voltage 65 written while over-voltage is still 60,
    // no reading of the joint is plausible any more.
    {
        SimulatedRig rig;
        rig.connect(3);
        DeviceService& s = *rig.service;
        // Sent directly through the test access, which bypasses the voltage rule of the service.
        // That is the only way here to bring the joint into the state that the ordering is meant
        // to prevent.
        QVERIFY(Access::send(s, 12, v3::encode(12, 65, false)));
        SignalRecorder events(&s, {"systemConfigFinished"});
        s.readParameters();
        runConfigSteps(s);
        QCOMPARE(events.last("systemConfigFinished").value(1).toString(),
                 QStringLiteral("V3 读取配置失败，节点、数据长度或字节序无法确认，已禁止写入。已完成 0/1 步"));
    }

    // The mended group write raises the over-voltage first.
    SimulatedRig rig;
    rig.connect(3);
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished"});
    QList<double> values = simulatedValues(3);
    // The joint holds 18 / 60. Writing 65 first would give 65 / 60, which cannot be read back.
    // Writing the over-voltage first gives 18 / 80 and then 65 / 80, so both intermediate reads
    // are plausible.
    values[5] = 65;  // under-voltage
    values[6] = 80;  // over-voltage
    s.writeParameters(values, ParameterGroup::Protection, false);
    runConfigSteps(s);
    // The group write begins with its own read, so no earlier one is needed, and then sends 11 to
    // 15 with a read after each. Unchanged limits are written too, while 7 to 10 are left alone.
    QCOMPARE(commandsOf(rig.sim->sent), (QList<int>{24, 13, 24, 12, 24, 11, 24, 14, 24, 15, 24}));
    QCOMPARE(events.last("systemConfigFinished"), (QVariantList{true, QStringLiteral("参数写入与读回一致")}));

    rig.sim->sent.clear();
    SignalRecorder read(&s, {"parametersReceived"});
    s.readParameters();
    runConfigSteps(s);
    // A separate read confirms the whole block, including the values outside the group, which must
    // be as they were.
    QCOMPARE(read.last("parametersReceived").value(0).value<QList<double>>(), values);
}

void TestDeviceServiceV3::protectionGroupLowersUnderVoltageFirst()
{
    SimulatedRig rig;
    rig.connect(3);
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished"});
    QList<double> values = simulatedValues(3);
    // The reverse case: from 18 / 60, lowering the over-voltage to 15 first would pass through 18
    // / 15. With the under-voltage first the joint goes through 10 / 60 to 10 / 15.
    values[5] = 10;
    values[6] = 15;
    s.writeParameters(values, ParameterGroup::Protection, true);
    runConfigSteps(s);
    // The single save comes after the last read-back, so a failed comparison would end the task
    // before anything is saved.
    QCOMPARE(commandsOf(rig.sim->sent), (QList<int>{24, 12, 24, 13, 24, 11, 24, 14, 24, 15, 24, 16}));
    QCOMPARE(events.last("systemConfigFinished"), (QVariantList{true, QStringLiteral("参数已写入设备并确认保存")}));
}

void TestDeviceServiceV3::requestVoltageOrder_data()
{
    QTest::addColumn<double>("currentOver");
    QTest::addColumn<QList<int>>("wire");
    // The new under-voltage is 40 in each row, so the current over-voltage alone decides. At 40.5
    // the gap would be only 0.5 V, so 13 has to go first; at 41 it is exactly 1 V, which is enough
    // to start with 12.
    QTest::newRow("over-voltage 40.5: 13 first") << 40.5 << QList<int>{13, 24, 12, 24};
    QTest::newRow("over-voltage 41: 12 first (1 V below)") << 41.0 << QList<int>{12, 24, 13, 24};
    QTest::newRow("over-voltage 60: 12 first") << 60.0 << QList<int>{12, 24, 13, 24};
}

void TestDeviceServiceV3::requestVoltageOrder()
{
    QFETCH(double, currentOver);
    QFETCH(QList<int>, wire);

    LegacyRig rig(false, 2, currentOver);
    rig.read();
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished"});
    s.v3Request({12, 13}, {40, 50}, false);
    runConfigSteps(s);
    QCOMPARE(commandsOf(rig.wire->sent), wire);
    QCOMPARE(events.last("systemConfigFinished").value(0).toBool(), true);
}

void TestDeviceServiceV3::bigEndianJoint()
{
    LegacyRig rig(true, 2);
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"v3Values", "systemConfigFinished"});
    // The recorder is already running, so the result of this read is captured. The byte order
    // found here is used for all later writes, and that is why v3Request insists on a read.
    rig.read();
    QCOMPARE(events.last("v3Values"), (QVariantList{QVariant::fromValue(simulatedValues(2)), true, 0}));

    s.v3Request({11, 10}, {25, 2000}, false);
    runConfigSteps(s);
    QCOMPARE(commandsOf(rig.wire->sent), (QList<int>{10, 24, 11, 24}));
    // 2000 is 0x07d0 and 25.0 is 250 tenths, or 0x00fa, both with the high byte first. The ids
    // were given as 11, 10 and are sent in ascending order.
    QCOMPARE(rig.wire->sent[0].payload, QByteArray::fromHex("07d0"));
    QCOMPARE(rig.wire->sent[2].payload, QByteArray::fromHex("00fa"));
    QCOMPARE(events.last("systemConfigFinished").value(0).toBool(), true);
    QList<double> expected = simulatedValues(2);
    expected[3] = 2000;
    expected[4] = 25;
    // The last report carries both changes, since it decodes the whole block after the second
    // write; 11 names the write it belongs to.
    QCOMPARE(events.last("v3Values"), (QVariantList{QVariant::fromValue(expected), true, 11}));
}

void TestDeviceServiceV3::torqueLimitIsTruncated()
{
    LegacyRig rig;
    DeviceService& s = *rig.service;
    // Drops what was sent while connecting, so the first frame counted is the group write's own
    // read.
    rig.wire->clearSent();
    QList<double> values = simulatedValues(2);
    values[4] = 12.34;
    // This value tells truncation from rounding: 85.19 becomes 851 tenths when cut off but 852
    // when rounded. 12.34 gives 123 either way. A v3Request with 12.34 is refused instead of being
    // cut.
    values[7] = 85.19;
    s.writeParameters(values, ParameterGroup::Protection, false);
    runConfigSteps(s);
    const QList<CanFrame>& sent = rig.wire->sent;
    QCOMPARE(commandsOf(sent), (QList<int>{24, 12, 24, 13, 24, 11, 24, 14, 24, 15, 24}));
    QCOMPARE(sent[5].payload, QByteArray::fromHex("7b00"));  // 12.3
    QCOMPARE(sent[7].payload, Codec::u16(851));              // 85.1
}

void TestDeviceServiceV3::refusals_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("readFirst");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QString>("text");

    QTest::newRow("no read") << "v3" << false << QList<int>{9} << QList<double>{20} << "请先读取当前节点的 V3 参数";
    QTest::newRow("save without read") << "save" << false << QList<int>{} << QList<double>{}
                                       << "请先读取当前节点的 V3 参数";
    QTest::newRow("out of range") << "v3" << true << QList<int>{8} << QList<double>{16}
                                  << "V3 参数范围或精度不符，未发送本批次";
    QTest::newRow("two decimals") << "v3" << true << QList<int>{11} << QList<double>{12.34}
                                  << "V3 参数范围或精度不符，未发送本批次";
    QTest::newRow("repeated id") << "v3" << true << QList<int>{9, 9} << QList<double>{1, 2}
                                 << "V3 参数范围或精度不符，未发送本批次";
    QTest::newRow("id 6") << "v3" << true << QList<int>{6} << QList<double>{1} << "V3 参数范围或精度不符，未发送本批次";
    // The batch holds only the under-voltage, so it is checked against the over-voltage last read:
    // 60 - 59.5 is less than 1 V.
    QTest::newRow("voltage rule") << "v3" << true << QList<int>{12} << QList<double>{59.5}
                                  << "过压阈值须至少高于欠压阈值 1 V";
    QTest::newRow("lists differ") << "v3" << true << QList<int>{9} << QList<double>{} << "V3 请求无效，禁止广播写入";
    QTest::newRow("save with ids") << "v3save" << true << QList<int>{9} << QList<double>{1}
                                   << "V3 请求无效，禁止广播写入";
    // A group write needs all nine values even though it sends only part of them, because they are
    // addressed by position.
    QTest::newRow("eight values") << "group" << false << QList<int>{} << QList<double>{9, 2, 10, 1000, 20, 18, 60, 85}
                                  << "参数或节点无效";
    QTest::newRow("group out of range") << "group" << false << QList<int>{}
                                        << QList<double>{9, 2, 10, 1000, 20, 18, 60, 501, 80}
                                        << "参数范围或精度不符，未发送本批次";
    // Both voltages come from the caller here and are compared with each other, so no reading of
    // the joint is needed. The group rows are refused even before the initial command 24.
    QTest::newRow("group 48 / 48.5") << "group" << false << QList<int>{}
                                     << QList<double>{9, 2, 10, 1000, 20, 48, 48.5, 85, 80}
                                     << "过压阈值须至少高于欠压阈值 1 V";
}

void TestDeviceServiceV3::refusals()
{
    QFETCH(QString, request);
    QFETCH(bool, readFirst);
    QFETCH(QList<int>, ids);
    QFETCH(QList<double>, values);
    QFETCH(QString, text);

    LegacyRig rig;
    DeviceService& s = *rig.service;
    if (readFirst)
        rig.read();
    // Needed for the rows without a read, where frames from connecting could still be in the list.
    rig.wire->clearSent();
    SignalRecorder events(&s, {"systemConfigFinished"});
    if (request == "group")
        s.writeParameters(values, ParameterGroup::Protection, false);
    else if (request == "save")
        s.v3Request({}, {}, true);
    else
        s.v3Request(ids, values, request == "v3save");
    QVERIFY(rig.wire->sent.isEmpty());
    QCOMPARE(events.last("systemConfigFinished"), (QVariantList{false, text}));
    QCOMPARE(s.operation(), DeviceOperation::Idle);
}

void TestDeviceServiceV3::gearRatioWithoutTorqueWarns()
{
    LegacyRig rig;
    rig.read();
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"message"});
    s.v3Request({7}, {10}, false);
    // The warning is raised during the call. It does not stop the request: the write and its
    // read-back follow as usual.
    QVERIFY(events.messages().contains(QStringLiteral("减速比改变会影响输出端扭矩限幅，请核对实际读回值")));
    runConfigSteps(s);
    QCOMPARE(commandsOf(rig.wire->sent), (QList<int>{7, 24}));
}

void TestDeviceServiceV3::echoChecks_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("echo");
    QTest::addColumn<QString>("text");  // empty: accepted
    // 90 is sent as 900, or 84 03 on the wire, and the echo 85 03 is 901. A difference of one
    // tenth is enough to fail the step.
    QTest::newRow("wrong echo")
        << 14 << 90.0 << QByteArray::fromHex("8503")
        << QStringLiteral("V3 电机过温阈值写入失败，写入回显与请求不一致，检查设备状态或参数范围。已完成 0/2 步");
    // A single zero byte is accepted as the acknowledgement of parameter 15, although the request
    // has two bytes. The value therefore has to be proven by the read that follows.
    QTest::newRow("one-byte echo to 15") << 15 << 70.0 << QByteArray(1, '\0') << QString();
    QTest::newRow("node refused")
        << 8 << 5.0 << QByteArray(1, char(0xFF))
        << QStringLiteral("V3 关节 ID写入失败，写入回显与请求不一致，检查设备状态或参数范围。已完成 0/2 步");
}

void TestDeviceServiceV3::echoChecks()
{
    QFETCH(int, id);
    QFETCH(double, value);
    QFETCH(QByteArray, echo);
    QFETCH(QString, text);

    LegacyRig rig;
    rig.read();
    // Set after the initial read and keyed by the parameter id, which is also the command number
    // of its write.
    rig.echo[id] = echo;
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished"});
    s.v3Request({id}, {value}, false);
    runConfigSteps(s);
    if (text.isEmpty()) {
        QCOMPARE(commandsOf(rig.wire->sent), (QList<int>{id, 24}));
        // The joint did not store the value: the independent read catches it.
        QCOMPARE(events.last("systemConfigFinished").value(0).toBool(), false);
        QVERIFY(events.last("systemConfigFinished")
                    .value(1)
                    .toString()
                    .contains(QStringLiteral("独立读回不一致，期望 70，实际 80")));
    } else {
        // A bad echo ends the task before its read. For the node row this also means that the new
        // address is never taken over, so the device stays connected at node 2.
        QCOMPARE(commandsOf(rig.wire->sent), (QList<int>{id}));
        QCOMPARE(events.last("systemConfigFinished"), (QVariantList{false, text}));
        QCOMPARE(s.connectionState(), DeviceService::Connected);
        QCOMPARE(s.address().id, 2);
    }
}

void TestDeviceServiceV3::undecodableRead()
{
    LegacyRig rig;
    // Length and node byte are right, but each multi-byte field reads the same in both directions,
    // such as 01 01 or 41 20 20 41. Both byte orders give identical numbers, so the service cannot
    // tell which one the joint uses and must not accept the block.
    rig.block = QByteArray::fromHex("41202041"
                                    "02"
                                    "0a"
                                    "0101"
                                    "0505"
                                    "0101"
                                    "0202"
                                    "0202"
                                    "0202");
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"systemConfigFinished", "v3Values"});
    s.readParameters();
    QCOMPARE(events.last("systemConfigFinished").value(1).toString(),
             QStringLiteral("V3 读取配置失败，节点、数据长度或字节序无法确认，已禁止写入。已完成 0/1 步"));
    // A block that cannot be decoded is not published, not even in part.
    QCOMPARE(events.count("v3Values"), 0);
}

void TestDeviceServiceV3::timeouts_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("node");
    QTest::addColumn<int>("id");  // 0 read, 16 save, else a write
    QTest::addColumn<int>("sends");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("text");

    const QByteArray plain = versionPayload();
    const QByteArray v6141203 = Codec::u16(614) + Codec::u16(1203);
    // Of all these requests only the read is repeated. Writes and saves change the joint, so a
    // missing reply ends the task after one transmission.
    QTest::newRow("read retried once") << plain << 2 << 0 << 2 << 800
                                       << "V3 读取配置失败，应答超时，请检查通信和设备状态。已完成 0/1 步";
    QTest::newRow("save not repeated") << plain << 2 << 16 << 1 << 3000
                                       << "V3 保存到设备失败，V3 保存未确认，请重新核对，未重复擦写。已完成 0/1 步";
    QTest::newRow("write") << plain << 2 << 9 << 1 << 800
                           << "V3 CAN 超时写入失败，V3 写应答超时，设备可能限制写入，请失能后重新读取。已完成 0/2 步";
    // The hint about node 1 depends on both version and node: the next row has the same version on
    // node 1 and gets the general text, and so does the write of the node id itself on node 2.
    QTest::newRow("write on V614-1203, node 2")
        << v6141203 << 2 << 9 << 1 << 800
        << "V3 CAN 超时写入失败，V614-1203 的此项写入仅对 1 号节点开放，请核对配套固件并重新读取。已完成 0/2 步";
    QTest::newRow("write on V614-1203, node 1")
        << v6141203 << 1 << 9 << 1 << 800
        << "V3 CAN 超时写入失败，V3 写应答超时，设备可能限制写入，请失能后重新读取。已完成 0/2 步";
    // Changing the node waits longer than other writes, and its failure adds the note about the
    // unconfirmed link, because the joint may already be listening under the new id.
    QTest::newRow("node write")
        << v6141203 << 2 << 8 << 1 << 3000
        << "V3 关节 ID写入失败，V3 写应答超时，设备可能限制写入，请失能后重新读取。已完成 0/2 步。"
           "链路切换未确认，请使用自动连接重新搜索节点和速率";
}

void TestDeviceServiceV3::timeouts()
{
    QFETCH(QByteArray, version);
    QFETCH(int, node);
    QFETCH(int, id);
    QFETCH(int, sends);
    QFETCH(int, timeoutMs);
    QFETCH(QString, text);

    LegacyRig rig(false, node, 60, version);
    DeviceService& s = *rig.service;
    // Saves and writes are refused without a stored read, and this one has to be done before
    // command 24 is silenced below. The read case starts without it.
    if (id != 0)
        rig.read();
    rig.wire->clearSent();
    rig.silent = {24, 16, 8, 9};
    SignalRecorder events(&s, {"systemConfigFinished"});
    if (id == 0)
        s.readParameters();
    else if (id == 16)
        s.v3Request({}, {}, true);
    else
        s.v3Request({id}, {5}, false);
    for (int n = 0; n < sends; ++n) {
        QCOMPARE(rig.wire->sent.size(), n + 1);
        QCOMPARE(Access::interval(s, "systemConfigReply"), timeoutMs);
        // Stands in for the elapsed timeout. After the last expected transmission it ends the task
        // instead of sending again.
        QVERIFY(fireTimer(s, "systemConfigReply"));
    }
    QCOMPARE(rig.wire->sent.size(), sends);
    QCOMPARE(events.last("systemConfigFinished"), (QVariantList{false, text}));
}

void TestDeviceServiceV3::failedTaskForgetsTheRead()
{
    LegacyRig rig;
    rig.read();
    DeviceService& s = *rig.service;
    rig.silent = {9};
    s.v3Request({9}, {5}, false);
    // The unanswered write fails the task, after which it is unknown what the joint holds. The
    // service therefore drops its stored read and demands a new one.
    QVERIFY(fireTimer(s, "systemConfigReply"));
    // The joint answers again from here on, so the second request can fail only because of the
    // forgotten read and not through another timeout.
    rig.silent.clear();
    rig.wire->clearSent();
    SignalRecorder events(&s, {"systemConfigFinished"});
    s.v3Request({9}, {5}, false);
    QCOMPARE(events.last("systemConfigFinished"), (QVariantList{false, QStringLiteral("请先读取当前节点的 V3 参数")}));
    QVERIFY(rig.wire->sent.isEmpty());
}

BRACKWELL_TEST_MAIN(TestDeviceServiceV3)
#include "tst_device_service_v3.moc"
