/*
 * Checks how CanFrame values become Wirelay datagrams and come back, and how the protocol registry
 * hands out the codec. Downlink tests compare encode and encodeBatch with containers built by
 * CanFdFrameCodec and wrapped by WirelayV1Codec. Uplink tests build a datagram with encodeResponse
 * or the uplink helper and pass it to decode. A refused encode shows as an empty byte array, a
 * refused decode as an error text without frames. The last test adds registry entries and leaves
 * them there, so a test that needs the built-in id alone must run before it.
 */
#include "core/protocol/CanFdFrameCodec.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/ProtocolRegistry.h"
#include "core/protocol/WirelayV1Codec.h"
#include "tests/support/TestEnvironment.h"

using namespace fenmoor;

namespace {

// Repeats the node number through the payload, so frame(5, 4, 16) carries sixteen bytes of 0x05
// and frames of different nodes differ in their data. Nothing is checked here, which lets rows ask
// for bad nodes, channels and lengths and leave the refusal to the codec.
CanFrame frame(std::uint8_t node, int command, int length, std::uint8_t channel = 0, std::uint8_t board = 0x17)
{
    CanFrame f;
    f.board = board;
    f.channel = channel;
    f.node = node;
    f.command = Command(command);
    f.payload = QByteArray(length, char(node));
    return f;
}

// Gives one 16-byte command-4 frame per joint, nodes 1 to joints, on the same board and channel.
// Batch rows take such a list and change one property, so a refusal points at that property.
QList<CanFrame> motionBatch(int joints)
{
    QList<CanFrame> frames;
    for (int node = 1; node <= joints; ++node)
        frames.append(frame(std::uint8_t(node), 4, 16));
    return frames;
}

// Fills the payload with 0x40 plus the node, 0x41 for node 1, so reply data cannot be mistaken for
// the request data that frame() makes for the same node.
CanFrame reply(std::uint8_t node, int command, int length)
{
    CanFrame f = frame(node, command, length);
    f.payload = QByteArray(length, char(0x40 + node));
    return f;
}

// Wraps raw containers without going through encodeResponse, so tests can send damaged containers
// or a wrong header. The defaults describe an uplink batch that decode accepts; overriding type or
// direction makes just that field wrong.
QByteArray uplink(const QByteArray& containers, std::uint8_t sequence = 5, std::uint8_t type = 0xA3,
                  std::uint8_t direction = 0x21)
{
    return WirelayV1Codec::encode(containers, type, sequence, direction);
}

}  // namespace

class LegacyCanFdCodecTest : public QObject {
    Q_OBJECT

private:
    // Shared by all slots, since QtTest runs them on one object. The caller passes the sequence
    // number with each call, so tests do not depend on how many datagrams were encoded before.
    LegacyCanFdCodec codec;

private slots:
    // QtTest runs initTestCase before the other slots, so the registration is done before data
    // rows carry CanFrame values.
    void initTestCase() { registerProtocolMetaTypes(); }

    void hasTheBuiltInId() { QCOMPARE(codec.id(), QString("corvane.wirelay.canfd.v1")); }

    void encodesOneFrameAsAn84ByteDatagram()
    {
        const CanFrame motion = frame(5, 4, 16, 2);
        const QByteArray datagram = codec.encode(motion, 1);
        // A 10-byte header plus one 74-byte downlink container.
        QCOMPARE(datagram.size(), 84);
        // After the two leading bytes come the sequence (1), a 01 that response headers carry too,
        // the direction 0x12 and the type 0xA2.
        QCOMPARE(datagram.left(6).toHex(' '), QByteArray("51 5a 01 01 12 a2"));
        // The body length is little-endian and leaves out the header: 4a 00 is 0x004A, which is
        // 74.
        QCOMPARE(datagram.mid(6, 2).toHex(), QByteArray("4a00"));
        QCOMPARE(datagram.mid(10), CanFdFrameCodec::encodeTx(motion));
    }

