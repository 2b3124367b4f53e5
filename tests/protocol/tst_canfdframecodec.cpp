/*
 * These cases pin down the byte layout that carries a CAN FD frame in a fixed container: 74 bytes
 * downlink, 82 uplink. Small helpers build either a frame for the encoder or raw container bytes
 * for the decoder, so each direction can be checked against literal bytes and not only against its
 * counterpart. The encoder answers a frame it can't represent with an empty array, while the
 * decoder returns false and sets an error text. The tables also fix which error wins when several
 * checks would fail.
 */
#include "core/protocol/CanFdFrameCodec.h"
#include "tests/support/TestEnvironment.h"

using namespace fenmoor;

namespace {

// Bytes run 1, 2, 3 and so on, so for the lengths used here no payload byte is zero and padding
// can be told from data.
QByteArray counting(int length)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char(i + 1);
    return bytes;
}

// The command is cast without a range check, and channel and node are taken as given, so the
// refusal tests can build frames that the encoder must reject.
CanFrame frame(std::uint8_t channel, std::uint8_t node, int command, QByteArray payload, std::uint8_t board = 0x17)
{
    CanFrame f;
    f.board = board;
    f.channel = channel;
    f.node = node;
    f.command = Command(command);
    f.payload = std::move(payload);
    return f;
}

// A container with the given raw fields, for the decoder.
QByteArray container(int size, std::uint8_t channel, std::uint32_t canId, std::uint32_t format, QByteArray payload = {})
{
    // Layout: board at 0, channel at 1, CAN id at 2 to 5, format at 6 to 9, both little-endian,
    // payload from 10. The rest stays zero. The replacement swaps equal lengths, so the container
    // keeps its size as long as the payload fits behind the header.
    QByteArray bytes(size, '\0');
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    out[0] = 0x17;
    out[1] = channel;
    qToLittleEndian<std::uint32_t>(canId, out + 2);
    qToLittleEndian<std::uint32_t>(format, out + 6);
    bytes.replace(10, payload.size(), payload);
    return bytes;
}

}  // namespace

class CanFdFrameCodecTest : public QObject {
    Q_OBJECT

private slots:
    void encodesGoldenContainers()
    {
        // The id is command << 5 | node: 4 << 5 is 0x80, and node 5 makes 0x85. Uplink adds the
        // return flag 0x10, giving 0x95. The low four bits of the format hold the DLC, and 0xA
        // stands for 16 bytes in CAN FD.
        const CanFrame f = frame(2, 5, 4, counting(16));
        const QByteArray tx = CanFdFrameCodec::encodeTx(f);
        const QByteArray rx = CanFdFrameCodec::encodeRx(f);
        QCOMPARE(tx.size(), 74);
        QCOMPARE(rx.size(), 82);
        QCOMPARE(tx.left(10).toHex(' '), QByteArray("17 02 85 00 00 00 3a 00 00 00"));
        QCOMPARE(rx.left(10).toHex(' '), QByteArray("17 02 95 00 00 00 3a 00 00 00"));
        QCOMPARE(tx.mid(10, 16), counting(16));
        // After 10 header and 16 payload bytes, 48 zeros fill the 64-byte data area. The uplink
        // container has 8 more at its end, hence 56 below.
        QCOMPARE(tx.mid(26), QByteArray(48, '\0'));
        QCOMPARE(rx.mid(26), QByteArray(56, '\0'));
        QCOMPARE(CanFdFrameCodec::encode(f, 74, false), tx);
        QCOMPARE(CanFdFrameCodec::encode(f, 82, true), rx);
    }

    void padsToTheDlcLength()
    {
        // CAN FD has no 13-byte length, so the next one, 16, is used with DLC 0xA. The receiver
        // can't tell padding from data: the decoded payload has 16 bytes, the last three zero.
        const QByteArray tx = CanFdFrameCodec::encodeTx(frame(0, 1, 4, counting(13)));
        QCOMPARE(tx.mid(6, 4).toHex(), QByteArray("3a000000"));
        CanFrame decoded;
        QString error;
        QVERIFY(CanFdFrameCodec::decodeTx(tx, decoded, error));
        QCOMPARE(decoded.payload, counting(13) + QByteArray(3, '\0'));
    }

