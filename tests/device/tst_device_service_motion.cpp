/*
 * Exercises motion streaming in DeviceService by calling its entry points and firing its timers by
 * hand through Access, so most checks need no real waiting. Requests leave through a scripted wire
 * that records sent frames; replies come from a fixed answer, from ModeJoint or from an injected
 * frame, and are handled before the triggering call returns. A SignalRecorder then shows what the
 * service emitted, and it is usually created after the setup so that earlier signals do not count.
 * Two tests near the end use a default-constructed service on loopback instead of the scripted
 * joint.
 */
#include "core/device/DeviceService.h"
#include "core/device/HostConfiguration.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/transport/TransportFactory.h"
#include "tests/support/DeviceServiceFixture.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/HostConfigFile.h"
#include "tests/support/ScriptedTransport.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>

#include <cmath>
#include <limits>

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

// The rows below use waveform 2 as the torque sine and 3 as the velocity sine. Mode and target
// keep the defaults of MotionProgram, so a test that needs others sets them on the result.
MotionProgram sine(int waveform, double amplitude, double frequency, double offset = 0)
{
    MotionProgram p;
    p.waveform = waveform;
    p.amplitude = amplitude;
    p.frequency = frequency;
    p.offset = offset;
    return p;
}

// Runs the event loop for `ms` (QTest::qWait sleeps between its rounds).
void spin(int ms)
{
    // Arming the timer before exec() cannot lose the quit: the timer fires only once the loop
    // processes events. The precise timer type asks for millisecond accuracy, since a coarse one
    // may be off by several percent.
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// A connected service on a scripted joint (node 3 on channel 1).
struct Rig : ScriptedJointRig {
    // As a member it is built after the base but before the constructor body, so the scoped
    // configuration is in place when create() and connect() run.
    ScopedHostConfig config;

    Rig()
    {
        create();
        connect();
    }
};

// A joint that keeps its control mode and ramp slope like the drive does.
struct ModeJoint {
    // State carries over from one request to the next, which lets a later read report what an
    // earlier write stored. Tests hand the joint over with std::ref so the responder works on
    // their object and not on a copy.
    int mode = 0;
    float slope = 1.0f;
    bool enabled = false;
    // Yields one reply frame per known command. An unknown command returns an empty list, which
    // the service sees as a joint that stays silent.
    QList<CanFrame> operator()(const CanFrame& request)
    {
        QByteArray reply;
        switch (request.command) {
        case 42:
            // The reply is 28 bytes: the mode in byte 0, three zero bytes, then six floats. The
            // slope is the second float, at bytes 8 to 11.
            reply = QByteArray(1, char(mode)) + QByteArray(3, '\0') + Codec::floats({1.f, slope, 1.f, 1.f, 1.f, 1.f});
            break;
        case 36:
            // A mode is taken over only while disabled and from a payload of exactly two bytes. An
            // enabled joint answers with its old mode and status 2, so the caller can tell the
            // refusal from the reply alone.
            if (!enabled && request.payload.size() == 2)
                mode = Codec::readU16(request.payload, 0);
            reply = Codec::u16(std::uint16_t(mode)) + QByteArray(1, char(enabled ? 2 : 0));
            break;
        case 43: reply = Codec::u16(std::uint16_t(mode)); break;
        case 40:
            // The float starts after one leading byte. The reply repeats that byte, inserts a zero
            // byte and then echoes the value, so a 5-byte request gets a 6-byte answer.
            slope = Codec::readFloat(request.payload, 1);
            reply = request.payload.left(1) + QByteArray(1, '\0') + request.payload.mid(1);
            break;
        case 4: reply = feedback(); break;
        default: return {};
        }
        return {ScriptedTransport::replyTo(request, reply)};
    }
};

}  // namespace

