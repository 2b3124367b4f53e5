/*
 * Drives the service through its longer procedures against the simulated drive, with no socket and
 * no waiting for real time. Each test builds its own rig, whose constructor connects the service
 * before the test body runs. A procedure then moves on in two ways: the test ticks the drive, or
 * it fires one of the service's named timers by hand in place of its interval. Replies are handled
 * within those calls, so the checks read the service's state and the recorded signals straight
 * afterwards.
 */
#include "core/device/DeviceService.h"
#include "core/transport/SimulatedTransport.h"
#include "tests/support/Builders.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/HostConfigFile.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/TestEnvironment.h"

using namespace fenmoor;
using fenmoor::test::ScopedHostConfig;
using fenmoor::test::SignalRecorder;
using Access = fenmoor::DeviceServiceTestAccess;

namespace {

// A service connected to the built-in simulated drive.
struct SimRig {
    // Members are built in this order and destroyed in reverse, so the host configuration is in
    // place before the service is constructed and stays until it is gone.
    ScopedHostConfig config;
    std::unique_ptr<DeviceService> service = std::make_unique<DeviceService>();
    // Borrowed from the service, which must outlive its use. It stays null if the service runs on
    // another kind of transport; connected() checks for that.
    SimulatedTransport* drive = nullptr;

    SimRig()
    {
        drive = qobject_cast<SimulatedTransport*>(Access::transport(*service));
        service->connectSession(test::sessionFor(QStringLiteral("127.0.0.5"), 2, 4));
    }
    DeviceService& s() { return *service; }
    // Runs the drive's 20 ms steps until `done` or the limit.
    template <typename Done> bool tickUntil(Done done, int limit)
    {
        // The condition is tested before each tick, so one that already holds costs no step, and
        // again after the loop, so one reached on the last tick still counts. A limit of 400
        // allows 400 x 20 ms = 8 s of drive time.
        for (int i = 0; i < limit && !done(); ++i)
            drive->tick();
        return done();
    }
};

}  // namespace

class DeviceServiceProceduresSimTest : public QObject {
    Q_OBJECT
private slots:
    void connected()
    {
        SimRig rig;
        QVERIFY(rig.drive);
        QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
    }

    void homingDisabledJoint()
    {
        SimRig rig;
        SignalRecorder events(rig.service.get());
        rig.s().command(CAN_CMD_SET_HOME);
        QCOMPARE(rig.s().powerState(), DeviceService::Stable);
        QVERIFY(events.messages().contains(QStringLiteral("失能已确认，等待关节静止后设零")));
        // Between the confirmed disable and the zero write lies a 250 ms wait for the joint to
        // come to rest. Firing the timer takes the place of that wait, so the success message must
        // follow at once.
        QCOMPARE(Access::interval(rig.s(), "homeStep"), 250);
        QVERIFY(Access::fire(rig.s(), "homeStep"));
        QCOMPARE(events.messages().last(), QStringLiteral("设置零点成功"));
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        // The guard timer outlives the operation: the service is already idle, yet setHomeGuard
        // still runs. Idle alone therefore doesn't mean that every homing timer has stopped.
        QVERIFY(Access::isActive(rig.s(), "setHomeGuard"));
        QVERIFY(!Access::isActive(rig.s(), "homeStep"));
    }

    void inputCalibrationToItsLastStep()
    {
        SimRig rig;
        SignalRecorder events(rig.service.get());
        rig.s().calibrate(false);
        QCOMPARE(events.args("inputCalibrationCommandResponse"), QVariantList{ushort(0)});
        QCOMPARE(rig.s().operation(), DeviceOperation::Calibration);
        QVERIFY(rig.tickUntil([&] { return rig.s().operation() == DeviceOperation::Idle; }, 400));
        QCOMPARE(events.messages().last(), QStringLiteral("输入轴校准完成"));
        // The recorder's args() gives the first emission of a signal and last() the newest, so
        // these two lines pin the range of the reports, from step 0 to step 5.
        QCOMPARE(events.args("inputCalibrationReportReceived").first().toUInt(), 0u);
        QCOMPARE(events.last("inputCalibrationReportReceived").first().toUInt(), 5u);
        // Both series of points arrived, the first float one, then the int32 one.
        int floats = 0;
        int integers = 0;
        for (const auto& entry : events.entries) {
            // The point's first argument tells the series apart: 0 counts as float, anything else
            // as int32. The totals below are exact, so a lost or repeated point fails the test.
            if (entry.name == "inputCalibrationPoint")
                ++(entry.args.first().toInt() == 0 ? floats : integers);
        }
        QCOMPARE(floats, 128);
        QCOMPARE(integers, 128);
        QVERIFY(!Access::isActive(rig.s(), "calibrationReportPoll"));
    }

