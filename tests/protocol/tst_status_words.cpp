/*
 * Checks the catalogue of the 16 status bits and the text lines made from a status word.
 * statusWordLines walks the set bits from lowest to highest and gives one line for each. Some bits
 * have a second text, and the node number decides which one applies; outside nodes 1 to 15 such a
 * bit gets a placeholder instead. The optional hex suffix and the translation callback then act on
 * the chosen text.
 */
#include "tests/support/TestEnvironment.h"

#include "core/protocol/StatusWordCatalog.h"

using namespace fenmoor;

class StatusWordsTest : public QObject {
    Q_OBJECT
private slots:
    void catalogue()
    {
        const auto rows = statusBitSpecs();
        QCOMPARE(rows.size(), std::size_t(16));
        int alternates = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The row index must equal the bit number, so the table can be indexed by bit;
            // inserting or reordering rows would break that.
            QCOMPARE(int(rows[i].bit), int(i));
            QVERIFY(!rows[i].name.empty());
            QVERIFY(rows[i].text && *rows[i].text);
            alternates += rows[i].alternateText ? 1 : 0;
        }
        // A missing second text is a null pointer, which means that the bit reads the same on
        // every node.
        QCOMPARE(alternates, 7);  // bits 7 and 10..15
        QCOMPARE(rows[5].name, std::string_view("CAN_TIMEOUT"));
    }

    void flags()
    {
        // 0x0020 is bit 5, the row checked at the end of the catalogue test.
        QVERIFY(hasStatusFlag(0x0020, MotorStatusFlag::CAN_TIMEOUT));
        QVERIFY(!hasStatusFlag(0x0020, MotorStatusFlag::MOTOR_TEMPERATURE_SENSOR_LOST));
        QVERIFY(hasStatusFlag(0x8000, MotorStatusFlag::TWO_IN_ONE_FIRMWARE_MISSING));
    }

    void hex_data()
    {
        QTest::addColumn<int>("word");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "0x0000";
        // Zero-padded to four digits with capital letters, so 10 is 0x000A and not 0xa.
        QTest::newRow("10") << 10 << "0x000A";
        QTest::newRow("160") << 160 << "0x00A0";
        QTest::newRow("max") << 0xFFFF << "0xFFFF";
        QTest::newRow("mixed") << 0xBEEF << "0xBEEF";
    }
    void hex()
    {
        QFETCH(int, word);
        QFETCH(QString, text);
        QCOMPARE(statusWordHex(std::uint16_t(word)), text);
    }

    void lines_data()
    {
        QTest::addColumn<int>("word");
        QTest::addColumn<int>("node");
        QTest::addColumn<bool>("withHex");
        QTest::addColumn<QStringList>("lines");
        const QString ov = QStringLiteral("母线过压保护");
        const QString unknown = QStringLiteral("节点 ID 未知，故障含义待确认");
        QTest::newRow("zero word") << 0 << 1 << true << QStringList{};
        // 0x0081 sets bits 0 and 7. Bit 0 has one text, while bit 7 reads differently on node 1
        // and on node 10 below.
        QTest::newRow("node 1") << 0x0081 << 1 << false << QStringList{ov, QStringLiteral("关节位置校验异常")};
        // The suffix shows the mask of the single bit, 0x0001 or 0x0080, not the whole word
        // 0x0081.
        QTest::newRow("node 1 hex") << 0x0081 << 1 << true
                                    << QStringList{ov + " (0x0001)", QStringLiteral("关节位置校验异常 (0x0080)")};
        QTest::newRow("node 10 hex") << 0x0081 << 10 << true
                                     << QStringList{ov + " (0x0001)", QStringLiteral("线性误差异常 (0x0080)")};
        QTest::newRow("node 10") << 0x0081 << 10 << false << QStringList{ov, QStringLiteral("线性误差异常")};
        QTest::newRow("node 11") << 0x0400 << 11 << false << QStringList{QStringLiteral("速度力矩极值中点超限")};
        // Node 15 does not follow nodes 10 and 11 here: bit 15 has a shorter text than the one
        // node 11 gets in allBitsOnNode11.
        QTest::newRow("node 15 uses own text")
            << 0x8000 << 15 << false << QStringList{QStringLiteral("未刷 2in1 固件")};
        // 0x8001 sets bits 0 and 15. Node 0 is out of range, so bit 15, which has two texts,
        // becomes the placeholder, while bit 0 keeps its text. Node 16 behaves the same way.
        QTest::newRow("node 0") << 0x8001 << 0 << false << QStringList{ov, unknown};
        QTest::newRow("node 0 hex") << 0x8001 << 0 << true << QStringList{ov + " (0x0001)", unknown + " (0x8000)"};
        QTest::newRow("node 16") << 0x8001 << 16 << false << QStringList{ov, unknown};
        QTest::newRow("node 16 hex") << 0x8001 << 16 << true << QStringList{ov + " (0x0001)", unknown + " (0x8000)"};
        // 0x0360 sets bits 5, 6, 8 and 9, which have a single text each, so even node -1 gets real
        // descriptions.
        QTest::newRow("unknown node, plain bits")
            << 0x0360 << -1 << false
            << QStringList{QStringLiteral("通讯超时保护"), QStringLiteral("电机温感线断连"),
                           QStringLiteral("输出端编码器校准失败"), QStringLiteral("输出端编码器识别异常")};
        QTest::newRow("bit 5 suffix") << 0x0020 << 3 << true << QStringList{QStringLiteral("通讯超时保护 (0x0020)")};
    }
    void lines()
    {
        QFETCH(int, word);
        QFETCH(int, node);
        QFETCH(bool, withHex);
        QFETCH(QStringList, lines);
        // The empty callback leaves the texts untranslated.
        QCOMPARE(statusWordLines(std::uint16_t(word), node, withHex, {}), lines);
    }

    void allBitsOnNode11()
    {
        const QStringList lines = statusWordLines(0xFFFF, 11, false, {});
        QCOMPARE(lines.size(), 16);
        QCOMPARE(lines.first(), QStringLiteral("母线过压保护"));
        QCOMPARE(lines.last(), QStringLiteral("下线上电自检异常（未刷 2in1 固件）"));
    }

    // The callback must see the bare text, as translations are looked up by it. Answering with the
    // text's length makes a leak visible: six characters give [6], but with " (0x0001)" included
    // it would be [15].
    void suffixIsNotTranslated()
    {
        QStringList seen;
        const auto translate = [&seen](const QString& text) {
            seen << text;
            return QStringLiteral("[%1]").arg(text.size());
        };
        const QStringList lines = statusWordLines(0x0081, 0, true, translate);
        QCOMPARE(seen, (QStringList{QStringLiteral("母线过压保护"), QStringLiteral("节点 ID 未知，故障含义待确认")}));
        QCOMPARE(lines,
                 (QStringList{QStringLiteral("[6] (0x0001)"), QStringLiteral("[%1] (0x0080)").arg(seen[1].size())}));
    }
};

BRACKWELL_TEST_MAIN(StatusWordsTest)
#include "tst_status_words.moc"
