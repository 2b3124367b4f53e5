/*
 * Plays the remote end of a UDP link on loopback for transport tests. On readyRead the socket is
 * drained: a datagram is time-stamped, decoded and checked, recorded, announced by signal and then
 * answered from the script or the responder. Records, script, responder, peer and counters share
 * one mutex, which is released before a responder, a signal or a socket write runs, because those
 * paths lock it again. Sends requested from other threads are handed to the thread that owns the
 * socket.
 */
#include "tests/support/FakeAdapter.h"

#include "core/protocol/CanFdFrameCodec.h"
#include "core/protocol/CommandCatalog.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/Builders.h"

#include <QMutexLocker>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest/QtTest>

#include <chrono>

#include <ctime>
#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace fenmoor::test {

namespace {

// The steady clock never steps back, so the difference of two values is a usable gap even while
// the wall clock is being adjusted.
qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// When the datagram reached the socket, on the steady clock: the kernel's
// receive stamp of the last datagram read, moved back from the wall clock, so
// that gaps between datagrams do not carry this thread's wake-up delay. The
// first read only switches the stamps on and falls back to now.
qint64 arrivalNs(qintptr descriptor)
{
    const qint64 now = steadyNs();
    timespec stamp{};
    if (descriptor < 0 || ::ioctl(int(descriptor), SIOCGSTAMPNS, &stamp) != 0)
        return now;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    // The nanosecond part may be negative; the seconds make up for it. A stamp of 10 s + 999900000
    // ns read at 11 s + 100000 ns gives 1000000000 - 999800000 = 200000 ns.
    const qint64 delay =
        (qint64(wall.tv_sec) - qint64(stamp.tv_sec)) * 1'000'000'000 + (qint64(wall.tv_nsec) - qint64(stamp.tv_nsec));
    // A stamp from the future or from long ago means the wall clock moved.
    if (delay < 0 || delay > 1'000'000'000)
        return now;
    return now - delay;
}

// The results are copies in arrival order, so callers can hand them out after releasing the mutex
// they hold here.
QList<AdapterDatagram> matching(const QList<AdapterDatagram>& datagrams, bool (AdapterDatagram::*keep)() const)
{
    QList<AdapterDatagram> result;
    for (const AdapterDatagram& datagram : datagrams) {
        if ((datagram.*keep)())
            result.append(datagram);
    }
    return result;
}

}  // namespace

FakeAdapter::FakeAdapter(QObject* parent) : QObject(parent), m_socket(new QUdpSocket(this))
{
    // An address already in use fails the exclusive bind and the next octet is tried. If all of
    // them fail, isBound() is false and errorString() tells why the last one failed.
    for (int octet = 20; octet < 255; ++octet) {
        if (bind(QStringLiteral("127.0.0.%1").arg(octet)))
            break;
    }
    connect(m_socket, &QUdpSocket::readyRead, this, &FakeAdapter::readPending);
}

FakeAdapter::FakeAdapter(const QString& address, QObject* parent) : QObject(parent), m_socket(new QUdpSocket(this))
{
    bind(address);
    connect(m_socket, &QUdpSocket::readyRead, this, &FakeAdapter::readPending);
}

bool FakeAdapter::bind(const QString& address)
{
    // Queued connections need the type registered, so this must happen before datagramReceived
    // crosses threads.
    qRegisterMetaType<AdapterDatagram>();
    registerProtocolMetaTypes();
    // Stored before any check, so address() and board() reflect the requested address even when
    // binding fails.
    m_address = address;
    const QHostAddress host(address);
    // Never anything but loopback: a test must not reach a real board.
    if (host.protocol() != QAbstractSocket::IPv4Protocol || !host.isLoopback()) {
        m_bindError = QStringLiteral("fake adapter needs a 127.0.0.x address, not %1").arg(address);
        return false;
    }
    // Exclusive, so that a second adapter on the same address fails to bind
    // instead of silently sharing the port.
    if (!m_socket->bind(host, Port, QAbstractSocket::DontShareAddress)) {
        m_bindError = m_socket->errorString();
        return false;
    }
    // Drops the message left by addresses that failed earlier in the constructor's loop; isBound()
    // looks at nothing but this string.
    m_bindError.clear();
    // With 4 MiB a burst can wait in the kernel while this thread is busy; the system may grant
    // less.
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
    return true;
}

FakeAdapter::~FakeAdapter() = default;

bool FakeAdapter::isBound() const { return m_bindError.isEmpty(); }

QString FakeAdapter::errorString() const { return m_bindError; }

QString FakeAdapter::address() const { return m_address; }

QHostAddress FakeAdapter::hostAddress() const { return QHostAddress(m_address); }

std::uint8_t FakeAdapter::board() const { return boardByte(m_address); }

DeviceSession FakeAdapter::session(std::uint8_t channel, std::uint8_t node, std::int32_t bitrate) const
{
    return sessionFor(m_address, channel, node, bitrate);
}

CanFrame FakeAdapter::replyTo(const CanFrame& request, const QByteArray& payload)
{
    return test::replyTo(request, payload);
}

FakeAdapter::Responder FakeAdapter::echo()
{
    return [](const CanFrame& request) -> QList<CanFrame> {
        if (request.node > 15)
            return {};
        // A command without a catalogue entry is still answered, with an empty payload.
        const CommandSpec* spec = commandSpec(std::uint8_t(request.command));
        const int length = spec ? spec->minResponseLength : 0;
        return {replyTo(request, QByteArray(length, '\0'))};
    };
}

// An empty function turns responder answers off. A batch for which answer() has already copied the
// old responder finishes with that one.
void FakeAdapter::setResponder(Responder responder)
{
    QMutexLocker lock(&m_mutex);
    m_responder = std::move(responder);
}

void FakeAdapter::setEcho() { setResponder(echo()); }

void FakeAdapter::setSilent(bool silent)
{
    QMutexLocker lock(&m_mutex);
    m_silent = silent;
}

bool FakeAdapter::isSilent() const
{
    QMutexLocker lock(&m_mutex);
    return m_silent;
}

void FakeAdapter::scriptReply(const QList<CanFrame>& frames)
{
    QMutexLocker lock(&m_mutex);
    m_script.emplace_back(frames);
}

// Raw bytes bypass the encoder and use up no sequence number.
void FakeAdapter::scriptDatagram(const QByteArray& datagram)
{
    QMutexLocker lock(&m_mutex);
    m_script.emplace_back(datagram);
}

// The empty list still takes a place in the script: one batch consumes it, sendReplies() loops
// zero times, and the responder is not asked.
void FakeAdapter::scriptNoReply() { scriptReply({}); }

void FakeAdapter::clearScript()
{
    QMutexLocker lock(&m_mutex);
    m_script.clear();
}

bool FakeAdapter::sendFrames(const QList<CanFrame>& frames)
{
    QHostAddress address;
    quint16 port = 0;
    return peer(address, port) && sendReplies(frames, address, port);
}

bool FakeAdapter::sendDatagram(const QByteArray& datagram)
{
    QHostAddress address;
    quint16 port = 0;
    return peer(address, port) && sendDatagramTo(datagram, address, port);
}

// Address and port are read under one lock and so belong to the same datagram; separate calls to
// peerAddress() and peerPort() could have a new arrival between them.
bool FakeAdapter::peer(QHostAddress& address, quint16& port) const
{
    QMutexLocker lock(&m_mutex);
    address = m_peer;
    port = m_peerPort;
    return port != 0;
}

bool FakeAdapter::sendDatagramTo(const QByteArray& datagram, const QHostAddress& address, quint16 port)
{
    if (!address.isLoopback())
        return false;
    // The socket may live in another thread; hand the write over to it.
    bool written = false;
    if (thread() == QThread::currentThread()) {
        written = write(datagram, address, port);
    } else {
        // Blocking is what keeps the captured references alive until the lambda has run. The
        // caller must not hold m_mutex, since write() locks it in the other thread.
        QMetaObject::invokeMethod(
            this, [&] { written = write(datagram, address, port); }, Qt::BlockingQueuedConnection);
    }
    return written;
}

QHostAddress FakeAdapter::peerAddress() const
{
    QMutexLocker lock(&m_mutex);
    return m_peer;
}

quint16 FakeAdapter::peerPort() const
{
    QMutexLocker lock(&m_mutex);
    return m_peerPort;
}

QList<AdapterDatagram> FakeAdapter::datagrams() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

QList<AdapterDatagram> FakeAdapter::configurations() const
{
    QMutexLocker lock(&m_mutex);
    // Selected by packet type alone, so a configuration with an error is listed too.
    return matching(m_received, &AdapterDatagram::isConfiguration);
}

QList<AdapterDatagram> FakeAdapter::batches() const
{
    QMutexLocker lock(&m_mutex);
    return matching(m_received, &AdapterDatagram::isBatch);
}

QList<CanFrame> FakeAdapter::frames() const
{
    QMutexLocker lock(&m_mutex);
    QList<CanFrame> result;
    for (const AdapterDatagram& datagram : m_received)
        result.append(datagram.frames);
    return result;
}

std::uint32_t FakeAdapter::dataRate() const
{
    QMutexLocker lock(&m_mutex);
    // Searching from the newest end skips damaged configurations: a valid 5000000 followed by a
    // damaged one still gives 5000000.
    for (auto it = m_received.crbegin(); it != m_received.crend(); ++it) {
        if (it->isConfiguration() && it->isValid())
            return it->dataRate;
    }
    return 0;
}

int FakeAdapter::datagramCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_received.size());
}