// Qt Test runs the private slots as separate tests, and a slot ending in _data supplies the rows
// for its namesake. The tests build their service locally, so no device state passes from one to
// the next.
class DeviceServiceMotionTest : public QObject {
    Q_OBJECT
private slots:
    void startAndTick()
    {
        Rig rig;
        // The answer must be registered before the tick, because the reply signals are checked
        // right after it without running the event loop.
        rig.wire->answer(4, feedback(0.25f));
        SignalRecorder events(rig.service.get());
        MotionProgram program = sine(1, 0.5, 1, 0.2);
        program.target.kp = 12.34f;
        rig.s().startMotion(program);
        QVERIFY(Access::motionTickActive(rig.s()));
        // 500 Hz gives a period of 1000 / 500 = 2 ms.
        QCOMPARE(Access::motionTickInterval(rig.s()), 2);
        QCOMPARE(events.count("motionStateChanged"), 1);
        QCOMPARE(events.messages(),
                 (QStringList{"运动控制已启动", "J3 · 模式 -1 · 500 Hz · P 0 / V 0 / T或Iq 0 / Kp 12.34 / Kd 0"}));

        Access::tick(rig.s());
        // Exactly one frame after one tick also shows that startMotion() sends nothing itself;
        // frames come from the tick.
        QCOMPARE(rig.wire->sentCommands(), QList<int>{4});
        const QByteArray payload = rig.wire->sent.first().payload;
        // The gain travels as an integer in tenths: 12.34 becomes 123, and the remaining 0.04 is
        // lost.
        QCOMPARE(Codec::readU16(payload, 12), std::uint16_t(123));
        QCOMPARE(events.count("motionTargetSent"), 1);
        QCOMPARE(events.count("telemetryReceived"), 1);
        QCOMPARE(events.count("motionSampleReceived"), 1);
        QCOMPARE(events.last("telemetryReceived").value(0).value<Telemetry>().position, 0.25f);

        // A second start replaces the program without restarting the tick.
        events.clear();
        rig.s().startMotion(MotionProgram{});
        QCOMPARE(events.count("motionStateChanged"), 0);
        QCOMPARE(events.messages().value(0), QStringLiteral("运动参数已立即更新"));
    }

    // An empty text marks a program that must start; otherwise it is the single expected message.
    // Mode -1 stands for a joint whose control mode has not been read.
    void startRefused_data()
    {
        // Finite as a double, but above the largest float of about 3.4e38, so narrowing it would
        // not give a finite value.
        const double huge = 1e39;
        QTest::addColumn<MotionProgram>("program");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        // Together with the accepted 20 Hz row this pins the frequency limit as inclusive.
        QTest::newRow("20.001 Hz") << sine(1, 1, 20.001) << -1 << "运动参数无效";
        QTest::newRow("velocity sine in position mode")
            << sine(3, 1, 1) << 6 << "速度跟随需要读取 MIT、速度或速度爬升模式";
        // Mended: the torque sine would send position 0 to a position-mode joint.
        QTest::newRow("torque sine in position mode")
            << sine(2, 1, 1) << 7 << "位置模式下不支持力矩跟随，未向关节发送零位置";
        QTest::newRow("torque sine in current mode") << sine(2, 1, 1) << 1 << QString();
        // The program names mode 3 while the joint is known to be in mode 4, so the two disagree
        // and the start is refused.
        MotionProgram forMode3;
        forMode3.mode = 3;
        QTest::newRow("program for another mode") << forMode3 << 4 << "控制模式已变化，请重新读取";
        MotionProgram forMit;
        forMit.mode = 0;
        QTest::newRow("MIT program, mode not read") << forMit << -1 << QString();
        QTest::newRow("velocity sine, mode not read") << sine(3, 1, 1) << -1 << QString();
        QTest::newRow("20 Hz") << sine(1, 1, 20) << 0 << QString();
        // The mend: finite doubles beyond the single-precision tick.
        const QString single = "运动参数无效 · 正弦幅值、偏置或峰值速度超出单精度浮点范围";
        QTest::newRow("torque amplitude beyond float") << sine(2, huge, 1) << -1 << single;
        QTest::newRow("offset beyond float") << sine(1, 1, 1, huge) << -1 << single;
        // The amplitude alone fits in a float, but the peak velocity is 2π · 2 · 3e37, about
        // 3.77e38, which does not.
        QTest::newRow("peak velocity overflows") << sine(1, 3e37, 2) << -1 << single;
    }
    void startRefused()
    {
        QFETCH(MotionProgram, program);
        QFETCH(int, mode);
        QFETCH(QString, text);
        Rig rig;
        // Set before the recorder exists, so that nothing emitted by this step can end up in the
        // exact message comparison below.
        Access::setControlMode(rig.s(), mode);
        SignalRecorder events(rig.service.get());
        rig.s().startMotion(program);
        // Accepted rows need just a running tick; the checks after this block describe a refusal.
        if (text.isEmpty()) {
            QVERIFY(Access::motionTickActive(rig.s()));
            return;
        }
        QCOMPARE(events.messages(), QStringList{text});
        QVERIFY(!Access::motionTickActive(rig.s()));
        QVERIFY(rig.wire->sent.isEmpty());
    }

