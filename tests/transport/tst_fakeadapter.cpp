/*
 * Exercises the fake device adapter from the outside, with a plain UDP socket and the legacy codec
 * in place of the transport, so a failure here points at the fixture. A test sends encoded or
 * hand-made datagrams, then collects the answers or inspects what the adapter has recorded. Both
 * directions are asynchronous, so a wait has to come before a check that depends on a datagram
 * having arrived.
 */
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/WirelayV1Codec.h"
#include "tests/support/Builders.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/TestEnvironment.h"

#include <QThread>
#include <QUdpSocket>

using namespace fenmoor;
using fenmoor::test::FakeAdapter;

namespace {

CanFrame request(std::uint8_t node, Command command, int length = 0)
{
    return test::frame(node, command, QByteArray(length, '\0'));
}

// A bare host socket, so the fixture is checked without the transport.
struct Host {
    QUdpSocket socket;
    LegacyCanFdCodec codec;

    // Port 0 lets the system pick a free port, so two hosts do not compete for one.
    Host() { socket.bind(QHostAddress::LocalHost, 0); }
    void send(const FakeAdapter& adapter, const QByteArray& datagram)
    {
        socket.writeDatagram(datagram, adapter.hostAddress(), FakeAdapter::Port);
    }
    void send(const FakeAdapter& adapter, const CanFrame& frame) { send(adapter, codec.encode(frame, 1)); }
    // Waits up to 5 s and drains whatever is pending on each pass, so the list can be shorter than
    // count after a time-out and longer when more datagrams came in together. Callers therefore
    // compare the size before they index into it.
    QList<QByteArray> receive(int count)
    {
        QList<QByteArray> datagrams;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                while (socket.hasPendingDatagrams()) {
                    QByteArray bytes(int(socket.pendingDatagramSize()), '\0');
                    socket.readDatagram(bytes.data(), bytes.size());
                    datagrams.append(bytes);
                }
                return datagrams.size() >= count;
            },
            5000));
        return datagrams;
    }
};

}  // namespace

class FakeAdapterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { registerProtocolMetaTypes(); }

    void takesAFreeLoopbackAddress()
    {
        FakeAdapter first;
        FakeAdapter second;
        QVERIFY(first.isBound());
        QVERIFY(second.isBound());
        QVERIFY(first.address() != second.address());
        // An address already held and one outside loopback both have to leave the adapter unbound
        // instead of moving it to another address.
        FakeAdapter same(first.address());
        QVERIFY(!same.isBound());
        FakeAdapter outside("10.0.0.7");
        QVERIFY(!outside.isBound());
        QCOMPARE(first.session(2, 9, 8000000).address.ip, first.address());
        QCOMPARE(first.board(), boardByte(first.address()));
    }

    void answersFromTheScriptThenTheResponder()
    {
        FakeAdapter adapter;
        Host host;
        adapter.setEcho();
        const CanFrame scripted = FakeAdapter::replyTo(request(4, CAN_CMD_GET_FW_VERSION), "\x01\x02\x03\x04");
        // Script entries are used up in order, one per request: the first request gets the frame
        // for node 4, although it was sent for node 1, the second gets nothing, the third the raw
        // bytes, and the fourth reaches the echo. Four requests thus give three answers.
        adapter.scriptReply({scripted});
        adapter.scriptNoReply();
        adapter.scriptDatagram("raw");

        for (int i = 0; i < 4; ++i)
            host.send(adapter, request(1, CAN_CMD_GET_FW_VERSION));
        const QList<QByteArray> answers = host.receive(3);
        QCOMPARE(answers.size(), 3);
        const DecodeResult first = host.codec.decode(answers[0]);
        QCOMPARE(first.frames.size(), 1);
        QCOMPARE(first.frames[0].node, 4);
        QCOMPARE(first.frames[0].sequence, std::optional<std::uint16_t>(0x0100));
        QCOMPARE(answers[1], QByteArray("raw"));
        const DecodeResult echoed = host.codec.decode(answers[2]);
        QCOMPARE(echoed.frames.size(), 1);
        QCOMPARE(echoed.frames[0].node, 1);
        QCOMPARE(echoed.frames[0].payload, QByteArray(4, '\0'));
        // The sequence moves from 0x0100 to 0x0200 across the two encoded answers, though a silent
        // turn and a raw datagram lie between them.
        QCOMPARE(echoed.frames[0].sequence, std::optional<std::uint16_t>(0x0200));
        QCOMPARE(adapter.frameCount(), 4);
    }

    void splitsLongAnswersIntoTwelveContainers()
    {
        FakeAdapter adapter;
        Host host;
        // Five replies for each of three frames make 15, which must arrive as one datagram of 12
        // and one of 3.
        adapter.setResponder([](const CanFrame& r) {
            QList<CanFrame> replies;
            for (int i = 0; i < 5; ++i)
                replies.append(FakeAdapter::replyTo(r, QByteArray(16, char(i))));
            return replies;
        });
        QList<CanFrame> batch;
        for (std::uint8_t node = 1; node <= 3; ++node)
            batch.append(request(node, CAN_CMD_MOTOR_CONTROL, 16));
        host.send(adapter, host.codec.encodeBatch(batch, 1));
        const QList<QByteArray> answers = host.receive(2);
        QCOMPARE(answers.size(), 2);
        QCOMPARE(host.codec.decode(answers[0]).frames.size(), 12);
        QCOMPARE(host.codec.decode(answers[1]).frames.size(), 3);
    }

    void recordsButDoesNotAnswerDamagedOrSilencedDatagrams()
    {
        FakeAdapter adapter;
        Host host;
        adapter.setEcho();
        QByteArray damaged = host.codec.encode(request(1, CAN_CMD_GET_FW_VERSION), 1);
        // Changed after encoding, so the checksum no longer fits the payload.
        damaged[20] = 1;
        host.send(adapter, damaged);
        host.send(adapter, host.codec.configuration(adapter.board(), 8000000, 1));
        QVERIFY(adapter.waitForDatagrams(2));
        adapter.setSilent(true);
        host.send(adapter, request(1, CAN_CMD_GET_FW_VERSION));
        // The silenced datagram must have arrived before silence ends; otherwise it could be
        // answered too, and node 1 would come first.
        QVERIFY(adapter.waitForDatagrams(3));
        adapter.setSilent(false);
        host.send(adapter, request(2, CAN_CMD_GET_FW_VERSION));
        const QList<QByteArray> answers = host.receive(1);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(host.codec.decode(answers[0]).frames.first().node, 2);

        const auto received = adapter.datagrams();
        // Damaged, configuration, silenced and answered, in sending order; the last two make up
        // the batches and frames counted below.
        QCOMPARE(received.size(), 4);
        QCOMPARE(received[0].error, QString("以太网报文载荷累加和错误"));
        QVERIFY(received[1].isConfiguration());
        QVERIFY(received[1].isValid());
        QCOMPARE(adapter.dataRate(), 8000000u);
        QCOMPARE(adapter.batches().size(), 2);  // the damaged one has no type
        QCOMPARE(adapter.frames().size(), 2);
        adapter.clear();
        QCOMPARE(adapter.datagramCount(), 0);
        QCOMPARE(adapter.dataRate(), 0u);
    }

    void worksFromAThreadOfItsOwn()
    {
        auto* adapter = new FakeAdapter;
        adapter->setEcho();
        QThread thread;
        adapter->moveToThread(&thread);
        thread.start();
        Host host;
        host.send(*adapter, request(1, CAN_CMD_GET_FW_VERSION));
        QCOMPARE(host.receive(1).size(), 1);
        QVERIFY(adapter->waitForFrames(1));
        QVERIFY(adapter->sendFrames({FakeAdapter::replyTo(request(3, CAN_CMD_GET_FW_VERSION), QByteArray(4, 0))}));
        QCOMPARE(host.receive(1).size(), 1);
        // The thread has to be finished before the adapter is deleted from here, since until then
        // it may still be handling the adapter's events.
        thread.quit();
        thread.wait();
        delete adapter;
    }
};

BRACKWELL_TEST_MAIN(FakeAdapterTest)
#include "tst_fakeadapter.moc"
