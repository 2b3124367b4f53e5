/*
 * Runs a UdpTransport against a FakeAdapter and checks both ends of the exchange. Opening sends a
 * configuration datagram, from which the adapter learns where to reply; requests then go out as
 * datagrams, the responder makes the answers, and these come back as frameReceived signals. Tests
 * therefore open first and attach their spies before sending. The remaining tests cover refused
 * sessions and frames, damaged or foreign datagrams, closing and reopening, the factory, and the
 * batch sending of the base class.
 */
#include "core/protocol/CanFdFrameCodec.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/ProtocolRegistry.h"
#include "core/protocol/WirelayV1Codec.h"
#include "core/transport/TransportFactory.h"
#include "core/transport/UdpTransport.h"
#include "tests/support/Builders.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/TestEnvironment.h"

#include <QSignalSpy>

using namespace fenmoor;
using fenmoor::test::FakeAdapter;

namespace {

std::unique_ptr<UdpTransport> makeTransport()
{
    return std::make_unique<UdpTransport>(std::make_unique<LegacyCanFdCodec>());
}

// Takes the board from the adapter, so the frame matches what that adapter reports for itself.
CanFrame request(const FakeAdapter& adapter, std::uint8_t node, int command, QByteArray payload)
{
    CanFrame f = test::frame(node, Command(command), std::move(payload));
    f.board = adapter.board();
    return f;
}

// Fills the 16 payload bytes with the node number, so node 3 sends sixteen bytes of 0x03 and
// frames of one batch can be told apart.
CanFrame motion(const FakeAdapter& adapter, std::uint8_t node)
{
    return request(adapter, node, 4, QByteArray(16, char(node)));
}

// Answers like a drive would: the version to command 22, the request's own
// payload to command 4.
QList<CanFrame> drive(const CanFrame& request)
{
    if (request.command == CAN_CMD_GET_FW_VERSION)
        return {FakeAdapter::replyTo(request, QByteArray::fromHex("01020304"))};
    // Echoing the payload lets a test compare the received frame with the one it sent; only the
    // sequence differs.
    return {FakeAdapter::replyTo(request, request.payload)};
}

}  // namespace

// Qt Test runs init and cleanup around each test function and data row, so datagram counts and
// sequences start afresh and no test depends on another.
class UdpTransportTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeAdapter> adapter;
    std::unique_ptr<UdpTransport> transport;

    // Returns a bool because a QVERIFY in here would leave only this helper, not the calling test.
    // Callers wrap it in QVERIFY.
    bool openTransport(std::int32_t bitrate = 5000000)
    {
        if (!transport->open(adapter->session(0, 1, bitrate)))
            return false;
        // The configuration tells the adapter where the host listens.
        return adapter->waitForDatagrams(1);
    }

