/*
 * Carries frames over one UDP socket, with the protocol object translating between frames and
 * datagrams. open validates the session, binds the socket and sends the board its configuration;
 * after that send and sendBatch write to the stored address while readPendingDatagrams decodes
 * what comes back. Signals run receivers directly, so a generation counter shows the read loop
 * whether the link has changed under it.
 */
#include "core/transport/UdpTransport.h"

#include <QPointer>

namespace fenmoor {

UdpTransport::UdpTransport(std::unique_ptr<Protocol> protocol, QObject* parent)
    : Transport(parent), m_protocol(std::move(protocol))
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &UdpTransport::readPendingDatagrams);
}

UdpTransport::~UdpTransport() { m_socket.close(); }

bool UdpTransport::open(const DeviceSession& session)
{
    // Also ends the delivery of a datagram from the earlier link when a receiver calls open from
    // its handler.
    close();

    if (!m_protocol || session.protocol != m_protocol->id()) {
        emit errorOccurred(QStringLiteral("会话协议与通信适配器不匹配"));
        return false;
    }
    // Only the plain dotted-decimal form: the parser would also take "127.1",
    // hex and octal parts ("010.0.0.1" is 8.0.0.1), sending to another host
    // than the text names and than its board byte describes.
    QHostAddress adapter;
    if (!adapter.setAddress(session.address.ip) || adapter.protocol() != QAbstractSocket::IPv4Protocol
        || adapter.toString() != session.address.ip) {
        emit errorOccurred(QStringLiteral("请输入有效 IPv4 地址"));
        return false;
    }
    m_adapter = adapter;

    // Port 0 lets the system choose a free local port.
    if (!m_socket.bind(QHostAddress::AnyIPv4, 0)) {
        // Copied first because closing the socket resets its error text.
        const QString error = m_socket.errorString();
        m_socket.close();
        emit errorOccurred(error);
        return false;
    }
    // Set after bind, since the option needs an existing socket.
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBufferSize);

    const QByteArray configuration =
        m_protocol->configuration(boardByte(session.address.ip), std::uint32_t(session.bitrate), 1);
    if (configuration.isEmpty()) {
        // Closed before the signal, so a receiver that asks finds isOpen false.
        close();
        emit errorOccurred(QStringLiteral("通信板配置参数无效"));
        return false;
    }
    if (!writeToAdapter(configuration)) {
        const QString error = m_socket.errorString();
        close();
        emit errorOccurred(error);
        return false;
    }
    return true;
}

void UdpTransport::close()
{
    ++m_generation;
    m_socket.close();
}

bool UdpTransport::isOpen() const { return m_socket.state() == QAbstractSocket::BoundState; }

int UdpTransport::initialRequestDelayMs() const { return 300; }

bool UdpTransport::send(const CanFrame& frame)
{
    if (!isOpen()) {
        emit errorOccurred(QStringLiteral("UDP 尚未打开"));
        return false;
    }
    const QByteArray datagram = m_protocol->encode(frame, 1);
    if (datagram.isEmpty()) {
        emit errorOccurred(QStringLiteral("协议拒绝命令号或载荷长度无效的帧"));
        return false;
    }
    if (!writeToAdapter(datagram)) {
        emit errorOccurred(m_socket.errorString());
        return false;
    }
    return true;
}

bool UdpTransport::sendBatch(const QList<CanFrame>& frames)
{
    if (!isOpen())
        return false;
    const QByteArray datagram = m_protocol->encodeBatch(frames, 1);
    if (datagram.isEmpty())
        return false;
    return writeToAdapter(datagram);
}

bool UdpTransport::writeToAdapter(const QByteArray& datagram)
{
    // A failed write returns -1 and so never equals the size.
    return m_socket.writeDatagram(datagram, m_adapter, AdapterPort) == datagram.size();
}

void UdpTransport::readPendingDatagrams()
{
    // If a receiver re-opens the link, the counter moves from, say, 4 to 5, and the loop stops
    // instead of delivering old frames to the new session.
    const quint64 generation = m_generation;
    const QPointer<UdpTransport> alive(this);
    // One buffer serves all reads; a datagram beyond 2048 bytes is cut to that size.
    QByteArray buffer(MaxDatagramSize, Qt::Uninitialized);
    while (m_socket.hasPendingDatagrams()) {
        QHostAddress sender;
        const qint64 size = m_socket.readDatagram(buffer.data(), buffer.size(), &sender);
        if (size < 0)
            break;
        if (!sender.isEqual(m_adapter, QHostAddress::TolerantConversion))
            continue;
        const DecodeResult result = m_protocol->decode(QByteArray(buffer.constData(), size));
        if (!result.error.isEmpty()) {
            emit errorOccurred(result.error);
        } else {
            for (const CanFrame& frame : result.frames) {
                emit frameReceived(frame);
                // A receiver may close, re-open or delete the link while it handles a frame.
                if (!alive || m_generation != generation)
                    return;
            }
        }
        // Covers the error signal above too. alive is tested first, because m_generation cannot be
        // read once the object is deleted.
        if (!alive || m_generation != generation)
            return;
    }
}

}  // namespace fenmoor