    void encodeChecksTheCatalogue_data()
    {
        QTest::addColumn<CanFrame>("frame");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("command 4, 16 bytes") << frame(1, 4, 16) << true;
        // 12 and 20 are valid CAN FD lengths just like 16, so these refusals come from the size
        // that the catalogue sets for command 4, not from the bus format.
        QTest::newRow("command 4, 12 bytes") << frame(1, 4, 12) << false;
        QTest::newRow("command 4, 20 bytes") << frame(1, 4, 20) << false;
        QTest::newRow("command 30") << frame(1, 30, 0) << false;
        QTest::newRow("command 29, 12 bytes") << frame(1, 29, 12) << true;
        // A single frame may address node 0; the same frame is refused by encodeBatch in the row
        // "node 0 alone".
        QTest::newRow("node 0") << frame(0, 22, 0) << true;
        // Node 31 depends on the command: it passes with command 28 and is refused with command 22
        // in the next row.
        QTest::newRow("broadcast") << frame(31, 28, 0) << true;
        QTest::newRow("node 31, command 22") << frame(31, 22, 0) << false;
        QTest::newRow("channel 4") << frame(1, 22, 0, 4) << false;
    }

    void encodeChecksTheCatalogue()
    {
        QFETCH(CanFrame, frame);
        QFETCH(bool, accepted);
        QCOMPARE(!codec.encode(frame, 1).isEmpty(), accepted);
    }

    void encodesBatches_data()
    {
        QTest::addColumn<QList<CanFrame>>("frames");
        QTest::addColumn<int>("size");  // 0: refused

        const QList<CanFrame> seven = motionBatch(7);
        auto mixed = seven;
        // Index 3 holds node 4, so the nodes stay distinct and the command is what breaks the
        // batch.
        mixed[3] = frame(4, 40, 5);
        auto duplicate = motionBatch(3);
        // Index 2 was node 3; now the first and third frames both address node 1.
        duplicate[2].node = 1;
        auto channels = motionBatch(2);
        channels[0].channel = 1;
        channels[1].channel = 2;
        auto boards = motionBatch(2);
        boards[1].board = 0x18;
        auto badPayload = motionBatch(3);
        // Leaves 15 bytes where command 4 needs 16. One bad frame refuses the whole batch instead
        // of being dropped from it.
        badPayload[1].payload.chop(1);
        auto statusInMiddle = motionBatch(3);
        // Puts the status poll, command 51, between the first and second joint frames. The same
        // kind of frame is accepted when it comes last.
        statusInMiddle.insert(1, frame(2, 51, 0));
        auto statusOffChannel = seven + QList{frame(3, 51, 0, 1)};
        auto statusNode0 = seven + QList{frame(0, 51, 0)};

        // 10 header bytes + 7 * 74 container bytes = 528.
        QTest::newRow("seven joints") << seven << 528;
        QTest::newRow("one joint") << motionBatch(1) << 84;
        // Eight containers do fit a datagram, as the next row shows with 10 + 8 * 74 = 602, but
        // the eighth place is open to a trailing status poll and not to another joint.
        QTest::newRow("eight joints") << motionBatch(8) << 0;
        QTest::newRow("seven plus status") << seven + QList{frame(3, 51, 0)} << 602;
        // The ban on repeated nodes does not cover the trailing status poll: node 1 appears in
        // both frames, and the size is 10 + 2 * 74 = 158.
        QTest::newRow("one plus status, same node") << motionBatch(1) + QList{frame(1, 51, 0)} << 158;
        QTest::newRow("eight plus status") << motionBatch(8) + QList{frame(3, 51, 0)} << 0;
        QTest::newRow("seven plus two status") << seven + QList{frame(3, 51, 0), frame(4, 51, 0)} << 0;
        // The extra status poll is accepted behind command 4 in the rows above, but not behind
        // command 40.
        QTest::newRow("command 40 then status") << QList{frame(1, 40, 5), frame(2, 40, 5), frame(3, 51, 0)} << 0;
        // Without joint frames, command 51 counts as an ordinary batch of one command, so seven
        // polls for different nodes give the same 528 bytes as seven joints.
        QTest::newRow("seven status polls") << QList{frame(1, 51, 0), frame(2, 51, 0), frame(3, 51, 0), frame(4, 51, 0),
                                                     frame(5, 51, 0), frame(6, 51, 0), frame(7, 51, 0)}
                                            << 528;
        QTest::newRow("mixed commands") << mixed << 0;
        QTest::newRow("same node twice") << duplicate << 0;
        QTest::newRow("two channels") << channels << 0;
        QTest::newRow("two boards") << boards << 0;
        QTest::newRow("short payload") << badPayload << 0;
        QTest::newRow("status in the middle") << statusInMiddle << 0;
        QTest::newRow("status on another channel") << statusOffChannel << 0;
        QTest::newRow("status for node 0") << statusNode0 << 0;
        // Batches take neither node 0, node 16 nor the broadcast node, even for a single frame;
        // encode accepts node 0 and the broadcast with these same commands.
        QTest::newRow("node 0 alone") << QList{frame(0, 22, 0)} << 0;
        QTest::newRow("node 16") << QList{frame(16, 22, 0)} << 0;
        QTest::newRow("broadcast") << QList{frame(31, 28, 0)} << 0;
        QTest::newRow("empty") << QList<CanFrame>() << 0;
    }