// A running total, kept by readPending() and clear(), which lets waitForFrames() poll without
// walking the records.
int FakeAdapter::frameCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_frameCount;
}

int FakeAdapter::datagramsSent() const
{
    QMutexLocker lock(&m_mutex);
    return m_datagramsSent;
}

// Resets records and totals only. Script, responder, silence, peer and sequence number carry on,
// while dataRate() falls back to 0 because it is derived from the records.
void FakeAdapter::clear()
{
    QMutexLocker lock(&m_mutex);
    m_received.clear();
    m_frameCount = 0;
    m_datagramsSent = 0;
}

// The count is a total since construction or the last clear(), not a number of new arrivals: with
// 3 recorded, passing 4 waits for one more. Returns false on timeout.
bool FakeAdapter::waitForDatagrams(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return datagramCount() >= count; }, timeoutMs);
}

bool FakeAdapter::waitForFrames(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return frameCount() >= count; }, timeoutMs);
}

void FakeAdapter::readPending()
{
    // One readyRead may stand for several datagrams, so everything queued is read here.
    while (m_socket->hasPendingDatagrams()) {
        AdapterDatagram datagram;
        // pendingDatagramSize() can return -1, which the lower bound of 0 keeps away from
        // resize().
        datagram.bytes.resize(qMax<qint64>(m_socket->pendingDatagramSize(), 0));
        const qint64 size = m_socket->readDatagram(datagram.bytes.data(), datagram.bytes.size(), &datagram.sender,
                                                   &datagram.senderPort);
        // Must follow the read directly: the kernel keeps the stamp of the last datagram
        // delivered, and another read would replace it.
        datagram.receivedNs = arrivalNs(m_socket->socketDescriptor());
        if (size < 0)
            break;
        datagram.bytes.resize(size);
        inspect(datagram);
        {
            QMutexLocker lock(&m_mutex);
            // Even a damaged datagram updates the peer. Sharing the lock with the record means
            // that a test which sees the new count also sees the matching peer.
            m_peer = datagram.sender;
            m_peerPort = datagram.senderPort;
            m_received.append(datagram);
            m_frameCount += int(datagram.frames.size());
        }
        // Emitted without the lock, so a directly connected slot may query the adapter, or change
        // the script or responder before this batch is answered.
        emit datagramReceived(datagram);
        answer(datagram);
    }
}

