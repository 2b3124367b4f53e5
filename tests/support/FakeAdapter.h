#pragma once

#include "core/protocol/CanFrame.h"
#include "core/protocol/WirelayV1Codec.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <variant>

class QUdpSocket;

namespace fenmoor::test {

// One datagram the fake adapter received from the host, as it saw it.
struct AdapterDatagram {
    QByteArray bytes;
    QHostAddress sender;
    quint16 senderPort = 0;
    qint64 receivedNs = 0;  // steady clock, for gaps between datagrams

    // Empty when the header, direction, type and every container decoded.
    QString error;
    WirelayPacket packet;  // filled when the header decoded

    // Type 0xA2: the downlink frames that decoded, in container order.
    QList<CanFrame> frames;

    // Type 0xA1: block 0 of the configuration (all four blocks must agree).
    std::uint8_t board = 0;
    std::uint32_t nominalRate = 0;
    std::uint32_t dataRate = 0;

    bool isValid() const { return error.isEmpty(); }
    bool isConfiguration() const { return packet.type == WirelayV1Codec::ConfigurationType; }
    bool isBatch() const { return packet.type == WirelayV1Codec::DownlinkType; }
};

// A stand-in for the adapter board on loopback: a UDP socket bound to its own
// 127.0.0.x address on port 43893. It checks every datagram it receives with
// the wire codecs, records it, and answers downlink batches with uplink
// datagrams (LegacyCanFdCodec::encodeResponse).
//
// Answers, in order of precedence, for each valid downlink batch (never for a
// configuration or a damaged datagram):
//   1. silent (setSilent(true)): nothing; the datagram is still recorded;
//   2. the next scripted entry, if any (scriptReply, scriptDatagram,
//      scriptNoReply), each used for exactly one batch;
//   3. the responder (setResponder / setEcho), called once per request frame;
//      the replies to one batch go out together, 12 containers per datagram;
//   4. nothing.
// Uplink sequence numbers count up from 1, one per datagram sent. A batch is
// recorded before it is answered, so a responder may look at the adapter's
// records, e.g. answer only while dataRate() is 8000000.
//
// Typical use:
//
//     FakeAdapter adapter;                        // a free 127.0.0.x of its own
//     adapter.setEcho();                          // or setResponder(...)
//     UdpTransport transport(...);
//     transport.open(adapter.session(0, 1));      // channel 0, motor 1
//     QVERIFY(adapter.waitForDatagrams(1));       // the configuration
//     QCOMPARE(adapter.configurations().first().dataRate, 5000000u);
//
// A stranger is just a second FakeAdapter on another address:
//
//     FakeAdapter stranger("127.0.0.99");
//     stranger.sendDatagramTo(bytes, adapter.peerAddress(), adapter.peerPort());
//
// The adapter may be moved to a thread of its own (moveToThread) for timing
// work; every public function is safe to call from any thread (a send from
// another thread blocks until the adapter's thread has written it, so that
// thread must be running its event loop), and the responder runs in the
// adapter's thread. Only loopback targets are ever written to.
class FakeAdapter : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 Port = 43893;
    using Responder = std::function<QList<CanFrame>(const CanFrame& request)>;

    // Binds the first free address of 127.0.0.20 .. 127.0.0.254, so that
    // test programs running in parallel never share an adapter.
    explicit FakeAdapter(QObject* parent = nullptr);
    // Binds exactly this loopback address (check isBound()).
    explicit FakeAdapter(const QString& address, QObject* parent = nullptr);
    ~FakeAdapter() override;

    // False when the address could not be bound (see errorString()).
    bool isBound() const;
    QString errorString() const;
    QString address() const;
    QHostAddress hostAddress() const;
    // The board byte a frame for this adapter carries (last octet).
    std::uint8_t board() const;
    // A session that points a transport at this adapter.
    DeviceSession session(std::uint8_t channel = 0, std::uint8_t node = 1, std::int32_t bitrate = 5000000) const;

    // A reply to the request: same board, channel, node and command.
    static CanFrame replyTo(const CanFrame& request, const QByteArray& payload);
    // Answers every request except the command-28 broadcast with a zero
    // payload of the shortest length the catalogue accepts.
    static Responder echo();

    void setResponder(Responder responder);
    void setEcho();
    void setSilent(bool silent);
    bool isSilent() const;
    void scriptReply(const QList<CanFrame>& frames);
    void scriptDatagram(const QByteArray& datagram);  // sent as is, damaged or not
    void scriptNoReply();
    void clearScript();

    // Unprompted sends. Without an explicit target they go to the last host
    // that sent to the adapter (false when none has yet).
    bool sendFrames(const QList<CanFrame>& frames);
    bool sendDatagram(const QByteArray& datagram);
    bool sendDatagramTo(const QByteArray& datagram, const QHostAddress& address, quint16 port);
    QHostAddress peerAddress() const;
    quint16 peerPort() const;

    // What arrived, oldest first.
    QList<AdapterDatagram> datagrams() const;
    QList<AdapterDatagram> configurations() const;
    QList<AdapterDatagram> batches() const;  // type 0xA2, valid or not
    QList<CanFrame> frames() const;          // every decoded downlink frame
    // Data rate of the latest valid configuration; 0 before the first.
    std::uint32_t dataRate() const;
    int datagramCount() const;
    int frameCount() const;
    int datagramsSent() const;  // datagrams the adapter sent
    void clear();

    // Run the calling thread's event loop until the totals reach count.
    bool waitForDatagrams(int count, int timeoutMs = 5000) const;
    bool waitForFrames(int count, int timeoutMs = 5000) const;

signals:
    void datagramReceived(const fenmoor::test::AdapterDatagram& datagram);

private:
    using ScriptEntry = std::variant<QList<CanFrame>, QByteArray>;

    bool bind(const QString& address);
    void readPending();
    void inspect(AdapterDatagram& datagram) const;
    void answer(const AdapterDatagram& datagram);
    // Where the host last sent from; false before its first datagram.
    bool peer(QHostAddress& address, quint16& port) const;
    bool sendReplies(const QList<CanFrame>& frames, const QHostAddress& address, quint16 port);
    bool write(const QByteArray& datagram, const QHostAddress& address, quint16 port);

    QUdpSocket* m_socket;
    QString m_address;
    QString m_bindError;
    mutable QMutex m_mutex;
    QList<AdapterDatagram> m_received;
    int m_frameCount = 0;
    std::deque<ScriptEntry> m_script;
    Responder m_responder;
    bool m_silent = false;
    QHostAddress m_peer;
    quint16 m_peerPort = 0;
    std::uint8_t m_sequence = 1;
    int m_datagramsSent = 0;
};

}  // namespace fenmoor::test

Q_DECLARE_METATYPE(fenmoor::test::AdapterDatagram)
