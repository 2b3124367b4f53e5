/*
 * Checks the static payload helpers of LegacyCanFdCodec: little-endian readers and writers, the
 * motion request, the telemetry reply and the CRC. Tests build bytes with one helper and read them
 * with another, while literal byte lists pin the byte order so that a matching error in both would
 * still show. Bad input gives a neutral result instead of a failure signal of its own: zero from
 * the integer readers, NaN from readFloat, an empty array from motion and no value from telemetry.
 */
#include "tests/support/TestEnvironment.h"

#include "core/protocol/CommandCatalog.h"
#include "core/protocol/LegacyCanFdCodec.h"

#include <bit>
#include <cmath>
#include <limits>

using namespace fenmoor;
using Codec = LegacyCanFdCodec;

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int value : values)
        out.append(char(value));
    return out;
}

// Lays out a 16-byte reply: three floats, then motor and driver temperature in hundredths of a
// degree. The casts keep the bit pattern of negative values, so -150 travels as 0xFF6A.
QByteArray feedback(float position, float velocity, float torque, qint16 motor, qint16 driver)
{
    return Codec::floats({position, velocity, torque}) + Codec::u16(std::uint16_t(motor))
        + Codec::u16(std::uint16_t(driver));
}

constexpr float pinf = std::numeric_limits<float>::infinity();
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();

}  // namespace