    void encodesBatches()
    {
        QFETCH(QList<CanFrame>, frames);
        QFETCH(int, size);
        const QByteArray datagram = codec.encodeBatch(frames, 1);
        QCOMPARE(datagram.size(), size);
        if (size == 0)
            return;
        QByteArray containers;
        // Rebuilds the body from single frames, which shows that containers keep the order of the
        // input list and have nothing between them.
        for (const CanFrame& f : frames)
            containers += CanFdFrameCodec::encodeTx(f);
        QCOMPARE(datagram, WirelayV1Codec::encode(containers, 0xA2, 1, 0x12));
    }

    void batchesCarryTheSequence()
    {
        // Byte 2 of the header holds the sequence, for batches and single frames alike.
        QCOMPARE(quint8(codec.encodeBatch(motionBatch(2), 0x42).at(2)), quint8(0x42));
        QCOMPARE(quint8(codec.encode(frame(1, 22, 0), 0x43).at(2)), quint8(0x43));
    }

    void theBaseProtocolBatchesOneFrameOnly()
    {
        // Leaves encodeBatch out on purpose of the test, so the calls below reach the version in
        // Protocol. That version passes a single frame to encode and returns an empty array for
        // two frames or none.
        struct OneByOne : Protocol {
            QString id() const override { return "x"; }
            QByteArray encode(const CanFrame&, std::uint8_t) const override { return "one"; }
            DecodeResult decode(const QByteArray&) const override { return {}; }
            QByteArray configuration(std::uint8_t, std::uint32_t, std::uint8_t) const override { return {}; }
        } protocol;
        QCOMPARE(protocol.encodeBatch(motionBatch(1), 1), QByteArray("one"));
        QVERIFY(protocol.encodeBatch(motionBatch(2), 1).isEmpty());
        QVERIFY(protocol.encodeBatch({}, 1).isEmpty());
    }

    void encodesResponses()
    {
        // No replies give a bare header with zero length, not a refusal. decode turns such a
        // datagram down, see the row "no containers".
        QCOMPARE(codec.encodeResponse({}, 3).toHex(' '), QByteArray("51 5a 03 01 21 a3 00 00 00 00"));
        const QList<CanFrame> replies{reply(1, 4, 16), reply(2, 22, 4)};
        const QByteArray datagram = codec.encodeResponse(replies, 3);
        // Uplink containers take 82 bytes, against 74 for downlink ones. The size does not follow
        // the payload: 16 and 4 bytes of data both fill 82.
        QCOMPARE(datagram.size(), 10 + 2 * 82);
        QCOMPARE(datagram.mid(10, 82), CanFdFrameCodec::encodeRx(replies[0]));
        // Node 31 cannot be a reply's sender, and one such entry empties the whole datagram
        // although the first reply is valid.
        QVERIFY(codec.encodeResponse({reply(1, 4, 16), reply(31, 28, 0)}, 3).isEmpty());
        // Replies are not checked against the catalogue.
        QCOMPARE(codec.encodeResponse({reply(1, 4, 3)}, 3).size(), 92);
    }

    void decodesUplinkBatches()
    {
        const QList<CanFrame> replies{reply(1, 4, 16), reply(2, 4, 16), reply(3, 51, 8)};
        const DecodeResult result = codec.decode(codec.encodeResponse(replies, 0x7A));
        QVERIFY(result.error.isEmpty());
        QCOMPARE(result.frames.size(), 3);
        for (int k = 0; k < 3; ++k) {
            CanFrame expected = replies[k];
            // decode puts the datagram's sequence in the high byte and the container's index in
            // the low byte, so the three frames get 0x7A00, 0x7A01 and 0x7A02.
            expected.sequence = std::uint16_t(0x7A00 | k);
            QCOMPARE(result.frames[k], expected);
        }
    }