    // Before the mend such a program streamed "running" while every frame failed.
    void mendedProgramNeverFloodsTheLog()
    {
        Rig rig;
        SignalRecorder events(rig.service.get());
        rig.s().startMotion(sine(2, 1e39, 1));
        // Twenty milliseconds span about ten periods at 500 Hz, enough for a wrongly started
        // stream to show up as sent or failed frames.
        QTest::qWait(20);
        QVERIFY(!Access::motionTickActive(rig.s()));
        QCOMPARE(events.count("motionStateChanged"), 0);
        QCOMPARE(events.messages().size(), 1);
        QVERIFY(rig.wire->sent.isEmpty());
        QVERIFY(rig.wire->failed.isEmpty());
    }

    void startRefusedByState()
    {
        Rig rig;
        // Another operation in progress blocks the start even though the device is connected. The
        // disconnected case further down gives the same message.
        Access::setOperation(rig.s(), DeviceOperation::Parameters);
        SignalRecorder events(rig.service.get());
        rig.s().startMotion(MotionProgram{});
        QCOMPARE(events.messages(), QStringList{"请先连接设备，并结束其他任务"});
        rig.s().disconnectDevice();
        // Drops what disconnecting logged, so the next comparison sees the refusal alone.
        events.clear();
        rig.s().startMotion(MotionProgram{});
        QCOMPARE(events.messages(), QStringList{"请先连接设备，并结束其他任务"});
    }

    void statisticsEvery50ms()
    {
        Rig rig;
        rig.wire->answer(4, feedback());
        rig.s().startMotion(MotionProgram{});
        // Each tick sends one frame and the fixed answer comes back within the call, so ten ticks
        // leave ten sent, ten received and none lost.
        for (int i = 0; i < 10; ++i)
            Access::tick(rig.s());
        SignalRecorder events(rig.service.get());
        QCOMPARE(Access::interval(rig.s(), "statistics"), 50);
        QVERIFY(Access::fire(rig.s(), "statistics"));
        const SingleMotionStatistics stats =
            events.last("singleMotionStatisticsChanged").value(0).value<SingleMotionStatistics>();
        QCOMPARE(stats.sent, std::int64_t(10));
        QCOMPARE(stats.received, std::int64_t(10));
        QCOMPARE(stats.lost, std::int64_t(0));
        QCOMPARE(events.count("motionTimelineAdvanced"), 1);

        // Unchanged counters are not emitted again.
        events.clear();
        QVERIFY(Access::fire(rig.s(), "statistics"));
        QCOMPARE(events.count("singleMotionStatisticsChanged"), 0);

        // Clearing emits the zeroed counters at once, without waiting for the next statistics
        // timer.
        rig.s().clearSingleMotionStatistics();
        QCOMPARE(events.last("singleMotionStatisticsChanged").value(0).value<SingleMotionStatistics>(),
                 SingleMotionStatistics{});
    }

    // The same adapter sequence twice within 100 ms: the second is a duplicate.
    void replySequenceFilter()
    {
        Rig rig;
        SignalRecorder events(rig.service.get());
        CanFrame reply = rig.frame(4, feedback());
        reply.sequence = 0x0102;
        Access::receive(rig.s(), reply);
        Access::receive(rig.s(), reply);
        QCOMPARE(events.count("telemetryReceived"), 1);
        reply.sequence = 0x0101;  // older
        Access::receive(rig.s(), reply);
        QCOMPARE(events.count("telemetryReceived"), 1);
        reply.sequence = 0x0103;
        Access::receive(rig.s(), reply);
        QCOMPARE(events.count("telemetryReceived"), 2);
        // Moves the last reply 150 ms into the past, beyond the 100 ms window. The unchanged
        // sequence 0x0103 is then accepted again, so a restarted counter cannot block telemetry
        // for good.
        Access::ageLastMotionReply(rig.s(), 150);
        Access::receive(rig.s(), reply);
        QCOMPARE(events.count("telemetryReceived"), 3);

        // Other lengths are ignored.
        Access::receive(rig.s(), rig.frame(4, feedback() + QByteArray(4, '\0')));
        QCOMPARE(events.count("telemetryReceived"), 3);
    }