    void outputCalibrationToItsLastStep()
    {
        SimRig rig;
        SignalRecorder events(rig.service.get());
        rig.s().calibrate(true);
        QCOMPARE(events.args("outputCalibrationCommandResponse"), QVariantList{ushort(0)});
        QVERIFY(events.messages().contains(QStringLiteral("输出端编码器校准中")));
        // Reports are polled every 500 ms; the drive answers once it has one.
        QVERIFY(Access::fire(rig.s(), "calibrationReportPoll"));
        // No tick has run since the command, so the drive has nothing to report yet and the poll
        // yields no result. The test fires no second poll: the ticks alone must bring the result,
        // within 20 x 20 ms = 400 ms of drive time.
        QCOMPARE(events.count("outputCalibrationResultReceived"), 0);
        QVERIFY(rig.tickUntil([&] { return rig.s().operation() == DeviceOperation::Idle; }, 20));
        QCOMPARE(events.count("outputCalibrationResultReceived"), 1);
        QCOMPARE(events.messages().last(), QStringLiteral("输出轴校准成功 · step 6"));
    }

    void inspectionToSuccessAndTheStoredRecord()
    {
        SimRig rig;
        SignalRecorder events(rig.service.get());

        // Before any test the drive holds no record.
        rig.s().command(CAN_CMD_GET_EOL_HISTORY);
        QCOMPARE(events.args("inspectionHistory").first().value<TestResult>().text, QStringLiteral("暂无有效下线记录"));

        rig.s().startInspection({0.5f, 1.f, 0.2f, 1.f});
        // Both status changes arrive before startInspection() returns, the accepted settings first
        // and the start of the test second.
        QCOMPARE(events.args("inspectionStatusChanged"), (QVariantList{"设置成功"}));
        QCOMPARE(events.last("inspectionStatusChanged"), (QVariantList{"开始测试"}));
        QCOMPARE(rig.s().operation(), DeviceOperation::Inspection);

        QVERIFY(Access::fire(rig.s(), "inspectionFollowUp"));  // 34 and the step poll
        QVERIFY(Access::fire(rig.s(), "inspectionFollowUp"));  // 35
        QCOMPARE(events.count("inspectionDataReceived"), 1);
        // One round is 25 ticks, or 500 ms of drive time, followed by one run of each inspection
        // timer. Twenty rounds cap the run at 10 s, so a drive that never finishes fails the Idle
        // check below instead of hanging the test.
        for (int round = 0; round < 20 && rig.s().operation() == DeviceOperation::Inspection; ++round) {
            for (int i = 0; i < 25; ++i)
                rig.drive->tick();
            QVERIFY(Access::fire(rig.s(), "inspectionStatusPoll"));
            QVERIFY(Access::fire(rig.s(), "inspectionStepPoll"));
            QVERIFY(Access::fire(rig.s(), "inspectionFollowUp"));
        }
        QCOMPARE(rig.s().operation(), DeviceOperation::Idle);
        QCOMPARE(events.last("inspectionStep"), QVariantList{7});
        QCOMPARE(events.count("inspectionFinished"), 1);
        const TestResult result = events.args("inspectionFinished").first().value<TestResult>();
        QCOMPARE(result.text, QStringLiteral("测试成功"));
        QCOMPARE(int(result.result), 0);  // the older record carries no result code
        QCOMPARE(result.step, 7);
        QCOMPARE(result.node, 4);
        // 0x01FF has its nine lowest bits set, 0 to 8, which fits values[8] being the last entry
        // checked. Its expected value is the mean of -0.03 and 0.04, that is 0.005, the same
        // figure the stored record must give back later.
        QCOMPARE(int(result.validMask), 0x01FF);
        QCOMPARE(result.values[8], (-0.03f + 0.04f) / 2);
        QVERIFY(!Access::isActive(rig.s(), "inspectionStepPoll"));
        QVERIFY(!Access::isActive(rig.s(), "inspectionFeedback"));

        // The drive stored the run.
        events.clear();
        // The recorder was cleared first because the empty record read at the start is also an
        // inspectionHistory signal; without that the count would be 2 and first() would return the
        // old answer.
        rig.s().command(CAN_CMD_GET_EOL_HISTORY);
        QCOMPARE(events.count("inspectionHistory"), 1);
        const TestResult stored = events.args("inspectionHistory").first().value<TestResult>();
        QCOMPARE(stored.text, QStringLiteral("测试成功"));
        // The stored record does carry a result code, 1 for this successful run, where the live
        // result above had 0.
        QCOMPARE(int(stored.result), 1);
        QCOMPARE(stored.step, 7);
        QCOMPARE(stored.node, 4);
        QCOMPARE(int(stored.validMask), 0x01FF);
        QCOMPARE(stored.thresholds, (std::array<float, 4>{10.f, 10.f, 20.f, 30.f}));
        QCOMPARE(stored.values[8], 0.005f);
        QVERIFY(!Access::isActive(rig.s(), "historyTimeout"));
    }

