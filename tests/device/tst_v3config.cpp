/*
 * Checks the v3 field table, value encoding, reply decoding and motion byte swapping against bytes
 * worked out by hand. The decode cases build a little-endian reply with legacyBlock and turn it
 * into its big-endian twin with reversedFields, so a reply that is accepted must give equal values
 * both ways, and a refused one of at least 18 bytes must be refused both ways. In the encode and
 * swap cases an empty byte array means the input was refused. The data functions supply rows, and
 * the slot each belongs to runs once per row.
 */
#include "core/device/V3Config.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/TestEnvironment.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

using namespace fenmoor;

namespace {

// A read reply laid out little-endian: gear, node, CAN timeout, bandwidth and
// the five tenths fields.
QByteArray legacyBlock(float gear, int node, int canTimeout, int bandwidth, QList<int> tenths, int length = 18)
{
    // The gear float fills bytes 0 to 3 through data(), so the array needs its four bytes before
    // the write; everything after it is appended.
    QByteArray block(4, '\0');
    qToLittleEndian<float>(gear, block.data());
    block += char(node);
    block += char(canTimeout);
    block += LegacyCanFdCodec::u16(std::uint16_t(bandwidth));
    for (int value : tenths)
        block += LegacyCanFdCodec::u16(std::uint16_t(value));
    // Four gear bytes, two single bytes, the bandwidth and five tenths fields make 4 + 2 + 2 + 10
    // = 18. A length of 20 pads two zero bytes at the end.
    block.resize(length, '\0');
    return block;
}

// Every multi-byte field reversed, as a big-endian joint sends it.
QByteArray reversedFields(QByteArray block)
{
    // Node and CAN timeout at offsets 4 and 5 are single bytes and stay put. The 16-bit fields
    // start at 6, 8 and so on up to 16, so the block must hold at least 18 bytes; padding beyond
    // that is left alone.
    std::reverse(block.begin(), block.begin() + 4);
    for (int offset = 6; offset <= 16; offset += 2)
        std::reverse(block.begin() + offset, block.begin() + offset + 2);
    return block;
}

}  // namespace

class TestV3Config : public QObject {
    Q_OBJECT

private slots:
    void fieldTable();
    void encode_data();
    void encode();
    void decodeBothOrders_data();
    void decodeBothOrders();
    void decodeRefuses_data();
    void decodeRefuses();
    void swapMotion();
};

void TestV3Config::fieldTable()
{
    // These limits agree with the encode rows: a maximum of 15 for id 8 goes with the refusal of
    // 16, and a minimum of 0.1 for id 11 with the refusal of 0.05.
    QCOMPARE(v3::field(7).name, QStringLiteral("减速比"));
    QCOMPARE(v3::field(7).decimals, 6);
    QCOMPARE(v3::field(8).maximum, 15.0);
    QCOMPARE(v3::field(11).unit, QStringLiteral("N·m"));
    QCOMPARE(v3::field(11).minimum, 0.1);
    QCOMPARE(v3::field(12).name, QStringLiteral("欠压阈值"));
    QCOMPARE(v3::field(13).maximum, 1000.0);
    QCOMPARE(v3::field(15).name, QStringLiteral("驱动器过温阈值"));
    // Same row every time: the table is built once.
    QCOMPARE(&v3::field(9), &v3::field(9));
}