// Faults are noted in the datagram's error rather than causing it to be dropped; readPending()
// records it either way.
void FakeAdapter::inspect(AdapterDatagram& datagram) const
{
    if (!WirelayV1Codec::decode(datagram.bytes, datagram.packet, datagram.error))
        return;
    const WirelayPacket& packet = datagram.packet;
    if (packet.direction != WirelayV1Codec::HostToAdapter) {
        datagram.error = QStringLiteral("direction is not host to adapter");
        return;
    }
    if (packet.type == WirelayV1Codec::ConfigurationType) {
        if (packet.payload.size() != WirelayV1Codec::ConfigurationBodySize) {
            datagram.error = QStringLiteral("configuration body is not 152 bytes");
            return;
        }
        const auto* body = reinterpret_cast<const uchar*>(packet.payload.constData());
        datagram.board = body[0];
        datagram.nominalRate = qFromLittleEndian<std::uint32_t>(body + 2);
        // The size check above keeps these offsets in range. Bytes 40 4B 4C 00 read as 0x004C4B40,
        // which is 5000000.
        datagram.dataRate = qFromLittleEndian<std::uint32_t>(body + 6);
        // Rebuilds the full body from just the board and data rate and compares every byte, so a
        // deviating nominal rate or a later block that disagrees is caught here.
        const QByteArray expected = WirelayV1Codec::configurationBody(datagram.board, datagram.dataRate);
        if (expected != packet.payload)
            datagram.error = QStringLiteral("configuration blocks are not the expected ones");
        return;
    }
    if (packet.type != WirelayV1Codec::DownlinkType) {
        datagram.error = QStringLiteral("type is neither configuration nor downlink batch");
        return;
    }
    constexpr int size = CanFdFrameCodec::TxContainerSize;
    // Empty needs its own test, as 0 % size is 0. Past this check each mid() below yields a full
    // container.
    if (packet.payload.isEmpty() || packet.payload.size() % size != 0) {
        datagram.error = QStringLiteral("downlink payload is not a whole number of containers");
        return;
    }
    // A bad container does not end the loop: later frames are still kept and counted, and error
    // holds the first message. The batch is then invalid and answer() skips it.
    for (qsizetype offset = 0; offset < packet.payload.size(); offset += size) {
        CanFrame frame;
        QString error;
        if (CanFdFrameCodec::decodeTx(packet.payload.mid(offset, size), frame, error))
            datagram.frames.append(frame);
        else if (datagram.error.isEmpty())
            datagram.error = error;
    }
}