    // Twelve containers are the most that decode takes; thirteen are refused further down. The
    // last index is 11, hence sequence 0x010B for datagram 1.
    void decodesTwelveContainers()
    {
        QList<CanFrame> replies;
        for (int i = 0; i < 12; ++i)
            replies.append(reply(std::uint8_t(i + 1), 4, 16));
        const DecodeResult result = codec.decode(codec.encodeResponse(replies, 1));
        QVERIFY(result.error.isEmpty());
        QCOMPARE(result.frames.size(), 12);
        QCOMPARE(result.frames.last().sequence, std::optional<std::uint16_t>(0x010B));
    }

    void keepsTheSurvivorsOfAPartlyDamagedDatagram()
    {
        QByteArray damaged = CanFdFrameCodec::encodeRx(reply(2, 22, 4));
        damaged[6] = 0x31;  // DLC 1: shorter than the catalogue allows
        // The damage is done before uplink() wraps the containers, so the datagram passes the
        // checksum test and the fault is found in the container itself.
        const QByteArray containers =
            CanFdFrameCodec::encodeRx(reply(1, 22, 4)) + damaged + CanFdFrameCodec::encodeRx(reply(3, 22, 4));
        const DecodeResult result = codec.decode(uplink(containers, 0x33));
        // A lost container is not reported as long as another one survives.
        QVERIFY(result.error.isEmpty());
        QCOMPARE(result.frames.size(), 2);
        QCOMPARE(result.frames[0].node, 1);
        QCOMPARE(result.frames[0].sequence, std::optional<std::uint16_t>(0x3300));
        QCOMPARE(result.frames[1].node, 3);
        // The index counts containers, not surviving frames: node 3 keeps index 2, so a gap in the
        // sequence shows where a container was dropped.
        QCOMPARE(result.frames[1].sequence, std::optional<std::uint16_t>(0x3302));
    }

    void reportsTheFirstContainerErrorWhenNoneSurvives()
    {
        QByteArray shortReply = CanFdFrameCodec::encodeRx(reply(1, 22, 4));
        shortReply[6] = 0x31;
        // With no frame left, the error of the container becomes the error of the datagram.
        const DecodeResult result = codec.decode(uplink(shortReply + shortReply));
        QVERIFY(result.frames.isEmpty());
        QCOMPARE(result.error, QString("CAN FD 应答 DLC 与命令目录不匹配"));
    }

    void refusesDatagramsThatAreNotUplinkBatches_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("error");
        const QByteArray one = CanFdFrameCodec::encodeRx(reply(1, 4, 16));
        QByteArray badChecksum = uplink(one);
        // Byte 20 lies in the body, 10 bytes into the container. Flipping its lowest bit changes
        // the byte sum by one while the header keeps the old sum.
        badChecksum[20] = char(badChecksum[20] ^ 1);
        QByteArray thirteen;
        for (int i = 0; i < 13; ++i)
            thirteen += one;