    void sendRate()
    {
        Rig rig;
        SignalRecorder events(rig.service.get());
        // An unsupported rate is refused with a message and leaves the current 500 Hz in force.
        rig.s().setMotionSendHz(750);
        QCOMPARE(events.messages(), QStringList{"发送频率仅支持 500 Hz 或 1000 Hz"});
        QCOMPARE(rig.s().motionSendHz(), 500);

        rig.s().startMotion(MotionProgram{});
        QCOMPARE(Access::motionTickInterval(rig.s()), 2);
        events.clear();
        // Changing the rate during a stream retimes the running tick from 2 ms to 1 ms; the stream
        // itself goes on.
        rig.s().setMotionSendHz(1000);
        QCOMPARE(Access::motionTickInterval(rig.s()), 1);
        QVERIFY(Access::motionTickActive(rig.s()));
        QCOMPARE(events.args("motionSendHzChanged").value(0).toInt(), 1000);
        QSettings file(HostConfiguration::filePath(), QSettings::IniFormat);
        QCOMPARE(file.value("motion/send_hz").toInt(), 1000);

        events.clear();
        // Setting the rate already in use is silent: no message and no signal.
        rig.s().setMotionSendHz(1000);
        QCOMPARE(events.size(), 0);
    }

    // The rate still changes, and the operator learns that it will not survive a restart.
    void sendRateNotStored()
    {
        Rig rig;
        QDir().mkpath(ScopedHostConfig::path());  // a folder where config.ini should be
        SignalRecorder events(rig.service.get());
        rig.s().setMotionSendHz(1000);
        // Removed before the checks because a failing QCOMPARE returns from the test at once and
        // would leave the folder behind.
        QDir().rmdir(ScopedHostConfig::path());
        QCOMPARE(rig.s().motionSendHz(), 1000);
        QCOMPARE(events.messages(), QStringList{"发送频率已切换为 1000 Hz，但无法写入 config.ini，下次启动将恢复原值"});
        QCOMPARE(events.count("motionSendHzChanged"), 1);
    }

    void sendRateReadAtConstruction()
    {
        ScopedHostConfig config;
        // Must be written before the service is constructed, since this test covers the value
        // picked up by the constructor. The tick interval follows it even before a stream starts.
        config.write({{"motion/send_hz", 1000}});
        DeviceService service(std::make_unique<ScriptedTransport>());
        QCOMPARE(service.motionSendHz(), 1000);
        QCOMPARE(Access::motionTickInterval(service), 1);
    }

    // Mode 4 with slope 2.0 on a disabled joint in mode 0: 42, 36 (4), 42, 40, then the program.
    void modeSwitchSequence()
    {
        Rig rig;
        ModeJoint joint;
        rig.wire->responder = std::ref(joint);
        SignalRecorder events(rig.service.get());
        MotionProgram program;
        program.mode = 4;
        // The joint answers inside each send, so the whole chain is finished when this call
        // returns. The first 42 reports mode 0, 36 stores mode 4, the second 42 reports mode 4
        // with slope still 1.0, and 40 raises it to 2.0.
        rig.s().startModeMotion(4, program, 2.0f);

        QCOMPARE(rig.wire->sentCommands(), (QList<int>{42, 36, 42, 40}));
        QCOMPARE(rig.wire->sent.at(1).payload, Codec::u16(4));
        QCOMPARE(rig.wire->sent.at(3).payload, QByteArray(1, '\x01') + Codec::floats({2.0f}));
        QCOMPARE(rig.s().controlMode(), 4);
        QVERIFY(!rig.s().modeSwitchPending());
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QVERIFY(Access::motionTickActive(rig.s()));
        QVERIFY(events.messages().contains("运动控制已启动"));
        // A timeout left running after success could later report a failure for a switch that is
        // already complete.
        QVERIFY(!Access::isActive(rig.s(), "modeSwitchTimeout"));
        QCOMPARE(events.last("controlModeReceived").value(0).toInt(), 4);
        QCOMPARE(events.last("controlModeReceived").value(1).toFloat(), 2.0f);
    }

