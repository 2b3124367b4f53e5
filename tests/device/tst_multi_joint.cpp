/*
 * Runs the multi-joint part of DeviceService against scripted joints and checks the frames it
 * sends, the status text it shows and the state it keeps per joint. A test issues a request, the
 * service writes frames to the wire, the bus answers them, and the outcome is read back through
 * the test access class. Apart from the last test, time stands still until a test advances it, and
 * timers run when a test fires them. The order of advancing, signalling life and firing therefore
 * decides which time limit is reached first. The last test repeats the main path over a UDP socket
 * with running timers.
 */
#include "core/device/DeviceService.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/StatusWordCatalog.h"
#include "tests/support/DeviceServiceFixture.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/FakeBus.h"
#include "tests/support/HostConfigFile.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/TestEnvironment.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace fenmoor;
using fenmoor::test::FakeAdapter;
using fenmoor::test::FakeBus;
using fenmoor::test::ScopedHostConfig;
using fenmoor::test::ScriptedJointRig;
using fenmoor::test::sessionFor;
using fenmoor::test::SignalRecorder;
using fenmoor::test::udpTransport;
using Access = fenmoor::DeviceServiceTestAccess;
using Codec = fenmoor::LegacyCanFdCodec;

namespace {

// In ascending order, as the service lists its nodes, so the list can be compared directly. The
// gaps leave ids such as 3, 7 and 9 for the tests that need a node nobody has found.
const QList<int> allJoints{1, 2, 5};

// Velocity and torque stay at their default of 0; the defaults of 20 and 1 are the gains that the
// log and readback checks expect.
Motion target(float position, float kp = 20, float kd = 1)
{
    Motion m;
    m.position = position;
    m.kp = kp;
    m.kd = kd;
    return m;
}

// Builds reply words for joint 2, which speaks big-endian; the codec's own u16 is little-endian.
QByteArray be16(std::uint16_t value)
{
    QByteArray bytes(2, Qt::Uninitialized);
    qToBigEndian<quint16>(value, bytes.data());
    return bytes;
}

// A connected service on a three-joint bus of channel 1: joint 1 (the session's
// node), joint 2 answering big-endian, joint 5 with the zero-demand stop and the
// latched capture. The multi-joint clock stands still but for advance().
struct Rig : ScriptedJointRig {
    ScopedHostConfig config;
    FakeBus bus;

    explicit Rig(int sessionNode = 1, int bitrate = 5000000)
    {
        bus.add(1);
        bus.add(2, true);
        // These bits have to be set before the scan, which reads them once and then decides how
        // joint 5 is stopped and zeroed.
        bus.add(5).capabilities = 0x03;
        create();  // the version answer serves a session node off the bus
        wire->responder = bus.responder();
        // Frozen before connecting, so that no real time enters the deadlines the tests measure.
        Access::freezeMultiClock(*service);
        DeviceSession session = sessionFor(QStringLiteral("127.0.0.7"), 1, sessionNode);
        session.bitrate = bitrate;
        connect(session);
        // A failed QVERIFY would merely return from the constructor and let the test carry on with
        // an unconnected service; qFatal ends the run.
        if (service->connectionState() != DeviceService::Connected)
            qFatal("the scripted bus did not connect");
        // Drops the frames of the connection itself, so that the counts in a test start from
        // nothing.
        clear();
    }
    // Forgets the traffic on both sides but leaves the service's own joint state and counters
    // alone. After running() the wire is empty while a joint's sent counter still stands at 1.
    void clear()
    {
        wire->clearSent();
        bus.clearCounts();
    }

    // The rate is passed with each action, even where it has no meaning, and the lists for targets
    // and follows run parallel to the nodes.
    void request(MultiAction action, QList<int> nodes = {}, QList<Motion> motions = {}, int rate = 500,
                 QList<PositionFollow> follows = {})
    {
        s().multiRequest(action, std::move(nodes), std::move(motions), rate, std::move(follows));
    }
    // The life sign of the user interface. Without one for more than 800 ms the service disables
    // the group, so tests that advance further have to call this in between.
    void keepAlive() { request(MultiAction::KeepAlive); }
    void advance(qint64 ms) { Access::advanceMultiClock(s(), ms); }
    bool maintain() { return Access::fire(s(), "multiMaintenance"); }
    void tick() { Access::tickMulti(s()); }
    QString text() { return Access::multiText(s()); }

    // Runs the scan to its end; the number of maintenance runs it took.
    int scan()
    {
        request(MultiAction::Scan);
        int runs = 0;
        // A full scan takes 36 runs, so the cap of 50 is reached just when a scan never ends; the
        // loop then stops instead of hanging the test.
        while (Access::multiScanStep(s()) != 0 && runs < 50) {
            maintain();
            ++runs;
        }
        return runs;
    }
    // A failed check inside this helper returns from the helper alone: the test is marked as
    // failed but continues.
    void enable(QList<int> nodes = allJoints)
    {
        request(MultiAction::Enable, nodes);
        for (int node : nodes)
            QVERIFY2(joint(node).enabled, qPrintable(text()));
    }
    void send(QList<int> nodes = allJoints, int rate = 500, QList<PositionFollow> follows = {})
    {
        QList<Motion> motions;
        // Joints 1, 2 and 5 get 0.5, 1 and 2.5 rad, so a target sent to the wrong joint shows up.
        for (int node : nodes)
            motions.append(target(0.5f * node));
        request(MultiAction::Send, nodes, motions, rate, follows);
    }
    // Scanned, enabled and sending at 500 Hz with one tick out.
    void running()
    {
        // The order matters: enabling accepts scanned nodes only, and the send request starts the
        // tick without sending a frame itself. Everything here happens at time 0, from which the
        // tests count their deadlines.
        scan();
        enable();
        send();
        tick();
        clear();
    }

    // Gives the live table entry, for tests that plant or watch internal state, while joint()
    // returns a copy. Both need a node that is in the table, since multiJoint gives null for
    // others.
    auto& state(int node) { return *Access::multiJoint(s(), node); }
    JointSample joint(int node) { return *Access::multiJoint(s(), node); }
    // A negative node matches any sender or receiver, so the default gathers the command across
    // the group.
    QList<CanFrame> sentOf(int command, int node = -1) const
    {
        QList<CanFrame> frames;
        for (const CanFrame& f : wire->sent)
            if (f.command == command && (node < 0 || f.node == node))
                frames.append(f);
        return frames;
    }
    // Keeps the order of sending and any repetitions, so comparing the result checks order and
    // count together.
    QList<int> nodesOf(int command) const
    {
        QList<int> nodes;
        for (const CanFrame& f : sentOf(command))
            nodes.append(f.node);
        return nodes;
    }
    // The frame is made by the service's own factory and then given the joint's id, so it arrives
    // as if that joint had answered.
    CanFrame frameFrom(int node, int command, QByteArray payload)
    {
        CanFrame frame = Access::makeFrame(s(), command, std::move(payload));
        frame.node = std::uint8_t(node);
        return frame;
    }
    // Delivers a reply that no request caused, or one at a chosen time, bypassing the scripted
    // joints.
    void inject(int node, int command, QByteArray payload)
    {
        wire->inject(frameFrom(node, command, std::move(payload)));
    }
};

// With an empty argument list, value(0) yields an invalid variant and the result is a default
// report rather than a failure.
MultiReport lastReport(const SignalRecorder& events)
{
    return events.last("multiUpdate").value(0).value<MultiReport>();
}

}  // namespace

// Commands appear as bare numbers throughout: 1 disables, 2 enables, 4 carries a motion target, 24
// is the configuration read that probes an id, 51 the joint status and 23 the status word alone.
// Set-zero is 6, or 57 for the latched form; 56 is the zero-demand stop and 58 its heartbeat.
class MultiJointTest : public QObject {
    Q_OBJECT
private slots:
    // ---- scanning -------------------------------------------------------