        // These are the two leading header bytes 51 5a, so the refusal is about length, not about
        // a wrong start.
        QTest::newRow("short") << QByteArray("QZ") << "UDP 报文短于 10 字节以太网帧头";
        QTest::newRow("checksum") << badChecksum << "以太网报文载荷累加和错误";
        QTest::newRow("type 0xA2") << uplink(one, 1, 0xA2) << "收到的 UDP 报文不是 CAN FD 上行应答";
        QTest::newRow("direction 0x12") << uplink(one, 1, 0xA3, 0x12) << "收到的 UDP 报文不是 CAN FD 上行应答";
        // 83 bytes is also a bad body length, but the type and direction error wins because that
        // check comes first.
        QTest::newRow("direction before length")
            << uplink(QByteArray(83, '\0'), 1, 0xA1) << "收到的 UDP 报文不是 CAN FD 上行应答";
        QTest::newRow("no containers") << uplink({}) << "CAN FD 上行容器总长度无效";
        // A body must be a whole number of 82-byte containers; one extra byte spoils it.
        QTest::newRow("83 bytes") << uplink(one + '\0') << "CAN FD 上行容器总长度无效";
        QTest::newRow("13 containers") << uplink(thirteen) << "CAN FD 上行容器总长度无效";
    }

    void refusesDatagramsThatAreNotUplinkBatches()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, error);
        const DecodeResult result = codec.decode(datagram);
        QCOMPARE(result.error, error);
        QVERIFY(result.frames.isEmpty());
    }

    // Every reply has the return flag set: a command-28 reply from node 15
    // (CAN id 0x39F) is node 15, not the broadcast node 31.
    void takesTheUplinkNodeFromTheLowFourBits()
    {
        // The CAN id is 28 * 32 + 0x10 + 15 = 0x39F. Its low five bits read 31 because the return
        // flag sits next to the node, so decode must mask with four bits to get 15.
        const DecodeResult result = codec.decode(codec.encodeResponse({reply(15, 28, 0)}, 1));
        QVERIFY(result.error.isEmpty());
        QCOMPARE(result.frames.size(), 1);
        QCOMPARE(result.frames[0].node, 15);
        // The id starts 2 bytes into the container, at datagram byte 12, in little-endian order.
        QCOMPARE(codec.encodeResponse({reply(15, 28, 0)}, 1).mid(12, 4).toHex(), QByteArray("9f030000"));
    }

    void buildsTheConfigurationDatagram()
    {
        const QByteArray datagram = codec.configuration(0x17, 8000000, 1);
        QCOMPARE(datagram.size(), 162);
        // The type is 0xA1 here, and the length 98 00 is 152, which with the 10 header bytes makes
        // 162.
        QCOMPARE(datagram.left(8).toHex(' '), QByteArray("51 5a 01 01 12 a1 98 00"));
        QCOMPARE(datagram.mid(10), WirelayV1Codec::configurationBody(0x17, 8000000));
        // A rate of 1000000 is refused with an empty array, while 8000000 is accepted.
        QVERIFY(codec.configuration(0x17, 1000000, 1).isEmpty());
    }

    void registryCreatesTheBuiltInProtocol_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("known");
        QTest::newRow("exact") << "corvane.wirelay.canfd.v1" << true;
        // Spaces and tabs around the id are trimmed before the lookup, but letter case counts. An
        // unknown id gives a null pointer.
        QTest::newRow("surrounded by spaces") << "  corvane.wirelay.canfd.v1 \t" << true;
        QTest::newRow("upper case") << "CORVANE.WIRELAY.CANFD.V1" << false;
        QTest::newRow("one letter upper") << "corvane.wirelay.canfd.V1" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("other") << "corvane.wirelay.canfd.v2" << false;
    }

    void registryCreatesTheBuiltInProtocol()
    {
        QFETCH(QString, id);
        QFETCH(bool, known);
        const auto protocol = ProtocolRegistry::create(id);
        QCOMPARE(protocol != nullptr, known);
        if (known)
            QVERIFY(dynamic_cast<LegacyCanFdCodec*>(protocol.get()));
    }

    void registryRegistersFurtherProtocols()
    {
        // Holds only while nothing else in this process has registered a protocol, because the
        // registrations below outlive this test.
        QCOMPARE(ProtocolRegistry::ids(), QStringList{"corvane.wirelay.canfd.v1"});
        auto factory = [] { return std::make_unique<LegacyCanFdCodec>(); };
        // Refused in turn: an id that is empty after trimming, a missing factory, and an id that
        // is taken once its spaces are removed.
        QVERIFY(!ProtocolRegistry::registerProtocol("  ", factory));
        QVERIFY(!ProtocolRegistry::registerProtocol("bench.proto", {}));
        QVERIFY(!ProtocolRegistry::registerProtocol(" corvane.wirelay.canfd.v1 ", factory));
        QVERIFY(ProtocolRegistry::registerProtocol(" bench.proto ", factory));
        QVERIFY(ProtocolRegistry::registerProtocol("Zeta", factory));
        QVERIFY(!ProtocolRegistry::registerProtocol("bench.proto", factory));
        // The ids come back sorted by character code, not by registration: "Z" sorts before "b".
        // The inner parentheses keep the macro from splitting the list at its commas.
        QCOMPARE(ProtocolRegistry::ids(), (QStringList{"Zeta", "bench.proto", "corvane.wirelay.canfd.v1"}));
        QVERIFY(ProtocolRegistry::create("bench.proto"));
    }
};

BRACKWELL_TEST_MAIN(LegacyCanFdCodecTest)
#include "tst_legacycanfdcodec.moc"
