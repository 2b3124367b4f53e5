/*
 * Follows a session from opening to close, over the simulated drive and over UDP. On the simulated
 * drive the whole handshake completes inside connectSession(). Over UDP the service stays in
 * Connecting and repeats the version request until a reply makes it Connected or the timeout makes
 * it Failed; an address that can't be opened fails at once. Closing goes through a fixed sequence
 * of frames and signals, which the tests compare in full.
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

// Answers the version request like firmware 614-1214 and everything else
// like the echo responder.
FakeAdapter::Responder joint() { return echoJoint(versionPayload(614, 1214)); }

std::unique_ptr<DeviceService> udpService() { return std::make_unique<DeviceService>(udpTransport()); }

}  // namespace

class TestDeviceServiceSession : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before each test function, so none of them starts from a host
    // configuration that an earlier one left behind.
    void init() { ScopedHostConfig::remove(); }

    void connectsToSimulatedDrive();
    void udpConnectReadVersionDisconnect();
    void udpHandshakeRepeatsUntilAnswered();
    void udpHandshakeFailure();
    void udpOpenRefused();
};

void TestDeviceServiceSession::connectsToSimulatedDrive()
{
    DeviceService service;  // simulated drive
    SignalRecorder events(&service);
    DeviceSession session;
    session.address.ip = QStringLiteral("127.0.0.5");
    session.address.channel = 2;
    session.address.id = 9;
    service.connectSession(session);
    QCOMPARE(service.connectionState(), DeviceService::Connected);
    QCOMPARE(service.version(), QStringLiteral("V3-118"));
    QCOMPARE(events.last("versionChanged").value(0).toString(), QStringLiteral("V3-118"));
    QVERIFY(events.messages().contains(QStringLiteral("通信建立成功 · 127.0.0.5 / CAN 2 / M9")));
    QCOMPARE(events.count("responseFrame"), 2);  // the version, then the control mode
    QCOMPARE(service.controlMode(), 0);

    // A second session replaces the first through a full close.
    events.clear();
    session.address.id = 4;
    service.connectSession(session);
    QCOMPARE(service.connectionState(), DeviceService::Connected);
    QCOMPARE(service.address().id, std::uint8_t(4));
    // The close message must come first and still name M9, although the call already carries the
    // new address. Taking over the new session before closing the old one would announce M4 here.
    QVERIFY(events.messages().startsWith(QStringLiteral("断开会话 · 127.0.0.5 / CAN 2 / M9")));
    QVERIFY(events.messages().contains(QStringLiteral("通信建立成功 · 127.0.0.5 / CAN 2 / M4")));

    service.disconnectDevice();
    QCOMPARE(service.connectionState(), DeviceService::Disconnected);
}

void TestDeviceServiceSession::udpConnectReadVersionDisconnect()
{
    FakeAdapter adapter;
    QVERIFY2(adapter.isBound(), qPrintable(adapter.errorString()));
    adapter.setResponder(joint());
    auto service = udpService();
    SignalRecorder events(service.get());
    service->connectSession(adapter.session(1, 5));
    // The call returns before any reply can be read, because replies need the event loop.
    QCOMPARE(service->connectionState(), DeviceService::Connecting);
    // UDP waits one repeat interval before the first request.
    QCOMPARE(Access::interval(*service, "versionRepeat"), 300);
    QTRY_COMPARE_WITH_TIMEOUT(service->connectionState(), DeviceService::Connected, 5000);
    QCOMPARE(service->version(), QStringLiteral("V614-1214"));
    const QString key = adapter.address() + QStringLiteral(" / CAN 1 / M5");
    QVERIFY(events.messages().contains(QStringLiteral("通信建立成功 · ") + key));
    QCOMPARE(adapter.configurations().size(), 1);
    QCOMPARE(adapter.configurations().first().dataRate, 5000000u);
    QCOMPARE(commandsOf(adapter.frames()).first(), 22);
    const CanFrame request = adapter.frames().first();
    QCOMPARE(int(request.channel), 1);
    QCOMPARE(int(request.node), 5);
    // The first frame relayed to listeners must carry a UTC timestamp and a sequence number.
    const CanFrame relayed = events.args("responseFrame").value(0).value<CanFrame>();
    QCOMPARE(relayed.timestamp.timeSpec(), Qt::UTC);
    QVERIFY(relayed.sequence.has_value());

    // The joint was enabled: the close sends the best-effort disable before it
    // closes the socket, then announces the end in its fixed order.
    Access::setEnabled(*service, true);
    // Clearing both logs leaves just what the close itself produces, so the frame list and the
    // signal list below can be compared exactly: an extra, missing or reordered entry fails.
    adapter.clear();
    events.clear();
    service->disconnectDevice();
    QVERIFY(adapter.waitForFrames(1));
    // Command 1 is the disable. It must be the sole frame, and it reaches the adapter even though
    // the service has closed its socket by then.
    QCOMPARE(commandsOf(adapter.frames()), QList<int>{1});
    QVERIFY(!Access::transport(*service)->isOpen());
    QCOMPARE(events.names(),
             (QList<QByteArray>{"message", "singleMotionStatisticsChanged", "targetChanged", "stateChanged",
                                "versionChanged", "refreshRateChanged"}));
    QCOMPARE(events.messages().first(), QStringLiteral("断开会话 · ") + key);
    QCOMPARE(events.last("versionChanged").value(0).toString(), QStringLiteral("—"));
    QCOMPARE(service->connectionState(), DeviceService::Disconnected);
}

void TestDeviceServiceSession::udpHandshakeRepeatsUntilAnswered()
{
    FakeAdapter adapter;
    QVERIFY(adapter.isBound());
    adapter.setResponder(joint());
    // Each call leaves one request unanswered, so the first two version requests get nothing and
    // the third completes the handshake.
    adapter.scriptNoReply();
    adapter.scriptNoReply();
    auto service = udpService();
    service->connectSession(adapter.session());
    QTRY_COMPARE_WITH_TIMEOUT(service->connectionState(), DeviceService::Connected, 5000);
    const QList<AdapterDatagram> batches = adapter.batches();
    QVERIFY(batches.size() >= 3);
    QCOMPARE(commandsOf(adapter.frames()).mid(0, 3), (QList<int>{22, 22, 22}));
    // Repeated on the 300 ms grid (generous margins on a loaded machine).
    const qint64 gapMs = (batches.at(2).receivedNs - batches.at(1).receivedNs) / 1000000;
    // Only a lower bound is checked, since load can delay a datagram by any amount. If one request
    // is received 80 ms late and the next on time, the gap shrinks from 300 to 220 ms and still
    // passes.
    QVERIFY2(gapMs >= 200, qPrintable(QString::number(gapMs)));
    service->disconnectDevice();
}

void TestDeviceServiceSession::udpHandshakeFailure()
{
    FakeAdapter adapter;
    QVERIFY(adapter.isBound());
    adapter.setSilent(true);
    auto service = udpService();
    SignalRecorder events(service.get(), {"message", "stateChanged"});
    service->connectSession(adapter.session());
    // The order matters: the configuration goes out first, then the fired repeat sends a version
    // request, and only once that has reached the adapter is the timeout fired. The failure is
    // thus that of an unanswered request, not of one never sent.
    QVERIFY(adapter.waitForDatagrams(1));  // configuration
    QVERIFY(Access::fire(*service, "versionRepeat"));
    QVERIFY(adapter.waitForFrames(1));
    QVERIFY(Access::fire(*service, "connectTimeout"));
    QCOMPARE(service->connectionState(), DeviceService::Failed);
    QCOMPARE(events.messages().last(), QStringLiteral("通信建立失败 · 版本应答超时"));
    // A failed handshake must also close the transport, not just change the state.
    QVERIFY(!Access::transport(*service)->isOpen());
}

void TestDeviceServiceSession::udpOpenRefused()
{
    auto service = udpService();
    SignalRecorder events(service.get(), {"message"});
    DeviceSession session;
    // 300 is beyond the 255 an IPv4 octet can hold, so the open is refused inside connectSession()
    // and no wait is needed. Channel and id keep their defaults, shown as CAN 0 and M1 in the
    // first message.
    session.address.ip = QStringLiteral("300.1.1.1");
    service->connectSession(session);
    QCOMPARE(service->connectionState(), DeviceService::Failed);
    // The transport's own reason comes first, verbatim, then the service's.
    QCOMPARE(events.messages(),
             (QStringList{"正在建立通信 · 300.1.1.1 / CAN 0 / M1", "请输入有效 IPv4 地址",
                          "通信建立失败 · 无法打开 UDP 会话"}));
}

BRACKWELL_TEST_MAIN(TestDeviceServiceSession)
#include "tst_device_service_session.moc"
