/*
 * Runs an output calibration and then a data-rate switch in one session over a real UDP socket,
 * with a fake adapter playing the joint. Requests leave through the service's transport, the
 * responder below answers them, and the replies come back through the event loop. Checks on
 * replies therefore wait with a timeout, while effects of the call itself are checked at once. The
 * calibration must be back at Idle before the switch begins.
 */
#include "core/device/DeviceService.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/DeviceServiceFixture.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/HostConfigFile.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/TestEnvironment.h"

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

// The joint behind the fake adapter: a version, an output calibration that
// reports its step 6 when polled, and a data-rate change that it accepts.
QList<CanFrame> joint(const CanFrame& request)
{
    switch (int(request.command)) {
    case 22: return {FakeAdapter::replyTo(request, versionPayload())};
    case 25: return {FakeAdapter::replyTo(request, Codec::u16(0))};
    // The first word is the step, 6, which ends the calibration. The other three, 11, 22 and 33,
    // are what the result signal must carry, without the step.
    case 31: return {FakeAdapter::replyTo(request, Codec::u16(6) + Codec::u16(11) + Codec::u16(22) + Codec::u16(33))};
    // The reply repeats the request's first byte, the rate code, which the service must turn back
    // into the rate it asked for.
    case 37: return {FakeAdapter::replyTo(request, request.payload.left(1))};
    default: return FakeAdapter::echo()(request);
    }
}

}  // namespace

class DeviceServiceProceduresUdpTest : public QObject {
    Q_OBJECT
private slots:
    void outputCalibrationAndRateSwitch()
    {
        ScopedHostConfig config;
        // Declared before the service, so the adapter is still there when the service is
        // destroyed.
        FakeAdapter adapter;
        QVERIFY2(adapter.isBound(), qPrintable(adapter.errorString()));
        adapter.setResponder(joint);

        DeviceService service(udpTransport());
        SignalRecorder events(&service);
        service.connectSession(adapter.session(0, 1));
        QTRY_COMPARE_WITH_TIMEOUT(service.connectionState(), DeviceService::Connected, generousMs);
        QCOMPARE(adapter.configurations().last().dataRate, 5000000u);

        // Output-shaft calibration, its report polled until step 6.
        service.calibrate(true);
        QCOMPARE(service.operation(), DeviceOperation::Calibration);
        QTRY_COMPARE_WITH_TIMEOUT(events.count("outputCalibrationCommandResponse"), 1, generousMs);
        QCOMPARE(events.args("outputCalibrationCommandResponse"), QVariantList{ushort(0)});
        // Fired by hand to skip the poll interval; the reply still has to travel through the
        // socket, hence the wait that follows.
        QVERIFY(Access::fire(service, "calibrationReportPoll"));
        QTRY_COMPARE_WITH_TIMEOUT(events.count("outputCalibrationResultReceived"), 1, generousMs);
        QCOMPARE(events.args("outputCalibrationResultReceived"), (QVariantList{ushort(11), ushort(22), ushort(33)}));
        QCOMPARE(service.operation(), DeviceOperation::Idle);
        QVERIFY(events.messages().contains(QStringLiteral("输出轴校准成功 · step 6")));
        bool calibrationSent = false;
        for (const CanFrame& frame : adapter.frames())
            calibrationSent = calibrationSent || (frame.command == 25 && frame.payload.isEmpty());
        QVERIFY(calibrationSent);

        // The switch to 8 Mbit/s: acknowledgement, the adapter reconfigured,
        // and the handshake at the new rate.
        const int configurations = int(adapter.configurations().size());
        // The number of configurations is taken before this call, so the later check can demand
        // exactly one more: the adapter is reconfigured once per switch.
        service.setCanFdDataRate(8);
        QCOMPARE(events.args("canFdDataRateRequestSent"), (QVariantList{uchar(8), true}));
        QTRY_COMPARE_WITH_TIMEOUT(events.count("canFdDataRateResponse"), 1, generousMs);
        QCOMPARE(events.args("canFdDataRateResponse"), (QVariantList{uchar(8), uchar(8), true}));
        // The reconnect waits 100 ms after the acknowledgement. This timer isn't fired by hand but
        // left to run out in the wait below.
        QCOMPARE(Access::interval(service, "canFdReconnect"), 100);
        QTRY_COMPARE_WITH_TIMEOUT(events.count("canFdDataRateFinished"), 1, generousMs);
        QCOMPARE(events.args("canFdDataRateFinished"), (QVariantList{uchar(8), true}));
        QCOMPARE(service.connectionState(), DeviceService::Connected);
        QCOMPARE(service.session().bitrate, 8000000);
        QCOMPARE(int(adapter.configurations().size()), configurations + 1);
        QCOMPARE(adapter.configurations().last().dataRate, 8000000u);
        QVERIFY(events.messages().contains(QStringLiteral("CAN FD已切换至 8 Mbps，目标速率版本握手验证成功")));

        CanFrame rateRequest;
        for (const CanFrame& frame : adapter.frames()) {
            if (frame.command == 37)
                rateRequest = frame;
        }
        // The rate travels as a code, not as a number: 8 Mbit/s is the single byte 1. The loop
        // keeps the last such request.
        QCOMPARE(rateRequest.payload, QByteArray(1, '\1'));

        service.disconnectDevice();
        // Closing the session after a finished switch must not report its outcome a second time.
        QCOMPARE(events.count("canFdDataRateFinished"), 1);
    }
};

BRACKWELL_TEST_MAIN(DeviceServiceProceduresUdpTest)
#include "tst_device_service_procedures_udp.moc"