void FakeAdapter::answer(const AdapterDatagram& datagram)
{
    if (!datagram.isValid() || !datagram.isBatch())
        return;
    std::optional<ScriptEntry> entry;
    Responder responder;
    {
        // Entry and responder are taken out under the lock and used after it, since a responder
        // that calls dataRate() would otherwise deadlock. Silence returns before the script is
        // touched, so a silent batch uses up no entry.
        QMutexLocker lock(&m_mutex);
        if (m_silent)
            return;
        if (!m_script.empty()) {
            entry = std::move(m_script.front());
            m_script.pop_front();
        } else {
            responder = m_responder;
        }
    }
    if (entry) {
        if (const auto* raw = std::get_if<QByteArray>(&*entry))
            write(*raw, datagram.sender, datagram.senderPort);
        else
            sendReplies(std::get<QList<CanFrame>>(*entry), datagram.sender, datagram.senderPort);
        return;
    }
    // Calling an empty std::function would throw std::bad_function_call.
    if (!responder)
        return;
    QList<CanFrame> replies;
    for (const CanFrame& request : datagram.frames)
        replies.append(responder(request));
    sendReplies(replies, datagram.sender, datagram.senderPort);
}

bool FakeAdapter::sendReplies(const QList<CanFrame>& frames, const QHostAddress& address, quint16 port)
{
    const LegacyCanFdCodec codec;
    bool ok = true;
    // 25 frames go out as 12, 12 and 1 and take three sequence numbers; an empty list sends
    // nothing and returns true.
    for (qsizetype start = 0; start < frames.size(); start += 12) {
        std::uint8_t sequence = 0;
        {
            QMutexLocker lock(&m_mutex);
            // Wraps from 255 to 0. The number is spent even if encoding then fails.
            sequence = m_sequence++;
        }
        const QByteArray datagram = codec.encodeResponse(frames.mid(start, 12), sequence);
        // Gives up on the remaining frames; datagrams sent in earlier rounds stay sent.
        if (datagram.isEmpty()) {
            qWarning("fake adapter: a reply frame cannot be encoded");
            return false;
        }
        // The send stands left of && so that later datagrams still go out after a failure, while
        // ok stays false.
        ok = sendDatagramTo(datagram, address, port) && ok;
    }
    return ok;
}

// Must run in the socket's thread and without m_mutex held. A short write counts as a failure and
// is not added to the total.
bool FakeAdapter::write(const QByteArray& datagram, const QHostAddress& address, quint16 port)
{
    const bool written = m_socket->writeDatagram(datagram, address, port) == datagram.size();
    if (written) {
        QMutexLocker lock(&m_mutex);
        ++m_datagramsSent;
    }
    return written;
}

}  // namespace fenmoor::test