void TestV3Config::encode_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("little");  // empty: refused

    QByteArray gear(4, '\0');
    // Writing the expected bytes with a fixed byte order keeps the row the same on a host of
    // either endianness.
    qToLittleEndian<float>(10.0f, gear.data());
    QTest::newRow("gear float") << 7 << 10.0 << gear;
    QTest::newRow("gear below range") << 7 << 0.5 << QByteArray();
    QTest::newRow("node 3") << 8 << 3.0 << QByteArray::fromHex("03");
    QTest::newRow("node 16 above range") << 8 << 16.0 << QByteArray();
    QTest::newRow("node 0 below range") << 8 << 0.0 << QByteArray();
    QTest::newRow("node not whole") << 8 << 3.5 << QByteArray();
    QTest::newRow("CAN timeout 255") << 9 << 255.0 << QByteArray::fromHex("ff");
    QTest::newRow("CAN timeout 0") << 9 << 0.0 << QByteArray::fromHex("00");
    QTest::newRow("bandwidth 1000") << 10 << 1000.0 << QByteArray::fromHex("e803");
    QTest::newRow("bandwidth 65535") << 10 << 65535.0 << QByteArray::fromHex("ffff");
    // Tenths fields are sent as value times ten: 25.0 becomes 250, which is 0x00FA, low byte
    // first.
    QTest::newRow("torque 25") << 11 << 25.0 << QByteArray::fromHex("fa00");
    QTest::newRow("torque 12.3") << 11 << 12.3 << QByteArray::fromHex("7b00");
    // 12.34 would need 123.4 tenths, which is not whole, so it is refused rather than rounded to
    // 12.3.
    QTest::newRow("torque two decimals") << 11 << 12.34 << QByteArray();
    // 65535 tenths is the largest value that 16 bits can hold.
    QTest::newRow("torque 6553.5") << 11 << 6553.5 << QByteArray::fromHex("ffff");
    QTest::newRow("torque 0.05 below range") << 11 << 0.05 << QByteArray();
    QTest::newRow("under-voltage 0") << 12 << 0.0 << QByteArray::fromHex("0000");
    QTest::newRow("under-voltage 65") << 12 << 65.0 << QByteArray::fromHex("8a02");
    QTest::newRow("over-voltage 1000") << 13 << 1000.0 << QByteArray::fromHex("1027");
    // 500.1 fits one decimal, so this row tests the upper limit and not the precision; a decode
    // row below accepts exactly 500.
    QTest::newRow("motor temperature 500.1") << 14 << 500.1 << QByteArray();
    QTest::newRow("drive temperature 80") << 15 << 80.0 << QByteArray::fromHex("2003");
    // Ids 6 and 16 lie just outside the table's 7 to 15, and the value 1.0 is harmless, so the id
    // alone causes the refusal.
    QTest::newRow("id 6") << 6 << 1.0 << QByteArray();
    QTest::newRow("id 16") << 16 << 1.0 << QByteArray();
    // Comparisons with NaN are false, so a check that merely looks for values below the minimum or
    // above the maximum would let it through.
    QTest::newRow("not a number") << 10 << std::nan("") << QByteArray();
    QTest::newRow("infinite") << 13 << HUGE_VAL << QByteArray();
}

void TestV3Config::encode()
{
    QFETCH(int, id);
    QFETCH(double, value);
    QFETCH(QByteArray, little);
    QCOMPARE(v3::encode(id, value, false), little);
    // Each row holds a single field, so reversing the whole array gives its big-endian form.
    // One-byte fields and the empty refusal stay the same.
    QByteArray big = little;
    std::reverse(big.begin(), big.end());
    QCOMPARE(v3::encode(id, value, true), big);
}

void TestV3Config::decodeBothOrders_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("node");
    QTest::addColumn<QList<double>>("values");

    // Node 3, gear 10, bandwidth 1000, torque limit 25 (FA 00), 18/60 V, 85/80 °C.
    const QList<double> values{10, 3, 20, 1000, 25, 18, 60, 85, 80};
    QTest::newRow("18 bytes") << legacyBlock(10.0f, 3, 20, 1000, {250, 180, 600, 850, 800}) << 3 << values;
    QTest::newRow("20 bytes") << legacyBlock(10.0f, 3, 20, 1000, {250, 180, 600, 850, 800}, 20) << 3 << values;
    // Values at or near the limits, such as node 15, over-voltage 1000 and motor temperature 500.
    // The expected gear goes through float because the reply carries a float; the double literal
    // -56.274 would not compare equal.
    QTest::newRow("negative gear") << legacyBlock(-56.274f, 15, 0, 1, {1, 0, 10000, 5000, 10}) << 15
                                   << QList<double>{double(-56.274f), 15, 0, 1, 0.1, 0, 1000, 500, 1};
}

