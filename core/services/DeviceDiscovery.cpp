/*
 * Searches for a device by opening candidate sessions one after another on a private service. An
 * attempt ends when the service reports Connected or Failed, or when the attempt timer runs out;
 * the last two lead on to the next candidate. m_running gates the handlers and is cleared before
 * the final disconnect, so that state changes caused by that disconnect are ignored.
 */
#include "core/services/DeviceDiscovery.h"

#include "core/transport/TransportFactory.h"

namespace fenmoor {

namespace {

// With 32 candidates that all stay silent, a full scan takes about 32 x 900 ms = 28.8 s.
constexpr int kAttemptMs = 900;
const QString kProtocolId = QString::fromLatin1(defaultProtocolId);

}  // namespace

DeviceDiscovery::DeviceDiscovery(QObject* parent)
    : DeviceDiscovery(TransportFactory::create(TransportKind::Udp, kProtocolId), parent)
{
}

DeviceDiscovery::DeviceDiscovery(std::unique_ptr<Transport> transport, QObject* parent)
    : QObject(parent), m_service(std::move(transport), nullptr)
{
    m_attemptTimer.setSingleShot(true);
    m_attemptTimer.setInterval(kAttemptMs);
    connect(&m_attemptTimer, &QTimer::timeout, this, &DeviceDiscovery::onAttemptTimeout);
    connect(&m_service, &DeviceService::versionChanged, this, [this](const QString& text) {
        // "—" is what the service reports when a session closes.
        if (text != QStringLiteral("—"))
            m_version = text;
    });
    connect(&m_service, &DeviceService::stateChanged, this, &DeviceDiscovery::onStateChanged);
}

DeviceDiscovery::~DeviceDiscovery()
{
    // The service outlives the other members while they are destroyed; nothing
    // it might still report may reach this half-destroyed object.
    disconnect(&m_service, nullptr, this, nullptr);
}

QList<DeviceSession> DeviceDiscovery::candidates(const QString& ip, uchar channel)
{
    QList<DeviceSession> list;
    list.reserve(32);
    // The rate is the outer loop, so index 17 is motor id 1 at 8 Mbit/s.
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
    const QString address = typedAdapterAddress(ip);
    // The channel is checked as an int, before the cast to uchar: 256 would otherwise turn into
    // channel 0.
    if (address.isNull() || channel < 0 || channel > 3) {
        emit validationFailed(QStringLiteral("请输入有效 IPv4 地址和 CAN 通道"));
        return false;
    }
    // Comes after validation, so bad input leaves a running scan alone. A valid restart emits
    // scanStopped for the old scan before scanStarted for the new one.
    stop();
    m_candidates = candidates(address, uchar(channel));
    m_index = -1;
    m_attempted = 0;
    m_version.clear();
    ++m_generation;
    m_running = true;
    emit scanStarted(int(m_candidates.size()));
    startNextCandidate();
    return true;
}

void DeviceDiscovery::stop()
{
    if (!m_running)
        return;
    m_running = false;
    ++m_generation;
    m_attemptTimer.stop();
    m_service.disconnectDevice();
    emit scanStopped(m_attempted);
}

void DeviceDiscovery::startNextCandidate()
{
    if (!m_running)
        return;
    ++m_index;
    if (m_index >= m_candidates.size()) {
        m_running = false;
        ++m_generation;
        m_service.disconnectDevice();
        emit scanFinished(m_attempted);
        return;
    }
    // Keeps a version text from an earlier candidate from being reported with this one.
    m_version.clear();
    m_attempted = m_index + 1;
    const DeviceSession candidate = m_candidates.at(m_index);
    emit attemptStarted(m_attempted, int(m_candidates.size()), candidate);
    m_service.connectSession(candidate);
    // connectSession() may report its result before it returns; once connected, onStateChanged()
    // has already ended the scan and no timer is wanted. Starting a QTimer that is still running
    // begins its interval anew, so each candidate gets the full time.
    if (m_running && m_service.connectionState() != DeviceService::Connected)
        m_attemptTimer.start();
}

void DeviceDiscovery::onStateChanged()
{
    if (!m_running)
        return;
    switch (m_service.connectionState()) {
    case DeviceService::Connected: {
        m_attemptTimer.stop();
        const DeviceSession candidate = m_candidates.at(m_index);
        // May be empty: the connection can be reported before any version text has arrived.
        const QString found = m_version;
        m_running = false;
        ++m_generation;
        m_service.disconnectDevice();
        emit deviceFound(candidate, found);
        emit scanFinished(m_attempted);
        break;
    }
    case DeviceService::Failed: {
        m_attemptTimer.stop();
        // Not from within the service's signal: on the next turn of the loop,
        // and only if this scan is still the one running then.
        const std::uint64_t scan = m_generation;
        QTimer::singleShot(0, this, [this, scan] {
            if (scan == m_generation)
                startNextCandidate();
        });
        break;
    }
    default: break;
    }
}

void DeviceDiscovery::onAttemptTimeout()
{
    if (!m_running)
        return;
    // m_running stays true here, so state changes from this disconnect do reach onStateChanged();
    // states other than Connected and Failed fall to its default branch and do not advance the
    // scan. This runs from the timer and not inside a service signal, so the next candidate can
    // start directly.
    m_service.disconnectDevice();
    startNextCandidate();
}

}  // namespace fenmoor