    void queries()
    {
        SimRig rig;
        SignalRecorder events(rig.service.get());
        rig.s().startPhaseAngleQuery();
        const auto phase = events.args("phaseAngleReceived").first().value<PhaseAngleData>();
        QCOMPARE(phase.phaseOrder, 0);
        QCOMPARE(phase.electricalOffset, 0.125f);
        QVERIFY(events.messages().contains(QStringLiteral("UVW相位与电角度已收到设备应答")));
        rig.s().stopPhaseAngleQuery();

        rig.s().queryCanFdCounters();
        const auto counters = events.args("canFdCountersReceived").first().value<CanFdCounters>();
        QCOMPARE(counters.rxCount, 1234u);
        QCOMPARE(counters.txCount, 5678u);

        rig.s().setAngleErrorParameters(0.5f, 1.f);
        rig.s().startAngleErrorQuery();
        QVERIFY(Access::fire(rig.s(), "angleErrorPoll"));
        // Only one poll was fired, yet two readings are expected, so one has to come from the
        // calls before it. Waiting for the timer alone would delay the first reading by an
        // interval.
        QCOMPARE(events.count("angleErrorReceived"), 2);
        QCOMPARE(events.args("angleErrorReceived").first().value<AngleErrorData>().errorRadians, 0.001f);
        rig.s().stopAngleErrorQuery();
        QCOMPARE(events.last("angleErrorQueryStateChanged"), QVariantList{false});

        rig.s().setEnabled(true);
        QVERIFY(rig.s().isEnabled());
        rig.s().startLinearity();
        QVERIFY(Access::fire(rig.s(), "linearityPoll"));
        QVERIFY(Access::fire(rig.s(), "linearityPoll"));
        // Here two fired polls give exactly two points, so starting the run delivers none by
        // itself.
        QCOMPARE(events.count("encoderPoint"), 2);
        const double angle = events.last("encoderPoint").at(1).toDouble();
        QVERIFY(angle > 0.3 && angle < 6.0);
        rig.s().stopLinearity();
        QVERIFY(events.messages().contains(QStringLiteral("编码器采集已停止")));
        QCOMPARE(events.last("linearityStateChanged"), QVariantList{false});
    }

    void rateSwitchAndVerification()
    {
        SimRig rig;
        SignalRecorder events(rig.service.get());
        rig.s().setCanFdDataRate(8);
        QCOMPARE(events.args("canFdDataRateResponse"), (QVariantList{uchar(8), uchar(8), true}));
        // The accepted rate change only schedules the reconnect. Firing the timer reopens the
        // session at the new rate, and the address must survive that: the bitrate becomes 8000000
        // while the id stays 4.
        QVERIFY(Access::fire(rig.s(), "canFdReconnect"));
        QCOMPARE(rig.s().connectionState(), DeviceService::Connected);
        QCOMPARE(rig.s().session().bitrate, 8000000);
        QCOMPARE(rig.s().address().id, std::uint8_t(4));
        QCOMPARE(events.args("canFdDataRateFinished"), (QVariantList{uchar(8), true}));
        QCOMPARE(events.count("canFdDataRateFinished"), 1);

        // A second switch on the same service shows that the first left nothing pending. Its
        // outcome is read with last(), since args() would still return the switch to 8.
        rig.s().setCanFdDataRate(5);
        QVERIFY(Access::fire(rig.s(), "canFdReconnect"));
        QCOMPARE(rig.s().session().bitrate, 5000000);
        QCOMPARE(events.last("canFdDataRateFinished"), (QVariantList{uchar(5), true}));
    }
};

BRACKWELL_TEST_MAIN(DeviceServiceProceduresSimTest)
#include "tst_device_service_procedures_sim.moc"