    void modeSwitchAlreadyInMode()
    {
        Rig rig;
        ModeJoint joint;
        joint.mode = 3;
        rig.wire->responder = std::ref(joint);
        rig.s().startModeMotion(3, MotionProgram{}, 0.f);
        // One read that already shows mode 3 is enough: neither a mode write nor a slope write
        // follows before the stream starts.
        QCOMPARE(rig.wire->sentCommands(), QList<int>{42});
        QVERIFY(Access::motionTickActive(rig.s()));
    }

    void modeSwitchFailures_data()
    {
        // The rows cover two ways to fail: a joint that answers but is enabled in another mode,
        // and one that never answers. Empty text means no specific reason is expected before the
        // timeout.
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("jointMode");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("text");
        QTest::newRow("enabled joint in another mode") << true << 0 << true << "请先失能后切换控制模式";
        QTest::newRow("no replies") << false << 0 << false << QString();
    }
    void modeSwitchFailures()
    {
        QFETCH(bool, enabled);
        QFETCH(int, jointMode);
        QFETCH(bool, answers);
        QFETCH(QString, text);
        Rig rig;
        ModeJoint joint;
        joint.mode = jointMode;
        joint.enabled = enabled;
        if (answers)
            rig.wire->responder = std::ref(joint);
        // The service's own view of the power state has to match the joint's, since the request to
        // disable first depends on it.
        Access::setEnabled(rig.s(), enabled);
        SignalRecorder events(rig.service.get());
        rig.s().startModeMotion(3, MotionProgram{}, 0.f);
        QCOMPARE(rig.s().operation(), DeviceOperation::Parameters);
        QVERIFY(rig.s().modeSwitchPending());
        if (!text.isEmpty()) {
            QVERIFY(events.messages().contains(text));
            // A known failure does not end the switch on the spot. It shortens the timeout to 1
            // ms, so both rows finish through the same timeout path; silence keeps the full 1500
            // ms.
            QCOMPARE(Access::interval(rig.s(), "modeSwitchTimeout"), 1);
        } else {
            QCOMPARE(Access::interval(rig.s(), "modeSwitchTimeout"), 1500);
        }
        QVERIFY(Access::fire(rig.s(), "modeSwitchTimeout"));
        QCOMPARE(events.messages().last(), QStringLiteral("控制模式设置失败或应答超时，未启动发送"));
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QVERIFY(!rig.s().modeSwitchPending());
        QVERIFY(!Access::motionTickActive(rig.s()));
        // Neither row may reach the mode write: the enabled joint is turned down after the read,
        // and the silent one never gets past it.
        QCOMPARE(rig.wire->count(36), 0);
    }

