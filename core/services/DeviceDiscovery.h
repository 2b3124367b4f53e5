#pragma once

#include "core/device/DeviceService.h"
#include "core/protocol/CanFrame.h"
#include "core/transport/Transport.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace fenmoor {

// Finds the joint behind an adapter board: every motor id of one CAN channel at
// both CAN FD data rates, one candidate session at a time, on a private device
// service with its own UDP transport. Runs entirely in its creator's thread.
class DeviceDiscovery : public QObject {
    Q_OBJECT
public:
    explicit DeviceDiscovery(QObject* parent = nullptr);
    DeviceDiscovery(std::unique_ptr<Transport> transport, QObject* parent = nullptr);
    // Neither stops a scan nor emits anything: owners call stop() first.
    ~DeviceDiscovery() override;

    // Motor ids 0..15 at 5 Mbit/s, then 0..15 at 8 Mbit/s.
    static QList<DeviceSession> candidates(const QString& ip, uchar channel);

public slots:
    bool start(QString ip, int channel);
    void stop();

signals:
    void scanStarted(int total);
    void attemptStarted(int current, int total, fenmoor::DeviceSession session);
    void deviceFound(fenmoor::DeviceSession session, QString version);
    void scanFinished(int attempted);
    void scanStopped(int attempted);
    void validationFailed(QString reason);

private:
    friend struct DeviceDiscoveryTestAccess;

    void startNextCandidate();
    void onStateChanged();
    void onAttemptTimeout();

    DeviceService m_service;
    QTimer m_attemptTimer;
    QList<DeviceSession> m_candidates;
    int m_index = -1;
    int m_attempted = 0;
    bool m_running = false;
    QString m_version;
    // Counts scans begun and ended; a delayed step of an earlier scan must not
    // advance the current one.
    std::uint64_t m_generation = 0;
};

}  // namespace fenmoor
