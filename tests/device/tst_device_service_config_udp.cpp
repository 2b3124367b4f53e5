/*
 * Runs a device service against a fake adapter over UDP, first through a firmware upgrade and then
 * through a parameter write that moves the link to another node and data rate. The adapter's
 * responder plays the joint and builds its parameter replies from the node addressed and the rate
 * currently configured, so the confirming reads depend on where the link really went. The
 * service's signals are recorded and compared together with the session and the frames the adapter
 * saw. The upgrade has to be back at idle before the write begins.
 */
#include "core/device/DeviceService.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/DeviceServiceFixture.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/HostConfigFile.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

// Builds the 24-byte little-endian answer to a parameter read: id at 0, token at 2, the value as a
// float at 8 and another float at 16. Bytes not written stay zero.
QByteArray parameterReply(quint16 id, quint16 token, float value)
{
    QByteArray reply(24, '\0');
    auto* out = reinterpret_cast<uchar*>(reply.data());
    qToLittleEndian<quint16>(id, out);
    qToLittleEndian<quint16>(token, out + 2);
    out[5] = 3;
    qToLittleEndian<quint16>(1, out + 6);
    qToLittleEndian<float>(value, out + 8);
    qToLittleEndian<float>(1000, out + 16);
    return reply;
}

}  // namespace

// The upgrade and the link-moving configuration over a real UDP transport:
// the adapter numbers its datagrams, and a link switch reconfigures it.
class DeviceServiceConfigUdpTest : public QObject {
    Q_OBJECT
private slots:
    void acknowledgedUpgradeAndLinkSwitch()
    {
        // This and the adapter are declared before the service, so they are destroyed after it and
        // the adapter is there for as long as the service can send.
        ScopedHostConfig config;
        FakeAdapter adapter;
        QVERIFY2(adapter.isBound(), qPrintable(adapter.errorString()));
        adapter.setResponder([&adapter](const CanFrame& request) -> QList<CanFrame> {
            const QByteArray& in = request.payload;
            switch (int(request.command)) {
            case 22: return {FakeAdapter::replyTo(request, versionPayload())};
            case 18:
            case 19:
            case 20: return {FakeAdapter::replyTo(request, QByteArray(1, '\0'))};
            case 8:
            case 37: return {FakeAdapter::replyTo(request, in.left(1))};
            case 44: {
                const quint16 id = qFromLittleEndian<quint16>(in.constData());
                // Nothing written is stored. Id 71 reports the node the request was addressed to
                // and other ids report the adapter's rate in millions, so 8000000 reads back as 8.
                // A read sent over the old link would return the old node.
                const float value = id == 71 ? float(request.node) : float(adapter.dataRate() / 1000000);
                // The token is copied from bytes 2 and 3 of the request, so each reply carries the
                // token of its own read.
                return {FakeAdapter::replyTo(
                    request, parameterReply(id, qFromLittleEndian<quint16>(in.constData() + 2), value))};
            }
            default: return {};
            }
        });

        DeviceService service(udpTransport());
        SignalRecorder events(&service);
        service.connectSession(adapter.session(0, 3));
        QTRY_COMPARE_WITH_TIMEOUT(service.connectionState(), DeviceService::Connected, generousMs);

        // Acknowledged upgrade of eight blocks; every acknowledgement carries
        // a newer adapter sequence.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.bin"));
        {
            // The inner block closes the file, which flushes the 64 bytes to disk before the
            // upgrade opens the path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(64, 'x'));
        }
        FirmwareUpdateOptions options;
        options.mode = 1;
        options.frameDelayMs = 0;
        service.startFirmwareUpdate(path, options);
        // The timer becoming active marks the end of the block transfer. It is then fired by hand,
        // so the test doesn't sit through the real reboot delay.
        QTRY_VERIFY_WITH_TIMEOUT(Access::isActive(service, "firmwareRebootWait"), generousMs);
        QVERIFY(Access::fire(service, "firmwareRebootWait"));
        QTRY_COMPARE_WITH_TIMEOUT(service.operation(), DeviceOperation::Idle, generousMs);
        QCOMPARE(events.last("firmwareStatusChanged").value(0).toString(),
                 QStringLiteral("升级成功，关节已重新上线，设备返回版本 V3-118"));
        QCOMPARE(events.last("firmwareProgress").value(0).toInt(), 100);

        // Node 5 at 8 Mbit/s: each switch reopens the link, the second one
        // reconfigures the adapter, and reads over the new link confirm both.
        const int configurations = int(adapter.configurations().size());
        // Values pair with ids by position: 72 gets 8 and 71 gets 5.
        service.systemConfigWrite({72, 71}, {8, 5}, false);
        QTRY_COMPARE_WITH_TIMEOUT(events.count("systemConfigFinished"), 1, generousMs);
        QCOMPARE(events.last("systemConfigFinished").value(0).toBool(), true);
        QCOMPARE(service.session().address.id, 5);
        QCOMPARE(service.session().bitrate, 8000000);
        QCOMPARE(adapter.configurations().last().dataRate, 8000000u);
        // Counted from just before the write, so the configuration made by the first connection
        // doesn't help to reach two.
        QVERIFY(int(adapter.configurations().size()) >= configurations + 2);
        QList<int> reads;
        for (const CanFrame& frame : adapter.frames()) {
            if (int(frame.command) == 44)
                reads.append(frame.node);
        }
        // The frames cover the whole test, so this also proves that no parameter read went to node
        // 3: there are exactly two, both to node 5.
        QCOMPARE(reads, (QList<int>{5, 5}));
        QCOMPARE(service.connectionState(), DeviceService::Connected);
        service.disconnectDevice();
    }
};

BRACKWELL_TEST_MAIN(DeviceServiceConfigUdpTest)
#include "tst_device_service_config_udp.moc"
