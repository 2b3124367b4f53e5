#pragma once

#include "core/protocol/Protocol.h"
#include "core/transport/Transport.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <memory>

namespace fenmoor {

// Talks to the adapter board over UDP: configures it on open, sends frames as
// datagrams to its port 43893 and emits the frames of every datagram that
// comes back from the adapter's address. Datagrams from any other sender are
// dropped.
class UdpTransport : public Transport {
    Q_OBJECT
public:
    static constexpr quint16 AdapterPort = 43893;
    static constexpr int ReceiveBufferSize = 4 * 1024 * 1024;
    static constexpr int MaxDatagramSize = 2048;

    explicit UdpTransport(std::unique_ptr<Protocol> protocol, QObject* parent = nullptr);
    ~UdpTransport() override;

    bool open(const DeviceSession& session) override;
    void close() override;
    bool send(const CanFrame& frame) override;
    // One datagram for the whole list; reports nothing, the caller does.
    bool sendBatch(const QList<CanFrame>& frames) override;
    bool isOpen() const override;
    int initialRequestDelayMs() const override;

private:
    void readPendingDatagrams();
    bool writeToAdapter(const QByteArray& datagram);

    QUdpSocket m_socket;
    std::unique_ptr<Protocol> m_protocol;
    QHostAddress m_adapter;
    // Bumped on every open and close, so that frames of a datagram being
    // delivered stop once a receiver closes or re-opens the link.
    quint64 m_generation = 0;
};

}  // namespace fenmoor
