/*
 * Fixes the defaults, comparison and text forms of the small value records used for frames, device
 * addresses, sessions and device data. It also covers two address functions with different aims:
 * boardByte() reduces an address to one byte and falls back to 0, while typedAdapterAddress()
 * accepts strict dotted quads and refuses the rest with a null string. The last test registers the
 * meta-types before it looks them up by name, then passes a frame and an address through QVariant.
 */
#include "tests/support/TestEnvironment.h"

#include "core/protocol/CanFrame.h"
#include "core/protocol/DeviceTypes.h"

#include <QMetaType>
#include <QVariant>

using namespace fenmoor;

// The value records every layer passes around.
class RecordsTest : public QObject {
    Q_OBJECT
private slots:
    void defaultFrameTakesTheDefaultAdapterBoard()
    {
        const CanFrame frame;
        // Derived from the constant instead of written as a number, so the default address can
        // change without touching this line.
        QCOMPARE(frame.board, fenmoor::boardByte(QString::fromLatin1(defaultAdapterAddress)));
        QCOMPARE(frame.channel, 0);
        QCOMPARE(frame.node, 1);
        QCOMPARE(int(frame.command), 0);
        QVERIFY(frame.payload.isEmpty());
        QVERIFY(frame.timestamp.isNull());
        // An unset sequence is distinct from sequence 0, which is why the field is optional.
        QVERIFY(!frame.sequence.has_value());
    }

    void defaultAddressAndSession()
    {
        const DeviceSession session;
        QCOMPARE(session.address, DeviceAddress{});
        QCOMPARE(session.address.ip, QString::fromLatin1(defaultAdapterAddress));
        QCOMPARE(session.address.channel, 0);
        QCOMPARE(session.address.id, 1);
        QCOMPARE(session.bitrate, 5000000);
        // The protocol name and the device type are pinned as literal text, so a change of either
        // default shows up here.
        QCOMPARE(session.protocol, QStringLiteral("corvane.wirelay.canfd.v1"));
        QCOMPARE(Identity{}.deviceType, QStringLiteral("03"));
        QVERIFY(Identity{}.deviceId.isEmpty() && Identity{}.serial.isEmpty());
    }

    void defaultAdapterIsPrivate()
    {
        // Tests and tools rely on the built-in address never being a public one.
        const QString ip = QString::fromLatin1(defaultAdapterAddress);
        QVERIFY(ip.startsWith(QStringLiteral("192.168.")) || ip.startsWith(QStringLiteral("10."))
                || ip.startsWith(QStringLiteral("172.")));
    }

