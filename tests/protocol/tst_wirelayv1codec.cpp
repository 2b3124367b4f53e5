/*
 * Pins down, byte by byte, how one UDP datagram is framed and unframed and how the configuration
 * body is laid out. Encoding puts a 10-byte header before the payload; decoding undoes this and
 * reports the first check that fails. The damage table alters one good datagram row by row, so its
 * expected errors also fix the order of the checks: size, magic and version, length, checksum. The
 * codec is called through static functions and the cases share no data.
 */
#include "core/protocol/WirelayV1Codec.h"
#include "tests/support/TestEnvironment.h"

using namespace fenmoor;

class WirelayV1CodecTest : public QObject {
    Q_OBJECT

private slots:
    void encodesTheEmptyDatagram()
    {
        QCOMPARE(WirelayV1Codec::encode({}, 0xA2, 1, 0x12).toHex(' '), QByteArray("51 5a 01 01 12 a2 00 00 00 00"));
    }

    void encodesLengthAndChecksum()
    {
        const QByteArray payload(300, char(0xFF));
        const QByteArray datagram = WirelayV1Codec::encode(payload, 0xA3, 0x7E, 0x21);
        QCOMPARE(datagram.size(), 310);
        // Length and checksum are little-endian: 300 is 0x012C, sent as 2c 01. The checksum adds
        // the payload bytes modulo 65536, so 300 * 255 = 76500 wraps to 10964, which is 0x2AD4,
        // sent as d4 2a.
        QCOMPARE(datagram.left(10).toHex(' '), QByteArray("51 5a 7e 01 21 a3 2c 01 d4 2a"));  // 10964
        QCOMPARE(datagram.mid(10), payload);
    }

    void refusesAPayloadTooLongForTheLengthField()
    {
        // 65535 is the largest value the two length bytes hold. One byte more yields an empty
        // array instead of a datagram with a wrapped length.
        QVERIFY(WirelayV1Codec::encode(QByteArray(65536, 'x'), 0xA2, 1, 0x12).isEmpty());
        QCOMPARE(WirelayV1Codec::encode(QByteArray(65535, 'x'), 0xA2, 1, 0x12).size(), 65545);
    }

    void decodesWhatItEncodes()
    {
        WirelayPacket packet;
        QString error;
        QVERIFY(WirelayV1Codec::decode(WirelayV1Codec::encode("abc", 0xA3, 9, 0x21), packet, error));
        QCOMPARE(packet.sequence, 9);
        QCOMPARE(packet.direction, 0x21);
        QCOMPARE(packet.type, 0xA3);
        QCOMPARE(packet.payload, QByteArray("abc"));
        QVERIFY(error.isEmpty());
    }

    void refusesDamagedDatagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("error");
        // Twenty bytes of 0x41 give length 20 in byte 6 and checksum 1300, or 0x0514, with 0x14 in
        // byte 8. Payload starts at index 10.
        const QByteArray good = WirelayV1Codec::encode(QByteArray(20, char(0x41)), 0xA3, 1, 0x21);
        auto with = [&](int index, char value) {
            QByteArray bytes = good;
            bytes[index] = value;
            return bytes;
        };

        QTest::newRow("empty") << QByteArray() << "UDP 报文短于 10 字节以太网帧头";
        QTest::newRow("9 bytes, valid magic") << good.left(9) << "UDP 报文短于 10 字节以太网帧头";
        QTest::newRow("magic") << with(0, 0x5A) << "以太网帧头或协议版本错误";
        QTest::newRow("magic swapped") << with(1, 0x51) << "以太网帧头或协议版本错误";
        QTest::newRow("version 2") << with(3, 2) << "以太网帧头或协议版本错误";
        QTest::newRow("version before length") << with(3, 2).left(15) << "以太网帧头或协议版本错误";
        QTest::newRow("length one less") << with(6, 19) << "以太网报文长度字段与实际长度不匹配";
        // Two faults at once: the field says 19 while 20 payload bytes follow, and the last of
        // them is z instead of A. The length error has to win.
        QTest::newRow("length before checksum") << with(6, 19).left(29) + "z"
                                                << "以太网报文长度字段与实际长度不匹配";
        QTest::newRow("header only, length 20") << good.left(10) << "以太网报文长度字段与实际长度不匹配";
        QTest::newRow("one flipped bit") << with(15, 0x40) << "以太网报文载荷累加和错误";
        QTest::newRow("checksum byte") << with(8, 0) << "以太网报文载荷累加和错误";
    }

    void refusesDamagedDatagrams()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, error);
        WirelayPacket packet;
        // Values set beforehand show that a refusal replaces the error text but leaves the packet
        // as it was.
        packet.sequence = 77;
        packet.payload = "untouched";
        QString text = "earlier";
        QVERIFY(!WirelayV1Codec::decode(datagram, packet, text));
        QCOMPARE(text, error);
        QCOMPARE(packet.sequence, 77);
        QCOMPARE(packet.payload, QByteArray("untouched"));
    }

    void leavesDirectionAndTypeToTheCaller()
    {
        WirelayPacket packet;
        QString error;
        QVERIFY(WirelayV1Codec::decode(WirelayV1Codec::encode({}, 0x00, 0, 0x99), packet, error));
        QCOMPARE(packet.direction, 0x99);
        QCOMPARE(packet.type, 0x00);
    }

    void buildsTheConfigurationBody_data()
    {
        QTest::addColumn<quint32>("rate");
        QTest::addColumn<QByteArray>("rateBytes");
        QTest::newRow("5 Mbit/s") << 5000000u << QByteArray("404b4c00");
        QTest::newRow("8 Mbit/s") << 8000000u << QByteArray("00127a00");
    }

    void buildsTheConfigurationBody()
    {
        QFETCH(quint32, rate);
        QFETCH(QByteArray, rateBytes);
        const QByteArray body = WirelayV1Codec::configurationBody(0x2C, rate);
        QCOMPARE(body.size(), 152);
        for (int channel = 0; channel < 4; ++channel) {
            const QByteArray block = body.mid(channel * 38, 38);
            // A channel's block has 38 bytes: 0x2C, the channel number, 1000000 as a little-endian
            // 32-bit value, then the data rate in the same form. 5000000 is 0x4C4B40, hence 40 4b
            // 4c 00. The two 1 bytes fall on offsets 23 and 27.
            QByteArray expected = QByteArray::fromHex("2c0" + QByteArray::number(channel) + "40420f00" + rateBytes);
            expected += QByteArray(13, '\0') + '\x01' + QByteArray(3, '\0') + '\x01' + QByteArray(10, '\0');
            QCOMPARE(block.toHex(), expected.toHex());
        }
        QCOMPARE(body.at(38), char(0x2C));
        QCOMPARE(body.at(39), char(1));
        // Channel 1 begins at 38, so its two 1 bytes are at 38 + 23 = 61 and 38 + 27 = 65.
        QCOMPARE(body.at(61), char(1));
        QCOMPARE(body.at(65), char(1));
    }

    void refusesOtherDataRates_data()
    {
        QTest::addColumn<quint32>("rate");
        QTest::newRow("1 Mbit/s") << 1000000u;
        QTest::newRow("0") << 0u;
        QTest::newRow("2 Mbit/s") << 2000000u;
    }

    void refusesOtherDataRates()
    {
        QFETCH(quint32, rate);
        QVERIFY(WirelayV1Codec::configurationBody(1, rate).isEmpty());
    }
};

BRACKWELL_TEST_MAIN(WirelayV1CodecTest)
#include "tst_wirelayv1codec.moc"