    void scanProbesEveryIdTwice_data()
    {
        QTest::addColumn<int>("sessionNode");
        QTest::addColumn<QList<int>>("firstPass");
        QTest::newRow("session on 1") << 1 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        // Probing starts at the session's own node and wraps from 15 back to 1.
        QTest::newRow("session on 4") << 4 << QList<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2, 3};
    }
    void scanProbesEveryIdTwice()
    {
        QFETCH(int, sessionNode);
        QFETCH(QList<int>, firstPass);
        Rig rig(sessionNode);
        SignalRecorder events(rig.service.get());
        QCOMPARE(rig.scan(), 36);  // about 0.9 s of 25 ms runs

        // Known nodes are skipped on the second pass.
        QList<int> expected = firstPass;
        // With the session on 4, the second pass probes 4, 6 to 15 and 3. These 12 follow the 15
        // of the first pass, 27 probes in total.
        for (int node : firstPass)
            if (!allJoints.contains(node))
                expected.append(node);
        QCOMPARE(rig.nodesOf(24), expected);
        QCOMPARE(Access::multiNodes(rig.s()), allJoints);
        // The order in which joints are found depends on the starting node, so the follow-up reads
        // are compared as sets, while the probes above are compared in order.
        const auto sorted = [](QList<int> nodes) {
            std::sort(nodes.begin(), nodes.end());
            return nodes;
        };
        QCOMPARE(sorted(rig.nodesOf(55)), allJoints);
        QCOMPARE(sorted(rig.nodesOf(43)), allJoints);
        QCOMPARE(sorted(rig.nodesOf(51)), allJoints);
        QVERIFY(rig.sentOf(23).isEmpty());  // every status word came with the joint status

        // The byte order is learnt per joint from its configuration reply and later governs how
        // frames to that joint are written.
        QCOMPARE(rig.joint(2).bigEndian, true);
        QCOMPARE(rig.joint(1).bigEndian, false);
        QCOMPARE(rig.joint(5).capabilities, std::uint8_t(3));
        QCOMPARE(rig.joint(2).canTimeoutMs, 50);
        QCOMPARE(rig.joint(2).controlMode, 0);
        QVERIFY(rig.joint(2).statusWordValid);
        QVERIFY(events.messages().contains("发现 J2 · CAN 超时 50 ms"));

        QCOMPARE(rig.text(), QString("当前通道发现 3 个节点 · 本档上限见已选计数"));
        // A scan is no lasting task: it leaves the service idle with its maintenance timer
        // stopped, so other operations may start.
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QVERIFY(!Access::isActive(rig.s(), "multiMaintenance"));
        const MultiReport report = lastReport(events);
        QVERIFY(!report.scanning);
        QVERIFY(!report.active);
        QCOMPARE(report.joints.size(), 3);
        QCOMPARE(report.joints.at(1).node, 2);
        QVERIFY(events.messages().contains("多关节 · 当前通道发现 3 个节点 · 本档上限见已选计数"));
    }

    void scanReadsMissingStatusWords()
    {
        Rig rig;
        rig.bus.joint(5)->answerStatus = false;
        rig.scan();
        // Joint 5 gives no status word with its joint status, so the scan asks for the word
        // separately. That goes unanswered too, and the joint stays in the table with its word
        // marked invalid.
        QCOMPARE(rig.nodesOf(23), QList<int>{5});
        QVERIFY(!rig.joint(5).statusWordValid);
    }

    void scanIgnoresStrayConfigurationReads()
    {
        Rig rig;
        rig.request(MultiAction::Scan);
        rig.maintain();  // probes node 1
        QCOMPARE(Access::multiNodes(rig.s()), QList<int>{1});
        // A marker: if the second reply rebuilt or refreshed the entry, this value would be gone.
        rig.state(1).capabilities = 2;
        // A second read of a known node (in the other byte order) changes nothing.
        rig.inject(1, 24, FakeBus::legacyRead(1, 9, true));
        QCOMPARE(rig.joint(1).bigEndian, false);
        QCOMPARE(rig.joint(1).capabilities, std::uint8_t(2));
        // A read whose byte order cannot be told creates nothing.
        rig.inject(9, 24, QByteArray(18, '\0'));
        QVERIFY(!Access::multiJoint(rig.s(), 9));
        // The scan has to be over before the last part, because a readable reply from an unknown
        // id is judged by whether a scan is running.
        while (Access::multiScanStep(rig.s()) != 0)
            rig.maintain();
        // Outside the scan a read is ignored.
        rig.inject(9, 24, FakeBus::legacyRead(9, 20, false));
        QVERIFY(!Access::multiJoint(rig.s(), 9));
    }

    void scanRefused()
    {
        Rig rig;
        // An enabled single joint blocks the scan.
        Access::setEnabled(rig.s(), true);
        SignalRecorder events(rig.service.get());
        rig.request(MultiAction::Scan);
        QVERIFY(rig.sentOf(24).isEmpty());
        QCOMPARE(rig.text(), QString("请先连接、失能并结束其他任务，再扫描当前通道"));
        // Even a refusal publishes one update, since that is how the text reaches the user
        // interface.
        QCOMPARE(events.count("multiUpdate"), 1);
        // The request is logged before it is checked, and an empty node list is written as 全部.
        QCOMPARE(events.messages().first(), QString("127.0.0.7 / CAN 1 · 手动扫描 全部"));
    }

    // ---- enabling ---------------------------------------------------------

    void enableSendsOneBatch()
    {
        Rig rig;
        rig.scan();
        SignalRecorder events(rig.service.get());
        rig.request(MultiAction::Enable, allJoints);
        QCOMPARE(events.messages().first(), QString("127.0.0.7 / CAN 1 · 请求使能 J1,J2,J5"));
        // The three enables leave as one batch. No clear() is needed after the scan, as its reads
        // do not count as batches.
        QCOMPARE(rig.wire->batches.size(), 1);
        QCOMPARE(rig.wire->batches.first().size(), 3);
        QCOMPARE(rig.nodesOf(2), allJoints);
        for (int node : allJoints) {
            QVERIFY(rig.joint(node).enabled);
            // State 2 is the running state of a joint.
            QCOMPARE(rig.joint(node).jointState, 2);
            QVERIFY(!rig.joint(node).awaitingReply);
        }
        QCOMPARE(rig.s().operation(), DeviceOperation::MultiJoint);
        QVERIFY(Access::isActive(rig.s(), "multiMaintenance"));
        // The replies arrive one after another during the send, and each confirmation overwrites
        // the text, so the last joint is the one named.
        QCOMPARE(rig.text(), QString("J5 使能已确认，尚未启动周期发送"));
    }

    void enableRefused_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QList<int>>("nodes");
        QTest::addColumn<QString>("text");
        // One joint that is not ready holds back the whole group; the healthy ones get no enable
        // either.
        QTest::newRow("control mode 3") << "mode" << allJoints << "J2 尚未就绪，请确认 MIT 模式和故障状态";
        QTest::newRow("fault word") << "fault" << allJoints << "J5 尚未就绪，请确认 MIT 模式和故障状态";
        QTest::newRow("unscanned node") << "" << QList<int>{1, 7} << "节点无效，请重新扫描";
        // The count is checked before the nodes are looked up: 3 is unscanned as well, yet the
        // text speaks of the limit of seven.
        QTest::newRow("eight nodes") << "" << QList<int>{1, 2, 3, 4, 5, 6, 7, 8}
                                     << "请选择 1～7 个已扫描节点，确认单关节任务已结束";
        QTest::newRow("no nodes") << "" << QList<int>{} << "请选择 1～7 个已扫描节点，确认单关节任务已结束";
        QTest::newRow("single joint enabled")
            << "single" << allJoints << "请选择 1～7 个已扫描节点，确认单关节任务已结束";
    }
    void enableRefused()
    {
        QFETCH(QString, setup);
        QFETCH(QList<int>, nodes);
        QFETCH(QString, text);
        Rig rig;
        // Mode and fault are set before the scan, because the service judges readiness by what the
        // scan has read.
        if (setup == "mode")
            rig.bus.joint(2)->controlMode = 3;
        if (setup == "fault")
            rig.bus.joint(5)->statusWord = 0x0001;
        rig.scan();
        // This has to follow the scan, which would itself be refused with a single joint enabled.
        if (setup == "single")
            Access::setEnabled(rig.s(), true);
        rig.clear();
        SignalRecorder events(rig.service.get());
        rig.request(MultiAction::Enable, nodes);
        QVERIFY(rig.sentOf(2).isEmpty());
        QCOMPARE(rig.text(), text);
        QCOMPARE(events.count("multiUpdate"), 1);
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
    }

    void enableRejectionInsideTheBatch()
    {
        Rig rig;
        rig.bus.joint(2)->enableError = 0x0021;
        rig.scan();
        rig.clear();
        rig.request(MultiAction::Enable, allJoints);
        // The batch went out whole; only then were the enabled joints disabled.
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{2, 2, 2, 1, 1}));
        // Joint 2 turned the enable down, so just the two joints that accepted it are disabled
        // again.
        QCOMPARE(rig.nodesOf(1), (QList<int>{1, 5}));
        QVERIFY(rig.text().startsWith("J2 使能被拒绝 · 0x0021\n"));
        // 0x0021 includes the bit 0x0001, which has to be named in the lines below the headline.
        QVERIFY(rig.text().contains("0x0001"));
        QVERIFY(!rig.joint(2).enabled);
        QCOMPARE(rig.joint(2).statusWord, std::uint16_t(0x0021));  // read big-endian
    }

    void enableTimeout()
    {
        Rig rig;
        rig.bus.joint(5)->answerEnable = false;
        rig.scan();
        rig.request(MultiAction::Enable, allJoints);
        QVERIFY(rig.joint(5).awaitingReply);
        rig.clear();
        // At 599 ms the service still waits; at 601 ms it gives up. A life sign is sent as well,
        // which keeps the page watchdog out of the picture.
        rig.advance(599);
        rig.keepAlive();
        rig.maintain();
        QVERIFY(rig.sentOf(1).isEmpty());
        rig.advance(2);
        rig.maintain();
        QCOMPARE(rig.text(), QString("使能应答超时，已请求全部失能"));
        // The silent joint is disabled too, as a missing reply does not prove that it stayed off.
        QCOMPARE(rig.nodesOf(1), allJoints);
    }

    // Mend: a batch with nothing to enable is no send failure.
    void enableOfEnabledJointsSendsNothing()
    {
        Rig rig;
        rig.running();
        SignalRecorder events(rig.service.get());
        rig.request(MultiAction::Enable, {1, 2});
        QVERIFY(rig.wire->batches.isEmpty());
        QVERIFY(rig.sentOf(1).isEmpty());
        // Joint 5 is checked as well, though it was not part of the request: the running
        // transmission must go on for the whole group.
        for (int node : allJoints)
            QVERIFY(rig.joint(node).sending);
        QVERIFY(Access::multiTickActive(rig.s()));
        QVERIFY(!rig.text().contains("失败"));
        QCOMPARE(events.count("multiUpdate"), 1);
    }

    // ---- sending -------------------------------------------------------------

    void sendAt500Hz()
    {
        Rig rig;
        rig.scan();
        rig.enable();
        SignalRecorder events(rig.service.get());
        // This request starts the tick timer; the first frames leave with the tick below, which is
        // why sent is 1 after it and not 2.
        rig.send();
        QCOMPARE(rig.text(), QString("正在下发 · 每节点 500 Hz，未自动使能"));
        QVERIFY(events.messages().contains("J2 · 500 Hz · P 1 rad / V 0 rad/s / T 0 N·m / Kp 20 / Kd 1"));
        QVERIFY(Access::multiTickActive(rig.s()));
        // 1000 ms / 500 Hz gives a tick of 2 ms.
        QCOMPARE(Access::multiTickInterval(rig.s()), 2);
        rig.clear();

        rig.tick();
        QCOMPARE(rig.wire->batches.size(), 1);
        QCOMPARE(rig.nodesOf(4), allJoints);
        // Every joint reads back its own target, the big-endian one included.
        for (int node : allJoints) {
            // This is what the scripted joint decoded in its own byte order, so it covers the
            // whole path from request to drive.
            QCOMPARE(rig.bus.joint(node)->lastTarget.position, 0.5f * node);
            QCOMPARE(rig.bus.joint(node)->lastTarget.kp, 20.f);
        }
        QCOMPARE(rig.sentOf(4, 2).first().payload.left(4), QByteArray::fromHex("3f800000"));  // 1.0f big-endian
        // A little-endian joint gets the codec's payload unchanged.
        QCOMPARE(rig.sentOf(4, 1).first().payload, Codec::motion(target(0.5f)));
        for (int node : allJoints) {
            QCOMPARE(rig.joint(node).sent, 1);
            QCOMPARE(rig.joint(node).received, 1);
            QCOMPARE(rig.joint(node).feedback.position, 0.5f * node);
        }

        // Each report carries the feedback since the one before.
        rig.tick();
        rig.keepAlive();
        events.clear();
        rig.maintain();
        MultiReport report = lastReport(events);
        QVERIFY(report.active);
        QCOMPARE(report.joints.size(), 3);
        // Two ticks have passed and no maintenance run came between them, so the first report
        // holds two samples. The next holds one, and a run without a tick in between holds none.
        QCOMPARE(report.joints.at(1).feedbackSamples.size(), 2);
        QCOMPARE(report.joints.at(1).sentTargets.size(), 2);
        QCOMPARE(report.joints.at(1).sentTargets.first().position, 1.0f);
        rig.tick();
        rig.maintain();
        report = lastReport(events);
        QCOMPARE(report.joints.at(1).feedbackSamples.size(), 1);
        rig.maintain();
        QCOMPARE(lastReport(events).joints.at(1).feedbackSamples.size(), 0);
        QCOMPARE(events.count("multiUpdate"), 3);  // every maintenance run reports
    }

    // Targets are logged in the shortest 'g' form of the float that travels.
    void sendLogsTargets_data()
    {
        QTest::addColumn<float>("position");
        QTest::addColumn<float>("velocity");
        QTest::addColumn<float>("torque");
        QTest::addColumn<float>("kp");
        QTest::addColumn<float>("kd");
        QTest::addColumn<QString>("line");
        // The value is formatted as a float. Widened to double first, 0.1 would print as
        // 0.10000000149011612.
        QTest::newRow("plain") << 0.1f << -2.5f << 0.f << 20.f << 1.f
                               << "J1 · 500 Hz · P 0.1 rad / V -2.5 rad/s / T 0 N·m / Kp 20 / Kd 1";
        // The 'g' form keeps 0.0001 in plain digits and turns to an exponent below that, hence
        // 1e-05.
        QTest::newRow("small") << 0.0001f << 0.0005f << 1e-05f << 1000.f << 0.5f
                               << "J1 · 500 Hz · P 0.0001 rad / V 0.0005 rad/s / T 1e-05 N·m / Kp 1000 / Kd 0.5";
    }
    void sendLogsTargets()
    {
        QFETCH(float, position);
        QFETCH(float, velocity);
        QFETCH(float, torque);
        QFETCH(float, kp);
        QFETCH(float, kd);
        QFETCH(QString, line);
        Rig rig;
        rig.scan();
        SignalRecorder events(rig.service.get());
        Motion m;
        m.position = position;
        m.velocity = velocity;
        m.torque = torque;
        m.kp = kp;
        m.kd = kd;
        // Joint 1 was never enabled: sending is accepted regardless and does not enable it.
        rig.request(MultiAction::Send, {1}, {m}, 500);
        QVERIFY2(rig.joint(1).sending, qPrintable(rig.text()));
        QVERIFY2(events.messages().contains(line), qPrintable(events.messages().join('|')));
    }

    void sendRefused_data()
    {
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QList<int>>("nodes");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("text");  // empty: accepted
        // The rows bracket the budget in frames per second. At 5 Mbit/s 2 × 1000 passes and 3 ×
        // 1000 does not; at 8 Mbit/s 3 × 1000 passes.
        const QString budget = "超出当前总线的下发预算，请降低频率或减少节点";
        // clang-format off
        QTest::newRow("3 at 1000 Hz on 5M") << 5000000 << 1000 << allJoints << "" << budget;
        QTest::newRow("3 at 500 Hz on 5M") << 5000000 << 500 << allJoints << "" << "";
        QTest::newRow("2 at 1000 Hz on 5M") << 5000000 << 1000 << QList<int>{1, 2} << "" << "";
        QTest::newRow("3 at 1000 Hz on 8M") << 8000000 << 1000 << allJoints << "" << "";
        QTest::newRow("3 at 250 Hz on 8M") << 8000000 << 250 << allJoints << "" << "";
        QTest::newRow("rate 300") << 5000000 << 300 << allJoints << "" << "目标或频率无效";
        QTest::newRow("missing target") << 5000000 << 500 << allJoints << "short" << "目标或频率无效";
        QTest::newRow("listed twice") << 5000000 << 500 << QList<int>{1, 2, 1} << "" << "节点无效，请重新扫描";
        QTest::newRow("kp above 1023") << 5000000 << 500 << allJoints << "kp" << "J1 目标越界";
        QTest::newRow("position above 100") << 5000000 << 500 << allJoints << "position" << "J1 目标越界";
        QTest::newRow("not finite") << 5000000 << 500 << allJoints << "nan" << "J1 目标越界";
        // Amplitude 10 at 2 Hz has a peak velocity of 2π · 2 · 10, about 126 rad/s.
        QTest::newRow("follow too fast") << 5000000 << 500 << allJoints << "fast"
                                         << "J1 需等待停止应答或检查跟随幅值、频率及偏置";
        // A follow needs a frequency above 0, whereas a motion program for a single joint accepts
        // 0 Hz.
        QTest::newRow("follow frequency 0") << 5000000 << 500 << allJoints << "still"
                                            << "J1 需等待停止应答或检查跟随幅值、频率及偏置";
        // Offset 99.8 and amplitude 0.5 are each within 100 rad, but the peak of 100.3 is not.
        QTest::newRow("follow beyond 100 rad") << 5000000 << 500 << allJoints << "far"
                                               << "J1 需等待停止应答或检查跟随幅值、频率及偏置";
        // clang-format on
    }
    void sendRefused()
    {
        QFETCH(int, bitrate);
        QFETCH(int, rate);
        QFETCH(QList<int>, nodes);
        QFETCH(QString, change);
        QFETCH(QString, text);
        Rig rig(1, bitrate);
        rig.scan();
        QList<Motion> motions;
        QList<PositionFollow> follows;
        // Starts from a request that would pass, with a disabled follow per node; the changes
        // below then spoil a single aspect of it.
        for (int i = 0; i < nodes.size(); ++i) {
            motions.append(target(0.1f));
            follows.append(PositionFollow{});
        }
        // Valid as it stands. It reaches the request only in the cases that assign it to the first
        // node.
        PositionFollow follow;
        follow.enabled = true;
        follow.amplitude = 0.5;
        follow.frequency = 1;
        if (change == "short")
            motions.removeLast();
        else if (change == "kp")
            motions[0].kp = 1024;
        else if (change == "position")
            motions[0].position = 100.5f;
        else if (change == "nan")
            motions[0].velocity = std::nanf("");
        else if (change == "fast")
            follow.amplitude = 10, follow.frequency = 2, follows[0] = follow;
        else if (change == "still")
            follow.frequency = 0, follows[0] = follow;
        else if (change == "far")
            follow.offset = 99.8, follows[0] = follow;
        rig.clear();
        rig.request(MultiAction::Send, nodes, motions, rate, follows);
        if (text.isEmpty()) {
            QCOMPARE(rig.text(), QString("正在下发 · 每节点 %1 Hz，未自动使能").arg(rate));
            QCOMPARE(Access::multiTickInterval(rig.s()), 1000 / rate);
            for (int node : nodes)
                QVERIFY(rig.joint(node).sending);
        } else {
            QCOMPARE(rig.text(), text);
            QVERIFY(!Access::multiTickActive(rig.s()));
            // One bad target stops the request before it touches a joint, so the group never
            // starts in part.
            for (int node : allJoints)
                QVERIFY(!rig.joint(node).sending);
            QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        }
    }

    void budgetCountsJointsAlreadySending()
    {
        Rig rig;
        rig.scan();
        rig.send({1, 2}, 1000);
        QVERIFY(rig.joint(2).sending);
        // Two joints already use 2000 frames per second; the third would bring the total to 3000,
        // which this bus does not allow.
        rig.send({5}, 1000);
        QCOMPARE(rig.text(), QString("超出当前总线的下发预算，请降低频率或减少节点"));
        QVERIFY(!rig.joint(5).sending);
        rig.send({5}, 500);
        QVERIFY(rig.joint(5).sending);
        // There is one tick for the group, so accepting joint 5 at 500 Hz also slows joints 1 and
        // 2, for 1500 frames per second in total.
        QCOMPARE(Access::multiTickInterval(rig.s()), 2);
    }

    void sineFollowKeepsItsPhase()
    {
        Rig rig;
        rig.scan();
        rig.enable();
        PositionFollow follow;
        follow.enabled = true;
        follow.amplitude = 0.5;
        follow.frequency = 1;
        follow.offset = 0.25;
        // The sine replaces the position of the fixed target, while the gains still come from it.
        rig.send({1}, 500, {follow});
        rig.clear();
        // 25 steps of 10 ms are 250 ms, short enough to need no life sign.
        for (int i = 0; i < 25; ++i) {  // a quarter period
            rig.advance(10);
            rig.tick();
        }
        QCOMPARE(rig.sentOf(4).size(), 25);
        // At the quarter period the sine is at its peak: 0.25 + 0.5 = 0.75 rad, with the velocity
        // near 0.
        QVERIFY(std::abs(rig.joint(1).target.position - 0.75f) < 0.01f);
        QVERIFY(std::abs(rig.joint(1).target.velocity) < 0.1f);
        QCOMPARE(rig.joint(1).target.kp, 20.f);

        // Same frequency, new amplitude: the phase stays.
        follow.amplitude = 1.0;
        rig.send({1}, 500, {follow});
        rig.tick();
        // With the phase kept, the new amplitude gives 0.25 + 1.0 = 1.25 rad. A restarted sine
        // would be back at 0.25 rad.
        QVERIFY(std::abs(rig.joint(1).target.position - 1.25f) < 0.01f);
        // A new frequency starts the sine again.
        follow.frequency = 2;
        rig.send({1}, 500, {follow});
        rig.tick();
        QVERIFY(std::abs(rig.joint(1).target.position - 0.25f) < 0.02f);
        // At the start of the sine the velocity is at its peak, 2π · 2 Hz · 1.0, which is 4π or
        // about 12.6 rad/s.
        QVERIFY(std::abs(rig.joint(1).target.velocity - float(4 * std::numbers::pi)) < 0.1f);
        QVERIFY(std::abs(rig.bus.joint(1)->lastTarget.position - rig.joint(1).target.position) < 1e-6f);
    }

    // ---- stopping -------------------------------------------------------------

    void stopSendingWithAllZero()
    {
        Rig rig;
        rig.running();
        rig.request(MultiAction::StopSending, {1});
        // Joint 1 lacks the zero-demand stop, so it is stopped by one motion frame with position,
        // velocity, torque and both gains at 0.
        QCOMPARE(rig.sentOf(4, 1).size(), 1);
        QCOMPARE(rig.sentOf(4, 1).first().payload, QByteArray(16, '\0'));
        QCOMPARE(rig.text(), QString("J1 已发送全零并停发，未请求失能 · 驱动 CAN 超时 50 ms 后可能失能"));
        // The joint answers within the request, so the wait for the reply is already over here.
        QVERIFY(!rig.joint(1).awaitingZeroDemand);
        QVERIFY(rig.joint(1).stopped);
        QVERIFY(!rig.joint(1).sending);
        // Stopping the transmission is not a disable; the joint stays enabled until its drive
        // times out.
        QVERIFY(rig.joint(1).enabled);
        QVERIFY(rig.joint(2).sending);
        rig.tick();
        QCOMPARE(rig.sentOf(4, 1).size(), 1);  // nothing more to the stopped joint
        QCOMPARE(rig.sentOf(4, 2).size(), 1);
    }

    // An all-zero target is a position of 0 to a drive outside MIT mode: a joint
    // read in another mode (never enabled or sent to from here, its joint
    // state unread) gets no stop frame.
    void stopSendingLeavesNonMitJointAlone()
    {
        Rig rig;
        rig.bus.joint(2)->controlMode = 7;
        // Without a status reply the joint state stays unread at 0, which leaves the control mode
        // as the sole sign that the joint must not get the frame.
        rig.bus.joint(2)->answerStatus = false;
        rig.scan();
        QCOMPARE(rig.joint(2).controlMode, 7);
        QCOMPARE(rig.joint(2).jointState, 0);
        rig.clear();
        SignalRecorder events(rig.service.get());
        rig.request(MultiAction::StopSending, {2});
        QVERIFY(rig.wire->sent.isEmpty());
        QVERIFY(!rig.joint(2).awaitingZeroDemand);
        QCOMPARE(rig.text(), QString("J2 尚未就绪，请确认 MIT 模式和故障状态"));
        QCOMPARE(events.count("multiUpdate"), 1);
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
    }

    void stopSendingResendsAllZeroOnce()
    {
        Rig rig;
        rig.running();
        // Silenced after running(), so the earlier tick was answered and the missing reply is that
        // of the stop.
        rig.bus.joint(1)->answerMotion = false;
        SignalRecorder events(rig.service.get());
        rig.request(MultiAction::StopSending, {1});
        QCOMPARE(rig.text(), QString("J1 已停止周期下发，等待零给定应答"));
        // By 66 ms the wait for the reply is over and the zero frame goes out again. The wait then
        // starts anew and, after the same time, ends in a disable of the group.
        rig.advance(66);
        rig.keepAlive();
        rig.maintain();
        QVERIFY(events.messages().contains("J1 · 停止应答缺失，补发全零给定"));
        QCOMPARE(rig.sentOf(4, 1).size(), 2);
        QVERIFY(rig.sentOf(1).isEmpty());
        rig.advance(66);
        rig.maintain();
        QCOMPARE(rig.text(), QString("J1 停止反馈超时，已请求全部失能"));
        QCOMPARE(rig.nodesOf(1), allJoints);
        // Both zero frames went unanswered and both count as lost.
        QCOMPARE(rig.joint(1).lost, 2);
    }

    void zeroDemandStop_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("hold");
        QTest::addColumn<int>("token");
        QTest::addColumn<int>("interval");  // heartbeat period; 0 none; -1 refused
        // The heartbeat period is a quarter of the hold time, at most 40 ms: 100 gives 25, 12
        // gives 3, and 200 gives 40 instead of 50.
        QTest::newRow("hold 100") << 0 << 100 << 0x1234 << 25;
        QTest::newRow("hold 200") << 0 << 200 << 0x1234 << 40;
        QTest::newRow("hold 12") << 0 << 12 << 0x0102 << 3;
        // A hold time of 0 is a valid answer that asks for no heartbeats, unlike a token of 0 or a
        // status other than 0, which count as no confirmation.
        QTest::newRow("hold 0") << 0 << 0 << 0x1234 << 0;
        QTest::newRow("token 0") << 0 << 100 << 0 << -1;
        QTest::newRow("status 1") << 1 << 100 << 0x1234 << -1;
    }
    void zeroDemandStop()
    {
        QFETCH(int, status);
        QFETCH(int, hold);
        QFETCH(int, token);
        QFETCH(int, interval);
        Rig rig;
        // A reference into the bus, so that these settings change the joint's own answers; they
        // are in place before the stop is requested.
        FakeBus::Joint& five = *rig.bus.joint(5);
        five.zeroDemandStatus = status;
        five.zeroDemandHold = hold;
        five.zeroDemandToken = std::uint16_t(token);
        rig.running();
        rig.request(MultiAction::StopSending, {5});
        QCOMPARE(rig.sentOf(56, 5).size(), 1);
        QCOMPARE(rig.sentOf(56, 5).first().payload, QByteArray(16, '\0'));
        // The special stop replaces the all-zero motion frame and is not sent in addition to it.
        QVERIFY(rig.sentOf(4, 5).isEmpty());
        if (interval < 0) {
            QCOMPARE(rig.text(), QString("零给定未确认，已请求失能"));
            // An unconfirmed stop disables the joint concerned and leaves the others running.
            QCOMPARE(rig.nodesOf(1), QList<int>{5});
            QVERIFY(rig.sentOf(58).isEmpty());
            return;
        }
        QCOMPARE(rig.text(), QString("J5 零给定已确认，已停发"));
        QVERIFY(!rig.joint(5).awaitingZeroDemand);
        if (interval == 0) {
            QVERIFY(rig.sentOf(58).isEmpty());
            QVERIFY(!Access::isActive(rig.s(), "multiHeartbeat"));
            return;
        }
        // The token goes back little-endian at once and then every period.
        QCOMPARE(rig.sentOf(58, 5).size(), 1);
        QCOMPARE(rig.sentOf(58, 5).first().payload, Codec::u16(std::uint16_t(token)));
        QCOMPARE(Access::interval(rig.s(), "multiHeartbeat"), interval);
        rig.advance(interval - 1);
        QVERIFY(Access::fire(rig.s(), "multiHeartbeat"));
        QCOMPARE(rig.sentOf(58, 5).size(), 1);
        // Fired 1 ms early, the timer sends nothing and sets itself to the remaining 1 ms instead
        // of a whole period.
        QCOMPARE(Access::interval(rig.s(), "multiHeartbeat"), 1);
        rig.advance(1);
        QVERIFY(Access::fire(rig.s(), "multiHeartbeat"));
        QCOMPARE(rig.sentOf(58, 5).size(), 2);
        // Sending again ends the heartbeats.
        rig.send({5});
        rig.advance(interval);
        // The timer is still armed after the new send request. Its next run finds no joint left to
        // serve, sends nothing and stops itself.
        QVERIFY(Access::fire(rig.s(), "multiHeartbeat"));
        QCOMPARE(rig.sentOf(58, 5).size(), 2);
        QVERIFY(!Access::isActive(rig.s(), "multiHeartbeat"));
    }

    void disableNodeKeepsSending_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("resumes");
        // DisableNode takes the power away but keeps the transmission and its sine; StopAndDisable
        // ends both.
        QTest::newRow("disable node") << int(MultiAction::DisableNode) << true;
        QTest::newRow("stop and disable") << int(MultiAction::StopAndDisable) << false;
    }
    void disableNodeKeepsSending()
    {
        QFETCH(int, action);
        QFETCH(bool, resumes);
        Rig rig;
        rig.scan();
        rig.enable();
        PositionFollow follow;
        follow.enabled = true;
        follow.amplitude = 0.5;
        follow.frequency = 1;
        rig.send({2}, 500, {follow});
        rig.tick();
        rig.clear();
        rig.request(MultiAction(action), {2});
        QCOMPARE(rig.nodesOf(1), QList<int>{2});
        QVERIFY(!rig.joint(2).enabled);
        QCOMPARE(rig.joint(2).sending, resumes);
        QCOMPARE(rig.state(2).follow.enabled, resumes);
        // Joint 2 is the sole sender, so the tick runs on exactly when that joint does.
        QCOMPARE(Access::multiTickActive(rig.s()), resumes);
        if (resumes)
            QCOMPARE(rig.text(), QString("J2 已失能，周期发送保持"));
        else
            QCOMPARE(rig.text(), QString("已停止下发，等待失能确认"));
    }

    void disableRetries()
    {
        Rig rig;
        rig.scan();
        rig.enable();
        // -1 makes the joint ignore disables without end, while a positive number ignores that
        // many.
        rig.bus.joint(1)->ignoreDisables = -1;
        rig.clear();
        SignalRecorder events(rig.service.get());
        rig.request(MultiAction::StopAndDisable, {1});
        QCOMPARE(rig.sentOf(1, 1).size(), 1);
        // A disable reply other than {0} is not a confirmation.
        rig.inject(1, 1, QByteArray(1, '\1'));
        QVERIFY(rig.joint(1).awaitingReply);
        // Retries are due 180 ms after the attempt before: nothing at 179 ms, one more frame at
        // 180 ms, up to four attempts.
        for (int attempt = 2; attempt <= 4; ++attempt) {
            rig.advance(179);
            // The attempts together take longer than 800 ms, so without life signs the page
            // watchdog would step in and disable the other joints.
            rig.keepAlive();
            rig.maintain();
            QCOMPARE(rig.sentOf(1, 1).size(), attempt - 1);
            rig.advance(1);
            rig.maintain();
            QCOMPARE(rig.sentOf(1, 1).size(), attempt);
        }
        // The fourth attempt gets its own 180 ms before the joint is reported as unconfirmed.
        QVERIFY(!rig.joint(1).disableUnconfirmed);
        rig.advance(180);
        rig.keepAlive();
        rig.maintain();
        QCOMPARE(rig.sentOf(1, 1).size(), 4);
        QVERIFY(rig.joint(1).disableUnconfirmed);
        QCOMPARE(rig.text(), QString("J1 失能未确认，请检查设备并重试失能"));
        rig.advance(180);
        rig.maintain();
        // A further run after giving up neither sends again nor repeats the message.
        QCOMPARE(events.messages().count("多关节 · J1 失能未确认，请检查设备并重试失能"), 1);
        QVERIFY(rig.joint(2).enabled);  // the others are untouched
    }

    // Mend: a latched set-zero time-out still sends the retries counted before.
    void latchedSetZeroTimeoutSendsQueuedRetries()
    {
        Rig rig;
        rig.scan();
        rig.enable({5});
        // Joint 5 never answers the set-zero written at 0 ms, so it runs into its limit at 3000
        // ms.
        rig.bus.joint(5)->answerSetZero = false;
        rig.bus.joint(1)->ignoreDisables = -1;
        rig.request(MultiAction::SetZero, {5});
        QVERIFY(rig.joint(5).zeroing);
        rig.clear();
        // Places the first disable of joint 1 at 2820 ms; its retry, 180 ms later, falls into the
        // same maintenance run as the set-zero limit.
        rig.advance(2820);
        rig.keepAlive();
        rig.request(MultiAction::StopAndDisable, {1});  // due again at 3000 ms, with the set-zero
        rig.advance(180);
        rig.keepAlive();
        rig.maintain();
        QCOMPARE(rig.text(), QString("J5 设零未确认，请检查关节，不自动重复写入"));
        // The retry has been counted and must also have reached the bus, as the next line checks;
        // a count without a frame would use up an attempt.
        QCOMPARE(rig.state(1).attempts, 2);
        QCOMPARE(rig.bus.count(1, 1), 2);
        QCOMPARE(rig.bus.count(5, 1), 1);  // the latched form disables
        // Attempts three and four follow at 3180 and 3360 ms, so the set-zero time-out has not
        // upset the schedule.
        for (int attempt = 3; attempt <= 4; ++attempt) {
            rig.advance(180);
            rig.keepAlive();
            rig.maintain();
            QCOMPARE(rig.state(1).attempts, attempt);
            QCOMPARE(rig.bus.count(1, 1), attempt);
        }
        rig.advance(180);
        rig.maintain();
        QCOMPARE(rig.text(), QString("J1 失能未确认，请检查设备并重试失能"));
        QCOMPARE(rig.bus.count(1, 1), 4);
    }

    // ---- set-zero -------------------------------------------------------------

    void setZero_data()
    {
        QTest::addColumn<int>("node");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("disables");
        // A disabled joint is zeroed with command 6, an enabled one with the latched command 57.
        // The same code can mean different things in the two forms, so the texts differ.
        QTest::newRow("home ok") << 2 << false << 0 << "J2 设零成功" << false;
        QTest::newRow("home too often") << 2 << false << 2 << "J2 设零过于频繁" << false;
        QTest::newRow("home failed") << 2 << false << 1 << "J2 设零失败，请确认静止、失能" << false;
        QTest::newRow("latched ok") << 5 << true << 0 << "J5 双编锁存设零成功，已失能" << false;
        // Here the joint has already gone off and merely the saving failed, so no disable follows.
        // After a failed latch, in the next row, it may still be on and is disabled.
        QTest::newRow("latched not saved") << 5 << true << 3 << "J5 已失能，零点保存失败" << false;
        QTest::newRow("latch failed") << 5 << true << 1 << "J5 锁存失败，已请求失能，未重新写入" << true;
    }
    void setZero()
    {
        QFETCH(int, node);
        QFETCH(bool, enabled);
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(bool, disables);
        Rig rig;
        // Both forms get the code, but a test uses one of them, chosen by whether the joint is
        // enabled.
        rig.bus.joint(node)->setHomeCode = code;
        rig.bus.joint(node)->captureCode = code;
        rig.scan();
        if (enabled)
            rig.enable({node});
        rig.clear();
        rig.request(MultiAction::SetZero, {node});
        if (enabled) {
            QCOMPARE(rig.sentOf(57, node).size(), 1);
            QCOMPARE(rig.sentOf(57, node).first().payload, QByteArray("LTCH"));
            QVERIFY(rig.sentOf(6).isEmpty());
        } else {
            QCOMPARE(rig.sentOf(6, node).size(), 1);
            QVERIFY(rig.sentOf(6, node).first().payload.isEmpty());
        }
        QCOMPARE(rig.text(), text);
        QVERIFY(!rig.joint(node).zeroing);
        QCOMPARE(rig.sentOf(1, node).size(), disables ? 1 : 0);
        // The latched form leaves the joint disabled by itself, without a disable command on the
        // wire.
        if (enabled && !disables)
            QVERIFY(!rig.joint(node).enabled);
    }

    void setZeroRefused_data()
    {
        QTest::addColumn<QList<int>>("enable");
        QTest::addColumn<QList<int>>("nodes");
        QTest::addColumn<QString>("text");
        // Joint 1 has no latched capture, so it cannot be zeroed while enabled.
        QTest::newRow("no latched capture")
            << QList<int>{1} << QList<int>{1} << "当前固件未确认支持卸力前锁存，请在失能状态设零";
        // An enabled neighbour is enough for a refusal, even though joint 2 itself is off.
        QTest::newRow("another joint enabled")
            << QList<int>{1} << QList<int>{2} << "设零前请结束其他节点任务并确认本关节静止";
        QTest::newRow("two joints") << QList<int>{} << QList<int>{1, 2} << "请选择一个已扫描关节";
        QTest::newRow("unscanned") << QList<int>{} << QList<int>{3} << "请选择一个已扫描关节";
    }
    void setZeroRefused()
    {
        QFETCH(QList<int>, enable);
        QFETCH(QList<int>, nodes);
        QFETCH(QString, text);
        Rig rig;
        rig.scan();
        if (!enable.isEmpty())
            rig.enable(enable);
        rig.clear();
        rig.request(MultiAction::SetZero, nodes);
        QCOMPARE(rig.text(), text);
        QVERIFY(rig.sentOf(6).isEmpty());
        QVERIFY(rig.sentOf(57).isEmpty());
    }

    void setZeroTimeout_data()
    {
        QTest::addColumn<bool>("latched");
        QTest::newRow("set home") << false;
        QTest::newRow("latched capture") << true;
    }
    void setZeroTimeout()
    {
        QFETCH(bool, latched);
        Rig rig;
        rig.bus.joint(5)->answerSetZero = false;
        rig.scan();
        if (latched)
            rig.enable({5});
        rig.request(MultiAction::SetZero, {5});
        // Cleared after the request, so that the first write is not taken for a repetition below.
        rig.clear();
        rig.advance(2999);
        rig.keepAlive();
        rig.maintain();
        QVERIFY(rig.joint(5).zeroing);
        // The limit is inclusive: at exactly 3000 ms the set-zero counts as unanswered.
        rig.advance(1);
        rig.maintain();
        QCOMPARE(rig.text(), QString("J5 设零未确认，请检查关节，不自动重复写入"));
        QVERIFY(!rig.joint(5).zeroing);
        // In the latched form the joint was enabled and its state is now unknown, so it is
        // disabled; in the plain form it was off already.
        QCOMPARE(rig.sentOf(1, 5).size(), latched ? 1 : 0);
        QCOMPARE(rig.sentOf(6).size() + rig.sentOf(57).size(), 0);  // never written again
    }

    // ---- watchdogs ------------------------------------------------------------

    void pageWatchdogWhileSending()
    {
        Rig rig;
        rig.running();
        for (int i = 0; i < 8; ++i) {  // 800 ms of life signs
            rig.advance(100);
            rig.keepAlive();
            rig.tick();
        }
        // Eight ticks to three joints make 24 frames, none of them held back by a watchdog.
        QCOMPARE(rig.sentOf(4).size(), 24);
        rig.clear();
        rig.advance(100);
        rig.tick();
        QCOMPARE(rig.sentOf(4).size(), 3);
        rig.clear();
        // With the 100 ms before, this makes 801 ms without a life sign. The feedback is overdue
        // by now too, and the text shows that the page limit is the one acted on.
        rig.advance(701);
        rig.tick();
        QCOMPARE(rig.text(), QString("界面响应超时，已请求全部失能"));
        // The check comes before the sending, so the tick that finds the page silent gives out no
        // further target.
        QVERIFY(rig.sentOf(4).isEmpty());
        QCOMPARE(rig.nodesOf(1), allJoints);
        QVERIFY(!Access::multiTickActive(rig.s()));
    }

    void pageWatchdogWhileIdle()
    {
        Rig rig;
        rig.scan();
        rig.enable();
        // Keeps the shutdown unfinished, so that the state in between can be examined.
        rig.bus.joint(1)->ignoreDisables = -1;
        rig.clear();
        // 800 ms is still within the limit and 801 ms is not. With no tick running, it is the
        // maintenance run that notices.
        rig.advance(800);
        rig.maintain();
        QVERIFY(rig.sentOf(1).isEmpty());
        rig.advance(1);
        rig.maintain();
        QCOMPARE(rig.text(), QString("界面响应超时，已请求全部失能"));
        QVERIFY(Access::multiStopping(rig.s()));
        QCOMPARE(rig.nodesOf(1), allJoints);
        // Refused until everything is idle.
        rig.request(MultiAction::Enable, {2});
        QCOMPARE(rig.text(), QString("请选择 1～7 个已扫描节点，确认单关节任务已结束"));
        QVERIFY(!rig.joint(2).enabled);
        // The missing confirmation arrives late; the next maintenance run then finds the group off
        // and ends the task.
        rig.inject(1, 1, QByteArray(1, '\0'));
        rig.maintain();
        QVERIFY(!Access::multiStopping(rig.s()));
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
    }

    void feedbackWatchdog()
    {
        Rig rig;
        rig.running();
        rig.bus.joint(2)->answerMotion = false;
        rig.advance(100);
        rig.keepAlive();
        rig.tick();  // t = 100: the last reply of J2 came at 0
        // The limit is exclusive: a reply 150 ms old still passes, and 151 ms trips the watchdog.
        rig.advance(50);
        rig.tick();  // 150 ms: not yet
        QCOMPARE(rig.sentOf(4).size(), 6);
        rig.clear();
        rig.advance(1);
        rig.tick();
        QCOMPARE(rig.text(), QString("J2 反馈超时，已请求全部失能"));
        QVERIFY(rig.sentOf(4).isEmpty());
        QCOMPARE(rig.nodesOf(1), allJoints);
        // Its frames in flight expire as lost.
        rig.advance(50);
        rig.maintain();
        // The two unanswered frames left at 100 and 150 ms, and at 201 ms both are past their
        // time, the younger at an age of 51 ms.
        QCOMPARE(rig.joint(2).lost, 2);
        // One frame from running() and two from the ticks above; the tick that tripped the
        // watchdog sent none.
        QCOMPARE(rig.joint(2).sent, 3);
        QCOMPARE(rig.joint(2).received, 1);
    }

    void lateMotionReplyIsLost()
    {
        Rig rig;
        rig.scan();
        rig.enable({1});
        rig.bus.joint(1)->answerMotion = false;
        rig.send({1});
        rig.tick();
        // The frame is 60 ms old by now and has expired, so the reply below matches nothing and
        // the frame counts as lost.
        rig.advance(60);
        const QByteArray reply = FakeBus::feedback(target(0.5f), false);
        rig.inject(1, 4, reply);
        QCOMPARE(rig.joint(1).lost, 1);
        QCOMPARE(rig.joint(1).received, 0);
        rig.tick();
        rig.advance(10);
        // The same bytes are accepted this time, as they come 10 ms after a fresh frame.
        rig.inject(1, 4, reply);
        QCOMPARE(rig.joint(1).received, 1);
        QCOMPARE(rig.joint(1).lost, 1);
    }

    void sendFailureUndoesBookkeeping()
    {
        Rig rig;
        rig.running();
        // Makes the next batch of motion frames fail; the disables that follow still get through.
        rig.wire->failSends(4, 1);
        rig.tick();
        QCOMPARE(rig.text(), QString("下发失败，已请求全部失能"));
        QCOMPARE(rig.joint(1).sent, 1);  // the tick of running() only
        // The failed frames must leave the list of frames in flight, or they would later expire
        // and be counted as lost.
        QVERIFY(rig.state(1).sentFrames.empty());
        QCOMPARE(rig.nodesOf(1), allJoints);
    }

    void statisticsEveryFiveSeconds()
    {
        Rig rig;
        rig.running();  // the scan started the clock: the first lines are due at 5 s
        SignalRecorder events(rig.service.get());
        // 10 ms short of five seconds, when the lines must not have appeared yet.
        rig.advance(4990);
        rig.keepAlive();
        rig.maintain();
        QVERIFY(!events.messages().contains("J1 · 500 Hz · 发送 1 接收 1 超时 0 在途 0"));
        rig.advance(10);
        rig.maintain();
        QVERIFY(events.messages().contains("J1 · 500 Hz · 发送 1 接收 1 超时 0 在途 0"));
        QVERIFY(events.messages().contains("J5 · 500 Hz · 发送 1 接收 1 超时 0 在途 0"));
    }

    void livenessFollowsTheSessionJointsReplies()
    {
        // While the session's joint is driven, its motion replies stand for the
        // liveness probe; once they are a second old, the misses count.
        Rig rig;
        rig.running();
        // A probe would now fail, so staying connected shows that the motion replies alone are
        // relied on.
        rig.bus.joint(1)->answerStatus = false;
        for (int i = 0; i < 5; ++i)
            QVERIFY(Access::fire(rig.s(), "liveness"));
        QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
        // No probe has been sent at all while the replies are fresh.
        QVERIFY(rig.sentOf(22).isEmpty());
        QVERIFY(rig.sentOf(23).isEmpty());

        // The last motion reply dates from time 0 and is now a full second old, too old to stand
        // for a probe.
        rig.advance(1000);
        SignalRecorder events(rig.service.get());
        // Two misses are tolerated; the third one starts the recovery.
        for (int i = 0; i < 2; ++i)
            QVERIFY(Access::fire(rig.s(), "liveness"));
        QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
        QVERIFY(Access::fire(rig.s(), "liveness"));
        QCOMPARE(rig.s().connectionState(), DeviceService::Recovering);
        QVERIFY(events.messages().contains(QStringLiteral("设备离线 · 连续三个检测周期未收到目标应答 · ")
                                           + rig.s().address().key()));
    }

    // ---- status words -----------------------------------------------------

    void statusWordsActOnTheGroup_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("jointState");
        QTest::addColumn<int>("word");
        QTest::addColumn<QList<int>>("disabled");
        QTest::addColumn<QString>("text");
        QTest::newRow("CAN time-out after stop")
            << 23 << 0 << 0x0020 << QList<int>{2} << "J2 停发后驱动 CAN 超时，正在确认该节点失能";
        // 0x0021 contains the expected time-out bit 0x0020 and one more. The additional bit makes
        // it a fault of the group instead of the normal consequence of stopping.
        QTest::newRow("other fault") << 23 << 0 << 0x0021 << allJoints << "J2 报告故障，已请求全部失能";
        // The word is clean, but state 0 says the joint has left operation, and that is enough to
        // disable the group.
        QTest::newRow("left running") << 51 << 0 << 0 << allJoints << "J2 已退出运行，已停止下发并请求全部失能";
        // Nothing happens, so the text is still the one left by the stop request.
        QTest::newRow("still running") << 51 << 2 << 0 << QList<int>{}
                                       << "J2 已发送全零并停发，未请求失能 · 驱动 CAN 超时 50 ms 后可能失能";
    }
    void statusWordsActOnTheGroup()
    {
        QFETCH(int, command);
        QFETCH(int, jointState);
        QFETCH(int, word);
        QFETCH(QList<int>, disabled);
        QFETCH(QString, text);
        Rig rig;
        rig.running();
        // Stopping joint 2 first is what makes a CAN time-out expected; the other two joints keep
        // sending.
        rig.request(MultiAction::StopSending, {2});
        QVERIFY(rig.joint(2).stopped);
        rig.clear();
        SignalRecorder events(rig.service.get());
        // Joint 2 answers big-endian.
        const QByteArray payload = command == 23
            ? be16(std::uint16_t(word))
            : be16(std::uint16_t(jointState)) + be16(std::uint16_t(word)) + QByteArray::fromHex("42400000");
        rig.inject(2, command, payload);
        QCOMPARE(rig.nodesOf(1), disabled);
        QCOMPARE(rig.text(), text);
        if (word != 0)
            QVERIFY(events.messages().contains(QString("J2 · STATUSWORD %1\n").arg(statusWordHex(std::uint16_t(word)))
                                               + statusWordLines(std::uint16_t(word), 2, true).join('\n')));
    }

    // ---- exit and teardown ---------------------------------------------------

    void exitOutsideTheTaskClearsTheTable()
    {
        Rig rig;
        rig.scan();
        // After a scan the service is idle, so leaving simply forgets the joints and has nothing
        // to disable.
        rig.request(MultiAction::Exit);
        QVERIFY(Access::multiNodes(rig.s()).isEmpty());
        QVERIFY(rig.sentOf(1).isEmpty());
    }

    void exitInsideTheTaskDisables()
    {
        Rig rig;
        rig.running();
        // Joint 5 misses the first disable, which keeps the task in its stopping phase until the
        // retry.
        rig.bus.joint(5)->ignoreDisables = 1;
        rig.request(MultiAction::Exit);
        QCOMPARE(rig.nodesOf(1), allJoints);
        QVERIFY(Access::multiStopping(rig.s()));
        // The table has to survive the exit here, since the retries are tracked in it.
        QCOMPARE(Access::multiNodes(rig.s()), allJoints);
        rig.advance(180);
        rig.maintain();  // the retry, answered
        rig.maintain();
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QVERIFY(!Access::multiStopping(rig.s()));
        QCOMPARE(rig.text(), QString("已停止，关节已确认失能"));
        // Unlike an exit from the idle state, this one leaves the joints listed after it has
        // finished.
        QCOMPARE(Access::multiNodes(rig.s()), allJoints);
    }

    void closeDisablesTwiceWithoutReport()
    {
        Rig rig;
        rig.running();
        // Copies the handle before disconnecting, so that the record can be read without going
        // through the wire afterwards.
        auto journal = rig.wire->journal;
        journal->clear();
        SignalRecorder events(rig.service.get());
        rig.s().disconnectDevice();
        QCOMPARE(events.count("multiUpdate"), 0);
        QList<int> disabled;
        for (const CanFrame& f : *journal)
            if (f.command == 1)
                disabled.append(f.node);
        // Two rounds over the whole group, so the last joint gets its first disable before the
        // first joint gets its second.
        QCOMPARE(disabled, (QList<int>{1, 2, 5, 1, 2, 5}));
        QVERIFY(Access::multiNodes(rig.s()).isEmpty());
        QVERIFY(!Access::multiTickActive(rig.s()));
        QVERIFY(!Access::isActive(rig.s(), "multiMaintenance"));
        QVERIFY(!Access::isActive(rig.s(), "multiHeartbeat"));
    }

    void setEnabledFalseDisablesTheGroup()
    {
        Rig rig;
        rig.running();
        // The switch for the single joint also takes down the multi-joint group and its tick.
        rig.s().setEnabled(false);
        QCOMPARE(rig.nodesOf(1), allJoints);
        QVERIFY(!Access::multiTickActive(rig.s()));
    }

    // The GUI's disable request stops every multi-joint send but the disable,
    // before the queued disable itself runs.
    void disableRequestStopsMultiSends_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("sending: no motion tick") << "sending";
        QTest::newRow("scanned: no enable") << "enable";
    }
    void disableRequestStopsMultiSends()
    {
        QFETCH(QString, situation);
        Rig rig;
        if (situation == QLatin1String("sending"))
            rig.running();
        else
            rig.scan();
        rig.clear();
        // Raises just the request flag; the disable itself has not run yet, which is the gap this
        // test covers.
        Access::raiseDisableRequest(rig.s());
        if (situation == QLatin1String("sending"))
            rig.tick();
        else
            rig.request(MultiAction::Enable, allJoints);
        // The tick or the enable was called and still put no frame on the wire.
        QVERIFY(rig.wire->sent.isEmpty());

        rig.s().setEnabled(false);
        // The flag is cleared by the disable itself, or later sends would stay blocked.
        QVERIFY(!Access::disableRequested(rig.s()));
        if (situation == QLatin1String("sending"))
            QCOMPARE(rig.nodesOf(1), allJoints);
        QVERIFY(rig.sentOf(4).isEmpty());
        QVERIFY(rig.sentOf(2).isEmpty());
    }

    // ---- behind the UDP adapter ----------------------------------------------

    void overUdpToTheFakeAdapter()
    {
        // Nothing is frozen in this test: the timers run in real time and the replies come through
        // a socket, so states are waited for instead of read at once.
        ScopedHostConfig config;
        FakeBus bus;
        bus.add(1);
        bus.add(2, true);
        bus.add(5).capabilities = 0x03;
        FakeAdapter adapter;
        QVERIFY2(adapter.isBound(), qPrintable(adapter.errorString()));
        adapter.setResponder(bus.responder());
        DeviceService service(udpTransport());
        // 8 Mbit/s is needed for the three joints at 1000 Hz below; at 5 Mbit/s that request would
        // be over the budget.
        service.connectSession(adapter.session(1, 1, 8000000));
        QTRY_COMPARE_WITH_TIMEOUT(service.connectionState(), DeviceService::Connected, 5000);

        // The scan runs on its own 25 ms timer here (about 0.9 s), so that the
        // replies have time to come back through the socket.
        service.multiRequest(MultiAction::Scan, {}, {}, 500, {});
        QTRY_COMPARE_WITH_TIMEOUT(Access::multiScanStep(service), 0, 10000);
        QCOMPARE(Access::multiNodes(service), allJoints);
        // The capability reply may still be on its way when the scan ends, and it decides how
        // joint 5 is handled.
        QTRY_VERIFY_WITH_TIMEOUT(Access::multiJoint(service, 5)->capabilities == 3, 5000);

        service.multiRequest(MultiAction::Enable, allJoints, {}, 500, {});
        QTRY_VERIFY_WITH_TIMEOUT(Access::multiJoint(service, 2)->enabled && Access::multiJoint(service, 5)->enabled,
                                 5000);
        service.multiRequest(MultiAction::Send, allJoints, {target(0.5f), target(1.0f), target(2.5f)}, 1000, {});
        // One tick of our own: the real one would keep counting replies while
        // a slow (sanitized) run waits for the first.
        Access::holdMultiTick(service);
        // Cleared after the real tick is held, so the first batch recorded is the one sent below.
        adapter.clear();
        Access::tickMulti(service);
        QVERIFY(adapter.waitForFrames(3));
        const auto batch = adapter.batches().first();
        // The three targets travel together as one batch, in the order of the request.
        QCOMPARE(batch.frames.size(), 3);
        QList<int> nodes;
        for (const CanFrame& f : batch.frames)
            nodes.append(f.node);
        QCOMPARE(nodes, allJoints);
        QCOMPARE(bus.joint(2)->lastTarget.position, 1.0f);
        // Exactly one reply is expected, which holds because the periodic tick is not running.
        QTRY_COMPARE_WITH_TIMEOUT(Access::multiJoint(service, 2)->received, std::int64_t(1), 5000);
        QCOMPARE(Access::multiJoint(service, 2)->feedback.position, 1.0f);
        service.disconnectDevice();
    }
};

// As the test class is declared in this .cpp, the moc output is included at its end.
BRACKWELL_TEST_MAIN(MultiJointTest)
#include "tst_multi_joint.moc"
