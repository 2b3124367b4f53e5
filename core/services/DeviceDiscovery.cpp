#include "core/services/DeviceDiscovery.h"

#include "core/transport/TransportFactory.h"

#include <QHostAddress>

namespace fenmoor {

namespace {

constexpr int kAttemptMs = 900;
const QString kProtocolId = QString::fromLatin1(defaultProtocolId);

}  // namespace

DeviceDiscovery::DeviceDiscovery(QObject* parent)
    : DeviceDiscovery(TransportFactory::create(TransportKind::Udp, kProtocolId), parent)
{
}

DeviceDiscovery::DeviceDiscovery(std::unique_ptr<Transport> transport, QObject* parent)
    : QObject(parent), service(std::move(transport), nullptr)
{
    attemptTimer.setSingleShot(true);
    attemptTimer.setInterval(kAttemptMs);
    connect(&attemptTimer, &QTimer::timeout, this, &DeviceDiscovery::onAttemptTimeout);
    connect(&service, &DeviceService::versionChanged, this, [this](const QString& text) {
        // "—" is what the service reports when a session closes.
        if (text != QStringLiteral("—"))
            version = text;
    });
    connect(&service, &DeviceService::stateChanged, this, &DeviceDiscovery::onStateChanged);
}

DeviceDiscovery::~DeviceDiscovery()
{
    // The service outlives the other members while they are destroyed; nothing
    // it might still report may reach this half-destroyed object.
    disconnect(&service, nullptr, this, nullptr);
}

QList<DeviceSession> DeviceDiscovery::candidates(const QString& ip, uchar channel)
{
    QList<DeviceSession> list;
    list.reserve(32);
    for (const std::int32_t bitrate : {5000000, 8000000}) {
        for (std::uint8_t id = 0; id < 16; ++id) {
            DeviceSession session;
            session.address = DeviceAddress{ip, channel, id};
            session.bitrate = bitrate;
            session.protocol = kProtocolId;
            list.append(session);
        }
    }
    return list;
}

bool DeviceDiscovery::start(QString ip, int channel)
{
    QHostAddress address;
    if (!address.setAddress(ip.trimmed()) || address.protocol() != QAbstractSocket::IPv4Protocol || channel < 0
        || channel > 3) {
        emit validationFailed(QStringLiteral("请输入有效 IPv4 地址和 CAN 通道"));
        return false;
    }
    stop();
    candidates_ = candidates(address.toString(), uchar(channel));
    index = -1;
    attempted = 0;
    version.clear();
    ++generation;
    running = true;
    emit scanStarted(int(candidates_.size()));
    startNextCandidate();
    return true;
}

void DeviceDiscovery::stop()
{
    if (!running)
        return;
    running = false;
    ++generation;
    attemptTimer.stop();
    service.disconnectDevice();
    emit scanStopped(attempted);
}

void DeviceDiscovery::startNextCandidate()
{
    if (!running)
        return;
    ++index;
    if (index >= candidates_.size()) {
        running = false;
        ++generation;
        service.disconnectDevice();
        emit scanFinished(attempted);
        return;
    }
    version.clear();
    attempted = index + 1;
    const DeviceSession candidate = candidates_.at(index);
    emit attemptStarted(attempted, int(candidates_.size()), candidate);
    service.connectSession(candidate);
    if (running && service.connectionState() != DeviceService::Connected)
        attemptTimer.start();
}

void DeviceDiscovery::onStateChanged()
{
    if (!running)
        return;
    switch (service.connectionState()) {
    case DeviceService::Connected: {
        attemptTimer.stop();
        const DeviceSession candidate = candidates_.at(index);
        const QString found = version;
        running = false;
        ++generation;
        service.disconnectDevice();
        emit deviceFound(candidate, found);
        emit scanFinished(attempted);
        break;
    }
    case DeviceService::Failed: {
        attemptTimer.stop();
        // Not from within the service's signal: on the next turn of the loop,
        // and only if this scan is still the one running then.
        const std::uint64_t scan = generation;
        QTimer::singleShot(0, this, [this, scan] {
            if (scan == generation)
                startNextCandidate();
        });
        break;
    }
    default:
        break;
    }
}

void DeviceDiscovery::onAttemptTimeout()
{
    if (!running)
        return;
    service.disconnectDevice();
    startNextCandidate();
}

}  // namespace fenmoor
