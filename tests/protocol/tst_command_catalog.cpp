/*
 * Pins the table of CAN commands and the payload rules that go with it. The first tests walk the
 * rows from commandSpecs() and compare them with commandSpec(), the lookup by number, which fixes
 * order, gaps and optional fields. The later ones are data-driven: a _data slot fills a table and
 * the slot of the same name runs once per row. They cover the conversions between DLC and byte
 * length, then the payload length checks, where a request such as command 4 has to match its
 * length while its reply may be longer.
 */
#include "tests/support/TestEnvironment.h"

#include "core/protocol/CommandCatalog.h"

#include <set>

using namespace fenmoor;

class CommandCatalogTest : public QObject {
    Q_OBJECT
private slots:
    void rowsInOrder()
    {
        const std::vector<int> expected{55, 56, 57, 58, 44, 45, 46, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                        12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 28,
                                        31, 32, 33, 34, 54, 35, 36, 40, 43, 42, 37, 38, 39, 50, 51, 52, 53};
        const auto rows = commandSpecs();
        // Has to come before the loop: a failing QCOMPARE leaves the slot, so the 53 expected
        // numbers are not read past their end when the catalogue grows.
        QCOMPARE(rows.size(), std::size_t(53));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            QCOMPARE(int(rows[i].command), expected[i]);
            QVERIFY(rows[i].name.starts_with("CAN_CMD_"));
            QVERIFY(!rows[i].note.empty());
            // Compares addresses, so the lookup has to return the very row that commandSpecs()
            // shows, not a copy. It also rules out duplicate numbers, since one lookup cannot
            // match two addresses.
            QCOMPARE(commandSpec(rows[i].command), &rows[i]);
        }
        QCOMPARE(rows.front().name, std::string_view("CAN_CMD_DRIVE_FEATURES"));
        QCOMPARE(rows.back().name, std::string_view("CAN_CMD_GET_CANFD_TX_RX_COUNT"));
    }

    void missingNumbers()
    {
        std::set<int> missing;
        // 0 to 58 gives 59 candidates for 53 rows, so six numbers have to be left over.
        for (int command = 0; command <= 58; ++command)
            if (!commandSpec(std::uint8_t(command)))
                missing.insert(command);
        QCOMPARE(missing, (std::set<int>{0, 30, 41, 47, 48, 49}));
        // The first number past the highest row and the largest a byte can hold both have to yield
        // null.
        QVERIFY(!commandSpec(59));
        QVERIFY(!commandSpec(255));
    }

    void onlyTheDocumentedOptionalsAreEmpty()
    {
        for (const CommandSpec& spec : commandSpecs()) {
            // Comparing two booleans checks both directions: command 29 lacks the DLC and the
            // other rows have one.
            QCOMPARE(spec.requestDlc.has_value(), spec.command != 29);
            QCOMPARE(spec.responseDlc.has_value(), spec.command != 21);
        }
    }

    void kinds_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("kind");
        // Kinds are written as plain numbers, two commands for each of 0 to 3, so changing the
        // numeric value of a kind makes these rows fail.
        QTest::newRow("1") << 1 << 0;
        QTest::newRow("46") << 46 << 0;
        QTest::newRow("28") << 28 << 1;
        QTest::newRow("58") << 58 << 1;
        QTest::newRow("32") << 32 << 2;
        QTest::newRow("54") << 54 << 2;
        QTest::newRow("15") << 15 << 3;
        QTest::newRow("22") << 22 << 3;
    }
    void kinds()
    {
        QFETCH(int, command);
        QFETCH(int, kind);
        // The lookup result is dereferenced unchecked, so a command added to the table above must
        // exist in the catalogue.
        QCOMPARE(int(commandSpec(std::uint8_t(command))->kind), kind);
    }

    void dlcToLength_data()
    {
        QTest::addColumn<int>("dlc");
        QTest::addColumn<int>("length");
        for (int dlc = 0; dlc <= 8; ++dlc)
            QTest::addRow("dlc %d", dlc) << dlc << dlc;
        QTest::newRow("dlc 9") << 9 << 12;
        QTest::newRow("dlc 10") << 10 << 16;
        QTest::newRow("dlc 11") << 11 << 20;
        QTest::newRow("dlc 12") << 12 << 24;
        QTest::newRow("dlc 13") << 13 << 32;
        QTest::newRow("dlc 14") << 14 << 48;
        QTest::newRow("dlc 15") << 15 << 64;
        // A DLC has four bits, so 16 is the first value out of range. The marker is -1 because 0
        // is a valid length.
        QTest::newRow("dlc 16") << 16 << -1;
        QTest::newRow("dlc 255") << 255 << -1;
    }
    void dlcToLength()
    {
        QFETCH(int, dlc);
        QFETCH(int, length);
        QCOMPARE(canFdLength(std::uint8_t(dlc)), length);
    }

    void lengthToDlc_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("dlc");
        // A negative length counts as empty, unlike 65, which is too long for a frame and gives
        // -1.
        QTest::newRow("negative") << -5 << 0;
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("8") << 8 << 8;
        // Lengths between two sizes round up to the next DLC that holds them: 9 bytes need DLC 9
        // (12 bytes), 13 need DLC 10 (16) and 33 need DLC 14 (48).
        QTest::newRow("9") << 9 << 9;
        QTest::newRow("12") << 12 << 9;
        QTest::newRow("13") << 13 << 10;
        QTest::newRow("20") << 20 << 11;
        QTest::newRow("33") << 33 << 14;
        QTest::newRow("64") << 64 << 15;
        QTest::newRow("65") << 65 << -1;
    }
    void lengthToDlc()
    {
        QFETCH(int, length);
        QFETCH(int, dlc);
        QCOMPARE(canFdDlcForLength(length), dlc);
    }

    void request_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("valid");
        QTest::newRow("4 exact") << 4 << 16 << true;
        QTest::newRow("4 short") << 4 << 15 << false;
        // 20 is a legal CAN FD size and still refused, because this request has to be exactly 16
        // bytes.
        QTest::newRow("4 long") << 4 << 20 << false;
        QTest::newRow("22 empty") << 22 << 0 << true;
        QTest::newRow("22 one byte") << 22 << 1 << false;
        QTest::newRow("24 empty") << 24 << 0 << true;
        QTest::newRow("28 empty") << 28 << 0 << true;
        QTest::newRow("28 one byte") << 28 << 1 << false;
        // Command 29 has no requestDlc; 1 and 12 bytes are accepted instead. Refusing 16 shows
        // that 12 is not a lower bound.
        QTest::newRow("29 summary") << 29 << 1 << true;
        QTest::newRow("29 chunk") << 29 << 12 << true;
        QTest::newRow("29 empty") << 29 << 0 << false;
        QTest::newRow("29 sixteen") << 29 << 16 << false;
        QTest::newRow("30 empty") << 30 << 0 << false;
        QTest::newRow("30 sixteen") << 30 << 16 << false;
        QTest::newRow("35 empty") << 35 << 0 << true;
        QTest::newRow("40 five") << 40 << 5 << true;
        QTest::newRow("39 six") << 39 << 6 << true;
        QTest::newRow("0 empty") << 0 << 0 << false;
        QTest::newRow("4 negative") << 4 << -16 << false;
    }
    void request()
    {
        QFETCH(int, command);
        QFETCH(int, length);
        QFETCH(bool, valid);
        QCOMPARE(validRequestPayload(std::uint8_t(command), length), valid);
    }

    void reply_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("valid");
        QTest::newRow("4 sixteen") << 4 << 16 << true;
        QTest::newRow("4 fifteen") << 4 << 15 << false;
        // CAN FD cannot carry every length, so a reply may arrive padded; 16 is a minimum here.
        QTest::newRow("4 twenty") << 4 << 20 << true;
        QTest::newRow("15 one") << 15 << 1 << true;
        QTest::newRow("15 empty") << 15 << 0 << false;
        QTest::newRow("20 one") << 20 << 1 << true;
        // No responseDlc is set for command 21, yet an empty reply is still refused.
        QTest::newRow("21 one") << 21 << 1 << true;
        QTest::newRow("21 empty") << 21 << 0 << false;
        QTest::newRow("22 two") << 22 << 2 << true;
        QTest::newRow("22 one") << 22 << 1 << false;
        // 18 is not a CAN FD size, so the minimum is a byte count rather than a DLC: 17 fails, 18
        // passes.
        QTest::newRow("24 eighteen") << 24 << 18 << true;
        QTest::newRow("24 nineteen") << 24 << 19 << true;
        QTest::newRow("24 twenty") << 24 << 20 << true;
        QTest::newRow("24 seventeen") << 24 << 17 << false;
        QTest::newRow("28 empty") << 28 << 0 << true;
        QTest::newRow("29 sixty-four") << 29 << 64 << true;
        QTest::newRow("29 sixty-three") << 29 << 63 << false;
        // Command 30 has no catalogue row. Its requests are refused, but its replies pass at 0 and
        // at 64 bytes.
        QTest::newRow("30 empty") << 30 << 0 << true;
        QTest::newRow("30 long") << 30 << 64 << true;
        QTest::newRow("33 one (alternate unused)") << 33 << 1 << true;
        QTest::newRow("35 thirty-two") << 35 << 32 << true;
        QTest::newRow("35 forty-eight") << 35 << 48 << true;
        QTest::newRow("35 thirty-one") << 35 << 31 << false;
        QTest::newRow("42 twenty-eight") << 42 << 28 << true;
        QTest::newRow("42 twenty-seven") << 42 << 27 << false;
    }
    void reply()
    {
        QFETCH(int, command);
        QFETCH(int, length);
        QFETCH(bool, valid);
        QCOMPARE(validResponsePayload(std::uint8_t(command), length), valid);
    }
};

BRACKWELL_TEST_MAIN(CommandCatalogTest)
#include "tst_command_catalog.moc"