    void modeSwitchRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<float>("slope");
        QTest::newRow("position filter") << 5 << 0.f;
        QTest::newRow("mode 8") << 8 << 0.f;
        QTest::newRow("negative slope") << 4 << -1.f;
        // NaN compares false with any number, so a test for a negative slope alone would let it
        // through.
        QTest::newRow("NaN slope") << 4 << std::numeric_limits<float>::quiet_NaN();
    }
    void modeSwitchRefused()
    {
        QFETCH(int, mode);
        QFETCH(float, slope);
        Rig rig;
        SignalRecorder events(rig.service.get());
        rig.s().startModeMotion(mode, MotionProgram{}, slope);
        QCOMPARE(events.messages(), QStringList{"控制参数无效或当前任务未结束"});
        // The arguments are checked before the first request, so not even the mode read goes out.
        QVERIFY(rig.wire->sent.isEmpty());
    }

    void modeSwitchRejectedByJoint()
    {
        Rig rig;
        rig.wire->answer(42, QByteArray(1, '\0') + QByteArray(27, '\0'));
        // Fixed answers model a joint that disagrees with the service: the service believes it is
        // disabled and sends the write, yet the joint reports status 2 and mode 0. Both values
        // reappear in the message.
        rig.wire->answer(36, Codec::u16(0) + QByteArray(1, char(2)));
        SignalRecorder events(rig.service.get());
        rig.s().startModeMotion(3, MotionProgram{}, 0.f);
        QVERIFY(events.messages().contains("模式切换被关节拒绝，返回状态 2，实际模式 0"));
        QCOMPARE(Access::interval(rig.s(), "modeSwitchTimeout"), 1);
    }

    void writeControlMode()
    {
        Rig rig;
        ModeJoint joint;
        rig.wire->responder = std::ref(joint);
        SignalRecorder events(rig.service.get());
        rig.s().writeControlMode(6);
        // The write is followed by a separate read, 43, and success is reported on the mode read
        // back.
        QCOMPARE(rig.wire->sentCommands(), (QList<int>{36, 43}));
        QCOMPARE(rig.s().controlMode(), 6);
        QVERIFY(events.messages().contains("控制模式写入并读回确认成功"));
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);

        // With the joint enabled the same call is refused before it changes anything, with a
        // single message.
        Access::setEnabled(rig.s(), true);
        events.clear();
        rig.s().writeControlMode(1);
        QCOMPARE(events.messages(), QStringList{"写入控制模式前请先连接、失能并结束其他任务"});
    }

    // A joint found in a non-MIT mode while MIT targets stream: disable, no zero frame.
    void nonMitModeDuringStreamDisables()
    {
        Rig rig;
        rig.s().startMotion(MotionProgram{});
        rig.wire->clearSent();
        SignalRecorder events(rig.service.get());
        // Injects a mode report the service did not ask for. Mode 7 contradicts the running MIT
        // stream, so one disable command, 1, must follow and no further command 4.
        rig.receive(43, Codec::u16(7));
        QVERIFY(events.messages().contains("关节返回非 MIT 模式，已停止兼容发送并请求失能"));
        QVERIFY(!Access::motionTickActive(rig.s()));
        QCOMPARE(rig.wire->sentCommands(), QList<int>{1});
        QCOMPARE(rig.s().controlMode(), 7);
    }

    void panelStopCancelsPendingProgram()
    {
        Rig rig;
        rig.s().startModeMotion(3, MotionProgram{}, 0.f);  // no replies: the switch waits
        SignalRecorder events(rig.service.get());
        rig.s().stopMotionFromPanel();
        // The operation returns to idle first and the cancellation is logged after it; the list
        // comparison fixes this order.
        QCOMPARE(events.messages(), (QStringList{"任务切换 parameters → 空闲", "已取消待启动的运动程序"}));
        QVERIFY(!rig.s().modeSwitchPending());
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QVERIFY(!Access::isActive(rig.s(), "modeSwitchTimeout"));
    }

    void timelineRestart()
    {
        Rig rig;
        rig.s().startMotion(MotionProgram{});
        SignalRecorder events(rig.service.get());
        rig.s().resetMotionTimeline();
        // The restart is announced immediately with time zero, without a tick in between.
        QCOMPARE(events.args("motionTimelineAdvanced").value(0).toDouble(), 0.0);
    }

    // On the simulated drive every frame of a stream is answered: sent equals
    // received and nothing is lost.
    void simulatedDriveStream()
    {
        ScopedHostConfig config;
        DeviceService service;
        service.connectSession(test::sessionFor(QStringLiteral("127.0.0.1"), 0, 1));
        QCOMPARE(service.connectionState(), DeviceService::Connected);
        service.setEnabled(true);
        QVERIFY(service.isEnabled());
        service.startMotion(sine(1, 0.5, 2));
        // At the default 500 Hz these 500 ticks amount to one second of stream, run back to back
        // without waiting.
        for (int i = 0; i < 500; ++i)
            Access::tick(service);
        SignalRecorder events(&service);
        QVERIFY(Access::fire(service, "statistics"));
        const SingleMotionStatistics stats =
            events.last("singleMotionStatisticsChanged").value(0).value<SingleMotionStatistics>();
        QCOMPARE(stats.sent, std::int64_t(500));
        QCOMPARE(stats.received, std::int64_t(500));
        QCOMPARE(stats.lost, std::int64_t(0));
        service.disconnectDevice();
    }

    // The same on the device-thread tick in real time, for a short while.
    void simulatedDriveStreamRealTime()
    {
        ScopedHostConfig config;
        DeviceService service;
        service.connectSession(test::sessionFor(QStringLiteral("127.0.0.1"), 0, 1));
        service.setEnabled(true);
        QVERIFY(service.isEnabled());
        // Recording just this signal makes events.size() the number of statistics updates.
        SignalRecorder events(&service, {"singleMotionStatisticsChanged"});
        service.startMotion(sine(2, 0.1, 1));
        spin(300);
        service.stopMotionFromPanel();
        // Longer than two 50 ms statistics periods, so the final counters are emitted after the
        // stop. Without this wait the last record could predate the last frames.
        spin(120);
        QVERIFY(events.size() > 0);
        const SingleMotionStatistics stats =
            events.last("singleMotionStatisticsChanged").value(0).value<SingleMotionStatistics>();
        // 300 ms at 2 ms per tick is nominally 150 frames; the bound of 50 leaves room for a slow
        // or busy machine.
        QVERIFY2(stats.sent > 50, qPrintable(QString::number(stats.sent)));
        QCOMPARE(stats.received, stats.sent);
        QCOMPARE(stats.lost, std::int64_t(0));
        service.disconnectDevice();
    }

    // A stream the transport keeps refusing: one log line for the burst, and
    // after 50 failed frames in a row the stream ends and the disable begins.
    void failingStreamEndsAfterFiftyFrames()
    {
        Rig rig;
        rig.s().startMotion(MotionProgram{});
        rig.wire->clearSent();
        // With -1 command 4 keeps failing until clearFailures(). Other commands still pass, which
        // is what lets the disable go out below.
        rig.wire->failSends(4, -1);
        SignalRecorder events(rig.service.get());
        // Stops one short of the limit: after 49 failures the stream must still be active.
        for (int tick = 0; tick < 49; ++tick)
            Access::tick(rig.s());
        QVERIFY(Access::motionTickActive(rig.s()));
        QCOMPARE(events.messages().count(QStringLiteral("UDP 发送失败 · 命令 4")), 1);
        QVERIFY(rig.wire->sent.isEmpty());

        Access::tick(rig.s());
        QVERIFY(!Access::motionTickActive(rig.s()));
        QCOMPARE(events.messages().count(QStringLiteral("UDP 发送失败 · 命令 4")), 1);
        QVERIFY(events.messages().contains(QStringLiteral("运动指令连续 50 次发送失败，已停止发送并请求失能")));
        // Refused frames are not recorded as sent, so the disable stands alone in the list. It has
        // no answer yet, hence the pending power state.
        QCOMPARE(rig.wire->sentCommands(), QList<int>{1});
        QCOMPARE(rig.s().powerState(), DeviceService::DisablePending);

        // A success between two bursts logs the next one again.
        rig.wire->clearFailures();
        // The answer has to be in place before the retry fires: the repeated disable is then
        // confirmed and the power state settles, which the new start relies on.
        rig.wire->answer(1, QByteArray(1, '\0'));
        QVERIFY(Access::fire(rig.s(), "disableRetry"));
        QCOMPARE(rig.s().powerState(), DeviceService::Stable);
        rig.s().startMotion(MotionProgram{});
        // This frame gets through and ends the earlier burst, so the next failure counts as a new
        // one.
        Access::tick(rig.s());
        rig.wire->failSends(4, 2);
        Access::tick(rig.s());
        Access::tick(rig.s());
        // The recorder was not cleared, so the total of two is one line from the first burst and
        // one from the second. Two failures in a row are far below fifty, and the stream stays
        // active.
        QCOMPARE(events.messages().count(QStringLiteral("UDP 发送失败 · 命令 4")), 2);
        QVERIFY(Access::motionTickActive(rig.s()));
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included here, after the definition.
BRACKWELL_TEST_MAIN(DeviceServiceMotionTest)
#include "tst_device_service_motion.moc"