private slots:
    // QSignalSpy stores signal arguments as QVariant, so the protocol types have to be registered
    // before the first spy is made.
    void initTestCase() { registerProtocolMetaTypes(); }

    void init()
    {
        adapter = std::make_unique<FakeAdapter>();
        QVERIFY2(adapter->isBound(), qPrintable(adapter->errorString()));
        // Set before any test opens the transport, so the first request already finds a responder.
        // A test that needs other answers replaces it.
        adapter->setResponder(drive);
        transport = makeTransport();
    }

    // The transport goes first, so it never outlives the adapter it is talking to.
    void cleanup()
    {
        transport.reset();
        adapter.reset();
    }

    void opensWithOneConfigurationDatagram_data()
    {
        QTest::addColumn<int>("bitrate");
        QTest::newRow("5 Mbit/s") << 5000000;
        QTest::newRow("8 Mbit/s") << 8000000;
    }

    void opensWithOneConfigurationDatagram()
    {
        QFETCH(int, bitrate);
        QSignalSpy errors(transport.get(), &Transport::errorOccurred);
        QVERIFY(!transport->isOpen());
        QVERIFY(transport->open(adapter->session(2, 7, bitrate)));
        QVERIFY(transport->isOpen());
        QVERIFY(adapter->waitForDatagrams(1));
        const auto received = adapter->datagrams();
        QCOMPARE(received.size(), 1);
        const auto& configuration = received.first();
        QVERIFY2(configuration.isValid(), qPrintable(configuration.error));
        QCOMPARE(configuration.bytes.size(), 162);
        QVERIFY(configuration.isConfiguration());
        QCOMPARE(configuration.packet.sequence, 1);
        QCOMPARE(configuration.board, adapter->board());
        // The nominal rate is the same in both data rows; only the data rate follows the session's
        // bitrate.
        QCOMPARE(configuration.nominalRate, 1000000u);
        QCOMPARE(configuration.dataRate, std::uint32_t(bitrate));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(transport->initialRequestDelayMs(), 300);
    }

    void refusesSessionsItCannotOpen_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<QString>("error");
        const QString id = "corvane.wirelay.canfd.v1";
        const QString here = "127.0.0.1";
        QTest::newRow("protocol in upper case") << id.toUpper() << here << 5000000 << "会话协议与通信适配器不匹配";
        QTest::newRow("protocol with spaces") << " " + id << here << 5000000 << "会话协议与通信适配器不匹配";
        QTest::newRow("protocol before address") << "other"
                                                 << "300.1.1.1" << 1 << "会话协议与通信适配器不匹配";
        QTest::newRow("address 300.1.1.1") << id << "300.1.1.1" << 5000000 << "请输入有效 IPv4 地址";
        QTest::newRow("empty address") << id << "" << 5000000 << "请输入有效 IPv4 地址";
        QTest::newRow("IPv6 address") << id << "::1" << 5000000 << "请输入有效 IPv4 地址";
        QTest::newRow("host name") << id << "localhost" << 5000000 << "请输入有效 IPv4 地址";
        // This row and the next two are spellings that lenient parsers accept, for example 127.1
        // as 127.0.0.1. Only four plain decimal parts may pass here.
        QTest::newRow("octal part") << id << "127.0.0.010" << 5000000 << "请输入有效 IPv4 地址";
        QTest::newRow("short form") << id << "127.1" << 5000000 << "请输入有效 IPv4 地址";
        QTest::newRow("hex part") << id << "0x7f.0.0.1" << 5000000 << "请输入有效 IPv4 地址";
        QTest::newRow("leading blank") << id << " 127.0.0.1" << 5000000 << "请输入有效 IPv4 地址";
        QTest::newRow("address before rate") << id << "1.2.3.4.5" << 1 << "请输入有效 IPv4 地址";
        QTest::newRow("1 Mbit/s") << id << here << 1000000 << "通信板配置参数无效";
        QTest::newRow("no rate") << id << here << 0 << "通信板配置参数无效";
    }

    void refusesSessionsItCannotOpen()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, ip);
        QFETCH(int, bitrate);
        QFETCH(QString, error);
        // Starts from a session the adapter vouches for, so a refusal can come only from the three
        // fields replaced below.
        DeviceSession session = adapter->session();
        session.protocol = protocol;
        session.address.ip = ip;
        session.bitrate = bitrate;
        QSignalSpy errors(transport.get(), &Transport::errorOccurred);
        QVERIFY(!transport->open(session));
        QVERIFY(!transport->isOpen());
        // A refused open reports exactly one error, even when several fields are bad.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), error);
    }

    void refusedOpenSendsNothingAndLeavesItClosed()
    {
        DeviceSession session = adapter->session(0, 1, 1000000);
        QVERIFY(!transport->open(session));
        session.protocol = "CORVANE.WIRELAY.CANFD.V1";
        session.bitrate = 5000000;
        QVERIFY(!transport->open(session));
        // What the adapter sees first is the configuration of the good open.
        QVERIFY(openTransport(8000000));
        // The refused sessions carried 1000000 and 5000000, so a data rate of 8000000 shows that
        // this datagram belongs to the good open.
        QCOMPARE(adapter->datagramCount(), 1);
        QCOMPARE(adapter->configurations().first().dataRate, 8000000u);
    }

    void refusesToSendWhileClosed()
    {
        QSignalSpy errors(transport.get(), &Transport::errorOccurred);
        QVERIFY(!transport->send(motion(*adapter, 1)));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), QString("UDP 尚未打开"));
        QVERIFY(!transport->sendBatch({motion(*adapter, 1)}));
        // Unlike send, sendBatch on a closed transport returns false without emitting an error, so
        // the count stays at 1.
        QCOMPARE(errors.count(), 1);

        QVERIFY(openTransport());
        transport->close();
        QVERIFY(!transport->isOpen());
        QVERIFY(!transport->send(motion(*adapter, 1)));
        QCOMPARE(errors.count(), 2);
    }

    void sendsFramesAs84ByteDatagrams()
    {
        QVERIFY(openTransport());
        QSignalSpy frames(transport.get(), &Transport::frameReceived);
        const CanFrame sent = motion(*adapter, 1);
        QVERIFY(transport->send(sent));
        QVERIFY(adapter->waitForDatagrams(2));
        const auto batch = adapter->batches();
        QCOMPARE(batch.size(), 1);
        QCOMPARE(batch.first().bytes.size(), 84);
        QCOMPARE(batch.first().frames, QList<CanFrame>{sent});

        // wait() notices only signals emitted during the call. The reply may have arrived before
        // it, in which case the count decides.
        QVERIFY(frames.wait(5000) || frames.count() == 1);
        QCOMPARE(frames.count(), 1);
        CanFrame expected = sent;
        // The received sequence combines two numbers: the high byte is that of the datagram, the
        // low byte the frame's position in it. Datagram 1, position 0 gives 0x0100.
        expected.sequence = 0x0100;
        QCOMPARE(frames.first().first().value<CanFrame>(), expected);
    }

    void refusesFramesTheProtocolRefuses()
    {
        QVERIFY(openTransport());
        QSignalSpy errors(transport.get(), &Transport::errorOccurred);
        // Command 4 passes with 16 payload bytes in the other tests; 12 bytes are refused. The
        // next line has a command number that is refused itself. Both report an error and leave
        // the link open.
        QVERIFY(!transport->send(request(*adapter, 1, 4, QByteArray(12, 0))));
        QVERIFY(!transport->send(request(*adapter, 1, 30, {})));
        QCOMPARE(errors.count(), 2);
        QCOMPARE(errors.first().first().toString(), QString("协议拒绝命令号或载荷长度无效的帧"));
        QVERIFY(transport->isOpen());
    }

    void sendsABatchAsOneDatagram()
    {
        QVERIFY(openTransport());
        QSignalSpy frames(transport.get(), &Transport::frameReceived);
        QSignalSpy errors(transport.get(), &Transport::errorOccurred);
        QList<CanFrame> batch;
        for (std::uint8_t node = 1; node <= 7; ++node)
            batch.append(motion(*adapter, node));
        QVERIFY(transport->sendBatch(batch));
        QVERIFY(adapter->waitForFrames(7));
        QCOMPARE(adapter->batches().size(), 1);
        // One frame makes 84 bytes and seven make 528, so a frame takes 74 bytes and the datagram
        // adds 10: 10 + 7 * 74 = 528.
        QCOMPARE(adapter->batches().first().bytes.size(), 528);

        QVERIFY(QTest::qWaitFor([&] { return frames.count() == 7; }, 5000));
        for (int k = 0; k < 7; ++k) {
            const auto received = frames.at(k).first().value<CanFrame>();
            QCOMPARE(received.node, k + 1);
            // Replies keep the order of the batch: node 3 is at k = 2 and carries 0x0102.
            QCOMPARE(received.sequence, std::optional<std::uint16_t>(0x0100 | k));
        }

        // Seven frames are the most a batch may hold. An eighth refuses the whole batch rather
        // than splitting it, and like the empty batch it does so without an error signal.
        QVERIFY(!transport->sendBatch(batch + QList{motion(*adapter, 8)}));
        QVERIFY(!transport->sendBatch({}));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(adapter->batches().size(), 1);
    }

    void ignoresEveryOtherSender()
    {
        QVERIFY(openTransport());
        QSignalSpy frames(transport.get(), &Transport::frameReceived);
        QSignalSpy errors(transport.get(), &Transport::errorOccurred);
        FakeAdapter stranger;
        QVERIFY(stranger.isBound());
        const LegacyCanFdCodec codec;
        CanFrame foreign = FakeAdapter::replyTo(motion(*adapter, 3), QByteArray(16, 'F'));
        // Holds two frames, so the final count tells the senders apart: 2 means only the adapter's
        // copy came through, 4 would mean the stranger's did too.
        const QByteArray valid = codec.encodeResponse({foreign, foreign}, 9);
        QVERIFY(stranger.sendDatagramTo(valid, adapter->peerAddress(), adapter->peerPort()));
        QVERIFY(stranger.sendDatagramTo("damaged", adapter->peerAddress(), adapter->peerPort()));
        // The same datagram from the adapter's own address gets through.
        QVERIFY(adapter->sendDatagram(valid));
        QVERIFY(QTest::qWaitFor([&] { return frames.count() >= 2; }, 5000));
        // Gives a late frame or error from the stranger time to show up before the counts are
        // checked.
        QTest::qWait(20);
        QCOMPARE(frames.count(), 2);
        QCOMPARE(errors.count(), 0);
    }

    void reportsADamagedDatagramOnce()
    {
        QVERIFY(openTransport());
        QSignalSpy frames(transport.get(), &Transport::frameReceived);
        QSignalSpy errors(transport.get(), &Transport::errorOccurred);
        const LegacyCanFdCodec codec;
        QByteArray damaged = codec.encodeResponse({FakeAdapter::replyTo(motion(*adapter, 1), QByteArray(16, 1))}, 1);
        // Flipping a single bit changes the byte sum, so the datagram's checksum no longer
        // matches. The whole datagram is dropped with one error and no frames.
        damaged[30] = char(damaged[30] ^ 0x01);
        QVERIFY(adapter->sendDatagram(damaged));
        QVERIFY(errors.wait(5000) || errors.count() == 1);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), QString("以太网报文载荷累加和错误"));
        QCOMPARE(frames.count(), 0);

        // The link stays up for the next good datagram.
        QVERIFY(transport->isOpen());
        QVERIFY(transport->send(motion(*adapter, 1)));
        QVERIFY(frames.wait(5000) || frames.count() == 1);
        QCOMPARE(errors.count(), 1);
    }

    void passesOnTheSurvivorsOfAPartlyDamagedDatagram()
    {
        QVERIFY(openTransport());
        QSignalSpy frames(transport.get(), &Transport::frameReceived);
        QSignalSpy errors(transport.get(), &Transport::errorOccurred);
        const CanFrame version = FakeAdapter::replyTo(request(*adapter, 1, 22, {}), QByteArray(4, 1));
        QByteArray damaged = CanFdFrameCodec::encodeRx(version);
        damaged[6] = 0x31;
        const QByteArray containers = CanFdFrameCodec::encodeRx(version) + damaged + CanFdFrameCodec::encodeRx(version);
        // The outer encoding is applied after the damage, so the datagram's own checks pass and
        // only the middle container is rejected, without an error.
        QVERIFY(adapter->sendDatagram(WirelayV1Codec::encode(containers, 0xA3, 0x44, 0x21)));
        QVERIFY(QTest::qWaitFor([&] { return frames.count() == 2; }, 5000));
        QCOMPARE(frames.at(0).first().value<CanFrame>().sequence, std::optional<std::uint16_t>(0x4400));
        // The rejected container still uses up its position: the survivors are 0 and 2 of datagram
        // 0x44, hence 0x4400 and 0x4402.
        QCOMPARE(frames.at(1).first().value<CanFrame>().sequence, std::optional<std::uint16_t>(0x4402));
        QCOMPARE(errors.count(), 0);
    }

    // Closing from a frame handler ends the delivery of that datagram.
    void deliversNothingAfterAReceiverCloses()
    {
        QVERIFY(openTransport());
        int delivered = 0;
        connect(transport.get(), &Transport::frameReceived, this, [&] {
            ++delivered;
            transport->close();
        });
        // Two replies to one request, so a second frame is still pending when the handler closes
        // the transport on the first.
        adapter->setResponder([](const CanFrame& r) { return QList{drive(r).first(), drive(r).first()}; });
        QVERIFY(transport->send(motion(*adapter, 1)));
        QVERIFY(QTest::qWaitFor([&] { return delivered > 0; }, 5000));
        QTest::qWait(20);
        QCOMPARE(delivered, 1);
    }

    void reopensWithAFreshConfiguration()
    {
        QVERIFY(openTransport(5000000));
        // Opens again without a close in between. The second open must send its own configuration,
        // and the version request below shows that traffic flows both ways afterwards.
        QVERIFY(transport->open(adapter->session(1, 3, 8000000)));
        QVERIFY(adapter->waitForDatagrams(2));
        const auto configurations = adapter->configurations();
        QCOMPARE(configurations.size(), 2);
        QCOMPARE(configurations.last().dataRate, 8000000u);
        QSignalSpy frames(transport.get(), &Transport::frameReceived);
        QVERIFY(transport->send(request(*adapter, 3, 22, {})));
        QVERIFY(frames.wait(5000) || frames.count() == 1);
        QCOMPARE(frames.first().first().value<CanFrame>().payload, QByteArray::fromHex("01020304"));
    }

    void factoryMakesTransportsByKind()
    {
        QVERIFY(!TransportFactory::create(TransportKind::Udp, "unknown.protocol"));
        QVERIFY(!TransportFactory::create(TransportKind::Udp, "CORVANE.WIRELAY.CANFD.V1"));
        // The factory ignores blanks around the identifier but not its case. UdpTransport::open is
        // stricter and refuses a session whose protocol has a leading blank.
        auto udp = TransportFactory::create(TransportKind::Udp, " corvane.wirelay.canfd.v1 ");
        QVERIFY(qobject_cast<UdpTransport*>(udp.get()));
        // The returned smart pointer is the owner; a QObject parent would delete the object as
        // well.
        QVERIFY(!udp->parent());
        QVERIFY(qobject_cast<UdpTransport*>(TransportFactory::create(TransportKind(7), defaultProtocolId).get()));
        QVERIFY(!qobject_cast<UdpTransport*>(TransportFactory::create(TransportKind::Simulated, "unknown").get()));

        // What the factory makes talks to the adapter.
        QSignalSpy frames(udp.get(), &Transport::frameReceived);
        QVERIFY(udp->open(adapter->session()));
        QVERIFY(udp->send(request(*adapter, 1, 22, {})));
        QVERIFY(frames.wait(5000) || frames.count() == 1);
    }

    void baseSendBatchSendsOneByOne()
    {
        // Overrides neither sendBatch nor initialRequestDelayMs, so the calls below run the
        // versions in Transport.
        struct Recording : Transport {
            QList<std::uint8_t> sent;
            bool open(const DeviceSession&) override { return true; }
            void close() override { }
            bool send(const CanFrame& frame) override
            {
                // Recorded before the verdict, so a refused frame appears in the list too.
                sent.append(frame.node);
                return frame.node != 2;
            }
            bool isOpen() const override { return true; }
        } recording;
        QCOMPARE(recording.initialRequestDelayMs(), 0);
        QVERIFY(!recording.sendBatch({}));
        QVERIFY(recording.sendBatch({motion(*adapter, 1), motion(*adapter, 3)}));
        QVERIFY(!recording.sendBatch({motion(*adapter, 4), motion(*adapter, 2), motion(*adapter, 5)}));
        // Sending stops at the first refusal: of 4, 2, 5 the frame for node 2 fails and 5 is never
        // tried.
        QCOMPARE(recording.sent, (QList<std::uint8_t>{1, 3, 4, 2}));
    }
};

BRACKWELL_TEST_MAIN(UdpTransportTest)
#include "tst_udptransport.moc"