    void key_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << "10.0.0.7" << 2 << 12 << "10.0.0.7 / CAN 2 / M12";
        QTest::newRow("zeros") << "10.0.0.7" << 0 << 0 << "10.0.0.7 / CAN 0 / M0";
        // Guards against chained QString::arg() calls: once the ip was inserted, the next call
        // would also replace its %2 and give "a3b / CAN 3 / M4".
        QTest::newRow("percent in ip stays literal") << "a%2b" << 3 << 4 << "a%2b / CAN 3 / M4";
    }
    void key()
    {
        QFETCH(QString, ip);
        QFETCH(int, channel);
        QFETCH(int, id);
        QFETCH(QString, key);
        DeviceAddress address;
        address.ip = ip;
        // Channel and id are narrowed to bytes but have to appear in the key as decimal numbers,
        // not as characters.
        address.channel = std::uint8_t(channel);
        address.id = std::uint8_t(id);
        QCOMPARE(address.key(), key);
    }

    void equality_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("equal");
        // Compared against 10.0.0.7 / CAN 2 / M12.
        QTest::newRow("same") << "10.0.0.7" << 2 << 12 << true;
        // Addresses are compared as they stand, without trimming, so callers have to clean typed
        // text first.
        QTest::newRow("trailing blank") << "10.0.0.7 " << 2 << 12 << false;
        QTest::newRow("channel") << "10.0.0.7" << 1 << 12 << false;
        QTest::newRow("id") << "10.0.0.7" << 2 << 13 << false;
    }
    void equality()
    {
        QFETCH(QString, ip);
        QFETCH(int, channel);
        QFETCH(int, id);
        QFETCH(bool, equal);
        const DeviceAddress reference{QStringLiteral("10.0.0.7"), 2, 12};
        const DeviceAddress other{ip, std::uint8_t(channel), std::uint8_t(id)};
        QCOMPARE(reference == other, equal);
        // Checks the second operator too, so the two cannot disagree on a row.
        QCOMPARE(reference != other, !equal);
    }

    void ipComparisonIsCaseSensitive()
    {
        const DeviceAddress lower{QStringLiteral("adapter.local"), 0, 1};
        const DeviceAddress upper{QStringLiteral("ADAPTER.local"), 0, 1};
        // Two spellings of one host name count as two devices, since the text itself is compared.
        QVERIFY(!(lower == upper));
    }

    void boardByteOfAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("board");
        QTest::newRow("plain") << "192.168.1.77" << 77;
        // The last part is taken modulo 256: 300 - 256 = 44.
        QTest::newRow("modulo 256") << "10.1.2.300" << 44;
        QTest::newRow("largest 32-bit") << "1.2.3.4294967295" << 255;
        QTest::newRow("above 32 bits") << "1.2.3.4294967296" << 0;
        // Leading zeros are read as decimal, so 010 is 10 and not the octal 8.
        // typedAdapterAddress() refuses the same spelling.
        QTest::newRow("leading zeros") << "1.2.3.010" << 10;
        // Text that does not split into four parts gives 0, as does a last part that is no plain
        // number, so 0 cannot be told apart from a real board 0.
        QTest::newRow("three parts") << "10.1.2" << 0;
        QTest::newRow("five parts") << "10.1.2.3.4" << 0;
        QTest::newRow("empty last part") << "10.1.2." << 0;
        QTest::newRow("not a number") << "10.1.2.x" << 0;
        QTest::newRow("sign") << "10.1.2.-1" << 0;
        QTest::newRow("empty") << "" << 0;
        // The last character is a digit in Unicode, which QChar::isDigit() would accept, so a
        // check for 0 to 9 is needed.
        QTest::newRow("non-latin digit") << QString::fromUtf8("10.1.2.٣") << 0;
    }
    void boardByteOfAddress()
    {
        QFETCH(QString, address);
        QFETCH(int, board);
        QCOMPARE(int(fenmoor::boardByte(address)), board);
    }

    void typedAdapterAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("address");  // null: refused
        QTest::newRow("plain") << "127.0.0.1"
                               << "127.0.0.1";
        QTest::newRow("blanks around") << " \t10.0.0.7 "
                                       << "10.0.0.7";
        QTest::newRow("zero parts") << "0.0.0.0"
                                    << "0.0.0.0";
        QTest::newRow("largest parts") << "255.255.255.255"
                                       << "255.255.255.255";
        // Some address parsers read a leading zero as octal and would take 010 as 8. Refusing the
        // spelling avoids two readings of one text.
        QTest::newRow("zero-padded part") << "127.0.0.010" << QString();
        QTest::newRow("zero-padded first part") << "010.0.0.1" << QString();
        QTest::newRow("double zero") << "127.0.0.00" << QString();
        QTest::newRow("hex part") << "0x7f.0.0.1" << QString();
        QTest::newRow("three parts") << "192.168.1" << QString();
        QTest::newRow("two parts") << "10.1" << QString();
        QTest::newRow("bare number") << "2130706433" << QString();
        QTest::newRow("five parts") << "127.0.0.1.5" << QString();
        QTest::newRow("part above 255") << "127.0.0.256" << QString();
        QTest::newRow("four-digit part") << "127.0.0.1000" << QString();
        QTest::newRow("empty part") << "127..0.1" << QString();
        QTest::newRow("trailing dot") << "127.0.0.1." << QString();
        QTest::newRow("sign") << "127.0.0.+1" << QString();
        QTest::newRow("blank inside") << "127.0. 0.1" << QString();
        QTest::newRow("non-latin digit") << QString::fromUtf8("127.0.0.٣") << QString();
        QTest::newRow("host name") << "localhost" << QString();
        QTest::newRow("IPv6") << "::ffff:127.0.0.1" << QString();
        QTest::newRow("empty") << "" << QString();
    }
    void typedAdapterAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, address);
        const QString parsed = fenmoor::typedAdapterAddress(typed);
        // A null and an empty QString compare equal, so the null state, which means refused, needs
        // its own check.
        QCOMPARE(parsed.isNull(), address.isNull());
        QCOMPARE(parsed, address);
    }

    void deviceRecordDefaults()
    {
        const MotionProgram program;
        QCOMPARE(program.mode, -1);
        QCOMPARE(program.waveform, 0);
        QCOMPARE(program.amplitude, 1.0);
        QCOMPARE(program.frequency, 0.2);
        QCOMPARE(program.offset, 0.0);
        QCOMPARE(program.target.kp, 0.0f);
        QCOMPARE(Telemetry{}.time, 0.0);
        QVERIFY(!PositionFollow{}.enabled);
        QCOMPARE(SingleMotionStatistics{}, (SingleMotionStatistics{0, 0, 0}));
        // Differs in the last field alone, which shows that the comparison reaches it.
        QVERIFY(!(SingleMotionStatistics{} == (SingleMotionStatistics{0, 0, 1})));
        QCOMPARE(CanFdCounters{}.rxCount, 0u);
        QCOMPARE(PhaseAngleData{}.phaseOrder, 0);
    }

    void recordsTravelAsVariants()
    {
        // Queued connections copy the records through the meta-type system.
        registerProtocolMetaTypes();
        registerDeviceMetaTypes();
        // Looking up a type by name works once it has been registered, so both calls above have to
        // come first. The names must be spelled with their namespace; a failure prints the one
        // concerned.
        for (const char* name :
             {"fenmoor::CanFrame", "fenmoor::DeviceAddress", "fenmoor::DeviceSession", "fenmoor::Telemetry",
              "fenmoor::Motion", "fenmoor::MotionProgram", "fenmoor::PositionFollow", "fenmoor::SingleMotionStatistics",
              "fenmoor::PhaseAngleData", "fenmoor::AngleErrorData", "fenmoor::CanFdCounters"})
            QVERIFY2(QMetaType::fromName(name).isValid(), name);

        CanFrame frame;
        frame.payload = QByteArray("\x01\x02", 2);
        frame.sequence = 0x1203;
        // The copy has to keep the payload bytes and the optional sequence, the parts of the frame
        // that are not plain numbers.
        const QVariant copy = QVariant::fromValue(frame);
        QCOMPARE(copy.value<CanFrame>().payload, frame.payload);
        QCOMPARE(copy.value<CanFrame>().sequence, frame.sequence);

        const DeviceAddress address{QStringLiteral("127.0.0.2"), 3, 9};
        // Two separately built variants are equal when the addresses inside are, because QVariant
        // uses the type's own comparison.
        QVERIFY(QVariant::fromValue(address) == QVariant::fromValue(DeviceAddress{QStringLiteral("127.0.0.2"), 3, 9}));
        QVERIFY(QVariant::fromValue(address) != QVariant::fromValue(DeviceAddress{}));
    }
};

BRACKWELL_TEST_MAIN(RecordsTest)
#include "tst_frame_records.moc"