    void encodesTheBroadcastOnlyDownlink()
    {
        // Node 31 fills all five low bits: 28 << 5 is 0x380, and with 31 it is 0x39F. That takes
        // in the return-flag bit, so the encoder allows it only for command 28 and only downlink.
        const CanFrame broadcast = frame(1, 31, 28, {});
        const QByteArray tx = CanFdFrameCodec::encodeTx(broadcast);
        QCOMPARE(tx.mid(2, 4).toHex(), QByteArray("9f030000"));
        QVERIFY(CanFdFrameCodec::encodeRx(broadcast).isEmpty());
        QVERIFY(CanFdFrameCodec::encodeTx(frame(1, 31, 4, counting(16))).isEmpty());

        CanFrame decoded;
        QString error;
        QVERIFY(CanFdFrameCodec::decodeTx(tx, decoded, error));
        QCOMPARE(decoded.node, 31);
        QCOMPARE(int(decoded.command), 28);
    }

    void refusesFramesOutOfRange_data()
    {
        QTest::addColumn<CanFrame>("frame");
        QTest::newRow("channel 4") << frame(4, 1, 4, counting(16));
        // Node 16 would set bit 4, which is the return flag, and read as node 0.
        QTest::newRow("node 16") << frame(0, 16, 4, counting(16));
        // 64 << 5 is 0x800, one past the largest 11-bit id, 0x7FF.
        QTest::newRow("command 64") << frame(0, 1, 64, {});
        QTest::newRow("65 bytes") << frame(0, 1, 4, counting(65));
        // The broadcast exception lifts the node limit only; the channel is still checked.
        QTest::newRow("broadcast on channel 4") << frame(4, 31, 28, {});
    }

    void refusesFramesOutOfRange()
    {
        QFETCH(CanFrame, frame);
        QVERIFY(CanFdFrameCodec::encodeTx(frame).isEmpty());
        QVERIFY(CanFdFrameCodec::encodeRx(frame).isEmpty());
    }

    void refusesAContainerTooSmallForThePayload()
    {
        // The payload needs 10 + 16 = 26 bytes. 20 is refused rather than cut short, and exactly
        // 26 is enough.
        QVERIFY(CanFdFrameCodec::encode(frame(0, 1, 4, counting(16)), 20, false).isEmpty());
        QCOMPARE(CanFdFrameCodec::encode(frame(0, 1, 4, counting(16)), 26, false).size(), 26);
    }

    void decodesWithTheErrorOfTheFirstFailedCheck_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("uplink");
        QTest::addColumn<QString>("error");
        // An empty expected error marks a row that must decode.
        const QString ok;
        const QString format = "不支持的 CAN FD 帧格式";
        const QString flag = "CAN FD 下行帧错误设置驱动器返回标志 bit4";
        const QString request = "CAN FD 请求 DLC 与命令目录不匹配";
        const QString reply = "CAN FD 应答 DLC 与命令目录不匹配";