void TestV3Config::decodeBothOrders()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, node);
    QFETCH(QList<double>, values);

    // decode is not told the byte order. It has to find it from the bytes and report it in
    // bigEndian.
    const auto little = v3::decode(reply, node);
    QVERIFY(little);
    QCOMPARE(little->values, values);
    QVERIFY(!little->bigEndian);

    const auto big = v3::decode(reversedFields(reply), node);
    QVERIFY(big);
    QCOMPARE(big->values, values);
    QVERIFY(big->bigEndian);
}

void TestV3Config::decodeRefuses_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("node");

    const QByteArray good = legacyBlock(10.0f, 3, 20, 1000, {250, 180, 600, 850, 800});
    QTest::newRow("other node byte") << good << 4;
    // Here the node byte matches the requested node, so the refusal comes from the node range and
    // not from a mismatch.
    QTest::newRow("node 0") << legacyBlock(10.0f, 0, 20, 1000, {250, 180, 600, 850, 800}) << 0;
    QTest::newRow("node 16") << legacyBlock(10.0f, 16, 20, 1000, {250, 180, 600, 850, 800}) << 16;
    QTest::newRow("17 bytes") << good.left(17) << 3;
    QTest::newRow("19 bytes") << good + '\0' << 3;
    QTest::newRow("empty") << QByteArray() << 3;
    // Under-voltage at or above over-voltage: the joint left by a bad write order.
    QTest::newRow("under-voltage 65 over 60") << legacyBlock(9.0f, 3, 10, 1000, {200, 650, 600, 850, 800}) << 3;
    QTest::newRow("under equals over") << legacyBlock(9.0f, 3, 10, 1000, {200, 600, 600, 850, 800}) << 3;
    QTest::newRow("zero bandwidth") << legacyBlock(9.0f, 3, 10, 0, {200, 180, 600, 850, 800}) << 3;
    // A gear of -56.274 is accepted above, so this refusal cannot come from a plain lower limit on
    // the signed value.
    QTest::newRow("gear 0.5") << legacyBlock(0.5f, 3, 10, 1000, {200, 180, 600, 850, 800}) << 3;
    QTest::newRow("gear not finite") << legacyBlock(std::numeric_limits<float>::infinity(), 3, 10, 1000,
                                                    {200, 180, 600, 850, 800})
                                     << 3;
    QTest::newRow("temperature 0") << legacyBlock(9.0f, 3, 10, 1000, {200, 180, 600, 0, 800}) << 3;
    // Symmetric fields read the same both ways: the order cannot be told.
    QTest::newRow("both readings plausible") << QByteArray::fromHex("41202041"
                                                                    "03"
                                                                    "0a"
                                                                    "0101"
                                                                    "0505"
                                                                    "0101"
                                                                    "0202"
                                                                    "0202"
                                                                    "0202")
                                             << 3;
}

void TestV3Config::decodeRefuses()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, node);
    // Shorter replies are tried just as given, because reversedFields touches byte 17 and would
    // run past the end of a 17-byte or empty array.
    QVERIFY(!v3::decode(reply, node));
    // The two readings swap places in the reversed reply: refused the same way.
    if (reply.size() >= 18)
        QVERIFY(!v3::decode(reversedFields(reply), node));
}

void TestV3Config::swapMotion()
{
    const QByteArray payload = QByteArray::fromHex("00112233"
                                                   "44556677"
                                                   "8899aabb"
                                                   "ccdd"
                                                   "eeff");
    // The payload is 16 bytes: three 4-byte fields, then two 2-byte ones, each reversed in its own
    // place.
    QCOMPARE(v3::swapMotion(payload),
             QByteArray::fromHex("33221100"
                                 "77665544"
                                 "bbaa9988"
                                 "ddcc"
                                 "ffee"));
    QCOMPARE(v3::swapMotion(v3::swapMotion(payload)), payload);
    // Lengths 15, 17 and 0 all give an empty result; nothing is swapped in part.
    QVERIFY(v3::swapMotion(payload.left(15)).isEmpty());
    QVERIFY(v3::swapMotion(payload + '\0').isEmpty());
    QVERIFY(v3::swapMotion({}).isEmpty());
}

BRACKWELL_TEST_MAIN(TestV3Config)
#include "tst_v3config.moc"
