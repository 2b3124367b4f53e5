#pragma once

#include "core/protocol/CanFrame.h"

#include <QList>
#include <QObject>
#include <QString>

namespace fenmoor {

// Moves frames between a device service and the drives. It lives in the thread
// of the service that owns it and is called from that thread only; failures
// come back as false and errorOccurred, never as exceptions.
class Transport : public QObject {
    Q_OBJECT
public:
    explicit Transport(QObject* parent = nullptr);
    ~Transport() override;

    virtual bool open(const DeviceSession& session) = 0;
    virtual void close() = 0;
    virtual bool send(const CanFrame& frame) = 0;
    // Frame by frame with send, stopping at the first failure; false for an
    // empty list.
    virtual bool sendBatch(const QList<CanFrame>& frames);
    virtual bool isOpen() const = 0;
    // How long to wait after a successful open before the first request.
    virtual int initialRequestDelayMs() const;

signals:
    void frameReceived(const fenmoor::CanFrame& frame);
    void errorOccurred(const QString& message);
};

}  // namespace fenmoor