class PayloadHelpersTest : public QObject {
    Q_OBJECT
private slots:
    void readers_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("u16");
        QTest::addColumn<qint32>("i32");
        const QByteArray six = bytes({0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF});
        // The low byte comes first: 34 12 reads as 0x1234, and the four bytes 34 12 FF FF read as
        // 0xFFFF1234, a negative number.
        QTest::newRow("u16 at 0") << six << 0 << 0x1234 << qint32(0xFFFF1234u);
        QTest::newRow("at 2") << six << 2 << 0xFFFF << qint32(-1);
        // The two readers check their own width. At offset 3 two bytes remain in range for
        // readU16, but readI32 would need bytes 3 to 6 of a six-byte payload and returns 0.
        QTest::newRow("i32 past the end") << six << 3 << 0xFFFF << 0;
        QTest::newRow("u16 on last byte") << six << 5 << 0 << 0;
        QTest::newRow("at the end") << six << 6 << 0 << 0;
        QTest::newRow("negative") << six << -1 << 0 << 0;
        // Adding the width to this offset would overflow int, so the bounds check must cope
        // without that sum.
        QTest::newRow("huge") << six << std::numeric_limits<int>::max() << 0 << 0;
        QTest::newRow("one byte") << bytes({0x34}) << 0 << 0 << 0;
        QTest::newRow("empty") << QByteArray() << 0 << 0 << 0;
    }
    void readers()
    {
        QFETCH(QByteArray, payload);
        QFETCH(int, offset);
        QFETCH(int, u16);
        QFETCH(qint32, i32);
        QCOMPARE(int(Codec::readU16(payload, offset)), u16);
        QCOMPARE(Codec::readI32(payload, offset), i32);
    }

    void readFloatBounds()
    {
        // The float fills bytes 2 to 5, so it is read from an offset that is not a multiple of
        // four.
        QByteArray payload = QByteArray(2, '\0') + Codec::floats({1.5f});
        QCOMPARE(Codec::readFloat(payload, 2), 1.5f);
        // Offset 3 would need byte 6 of a six-byte payload, 6 starts at the end, and the others
        // are negative.
        for (const int offset : {3, 6, -1, std::numeric_limits<int>::min()}) {
            const float value = Codec::readFloat(payload, offset);
            QVERIFY(std::isnan(value));
            // NaN differs from itself, so the exact quiet NaN is compared by its bits.
            QCOMPARE(std::bit_cast<std::uint32_t>(value), 0x7FC00000u);
        }
    }

    void writers()
    {
        QCOMPARE(Codec::u16(0x1234), bytes({0x34, 0x12}));
        QCOMPARE(Codec::u32(0x89ABCDEFu), bytes({0xEF, 0xCD, 0xAB, 0x89}));
        QCOMPARE(Codec::floats({}), QByteArray());
        // 1.0f is 0x3F800000 and -2.0f is 0xC0000000, each written lowest byte first.
        QCOMPARE(Codec::floats({1.0f, -2.0f}), bytes({0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
        // A DLC has four bits, so 16 is one past the valid range; both functions must agree there
        // too.
        for (int dlc = 0; dlc <= 16; ++dlc)
            QCOMPARE(Codec::dataLength(std::uint8_t(dlc)), canFdLength(std::uint8_t(dlc)));
    }

    void motion_data()
    {
        QTest::addColumn<float>("kp");
        QTest::addColumn<float>("kd");
        QTest::addColumn<float>("torque");
        QTest::addColumn<bool>("encoded");
        QTest::addColumn<int>("kpTenths");
        QTest::addColumn<int>("kdTenths");
        // Gains are sent as whole tenths: 3276.7 becomes 32767. That is the limit although the
        // unsigned 16-bit field could hold more, so 3276.8 is refused below instead of being
        // clamped.
        QTest::newRow("upper limit") << 3276.7f << 3276.7f << 0.0f << true << 32767 << 32767;
        QTest::newRow("zero") << 0.0f << 0.0f << 0.0f << true << 0 << 0;
        // 0.25 is 2.5 tenths and goes to 3; rounding halves to even would give 2. 0.05 is half a
        // tenth and goes to 1.
        QTest::newRow("half away from zero") << 0.25f << 0.05f << 0.0f << true << 3 << 1;
        QTest::newRow("plain") << 12.3f << 1.0f << 0.0f << true << 123 << 10;
        QTest::newRow("kp above limit") << 3276.8f << 1.0f << 0.0f << false << 0 << 0;
        QTest::newRow("kd negative") << 1.0f << -0.1f << 0.0f << false << 0 << 0;
        QTest::newRow("kp infinite") << pinf << 1.0f << 0.0f << false << 0 << 0;
        QTest::newRow("kd NaN") << 1.0f << qnan << 0.0f << false << 0 << 0;
        QTest::newRow("torque infinite") << 1.0f << 1.0f << pinf << false << 0 << 0;
        QTest::newRow("torque NaN") << 1.0f << 1.0f << qnan << false << 0 << 0;
    }
    void motion()
    {
        QFETCH(float, kp);
        QFETCH(float, kd);
        QFETCH(float, torque);
        QFETCH(bool, encoded);
        QFETCH(int, kpTenths);
        QFETCH(int, kdTenths);
        // The order is position, velocity, torque, kp, kd. The payload keeps it, with floats at
        // offsets 0, 4 and 8 and the gains at 12 and 14.
        const Motion target{1.25f, -2.5f, torque, kp, kd};
        const QByteArray payload = Codec::motion(target);
        if (!encoded) {
            QVERIFY(payload.isEmpty());
            return;
        }
        QCOMPARE(payload.size(), 16);
        // Ties the encoder to the command catalogue: a change in payload size on one side alone
        // would fail here.
        QVERIFY(validRequestPayload(CAN_CMD_MOTOR_CONTROL, int(payload.size())));
        QCOMPARE(Codec::readFloat(payload, 0), 1.25f);
        QCOMPARE(Codec::readFloat(payload, 4), -2.5f);
        QCOMPARE(Codec::readFloat(payload, 8), torque);
        QCOMPARE(int(Codec::readU16(payload, 12)), kpTenths);
        QCOMPARE(int(Codec::readU16(payload, 14)), kdTenths);
    }

    // The table in motion_data varies torque and gains only, so the first two fields get their own
    // check.
    void motionRefusesNonFinitePositionAndVelocity()
    {
        QVERIFY(Codec::motion((Motion{qnan, 0, 0, 1, 1})).isEmpty());
        QVERIFY(Codec::motion((Motion{0, -pinf, 0, 1, 1})).isEmpty());
    }

    void telemetry_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<float>("motor");
        QTest::addColumn<float>("driver");
        // Raw hundredths become degrees: -150 gives -1.5 and 2575 gives 25.75.
        QTest::newRow("temperatures") << feedback(1, 2, 3, -150, 2575) << true << -1.5f << 25.75f;
        QTest::newRow("extremes") << feedback(0, 0, 0, -32768, 32767) << true << -327.68f << 327.67f;
        // Bytes after the first 16 are ignored, so a longer reply decodes, while 15 bytes are too
        // few.
        QTest::newRow("20-byte reply") << feedback(1, 2, 3, 100, 200) + QByteArray(4, '\x7F') << true << 1.0f << 2.0f;
        QTest::newRow("15 bytes") << feedback(1, 2, 3, 100, 200).left(15) << false << 0.0f << 0.0f;
        QTest::newRow("empty") << QByteArray() << false << 0.0f << 0.0f;
        // One NaN or infinite field drops the whole sample, so no partly valid telemetry comes
        // out.
        QTest::newRow("position NaN") << feedback(qnan, 2, 3, 0, 0) << false << 0.0f << 0.0f;
        QTest::newRow("velocity NaN") << feedback(1, qnan, 3, 0, 0) << false << 0.0f << 0.0f;
        QTest::newRow("torque infinite") << feedback(1, 2, -pinf, 0, 0) << false << 0.0f << 0.0f;
    }
    void telemetry()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, decoded);
        QFETCH(float, motor);
        QFETCH(float, driver);
        const std::optional<Telemetry> sample = Codec::telemetry(payload);
        QCOMPARE(sample.has_value(), decoded);
        if (!decoded)
            return;
        // The payload has no time field, so the decoder leaves the time at zero.
        QCOMPARE(sample->time, 0.0);
        QCOMPARE(sample->position, Codec::readFloat(payload, 0));
        QCOMPARE(sample->velocity, Codec::readFloat(payload, 4));
        QCOMPARE(sample->torque, Codec::readFloat(payload, 8));
        QCOMPARE(sample->motorTemperature, motor);
        QCOMPARE(sample->driverTemperature, driver);
    }

    void crc32_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint32>("crc");
        // This CRC takes the highest bit first, starts from zero and has no final inversion, so it
        // differs from the zlib CRC-32, which gives 0xCBF43926 for the same text.
        QTest::newRow("check value") << QByteArray("123456789") << quint32(0x89A1897F);
        QTest::newRow("empty") << QByteArray() << quint32(0);
        // Starting from zero, zero bytes never change the register, so eight of them give the same
        // result as no data.
        QTest::newRow("zeros stay zero") << QByteArray(8, '\0') << quint32(0);
        // A lone 1 bit yields the generator polynomial itself.
        QTest::newRow("one byte") << bytes({0x01}) << quint32(0x04C11DB7);
    }
    void crc32()
    {
        QFETCH(QByteArray, data);
        QFETCH(quint32, crc);
        QCOMPARE(Codec::crc32(data), crc);
    }
};

BRACKWELL_TEST_MAIN(PayloadHelpersTest)
#include "tst_payload_helpers.moc"