        QTest::newRow("downlink 73 bytes") << QByteArray(73, '\0') << false << "CAN FD 下行容器长度不是 74 字节";
        // Each direction accepts its own size only, so a container of the other direction fails on
        // length even when its fields are well formed.
        QTest::newRow("downlink given 82")
            << container(82, 0, 0x85, 0x3A) << false << "CAN FD 下行容器长度不是 74 字节";
        QTest::newRow("uplink 81 bytes") << QByteArray(81, '\0') << true << "CAN FD 上行容器长度不是 82 字节";
        QTest::newRow("uplink given 74") << container(74, 0, 0x95, 0x3A) << true << "CAN FD 上行容器长度不是 82 字节";
        QTest::newRow("format 0x2A down") << container(74, 0, 0x85, 0x2A) << false << format;
        // Uplink is more lenient: the format 0x2A and the channel 4 that are refused downlink both
        // decode here.
        QTest::newRow("format 0x2A up") << container(82, 0, 0x95, 0x2A) << true << ok;
        QTest::newRow("id above 0x7FF") << container(74, 0, 0x885, 0x3A) << false << format;
        QTest::newRow("channel 4 down") << container(74, 4, 0x85, 0x3A) << false << format;
        QTest::newRow("channel 4 up") << container(82, 4, 0x95, 0x3A) << true << ok;
        // These rows break two rules at once to fix the order: format is checked before the return
        // flag, and the flag before the payload length.
        QTest::newRow("format before flag") << container(74, 0, 0x95, 0x2A) << false << format;
        QTest::newRow("flag bit downlink") << container(74, 0, 0x95, 0x3A) << false << flag;
        QTest::newRow("flag before length") << container(74, 0, 0x95, 0x30) << false << flag;
        // DLC 9 means 12 bytes, but a request with command 4 must carry 16.
        QTest::newRow("request length") << container(74, 0, 0x85, 0x39) << false << request;
        // Bit 4 is set here as part of node 31, so the broadcast must be recognised before the
        // return flag is refused.
        QTest::newRow("broadcast downlink") << container(74, 0, 0x39F, 0x30) << false << ok;
        // The id is 22 << 5 | 0x10 | 3 = 0x2D3. For this command a reply of 2 bytes passes and one
        // of 1 byte doesn't.
        QTest::newRow("command 22 dlc 2") << container(82, 0, 22 << 5 | 0x10 | 3, 0x32) << true << ok;
        QTest::newRow("command 22 dlc 1") << container(82, 0, 22 << 5 | 0x10 | 3, 0x31) << true << reply;
        // Command 30 takes both ends of the DLC range, 0 and 64 bytes.
        QTest::newRow("command 30 dlc 0") << container(82, 0, 30 << 5 | 0x10 | 3, 0x30) << true << ok;
        QTest::newRow("command 30 dlc 15") << container(82, 0, 30 << 5 | 0x10 | 3, 0x3F) << true << ok;
        // A missing return flag is no error uplink, unlike a set one downlink.
        QTest::newRow("uplink without flag") << container(82, 0, 22 << 5 | 3, 0x34) << true << ok;
    }

    void decodesWithTheErrorOfTheFirstFailedCheck()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, uplink);
        QFETCH(QString, error);
        CanFrame decoded;
        // The preset text shows that a successful decode leaves the caller's string alone, so
        // callers must go by the return value and not by the text.
        QString text = "earlier text";
        const bool ok =
            uplink ? CanFdFrameCodec::decodeRx(bytes, decoded, text) : CanFdFrameCodec::decodeTx(bytes, decoded, text);
        QCOMPARE(ok, error.isEmpty());
        if (!ok)
            QCOMPARE(text, error);
        else
            QCOMPARE(text, QString("earlier text"));
    }

    // A reply always carries the return flag, so a command-28 reply from
    // node 15 has the broadcast's low bits; it still comes from node 15.
    void readsTheUplinkNodeFromTheLowFourBits()
    {
        // 0x39F is 28 << 5 | 0x10 | 15. Uplink, bit 4 is the flag and the node is the low four
        // bits, 15; reading five bits would give 31. Encoding node 15 yields the same bytes, so
        // the two directions agree.
        const QByteArray bytes = container(82, 1, 0x39F, 0x30);
        CanFrame decoded;
        QString error;
        QVERIFY(CanFdFrameCodec::decodeRx(bytes, decoded, error));
        QCOMPARE(decoded.node, 15);
        QCOMPARE(int(decoded.command), 28);
        QCOMPARE(CanFdFrameCodec::encodeRx(frame(1, 15, 28, {})), bytes);
    }

    void decodesAllFieldsAndKeepsTimestampAndSequence()
    {
        CanFrame decoded;
        // Neither value is part of the container, so the decoder must leave what the caller has
        // already set.
        decoded.timestamp = QDateTime::fromMSecsSinceEpoch(1234, Qt::UTC);
        decoded.sequence = 0x0102;
        QString error;
        QVERIFY(
            CanFdFrameCodec::decodeRx(CanFdFrameCodec::encodeRx(frame(3, 9, 51, counting(8), 0xC8)), decoded, error));
        QCOMPARE(decoded.board, 0xC8);
        QCOMPARE(decoded.channel, 3);
        QCOMPARE(decoded.node, 9);
        QCOMPARE(int(decoded.command), 51);
        QCOMPARE(decoded.payload, counting(8));
        QCOMPARE(decoded.timestamp, QDateTime::fromMSecsSinceEpoch(1234, Qt::UTC));
        QCOMPARE(decoded.sequence, std::optional<std::uint16_t>(0x0102));
    }

    void leavesTheDecodedFieldsOnALengthMismatch()
    {
        CanFrame decoded;
        QString error;
        // One byte is too short for a command 22 reply, so decoding fails, but only after the
        // fields have been filled. A caller can still tell from channel 2 and node 7 who sent the
        // bad reply, and must not take filled fields as success.
        QVERIFY(!CanFdFrameCodec::decodeRx(container(82, 2, 22 << 5 | 0x10 | 7, 0x31, "\x05"), decoded, error));
        QCOMPARE(decoded.channel, 2);
        QCOMPARE(decoded.node, 7);
        QCOMPARE(decoded.payload, QByteArray("\x05"));
    }
};

BRACKWELL_TEST_MAIN(CanFdFrameCodecTest)
#include "tst_canfdframecodec.moc"
